# Samples from terra's points or rasters placed on a grid as the tools' import does, and the transitions estimated from them.
# SPDX-License-Identifier: MIT

# The files a tool reads for what the caller gave, written into `folder`, and the words for
# them in the tool's messages.
staged_samples <- function(samples, template, field, classes, mask, folder, call) {
  aliases <- character()
  stage <- function(object, name, words) {
    if (inherits(object, "sf")) object <- terra::vect(object)
    if (inherits(object, "SpatVector")) {
      path <- file.path(folder, paste0(name, ".gpkg"))
      terra::writeVector(object, path, filetype = "GPKG", overwrite = TRUE, options = character())
    } else if (inherits(object, "SpatRaster")) {
      path <- file.path(folder, paste0(name, ".tif"))
      layer <- object[[1]]
      # Class codes as whole numbers, NA as the raster's NODATA.
      terra::writeRaster(layer, path, overwrite = TRUE, datatype = if (name == "samples") "INT4S" else "FLT4S")
    } else if (is.character(object) && length(object) == 1) {
      return(normalizePath(object, mustWork = FALSE))
    } else {
      argument_error(sprintf("%s must be a terra SpatRaster or SpatVector%s, not %s", words,
                             if (name == "samples") ", an sf object or inputs of cf_read_folder" else " or an sf object",
                             class(object)[1]), call)
    }
    aliases[[path]] <<- words
    path
  }
  options <- list(folder = file.path(folder, "run"))
  dir.create(options$folder)
  points <- inherits(samples, c("SpatVector", "sf"))
  if (points) {
    if (is.null(field)) argument_error("field must name the points' class field", call)
    if (is.null(template)) argument_error("template must be a SpatRaster for points: the grid they are placed on", call)
    if (!field %in% names(samples)) {
      argument_error(sprintf("field \"%s\" is not a field of samples (%s)", field,
                             paste(names(samples), collapse = ", ")), call)
    }
    options$field <- field
    options$like <- stage(template, "template", "template")
  } else if (!is.null(template) && is.null(mask)) {
    # A raster of samples is its own template; another one given is the study area.
    mask <- template
  }
  options$source <- stage(samples, "samples", "samples")
  if (!is.null(mask)) options$mask <- stage(mask, "mask", "mask")
  if (!is.null(classes)) {
    if (is.data.frame(classes)) {
      if (!all(c("code", "category", "name") %in% names(classes))) {
        argument_error("classes must have the columns code, category and name (and colour where there is one)", call)
      }
      path <- file.path(folder, "classes.csv")
      utils::write.csv(classes[intersect(c("code", "category", "name", "colour"), names(classes))], path,
                       row.names = FALSE, na = "")
      aliases[[path]] <- "classes"
      options$classes <- path
    } else {
      options$classes <- normalizePath(classes, mustWork = FALSE)
    }
  }
  aliases[[paste0(options$folder, "/SAMPLES.TXT")]] <- "the samples on the grid"
  aliases[[paste0(options$folder, "/MASK.TXT")]] <- "the study area"
  aliases[[paste0(folder, "/")]] <- ""
  list(options = options, aliases = aliases)
}

# The samples of `samples` on their grid, in a new folder: SAMPLES.TXT, catfield.georef and
# (where there is a study area) MASK.TXT, written by the tools' import.
imported_samples <- function(samples, template, field, classes, mask, sample_fraction, seed, call) {
  folder <- tempfile("catfield-")
  dir.create(folder)
  staged <- staged_samples(samples, template, field, classes, mask, folder, call)
  options <- staged$options
  if (!is.null(sample_fraction)) {
    if (inherits(samples, c("SpatVector", "sf"))) argument_error("sample_fraction is for a raster of samples", call)
    options$sample_fraction <- as.numeric(sample_fraction)
    options$seed <- as.numeric(seed)
  }
  summary <- settle_tool(.Call(C_cf_import_, options), staged$aliases, call)
  run <- options$folder
  list(folder = folder, run = run, aliases = staged$aliases, summary = summary$out,
       georef = read_georef(georef_file(run), staged$aliases, call))
}

check_model_choice <- function(model, call) {
  models <- .limits()$models
  if (!is.character(model) || length(model) != 1 || !model %in% models) {
    argument_error(paste0("model must be ", paste0("\"", models, "\"", collapse = ", "),
                          " or a catfield_model of cf_estimate"), call)
  }
  model
}

class_table <- function(georef, n) {
  classes <- georef$classes
  first <- classes[!duplicated(classes$category), , drop = FALSE]
  first <- first[order(first$category), , drop = FALSE]
  if (nrow(first) != n) {
    first <- data.frame(code = seq_len(n), category = seq_len(n), name = as.character(seq_len(n)),
                        colour = NA_character_, stringsAsFactors = FALSE)
  }
  rownames(first) <- NULL
  first
}

# Values by category (mean lengths, proportions) as the estimate takes them: named by the
# categories' numbers.
by_category <- function(values, name, call) {
  if (is.null(values)) return(NULL)
  categories <- suppressWarnings(as.integer(names(values)))
  if (!is.numeric(values) || length(categories) != length(values) || anyNA(categories) || anyNA(values)) {
    argument_error(sprintf("%s must be numbers named by their categories, such as c(\"2\" = 6.5)", name), call)
  }
  structure(as.numeric(values), categories = categories)
}

