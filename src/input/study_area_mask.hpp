// The study area: the cells of the sample grid that MASK.TXT marks inside, or every cell without it.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input/free_format_reader.hpp"

namespace catfield {

inline const std::string MASK_FILE = "MASK.TXT";

// The cells of the study area, read from MASK.TXT (the layout of SAMPLES.TXT: extents,
// a line of two ignored integers, one row record per grid row; 1 inside, 0 outside).
// A run without MASK.TXT has no mask: every cell of the sample grid is inside.
struct StudyAreaMask {
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  std::vector<std::uint8_t> inside;  // 1 or 0 per cell, rows outer, columns inner
  std::int64_t insideCount = 0;

  bool contains(int column, int row) const {
    return inside[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns) +
                  static_cast<std::size_t>(column - 1)] != 0;
  }
};

// Reads a mask from `reader` and checks it: its extents must be those of the sample grid,
// every value 0 or 1, and at least one cell inside. Throws RunError on any fault.
void readMaskFrom(FreeFormatReader& reader, int sampleColumns, int sampleRows, StudyAreaMask& mask);

// Reads MASK.TXT from the working directory (or `path`) when it exists; no mask when it
// does not. Unlike the two required inputs, a missing mask is not created.
std::optional<StudyAreaMask> readMaskIfPresent(int sampleColumns, int sampleRows, const std::string& path = MASK_FILE);

}  // namespace catfield
