# The README's R example runs as it stands from the repository's root.
# SPDX-License-Identifier: MIT

test_that("the README's R example runs", {
  readme <- readLines(file.path(source_dir(), "README.md"))
  start <- match("## R", readme)
  expect_false(is.na(start))
  block <- which(readme == "```r")
  block <- block[block > start][1]
  end <- which(readme == "```")
  end <- end[end > block][1]
  code <- readme[(block + 1):(end - 1)]
  folder <- fresh_folder()
  file.symlink(file.path(source_dir(), "examples"), file.path(folder, "examples"))
  old <- setwd(folder)
  on.exit(setwd(old))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  env <- new.env(parent = globalenv())
  eval(parse(text = code), envir = env)
  expect_s3_class(env$result, "catfield_result")
  expect_identical(length(env$result$valid), 50L)
})
