\name{catfield-package}
\alias{catfield-package}
\alias{catfield}
\docType{package}
\title{Simulate categorical fields on raster grids}
\description{
Simulates categorical fields (soil classes, land cover, facies) from sampled points or rasters of
class codes, with terra's rasters in and out. \code{\link{cf_estimate}} estimates the transitions
by lag from the samples, \code{\link{cf_simulate}} simulates and returns the most probable map,
the probability of each class and (when kept) the realizations, \code{\link{cf_check}} compares
the realizations with the model, and \code{\link{cf_run_folder}} runs the program in a folder of
its input files, writing the program's files byte for byte.

Every function signals the library's errors as conditions of class
\code{catfield_input_error}, \code{catfield_output_error} or \code{catfield_memory_error}
(each also of classes \code{catfield_error} and \code{error}), whose message is the program's
report; the program's warnings are warnings of class \code{catfield_warning}. An interrupt
(Ctrl-C, or SIGINT to \code{Rscript}) stops a run, the estimate of the transitions and its
calibration through their stop request and reaches the caller as R's own \code{interrupt}
condition; the placing of the samples on their grid is not cut short, and an interrupt during it
takes effect when it ends. Nothing is left half-written.
}
\seealso{\code{vignette("catfield", package = "catfield")}}
