# Runs the package's testthat tests, as R CMD check does.
# SPDX-License-Identifier: MIT
library(testthat)
library(catfield)

test_check("catfield")
