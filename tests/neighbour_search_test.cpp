#include "sim/neighbour_search.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace catfield {
namespace {

// Searches around (50, 50) among cells given as offsets, in list order.
QuadrantNeighbours searchOffsets(const std::vector<std::pair<int, int>>& offsets, int radius,
                                 int* count = nullptr) {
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
  } cases[] = {{1, 0, 0},  {1, -1, 0}, {0, -1, 1}, {-1, -1, 1}, {-1, 0, 2}, {-1, 1, 2},
               {0, 1, 3},  {1, 1, 3},  {3, 0, 0},  {0, -3, 1},  {-3, 0, 2}, {0, 3, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(quadrantOf(c.dx, c.dy), c.quadrant) << c.dx << "," << c.dy;
    int count = 0;
    const QuadrantNeighbours n = searchOffsets({{c.dx, c.dy}}, 5, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(n[static_cast<std::size_t>(c.quadrant)].present, 1);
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
  const struct {
    int d2low, d2high, lag;
  } cases[] = {{1, 2, 1}, {3, 6, 2}, {7, 12, 3}, {13, 20, 4}, {21, 30, 5}};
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

}  // namespace
}  // namespace catfield
