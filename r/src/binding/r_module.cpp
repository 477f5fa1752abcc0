// The R package's compiled functions: their registration, the library's limits, errors as lists and the watched run.
// SPDX-License-Identifier: MIT
#include <R_ext/Rdynload.h>
#include <Rinterface.h>
#include <stdio.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/capacities.hpp"
#include "core/shared_names.hpp"
#include "r_binding.hpp"

namespace catfield::r {

namespace {
// The R names of ErrorKind's values, in its order: the conditions are catfield_<name>_error.
const char* const ERROR_KIND_NAMES[] = {"input", "output", "memory", "stopped"};
// Compares only the last kind's position with the table's length: Stopped must be 3 for the four
// names. A kind added before it breaks the build, but two kinds that swap places do not, and
// errorList would then give the wrong name.
static_assert(static_cast<int>(ErrorKind::Stopped) + 1 == std::size(ERROR_KIND_NAMES),
              "every ErrorKind has its R name");
}  // namespace

Rcpp::List errorList(const RunError& error, const std::string& program) {
  return Rcpp::List::create(Rcpp::Named("kind") = ERROR_KIND_NAMES[static_cast<int>(error.kind)],
                            Rcpp::Named("report") = error.report(program), Rcpp::Named("operation") = error.operation,
                            Rcpp::Named("file") = error.file, Rcpp::Named("line") = error.line,
                            Rcpp::Named("message") = error.message, Rcpp::Named("reason") = error.reason,
                            Rcpp::Named("exit_status") = error.exitStatus);
}

// Gives the same eight fields as errorList, so that R code can read either list alike. The kind is
// spelled out here and has to stay equal to the table's first name.
Rcpp::List inputErrorList(const std::string& message) {
  return Rcpp::List::create(Rcpp::Named("kind") = "input", Rcpp::Named("report") = "catfield: " + message + "\n",
                            Rcpp::Named("operation") = "checking", Rcpp::Named("file") = "the arguments",
                            Rcpp::Named("line") = 0, Rcpp::Named("message") = message, Rcpp::Named("reason") = "",
                            Rcpp::Named("exit_status") = 1);
}

void TextBuffer::append(const char* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex);
  text.append(data, size);
}

std::string TextBuffer::take() {
  std::lock_guard<std::mutex> lock(mutex);
  // The exchange empties the buffer while the lock is held, so bytes appended meanwhile are either
  // in this result or in the next one, never in both.
  return std::exchange(text, {});
}

namespace {
extern "C" ssize_t writeToTextBuffer(void* cookie, const char* data, size_t size) {
  static_cast<TextBuffer*>(cookie)->append(data, size);
  // Reporting the full size tells stdio that nothing is left to write; a smaller count would put
  // the stream in error.
  return static_cast<ssize_t>(size);
}

void checkInterrupt(void*) { R_CheckUserInterrupt(); }

// R_CheckUserInterrupt jumps out of its caller on an interrupt; run at the top level of
// its own context it returns instead, and the jump is seen as FALSE.
bool userInterrupted() { return R_ToplevelExec(checkInterrupt, nullptr) == FALSE; }
}  // namespace

BufferFile::BufferFile() {
  // Zeroed, the read, seek and close hooks stay null: the stream is only written to, and closing
  // it leaves the buffer alone. The cookie is the address of a member, so the object must stay
  // where it was built.
  cookie_io_functions_t functions{};
  functions.write = writeToTextBuffer;
  file = fopencookie(&buffer, "w", functions);
  if (file == nullptr) throw std::bad_alloc();
  std::setvbuf(file, nullptr, _IONBF, 0);
}

// The file is closed before the members are destroyed, so the buffer outlives the stream that
// points to it.
BufferFile::~BufferFile() { std::fclose(file); }

// Must run on R's thread, since it prints through R.
void WatchedRun::deliver(bool final) {
  // Taken even when the console is not shown, so that the bytes do not pile up.
  const std::string text = console.buffer.take();
  // The text goes through "%s" because a percent sign in it would otherwise be read as a format.
  if (showConsole && !text.empty()) Rprintf("%s", text.c_str());
  // The program's lines: an unfinished one waits for the rest of it unless the run is over.
  std::string lines = warnings.buffer.take();
  std::size_t start = 0;
  // With "a\nbc" the loop stores "a" and leaves start at 2, so "bc" is the unfinished rest. An
  // empty line is stored as an empty string.
  for (std::size_t end = lines.find('\n'); end != std::string::npos; end = lines.find('\n', start)) {
    warningLines.push_back(lines.substr(start, end - start));
    start = end + 1;
  }
  if (start < lines.size()) {
    if (final) {
      warningLines.push_back(lines.substr(start));
    } else {
      warnings.buffer.append(lines.data() + start, lines.size() - start);
    }
  }
}

