// Band 1 of a raster as class codes, checked against catfield's limits, then as categories.
// SPDX-License-Identifier: MIT
#include "gis/raster_import.hpp"

#include <cmath>
#include <limits>

#include "common/tool_stop.hpp"
#include "core/run_error.hpp"
#include "gis/gdal_dataset.hpp"
#include "gis/import_limits.hpp"

namespace catfield::tools {
namespace {

// Far beyond any class file a person writes; a band of measurements (heights, say)
// stops here instead of filling memory with its values.
constexpr std::size_t MAX_DISTINCT_CODES = 65536;

bool readsExactlyAsInt32(GDALDataType type) {
  return type == GDT_Byte || type == GDT_Int16 || type == GDT_UInt16 || type == GDT_Int32
#if GDAL_VERSION_NUM >= 3070000
         || type == GDT_Int8
#endif
      ;
}

}  // namespace

RasterCodes readRasterCodes(GDALDataset& dataset, const std::string& path) {
  RasterCodes raster;
  raster.grid = gridOfRaster(dataset, path);
  checkGridFitsCatfield(raster.grid.columns, raster.grid.rows, path);
  GDALRasterBand* band = dataset.GetRasterBand(1);
  const int columns = raster.grid.columns;
  const int rows = raster.grid.rows;
  {
    // A header can claim far more cells than the file holds: the last row is read first,
    // before the grid's storage is taken.
    const QuietGdalErrors quiet;
    std::vector<double> lastRow(static_cast<std::size_t>(columns));
    if (band->RasterIO(GF_Read, 0, rows - 1, columns, 1, lastRow.data(), columns, 1, GDT_Float64, 0, 0) != CE_None) {
      throw RunError("reading", path, 0,
                     "GDAL cannot read row " + std::to_string(rows) + ", the last of the " + std::to_string(columns) +
                         " x " + std::to_string(rows) + " cells the file's header gives; the file holds less than that",
                     lastGdalMessage());
    }
  }
  checkMemoryFor(static_cast<std::int64_t>(raster.grid.columns) * raster.grid.rows, IMPORT_BYTES_PER_CELL, path);
  const std::size_t cellCount = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  raster.codes.resize(cellCount);
  raster.valid.assign(cellCount, 1);

  const bool allValid = (band->GetMaskFlags() & GMF_ALL_VALID) != 0;
  GDALRasterBand* maskBand = allValid ? nullptr : band->GetMaskBand();
  const bool exact = readsExactlyAsInt32(band->GetRasterDataType());
  int blockColumns = 0;
  int blockRows = 0;
  band->GetBlockSize(&blockColumns, &blockRows);
  // Whole rows of blocks at a time: the reads follow the file's layout, and the buffer of
  // reals for the other types stays small.
  const int chunkRows = std::max(1, std::min(rows, std::max(blockRows, 64)));
  std::vector<double> reals;
  const QuietGdalErrors quiet;
  for (int firstRow = 0; firstRow < rows; firstRow += chunkRows) {
    throwIfToolStopped();  // a large raster is read in many chunks: a stop need not wait for all
    const int count = std::min(chunkRows, rows - firstRow);
    const std::size_t offset = static_cast<std::size_t>(firstRow) * static_cast<std::size_t>(columns);
    const std::size_t cells = static_cast<std::size_t>(count) * static_cast<std::size_t>(columns);
    CPLErr status = CE_None;
    if (exact) {
      status = band->RasterIO(GF_Read, 0, firstRow, columns, count, raster.codes.data() + offset, columns, count,
                              GDT_Int32, 0, 0);
    } else {
      reals.resize(cells);
      status = band->RasterIO(GF_Read, 0, firstRow, columns, count, reals.data(), columns, count, GDT_Float64, 0, 0);
    }
    if (status == CE_None && maskBand != nullptr) {
      status = maskBand->RasterIO(GF_Read, 0, firstRow, columns, count, raster.valid.data() + offset, columns, count,
                                  GDT_Byte, 0, 0);
    }
    if (status != CE_None) {
      throw RunError("reading", path, 0,
                     "GDAL cannot read rows " + std::to_string(firstRow + 1) + ".." + std::to_string(firstRow + count),
                     lastGdalMessage());
    }
    for (std::size_t i = 0; i < cells; ++i) {
      std::uint8_t& valid = raster.valid[offset + i];
      valid = valid != 0 ? 1 : 0;
      if (valid == 0) continue;
      if (!exact) {
        const double value = reals[i];
        if (!(value == std::floor(value)) || value < std::numeric_limits<std::int32_t>::min() ||
            value > std::numeric_limits<std::int32_t>::max()) {
          const std::size_t cell = offset + i;
          char text[64];
          std::snprintf(text, sizeof text, "%.10g", value);
          throw RunError(
              "reading", path, 0,
              std::string("the cell in column ") + std::to_string(cell % static_cast<std::size_t>(columns) + 1) +
                  ", row " + std::to_string(cell / static_cast<std::size_t>(columns) + 1) + " holds " + text +
                  (value == std::floor(value) ? ", beyond the range of class codes (" +
                                                    std::to_string(std::numeric_limits<std::int32_t>::min()) + ".." +
                                                    std::to_string(std::numeric_limits<std::int32_t>::max()) + ")"
                                              : std::string(", not a class code (a whole number)")));
        }
        raster.codes[offset + i] = static_cast<std::int32_t>(value);
      }
    }
  }
  // Distinct codes in one pass over the valid cells; the last code seen is cached, since
  // class rasters come in runs of equal codes.
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < cellCount; ++i) {
    if (raster.valid[i] == 0) continue;
    ++raster.validCount;
    if (raster.codes[i] != last) {
      last = raster.codes[i];
      raster.distinctCodes.insert(last);
      if (raster.distinctCodes.size() > MAX_DISTINCT_CODES) {
        throw RunError("reading", path, 0,
                       "band 1 holds more than " + std::to_string(MAX_DISTINCT_CODES) +
                           " different values, which is no map of classes");
      }
    }
  }
  return raster;
}

std::vector<std::int32_t> categoriesOfCells(const RasterCodes& raster, const ClassMapping& mapping) {
  const CodeLookup lookup(mapping);
  std::vector<std::int32_t> categories(raster.codes.size(), 0);
  for (std::size_t i = 0; i < raster.codes.size(); ++i) {
    if (raster.valid[i] != 0) categories[i] = lookup.categoryOf(raster.codes[i]);
  }
  return categories;
}

}  // namespace catfield::tools
