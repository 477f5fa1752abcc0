// Band 1 of a raster as class codes, checked against catfield's limits, then as categories.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gdal_priv.h>

#include "common/georef.hpp"
#include "gis/class_codes.hpp"

namespace catfield::tools {

// Band 1 of a raster as class codes, row 1 (the top row) first.
struct RasterCodes {
  Georeference grid;                // no classes yet
  std::vector<std::int32_t> codes;  // per cell; meaningful where valid
  std::vector<std::uint8_t> valid;  // 1 where the cell holds data (not NODATA)
  std::set<std::int64_t> distinctCodes;
  std::int64_t validCount = 0;
};

// Reads band 1. Cells GDAL masks out (the band's NODATA, or a mask band) are not valid;
// every valid cell must hold a whole number that fits a signed 32-bit integer. The grid
// is checked against catfield's limits before any cell is read. Throws RunError naming
// the file.
RasterCodes readRasterCodes(GDALDataset& dataset, const std::string& path);

// The category of every cell by `mapping`, 0 where the cell holds no data.
std::vector<std::int32_t> categoriesOfCells(const RasterCodes& raster, const ClassMapping& mapping);

}  // namespace catfield::tools
