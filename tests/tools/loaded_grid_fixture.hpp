// A loaded grid built from its values row by row, for the tools' tests.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "common/grid_files.hpp"

namespace catfield::tools {

// A grid of the given extents holding `values` row by row, row 1 first.
inline LoadedGrid gridOf(int columns, int rows, std::vector<std::int32_t> values) {
  LoadedGrid grid;
  grid.columns = columns;
  grid.rows = rows;
  grid.categories = std::move(values);
  return grid;
}

}  // namespace catfield::tools
