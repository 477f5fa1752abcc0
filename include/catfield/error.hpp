// The one error type of catfield: what failed, where, and a kind a caller can branch on.
// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>

namespace catfield {

// What kind of fault ended a run, for callers that handle them differently.
enum class ErrorKind {
  Input,    // an input file or an input value is wrong
  Output,   // an output file cannot be created or written, or the console cannot be written
  Memory,   // the run needs more memory than the process may use, or ran out of it
  Stopped,  // a signal or the caller's stop request ended the run
};

// The one error of catfield. It is thrown where the fault is found and caught once, by
// the program's main (which prints report() and exits with exitStatus) or by the
// caller of the library.
struct RunError : std::runtime_error {
  std::string operation;  // "opening", "reading", "writing", "starting", "allocating" or "stopping"
  std::string file;
  int line = 0;  // 0 where the fault has no line
  std::string message;
  std::string reason;  // the system's reason for a failed file operation, or empty
  int exitStatus = 1;  // 128 + the signal's number for a run stopped by a signal
  ErrorKind kind = ErrorKind::Input;

  // The kind follows from the operation ("starting" and "allocating" are about memory,
  // "stopping" is a stop, "writing" an output, the others an input) unless it is given.
  RunError(std::string operation, std::string file, int line, std::string message, std::string reason = {});
  RunError(ErrorKind kind, std::string operation, std::string file, int line, std::string message,
           std::string reason = {});

  // One line naming the operation, the file (and line) and what is wrong; a second
  // line with the system's reason when there is one. Each line starts with the
  // program's name and ends with a newline.
  std::string report(const std::string& program = "catfield") const;
};

}  // namespace catfield
