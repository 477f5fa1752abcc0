/*
 * Turns one grid file into either a plain-text raster or a PNG map. runExport checks the options
 * and the output name before it reads the grid, picks the reader by looksLikeCatfieldGrid, and
 * then branches on the format: text goes through formatAsciiGrid, a picture through one of two
 * renderers and encodePng. Both branches build the whole result in memory and end in
 * writeFileAtomically.
 */
#include "gis/grid_export.hpp"

#include <cmath>
#include <cstdio>

#include "core/capacities.hpp"
#include "core/run_error.hpp"
#include "common/atomic_file.hpp"
#include "common/colour_maps.hpp"
#include "common/png_image.hpp"
#include "common/tool_error.hpp"

namespace catfield::tools {

std::string formatAsciiGrid(const LoadedGrid& grid, int cellSize) {
  std::string out;
  out += "ncols " + std::to_string(grid.columns) + "\n";
  out += "nrows " + std::to_string(grid.rows) + "\n";
  out += "xllcorner 0\n";
  out += "yllcorner 0\n";
  out += "cellsize " + std::to_string(cellSize) + "\n";
  out += "NODATA_value " + std::to_string(NODATA_VALUE) + "\n";
  char text[32];
  for (int row = 1; row <= grid.rows; ++row) {
    for (int column = 1; column <= grid.columns; ++column) {
      if (column > 1) out += ' ';
      if (grid.isReal) {
        const float value = grid.real(column, row);
        // A missing real is held as NaN and must be caught here, since snprintf would print it as
        // a word instead of the NODATA number.
        if (std::isnan(value)) {
          out += std::to_string(NODATA_VALUE);
        } else {
          // catfield writes four decimals; more would invent digits.
          std::snprintf(text, sizeof text, "%.4f", static_cast<double>(value));
          out += text;
        }
      } else {
        // Integers go out as stored, so a NODATA cell of a category grid must already hold
        // NODATA_VALUE.
        out += std::to_string(grid.category(column, row));
      }
    }
    out += '\n';
  }
  return out;
}

void runExport(const ExportOptions& options) {
  if (options.categories && (*options.categories < 1 || *options.categories > MAX_CATEGORIES)) {
    throw UsageError("--categories: must lie in 1..20");
  }
  if (options.cellSize && *options.cellSize < 1) throw UsageError("--cell-size: must be at least 1");
  refuseToReplace(options.output, options.force);
  const LoadedGrid grid = looksLikeCatfieldGrid(options.input) ? readCatfieldGrid(options.input)
                                                               : readSampleFile(options.input);
  if (grid.columns <= 0 || grid.rows <= 0) throw RunError("reading", options.input, 0, "the grid has no cells");

  if (options.format == ExportFormat::AsciiGrid) {
    // A given --cell-size wins over the file's own, which counts as unknown when it is zero or
    // negative.
    int cellSize = options.cellSize.value_or(grid.cellSize);
    if (cellSize <= 0) {
      throw RunError("reading", options.input, 5,
                     "the cell size shows as asterisks, so its value is lost; give it with --cell-size");
    }
    writeFileAtomically(options.output, formatAsciiGrid(grid, cellSize), options.force);
    return;
  }
  const int scale = pixelsPerCell(grid.columns, grid.rows, options.targetPixels);
  int categoryCount = 0;
  if (!grid.isReal) {
    if (options.categories) {
      categoryCount = *options.categories;
    } else {
      // Values outside 1..MAX_CATEGORIES are passed over: cells 1, 3 and -9999 give 3. A grid with
      // no value in that range leaves 0.
      for (const std::int32_t value : grid.categories) {
        if (value >= 1 && value <= MAX_CATEGORIES && value > categoryCount) categoryCount = value;
      }
    }
  }
  const RgbImage image = grid.isReal ? renderProbabilityMap(grid, scale) : renderCategoryMap(grid, categoryCount, scale);
  writeFileAtomically(options.output, encodePng(image), options.force);
}

}  // namespace catfield::tools
