#pragma once

#include <cstdint>

namespace catfield {

// The bounds every input is checked against when it is read. Storage is sized by the
// run itself, never by these.
//
// Categories 1..98: a failed draw is stored as N + 1, which must still show in the
// 2-character field of a category grid (99).
inline constexpr int MAX_CATEGORIES = 98;
// Columns and rows of the sample grid and of the output area.
inline constexpr int MAX_GRID_SIDE = 100000;
// Cells of the sample grid: scan positions are signed 32-bit.
inline constexpr std::int64_t MAX_SAMPLE_CELLS = 2147483647;
inline constexpr int MAX_REALIZATIONS = 1000000;
// Lag indices of the transition matrix records.
inline constexpr int MAX_LAG_INDEX = 65535;
inline constexpr int MAX_NUMBERED_FILES = 99;

// Marks an unsampled cell in the sample file (with 0) and the NODATA_value of every grid.
inline constexpr std::int32_t NODATA_VALUE = -9999;

}  // namespace catfield
