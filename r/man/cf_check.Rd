\name{cf_check}
\alias{cf_check}
\alias{print.catfield_check}
\alias{plot.catfield_check}
\title{Compare realizations with their model}
\description{
Compares the realizations of a result with the model and the samples as the tools' \code{check}
does: proportions, mean lengths along rows and columns and the transiograms of the realizations
against the model's.
}
\usage{
cf_check(result, model, max_lag = NULL, threads = NULL)
\method{print}{catfield_check}(x, ...)
\method{plot}{catfield_check}(x, from = NULL, ...)
}
\arguments{
  \item{result}{a \code{catfield_result} with its realizations (\code{keep_realizations = TRUE}).}
  \item{model}{a \code{catfield_model} of \code{\link{cf_estimate}}, or inputs of \code{\link{cf_read_folder}}.}
  \item{max_lag}{the largest lag compared (default: the search window's).}
  \item{threads}{threads of the comparison (default: every processor).}
  \item{x}{a \code{catfield_check}.}
  \item{from}{the categories whose transiograms are drawn (default: all).}
  \item{...}{passed on.}
}
\value{
A list of class \code{catfield_check} of data.frames: \code{proportions}, \code{mean_lengths},
\code{transiograms}, \code{directional_transiograms} and \code{differences} (the pairs of classes
ranked by their largest difference from the model); \code{warnings}, \code{valid}, \code{realizations}.
}
\examples{
folder <- file.path(tempdir(), "check-example")
dir.create(folder)
file.copy(dir(system.file("extdata", "example", package = "catfield"), full.names = TRUE), folder)
inputs <- cf_read_folder(folder)
result <- cf_simulate(inputs, realizations = 5, keep_realizations = TRUE, progress = FALSE)
figures <- cf_check(result, inputs)
figures$proportions
plot(figures)
unlink(folder, recursive = TRUE)
}
