#include "sim/neighbour_search.hpp"

#include <algorithm>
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
  index.positions.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0);
}

namespace {

struct QuadrantBest {
  std::int32_t distance = 0;  // squared
  std::int32_t position = 0;  // 0 while nothing is found
};

// One straight segment of a ring: cells (x0 + i * stepX, y0 + i * stepY) for i in
// 0..length-1, as offsets from the current cell; only those inside the sample area
// are looked up.
struct Segment {
  int x0, y0, stepX, stepY, length;
};

inline void scanSegment(const Segment& segment, Cell current, const InformedIndex& index,
                        QuadrantBest& best) {
  // Clip the segment to the sample area, then walk it without further bound checks.
  int first = 0;
  int last = segment.length - 1;
  const auto clip = [&](int origin, int step, int low, int high) {
    // offsets origin + i * step must lie in [low, high]; step is 0 or 1
    if (step == 0) {
      if (origin < low || origin > high) last = -1;
      return;
    }
    first = std::max(first, low - origin);
    last = std::min(last, high - origin);
  };
  clip(segment.x0, segment.stepX, 1 - current.column, index.columns - current.column);
  clip(segment.y0, segment.stepY, 1 - current.row, index.rows - current.row);
  if (first > last) return;
  int dx = segment.x0 + first * segment.stepX;
  int dy = segment.y0 + first * segment.stepY;
  const std::int32_t* cell = &index.positions[static_cast<std::size_t>(current.row + dy - 1) * static_cast<std::size_t>(index.columns) +
                                               static_cast<std::size_t>(current.column + dx - 1)];
  const std::ptrdiff_t stride = segment.stepX + static_cast<std::ptrdiff_t>(segment.stepY) * index.columns;
  for (int i = first; i <= last; ++i, dx += segment.stepX, dy += segment.stepY, cell += stride) {
    const std::int32_t position = *cell;
    if (position == 0) continue;
    const std::int32_t distance = dx * dx + dy * dy;
    if (best.position == 0 || distance < best.distance ||
        (distance == best.distance && position < best.position)) {
      best.distance = distance;
      best.position = position;
    }
  }
}

// The two segments of ring t (the cells with max(|dx|, |dy|) = t) that lie in a
// quadrant; together the four quadrants' segments cover the ring once.
inline void ringSegments(int quadrant, int t, Segment segments[2]) {
  switch (quadrant) {
    case 0:  // dx >= 1, dy <= 0
      segments[0] = {t, -t, 0, 1, t + 1};       // dx = t, dy = -t..0
      segments[1] = {1, -t, 1, 0, t - 1};       // dy = -t, dx = 1..t-1
      break;
    case 1:  // dx <= 0, dy <= -1
      segments[0] = {-t, -t, 1, 0, t + 1};      // dy = -t, dx = -t..0
      segments[1] = {-t, -t + 1, 0, 1, t - 1};  // dx = -t, dy = -t+1..-1
      break;
    case 2:  // dx <= -1, dy >= 0
      segments[0] = {-t, 0, 0, 1, t + 1};       // dx = -t, dy = 0..t
      segments[1] = {-t + 1, t, 1, 0, t - 1};   // dy = t, dx = -t+1..-1
      break;
    default:  // dx >= 0, dy >= 1
      segments[0] = {0, t, 1, 0, t + 1};        // dy = t, dx = 0..t
      segments[1] = {t, 1, 0, 1, t - 1};        // dx = t, dy = 1..t-1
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
  // While the list is short a scan of it is cheaper than looking at rings of cells:
  // at density p a quadrant's search looks at about 1/p cells.
  const std::int64_t informed = informedCells.count;
  const std::int64_t cells = static_cast<std::int64_t>(index.columns) * index.rows;
  if (informed * informed < 16 * cells) {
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

  QuadrantBest best[4];
  Segment segments[2];
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    for (int t = 1; t <= lastRing[quadrant]; ++t) {
      // A cell of ring t is at least t away: once t^2 exceeds the best distance no
      // later ring can hold a nearer cell or an equally near one.
      if (best[quadrant].position != 0 && t * t > best[quadrant].distance) break;
      ringSegments(quadrant, t, segments);
      scanSegment(segments[0], current, index, best[quadrant]);
      scanSegment(segments[1], current, index, best[quadrant]);
    }
  }

  int neighbourCount = 0;
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    QuadrantNeighbour& neighbour = neighbours[quadrant];
    neighbour.present = best[quadrant].position != 0 ? 1 : 0;
    if (neighbour.present == 0) continue;
    const Cell& cell = informedCells.at(best[quadrant].position);
    neighbour.column = cell.column;
    neighbour.row = cell.row;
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