estimate_in <- function(imported, search_radius, model, seed, realizations, match_proportions, call,
                        mean_lengths = NULL, proportions = NULL, min_pairs = NULL) {
  run <- imported$run
  json <- file.path(imported$folder, "estimate.json")
  options <- list(input = file.path(run, "SAMPLES.TXT"), parameter_file = file.path(run, "PARAMETERS.TXT"),
                  search_radius = search_radius, model = model, seed = seed, realizations = realizations,
                  match_proportions = match_proportions, json_file = json,
                  mean_lengths = by_category(mean_lengths, "mean_lengths", call),
                  proportions = by_category(proportions, "proportions", call),
                  min_pairs = if (is.null(min_pairs)) NULL else whole_number(min_pairs, "min_pairs", 1, call = call))
  if (file.exists(file.path(run, "MASK.TXT"))) options$mask_file <- file.path(run, "MASK.TXT")
  n <- max(imported$georef$classes$category, 0L)
  if (n > 0) options$categories <- n
  warnings <- character()
  text <- withCallingHandlers(
    settle_tool(.Call(C_cf_transitions_, options), imported$aliases, call),
    catfield_warning = function(w) warnings <<- c(warnings, conditionMessage(w)))
  inputs <- inputs_of_list(settle(.Call(C_cf_read_inputs_, run), imported$aliases, call), imported$georef)
  n <- length(inputs$proportions)
  classes <- class_table(imported$georef, n)
  estimate <- jsonlite::fromJSON(json)
  lengths <- rep(NA_real_, n)
  origins <- rep(NA_character_, n)
  if (length(estimate$meanLengths)) {
    lengths[estimate$meanLengths$category] <- estimate$meanLengths$length
    origins[estimate$meanLengths$category] <- estimate$meanLengths$origin
  }
  structure(class = "catfield_model", list(
    tables = inputs$transitions, proportions = stats::setNames(inputs$proportions, classes$name),
    mean_lengths = stats::setNames(lengths, classes$name), mean_length_origins = stats::setNames(origins, classes$name),
    classes = classes, search_radius = search_radius, model = model, match_proportions = match_proportions,
    warnings = warnings, notes = in_package_words(as.character(unlist(estimate$notes)), imported$aliases),
    report = text$err, samples_report = imported$summary, inputs = inputs))
}

check_flag <- function(value, name, call) {
  if (!is.logical(value) || length(value) != 1 || is.na(value)) argument_error(paste(name, "must be TRUE or FALSE"), call)
  value
}

#' @export
cf_estimate <- function(samples, template = NULL, field = NULL, classes = NULL, search_radius = 12, model = "auto",
                        match_proportions = FALSE, ...) {
  call <- match.call()
  match_proportions <- check_flag(match_proportions, "match_proportions", call)
  extra <- list(...)
  seed <- whole_number(if (is.null(extra$seed)) 1 else extra$seed, "seed", call = call)
  realizations <- whole_number(if (is.null(extra$realizations)) 100 else extra$realizations, "realizations", 1,
                               .limits()$realizations, call)
  search_radius <- whole_number(search_radius, "search_radius", 1, .limits()$grid_side, call)
  model <- check_model_choice(model, call)
  imported <- imported_samples(samples, template, field, classes, extra$mask, extra$sample_fraction, seed, call)
  on.exit(unlink(imported$folder, recursive = TRUE), add = TRUE)
  estimate_in(imported, search_radius, model, seed, realizations, match_proportions, call, extra$mean_lengths,
              extra$proportions, extra$min_pairs)
}

#' @export
print.catfield_model <- function(x, ...) {
  n <- length(x$proportions)
  lags <- as.integer(dimnames(x$tables)$lag)
  cat(sprintf("catfield model (%s): %d classes, lags %d..%d, search radius %d\n", x$model, n, min(lags), max(lags),
              x$search_radius))
  print(data.frame(code = x$classes$code, name = x$classes$name, proportion = round(x$proportions, 4),
                   mean_length = round(x$mean_lengths, 3), row.names = NULL))
  for (w in x$warnings) cat("warning:", w, "\n")
  for (note in x$notes) cat("note:", note, "\n")
  invisible(x)
}

class_colours <- function(classes) {
  colours <- classes$colour
  fallback <- grDevices::hcl.colors(max(nrow(classes), 2), "Dark 3")[seq_len(nrow(classes))]
  ifelse(is.na(colours) | colours == "", fallback, colours)
}

#' @export
plot.catfield_model <- function(x, from = NULL, ...) {
  n <- length(x$proportions)
  lags <- as.integer(dimnames(x$tables)$lag)
  from <- if (is.null(from)) seq_len(n) else from
  colours <- class_colours(x$classes)
  old <- graphics::par(mfrow = grDevices::n2mfrow(length(from)), mar = c(4, 4, 2, 1))
  on.exit(graphics::par(old))
  for (a in from) {
    graphics::matplot(lags, t(x$tables[a, , ]), type = "l", lty = 1, col = colours, ylim = c(0, 1),
                      xlab = "lag (cells)", ylab = "transition probability", main = paste("from", x$classes$name[a]),
                      ...)
  }
  graphics::legend("topright", legend = x$classes$name, col = colours, lty = 1, bty = "n", cex = 0.8)
  invisible(x)
}
