// The error type's reports and the quoting of input text in them.
// SPDX-License-Identifier: MIT
#include "core/run_error.hpp"

#include <cstdio>

namespace catfield {

namespace {
std::string composeWhat(const std::string& operation, const std::string& file, int line, const std::string& message) {
  std::string text = "error " + operation + " " + file;
  if (line > 0) text += ", line " + std::to_string(line);
  text += ": " + message;
  return text;
}

// An operation word not listed here counts as an input error, so a new word of another kind needs
// its own case.
ErrorKind kindOfOperation(const std::string& operation) {
  if (operation == "starting" || operation == "allocating") return ErrorKind::Memory;
  if (operation == "stopping") return ErrorKind::Stopped;
  if (operation == "writing") return ErrorKind::Output;
  return ErrorKind::Input;
}
}  // namespace

RunError::RunError(std::string operation_, std::string file_, int line_, std::string message_, std::string reason_)
    : RunError(ErrorKind::Input, std::move(operation_), std::move(file_), line_, std::move(message_),
               std::move(reason_)) {
  // Input was only a placeholder for the delegated constructor. The kind is worked out from the
  // member, because the parameter has been moved from by now.
  kind = kindOfOperation(operation);
}

// The base class is initialised before the members, so composeWhat reads the strings before they
// are moved away.
RunError::RunError(ErrorKind kind_, std::string operation_, std::string file_, int line_, std::string message_,
                   std::string reason_)
    : std::runtime_error(composeWhat(operation_, file_, line_, message_)),
      operation(std::move(operation_)),
      file(std::move(file_)),
      line(line_),
      message(std::move(message_)),
      reason(std::move(reason_)),
      kind(kind_) {}

std::string RunError::report(const std::string& program) const {
  std::string text = program + ": " + what() + "\n";
  if (!reason.empty()) text += program + ": reason: " + reason + "\n";
  return text;
}

std::string quoteInputText(const std::string& text, std::size_t limit) {
  std::string shown = "\"";
  std::size_t count = 0;
  for (unsigned char byte : text) {
    // Tested before the byte is added, so a text of exactly `limit` bytes gets no dots: with limit
    // 3, abc stays whole and abcd becomes abc... inside the quotes.
    if (count++ == limit) {
      shown += "...";
      break;
    }
    // The backslash and the quote are escaped too (a quote as \x22), so neither can be mistaken
    // for the report's own.
    if (byte >= 0x20 && byte < 0x7f && byte != '\\' && byte != '"') {
      shown += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  shown += "\"";
  return shown;
}

}  // namespace catfield
