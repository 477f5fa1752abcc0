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

// transition(from, to, lag) for from and to in 1..N: the probability of passing from
// category `from` to category `to` over `lag` cells. Only the lags that matrix records
// fill hold storage, one N x N matrix each (from outer, to inner); every other lag reads
// as all zero.
struct TransitionTable {
  int categoryCount = 0;
  std::vector<std::int32_t> slotOfLag;  // slotOfLag[lag]: 1-based slot of its matrix, 0 for none
  std::vector<float> values;            // slot after slot

  TransitionTable() = default;
  explicit TransitionTable(int categoryCount_) : categoryCount(categoryCount_) {}

  // The lag's matrix, or nullptr when no record filled it.
  const float* matrix(int lag) const {
    if (lag < 1 || static_cast<std::size_t>(lag) >= slotOfLag.size() || slotOfLag[static_cast<std::size_t>(lag)] == 0) {
      return nullptr;
    }
    return &values[static_cast<std::size_t>(slotOfLag[static_cast<std::size_t>(lag)] - 1) * matrixSize()];
  }
  // The lag's matrix, made (all zero) when no record has filled it yet.
  float* fillMatrix(int lag);
  float at(int from, int to, int lag) const {
    const float* m = matrix(lag);
    return m == nullptr ? 0.0F : m[offset(from, to)];
  }
  // The entry for writing; makes the lag's matrix when it has none. Reading goes through
  // the const at(), which never makes one.
  float& entry(int from, int to, int lag) { return fillMatrix(lag)[offset(from, to)]; }
  // The largest lag that holds a matrix, 0 when none does.
  int largestLag() const;
  std::size_t matrixSize() const {
    return static_cast<std::size_t>(categoryCount) * static_cast<std::size_t>(categoryCount);
  }
  std::size_t offset(int from, int to) const {
    return static_cast<std::size_t>(from - 1) * static_cast<std::size_t>(categoryCount) +
           static_cast<std::size_t>(to - 1);
  }
};

// The largest lag that a neighbour inside the window of `searchRadius` can have
// (0 when the window holds no other cell).
int largestLagInWindow(std::int64_t searchRadius);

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
