# SIGINT to Rscript during a run or an estimate: the work stops through its stop request, R's interrupt reaches the caller, no file is half-written and the session goes on.
# SPDX-License-Identifier: MIT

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

# The import and the estimate (with its calibration) of samples, stopped by SIGINT: the moment
# is the import's samples on the grid appearing in the child's temporary folder, and the
# estimate is given far more work (a calibration of 100000 realizations a round) than the
# stop needs, so that an estimate the interrupt did not stop would finish and write its tables.
estimate_child_script <- '
library(catfield)
args <- commandArgs(TRUE)
raster <- terra::rast(args[1])
left <- character()
outcome <- tryCatch(withCallingHandlers({
  if (args[2] == "estimate") {
    cf_estimate(raster, search_radius = 8, sample_fraction = 0.05, seed = 2, realizations = 100000,
                match_proportions = TRUE)
  } else {
    cf_simulate(raster, search_radius = 8, sample_fraction = 0.05, seed = 2, realizations = 100000,
                match_proportions = TRUE, progress = FALSE)
  }
  "finished"
}, interrupt = function(condition) left <<- list.files(tempdir(), recursive = TRUE)),
interrupt = function(condition) paste("interrupted", class(condition)[1]))
cat(outcome, "\n")
for (name in sub("^catfield-[^/]*/", "", left)) cat("at the interrupt:", name, "\n")
for (name in list.files(tempdir(), recursive = TRUE)) cat("afterwards:", name, "\n")
model <- cf_estimate(raster, search_radius = 8, sample_fraction = 0.05, seed = 2, realizations = 5)
cat("usable", length(model$proportions), "\n")
'

for (step in c("estimate", "simulate")) {
  test_that(paste("SIGINT stops the estimate of", if (step == "estimate") "cf_estimate" else "cf_simulate",
                  "as R's interrupt and leaves no file"), {
    skip_if_not_installed("processx")
    folder <- fresh_folder(example_files("gis/landcover.asc"))
    script <- file.path(folder, "child.R")
    writeLines(estimate_child_script, script)
    temporary <- file.path(folder, "tmp")
    dir.create(temporary)
    child <- processx::process$new(file.path(R.home("bin"), "Rscript"),
                                   c("--vanilla", script, file.path(folder, "landcover.asc"), step),
                                   stdout = "|", stderr = "|", env = c("current", TMPDIR = temporary))
    withr::defer(child$kill())
    imported <- function() length(Sys.glob(file.path(temporary, "Rtmp*", "catfield-*", "run", "SAMPLES.TXT"))) > 0
    while (child$is_alive() && !imported()) Sys.sleep(0.01)
    expect_true(child$is_alive())
    child$interrupt()
    child$wait()
    out <- child$read_all_output_lines()
    expect_identical(child$get_exit_status(), 0L, info = child$read_all_error())
    expect_true("interrupted interrupt " %in% out, info = paste(out, collapse = "\n"))
    expect_false("finished " %in% out)
    # What the import wrote, and nothing of the estimate: no tables, no JSON, no temporary file.
    left <- sub("^at the interrupt: (.*) $", "\\1", grep("^at the interrupt: ", out, value = TRUE))
    expect_identical(sort(left), sort(c("run/catfield.georef", "run/MASK.TXT", "run/SAMPLES.TXT", "samples.tif")))
    expect_identical(grep("^afterwards: ", out, value = TRUE), character())
    expect_true("usable 4 " %in% out)
  })
}
