# cf_run_folder against the program on the bundled folders and on its error cases: files, bytes, console, warnings, conditions.
# SPDX-License-Identifier: MIT

folder_cases <- list(
  list(name = "the example", files = c("PARAMETERS.TXT", "SAMPLES.TXT"), mask = FALSE, edit = NULL, count = 10L),
  # 79 samples lie outside the floodplain: the program warns of them.
  list(name = "the floodplain", files = c("PARAMETERS.TXT", "SAMPLES.TXT"), mask = TRUE, edit = NULL, count = 10L),
  # No realization: nothing is valid, and the program says its summaries carry no information.
  list(name = "no realization", files = c("PARAMETERS.TXT", "SAMPLES.TXT"), mask = FALSE, count = 0L,
       edit = function(folder) {
         lines <- readLines(file.path(folder, "PARAMETERS.TXT"))
         lines[1] <- "4 12345 0"
         writeLines(lines, file.path(folder, "PARAMETERS.TXT"))
       })
)

for (case in folder_cases) {
  test_that(paste("cf_run_folder writes the program's files, console and warnings for", case$name), {
    program <- executable("CATFIELD_EXECUTABLE")
    files <- example_files(case$files)
    if (case$mask) files <- c(files, example_files("floodplain/MASK.TXT"))
    expected <- fresh_folder(files)
    actual <- fresh_folder(files)
    if (!is.null(case$edit)) {
      case$edit(expected)
      case$edit(actual)
    }
    run <- run_program(program, folder = expected)
    expect_identical(run$status, 0L)
    warnings <- list()
    console <- capture.output(
      result <- withCallingHandlers(cf_run_folder(actual),
                                    catfield_warning = function(w) {
                                      warnings[[length(warnings) + 1]] <<- w
                                      invokeRestart("muffleWarning")
                                    }))
    expect_same_files(actual, expected)
    expect_identical(paste0(paste(console, collapse = "\n"), "\n"), run$out)
    program_warnings <- sub("^catfield: warning: ", "", strsplit(run$err, "\n")[[1]])
    expect_identical(vapply(warnings, conditionMessage, ""), program_warnings)
    for (w in warnings) expect_s3_class(w, "warning")
    # The result is what the files hold.
    opcon <- read.table(file.path(expected, "OPCON.TXT"), skip = 6)
    most <- terra::values(result$most_probable, mat = FALSE)
    inside <- !is.na(most)
    expect_equal(most[inside], as.integer(t(as.matrix(opcon)))[inside])
    expect_identical(terra::nlyr(result$probabilities), 4)
    expect_identical(length(result$valid), case$count)
  })
}

test_that("cf_run_folder without console prints nothing and leaves the bytes as they are", {
  program <- executable("CATFIELD_EXECUTABLE")
  files <- example_files(c("PARAMETERS.TXT", "SAMPLES.TXT"))
  expected <- fresh_folder(files)
  actual <- fresh_folder(files)
  run_program(program, folder = expected)
  expect_identical(capture.output(invisible(cf_run_folder(actual, threads = 1, console = FALSE))), character())
  expect_same_files(actual, expected)
})

error_cases <- list(
  list(name = "a wrong parameter", class = "catfield_input_error",
       edit = function(folder) {
         lines <- readLines(file.path(folder, "PARAMETERS.TXT"))
         lines[1] <- "99 12345 10"
         writeLines(lines, file.path(folder, "PARAMETERS.TXT"))
       }),
  list(name = "a sample value above N", class = "catfield_input_error",
       edit = function(folder) {
         lines <- readLines(file.path(folder, "SAMPLES.TXT"))
         lines[3] <- sub("^([0-9]+)", "7", lines[3])
         writeLines(lines, file.path(folder, "SAMPLES.TXT"))
       }),
  list(name = "the outputs of an earlier run", class = "catfield_error",
       edit = function(folder) writeLines("earlier", file.path(folder, "OPCON.TXT")))
)

for (case in error_cases) {
  test_that(paste("cf_run_folder gives the program's report as a condition for", case$name), {
    program <- executable("CATFIELD_EXECUTABLE")
    files <- example_files(c("PARAMETERS.TXT", "SAMPLES.TXT"))
    expected <- fresh_folder(files)
    actual <- fresh_folder(files)
    case$edit(expected)
    case$edit(actual)
    run <- run_program(program, folder = expected)
    expect_false(run$status == 0L)
    error <- tryCatch(capture.output(cf_run_folder(actual)), catfield_error = function(e) e)
    expect_s3_class(error, case$class)
    expect_s3_class(error, "error")
    report_lines <- strsplit(run$err, "\n")[[1]]
    report <- paste(report_lines[!startsWith(report_lines, "catfield: warning: ")], collapse = "\n")
    expect_identical(conditionMessage(error), report)
    expect_same_files(actual, expected)
  })
}

test_that("cf_run_folder refuses arguments in their own names", {
  expect_error(cf_run_folder(file.path(tempdir(), "no-such-folder")), class = "catfield_input_error",
               regexp = "path must be a folder")
  folder <- fresh_folder(example_files(c("PARAMETERS.TXT", "SAMPLES.TXT")))
  expect_error(cf_run_folder(folder, threads = 0), class = "catfield_input_error", regexp = "threads")
  expect_identical(list.files(folder), c("PARAMETERS.TXT", "SAMPLES.TXT"))
})
