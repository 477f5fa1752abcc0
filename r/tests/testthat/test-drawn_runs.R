# Whole runs drawn across what the readers accept, run by the program, by cf_run_folder and in memory at two thread budgets, and compared.
# SPDX-License-Identifier: MIT

draw_inputs <- function(seed) {
  set.seed(seed)
  n <- sample(c(1L, 2L, 3L, 5L, 8L), 1)
  if (seed == 7L) n <- cf_limits()$categories
  columns <- sample(c(1L, 2L, 7L, 23L, 40L), 1)
  rows <- sample(c(1L, 3L, 11L, 31L), 1)
  radius <- sample(c(2L, 3L, 5L, 12L, 45L), 1)
  if (seed == 11L) radius <- 45L
  samples <- matrix(0L, rows, columns)
  informed <- runif(columns * rows) < 0.15
  samples[informed] <- sample(n, sum(informed), replace = TRUE)
  samples[runif(columns * rows) < 0.05] <- -9999L
  mask <- NULL
  if (runif(1) < 0.5) {
    mask <- matrix(runif(columns * rows) < 0.8, rows, columns)
  }
  # Every lag a neighbour within the window can have, and a few beyond it.
  lags <- seq_len(round(sqrt(2) * (radius - 1)) + sample(0:2, 1))
  tables <- array(0, dim = c(n, n, length(lags)), dimnames = list(from = seq_len(n), to = seq_len(n), lag = lags))
  for (h in seq_along(lags)) {
    m <- matrix(runif(n * n), n, n) + diag(n) * 3
    # A row of zeros now and then: its cells are failed draws.
    if (n > 1 && runif(1) < 0.1) m[sample(n, 1), ] <- 0
    tables[, , h] <- round(m / pmax(rowSums(m), 1e-9), 6)
  }
  p <- runif(n) + 0.05
  structure(class = "catfield_inputs", list(
    samples = samples, mask = mask, proportions = round(p / sum(p), 6), transitions = tables,
    seed = sample(1:100000, 1), realizations = sample(1:4, 1),
    output_columns = max(1L, columns + sample(-1:3, 1)), output_rows = max(1L, rows + sample(-1:2, 1)),
    cell_size = sample(c(1L, 30L), 1), search_radius = radius, georef = NULL))
}

for (seed in 1:12) {
  test_that(sprintf("drawn run %d gives the program's bytes and the same maps in memory at any thread budget", seed), {
    program <- executable("CATFIELD_EXECUTABLE")
    x <- draw_inputs(seed)
    expected <- fresh_folder()
    cf_write_folder(x, expected)
    if (seed == 12L) {
      # A sample the readers refuse, which cf_write_folder would not write: every surface refuses it.
      path <- file.path(expected, "SAMPLES.TXT")
      lines <- readLines(path)
      x$samples[1, 1] <- length(x$proportions) + 1L
      lines[3] <- paste(x$samples[1, ], collapse = " ")  # the grid's first row
      writeLines(lines, path)
    }
    actual <- fresh_folder(file.path(expected, list.files(expected)))
    run <- run_program(program, folder = expected)
    result <- withCallingHandlers(tryCatch(cf_run_folder(actual, console = FALSE), error = function(e) e),
                                  catfield_warning = function(w) invokeRestart("muffleWarning"))
    expect_same_files(actual, expected)
    if (run$status != 0L) {
      expect_s3_class(result, "catfield_input_error")
      expect_identical(conditionMessage(result), sub("\n$", "", run$err))
      expect_error(cf_simulate(x, progress = FALSE), class = "catfield_input_error")
      return()
    }
    memory <- lapply(c(1L, 3L), function(threads) {
      suppressWarnings(cf_simulate(x, threads = threads, keep_realizations = TRUE, progress = FALSE))
    })
    for (name in c("most_probable", "max_probability", "probabilities", "realizations")) {
      expect_identical(terra::values(memory[[1]][[name]]), terra::values(memory[[2]][[name]]), info = name)
    }
    expect_identical(memory[[1]]$valid, memory[[2]]$valid)
    expect_identical(memory[[1]]$valid, result$valid)
    expect_identical(terra::values(memory[[1]]$most_probable), terra::values(result$most_probable))
    expect_identical(terra::values(memory[[1]]$realizations), terra::values(result$realizations))
    # The files hold the probabilities to 4 decimals.
    difference <- abs(terra::values(memory[[1]]$probabilities) - terra::values(result$probabilities))
    expect_true(all(is.na(difference) == is.na(terra::values(result$probabilities))))
    expect_lte(max(c(0, difference), na.rm = TRUE), 5.1e-5)
  })
}
