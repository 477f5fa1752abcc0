\name{cf_limits}
\alias{cf_limits}
\title{The library's limits}
\description{The capacities the library holds inputs to, and the kinds of its errors, as it defines them.}
\usage{cf_limits()}
\value{
A list: \code{categories} (classes at most), \code{grid_side} (columns and rows at most),
\code{realizations} (at most), \code{lag} (the largest lag of a table), \code{numbered_files}
(realization and probability files a folder takes), \code{min_search_radius} and
\code{max_search_radius} (the search radii an estimate takes), \code{models} (the words of
\code{model}, the default first) and \code{error_kinds}.
}
\examples{
cf_limits()$categories
}
