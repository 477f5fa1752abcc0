# The simulation in memory: samples placed and the transitions estimated as the tools do, then the library's run, as terra rasters.
# SPDX-License-Identifier: MIT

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

# Layers go into a raster a group at a time, a group as many whole layers as make about this
# many cells (at least one): R's and terra's fixed cost of a group, some 5 ms, then stays a
# fraction of the cost of copying its cells (a group of one layer of 500 x 500 cells would
# make the 20 layers of such a grid take twice as long as one setValues of them all), while
# a layer of a large grid goes in on its own. A group's temporaries are some 32 bytes a cell.
LAYER_GROUP_CELLS <- 2^20

# A raster of `count` layers over `geometry` whose layers from `first` on are the columns of
# values(first, size), a matrix of cells (in terra's order) x layers. Each group of layers is
# made on its own and added to the raster, which keeps it as a source of its own, so that
# terra holds the groups made so far and one group's temporaries (its R values, terra's
# conversion of them, the group and its copy). A setValues of every layer at once holds three
# copies of them all, and an allocation of all the layers in one source a transient second
# one. What remains is terra's list of sources, which copies every source made so far each
# time it grows past a power of two: once, a transient copy of between half and all of the
# layers. A minor collection after each group frees its R values and terra object before the
# next is made.
filled_layers <- function(geometry, count, values) {
  cells <- terra::ncell(geometry)
  group <- max(1, min(count, floor(LAYER_GROUP_CELLS / max(cells, 1))))
  whole_group <- terra::rast(geometry, nlyrs = group)
  layers <- NULL
  for (first in seq(1, count, by = group)) {
    size <- min(group, count - first + 1)
    shape <- if (size == group) whole_group else terra::rast(geometry, nlyrs = size)
    part <- terra::setValues(shape, values(first, size))
    layers <- if (is.null(layers)) part else terra::`add<-`(layers, value = part)
    rm(part)
    invisible(gc(full = FALSE))
  }
  layers
}

# The result from the run's values, cells in terra's order: most_probable (the classes'
# codes) and max_probability as vectors, probability(first, size) for the probabilities of
# classes first.. (a matrix of cells x classes) and realization(first, size) for the kept
# realizations' codes likewise (NULL where none are kept), NA where a cell has no class. The names and levels are set in place,
# which copies nothing.
result_of <- function(value, inputs, classes, template, model) {
  geometry <- output_geometry(inputs, template)
  n <- value$categories
  count <- length(value$valid)
  probabilities <- filled_layers(geometry, n, value$probability)
  terra::set.names(probabilities, make.unique(classes$name))
  realizations <- NULL
  if (!is.null(value$realization)) {
    realizations <- filled_layers(geometry, count, value$realization)
    terra::set.names(realizations, sprintf("realization_%d", seq_len(count)))
    for (i in seq_len(count)) {
      terra::set.cats(realizations, layer = i, value = data.frame(value = classes$code, class = classes$name))
    }
  }
  most_probable <- class_raster(geometry, value$most_probable, classes)
  terra::set.names(most_probable, "most_probable")
  max_probability <- terra::setValues(geometry, value$max_probability)
  terra::set.names(max_probability, "max_probability")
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
  layers <- value$layers
  value$probability <- function(first, size) .Call(C_cf_run_layers_, layers, 0L, first, size)
  if (value$kept) value$realization <- function(first, size) .Call(C_cf_run_layers_, layers, 1L, first, size)
  result <- result_of(value, inputs, prepared$classes, template, prepared$model)
  .Call(C_cf_release_run_layers_, layers)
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
