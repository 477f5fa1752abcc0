// The lag table of a search window clipped to the grid.
// SPDX-License-Identifier: MIT
#include "sim/lag_table.hpp"

#include <algorithm>

#include "core/capacities.hpp"
#include "sim/neighbour_search.hpp"

namespace catfield {

LagTable makeLagTable(int searchRadius, int columns, int rows) {
  LagTable table;
  if (searchRadius <= 1) return table;
  // The largest offsets of the window clipped to the grid.
  const std::int64_t reachX = std::min<std::int64_t>(searchRadius - 1, columns - 1);
  const std::int64_t reachY = std::min<std::int64_t>(searchRadius - 1, rows - 1);
  const std::int64_t largest = reachX * reachX + reachY * reachY;
  const auto entries = static_cast<std::size_t>(std::min<std::int64_t>(largest + 1, LAG_TABLE_MAX_ENTRIES));
  table.lagBySquaredDistance.assign(entries, 0);
  // The lag depends on the squared distance alone; squared distances that no offset has
  // are never looked up.
  for (std::int64_t dx = 0; dx <= reachX && dx * dx < static_cast<std::int64_t>(entries); ++dx) {
    for (std::int64_t dy = 0; dy <= reachY && dx * dx + dy * dy < static_cast<std::int64_t>(entries); ++dy) {
      const std::int32_t lag = neighbourLag(static_cast<int>(dx), static_cast<int>(dy), 0, 0);
      table.lagBySquaredDistance[static_cast<std::size_t>(dx * dx + dy * dy)] =
          static_cast<std::uint16_t>(lag <= MAX_LAG_INDEX ? lag : 0);
    }
  }
  return table;
}

}  // namespace catfield
