// proportions.txt: the shares of every realization, their averages and the count of valid realizations.
// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <string>

#include "output/aggregation.hpp"

namespace catfield {

inline const std::string PROPORTIONS_FILE = "proportions.txt";

// Averages the shares of realizations 1..realizationCount over the valid realizations
// and writes proportions.txt (opened or created, holding exactly the new report
// afterwards): one share line per realization, the totals line and the " Valid: " line.
void writeProportionsReport(const RunAggregates& aggregates);
// The same report from the shares of realizations 1..realizationCount (N per
// realization, 0 for an invalid one).
void writeProportionsReport(const float* shares, int realizationCount, int categoryCount, int validCount);

// The averages of the totals line: each category's running sum rounded to single
// precision over the realizations in increasing order, divided by validCount (0 when none).
std::array<float, MAX_CATEGORIES> averageShares(const float* shares, int realizationCount, int categoryCount,
                                                int validCount);

}  // namespace catfield
