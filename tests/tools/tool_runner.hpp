// The tools' tests' fixtures: executables run in a folder with their streams captured, a small finished run.
// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace catfield::testing {

// Runs an executable with arguments in `folder`, capturing its output streams.
RunResult runProgramIn(const std::filesystem::path& folder, const std::string& program,
                       const std::vector<std::string>& arguments);

// Runs catfield-tools with arguments in `folder`.
RunResult runToolsIn(const std::filesystem::path& folder, const std::vector<std::string>& arguments);

}  // namespace catfield::testing

namespace catfield::testing {

// A small finished catfield run in the folder: 3 categories, 4 realizations of 12 x 8
// cells of size 10, with SAMPLES.TXT and PARAMETERS.TXT beside the outputs.
void makeSmallRun(const ScratchFolder& folder);

}  // namespace catfield::testing
