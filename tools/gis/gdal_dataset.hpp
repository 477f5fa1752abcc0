// GDAL as the GIS commands use it: its drivers, quiet errors, datasets, grids, coordinate systems.
// SPDX-License-Identifier: MIT
#pragma once

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <array>
#include <string>
#include <vector>

#include "common/georef.hpp"

namespace catfield::tools {

// Registers GDAL's drivers; every GIS command calls it first (repeated calls are free).
void useGdal();

// While one lives, GDAL's own messages are kept instead of printed: opening a file with
// the wrong kind of driver is an expected failure here, and a real failure is reported
// once, through RunError, with GDAL's last message as its reason.
class QuietGdalErrors {
 public:
  QuietGdalErrors();
  ~QuietGdalErrors();
  QuietGdalErrors(const QuietGdalErrors&) = delete;
  QuietGdalErrors& operator=(const QuietGdalErrors&) = delete;
};

// GDAL's last error message, or "no reason given".
std::string lastGdalMessage();

// The file as a raster with at least one band, or null when GDAL reads no raster there.
GDALDatasetUniquePtr openRaster(const std::string& path);

// The file as vector data, or null. A CSV file is opened with its point columns found by
// name: X/Y (or EASTING/NORTHING, LON/LAT, LONGITUDE/LATITUDE) or a WKT column.
GDALDatasetUniquePtr openVector(const std::string& path);

// The raster's grid: origin, cell sizes, extents, coordinate system and the file name.
// Refuses rotated and south-up grids, naming the file. A raster without a geotransform
// lies at the origin with cells of 1 (with a warning).
Georeference gridOfRaster(GDALDataset& dataset, const std::string& path);

// The six coefficients of GDAL's geotransform for a georeference (north up).
std::array<double, 6> geoTransformOf(const Georeference& grid);

// A coordinate system from WKT, or an empty one (IsEmpty) for empty text.
OGRSpatialReference spatialReferenceOf(const std::string& wkt);

// The coordinate system as WKT 2, the form that keeps the most of it.
std::string wktOf(const OGRSpatialReference& reference);

}  // namespace catfield::tools
