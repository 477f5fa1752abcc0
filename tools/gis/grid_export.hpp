#pragma once

#include <optional>
#include <string>

#include "common/grid_files.hpp"

namespace catfield::tools {

enum class ExportFormat { AsciiGrid, Png };

struct ExportOptions {
  std::string input;
  ExportFormat format = ExportFormat::AsciiGrid;
  std::string output;
  std::optional<int> categories;
  std::optional<int> cellSize;
  int targetPixels = 500;
  bool force = false;
};

// The grid as a plain-text raster with one blank between values, which readers that
// split at blanks take correctly: the six header keywords with single values, then
// integers for a category grid or reals with a decimal point for probabilities, and
// -9999 for NODATA (fields of asterisks included).
std::string formatAsciiGrid(const LoadedGrid& grid, int cellSize);

// Reads the grid (any grid catfield writes, or a SAMPLES.TXT-layout file) and writes it
// in the chosen format. Throws UsageError or RunError.
void runExport(const ExportOptions& options);

}  // namespace catfield::tools
