# cf_simulate against the command-line chain (import, transitions, catfield, export) on the same inputs, and its rasters' levels, CRS and study area.
# SPDX-License-Identifier: MIT

gis_file <- function(name) example_files(file.path("gis", name))

landcover <- function() {
  r <- terra::rast(gis_file("landcover.asc"))
  terra::crs(r) <- "EPSG:32633"
  r
}

observations <- function() {
  terra::vect(read.csv(gis_file("points.csv")), geom = c("X", "Y"), crs = "EPSG:32633")
}

class_file <- function() read.csv(gis_file("classes.csv"), stringsAsFactors = FALSE)

# The chain in `folder` from the files written there, as a user runs it: the most probable
# map as the classes' codes, read back from the GeoTIFF export writes.
chain_most_probable <- function(folder, import_args, realizations, seed, radius) {
  tools <- executable("CATFIELD_TOOLS_EXECUTABLE")
  program <- executable("CATFIELD_EXECUTABLE")
  dir.create(file.path(folder, "run"))
  steps <- list(
    list(tools, c("import", import_args, "run", "--classes", "classes.csv"), folder),
    list(tools, c("transitions", "SAMPLES.TXT", "--search-radius", radius, "--write-parameters", "PARAMETERS.TXT",
                  "--seed", seed, "--realizations", realizations, "--categories", 4), file.path(folder, "run")),
    list(program, character(), file.path(folder, "run")),
    list(tools, c("export", "OPCON.TXT", "--to", "tif", "opcon.tif", "--codes"), file.path(folder, "run")))
  for (step in steps) {
    run <- run_program(step[[1]], step[[2]], step[[3]])
    expect_identical(run$status, 0L, info = paste(step[[2]], collapse = " "))
  }
  terra::rast(file.path(folder, "run", "opcon.tif"))
}

chain_cases <- list(
  list(name = "points on a template",
       write = function(folder) {
         terra::writeRaster(landcover(), file.path(folder, "template.tif"), datatype = "INT1U")
         file.copy(gis_file("points.csv"), folder)
       },
       import = c("points.csv", "--field", "class", "--like", "template.tif", "--crs", "EPSG:32633"),
       simulate = function(...) {
         cf_simulate(observations(), template = terra::rast(file.path(list(...)$folder, "template.tif")),
                     field = "class", classes = class_file(), search_radius = 8, realizations = 12, seed = 5,
                     progress = FALSE)
       },
       radius = 8, realizations = 12, seed = 5),
  list(name = "a sampled raster",
       write = function(folder) terra::writeRaster(landcover(), file.path(folder, "landcover.tif"), datatype = "INT1U"),
       import = c("landcover.tif", "--sample", "0.05", "--seed", "3"),
       simulate = function(...) {
         cf_simulate(terra::rast(file.path(list(...)$folder, "landcover.tif")), classes = class_file(),
                     search_radius = 10, realizations = 8, seed = 3, sample_fraction = 0.05, progress = FALSE)
       },
       radius = 10, realizations = 8, seed = 3)
)

for (case in chain_cases) {
  test_that(paste("cf_simulate gives the chain's most probable map for", case$name), {
    folder <- fresh_folder(gis_file("classes.csv"))
    case$write(folder)
    expected <- chain_most_probable(folder, case$import, case$realizations, case$seed, case$radius)
    result <- case$simulate(folder = folder)
    expect_s3_class(result, "catfield_result")
    expect_true(terra::compareGeom(result$most_probable, expected, crs = TRUE))
    actual <- terra::values(result$most_probable, mat = FALSE)
    wanted <- terra::values(expected, mat = FALSE)
    expect_identical(is.na(actual), is.na(wanted))
    expect_equal(actual[!is.na(actual)], wanted[!is.na(wanted)])
    expect_identical(length(result$valid), as.integer(case$realizations))
  })
}

test_that("cf_simulate's rasters have the classes as levels, the template's CRS and NA outside the study area", {
  template <- landcover()
  result <- cf_simulate(observations(), template = template, field = "class", classes = class_file(),
                        search_radius = 8, realizations = 6, progress = FALSE, keep_realizations = TRUE)
  outside <- is.na(terra::values(template, mat = FALSE))
  expect_true(any(outside) && !all(outside))
  levels <- terra::levels(result$most_probable)[[1]]
  expect_identical(as.numeric(levels$value), c(11, 21, 41, 90))
  expect_identical(levels[[2]], c("open water", "developed", "forest", "wetland"))
  expect_identical(terra::crs(result$most_probable), terra::crs(template))
  for (layer in list(result$most_probable, result$max_probability, result$probabilities, result$realizations)) {
    values <- terra::values(layer)
    expect_true(all(is.na(values[outside, ])))
    expect_false(anyNA(values[!outside, ]))
  }
  expect_identical(names(result$probabilities), c("open water", "developed", "forest", "wetland"))
  expect_identical(terra::nlyr(result$realizations), 6)
  # Each cell's probabilities sum to 1 in the study area, and the largest is max_probability.
  p <- terra::values(result$probabilities)[!outside, ]
  expect_equal(rowSums(p), rep(1, nrow(p)), tolerance = 1e-5)
  expect_equal(apply(p, 1, max), terra::values(result$max_probability, mat = FALSE)[!outside], tolerance = 1e-6)
  expect_identical(dim(result$shares), c(6L, 4L))
})

test_that("cf_simulate of sf points equals that of the same SpatVector", {
  skip_if_not_installed("sf")
  points <- observations()
  template <- landcover()
  a <- cf_simulate(points, template = template, field = "class", realizations = 4, progress = FALSE)
  b <- cf_simulate(sf::st_as_sf(points), template = template, field = "class", realizations = 4, progress = FALSE)
  expect_identical(terra::values(a$most_probable), terra::values(b$most_probable))
})

