# The simulation in memory: samples placed and the transitions estimated as the tools do, then the library's run, as terra rasters.

# An empty raster of the output area: the template's grid, or the georeference's, or cells
# of the parameters' size from (0, 0) where the inputs have neither.
output_geometry <- function(inputs, template) {
  columns <- inputs$output_columns
  rows <- inputs$output_rows
  if (!is.null(template) && terra::ncol(template) == columns && terra::nrow(template) == rows) {
    return(terra::rast(template, nlyrs = 1))
  }
  g <- inputs$georef
  if (!is.null(g)) {
    return(terra::rast(nrows = rows, ncols = columns, xmin = g$origin_x, xmax = g$origin_x + columns * g$cell_width,
                       ymin = g$origin_y - rows * g$cell_height, ymax = g$origin_y, crs = g$crs))
  }
  size <- max(inputs$cell_size, 1)
  terra::rast(nrows = rows, ncols = columns, xmin = 0, xmax = columns * size, ymin = 0, ymax = rows * size, crs = "")
}

# Which cells of the output area lie in the study area: inside the sample grid and, with a
# mask, inside it; in terra's order of cells.
study_area_cells <- function(inputs) {
  columns <- inputs$output_columns
  rows <- inputs$output_rows
  sample_columns <- ncol(inputs$samples)
  sample_rows <- nrow(inputs$samples)
  row <- rep(seq_len(rows) - 1L, each = columns)
  column <- rep(seq_len(columns) - 1L, times = rows)
  inside <- row < sample_rows & column < sample_columns
  if (!is.null(inputs$mask)) {
    mask <- grid_vector(inputs$mask)
    inside[inside] <- mask[row[inside] * sample_columns + column[inside] + 1L]
  }
  inside
}

# A layer of class codes with the classes as its levels (and colours where they have them).
class_raster <- function(geometry, codes, classes) {
  layer <- terra::setValues(geometry, codes)
  terra::set.cats(layer, layer = 1, value = data.frame(value = classes$code, class = classes$name))
  if (!all(is.na(classes$colour))) {
    terra::coltab(layer) <- data.frame(value = classes$code, col = class_colours(classes))
  }
  layer
}

# The result from the run's values, cells in terra's order: most_probable (the classes'
# codes), max_probability, the probabilities (a matrix of cells x categories) and the
# realizations (codes, cells x realizations, or NULL), NA where a cell has no class. terra
# takes a copy of each; the names and levels are set in place, which copies nothing.
result_of <- function(value, inputs, classes, template, model) {
  geometry <- output_geometry(inputs, template)
  n <- value$categories
  cells <- value$columns * value$rows
  most_probable <- class_raster(geometry, value$most_probable, classes)
  terra::set.names(most_probable, "most_probable")
  max_probability <- terra::setValues(geometry, value$max_probability)
  terra::set.names(max_probability, "max_probability")
  probabilities <- terra::setValues(terra::rast(geometry, nlyrs = n), value$probabilities)
  value$probabilities <- NULL
  terra::set.names(probabilities, make.unique(classes$name))
  realizations <- NULL
  count <- length(value$valid)
  if (!is.null(value$realizations)) {
    realizations <- terra::setValues(terra::rast(geometry, nlyrs = count), value$realizations)
    value$realizations <- NULL
    terra::set.names(realizations, sprintf("realization_%d", seq_len(count)))
    for (i in seq_len(count)) {
      terra::set.cats(realizations, layer = i, value = data.frame(value = classes$code, class = classes$name))
    }
  }
  shares <- matrix(value$shares, nrow = count, ncol = n, byrow = TRUE,
                   dimnames = list(realization = seq_len(count), class = classes$name))
  structure(class = "catfield_result", list(
    most_probable = most_probable, max_probability = max_probability, probabilities = probabilities,
    realizations = realizations, valid = value$valid, shares = shares,
    average_shares = stats::setNames(value$average_shares, classes$name), model = model, classes = classes))
}

