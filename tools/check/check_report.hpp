// The table and the JSON that check writes.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "check/check_result.hpp"

namespace catfield::tools {

// The table written to standard output: run summary, proportions, mean lengths, the
// transiograms (omnidirectional, with the directional means beside them), the pairs
// ranked by their difference from the model and, when some realization is invalid,
// the zero entries of the model. Probabilities with 4 decimals, "-" for no value.
std::string formatCheckTable(const CheckResult& check, const std::string& folder);

// Every number of the check as JSON (keys in the README), null where there is no value. Reals are
// written with 17 significant digits, so they read back as the same double.
std::string formatCheckJson(const CheckResult& check);

}  // namespace catfield::tools
