\name{cf_simulate}
\alias{cf_simulate}
\alias{print.catfield_result}
\title{Simulate a categorical field from samples}
\description{
Places the samples on the template's grid as the tools' \code{import} does, estimates the
transitions as \code{transitions --model auto} does (or takes those of a model), simulates the
realizations with the library's run, and returns the summaries as terra rasters. The most probable
cells are those of the command-line chain (import, transitions, catfield, export) on the same inputs.
}
\usage{
cf_simulate(samples, template = NULL, field = NULL, classes = NULL, search_radius = 12,
            realizations = 100, seed = 1, sample_fraction = NULL, model = "auto", mask = NULL,
            threads = 0, keep_realizations = FALSE, progress = interactive(),
            match_proportions = FALSE)
}
\arguments{
  \item{samples}{a terra \code{SpatVector} of points with the class field \code{field} (or an
    \code{sf} object), a \code{SpatRaster} of class codes (its NA cells are outside the study
    area), or inputs of \code{\link{cf_read_folder}}, which are simulated as they are.}
  \item{template}{a \code{SpatRaster} whose grid, CRS and NA cells (outside the study area) the
    outputs take; needed for points. A raster of samples is its own template.}
  \item{field}{the points' class field: class codes or names.}
  \item{classes}{a data.frame of \code{code}, \code{category}, \code{name} (and \code{colour},
    \code{"#rrggbb"}) or the path of such a CSV file. By default codes in increasing order
    become the classes.}
  \item{search_radius}{the search radius in cells.}
  \item{realizations}{the number of realizations, up to \code{cf_limits()$realizations}.}
  \item{seed}{the seed of the run (and of \code{sample_fraction}'s choice).}
  \item{sample_fraction}{for a raster of samples: keep this share of its informed cells, at random.}
  \item{model}{\code{"auto"}, \code{"markov"} or \code{"empirical"}: how the transitions are
    estimated; or a \code{catfield_model} of \code{\link{cf_estimate}} to simulate with.}
  \item{mask}{the study area: a \code{SpatRaster} (its non-NA cells) or polygons.}
  \item{threads}{threads of the run; 0: every processor. The results never depend on it.}
  \item{keep_realizations}{whether to return the realizations.}
  \item{progress}{\code{TRUE} for a progress bar, or a function(done, total) called on R's thread.}
  \item{match_proportions}{whether the estimate calibrates its tables, with runs of the
    simulation on the same samples, seed and realizations, until the realizations' mean shares
    come near the proportions (see \code{\link{cf_estimate}}); a model given as \code{model}
    is taken as it is.}
}
\value{
A list of class \code{catfield_result}: \code{most_probable} (a \code{SpatRaster} of class
codes with the classes as its levels; NA outside the study area), \code{max_probability},
\code{probabilities} (one layer per class, named after it), \code{realizations} (when kept, else
\code{NULL}), \code{valid} (per realization), \code{shares} (realizations x classes),
\code{average_shares}, \code{model} (the \code{catfield_model}), \code{classes} and \code{inputs}.
}
\seealso{\code{\link{cf_estimate}}, \code{\link{cf_check}}}
\examples{
gis <- system.file("extdata", "gis", package = "catfield")
landcover <- terra::rast(file.path(gis, "landcover.asc"))
terra::crs(landcover) <- "EPSG:32633"
points <- terra::vect(read.csv(file.path(gis, "points.csv")), geom = c("X", "Y"), crs = "EPSG:32633")
classes <- read.csv(file.path(gis, "classes.csv"))
result <- cf_simulate(points, template = landcover, field = "class", classes = classes,
                      search_radius = 8, realizations = 10, seed = 5, progress = FALSE)
result
terra::plot(result$most_probable)
terra::plot(result$probabilities)
}
