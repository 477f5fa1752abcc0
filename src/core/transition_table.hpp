// The transition probabilities by lag, stored only for the lags that matrix records fill.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace catfield {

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

}  // namespace catfield
