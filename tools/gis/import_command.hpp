// The import command: a raster or points of class codes into SAMPLES.TXT, catfield.georef and MASK.TXT.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace catfield::tools {

struct ImportOptions {
  std::string source;
  std::string folder = ".";
  std::optional<std::string> field;  // given: the source holds points
  std::optional<std::string> classFile;
  bool noMask = false;
  std::optional<std::string> maskSource;
  std::optional<double> sampleFraction;
  std::uint64_t seed = 1;
  std::optional<std::string> like;
  std::vector<double> extent;  // XMIN YMIN XMAX YMAX
  std::optional<double> cellSize;
  std::optional<std::string> crs;
  std::optional<std::string> proportionsFile;
  bool force = false;
};

// Reads a raster of class codes, or points with a class field, and writes SAMPLES.TXT,
// catfield.georef and (where there is a study area) MASK.TXT into the folder, with a
// summary on standard output. Everything is read and checked before the first file is
// written. Throws UsageError or RunError; without GDAL, UsageError.
void runImport(const ImportOptions& options);

// The text of SAMPLES.TXT for a grid of categories (0 where uninformed), row 1 first.
std::string formatSampleFile(int columns, int rows, const std::vector<std::int32_t>& samples);

// The text of MASK.TXT (1 inside, 0 outside), in the same layout.
std::string formatMaskFile(int columns, int rows, const std::vector<std::uint8_t>& inside);

// Keeps `fraction` of the informed cells (the nearest whole number of them, at least one),
// chosen with a generator seeded with `seed`; the others become 0. The same seed keeps
// the same cells on every machine.
void keepRandomShare(std::vector<std::int32_t>& samples, double fraction, std::uint64_t seed);

}  // namespace catfield::tools