Rcpp::CharacterVector WatchedRun::warningTexts() {
  static const std::string PREFIX = "catfield: warning: ";
  Rcpp::CharacterVector texts(warningLines.size());
  for (std::size_t i = 0; i < warningLines.size(); ++i) {
    const std::string& line = warningLines[i];
    // Searching backwards from position 0 can match only at the start, so this tests for a leading
    // prefix: "catfield: warning: few samples" gives "few samples", and a line without the prefix
    // stays whole.
    texts[i] = line.rfind(PREFIX, 0) == 0 ? line.substr(PREFIX.size()) : line;
  }
  return texts;
}

SEXP WatchedRun::run(const std::function<void()>& work) {
  std::unique_ptr<RunError> runError;
  std::exception_ptr otherError;
  std::mutex doneMutex;
  std::condition_variable doneCondition;
  bool finished = false;
  // Catches everything, because an exception that left a thread's function would end the whole R
  // process. A RunError is only copied here; its R list is built later, on R's thread.
  const auto body = [&] {
    try {
      work();
    } catch (const RunError& error) {
      runError = std::make_unique<RunError>(error);
    } catch (...) {
      otherError = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(doneMutex);
    finished = true;
    doneCondition.notify_one();
  };
  std::optional<std::thread> worker;
  try {
    worker.emplace(body);
  } catch (const std::system_error&) {
    // No thread to be had: the run on this one, which sees no interrupt until it ends.
    body();
  }
  // R is called from this thread only. Whatever the progress function throws, the run is
  // stopped and waited for before it goes on up: the work's thread uses this frame.
  std::exception_ptr callbackError;
  // No real count equals -1, so a count of 0 is reported too once the total is known.
  int shown = -1;
  const auto watch = [&] {
    if (callbackError) return;
    try {
      deliver(false);
      // Read before the total, while the runs' progress callbacks store the total first: a count
      // seen here therefore never comes without its total.
      const int now = done.load();
      if (progress != R_NilValue && now != shown && total.load() > 0) {
        shown = now;
        const Rcpp::Function report(progress);
        report(now, total.load());
      }
      // The check uses up R's pending interrupt, so the flag is what remembers it for the caller.
      // The work goes on until it notices the stop request, and progress is still reported until
      // then.
      if (!interrupted && userInterrupted()) {
        interrupted = true;
        stop.store(true);
      }
    } catch (...) {
      callbackError = std::current_exception();
      stop.store(true);
    }
  };
  if (worker) {
    std::unique_lock<std::mutex> lock(doneMutex);
    while (!doneCondition.wait_for(lock, std::chrono::milliseconds(20), [&] { return finished; })) {
      // The worker needs this mutex to mark itself finished, so it is not held during a progress
      // call that may be slow.
      lock.unlock();
      watch();
      lock.lock();
    }
    lock.unlock();
    worker->join();
  }
  // Work that ended within the first 20 milliseconds, or ran on this thread, has not been watched
  // yet; this pass also shows the final count. An interrupt found here still marks the run as
  // interrupted.
  if (!interrupted && !callbackError) watch();
  deliver(true);
  // The progress function's error goes first, since the stop it requested may have made the work
  // fail as well.
  if (callbackError) std::rethrow_exception(callbackError);
  if (otherError) std::rethrow_exception(otherError);
  // The list loses its protection from R's collector on return, so the caller has to hold it at
  // once, as cf_simulate_ does with an RObject.
  if (runError) return errorList(*runError);
  return R_NilValue;
}

}  // namespace catfield::r

using namespace catfield::r;

