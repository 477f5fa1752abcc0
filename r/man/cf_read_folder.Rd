\name{cf_read_folder}
\alias{cf_read_folder}
\alias{cf_write_folder}
\alias{print.catfield_inputs}
\title{Read and write a run's input files}
\description{
\code{cf_read_folder} reads PARAMETERS.TXT, SAMPLES.TXT and MASK.TXT (where there is one) with
the program's readers and checks; \code{cf_write_folder} writes them so that \code{cf_read_folder}
gives the inputs back, each file replaced only once it is complete.
}
\usage{
cf_read_folder(path)
cf_write_folder(x, path)
}
\arguments{
  \item{path}{the folder.}
  \item{x}{inputs as \code{cf_read_folder} gives them.}
}
\value{
\code{cf_read_folder}: a list of class \code{catfield_inputs}: \code{samples} (an integer matrix
rows x columns, row 1 the grid's top; 0 where uninformed), \code{mask} (a logical matrix or
\code{NULL}), \code{proportions}, \code{transitions} (an array from x to x lag), \code{seed},
\code{realizations}, \code{output_columns}, \code{output_rows}, \code{cell_size},
\code{search_radius} and \code{georef} (from catfield.georef, where there is one).
\code{cf_write_folder}: \code{path}, invisibly.
}
\examples{
inputs <- cf_read_folder(system.file("extdata", "example", package = "catfield"))
inputs
inputs$realizations <- 3
folder <- file.path(tempdir(), "inputs-example")
cf_write_folder(inputs, folder)
cf_read_folder(folder)$realizations
unlink(folder, recursive = TRUE)
}
