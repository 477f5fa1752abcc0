// The field widths of catfield's grid files, shared by their writer and every reader of them.
// SPDX-License-Identifier: MIT
#pragma once

namespace catfield {

// Six header lines: ncols, nrows, xllcorner, yllcorner and cellsize, each value in a field
// of HEADER_FIELD_WIDTH directly after its word, then NODATA_value in a field of
// NODATA_FIELD_WIDTH. A value whose text is wider than its field, and an ncols or nrows
// of EXTENT_IN_FULL_FROM or more, follows its word after one blank in full instead, so
// that no extent touches its word and none is lost to asterisks.
inline constexpr int GRID_HEADER_LINES = 6;
inline constexpr int HEADER_FIELD_WIDTH = 4;
inline constexpr int NODATA_FIELD_WIDTH = 8;
inline constexpr int EXTENT_IN_FULL_FROM = 1000;

// A category row: CATEGORY_ROW_INDENT blanks, then each cell in a field of
// CATEGORY_FIELD_WIDTH; adjacent fields may touch (1011 is 10 and 11).
inline constexpr int CATEGORY_ROW_INDENT = 2;
inline constexpr int CATEGORY_FIELD_WIDTH = 2;

// A probability row: each cell in a fixed-point field of REAL_FIELD_WIDTH with
// REAL_FIELD_DECIMALS decimals, and no indent.
inline constexpr int REAL_FIELD_WIDTH = 8;
inline constexpr int REAL_FIELD_DECIMALS = 4;

}  // namespace catfield
