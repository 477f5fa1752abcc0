#pragma once

#include <stdexcept>
#include <string>

namespace catfield {

// The one error of the program. It is thrown where the fault is found and caught
// once, in main, which prints report() and ends the run with status 1.
struct RunError : std::runtime_error {
  std::string operation;  // "opening", "reading" or "writing"
  std::string file;
  int line = 0;           // 0 where the fault has no line
  std::string message;
  std::string reason;     // the system's reason for a failed file operation, or empty
  int exitStatus = 1;     // 128 + the signal's number for a run stopped by a signal

  RunError(std::string operation, std::string file, int line, std::string message,
           std::string reason = {});

  // One line naming the operation, the file (and line) and what is wrong; a second
  // line with the system's reason when there is one. Each line starts with the
  // program's name and ends with a newline.
  std::string report(const std::string& program = "catfield") const;
};

// Shows a piece of input text in a report: printable ASCII as it stands, every other
// byte as \xNN, and at most `limit` bytes of it, so that no control byte of an input
// file reaches the terminal.
std::string quoteInputText(const std::string& text, std::size_t limit = 40);

}  // namespace catfield
