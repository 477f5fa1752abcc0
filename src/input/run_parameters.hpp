// The reader of the parameter file: the run's settings, proportions and transition matrices.
// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/capacities.hpp"
// The seed check of the reader, for every caller that checks a seed as the reader does.
#include "core/congruential_generator.hpp"
// The reader keeps only the lags the window can hold.
#include "core/lags.hpp"
#include "core/transition_table.hpp"
#include "input/free_format_reader.hpp"

namespace catfield {

inline const std::string PARAMETERS_FILE = "PARAMETERS.TXT";

struct RunParameters {
  std::int32_t categoryCount = 0;
  std::int32_t seed = 0;
  std::int32_t realizationCount = 0;
  std::int32_t outputColumns = 0;
  std::int32_t outputRows = 0;
  std::int32_t cellSize = 0;
  std::int32_t lagTableCount = 0;
  std::int32_t searchRadius = 0;
  // proportions[k - 1] is the marginal proportion of category k; entries above N stay 0.
  std::array<float, MAX_CATEGORIES> proportions{};
};

// Reads the groups of the parameter file from `reader` and checks each group's values
// as soon as the group is read. Throws RunError on any fault.
void readParametersFrom(FreeFormatReader& reader, RunParameters& parameters, TransitionTable& transitions);

// Opens PARAMETERS.TXT in the working directory (creating it empty when it is
// missing), reads it and closes it.
void readParameters(RunParameters& parameters, TransitionTable& transitions);

}  // namespace catfield
