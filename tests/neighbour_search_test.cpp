// The quadrant search: windows, ties and lags worked by hand, then the indexed search against the scan.
// SPDX-License-Identifier: MIT
#include "sim/neighbour_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace catfield {
namespace {

// Searches around (50, 50) among cells given as offsets, in list order.
QuadrantNeighbours searchOffsets(const std::vector<std::pair<int, int>>& offsets, int radius, int* count = nullptr) {
  CellList informed(offsets.size());
  for (const auto& [dx, dy] : offsets) informed.append({50 + dx, 50 + dy});
  QuadrantNeighbours neighbours{};
  const int found = findQuadrantNeighbours({50, 50}, informed, radius, neighbours);
  if (count != nullptr) *count = found;
  return neighbours;
}

TEST(NeighbourSearch, QuadrantsOfTheThreeByThreeWindow) {
  const struct {
    int dx, dy, quadrant;
  } cases[] = {{1, 0, 0}, {1, -1, 0}, {0, -1, 1}, {-1, -1, 1}, {-1, 0, 2}, {-1, 1, 2},
               {0, 1, 3}, {1, 1, 3},  {3, 0, 0},  {0, -3, 1},  {-3, 0, 2}, {0, 3, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(quadrantOf(c.dx, c.dy), c.quadrant) << c.dx << "," << c.dy;
    int count = 0;
    const QuadrantNeighbours n = searchOffsets({{c.dx, c.dy}}, 5, &count);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(n[static_cast<std::size_t>(c.quadrant)].present);
    EXPECT_EQ(n[static_cast<std::size_t>(c.quadrant)].column, 50 + c.dx);
  }
}

TEST(NeighbourSearch, AxisCellWinsOverDiagonalAndAllFourAreFound) {
  int count = 0;
  const QuadrantNeighbours n =
      searchOffsets({{1, -1}, {1, 0}, {-1, -1}, {0, -1}, {-1, 1}, {-1, 0}, {1, 1}, {0, 1}}, 2, &count);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(n[0].column, 51);
  EXPECT_EQ(n[0].row, 50);
  EXPECT_EQ(n[1].column, 50);
  EXPECT_EQ(n[1].row, 49);
  EXPECT_EQ(n[2].column, 49);
  EXPECT_EQ(n[2].row, 50);
  EXPECT_EQ(n[3].column, 50);
  EXPECT_EQ(n[3].row, 51);
}

TEST(NeighbourSearch, WindowIsSquareAndStrict) {
  int count = 0;
  QuadrantNeighbours n = searchOffsets({{5, 0}, {0, 5}, {-5, 3}}, 5, &count);
  EXPECT_EQ(count, 0);
  n = searchOffsets({{4, -4}}, 5, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(neighbourLag(54, 46, 50, 50), 6);
  for (int radius : {1, 0, -3}) {
    searchOffsets({{1, 0}, {0, 1}}, radius, &count);
    EXPECT_EQ(count, 0) << radius;
  }
}

TEST(NeighbourSearch, EqualDistanceGoesToTheEarlierListEntry) {
  QuadrantNeighbours n = searchOffsets({{2, -1}, {1, -2}}, 5);
  EXPECT_EQ(n[0].column, 52);
  n = searchOffsets({{1, -2}, {2, -1}}, 5);
  EXPECT_EQ(n[0].column, 51);
  n = searchOffsets({{4, -4}, {3, 0}, {0, -3}}, 5);  // single candidate each, any distance
  EXPECT_EQ(n[0].column, 53);
  EXPECT_EQ(n[1].row, 47);
}

TEST(NeighbourSearch, LagRoundsHalvesUp) {
  const struct { int d2low, d2high, lag; } cases[] = {{1, 2, 1}, {3, 6, 2}, {7, 12, 3}, {13, 20, 4}, {21, 30, 5}};
  for (const auto& c : cases) {
    for (int dx = 0; dx <= 6; ++dx) {
      for (int dy = 0; dy <= 6; ++dy) {
        const int d2 = dx * dx + dy * dy;
        if (d2 >= c.d2low && d2 <= c.d2high) EXPECT_EQ(neighbourLag(dx, dy, 0, 0), c.lag) << d2;
      }
    }
  }
  EXPECT_EQ(neighbourLag(99, 99, 0, 0), 140);
  EXPECT_EQ(neighbourLag(141, 141, 0, 0), 199);
}

TEST(NeighbourSearch, IndexedSearchMatchesTheScanAtEveryDensity) {
  // Sparse lists, where the rows of the window are searched (every tenth area many words
  // wide), and dense ones, where the square is searched, with ties at equal distances.
  // Shares from 1 in 10000 to all, most of them sparse; 40 cells searched from in each.
  std::mt19937 random(7);
  for (int trial = 0; trial < 300; ++trial) {
    const int columns = std::uniform_int_distribution<int>(1, trial % 10 == 0 ? 1200 : 150)(random);
    const int rows = std::uniform_int_distribution<int>(1, 150)(random);
    const int radius = std::uniform_int_distribution<int>(2, 142)(random);
    const int root = std::uniform_int_distribution<int>(1, 100)(random);
    const int perTenThousand = root * root;
    CellList informed(static_cast<std::size_t>(columns * rows));
    InformedIndex index;
    resetInformedIndex(index, columns, rows);
    std::vector<Cell> cells;
    for (int row = 1; row <= rows; ++row)
      for (int column = 1; column <= columns; ++column) cells.push_back({column, row});
    std::shuffle(cells.begin(), cells.end(), random);
    // Up to 40 cells stay uninformed and are searched from.
    const std::vector<Cell> currents(cells.end() - std::min<std::ptrdiff_t>(40, std::ssize(cells)), cells.end());
    cells.resize(cells.size() - currents.size());
    for (const Cell& cell : cells) {
      if (std::uniform_int_distribution<int>(1, 10000)(random) > perTenThousand) continue;
      informed.append(cell);
      markInformed(index, cell, informed.count);
    }
    for (const Cell& current : currents) {
      QuadrantNeighbours expected{};
      QuadrantNeighbours actual{};
      const int expectedCount = findQuadrantNeighbours(current, informed, radius, expected);
      ASSERT_EQ(findQuadrantNeighboursIndexed(current, informed, informed.count, index, radius, actual), expectedCount);
      for (int q = 0; q < 4; ++q) {
        ASSERT_EQ(actual[q].present, expected[q].present) << trial;
        if (!expected[q].present) continue;
        ASSERT_EQ(actual[q].column, expected[q].column) << trial << " quadrant " << q;
        ASSERT_EQ(actual[q].row, expected[q].row) << trial << " quadrant " << q;
      }
    }
  }
}

TEST(NeighbourSearch, IndexedSearchKeepsAnEarlierCellAtTheSameDistanceBeyondTheNearRows) {
  // Once a sixteenth of the area is informed, a quadrant whose nearest cells lie beyond
  // the square is probed row by row near the current cell first. Here its nearest cells
  // lie at d^2 = 65 both in a near row, (8, -1), and in the first row past them, (1, -8),
  // which comes earlier in the list and so is the neighbour; mirrored below and to the left.
  const int side = 41;
  const Cell current{21, 12};
  CellList informed(static_cast<std::size_t>(side * side));
  InformedIndex index;
  resetInformedIndex(index, side, side);
  const auto inform = [&](Cell cell) {
    informed.append(cell);
    markInformed(index, cell, informed.count);
  };
  inform({current.column + 1, current.row - 8});  // earlier in the list, first row past the near ones
  inform({current.column - 1, current.row + 8});
  inform({current.column + 8, current.row - 1});  // same distance, in a near row
  inform({current.column - 8, current.row + 1});
  // Far rows filled, so that more than a sixteenth of the area is informed.
  for (int row = 35; row <= side; ++row)
    for (int column = 1; column <= side; ++column) inform({column, row});
  QuadrantNeighbours expected{};
  QuadrantNeighbours actual{};
  ASSERT_EQ(findQuadrantNeighbours(current, informed, side, expected),
            findQuadrantNeighboursIndexed(current, informed, informed.count, index, side, actual));
  EXPECT_EQ(expected[0].column, current.column + 1);
  EXPECT_EQ(expected[2].row, current.row + 8);
  for (int q = 0; q < 4; ++q) {
    ASSERT_EQ(actual[q].present, expected[q].present) << q;
    EXPECT_EQ(actual[q].column, expected[q].column) << q;
    EXPECT_EQ(actual[q].row, expected[q].row) << q;
  }
}

}  // namespace
}  // namespace catfield
