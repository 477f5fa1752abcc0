// The error type shared by every layer (declared in the public API) and the quoting of input text in reports.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "catfield/error.hpp"

namespace catfield {

// Shows a piece of input text in a report: printable ASCII as it stands, every other
// byte as \xNN, and at most `limit` bytes of it, so that no control byte of an input
// file reaches the terminal.
std::string quoteInputText(const std::string& text, std::size_t limit = 40);

}  // namespace catfield
