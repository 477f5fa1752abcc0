#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/grid_types.hpp"

namespace catfield {

// The nearest informed cell of one quadrant. column and row are meaningful only while
// present is 1; category and lag are filled in by the conditional distribution.
struct QuadrantNeighbour {
  int present = 0;
  std::int32_t column = 0;
  std::int32_t row = 0;
  std::int32_t category = 0;
  std::int32_t lag = 0;
};

// Quadrant 1 to Quadrant 4 at indices 0 to 3.
using QuadrantNeighbours = std::array<QuadrantNeighbour, 4>;

// The quadrant (0 to 3 for Quadrant 1 to 4) of an offset from the current cell, with
// rows growing downwards. Each quadrant holds one half-axis: Quadrant 1 the cells to
// the right, Quadrant 2 those above, Quadrant 3 those to the left, Quadrant 4 those below.
constexpr int quadrantOf(int dx, int dy) {
  if (dx >= 1 && dy <= 0) return 0;
  if (dx <= 0 && dy <= -1) return 1;
  if (dx <= -1 && dy >= 0) return 2;
  return 3;
}

// Finds, for each quadrant, the informed cell nearest to `current` among entries
// 1..count of `informedCells` inside the square window |dx| < R, |dy| < R; among
// cells at equal distance the one earlier in the list. Returns neighbourCount.
// This is the straightforward linear scan of the whole list.
int findQuadrantNeighbours(Cell current, const CellList& informedCells, int searchRadius,
                           QuadrantNeighbours& neighbours);

// The informed cells of the sample area: for every cell its position in informedCells
// (0 while it is not informed), and the same occupancy as bits, row by row, so that a
// row is searched 64 cells at a time.
struct InformedIndex {
  int columns = 0;
  int rows = 0;
  int rowWords = 0;  // 64-bit words per row of rowBits
  std::vector<std::int32_t> positions;
  std::vector<std::uint64_t> rowBits;  // bit (column - 1) of row `row`

  std::int32_t position(int column, int row) const {
    return positions[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns) +
                     static_cast<std::size_t>(column - 1)];
  }
};

// Sizes the index for the sample area, all cells uninformed.
void resetInformedIndex(InformedIndex& index, int columns, int rows);
// Makes every cell uninformed again, keeping the sizes.
void clearInformedIndex(InformedIndex& index);
// Records that `cell` is informed, at `position` of informedCells.
void markInformed(InformedIndex& index, Cell cell, std::int32_t position);

// While fewer cells than this are informed, a scan of the list is cheaper than a search
// of the window's rows: twice the window's reach, clipped to the grid.
int linearScanLimit(int searchRadius, int columns, int rows);

// The same neighbours as findQuadrantNeighbours, found through the index. A quadrant's
// part of the window is searched row by row outward from the current row; in one row
// the candidates lie on one side of the current column at distinct distances, so only
// the informed cell nearest the column can matter, and it is found from the bits. The
// quadrant keeps the candidate with the smallest (squared distance, position in
// informedCells), and stops once the nearest cell a row could hold is farther than the
// best, since no cell of that row or beyond can then be nearer or as near. That is exactly
// the reference's choice: the smallest distance, ties to the earlier list entry.
// While fewer than linearScanLimit cells are informed the linear scan is used instead;
// `informedCells` need hold only those first entries (informedCount is the whole count).
int findQuadrantNeighboursIndexed(Cell current, const CellList& informedCells, int informedCount,
                                  const InformedIndex& index, int searchRadius,
                                  QuadrantNeighbours& neighbours);

// The Euclidean distance between the two cells rounded to the nearest integer, halves up.
std::int32_t neighbourLag(int neighbourColumn, int neighbourRow, int cellColumn, int cellRow);

}  // namespace catfield
