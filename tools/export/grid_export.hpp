// The export command: grids of a run as ASCII grids, PNG images or any file GDAL's drivers write.
// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

#include "common/grid_files.hpp"

namespace catfield::tools {

// GdalRaster: GeoTIFF (--to tif), a Cloud Optimized GeoTIFF (--cog) or any GDAL driver
// (--format); built only with GDAL.
enum class ExportFormat { AsciiGrid, Png, GdalRaster };

struct ExportOptions {
  std::string input;
  std::optional<ExportFormat> format;
  std::string output;
  std::optional<int> categories;
  std::optional<int> cellSize;
  int targetPixels = 500;
  bool force = false;
  std::optional<std::string> driver;  // --format DRIVER
  bool cog = false;
  bool codes = false;
  std::optional<std::string> georefFile;
  std::optional<std::string> allFolder;  // --all FOLDER: every output of the run
  std::optional<std::string> into;       // where --all writes (default: the run folder)
  bool legend = false;                   // png: a title, the legend and a scale bar beside the map
};

// The grid as a plain-text raster with one blank between values, which readers that
// split at blanks take correctly: the six header keywords with single values, then
// integers for a category grid or reals with a decimal point for probabilities, and
// -9999 for NODATA (fields of asterisks included).
std::string formatAsciiGrid(const LoadedGrid& grid, int cellSize);

// Reads the grid (any grid catfield writes, or a SAMPLES.TXT-layout file) and writes it
// in the chosen format (a PNG with --legend: under a title, with the classes' colours and
// names or the colour bar, and a scale bar); with --all, every grid output of the run folder, each to the name
// of its file with the format's extension (REALIZ01.tif), all refused before the first is
// written if one exists. Throws UsageError or RunError.
void runExport(const ExportOptions& options);

}  // namespace catfield::tools
