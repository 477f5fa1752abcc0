// The entropy map: per cell how evenly the valid realizations spread over the categories, from 0 to 1.
// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

#include "common/grid_files.hpp"

namespace catfield::tools {

// Per cell the Shannon entropy, in bits, of the categories 1..N that the valid
// realizations hold there, divided by log2 N so that it spans 0 (all agree) to 1 (every
// category equally often); NaN where no realization holds a category. Rows are shared
// out among `threads` threads. The grids must have the extents of the first.
LoadedGrid entropyGrid(const std::vector<const LoadedGrid*>& valid, int categoryCount, int threads);

}  // namespace catfield::tools
