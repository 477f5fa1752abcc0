#pragma once

#include <cstdint>
#include <vector>

#include "core/capacities.hpp"

namespace catfield {

// A grid of signed 32-bit values addressed (column, row), both 1-based. Storage is
// allocated once for MAX_GRID_SIDE x MAX_GRID_SIDE cells and zero-filled.
struct CategoryGrid {
  std::vector<std::int32_t> cells = std::vector<std::int32_t>(MAX_CELLS, 0);

  std::int32_t& at(int column, int row) { return cells[index(column, row)]; }
  std::int32_t at(int column, int row) const { return cells[index(column, row)]; }
  static std::size_t index(int column, int row) {
    return static_cast<std::size_t>(row - 1) * MAX_GRID_SIDE + static_cast<std::size_t>(column - 1);
  }
};

struct Cell {
  std::int32_t column = 0;
  std::int32_t row = 0;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// An ordered list of cells with capacity MAX_CELLS, addressed 1-based. The order of
// the entries is part of the result: draws address positions in it and ties go to
// the earlier entry.
struct CellList {
  std::vector<Cell> entries;
  int count = 0;

  explicit CellList(int capacity = MAX_CELLS) : entries(static_cast<std::size_t>(capacity)) {}

  Cell& at(int position) { return entries[static_cast<std::size_t>(position - 1)]; }
  const Cell& at(int position) const { return entries[static_cast<std::size_t>(position - 1)]; }
  void append(Cell cell) { entries[static_cast<std::size_t>(count++)] = cell; }
};

}  // namespace catfield
