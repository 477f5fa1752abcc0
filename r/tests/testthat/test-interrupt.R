# SIGINT to Rscript during a run: the run stops through its stop request, R's interrupt reaches the caller, no file is half-written and the session goes on.

child_script <- '
library(catfield)
args <- commandArgs(TRUE)
folder <- args[1]
x <- cf_read_folder(folder)
x$realizations <- cf_limits()$realizations
if (args[2] == "folder") cf_write_folder(x, folder)
said <- FALSE
running <- function(done, total) {
  if (!said) cat("running\n")
  said <<- TRUE
  flush(stdout())
}
outcome <- tryCatch({
  if (args[2] == "memory") cf_simulate(x, progress = running) else cf_run_folder(folder)
  "finished"
}, interrupt = function(condition) paste("interrupted", class(condition)[1]))
cat(outcome, "\n")
y <- cf_read_folder(folder)
y$realizations <- 2
cat("usable", length(cf_simulate(y, progress = FALSE)$valid), "\n")
'

for (mode in c("memory", "folder")) {
  test_that(paste("SIGINT stops a run", if (mode == "memory") "in memory" else "in a folder", "as R's interrupt"), {
    skip_if_not_installed("processx")
    folder <- fresh_folder(example_files(c("PARAMETERS.TXT", "SAMPLES.TXT")))
    script <- file.path(folder, "child.R")
    writeLines(child_script, script)
    child <- processx::process$new(file.path(R.home("bin"), "Rscript"), c("--vanilla", script, folder, mode),
                                   stdout = "|", stderr = "|")
    withr::defer(child$kill())
    out <- character()
    # The moment comes from the run's own output: its first progress, or its first console line.
    while (child$is_alive() && !any(grepl("running|REALIZATION", out))) {
      child$poll_io(1000)
      out <- c(out, child$read_output_lines())
    }
    expect_true(child$is_alive())
    child$interrupt()
    child$wait()
    out <- c(out, child$read_all_output_lines())
    expect_identical(child$get_exit_status(), 0L, info = child$read_all_error())
    expect_true("interrupted interrupt " %in% out, info = paste(out, collapse = "\n"))
    expect_true("usable 2 " %in% out)
    expect_false("finished " %in% out)
    names <- setdiff(list.files(folder, all.files = TRUE, no.. = TRUE), "child.R")
    if (mode == "memory") {
      expect_identical(sort(names), c("PARAMETERS.TXT", "SAMPLES.TXT"))
    } else {
      # Only what a stopped run keeps: its finished realizations, each complete.
      realizations <- grep("^REALIZ[0-9]{2}\\.TXT$", names, value = TRUE)
      expect_identical(sort(setdiff(names, realizations)), c("PARAMETERS.TXT", "SAMPLES.TXT"))
      for (name in realizations) {
        lines <- readLines(file.path(folder, name))
        expect_identical(length(lines), 6L + 50L, info = name)
        expect_identical(unique(nchar(lines[-(1:6)])), 2L + 2L * 60L, info = name)
      }
    }
  })
}
