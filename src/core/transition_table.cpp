// The transition table's storage of one matrix per filled lag.
// SPDX-License-Identifier: MIT
#include "core/transition_table.hpp"

#include <algorithm>

namespace catfield {

float* TransitionTable::fillMatrix(int lag) {
  const auto at = static_cast<std::size_t>(lag);
  if (at >= slotOfLag.size()) slotOfLag.resize(at + 1, 0);
  if (slotOfLag[at] == 0) {
    // Slots count from 1: with 3 categories, 18 stored values are two matrices, so the next slot
    // is 3.
    slotOfLag[at] = static_cast<std::int32_t>(values.size() / std::max<std::size_t>(matrixSize(), 1) + 1);
    // Growing may move the storage, so matrix pointers and entry references taken earlier no
    // longer hold.
    values.resize(values.size() + matrixSize(), 0.0F);
  }
  return &values[static_cast<std::size_t>(slotOfLag[at] - 1) * matrixSize()];
}

int TransitionTable::largestLag() const {
  for (std::size_t lag = slotOfLag.size(); lag-- > 1;) {
    if (slotOfLag[lag] != 0) return static_cast<int>(lag);
  }
  return 0;
}

}  // namespace catfield