# The inputs of a run from samples: those of cf_read_folder as they are, else the samples
# placed on their grid with the model's tables or tables estimated from them.
run_inputs <- function(samples, template, field, classes, search_radius, realizations, seed, sample_fraction, model,
                       mask, match_proportions, call) {
  if (inherits(samples, "catfield_inputs")) {
    inputs <- samples
    if (!is.null(realizations)) inputs$realizations <- realizations
    if (!is.null(seed)) inputs$seed <- seed
    n <- length(inputs$proportions)
    table <- if (!is.null(inputs$georef) && nrow(inputs$georef$classes) > 0) class_table(inputs$georef, n) else NULL
    if (is.null(table)) {
      table <- data.frame(code = seq_len(n), category = seq_len(n), name = as.character(seq_len(n)),
                          colour = NA_character_, stringsAsFactors = FALSE)
    }
    return(list(inputs = inputs, classes = table, model = NULL, aliases = character()))
  }
  imported <- imported_samples(samples, template, field, classes, mask, sample_fraction, seed, call)
  on.exit(unlink(imported$folder, recursive = TRUE), add = TRUE)
  if (inherits(model, "catfield_model")) {
    inputs <- model$inputs
    run <- imported$run
    grid <- settle(.Call(C_cf_read_sample_grid_, file.path(run, "SAMPLES.TXT"), .limits()$categories),
                   imported$aliases, call)
    inputs$samples <- grid_matrix(grid$values, grid$columns, grid$rows)
    inputs$mask <- NULL
    if (file.exists(file.path(run, "MASK.TXT"))) {
      mask_grid <- settle(.Call(C_cf_read_sample_grid_, file.path(run, "MASK.TXT"), 1L), imported$aliases, call)
      inputs$mask <- grid_matrix(mask_grid$values == 1L, mask_grid$columns, mask_grid$rows)
    }
    inputs$output_columns <- grid$columns
    inputs$output_rows <- grid$rows
    inputs$realizations <- realizations
    inputs$seed <- seed
    inputs$georef <- imported$georef
    if (max(inputs$samples) > length(inputs$proportions)) {
      argument_error(sprintf("samples hold class categories up to %d, and model has %d classes",
                             max(inputs$samples), length(inputs$proportions)), call)
    }
    return(list(inputs = inputs, classes = model$classes, model = model, aliases = imported$aliases))
  }
  estimated <- estimate_in(imported, search_radius, check_model_choice(model, call), seed, realizations,
                           match_proportions, call)
  list(inputs = estimated$inputs, classes = estimated$classes, model = estimated, aliases = imported$aliases)
}

#' @export
cf_simulate <- function(samples, template = NULL, field = NULL, classes = NULL, search_radius = 12,
                        realizations = 100, seed = 1, sample_fraction = NULL, model = "auto", mask = NULL,
                        threads = 0, keep_realizations = FALSE, progress = interactive(),
                        match_proportions = FALSE) {
  call <- match.call()
  # Inputs of cf_read_folder keep their own count and seed unless they are given.
  keep_count <- inherits(samples, "catfield_inputs") && missing(realizations)
  keep_seed <- inherits(samples, "catfield_inputs") && missing(seed)
  limits <- .limits()
  realizations <- whole_number(realizations, "realizations", 1, limits$realizations, call)
  seed <- whole_number(seed, "seed", call = call)
  search_radius <- whole_number(search_radius, "search_radius", 1, limits$grid_side, call)
  threads <- thread_count(threads, call)
  check_flag(keep_realizations, "keep_realizations", call)
  check_flag(match_proportions, "match_proportions", call)
  if (!is.null(template) && !inherits(template, "SpatRaster")) {
    argument_error(sprintf("template must be a terra SpatRaster, not %s", class(template)[1]), call)
  }
  prepared <- run_inputs(samples, template, field, classes, search_radius, if (keep_count) NULL else realizations,
                         if (keep_seed) NULL else seed, sample_fraction, model, mask, match_proportions, call)
  inputs <- prepared$inputs
  if (is.null(template) && inherits(samples, "SpatRaster")) template <- samples
  report <- progress_function(progress, "Simulating")
  value <- settle(.Call(C_cf_simulate_, list_of_inputs(inputs), threads, keep_realizations, report,
                        as.integer(prepared$classes$code)), prepared$aliases, call)
  result <- result_of(value, inputs, prepared$classes, template, prepared$model)
  result$inputs <- inputs
  result
}

#' @export
print.catfield_result <- function(x, ...) {
  cat(sprintf("catfield result: %d of %d realizations valid, %d classes, %d x %d cells\n", sum(x$valid),
              length(x$valid), nrow(x$classes), terra::ncol(x$most_probable), terra::nrow(x$most_probable)))
  print(data.frame(code = x$classes$code, name = x$classes$name, average_share = round(x$average_shares, 4),
                   row.names = NULL))
  invisible(x)
}
