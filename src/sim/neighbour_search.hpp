// The nearest informed cell of each quadrant: the scan of the list, the search through the informed index.
// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/grid_types.hpp"

namespace catfield {

// The nearest informed cell of one quadrant. column and row are meaningful only where
// present is set; category and lag are filled in by the conditional distribution.
struct QuadrantNeighbour {
  bool present = false;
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

// Rows of empty words kept above and below the sample area's rows in InformedIndex::rowBits,
// so that the rows around any cell can be read without a test for the area's edges.
inline constexpr int INDEX_PAD_ROWS = 8;

// The informed cells of the sample area: for every cell its position in informedCells
// (0 while it is not informed), and the same occupancy as bits, row by row, so that a
// row is searched 64 cells at a time. Each row's words have an empty word on either
// side, and INDEX_PAD_ROWS empty rows lie above the first row and below the last.
struct InformedIndex {
  int columns = 0;
  int rows = 0;
  int rowWords = 0;   // 64-bit words of one row's bits
  int rowStride = 0;  // words from one row to the next: rowWords and the empty word either side
  std::vector<std::int32_t> positions;
  std::vector<std::uint64_t> rowBits;  // bit (column - 1) of rowStart(row)

  std::int32_t position(int column, int row) const {
    return positions[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns) +
                     static_cast<std::size_t>(column - 1)];
  }
  // The first word of a row's bits, for rows 1 - INDEX_PAD_ROWS to rows + INDEX_PAD_ROWS.
  const std::uint64_t* rowStart(int row) const {
    return rowBits.data() + static_cast<std::ptrdiff_t>(INDEX_PAD_ROWS + row - 1) * rowStride + 1;
  }
};

// The words of InformedIndex::rowBits for a sample area.
std::size_t indexRowBitsWords(int columns, int rows);

// Sizes the index for the sample area, all cells uninformed; new storage is touched first
// on `threads` threads.
void resetInformedIndex(InformedIndex& index, int columns, int rows, int threads = 1);
// Makes every cell uninformed again, keeping the sizes.
void clearInformedIndex(InformedIndex& index);
// Records that `cell` is informed, at `position` of informedCells.
void markInformed(InformedIndex& index, Cell cell, std::int32_t position);
// Sets only the occupancy bit of `cell`, whose position is written already.
void markInformedBit(InformedIndex& index, Cell cell);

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
                                  const InformedIndex& index, int searchRadius, QuadrantNeighbours& neighbours);

// The Euclidean distance between the two cells rounded to the nearest integer, halves up
// (lagOfSquaredDistance).
std::int32_t neighbourLag(int neighbourColumn, int neighbourRow, int cellColumn, int cellRow);

}  // namespace catfield
