\name{cf_run_folder}
\alias{cf_run_folder}
\title{The program's run in a folder}
\description{
Runs the program in the folder: it reads PARAMETERS.TXT, SAMPLES.TXT and MASK.TXT there and
writes the same files with the same bytes as the program. The console lines go to R's output, the
program's warnings become R warnings of class \code{catfield_warning}, and its errors conditions
of class \code{catfield_input_error}, \code{catfield_output_error} or \code{catfield_memory_error}.
}
\usage{
cf_run_folder(path, threads = NULL, console = TRUE)
}
\arguments{
  \item{path}{the run's folder.}
  \item{threads}{threads of the run (default: every processor). The files never depend on it.}
  \item{console}{whether the program's console lines are shown.}
}
\value{
A \code{catfield_result} read from the files this run wrote (as \code{\link{cf_simulate}} returns
it, with the realizations of the REALIZnn.TXT files it wrote).
}
\examples{
folder <- file.path(tempdir(), "run-example")
dir.create(folder)
file.copy(dir(system.file("extdata", "example", package = "catfield"), full.names = TRUE), folder)
result <- cf_run_folder(folder)
list.files(folder)
terra::plot(result$most_probable)
unlink(folder, recursive = TRUE)
}
