// The marginal draw's table and the path's index of the drawn cell.
// SPDX-License-Identifier: MIT
#include "sim/random_path.hpp"

#include <gtest/gtest.h>

namespace catfield {
namespace {

TEST(RandomPath, MarginalIsNormalised) {
  RunParameters p;
  p.categoryCount = 2;
  p.proportions = {2.0F, 6.0F};
  const MarginalCumulative c = formMarginalCumulative(p);
  EXPECT_EQ(c[0], 0.25);
  EXPECT_EQ(c[1], 1.0);
}

TEST(RandomPath, DrawnIndexUsesTheWholeProduct) {
  // 1 + floor(pendingCount * s / 2^19) for the largest state.
  const float largest = static_cast<float>(524287.0 / 524288.0);
  EXPECT_EQ(drawnIndexFor(250000, largest), 250000);
  EXPECT_EQ(drawnIndexFor(250000, 0.0F), 1);
  EXPECT_EQ(drawnIndexFor(4, 0.7914791107177734F), 4);
}

}  // namespace
}  // namespace catfield
