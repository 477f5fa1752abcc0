// The transitions command with its JSON file: the estimate for scripts and the plugin, beside what it writes.
// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

#include "transitions/transitions_command.hpp"

namespace catfield::tools {

// runTransitions, and with `jsonFile` the estimate as JSON in that file too (see
// formatEstimateJson), written whole once the rest is written; it is refused before the
// work where it exists and --force is not given.
void runTransitions(const TransitionsOptions& options, const std::optional<std::string>& jsonFile);

// runTransitions, with the estimate as JSON returned instead of written to a file: the
// bytes --json writes, formed once the rest is written.
std::string runTransitionsGivingJson(const TransitionsOptions& options);

}  // namespace catfield::tools
