\name{cf_estimate}
\alias{cf_estimate}
\alias{print.catfield_model}
\alias{plot.catfield_model}
\title{Estimate the transitions by lag from samples}
\description{
Places the samples on their grid as \code{\link{cf_simulate}} does and estimates the proportions,
the mean lengths and the transition tables by lag as \code{transitions} does.
}
\usage{
cf_estimate(samples, template = NULL, field = NULL, classes = NULL, search_radius = 12,
            model = "auto", match_proportions = FALSE, ...)
\method{print}{catfield_model}(x, ...)
\method{plot}{catfield_model}(x, from = NULL, ...)
}
\arguments{
  \item{samples, template, field, classes, search_radius}{as for \code{\link{cf_simulate}}.}
  \item{model}{\code{"auto"}, \code{"markov"} or \code{"empirical"}.}
  \item{match_proportions}{whether to calibrate the tables with rounds of the simulation on the
    same samples, seed and realizations, moving each column's weight until every class's mean
    share in the realizations lies near its proportion; the model's \code{notes} say where it
    stopped short.}
  \item{...}{for \code{cf_estimate}: \code{mask}, \code{sample_fraction}, \code{seed} and
    \code{realizations} as for \code{\link{cf_simulate}}, and \code{mean_lengths} and
    \code{proportions} to set, as numbers named by their categories (\code{c("2" = 6.5)}: a
    mean length of 6.5 cells for category 2; the other proportions share the rest), and
    \code{min_pairs} (30: in \code{"auto"}, the weight k of the model in a row's blend
    (n T_data + k T_model) / (n + k), and the fewest pairs a fitted mean length needs); for
    the methods, passed on.}
  \item{x}{a \code{catfield_model}.}
  \item{from}{the categories whose transiograms are drawn (default: all).}
}
\value{
A list of class \code{catfield_model}: \code{tables} (an array from x to x lag of transition
probabilities, as the simulation takes them), \code{proportions} and \code{mean_lengths} (by
class name; a mean length is NA where the model was not used), \code{mean_length_origins}
(\code{"fitted"}, \code{"given"} or \code{"fallback"}), \code{classes}, \code{search_radius},
\code{model}, \code{match_proportions}, \code{warnings} (the estimate's warnings, which are also
signalled), \code{notes}, \code{report} (the estimate's table by lag) and \code{samples_report}
(what became of the samples on the grid: points read, merged into one cell, outside the grid or
the study area).
}
\examples{
gis <- system.file("extdata", "gis", package = "catfield")
landcover <- terra::rast(file.path(gis, "landcover.asc"))
model <- cf_estimate(landcover, classes = file.path(gis, "classes.csv"), search_radius = 8,
                     sample_fraction = 0.05)
model
plot(model)
dim(model$tables)
}
