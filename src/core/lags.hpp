// How the distance between two cells becomes a lag, and the largest lag a search window holds.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace catfield {

// The Euclidean distance of a squared distance rounded to the nearest integer, halves
// up: sqrt in double plus 0.5, truncated. The squared distance is exact in double for
// every offset of a grid (sides up to 2^26 cells).
std::int32_t lagOfSquaredDistance(std::int64_t squaredDistance);

// The largest lag that a neighbour inside the window of `searchRadius` can have (0 when
// the window holds no other cell), at most MAX_LAG_INDEX: the lag of the window's
// corner, (R - 1, R - 1), its farthest cell.
int largestLagInWindow(std::int64_t searchRadius);

}  // namespace catfield
