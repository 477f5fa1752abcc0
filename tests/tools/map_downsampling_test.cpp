// The downsampling factor, blocks of categories and of probabilities, the entropy map.
// SPDX-License-Identifier: MIT
#include "common/map_downsampling.hpp"
#include "report/entropy_map.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace catfield::tools {
namespace {

TEST(MapDownsampling, TheFactorIsTheSmallestWholeOneThatFits) {
  struct Case {
    int columns, rows, target, factor;
  };
  const std::vector<Case> cases = {
      {12, 8, 480, 1},   {480, 100, 480, 1},   {481, 100, 480, 2},  {960, 10, 480, 2},
      {961, 10, 480, 3}, {4000, 4000, 480, 9}, {100, 4000, 480, 9}, {100000, 3, 480, 209},
  };
  for (const Case& c : cases)
    EXPECT_EQ(downsamplingFactor(c.columns, c.rows, c.target), c.factor) << c.columns << "x" << c.rows;
}

LoadedGrid categoryGrid(int columns, int rows, std::vector<std::int32_t> values) {
  LoadedGrid grid;
  grid.columns = columns;
  grid.rows = rows;
  grid.cellSize = 10;
  grid.categories = std::move(values);
  return grid;
}

TEST(MapDownsampling, CategoryBlocksTakeTheirMostFrequentValue) {
  // Blocks of 2 x 2 over 5 x 3: the right column and the bottom row form smaller blocks.
  //   block (1,1): 1 1 / 2 1 -> 1      block (2,1): 3 3 / 2 2 -> 2 (tie, smaller)
  //   block (3,1): 4 / 4 -> 4          block (1,2): -9999 -9999 -> -9999
  //   block (2,2): 0 5 -> 0 (tie)      block (3,2): 5 -> 5
  const LoadedGrid grid = categoryGrid(5, 3, {1, 1, 3, 3, 4, 2, 1, 2, 2, 4, -9999, -9999, 0, 5, 5});
  const LoadedGrid shrunk = downsampleCategories(grid, 2);
  EXPECT_EQ(shrunk.columns, 3);
  EXPECT_EQ(shrunk.rows, 2);
  EXPECT_EQ(shrunk.cellSize, 20);
  EXPECT_EQ(shrunk.categories, (std::vector<std::int32_t>{1, 2, 4, -9999, 0, 5}));
  EXPECT_EQ(downsampleCategories(grid, 1).categories, grid.categories);
}

TEST(MapDownsampling, ProbabilityBlocksTakeTheMeanOfTheirValues) {
  LoadedGrid grid;
  grid.columns = 4;
  grid.rows = 2;
  grid.isReal = true;
  const float none = std::nanf("");
  grid.reals = {0.0F, 1.0F, none, none, 0.5F, 0.5F, none, 0.25F};
  const LoadedGrid shrunk = downsampleProbabilities(grid, 2);
  ASSERT_EQ(shrunk.reals.size(), 2U);
  EXPECT_FLOAT_EQ(shrunk.reals[0], 0.5F);
  EXPECT_FLOAT_EQ(shrunk.reals[1], 0.25F);  // NODATA is left out of the mean
  grid.reals[7] = none;
  EXPECT_TRUE(std::isnan(downsampleProbabilities(grid, 2).reals[1]));
}

TEST(EntropyMap, IsZeroWhereAllAgreeAndOneWhereEveryCategoryIsEquallyFrequent) {
  // Four realizations of 4 x 1 cells, N = 4. Cell 1: all 2 -> 0. Cell 2: 1 2 3 4 -> 2 bits,
  // the most there is. Cell 3: 1 1 2 2 -> 1 bit of 2. Cell 4: outside the area (0) -> none.
  const std::vector<LoadedGrid> grids = {categoryGrid(4, 1, {2, 1, 1, 0}), categoryGrid(4, 1, {2, 2, 1, 0}),
                                         categoryGrid(4, 1, {2, 3, 2, 0}), categoryGrid(4, 1, {2, 4, 2, 0})};
  std::vector<const LoadedGrid*> valid;
  for (const LoadedGrid& grid : grids) valid.push_back(&grid);
  for (const int threads : {1, 2}) {
    const LoadedGrid entropy = entropyGrid(valid, 4, threads);
    ASSERT_TRUE(entropy.isReal);
    EXPECT_FLOAT_EQ(entropy.reals[0], 0.0F);
    EXPECT_FLOAT_EQ(entropy.reals[1], 1.0F);
    EXPECT_FLOAT_EQ(entropy.reals[2], 0.5F);
    EXPECT_TRUE(std::isnan(entropy.reals[3]));
  }
}

}  // namespace
}  // namespace catfield::tools
