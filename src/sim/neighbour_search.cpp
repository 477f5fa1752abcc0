#include "sim/neighbour_search.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace catfield {

int findQuadrantNeighbours(Cell current, const CellList& informedCells, int searchRadius,
                           QuadrantNeighbours& neighbours) {
  // Comparing exact integer squared distances picks the same cell as comparing their
  // square roots: roots of distinct integers this small never round to the same double.
  std::array<std::int32_t, 4> bestDistance{};
  std::array<bool, 4> found{};
  for (int position = 1; position <= informedCells.count; ++position) {
    const Cell& cell = informedCells.at(position);
    const int dx = cell.column - current.column;
    const int dy = cell.row - current.row;
    if (dx <= -searchRadius || dx >= searchRadius || dy <= -searchRadius || dy >= searchRadius) {
      continue;
    }
    const int quadrant = quadrantOf(dx, dy);
    const std::int32_t distance = dx * dx + dy * dy;
    // Strictly less: among equal distances the earlier entry of the list stays.
    if (!found[quadrant] || distance < bestDistance[quadrant]) {
      found[quadrant] = true;
      bestDistance[quadrant] = distance;
      neighbours[quadrant].column = cell.column;
      neighbours[quadrant].row = cell.row;
    }
  }
  int neighbourCount = 0;
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    neighbours[quadrant].present = found[quadrant] ? 1 : 0;
    neighbourCount += neighbours[quadrant].present;
  }
  return neighbourCount;
}

void resetInformedIndex(InformedIndex& index, int columns, int rows) {
  index.columns = columns;
  index.rows = rows;
  index.rowWords = (columns + 63) / 64;
  index.columnWords = (rows + 63) / 64;
  index.positions.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0);
  index.rowBits.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(index.rowWords), 0);
  index.columnBits.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(index.columnWords), 0);
}

void clearInformedIndex(InformedIndex& index) {
  std::fill(index.positions.begin(), index.positions.end(), 0);
  std::fill(index.rowBits.begin(), index.rowBits.end(), 0);
  std::fill(index.columnBits.begin(), index.columnBits.end(), 0);
}

void markInformed(InformedIndex& index, Cell cell, std::int32_t position) {
  const auto column = static_cast<std::size_t>(cell.column - 1);
  const auto row = static_cast<std::size_t>(cell.row - 1);
  index.positions[row * static_cast<std::size_t>(index.columns) + column] = position;
  index.rowBits[row * static_cast<std::size_t>(index.rowWords) + column / 64] |= std::uint64_t{1} << (column % 64);
  index.columnBits[column * static_cast<std::size_t>(index.columnWords) + row / 64] |= std::uint64_t{1} << (row % 64);
}

