# What the tests share: the repository's examples, the program and the tools (given by CTest), fresh folders.
# SPDX-License-Identifier: MIT

source_dir <- function() {
  dir <- Sys.getenv("CATFIELD_SOURCE_DIR")
  if (!nzchar(dir)) skip("CATFIELD_SOURCE_DIR names no repository")
  dir
}

executable <- function(variable) {
  path <- Sys.getenv(variable)
  if (!nzchar(path) || !file.exists(path)) skip(paste(variable, "names no executable"))
  path
}

# A new folder holding copies of `files` (paths), removed when the calling test ends.
fresh_folder <- function(files = character(), envir = parent.frame()) {
  folder <- tempfile("catfield-test-")
  dir.create(folder)
  withr::defer(unlink(folder, recursive = TRUE), envir = envir)
  if (length(files)) file.copy(files, folder)
  normalizePath(folder)
}

example_files <- function(...) file.path(source_dir(), "examples", c(...))

# Runs a program in `folder`; its status, standard output and standard error.
run_program <- function(program, args = character(), folder) {
  out <- tempfile()
  err <- tempfile()
  on.exit(unlink(c(out, err)))
  old <- setwd(folder)
  on.exit(setwd(old), add = TRUE)
  status <- system2(program, args, stdout = out, stderr = err)
  list(status = status, out = readChar(out, file.size(out), useBytes = TRUE),
       err = readChar(err, file.size(err), useBytes = TRUE))
}

read_bytes <- function(path) readBin(path, "raw", file.size(path))

# Every file of two folders, name by name and byte for byte.
expect_same_files <- function(actual, expected) {
  names <- sort(list.files(expected))
  expect_identical(sort(list.files(actual)), names)
  for (name in names) {
    expect_identical(read_bytes(file.path(actual, name)), read_bytes(file.path(expected, name)), info = name)
  }
}
