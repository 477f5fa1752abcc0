// A training image for the transitions: a catfield grid, a samples-layout file or any raster GDAL reads.
// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

#include "common/grid_files.hpp"

namespace catfield::tools {

// A training image for the transitions: a grid catfield wrote or a SAMPLES.TXT-layout file
// as readCategoryGrid reads them, or else, where the tools are built with GDAL, any raster
// GDAL reads, whose band 1 of class codes maps to categories as import maps them (in
// increasing code order, or by the class file); its NODATA cells are uninformed.
// Throws RunError naming the file, UsageError for a class file without a raster.
LoadedGrid readTrainingGrid(const std::string& path, int categoryLimit, const std::optional<std::string>& classFile);

}  // namespace catfield::tools
