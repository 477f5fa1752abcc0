// The grid and cell-list types every layer shares, addressed 1-based; a list's order is part of the result.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

#include "core/capacities.hpp"

namespace catfield {

// A grid of signed 32-bit values addressed (column, row), both 1-based, sized by its
// extents and zero-filled.
struct CategoryGrid {
  int columns = 0;
  int rows = 0;
  std::vector<std::int32_t> cells;

  CategoryGrid() = default;
  CategoryGrid(int columns_, int rows_)
      : columns(columns_),
        rows(rows_),
        cells(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), 0) {}

  std::int32_t& at(int column, int row) { return cells[index(column, row)]; }
  std::int32_t at(int column, int row) const { return cells[index(column, row)]; }
  std::size_t index(int column, int row) const {
    return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(column - 1);
  }
};

struct Cell {
  std::int32_t column = 0;
  std::int32_t row = 0;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// An ordered list of cells, addressed 1-based. The order of the entries is part of the
// result: draws address positions in it and ties go to the earlier entry.
struct CellList {
  std::vector<Cell> entries;
  int count = 0;

  explicit CellList(std::size_t capacity = 0) : entries(capacity) {}

  Cell& at(int position) { return entries[static_cast<std::size_t>(position - 1)]; }
  const Cell& at(int position) const { return entries[static_cast<std::size_t>(position - 1)]; }
  void append(Cell cell) { entries[static_cast<std::size_t>(count++)] = cell; }
};

}  // namespace catfield
