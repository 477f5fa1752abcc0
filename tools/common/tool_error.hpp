// The tools' usage error: a command line that cannot be carried out as given, exit status 2.
// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>

namespace catfield::tools {

// A command line that cannot be carried out as given (a missing or contradictory
// option). main turns it into exit status 2; faults in the input files are RunError
// and give status 1.
struct UsageError : std::runtime_error {
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace catfield::tools