test_that("cf_simulate takes a model of cf_estimate and inputs of cf_read_folder", {
  template <- landcover()
  model <- cf_estimate(observations(), template = template, field = "class", classes = class_file(),
                       search_radius = 8)
  expect_s3_class(model, "catfield_model")
  expect_identical(dim(model$tables)[1:2], c(4L, 4L))
  expect_equal(as.vector(apply(model$tables, c(1, 3), sum)), rep(1, 4 * dim(model$tables)[3]), tolerance = 1e-5)
  expect_false(anyNA(model$mean_lengths))
  direct <- cf_simulate(observations(), template = template, field = "class", classes = class_file(),
                        search_radius = 8, realizations = 5, progress = FALSE)
  given <- cf_simulate(observations(), template = template, field = "class", classes = class_file(),
                       model = model, realizations = 5, progress = FALSE)
  expect_identical(terra::values(given$most_probable), terra::values(direct$most_probable))
  # The program's run of the same inputs.
  folder <- fresh_folder(example_files(c("PARAMETERS.TXT", "SAMPLES.TXT")))
  inputs <- cf_read_folder(folder)
  memory <- cf_simulate(inputs, realizations = inputs$realizations, seed = inputs$seed, progress = FALSE)
  files <- cf_run_folder(folder, console = FALSE)
  expect_identical(terra::values(memory$most_probable), terra::values(files$most_probable))
  # proportions.txt holds the shares to 4 decimals.
  expect_lt(max(abs(memory$shares - files$shares)), 5.1e-5)
})

test_that("the progress goes up to the realizations, with a bar or the caller's function", {
  inputs <- cf_read_folder(fresh_folder(example_files(c("PARAMETERS.TXT", "SAMPLES.TXT"))))
  seen <- integer()
  result <- cf_simulate(inputs, realizations = 30, progress = function(done, total) {
    expect_identical(total, 30L)
    seen <<- c(seen, done)
  })
  expect_identical(tail(seen, 1), 30L)
  expect_false(is.unsorted(seen))
  # The bar as a session shows it, drawn here at once and line by line; what it shows depends
  # on the moments R's thread looks at the run, so only its run is compared.
  withr::local_options(cli.progress_show_after = 0, cli.dynamic = FALSE)
  suppressMessages(with_bar <- cf_simulate(inputs, realizations = 30, progress = TRUE))
  expect_identical(terra::values(with_bar$most_probable), terra::values(result$most_probable))
})

test_that("a mask of polygons is the study area, and the model says what became of the points", {
  template <- landcover()
  e <- terra::ext(template)
  west <- terra::vect(sprintf("POLYGON ((%f %f, %f %f, %f %f, %f %f, %f %f))", e$xmin, e$ymin, e$xmin, e$ymax,
                              (e$xmin + e$xmax) / 2, e$ymax, (e$xmin + e$xmax) / 2, e$ymin, e$xmin, e$ymin),
                      crs = "EPSG:32633")
  result <- cf_simulate(observations(), template = template, field = "class", mask = west, realizations = 3,
                        progress = FALSE)
  xy <- terra::xyFromCell(template, seq_len(terra::ncell(template)))
  inside <- xy[, 1] < (e$xmin + e$xmax) / 2
  most <- terra::values(result$most_probable, mat = FALSE)
  expect_true(all(is.na(most[!inside])))
  expect_false(anyNA(most[inside]))
  expect_match(result$model$samples_report, "92")
})

test_that("cf_simulate's probabilities and kept realizations are the program's grids, in several groups of layers", {
  program <- executable("CATFIELD_EXECUTABLE")
  folder <- fresh_folder(example_files(c("PARAMETERS.TXT", "SAMPLES.TXT")))
  x <- cf_read_folder(folder)
  # The example's samples repeated across and down into a grid of some 0.4 groups' cells, so
  # that the layers go into the rasters two at a time (and the last group a short one).
  tiles <- ceiling(sqrt(0.4 * catfield:::LAYER_GROUP_CELLS / length(x$samples)))
  across <- do.call(cbind, rep(list(x$samples), tiles))
  x$samples <- do.call(rbind, rep(list(across), tiles))
  x$output_columns <- ncol(x$samples)
  x$output_rows <- nrow(x$samples)
  x$realizations <- 7L
  cf_write_folder(x, folder)
  expect_identical(run_program(program, character(), folder)$status, 0L)
  result <- cf_simulate(x, keep_realizations = TRUE, progress = FALSE)
  expect_gt(length(terra::sources(result$realizations)), 2)
  expect_gt(length(terra::sources(result$probabilities)), 1)
  n <- length(x$proportions)
  files <- file.path(folder, c(sprintf("PROBAB%02d.TXT", seq_len(n)), sprintf("REALIZ%02d.TXT", 1:7)))
  grids <- lapply(catfield:::settle(.Call(catfield:::C_cf_read_grids_, files)), function(grid) grid$values)
  probabilities <- terra::values(result$probabilities)
  realizations <- terra::values(result$realizations)
  # The files hold the probabilities to 4 decimals.
  for (k in seq_len(n)) expect_lt(max(abs(probabilities[, k] - grids[[k]])), 5.1e-5, label = files[k])
  for (i in 1:7) {
    categories <- grids[[n + i]]
    categories[categories < 1 | categories > n] <- NA
    expect_true(identical(as.integer(realizations[, i]), categories), label = files[n + i])
  }
})
