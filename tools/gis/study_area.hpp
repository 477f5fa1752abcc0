// The study area on the grid, from the valid cells of a raster or from polygons: 1 inside, 0 outside.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/georef.hpp"

namespace catfield::tools {

// The study area on `grid` from a file: when GDAL reads it as a raster, the cells whose
// centre falls on a valid cell of that raster (any grid, reprojected when both name a
// coordinate system); otherwise, read by OGR, the cells whose centre lies inside one of
// its polygons. 1 inside, 0 outside, row 1 first. Throws RunError naming the file.
std::vector<std::uint8_t> studyAreaFrom(const std::string& path, const Georeference& grid);

}  // namespace catfield::tools
