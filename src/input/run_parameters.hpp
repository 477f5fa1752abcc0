#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/capacities.hpp"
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

// transition(from, to, lag): the probability of passing from category `from` to
// category `to` over `lag` cells. All zero until a matrix record fills its lag slot.
// Stored lag-major, then from, then to, so one lag's matrix is contiguous.
struct TransitionTable {
  std::vector<float> values =
      std::vector<float>(static_cast<std::size_t>(MAX_LAG) * MAX_CATEGORIES * MAX_CATEGORIES, 0.0F);

  static std::size_t index(int from, int to, int lag) {
    return (static_cast<std::size_t>(lag - 1) * MAX_CATEGORIES + static_cast<std::size_t>(from - 1)) *
               MAX_CATEGORIES +
           static_cast<std::size_t>(to - 1);
  }
  float& at(int from, int to, int lag) { return values[index(from, to, lag)]; }
  float at(int from, int to, int lag) const { return values[index(from, to, lag)]; }
};

// The first generator state that a seed gives, as the generator computes it; the run
// accepts only seeds for which it is not negative.
std::int32_t firstGeneratorState(std::int32_t seed);

// Reads the groups of the parameter file from `reader` and checks each group's values
// as soon as the group is read. Throws RunError on any fault.
void readParametersFrom(FreeFormatReader& reader, RunParameters& parameters,
                        TransitionTable& transitions);

// Opens PARAMETERS.TXT in the working directory (creating it empty when it is
// missing), reads it and closes it.
void readParameters(RunParameters& parameters, TransitionTable& transitions);

}  // namespace catfield
