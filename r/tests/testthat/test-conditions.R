# The package's conditions: each kind of the library's errors as its own class, with the report in the caller's words.
# SPDX-License-Identifier: MIT

example_inputs <- function() cf_read_folder(fresh_folder(example_files(c("PARAMETERS.TXT", "SAMPLES.TXT")),
                                                         envir = parent.frame(2)))

argument_cases <- list(
  list(call = quote(cf_simulate(x, realizations = 0)), words = "realizations must be a whole number in 1.."),
  list(call = quote(cf_simulate(x, realizations = cf_limits()$realizations + 1)), words = "realizations"),
  list(call = quote(cf_simulate(x, seed = 1.5)), words = "seed must be a whole number"),
  list(call = quote(cf_simulate(x, threads = -1)), words = "threads must be a whole number in 0.."),
  list(call = quote(cf_simulate(x, search_radius = NA)), words = "search_radius"),
  list(call = quote(cf_simulate(x, keep_realizations = NA)), words = "keep_realizations must be TRUE or FALSE"),
  list(call = quote(cf_simulate(terra::rast(nrows = 2, ncols = 2, vals = 1), model = "kriging")),
       words = "model must be \"auto\", \"empirical\", \"markov\""),
  list(call = quote(cf_simulate(42)), words = "samples must be a terra SpatRaster or SpatVector"),
  list(call = quote(cf_simulate(points, template = template)), words = "field must name the points' class field"),
  list(call = quote(cf_simulate(points, field = "class")), words = "template must be a SpatRaster for points"),
  list(call = quote(cf_simulate(points, template = template, field = "soil")),
       words = "field \"soil\" is not a field of samples (class)"),
  list(call = quote(cf_check(42, x)), words = "result must be a catfield_result"),
  list(call = quote(cf_write_folder(list(), tempdir())), words = "x must be inputs as cf_read_folder gives them")
)

test_that("arguments are refused in their own names as input errors", {
  x <- example_inputs()
  template <- terra::rast(nrows = 5, ncols = 5, xmin = 0, xmax = 5, ymin = 0, ymax = 5, vals = 1, crs = "EPSG:32633")
  points <- terra::vect(data.frame(x = 1.5, y = 2.5, class = 1), geom = c("x", "y"), crs = "EPSG:32633")
  for (case in argument_cases) {
    error <- tryCatch(eval(case$call), error = function(e) e)
    label <- deparse(case$call)
    expect_s3_class(error, "catfield_input_error")
    expect_s3_class(error, "error")
    expect_true(startsWith(conditionMessage(error), paste0("catfield: ", case$words)), info = label)
  }
})

test_that("a tool's refusal names the caller's arguments, not the files made for it", {
  classes <- data.frame(code = c(11, 21), category = 1:2, name = c("open water", "developed"))
  landcover <- terra::rast(example_files("gis/landcover.asc"))
  error <- tryCatch(cf_simulate(landcover, classes = classes, realizations = 2, progress = FALSE),
                    error = function(e) e)
  expect_s3_class(error, "catfield_input_error")
  expect_identical(conditionMessage(error),
                   "catfield: error reading samples: the codes 41, 90 are not listed in classes")
  expect_false(grepl(tempdir(), conditionMessage(error), fixed = TRUE))
  error <- tryCatch(cf_simulate(landcover, sample_fraction = 2, progress = FALSE), error = function(e) e)
  expect_s3_class(error, "catfield_input_error")
  expect_identical(conditionMessage(error),
                   "catfield: sample_fraction: the share of informed cells to keep must lie in (0, 1]")
})

test_that("the library's output and memory errors are conditions of their kinds", {
  x <- example_inputs()
  # /proc takes no new folder, whoever runs the test.
  error <- tryCatch(cf_write_folder(x, "/proc/catfield-test"), error = function(e) e)
  expect_s3_class(error, "catfield_output_error")
  expect_match(conditionMessage(error), "^catfield: error opening /proc/catfield-test: ")
  huge <- x
  huge$output_columns <- cf_limits()$grid_side
  huge$output_rows <- cf_limits()$grid_side
  error <- tryCatch(cf_simulate(huge, progress = FALSE), error = function(e) e)
  expect_s3_class(error, "catfield_memory_error")
  expect_match(conditionMessage(error), "^catfield: error starting the run: it needs [0-9.]+ MiB of memory")
})

test_that("a progress function's error stops the run and reaches the caller", {
  x <- example_inputs()
  calls <- 0
  error <- tryCatch(cf_simulate(x, progress = function(done, total) {
    calls <<- calls + 1
    stop("enough")
  }), error = function(e) e)
  expect_identical(conditionMessage(error), "enough")
  expect_identical(calls, 1)
  # The session goes on: the next run is whole.
  expect_identical(length(cf_simulate(x, progress = FALSE)$valid), 10L)
})

test_that("cf_read_folder and cf_write_folder give the inputs back as they were", {
  x <- example_inputs()
  x$mask <- matrix(TRUE, nrow(x$samples), ncol(x$samples))
  x$mask[1:5, ] <- FALSE
  folder <- fresh_folder()
  cf_write_folder(x, folder)
  expect_identical(sort(list.files(folder)), c("MASK.TXT", "PARAMETERS.TXT", "SAMPLES.TXT"))
  y <- cf_read_folder(folder)
  for (name in c("samples", "mask", "seed", "realizations", "output_columns", "output_rows", "search_radius")) {
    expect_identical(y[[name]], x[[name]], info = name)
  }
  expect_equal(y$transitions, x$transitions)
  expect_equal(y$proportions, x$proportions)
})

test_that("tables that leave out a lag of the search window are refused before any result or warning", {
  x <- example_inputs()
  # The window of radius 8 reaches lag 10; the tables stop at 3.
  x$transitions <- x$transitions[, , 1:3, drop = FALSE]
  warned <- FALSE
  error <- withCallingHandlers(tryCatch(cf_simulate(x, progress = FALSE), error = function(e) e),
                               catfield_warning = function(w) warned <<- TRUE)
  expect_s3_class(error, "catfield_input_error")
  expect_match(conditionMessage(error), "radius")
  expect_false(warned)
})
