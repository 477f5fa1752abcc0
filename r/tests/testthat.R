library(testthat)
library(catfield)

test_check("catfield")
