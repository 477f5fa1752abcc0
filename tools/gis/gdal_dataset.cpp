// GDAL as the GIS commands use it: its drivers, quiet errors, datasets, grids, coordinate systems.
// SPDX-License-Identifier: MIT
#include "gis/gdal_dataset.hpp"

#include <cpl_conv.h>
#include <cpl_error.h>

#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/run_error.hpp"

namespace catfield::tools {

// Wraps the GDAL calls that the GIS commands share. The open functions register the drivers once
// per process, silence GDAL for the length of the call and return null on failure, leaving the
// reason to lastGdalMessage. gridOfRaster turns a raster's geotransform into a Georeference and
// geoTransformOf turns it back; wktOf and spatialReferenceOf do the same for the coordinate
// system.
void useGdal() {
  static std::once_flag registered;
  std::call_once(registered, [] { GDALAllRegister(); });
}

// The handler goes on the calling thread's stack, so these objects may be nested. Clearing the
// error state keeps an older failure from being reported as the reason for a new one, but it also
// clears what an enclosing span has recorded.
QuietGdalErrors::QuietGdalErrors() {
  CPLPushErrorHandler(CPLQuietErrorHandler);
  CPLErrorReset();
}

// Only the handler is removed. The last error stays, so lastGdalMessage still works after
// openRaster or openVector has returned null.
QuietGdalErrors::~QuietGdalErrors() { CPLPopErrorHandler(); }

std::string lastGdalMessage() {
  const char* message = CPLGetLastErrorMsg();
  return message != nullptr && *message != '\0' ? message : "no reason given";
}

GDALDatasetUniquePtr openRaster(const std::string& path) {
  useGdal();
  const QuietGdalErrors quiet;
  GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (dataset && dataset->GetRasterCount() < 1) dataset.reset();
  return dataset;
}

GDALDatasetUniquePtr openVector(const std::string& path) {
  useGdal();
  const QuietGdalErrors quiet;
  GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  if (dataset && dataset->GetDriver() != nullptr && EQUAL(dataset->GetDriver()->GetDescription(), "CSV")) {
    // The CSV driver takes its open options only at opening, so the file is opened again
    // with them once it is known to be CSV (other drivers would warn about them).
    dataset.reset();
    const char* const options[] = {"X_POSSIBLE_NAMES=X,EASTING,LON,LONGITUDE",
                                   "Y_POSSIBLE_NAMES=Y,NORTHING,LAT,LATITUDE", "GEOM_POSSIBLE_NAMES=WKT,GEOMETRY",
                                   "KEEP_GEOM_COLUMNS=NO", nullptr};
    // Limits the second opening to the CSV driver, so no other driver is handed these options.
    const char* const drivers[] = {"CSV", nullptr};
    dataset.reset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, options));
  }
  if (dataset && dataset->GetLayerCount() < 1) dataset.reset();
  return dataset;
}

Georeference gridOfRaster(GDALDataset& dataset, const std::string& path) {
  Georeference grid;
  grid.columns = dataset.GetRasterXSize();
  grid.rows = dataset.GetRasterYSize();
  grid.sourceFile = path;
  double transform[6] = {0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  if (dataset.GetGeoTransform(transform) != CE_None) {
    std::fprintf(stderr, "warning: %s has no georeference; its grid is taken to lie at the origin with cells of 1\n",
                 path.c_str());
    grid.originX = 0.0;
    // The origin is the upper-left corner, so a grid of 50 rows starts at y = 50 and its lower
    // edge lies at 0.
    grid.originY = static_cast<double>(grid.rows);
    grid.cellWidth = 1.0;
    grid.cellHeight = 1.0;
    return grid;
  }
  if (transform[2] != 0.0 || transform[4] != 0.0) {
    char terms[96];
    std::snprintf(terms, sizeof terms, "%.10g and %.10g", transform[2], transform[4]);
    throw RunError("reading", path, 0,
                   std::string("the grid is rotated (rotation terms ") + terms +
                       "); catfield's grids have rows and columns along the axes, so warp it first "
                       "(for instance with gdalwarp) and import the result");
  }
  // Written as negated comparisons so that NaN is refused as well.
  if (!(transform[1] > 0.0) || !(transform[5] < 0.0)) {
    throw RunError("reading", path, 0,
                   "the grid is not north up (cell width must be positive and cell height negative in its "
                   "geotransform); warp it first (for instance with gdalwarp)");
  }
  grid.originX = transform[0];
  grid.originY = transform[3];
  grid.cellWidth = transform[1];
  // Stored as a positive height; geoTransformOf puts the minus sign back.
  grid.cellHeight = -transform[5];
  if (const OGRSpatialReference* reference = dataset.GetSpatialRef(); reference != nullptr) {
    grid.crsWkt = wktOf(*reference);
  }
  return grid;
}

std::array<double, 6> geoTransformOf(const Georeference& grid) {
  return {grid.originX, grid.cellWidth, 0.0, grid.originY, 0.0, -grid.cellHeight};
}

OGRSpatialReference spatialReferenceOf(const std::string& wkt) {
  OGRSpatialReference reference;
  if (!wkt.empty()) reference.importFromWkt(wkt.c_str());
  // Fixes the axis order as x then y (easting or longitude first), whatever order the authority
  // defines, to match the geotransform.
  reference.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return reference;
}

std::string wktOf(const OGRSpatialReference& reference) {
  char* text = nullptr;
  const char* const options[] = {"FORMAT=WKT2_2019", nullptr};
  // GDAL allocates the text, so both paths must free it. A failed export gives an empty string,
  // which spatialReferenceOf reads as no coordinate system.
  if (reference.exportToWkt(&text, options) != OGRERR_NONE || text == nullptr) {
    CPLFree(text);
    return {};
  }
  std::string wkt = text;
  CPLFree(text);
  return wkt;
}

}  // namespace catfield::tools