namespace {

// Lowest and highest set bit with index in [low, high] of a line of words; -1 if none.
int firstSetBit(const std::uint64_t* words, int low, int high) {
  if (low > high) return -1;
  int word = low / 64;
  std::uint64_t bits = words[word] & (~std::uint64_t{0} << (low % 64));
  const int lastWord = high / 64;
  while (bits == 0) {
    if (++word > lastWord) return -1;
    bits = words[word];
  }
  const int found = word * 64 + std::countr_zero(bits);
  return found <= high ? found : -1;
}

int lastSetBit(const std::uint64_t* words, int low, int high) {
  if (low > high) return -1;
  int word = high / 64;
  std::uint64_t bits = words[word] & (~std::uint64_t{0} >> (63 - high % 64));
  const int firstWord = low / 64;
  while (bits == 0) {
    if (--word < firstWord) return -1;
    bits = words[word];
  }
  const int found = word * 64 + 63 - std::countl_zero(bits);
  return found >= low ? found : -1;
}

struct QuadrantBest {
  std::int32_t distance = -1;  // squared; -1 while nothing is found
  int column = 0;
  int row = 0;
};

// Positions in informedCells are looked up only on a tie in distance, which is rare;
// the lookup is the one random access of the search.
void consider(const InformedIndex& index, Cell current, int column, int row, QuadrantBest& best) {
  const int dx = column - current.column;
  const int dy = row - current.row;
  const std::int32_t distance = dx * dx + dy * dy;
  if (best.distance >= 0 && distance > best.distance) return;
  if (distance == best.distance && index.position(column, row) > index.position(best.column, best.row)) {
    return;
  }
  best.distance = distance;
  best.column = column;
  best.row = row;
}

// The informed cell of row `row`, columns [low, high] (clipped to the area), nearest
// the current column: with every candidate on one side of it, the lowest or the highest.
void searchRowRun(const InformedIndex& index, Cell current, int row, int low, int high, bool nearLow,
                  QuadrantBest& best) {
  if (row < 1 || row > index.rows) return;
  low = std::max(low, 1);
  high = std::min(high, index.columns);
  const std::uint64_t* words = &index.rowBits[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(index.rowWords)];
  const int bit = nearLow ? firstSetBit(words, low - 1, high - 1) : lastSetBit(words, low - 1, high - 1);
  if (bit >= 0) consider(index, current, bit + 1, row, best);
}

void searchColumnRun(const InformedIndex& index, Cell current, int column, int low, int high,
                     bool nearLow, QuadrantBest& best) {
  if (column < 1 || column > index.columns) return;
  low = std::max(low, 1);
  high = std::min(high, index.rows);
  const std::uint64_t* words =
      &index.columnBits[static_cast<std::size_t>(column - 1) * static_cast<std::size_t>(index.columnWords)];
  const int bit = nearLow ? firstSetBit(words, low - 1, high - 1) : lastSetBit(words, low - 1, high - 1);
  if (bit >= 0) consider(index, current, column, bit + 1, best);
}

// The part of ring t (the cells with max(|dx|, |dy|) = t) in a quadrant, as its two
// runs; the four quadrants' runs cover the ring once.
void searchRing(const InformedIndex& index, Cell current, int quadrant, int t, QuadrantBest& best) {
  const int c = current.column;
  const int r = current.row;
  switch (quadrant) {
    case 0:  // dx >= 1, dy <= 0
      searchColumnRun(index, current, c + t, r - t, r, false, best);      // dx = t, dy = -t..0
      searchRowRun(index, current, r - t, c + 1, c + t - 1, true, best);   // dy = -t, dx = 1..t-1
      break;
    case 1:  // dx <= 0, dy <= -1
      searchRowRun(index, current, r - t, c - t, c, false, best);          // dy = -t, dx = -t..0
      searchColumnRun(index, current, c - t, r - t + 1, r - 1, false, best);  // dx = -t, dy = -t+1..-1
      break;
    case 2:  // dx <= -1, dy >= 0
      searchColumnRun(index, current, c - t, r, r + t, true, best);        // dx = -t, dy = 0..t
      searchRowRun(index, current, r + t, c - t + 1, c - 1, false, best);  // dy = t, dx = -t+1..-1
      break;
    default:  // dx >= 0, dy >= 1
      searchRowRun(index, current, r + t, c, c + t, true, best);           // dy = t, dx = 0..t
      searchColumnRun(index, current, c + t, r + 1, r + t - 1, true, best);  // dx = t, dy = 1..t-1
      break;
  }
}

}  // namespace

int findQuadrantNeighboursIndexed(Cell current, const CellList& informedCells,
                                  const InformedIndex& index, int searchRadius,
                                  QuadrantNeighbours& neighbours) {
  const int maxRing = searchRadius - 1;
  if (maxRing < 1) {
    for (QuadrantNeighbour& neighbour : neighbours) neighbour.present = 0;
    return 0;
  }
  // While the list is short a scan of it is cheaper than a search of the rings.
  if (informedCells.count < 4 * maxRing) {
    return findQuadrantNeighbours(current, informedCells, searchRadius, neighbours);
  }

  // The largest ring that still holds a cell of the sample area in each quadrant.
  const int right = std::min(maxRing, index.columns - current.column);
  const int left = std::min(maxRing, current.column - 1);
  const int down = std::min(maxRing, index.rows - current.row);
  const int up = std::min(maxRing, current.row - 1);
  const int lastRing[4] = {right >= 1 ? std::max(right, up) : 0, up >= 1 ? std::max(left, up) : 0,
                           left >= 1 ? std::max(left, down) : 0,
                           down >= 1 ? std::max(right, down) : 0};

  int neighbourCount = 0;
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    QuadrantBest best;
    for (int t = 1; t <= lastRing[quadrant]; ++t) {
      // A cell of ring t is at least t away: once t^2 exceeds the best distance no
      // later ring can hold a nearer cell or an equally near one.
      if (best.distance >= 0 && t * t > best.distance) break;
      searchRing(index, current, quadrant, t, best);
    }
    QuadrantNeighbour& neighbour = neighbours[quadrant];
    neighbour.present = best.distance >= 0 ? 1 : 0;
    if (neighbour.present == 0) continue;
    neighbour.column = best.column;
    neighbour.row = best.row;
    ++neighbourCount;
  }
  return neighbourCount;
}

std::int32_t neighbourLag(int neighbourColumn, int neighbourRow, int cellColumn, int cellRow) {
  const double dRow = neighbourRow - cellRow;
  const double dColumn = neighbourColumn - cellColumn;
  return static_cast<std::int32_t>(std::sqrt(dRow * dRow + dColumn * dColumn) + 0.5);
}

}  // namespace catfield
