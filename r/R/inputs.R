# A run's inputs as an R object: PARAMETERS.TXT, SAMPLES.TXT and MASK.TXT read and written with the program's readers.
# SPDX-License-Identifier: MIT

# Grids cross to the compiled code as vectors with rows outer (row 1 the files' first, the
# map's top), which is terra's order of cells; users get matrices [row, column].
grid_matrix <- function(values, columns, rows) matrix(values, nrow = rows, ncol = columns, byrow = TRUE)
grid_vector <- function(m) as.vector(t(m))

inputs_of_list <- function(value, georef = NULL) {
  n <- length(value$proportions)
  tables <- array(0, dim = c(n, n, length(value$lags)),
                  dimnames = list(from = seq_len(n), to = seq_len(n), lag = value$lags))
  for (i in seq_along(value$lags)) tables[, , i] <- matrix(value$transitions[[i]], n, n, byrow = TRUE)
  structure(class = "catfield_inputs", list(
    samples = grid_matrix(value$samples, value$columns, value$rows),
    mask = if (is.null(value$mask)) NULL else grid_matrix(value$mask == 1L, value$columns, value$rows),
    proportions = value$proportions, transitions = tables, seed = value$seed,
    realizations = value$realizations, output_columns = value$output_columns, output_rows = value$output_rows,
    cell_size = value$cell_size, search_radius = value$search_radius, georef = georef))
}

list_of_inputs <- function(x) {
  tables <- x$transitions
  lags <- as.integer(dimnames(tables)$lag)
  list(samples = as.integer(grid_vector(x$samples)), columns = ncol(x$samples), rows = nrow(x$samples),
       mask = if (is.null(x$mask)) NULL else as.integer(grid_vector(x$mask)),
       seed = as.integer(x$seed), realizations = as.integer(x$realizations),
       output_columns = as.integer(x$output_columns), output_rows = as.integer(x$output_rows),
       cell_size = as.integer(x$cell_size), search_radius = as.integer(x$search_radius),
       proportions = as.numeric(x$proportions), lags = lags,
       transitions = lapply(seq_along(lags), function(i) as.numeric(t(tables[, , i]))))
}

georef_file <- function(folder) file.path(folder, "catfield.georef")

read_georef <- function(path, aliases = character(), call = sys.call(-1)) {
  outcome <- .Call(C_cf_read_georef_, path)
  settle(outcome, aliases, call)
}

#' @export
cf_read_folder <- function(path) {
  path <- normalizePath(path, mustWork = FALSE)
  if (!dir.exists(path)) argument_error(sprintf("path must be a folder, and %s is none", path))
  value <- settle(.Call(C_cf_read_inputs_, path))
  georef <- if (file.exists(georef_file(path))) read_georef(georef_file(path)) else NULL
  inputs_of_list(value, georef)
}

#' @export
cf_write_folder <- function(x, path) {
  if (!inherits(x, "catfield_inputs")) argument_error("x must be inputs as cf_read_folder gives them")
  if (file.exists(path) && !dir.exists(path)) argument_error(sprintf("path must be a folder, and %s is a file", path))
  dir.create(path, showWarnings = FALSE, recursive = TRUE)
  path <- normalizePath(path, mustWork = FALSE)
  settle(.Call(C_cf_write_inputs_, list_of_inputs(x), path))
  if (!is.null(x$georef)) settle_tool(.Call(C_cf_write_georef_, x$georef, georef_file(path)))
  invisible(path)
}

#' @export
print.catfield_inputs <- function(x, ...) {
  cat(sprintf("catfield inputs: %d categories, a %d x %d sample grid (%d informed cells)%s\n",
              length(x$proportions), ncol(x$samples), nrow(x$samples), sum(x$samples > 0),
              if (is.null(x$mask)) "" else sprintf(", %d cells in the study area", sum(x$mask))))
  cat(sprintf("  %d realizations from seed %d over %d x %d cells, search radius %d, lags %s\n", x$realizations,
              x$seed, x$output_columns, x$output_rows, x$search_radius,
              paste(range(as.integer(dimnames(x$transitions)$lag)), collapse = "..")))
  invisible(x)
}
