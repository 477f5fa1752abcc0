// The rounding of a distance to a lag.
// SPDX-License-Identifier: MIT
#include "core/lags.hpp"

#include <algorithm>
#include <cmath>

#include "core/capacities.hpp"

namespace catfield {

std::int32_t lagOfSquaredDistance(std::int64_t squaredDistance) {
  return static_cast<std::int32_t>(std::sqrt(static_cast<double>(squaredDistance)) + 0.5);
}

int largestLagInWindow(std::int64_t searchRadius) {
  if (searchRadius <= 1) return 0;
  const std::int64_t reach = searchRadius - 1;
  // Farther corners lie beyond every lag index (sqrt 2 reach > MAX_LAG_INDEX), and their
  // squares could pass 64 bits.
  if (reach >= MAX_LAG_INDEX) return MAX_LAG_INDEX;
  return std::min(lagOfSquaredDistance(2 * reach * reach), MAX_LAG_INDEX);
}

}  // namespace catfield