extern "C" {

// The limits and the names of the error kinds, as the library defines them.
SEXP cf_limits_() {
  BEGIN_RCPP
  const catfield::InputLimits limits = catfield::inputLimits();
  Rcpp::CharacterVector models;
  for (const std::string_view word : catfield::MODEL_WORDS) models.push_back(std::string(word));
  return Rcpp::List::create(
      Rcpp::Named("categories") = limits.categories, Rcpp::Named("grid_side") = limits.gridSide,
      Rcpp::Named("realizations") = limits.realizations, Rcpp::Named("lag") = limits.lagIndex,
      Rcpp::Named("numbered_files") = catfield::MAX_NUMBERED_FILES,
      Rcpp::Named("min_search_radius") = catfield::MIN_ESTIMATE_SEARCH_RADIUS,
      Rcpp::Named("max_search_radius") = catfield::MAX_ESTIMATE_SEARCH_RADIUS, Rcpp::Named("models") = models,
      Rcpp::Named("error_kinds") = Rcpp::CharacterVector(std::begin(ERROR_KIND_NAMES), std::end(ERROR_KIND_NAMES)));
  END_RCPP
}

// R's own interrupt, raised once a run that an interrupt stopped has ended cleanly.
SEXP cf_interrupt_() {
  // This may jump straight out to R past C++ destructors, so keep objects that need destroying out
  // of this function.
  Rf_onintr();
  return R_NilValue;
}

SEXP cf_read_inputs_(SEXP folder);
SEXP cf_write_inputs_(SEXP inputs, SEXP folder);
SEXP cf_simulate_(SEXP inputs, SEXP threads, SEXP keep, SEXP progress, SEXP codes);
SEXP cf_run_layers_(SEXP layers, SEXP kind, SEXP first, SEXP count);
SEXP cf_release_run_layers_(SEXP layers);
SEXP cf_run_folder_(SEXP folder, SEXP threads, SEXP console, SEXP progress);
SEXP cf_import_(SEXP options);
SEXP cf_transitions_(SEXP options);
SEXP cf_check_memory_(SEXP folder, SEXP cells, SEXP size, SEXP maxLag, SEXP threads);
SEXP cf_read_grids_(SEXP paths);
SEXP cf_read_sample_grid_(SEXP path, SEXP categoryLimit);
SEXP cf_read_proportions_(SEXP path);
SEXP cf_read_georef_(SEXP path);
SEXP cf_write_georef_(SEXP georef, SEXP path);

// The number is the argument count that R checks on each call. The casts hide the signatures from
// the compiler, so a changed parameter list must be changed here, in the declaration above and in
// the definition. The null row ends the table.
static const R_CallMethodDef CALLS[] = {
    {"cf_limits_", reinterpret_cast<DL_FUNC>(&cf_limits_), 0},
    {"cf_interrupt_", reinterpret_cast<DL_FUNC>(&cf_interrupt_), 0},
    {"cf_read_inputs_", reinterpret_cast<DL_FUNC>(&cf_read_inputs_), 1},
    {"cf_write_inputs_", reinterpret_cast<DL_FUNC>(&cf_write_inputs_), 2},
    {"cf_simulate_", reinterpret_cast<DL_FUNC>(&cf_simulate_), 5},
    {"cf_run_layers_", reinterpret_cast<DL_FUNC>(&cf_run_layers_), 4},
    {"cf_release_run_layers_", reinterpret_cast<DL_FUNC>(&cf_release_run_layers_), 1},
    {"cf_run_folder_", reinterpret_cast<DL_FUNC>(&cf_run_folder_), 4},
    {"cf_import_", reinterpret_cast<DL_FUNC>(&cf_import_), 1},
    {"cf_transitions_", reinterpret_cast<DL_FUNC>(&cf_transitions_), 1},
    {"cf_check_memory_", reinterpret_cast<DL_FUNC>(&cf_check_memory_), 5},
    {"cf_read_grids_", reinterpret_cast<DL_FUNC>(&cf_read_grids_), 1},
    {"cf_read_sample_grid_", reinterpret_cast<DL_FUNC>(&cf_read_sample_grid_), 2},
    {"cf_read_proportions_", reinterpret_cast<DL_FUNC>(&cf_read_proportions_), 1},
    {"cf_read_georef_", reinterpret_cast<DL_FUNC>(&cf_read_georef_), 1},
    {"cf_write_georef_", reinterpret_cast<DL_FUNC>(&cf_write_georef_), 2},
    {nullptr, nullptr, 0}};

// R finds this function by its name when it loads the library. The last two calls limit R code to
// the registered routines, reached through their symbol objects and not by name strings.
void R_init_catfield(DllInfo* info) {
  R_registerRoutines(info, nullptr, CALLS, nullptr, nullptr);
  R_useDynamicSymbols(info, FALSE);
  R_forceSymbols(info, TRUE);
}

}  // extern "C"
