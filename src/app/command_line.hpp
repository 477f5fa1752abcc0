// The program's arguments: none for a run, or a request for the help or the version.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <optional>

namespace catfield {

// Answers the program's command line before the folder is touched. Without an argument
// there is nothing to answer (nullopt) and the run goes ahead. `--help` or `-h` prints
// what the program reads and writes, `--version` prints "catfield VERSION", both on
// `out` with exit status 0; anything else prints the usage on `errors` with status 2.
// A null stream shows nothing.
std::optional<int> answerCommandLine(int argc, const char* const* argv, const char* version, std::FILE* out,
                                     std::FILE* errors);

}  // namespace catfield
