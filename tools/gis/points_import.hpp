// Points with a class field placed on the grid: each cell takes the most frequent class of its points.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gdal_priv.h>

#include "common/georef.hpp"
#include "gis/class_codes.hpp"

namespace catfield::tools {

// What became of the points of a source.
struct PointCounts {
  std::int64_t read = 0;          // points with a class value
  std::int64_t withoutClass = 0;  // points whose class value is empty, NA or NaN (left out)
  std::int64_t outsideGrid = 0;
  std::int64_t outsideStudyArea = 0;  // inside the grid but in a cell outside the mask
  std::int64_t informedCells = 0;
  std::int64_t sharedCells = 0;  // cells that received more than one point
  std::int64_t pointsInSharedCells = 0;
  std::int64_t withoutCoordinates = 0;  // features without a point of finite coordinates (left out)
  std::string firstWithoutCoordinates;  // "line 3" or "feature 7"
};

struct ImportedPoints {
  ClassMapping mapping;
  std::vector<std::int32_t> samples;  // category per cell of the grid, 0 where no point fell
  PointCounts counts;
};

// The grid cell of a point: column = floor((x - originX) / cellWidth), row likewise from
// the top, both from 0; a point on the grid's right or bottom edge belongs to the last
// column or row. False for a point outside the grid.
bool cellOfPoint(const Georeference& grid, double x, double y, int& column, int& row);

// Places the points of the first layer of `dataset` on `grid` (reprojected into the
// grid's coordinate system when both are known; `pointsCrsWkt`, when not empty, stands for
// the points' own). Class values are codes when every value is a whole number (as text or
// as a real, "12.0" being 12), categories in code order as a raster's; names otherwise. A
// number with a fraction is refused naming its line (its feature outside a CSV file); an
// empty value, "NA" or NaN is no class, counted in `withoutClass`. Several points in one
// cell take the most frequent category, a tie going to the lower category. Points in cells
// where `inside` is 0 are left out (and counted).
ImportedPoints importPoints(GDALDataset& dataset, const std::string& path, const std::string& field,
                            const Georeference& grid, const std::string& pointsCrsWkt,
                            const std::vector<std::uint8_t>& inside, const std::optional<std::string>& classFile);

// The coordinate system of the first layer, as WKT (empty when it names none).
std::string layerCrsWkt(GDALDataset& dataset);

}  // namespace catfield::tools
