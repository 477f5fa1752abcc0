// The lag table against the lag computed from the distance.
// SPDX-License-Identifier: MIT
#include "sim/lag_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "sim/neighbour_search.hpp"

namespace catfield {
namespace {

TEST(LagTable, GivesTheLagOfEveryOffsetInTheWindow) {
  // A window inside the table's bound, and one far wider than it, whose far offsets have
  // their lags computed.
  for (const auto& [radius, columns, rows] :
       {std::array<int, 3>{142, 500, 500}, std::array<int, 3>{100000, 1000, 90000}}) {
    const LagTable table = makeLagTable(radius, columns, rows);
    for (int dx = 0; dx < std::min(radius, columns); dx += (dx < 600 ? 1 : 97))
      for (int dy = 0; dy < std::min(radius, rows); dy += (dy < 600 ? 1 : 997))
        ASSERT_EQ(table.lag(std::int64_t{dx} * dx + std::int64_t{dy} * dy), neighbourLag(dx, dy, 0, 0))
            << dx << "," << dy;
  }
}

}  // namespace
}  // namespace catfield
