# The program's run in a folder, its console in R's output and its warnings as R warnings, and its files read back.
# SPDX-License-Identifier: MIT

numbered_files <- function(path, stem) {
  sort(list.files(path, pattern = sprintf("^%s[0-9]{2}\\.TXT$", stem)))
}

# The result of the run whose files are `realization_files` and `probability_files` (names
# in `path`), with OPCON.TXT, maxprob.TXT and proportions.txt.
result_of_folder <- function(path, realization_files, probability_files, call) {
  inputs <- cf_read_folder(path)
  n <- length(inputs$proportions)
  files <- file.path(path, c("OPCON.TXT", "maxprob.TXT", probability_files, realization_files))
  grids <- settle(.Call(C_cf_read_grids_, files), call = call)
  report <- settle(.Call(C_cf_read_proportions_, file.path(path, "proportions.txt")), call = call)
  shares <- matrix(report$shares, ncol = n, byrow = TRUE)
  count <- length(realization_files)
  inputs$output_columns <- grids[[1]]$columns
  inputs$output_rows <- grids[[1]]$rows
  classes <- if (!is.null(inputs$georef) && nrow(inputs$georef$classes) > 0) class_table(inputs$georef, n) else NULL
  if (is.null(classes)) {
    classes <- data.frame(code = seq_len(n), category = seq_len(n), name = as.character(seq_len(n)),
                          colour = NA_character_, stringsAsFactors = FALSE)
  }
  # The files hold categories, 0 outside the study area and N + 1 for a failed draw: the
  # classes' codes, NA where a cell has none, as a run in memory gives them.
  inside <- study_area_cells(inputs)
  code_of <- function(categories) {
    categories[!inside | categories < 1L | categories > n] <- NA_integer_
    as.integer(classes$code)[categories]
  }
  maximum <- grids[[2]]$values
  maximum[!inside] <- NA_real_
  probabilities <- vapply(grids[2 + seq_len(n)], function(grid) ifelse(inside, grid$values, NA_real_),
                          numeric(length(inside)))
  dim(probabilities) <- c(length(inside), n)
  realizations <- NULL
  if (count > 0) {
    realizations <- matrix(vapply(grids[2 + n + seq_len(count)], function(grid) code_of(grid$values),
                                  integer(length(inside))), ncol = count)
  }
  value <- list(columns = grids[[1]]$columns, rows = grids[[1]]$rows, categories = n,
                most_probable = code_of(grids[[1]]$values), max_probability = maximum,
                probability = function(first, size) probabilities[, first - 1 + seq_len(size), drop = FALSE],
                valid = rowSums(shares) > 0, shares = as.vector(t(shares)), average_shares = report$averages)
  if (count > 0) value$realization <- function(first, size) realizations[, first - 1 + seq_len(size), drop = FALSE]
  result <- result_of(value, inputs, classes, NULL, NULL)
  result$inputs <- inputs
  result
}

#' @export
cf_run_folder <- function(path, threads = NULL, console = TRUE) {
  call <- match.call()
  if (!is.character(path) || length(path) != 1 || !dir.exists(path)) {
    argument_error(sprintf("path must be a folder, and %s is none", paste(format(path), collapse = " ")), call)
  }
  threads <- if (is.null(threads)) 0L else whole_number(threads, "threads", 1, 4096, call)
  path <- normalizePath(path)
  realizations_before <- numbered_files(path, "REALIZ")
  probabilities_before <- numbered_files(path, "PROBAB")
  settle(.Call(C_cf_run_folder_, path, threads, isTRUE(console), NULL), call = call)
  result_of_folder(path, setdiff(numbered_files(path, "REALIZ"), realizations_before),
                   setdiff(numbered_files(path, "PROBAB"), probabilities_before), call)
}
