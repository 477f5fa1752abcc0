#include "sim/neighbour_search.hpp"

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
    // |dx| >= R rather than dx <= -R: -R overflows for the lowest radius, which is allowed.
    if (std::abs(dx) >= searchRadius || std::abs(dy) >= searchRadius) {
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

std::int32_t neighbourLag(int neighbourColumn, int neighbourRow, int cellColumn, int cellRow) {
  const double dRow = neighbourRow - cellRow;
  const double dColumn = neighbourColumn - cellColumn;
  return static_cast<std::int32_t>(std::sqrt(dRow * dRow + dColumn * dColumn) + 0.5);
}

}  // namespace catfield
