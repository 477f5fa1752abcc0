# The package's conditions and warnings: the program's reports in the caller's words.
# SPDX-License-Identifier: MIT

# The library's own limits and error kinds, read once from the compiled code.
.limits <- local({
  values <- NULL
  function() {
    if (is.null(values)) values <<- .Call(C_cf_limits_)
    values
  }
})

#' @export
cf_limits <- function() .limits()

# The tools' command-line words and the files the package made for them, as the caller's
# arguments: `aliases` maps each path (or folder with its separator) to the words for it.
in_package_words <- function(text, aliases = character()) {
  if (length(aliases)) {
    aliases <- aliases[order(-nchar(names(aliases)))]
    for (path in names(aliases)) text <- gsub(path, aliases[[path]], text, fixed = TRUE)
  }
  text <- gsub("--model ([a-z]+)", "model = \"\\1\"", text)
  text <- gsub("--mean-length ([0-9]+)=VALUE", "mean_lengths = c(\"\\1\" = VALUE)", text)
  # The flags whose arguments have other names here.
  text <- gsub("--sample\\b", "sample_fraction", text, perl = TRUE)
  text <- gsub("--like\\b", "template", text, perl = TRUE)
  text <- gsub("--mean-length\\b", "mean_lengths", text, perl = TRUE)
  text <- gsub("--classes FILE", "classes", text, fixed = TRUE)
  text <- gsub("the class file classes", "classes", text, fixed = TRUE)
  flags <- gregexpr("--[a-z]+(-[a-z]+)*", text)
  regmatches(text, flags) <- lapply(regmatches(text, flags), function(flag) gsub("-", "_", substring(flag, 3)))
  text
}

catfield_condition <- function(error, aliases = character(), call = NULL) {
  report <- in_package_words(error$report, aliases)
  structure(
    class = c(paste0("catfield_", error$kind, "_error"), "catfield_error", "error", "condition"),
    list(message = sub("\n$", "", report), call = call, report = report,
         operation = error$operation, file = in_package_words(error$file, aliases), line = error$line,
         reason = error$reason, exit_status = error$exit_status)
  )
}

catfield_warning <- function(text, call = NULL) {
  structure(class = c("catfield_warning", "warning", "condition"), list(message = text, call = call))
}

# An error of the caller's arguments, signalled as the library's input error.
argument_error <- function(message, call = sys.call(-1)) {
  stop(catfield_condition(list(kind = "input", report = paste0("catfield: ", message, "\n"), operation = "checking",
                               file = "the arguments", line = 0L, reason = "", exit_status = 1L), call = call))
}

# The outcome of a compiled call: its warnings signalled, then its error or R's interrupt.
settle <- function(outcome, aliases = character(), call = sys.call(-1)) {
  for (text in outcome$warnings) warning(catfield_warning(in_package_words(text, aliases), call))
  if (isTRUE(outcome$interrupted)) .Call(C_cf_interrupt_)
  if (!is.null(outcome$error)) stop(catfield_condition(outcome$error, aliases, call))
  outcome$value
}

# A tool's outcome: its warning lines as R warnings, its error as a condition; the rest
# of its standard error is returned with its standard output. A command that an interrupt
# stopped says nothing more: its work is unfinished, and R's interrupt is all the caller hears.
settle_tool <- function(outcome, aliases = character(), call = sys.call(-1)) {
  if (isTRUE(outcome$interrupted)) .Call(C_cf_interrupt_)
  lines <- strsplit(outcome$err, "\n", fixed = TRUE)[[1]]
  warned <- startsWith(lines, "warning: ")
  for (line in lines[warned]) warning(catfield_warning(in_package_words(substring(line, 10), aliases), call))
  if (!is.null(outcome$error)) stop(catfield_condition(outcome$error, aliases, call))
  list(out = in_package_words(outcome$out, aliases),
       err = in_package_words(paste0(lines[!warned], collapse = "\n"), aliases))
}

whole_number <- function(value, name, lowest = -.Machine$integer.max, highest = .Machine$integer.max,
                         call = sys.call(-1)) {
  if (!is.numeric(value) || length(value) != 1 || is.na(value) || value != round(value) ||
      value < lowest || value > highest) {
    shown <- if (is.numeric(value)) format(value, scientific = FALSE) else format(value)
    argument_error(sprintf("%s must be a whole number in %s..%s, not %s", name, format(lowest, scientific = FALSE),
                           format(highest, scientific = FALSE), paste(shown, collapse = " ")), call)
  }
  as.integer(value)
}

thread_count <- function(threads, call = sys.call(-1)) {
  if (is.null(threads)) return(0L)
  whole_number(threads, "threads", 0, 4096, call)
}

# The progress function of a run: a progress bar where `progress` is TRUE, the caller's
# function(done, total) where it is one, none otherwise.
progress_function <- function(progress, what, envir = parent.frame()) {
  if (is.function(progress)) return(progress)
  if (!isTRUE(progress)) return(NULL)
  id <- NULL
  function(done, total) {
    if (is.null(id)) id <<- cli::cli_progress_bar(what, total = total, .envir = envir)
    cli::cli_progress_update(id = id, set = done, .envir = envir)
    if (done >= total) cli::cli_progress_done(id = id, .envir = envir)
  }
}
