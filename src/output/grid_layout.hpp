// The byte layout of catfield's grid files: their header, their category and probability rows.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/grid_types.hpp"
#include "output/grid_fields.hpp"
#include "output/text_rendering.hpp"

namespace catfield {

// Read-only view of a single-precision grid addressed (column, row), 1-based, with
// `stride` values per row.
struct RealGridView {
  const float* values = nullptr;
  int stride = 0;
  float at(int column, int row) const {
    return values[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(stride) +
                  static_cast<std::size_t>(column - 1)];
  }
};

// The six header lines: ncols, nrows, xllcorner 0, yllcorner 0, cellsize in fields of
// 4 directly after their words, and NODATA_value -9999 in a field of 8. A value whose
// text is longer than 4 characters, and an ncols or nrows of 1000 or more, is written in
// full after one blank instead (ncols 1000, cellsize 10000); cellsize 1000 keeps its
// field (cellsize1000).
void writeGridHeader(std::string& destination, int columns, int rows, std::int32_t cellSize);

// The header and then the rows of a grid file: appendRow(text, row) appends row `row`,
// and afterRow() may write out what has been composed so far. With no columns or no
// rows, a single empty line follows the header.
template <typename AppendRow, typename AfterRow>
void composeGridText(std::string& text, int columns, int rows, std::int32_t cellSize, AppendRow appendRow,
                     AfterRow afterRow) {
  writeGridHeader(text, columns, rows, cellSize);
  if (columns <= 0 || rows <= 0) {
    text += LINE_END;
    return;
  }
  for (int row = 1; row <= rows; ++row) {
    appendRow(text, row);
    afterRow();
  }
}

// One line per row, rows 1..rows: two blanks, then each value in a field of 2; a cell
// beyond the grid's extents shows 0. With no columns or no rows, a single empty line.
void writeIntegerRows(std::string& destination, const CategoryGrid& grid, int columns, int rows);

// A grid of values 0..255 in one byte per cell, rows outer; cells beyond its extents are 0.
struct ByteGridView {
  const std::uint8_t* values = nullptr;
  int columns = 0;
  int rows = 0;
};

// One line of the integer row layout: two blanks, then columns 1..columns of `row` of the
// grid in fields of 2 (0 beyond the grid's extents), then CR LF.
void appendByteGridRow(std::string& destination, ByteGridView grid, int row, int columns);

// One line of the integer row layout from `count` values, then zeros up to `columns`.
void appendIntegerRow(std::string& destination, const std::int32_t* values, int count, int columns);

// The bytes of every row of `columns` cells in the integer row layout (a realization,
// OPCON.TXT) and in the probability layout (a probability map, maxprob.TXT).
std::size_t categoryRowBytes(int columns);
std::size_t probabilityRowBytes(int columns);

// The bytes of a realization file of columns x rows cells, at most (its header is sized
// for the widest extents and cell size).
std::int64_t realizationFileBytes(int columns, int rows);
// The whole text of a realization file over columns 1..columns, rows 1..rows: the header,
// then the integer row layout (0 beyond the realization's extents).
void renderRealizationText(std::string& text, ByteGridView realization, int columns, int rows, int cellSize);

// One line per row, rows 1..rows: each value in a fixed-point field of 8 with 4
// decimals. With no columns or no rows, a single empty line.
void writeRealRows(std::string& destination, RealGridView grid, int columns, int rows);

// The index in a field of 4 (in full when its text is longer: 10000), then each value
// in a fixed-point field of 8.
void writeShareLine(std::string& destination, int index, const float* values, int count);
// "TT", then each value in a fixed-point field of 8.
void writeTotalsLine(std::string& destination, const float* values, int count);

}  // namespace catfield
