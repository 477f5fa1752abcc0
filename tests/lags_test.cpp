// The rounding of a distance to a lag and the largest lag of a search window.
// SPDX-License-Identifier: MIT
#include "core/lags.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/capacities.hpp"

namespace catfield {
namespace {

// The step from n to n + 1 lies between n(n + 1) and the next integer: 6 gives 2, 7 gives 3. No
// tie can occur, as (n + 0.5) squared is never whole.
TEST(Lags, SquaredDistanceRoundsToTheNearestWholeDistance) {
  const struct {
    std::int64_t squaredDistance;
    std::int32_t lag;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {6, 2}, {7, 3}, {12, 3}, {13, 4}, {2 * 99999LL * 99999LL, 141420}};
  for (const auto& c : cases) EXPECT_EQ(lagOfSquaredDistance(c.squaredDistance), c.lag) << c.squaredDistance;
}

// Offsets stay below the radius, so radius 3 reaches (2, 2), distance 2.83, lag 3. Radius 46343
// would give 65537 and is capped.
TEST(Lags, LargestLagIsTheCornersUpToTheLastLagIndex) {
  const struct {
    std::int64_t radius;
    int lag;
  } cases[] = {{std::numeric_limits<std::int64_t>::min(), 0},
               {1, 0},
               {2, 1},
               {3, 3},
               {46340, 65533},
               {46341, 65535},
               {46343, 65535},
               {65536, 65535},
               {std::numeric_limits<std::int64_t>::max(), 65535}};
  for (const auto& c : cases) EXPECT_EQ(largestLagInWindow(c.radius), c.lag) << c.radius;
}

// The estimate's radii are the windows whose lags all have a lag index and a lag at all:
// one radius more and the corner passes the last index, one less and the window is empty.
TEST(Lags, TheEstimatesRadiiAreTheWindowsWithinTheLagIndices) {
  const auto cornerLag = [](std::int64_t radius) { return lagOfSquaredDistance(2 * (radius - 1) * (radius - 1)); };
  EXPECT_LE(cornerLag(MAX_ESTIMATE_SEARCH_RADIUS), MAX_LAG_INDEX);
  EXPECT_GT(cornerLag(MAX_ESTIMATE_SEARCH_RADIUS + 1), MAX_LAG_INDEX);
  EXPECT_EQ(largestLagInWindow(MIN_ESTIMATE_SEARCH_RADIUS - 1), 0);
  EXPECT_GE(largestLagInWindow(MIN_ESTIMATE_SEARCH_RADIUS), 1);
}

}  // namespace
}  // namespace catfield
