# check's figures for a result in memory: proportions, mean lengths and transiograms against the model, as data.frames.
# SPDX-License-Identifier: MIT

#' @export
cf_check <- function(result, model, max_lag = NULL, threads = NULL) {
  call <- match.call()
  if (!inherits(result, "catfield_result")) argument_error("result must be a catfield_result of cf_simulate", call)
  if (is.null(result$realizations)) {
    argument_error("result holds no realizations to check (simulate with keep_realizations = TRUE)", call)
  }
  if (inherits(model, "catfield_model")) {
    parameters <- model$inputs
  } else if (inherits(model, "catfield_inputs")) {
    parameters <- model
  } else {
    argument_error("model must be a catfield_model of cf_estimate or inputs of cf_read_folder", call)
  }
  inputs <- result$inputs
  inputs$proportions <- parameters$proportions
  inputs$transitions <- parameters$transitions
  inputs$search_radius <- parameters$search_radius
  inputs$realizations <- terra::nlyr(result$realizations)
  max_lag <- if (is.null(max_lag)) NULL else whole_number(max_lag, "max_lag", 1, .limits()$lag, call)
  threads <- if (is.null(threads)) NULL else whole_number(threads, "threads", 1, 4096, call)
  folder <- tempfile("catfield-check-")
  on.exit(unlink(folder, recursive = TRUE), add = TRUE)
  cf_write_folder(inputs, folder)
  n <- length(inputs$proportions)
  # The codes back to categories; a cell of the study area without a class is a failed draw.
  codes <- terra::values(result$realizations, mat = FALSE)
  categories <- result$classes$category[match(codes, result$classes$code)]
  inside <- rep(study_area_cells(inputs), terra::nlyr(result$realizations))
  categories[is.na(categories)] <- ifelse(inside[is.na(categories)], n + 1L, 0L)
  size <- c(terra::ncol(result$realizations), terra::nrow(result$realizations), terra::nlyr(result$realizations))
  outcome <- .Call(C_cf_check_memory_, normalizePath(folder), as.integer(categories), as.integer(size), max_lag,
                   threads)
  settle_tool(outcome, c(stats::setNames("", paste0(normalizePath(folder), "/"))), call)
  figures <- jsonlite::fromJSON(outcome$json, flatten = TRUE)
  names_of <- function(k) result$classes$name[k]
  frame <- function(x) {
    x <- as.data.frame(x)
    names(x) <- sub("^realizations\\.", "realizations_", names(x))
    for (column in intersect(c("category", "from", "to"), names(x))) {
      x[[paste0(column, "_name")]] <- names_of(x[[column]])
    }
    x
  }
  structure(class = "catfield_check", list(
    proportions = frame(figures$proportions), mean_lengths = frame(figures$meanLengths),
    transiograms = frame(figures$transiograms), directional_transiograms = frame(figures$directionalTransiograms),
    differences = frame(figures$differences), warnings = figures$proportionWarnings,
    valid = figures$validRealizations, realizations = figures$realizationFiles, classes = result$classes))
}

#' @export
print.catfield_check <- function(x, ...) {
  cat(sprintf("catfield check: %d of %d realizations valid\n", x$valid, x$realizations))
  print(x$proportions[intersect(c("category_name", "target", "samples", "realizations_mean"), names(x$proportions))])
  for (w in x$warnings) cat("warning:", w, "\n")
  invisible(x)
}

#' @export
plot.catfield_check <- function(x, from = NULL, ...) {
  t <- x$transiograms
  n <- nrow(x$classes)
  from <- if (is.null(from)) seq_len(n) else from
  colours <- class_colours(x$classes)
  old <- graphics::par(mfrow = grDevices::n2mfrow(length(from)), mar = c(4, 4, 2, 1))
  on.exit(graphics::par(old))
  for (a in from) {
    rows <- t[t$from == a, ]
    graphics::plot(NA, xlim = range(t$lag), ylim = c(0, 1), xlab = "lag (cells)", ylab = "transition probability",
                   main = paste("from", x$classes$name[a]))
    for (b in seq_len(n)) {
      curve <- rows[rows$to == b, ]
      graphics::lines(curve$lag, curve$model, col = colours[b], lty = 2)
      graphics::lines(curve$lag, curve$realizations_mean, col = colours[b], lty = 1)
    }
  }
  graphics::legend("topright", legend = c(x$classes$name, "model", "realizations"),
                   col = c(colours, "grey40", "grey40"), lty = c(rep(1, n), 2, 1), bty = "n", cex = 0.8)
  invisible(x)
}
