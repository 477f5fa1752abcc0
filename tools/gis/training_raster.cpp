// A training image for the transitions: a catfield grid, a samples-layout file or any raster GDAL reads.
// SPDX-License-Identifier: MIT
#include "gis/training_raster.hpp"

#include <cstring>
#include <fstream>

#include "common/tool_error.hpp"
#include "core/run_error.hpp"

#if CATFIELD_HAVE_GDAL
#include "gis/class_codes.hpp"
#include "gis/gdal_dataset.hpp"
#include "gis/import_limits.hpp"
#include "gis/raster_import.hpp"
#endif

namespace catfield::tools {
namespace {

#if CATFIELD_HAVE_GDAL
// GDAL's gridded-XYZ driver would take a SAMPLES.TXT-layout file of three columns for a
// raster; such files are catfield's own and read as such.
bool isGisRaster(GDALDataset& dataset) {
  return dataset.GetDriver() == nullptr || !EQUAL(dataset.GetDriver()->GetDescription(), "XYZ");
}

LoadedGrid readRasterAsGrid(GDALDataset& dataset, const std::string& path,
                            const std::optional<std::string>& classFile) {
  const RasterCodes raster = readRasterCodes(dataset, path);
  const ClassMapping mapping = mappingForCodes(raster.distinctCodes, path, classFile);
  checkCategoryCountFitsCatfield(categoryCountOf(mapping), path);
  LoadedGrid grid;
  grid.columns = raster.grid.columns;
  grid.rows = raster.grid.rows;
  grid.cellSize = 1;
  if (raster.grid.cellWidth == raster.grid.cellHeight && raster.grid.cellWidth >= 1.0 &&
      raster.grid.cellWidth == static_cast<double>(static_cast<int>(raster.grid.cellWidth))) {
    grid.cellSize = static_cast<int>(raster.grid.cellWidth);
  }
  grid.categories = categoriesOfCells(raster, mapping);
  return grid;
}
#endif

}  // namespace

LoadedGrid readTrainingGrid(const std::string& path, int categoryLimit, const std::optional<std::string>& classFile) {
#if CATFIELD_HAVE_GDAL
  // Any raster GDAL reads, but catfield's own files. An ASCII grid begins with ncols as
  // catfield's grids do, but another program lays out its values freely where catfield
  // gives each a field of its own width: such a grid is read as the GIS raster it is.
  if (!hasCatfieldGridLayout(path)) {
    if (GDALDatasetUniquePtr raster = openRaster(path); raster && isGisRaster(*raster)) {
      return readRasterAsGrid(*raster, path, classFile);
    }
  }
#endif
  if (classFile) throw UsageError("--classes maps the codes of a GIS raster; " + path + " is a catfield grid");
  return readCategoryGrid(path, categoryLimit);
}

}  // namespace catfield::tools
