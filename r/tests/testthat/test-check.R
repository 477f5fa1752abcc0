# cf_check against the tools' check of the same run folder, and the model's and check's plots.
# SPDX-License-Identifier: MIT

test_that("cf_check gives check's figures for the run in the folder", {
  tools <- executable("CATFIELD_TOOLS_EXECUTABLE")
  for (mask in c(FALSE, TRUE)) {
    files <- example_files(c("PARAMETERS.TXT", "SAMPLES.TXT", if (mask) "floodplain/MASK.TXT"))
    folder <- fresh_folder(files)
    result <- suppressWarnings(cf_run_folder(folder, console = FALSE))
    run <- run_program(tools, c("check", "--json", "check.json"), folder)
    expect_identical(run$status, 0L)
    expected <- jsonlite::fromJSON(file.path(folder, "check.json"), flatten = TRUE)
    unlink(file.path(folder, "check.json"))
    figures <- cf_check(result, cf_read_folder(folder))
    expect_s3_class(figures, "catfield_check")
    expect_identical(figures$valid, expected$validRealizations)
    expect_equal(figures$proportions$target, expected$proportions$target)
    expect_equal(figures$proportions$realizations_mean, expected$proportions$realizations.mean)
    expect_equal(figures$transiograms$model, expected$transiograms$model)
    expect_equal(figures$transiograms$realizations_mean, expected$transiograms$realizations.mean)
    expect_equal(figures$mean_lengths$realizations_mean, expected$meanLengths$realizations.mean)
    expect_identical(figures$warnings, expected$proportionWarnings)
  }
})

test_that("cf_check of a simulation in memory counts its failed draws as check does", {
  x <- cf_read_folder(fresh_folder(example_files(c("PARAMETERS.TXT", "SAMPLES.TXT"))))
  # From category 4 nothing may follow at lag 1: cells next to a 4 fail.
  x$transitions[4, , 1] <- 0
  result <- suppressWarnings(cf_simulate(x, realizations = 3, keep_realizations = TRUE, progress = FALSE))
  figures <- cf_check(result, x)
  expect_identical(figures$valid, sum(result$valid))
  expect_lt(figures$valid, 3L)
  expect_error(cf_check(suppressWarnings(cf_simulate(x, realizations = 1, progress = FALSE)), x),
               class = "catfield_input_error",
               regexp = "keep_realizations = TRUE")
})

test_that("the model's and check's plots draw", {
  model <- cf_estimate(terra::rast(example_files("gis/landcover.asc")), search_radius = 6, sample_fraction = 0.1)
  expect_output(print(model), "catfield model \\(auto\\): 4 classes")
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  plot(model)
  result <- cf_simulate(terra::rast(example_files("gis/landcover.asc")), model = model, sample_fraction = 0.1,
                        realizations = 3, keep_realizations = TRUE, progress = FALSE)
  plot(cf_check(result, model))
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
  unlink(file)
})
