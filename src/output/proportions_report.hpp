#pragma once

#include <string>

#include "output/aggregation.hpp"

namespace catfield {

inline const std::string PROPORTIONS_FILE = "proportions.txt";

// Averages the shares of realizations 1..realizationCount over the valid realizations
// and writes proportions.txt (opened or created, holding exactly the new report
// afterwards): one share line per realization, the totals line and the " Valid: " line.
void writeProportionsReport(const RunAggregates& aggregates);

}  // namespace catfield
