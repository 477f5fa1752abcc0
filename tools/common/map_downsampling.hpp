// Grids shrunk by a whole factor to fit a map: each block as its most frequent category or its mean.
// SPDX-License-Identifier: MIT
#pragma once

#include "common/grid_files.hpp"

namespace catfield::tools {

// The whole factor by which a grid is shrunk to fit `targetPixels` on its longer side:
// 1 when it fits at one pixel per cell or more, else the smallest factor F with
// ceil(longer / F) <= targetPixels.
int downsamplingFactor(int columns, int rows, int targetPixels);

// Each block of factor x factor cells (blocks at the right and bottom edges may be
// smaller) as one cell holding the most frequent value of the block; among equally
// frequent values the smallest. The cell size grows by the factor.
LoadedGrid downsampleCategories(const LoadedGrid& grid, int factor);

// Each block as the mean of its values in 0..1; NaN where the block holds none (all
// NODATA). The mean sums in row order.
LoadedGrid downsampleProbabilities(const LoadedGrid& grid, int factor);

}  // namespace catfield::tools
