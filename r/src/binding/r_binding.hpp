// What the R package's compiled functions share: errors as R lists and a run on a thread of its own watched from R's.
// SPDX-License-Identifier: MIT
#pragma once

#include <Rcpp.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "catfield/catfield.hpp"

namespace catfield::r {

// The fields of a RunError for the R code, which signals the condition of its kind.
Rcpp::List errorList(const RunError& error, const std::string& program = "catfield");

// An error the R side signals as an input error: a refusal of the arguments.
Rcpp::List inputErrorList(const std::string& message);

// Bytes that a run writes from whichever thread, kept until R's thread takes them.
struct TextBuffer {
  std::mutex mutex;
  std::string text;

  void append(const char* data, std::size_t size);
  std::string take();
};

// A FILE* whose bytes go to a TextBuffer, unbuffered so that nothing waits in stdio when
// the run ends or is stopped.
struct BufferFile {
  TextBuffer buffer;
  std::FILE* file = nullptr;

  BufferFile();
  ~BufferFile();
  BufferFile(const BufferFile&) = delete;
  BufferFile& operator=(const BufferFile&) = delete;
};

// What a run on its own thread shares with R's thread, which alone calls R: the stop
// request, the progress, the console bytes and the warnings.
struct WatchedRun {
  std::atomic<bool> stop{false};
  std::atomic<int> done{0};
  std::atomic<int> total{0};
  BufferFile console;
  BufferFile warnings;         // as the program writes them: prefix, text, newline
  bool showConsole = false;    // console bytes go to R's output as they come
  SEXP progress = R_NilValue;  // an R function(done, total), or NULL
  bool interrupted = false;    // R saw a user interrupt and asked the run to stop
  std::vector<std::string> warningLines;

  // Runs `work` on a thread of its own while R's thread shows the console, calls the
  // progress function and looks for a user interrupt every few milliseconds. A RunError of
  // the work is returned as an error list (R_NilValue for none); an error of the progress
  // function stops the run and is thrown once the work has ended.
  SEXP run(const std::function<void()>& work);

  // The warnings' texts without the program's prefix, once the run has ended.
  Rcpp::CharacterVector warningTexts();

 private:
  void deliver(bool final);
};

}  // namespace catfield::r
