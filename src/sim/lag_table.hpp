// The lag of every squared distance of a search window, looked up instead of computed.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/lags.hpp"

namespace catfield {

// The lag of every squared distance up to a bound: neighbourLag's values, looked up
// instead of computed from a square root. The bound covers the window of the search
// radius clipped to the grid, up to LAG_TABLE_MAX_ENTRIES; farther offsets, which only
// very wide windows reach, have their lag computed.
inline constexpr std::size_t LAG_TABLE_MAX_ENTRIES = std::size_t{1} << 18;
// A lag above MAX_LAG_INDEX has no matrix; the table holds 0 for it, which has none either.
struct LagTable {
  std::vector<std::uint16_t> lagBySquaredDistance;
  std::int32_t lag(std::int64_t squaredDistance) const {
    if (static_cast<std::uint64_t>(squaredDistance) < lagBySquaredDistance.size()) {
      return static_cast<std::int32_t>(lagBySquaredDistance[static_cast<std::size_t>(squaredDistance)]);
    }
    return lagOfSquaredDistance(squaredDistance);
  }
};
LagTable makeLagTable(int searchRadius, int columns, int rows);

}  // namespace catfield
