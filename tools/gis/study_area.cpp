// The study area on the grid, from the valid cells of a raster or from polygons: 1 inside, 0 outside.
// SPDX-License-Identifier: MIT
#include "gis/study_area.hpp"

#include <gdal_alg.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <memory>

#include "core/run_error.hpp"
#include "gis/gdal_dataset.hpp"

namespace catfield::tools {
namespace {

// Builds a mask of one byte per grid cell, row by row from the top, 1 where the cell's centre lies
// in the study area. studyAreaFrom opens the file as a raster first and as vector data only if
// that fails, then hands the open dataset to one of two routes. The raster route carries each cell
// centre into the mask's coordinates and looks up the mask cell beneath it. The polygon route
// gathers the polygon layers, burns them into an in-memory raster shaped like the grid and reads
// that back. Failures leave as RunError.
std::vector<std::uint8_t> studyAreaFromRaster(GDALDataset& dataset, const std::string& path, const Georeference& grid) {
  double transform[6] = {0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  // Without this stop the identity values above would stay in place, and map coordinates would be
  // taken for pixel numbers.
  if (dataset.GetGeoTransform(transform) != CE_None) {
    throw RunError("reading", path, 0,
                   "the mask raster has no georeference, so its cells cannot be placed on the grid");
  }
  double inverse[6];
  // The geotransform leads from pixel and line to map coordinates; the lookup below goes the other
  // way, so it needs the inverse.
  if (!GDALInvGeoTransform(transform, inverse))
    throw RunError("reading", path, 0, "the mask raster's geotransform is degenerate");
  const int maskColumns = dataset.GetRasterXSize();
  const int maskRows = dataset.GetRasterYSize();
  std::vector<std::uint8_t> valid(static_cast<std::size_t>(maskColumns) * static_cast<std::size_t>(maskRows), 255);
  GDALRasterBand* band = dataset.GetRasterBand(1);
  {
    const QuietGdalErrors quiet;
    if (band->GetMaskBand()->RasterIO(GF_Read, 0, 0, maskColumns, maskRows, valid.data(), maskColumns, maskRows,
                                      GDT_Byte, 0, 0) != CE_None) {
      throw RunError("reading", path, 0, "GDAL cannot read the mask raster", lastGdalMessage());
    }
  }

  const OGRSpatialReference gridReference = spatialReferenceOf(grid.crsWkt);
  std::unique_ptr<OGRCoordinateTransformation> toMask;
  // The transformation runs from grid to mask because the loop visits grid cells: each gets one
  // lookup, whatever the two resolutions. When either system is unknown, or both are the same, the
  // coordinates are used as they are.
  if (const OGRSpatialReference* maskReference = dataset.GetSpatialRef();
      maskReference != nullptr && !gridReference.IsEmpty() && !gridReference.IsSame(maskReference)) {
    OGRSpatialReference target(*maskReference);
    // Geotransforms take x (easting or longitude) first; the authority's own order for a system
    // such as EPSG:4326 is latitude first and would swap the two.
    target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    toMask.reset(OGRCreateCoordinateTransformation(&gridReference, &target));
    if (!toMask)
      throw RunError("reading", path, 0, "no transformation from the grid's coordinate system to the mask's");
  }

  std::vector<std::uint8_t> inside(static_cast<std::size_t>(grid.columns) * static_cast<std::size_t>(grid.rows), 0);
  std::vector<double> xs(static_cast<std::size_t>(grid.columns));
  std::vector<double> ys(static_cast<std::size_t>(grid.columns));
  for (int row = 0; row < grid.rows; ++row) {
    for (int column = 0; column < grid.columns; ++column) {
      // Transform overwrites both arrays in place, so the centres are computed afresh for each
      // row. With originX 100 and cellWidth 10, column 0 has its centre at 105.
      xs[static_cast<std::size_t>(column)] = grid.originX + (column + 0.5) * grid.cellWidth;
      ys[static_cast<std::size_t>(column)] = grid.originY - (row + 0.5) * grid.cellHeight;
    }
    // Starts as TRUE so that every centre counts when there is no transformation; otherwise
    // Transform sets a flag per point, and a centre that fails stays outside.
    std::vector<int> transformed(static_cast<std::size_t>(grid.columns), TRUE);
    if (toMask) toMask->Transform(grid.columns, xs.data(), ys.data(), nullptr, transformed.data());
    for (int column = 0; column < grid.columns; ++column) {
      const std::size_t at = static_cast<std::size_t>(column);
      if (!transformed[at]) continue;
      const double pixel = inverse[0] + xs[at] * inverse[1] + ys[at] * inverse[2];
      const double line = inverse[3] + xs[at] * inverse[4] + ys[at] * inverse[5];
      // Tested before the casts, which truncate towards zero: -0.5 would otherwise land in column
      // 0. The negated form also turns away NaN.
      if (!(pixel >= 0.0 && pixel < maskColumns && line >= 0.0 && line < maskRows)) continue;
      const std::size_t maskCell =
          static_cast<std::size_t>(line) * static_cast<std::size_t>(maskColumns) + static_cast<std::size_t>(pixel);
      inside[static_cast<std::size_t>(row) * static_cast<std::size_t>(grid.columns) + at] =
          valid[maskCell] != 0 ? 1 : 0;
    }
  }
  return inside;
}

// Flattening drops the Z and M variants, so a polygon with heights counts as a polygon.
bool isPolygonal(OGRwkbGeometryType type) {
  const OGRwkbGeometryType flat = wkbFlatten(type);
  return flat == wkbPolygon || flat == wkbMultiPolygon || flat == wkbCurvePolygon || flat == wkbMultiSurface;
}

std::vector<std::uint8_t> studyAreaFromPolygons(GDALDataset& dataset, const std::string& path,
                                                const Georeference& grid) {
  std::vector<OGRLayerH> layers;
  for (OGRLayer* layer : dataset.GetLayers()) {
    if (isPolygonal(layer->GetGeomType())) {
      layers.push_back(OGRLayer::ToHandle(layer));
      continue;
    }
    // A layer of unknown geometry type (a CSV of WKT, a shapefile read generically) is
    // taken when its features are polygons.
    layer->ResetReading();
    // The first feature decides for the whole layer; one without geometry leaves the layer out.
    const OGRFeatureUniquePtr first(layer->GetNextFeature());
    if (first && first->GetGeometryRef() != nullptr && isPolygonal(first->GetGeometryRef()->getGeometryType())) {
      layers.push_back(OGRLayer::ToHandle(layer));
    }
    layer->ResetReading();
  }
  if (layers.empty()) throw RunError("reading", path, 0, "the mask file holds no polygons (and is no raster)");

  GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
  // A MEM raster starts filled with 0, so cells that no polygon covers read back as outside.
  GDALDatasetUniquePtr burnt(memory->Create("", grid.columns, grid.rows, 1, GDT_Byte, nullptr));
  if (!burnt) throw RunError("writing", "memory", 0, "GDAL cannot make a grid in memory", lastGdalMessage());
  std::array<double, 6> transform = geoTransformOf(grid);
  burnt->SetGeoTransform(transform.data());
  const OGRSpatialReference reference = spatialReferenceOf(grid.crsWkt);
  // With no transformer passed below, GDAL uses this reference to reproject each layer that names
  // its own system; a layer without one is taken to be in the grid's.
  if (!reference.IsEmpty()) burnt->SetSpatialRef(&reference);
  int bandList[] = {1};
  // One value per layer for the single band. All are 1, so overlapping layers simply merge.
  std::vector<double> burnValues(layers.size(), 1.0);
  {
    // Without ALL_TOUCHED, GDAL burns exactly the cells whose centre lies inside.
    const QuietGdalErrors quiet;
    if (GDALRasterizeLayers(GDALDataset::ToHandle(burnt.get()), 1, bandList, static_cast<int>(layers.size()),
                            layers.data(), nullptr, nullptr, burnValues.data(), nullptr, nullptr, nullptr) != CE_None) {
      throw RunError("reading", path, 0, "GDAL cannot place the polygons on the grid", lastGdalMessage());
    }
  }
  std::vector<std::uint8_t> inside(static_cast<std::size_t>(grid.columns) * static_cast<std::size_t>(grid.rows), 0);
  if (burnt->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, grid.columns, grid.rows, inside.data(), grid.columns, grid.rows,
                                        GDT_Byte, 0, 0) != CE_None) {
    throw RunError("reading", path, 0, "GDAL cannot read the placed polygons back", lastGdalMessage());
  }
  return inside;
}

}  // namespace

std::vector<std::uint8_t> studyAreaFrom(const std::string& path, const Georeference& grid) {
  // An error thrown while the raster is processed goes to the caller; it does not lead to a second
  // try as vector data.
  if (GDALDatasetUniquePtr raster = openRaster(path)) return studyAreaFromRaster(*raster, path, grid);
  if (GDALDatasetUniquePtr vector = openVector(path)) return studyAreaFromPolygons(*vector, path, grid);
  throw RunError("opening", path, 0, "GDAL reads neither a raster nor vector data from the mask file",
                 lastGdalMessage());
}

}  // namespace catfield::tools
