# cf_estimate against the tools' estimate of the same samples, and the calibration of its tables to the proportions.
# SPDX-License-Identifier: MIT

landcover_raster <- function() terra::rast(example_files("gis/landcover.asc"))

test_that("cf_estimate gives the tables, proportions and mean lengths of transitions on the imported samples", {
  tools <- executable("CATFIELD_TOOLS_EXECUTABLE")
  folder <- fresh_folder(example_files("gis/classes.csv", "gis/landcover.asc"))
  dir.create(file.path(folder, "run"))
  for (step in list(list(c("import", "landcover.asc", "run", "--classes", "classes.csv", "--sample", "0.1",
                           "--seed", "4"), folder),
                    list(c("transitions", "SAMPLES.TXT", "--search-radius", "7", "--model", "markov", "--categories",
                           "4", "--write-parameters", "PARAMETERS.TXT", "--seed", "4", "--realizations", "100",
                           "--json", "estimate.json"), file.path(folder, "run")))) {
    expect_identical(run_program(tools, step[[1]], step[[2]])$status, 0L)
  }
  expected <- jsonlite::fromJSON(file.path(folder, "run", "estimate.json"))
  inputs <- cf_read_folder(file.path(folder, "run"))
  model <- cf_estimate(landcover_raster(), classes = read.csv(example_files("gis/classes.csv")), search_radius = 7,
                       model = "markov", sample_fraction = 0.1, seed = 4)
  expect_identical(model$tables, inputs$transitions)
  expect_equal(unname(model$proportions), inputs$proportions)
  expect_equal(unname(model$mean_lengths), expected$meanLengths$length)
  expect_identical(unname(model$mean_length_origins), expected$meanLengths$origin)
  expect_identical(names(model$proportions), c("open water", "developed", "forest", "wetland"))
})

test_that("match_proportions calibrates the tables so that the realizations cover the proportions", {
  raster <- landcover_raster()
  runs <- lapply(c(FALSE, TRUE), function(match) {
    model <- cf_estimate(raster, search_radius = 8, sample_fraction = 0.05, seed = 2, realizations = 20,
                         match_proportions = match)
    result <- cf_simulate(raster, model = model, sample_fraction = 0.05, seed = 2, realizations = 20,
                          progress = FALSE)
    list(model = model, off = max(abs(result$average_shares - model$proportions) / model$proportions))
  })
  expect_false(identical(runs[[1]]$model$tables, runs[[2]]$model$tables))
  expect_identical(runs[[1]]$model$proportions, runs[[2]]$model$proportions)
  expect_lt(runs[[2]]$off, runs[[1]]$off)
  # cf_simulate estimates with the same calibration.
  direct <- cf_simulate(raster, search_radius = 8, sample_fraction = 0.05, seed = 2, realizations = 20,
                        match_proportions = TRUE, progress = FALSE)
  expect_identical(direct$model$tables, runs[[2]]$model$tables)
  expect_error(cf_estimate(raster, match_proportions = NA), class = "catfield_input_error",
               regexp = "match_proportions must be TRUE or FALSE")
})

test_that("mean lengths and proportions can be set, as the estimate's warnings say", {
  raster <- landcover_raster()
  warnings <- character()
  withCallingHandlers(
    cf_estimate(raster, search_radius = 5, sample_fraction = 0.02, seed = 2, model = "markov"),
    catfield_warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_true(any(grepl("set it with mean_lengths = c\\(\"[0-9]+\" = VALUE\\)", warnings)))
  expect_true(any(grepl("fewer than min_pairs 30", warnings, fixed = TRUE)))
  model <- suppressWarnings(cf_estimate(raster, search_radius = 5, sample_fraction = 0.02, seed = 2,
                                        model = "markov", mean_lengths = c("2" = 6.5), proportions = c("1" = 0.4),
                                        min_pairs = 5))
  expect_equal(unname(model$mean_lengths[2]), 6.5)
  expect_identical(unname(model$mean_length_origins[2]), "given")
  expect_equal(unname(model$proportions[1]), 0.4, tolerance = 1e-6)
  expect_error(cf_estimate(raster, mean_lengths = c(6.5)), class = "catfield_input_error",
               regexp = "mean_lengths must be numbers named by their categories")
})
