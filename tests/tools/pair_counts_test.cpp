// Pair counts worked by hand, lags rounded as the simulation rounds them, correlation and tiles.
// SPDX-License-Identifier: MIT
#include "transitions/pair_counts.hpp"

#include <gtest/gtest.h>

#include <random>

#include "loaded_grid_fixture.hpp"

namespace catfield::tools {
namespace {

// Informed cells (1,1)=1, (4,1)=2, (3,2)=1, (4,2)=1, (1,3)=2; 0, -9999 and 3 (outside
// 1..2) are not informed. The ten pairs, worked by hand:
//   lag 1: (4,1)-(3,2) 2-1, (4,1)-(4,2) 2-1, (3,2)-(4,2) 1-1
//   lag 2: (1,1)-(3,2) 1-1, (1,1)-(1,3) 1-2, (3,2)-(1,3) 1-2
//   lag 3: (1,1)-(4,1) 1-2, (1,1)-(4,2) 1-1, (4,2)-(1,3) 1-2
//   lag 4: (4,1)-(1,3) 2-2 (sqrt 13 = 3.61)
const LoadedGrid HAND_GRID = gridOf(4, 3, {1, 0, 0, 2, -9999, 3, 1, 1, 2, 0, 0, 0});

struct ExpectedCount {
  int lag, from, to;
  std::int64_t count;
};

TEST(PairCounts, SmallGridMatchesCountsWorkedByHand) {
  const std::vector<ExpectedCount> expected = {
      {1, 1, 1, 2}, {1, 1, 2, 2}, {1, 2, 1, 2}, {1, 2, 2, 0}, {2, 1, 1, 2}, {2, 1, 2, 2}, {2, 2, 1, 2},
      {2, 2, 2, 0}, {3, 1, 1, 2}, {3, 1, 2, 2}, {3, 2, 1, 2}, {3, 2, 2, 0}, {4, 1, 1, 0}, {4, 1, 2, 0},
      {4, 2, 1, 0}, {4, 2, 2, 2}, {5, 1, 1, 0}, {5, 1, 2, 0}, {5, 2, 1, 0}, {5, 2, 2, 0},
  };
  for (const auto count : {&countPairsDirectly, &countPairsByCorrelation}) {
    const PairCounts pairs = count(HAND_GRID, 2, 5);
    for (const ExpectedCount& e : expected) {
      EXPECT_EQ(pairs.at(e.from, e.to, e.lag), e.count) << "lag " << e.lag << " " << e.from << "->" << e.to;
    }
    EXPECT_EQ(pairs.fromTotal(1, 1), 4);
    EXPECT_EQ(pairs.lagTotal(4), 2);
  }
}

TEST(PairCounts, LagsRoundHalvesUpAsTheSimulationDoes) {
  // sqrt(2.25) is not an offset, but sqrt(2) = 1.41 -> 1, sqrt(8) = 2.83 -> 3, sqrt(5) = 2.24 -> 2,
  // and (3, 4) at 5 exactly.
  const std::vector<std::array<int, 3>> cases = {{1, 1, 1}, {2, 2, 3}, {1, 2, 2}, {3, 4, 5}, {1, 0, 1}, {0, 3, 3}};
  for (const auto& [dx, dy, lag] : cases) EXPECT_EQ(lagOfOffset(dx, dy), lag) << dx << "," << dy;
}

TEST(PairCounts, CorrelationAgreesWithTheDirectCountOnRandomGrids) {
  struct Case {
    int columns, rows, categories, maxLag;
    double informedShare;
  };
  // Lags beyond the grid (far beyond: the tables must not grow with them), a single row,
  // a single category and dense and sparse grids.
  const std::vector<Case> cases = {
      {17, 11, 3, 25, 0.5}, {40, 30, 5, 12, 1.0},  {60, 1, 2, 9, 0.7},
      {23, 29, 1, 8, 0.3},  {50, 45, 20, 30, 0.2}, {9, 7, 2, 50000, 0.6},
  };
  std::mt19937 random(12345);
  for (const Case& c : cases) {
    std::vector<std::int32_t> values(static_cast<std::size_t>(c.columns * c.rows));
    std::uniform_real_distribution<double> share(0.0, 1.0);
    std::uniform_int_distribution<int> category(1, c.categories);
    for (auto& value : values)
      value = share(random) < c.informedShare ? category(random) : (share(random) < 0.5 ? 0 : -9999);
    const LoadedGrid grid = gridOf(c.columns, c.rows, values);
    const DirectionalPairCounts direct = countDirectionalPairsDirectly(grid, c.categories, c.maxLag);
    const DirectionalPairCounts correlated = countDirectionalPairsByCorrelation(grid, c.categories, c.maxLag);
    EXPECT_EQ(direct.all.counts, correlated.all.counts) << c.columns << "x" << c.rows;
    EXPECT_EQ(direct.alongRows.counts, correlated.alongRows.counts) << c.columns << "x" << c.rows;
    EXPECT_EQ(direct.alongColumns.counts, correlated.alongColumns.counts) << c.columns << "x" << c.rows;
    std::int64_t total = 0;
    for (const auto n : direct.alongRows.counts) total += n;
    EXPECT_GT(total, 0);
  }
}

TEST(PairCounts, TilesOfAnySideGiveTheCountsOfTheWholeGrid) {
  struct Case {
    int columns, rows, categories, maxLag, tileSide;
  };
  // Tiles smaller than the lag, tiles that do not divide the grid, one row of tiles, and
  // a tile larger than the grid.
  const std::vector<Case> cases = {
      {37, 29, 3, 6, 5}, {40, 40, 2, 12, 16}, {53, 7, 4, 9, 11}, {20, 20, 3, 30, 3}, {15, 12, 2, 4, 50},
  };
  std::mt19937 random(777);
  for (const Case& c : cases) {
    std::vector<std::int32_t> values(static_cast<std::size_t>(c.columns * c.rows));
    std::uniform_int_distribution<int> category(0, c.categories);
    for (auto& value : values) value = category(random);  // 0: not informed
    const LoadedGrid grid = gridOf(c.columns, c.rows, values);
    const DirectionalPairCounts direct = countDirectionalPairsDirectly(grid, c.categories, c.maxLag);
    const DirectionalPairCounts tiled =
        countDirectionalPairsByTiledCorrelation(grid, c.categories, c.maxLag, c.tileSide);
    EXPECT_EQ(direct.all.counts, tiled.all.counts) << c.columns << "x" << c.rows << " tiles of " << c.tileSide;
    EXPECT_EQ(direct.alongRows.counts, tiled.alongRows.counts) << c.columns << "x" << c.rows;
    EXPECT_EQ(direct.alongColumns.counts, tiled.alongColumns.counts) << c.columns << "x" << c.rows;
  }
}

}  // namespace
}  // namespace catfield::tools
