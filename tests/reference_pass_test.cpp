// The reference pass on realizations small enough to work by hand.
// SPDX-License-Identifier: MIT
#include "sim/reference_pass.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace catfield {
namespace {

// Runs the reference pass on grids of at most six cells and checks the categories, the visiting
// order and how far the generator has moved. The fixture fills the parameters and a sample grid of
// zeros, which count as cells to simulate. Its run method copies the samples to the grid, builds
// both cell lists from them, and only then starts the pass, which moves cells from pending to
// informed.
struct PassFixture {
  RunParameters parameters;
  TransitionTable transitions;
  SampleGrid samples;
  CategoryGrid grid;
  CellList informed;
  CellList pending;

  PassFixture(int columns, int rows, std::vector<float> proportions, int seedRadius = 1) {
    parameters.categoryCount = static_cast<int>(proportions.size());
    parameters.searchRadius = seedRadius;
    for (std::size_t k = 0; k < proportions.size(); ++k) parameters.proportions[k] = proportions[k];
    samples.sampleColumns = columns;
    samples.sampleRows = rows;
    samples.values.assign(static_cast<std::size_t>(columns * rows), 0);
    transitions = TransitionTable(parameters.categoryCount);
  }
  void run(CongruentialGenerator& generator) {
    // Grid and lists are derived anew from the samples here, so a test may edit the samples up to
    // this call.
    copySamplesToGrid(samples, nullptr, grid);
    buildCellLists(samples, nullptr, informed, pending);
    referenceSimulationPass(parameters, transitions, generator, grid, informed, pending);
  }
};

TEST(ReferencePass, ThreeByTwoWorkedExample) {
  PassFixture f(3, 2, {0.25F, 0.75F});
  CongruentialGenerator generator{1};
  f.run(generator);
  // Written row by row, so the indices are swapped against at(column, row).
  const std::int32_t expected[2][3] = {{1, 1, 2}, {2, 1, 2}};
  for (int row = 1; row <= 2; ++row) {
    for (int column = 1; column <= 3; ++column) {
      EXPECT_EQ(f.grid.at(column, row), expected[row - 1][column - 1]) << column << "," << row;
    }
  }
  // Simulated cells join the informed list as they are visited, so with no samples it records the
  // path.
  const std::vector<Cell> order = {{1, 1}, {2, 1}, {3, 2}, {2, 2}, {3, 1}, {1, 2}};
  ASSERT_EQ(f.informed.count, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f.informed.at(i + 1), order[static_cast<std::size_t>(i)]);
  EXPECT_EQ(f.pending.count, 0);
  // Twelve values consumed: the next is the thirteenth of seed 1's stream.
  CongruentialGenerator reference{1};
  // Six simulated cells at two values each make twelve.
  for (int i = 0; i < 12; ++i) nextUniform(reference, GENERATOR_BIT_COUNT);
  EXPECT_EQ(generator.state, reference.state);
}

TEST(ReferencePass, SeedZeroVisitsInScanOrderWithCategoryOne) {
  // Category 1 is expected everywhere although its proportion is 0.
  PassFixture f(3, 2, {0.0F, 1.0F});
  CongruentialGenerator generator{0};
  f.run(generator);
  for (int i = 1; i <= 6; ++i) {
    // For example, i = 4 gives column 3 % 3 + 1 = 1 and row 3 / 3 + 1 = 2.
    EXPECT_EQ(f.informed.at(i), (Cell{(i - 1) % 3 + 1, (i - 1) / 3 + 1}));
  }
  for (int row = 1; row <= 2; ++row)
    for (int column = 1; column <= 3; ++column) EXPECT_EQ(f.grid.at(column, row), 1);
}

TEST(ReferencePass, CellListsKeepSamplesFirstAndConsumeNothingWhenAllSampled) {
  PassFixture f(2, 2, {0.5F, 0.5F});
  f.samples.sampleValue(1, 1) = 2;
  f.samples.sampleValue(2, 1) = NODATA_VALUE;
  f.samples.sampleValue(1, 2) = 1;
  EXPECT_EQ(buildCellLists(f.samples, nullptr, f.informed, f.pending), 4);
  EXPECT_EQ(f.informed.count, 2);
  EXPECT_EQ(f.informed.at(1), (Cell{1, 1}));
  EXPECT_EQ(f.informed.at(2), (Cell{1, 2}));
  EXPECT_EQ(f.pending.at(1), (Cell{2, 1}));
  // Never assigned, so still 0: it is pending just like the NODATA_VALUE cell.
  EXPECT_EQ(f.pending.at(2), (Cell{2, 2}));

  f.samples.sampleValue(2, 1) = 1;
  f.samples.sampleValue(2, 2) = 2;
  CongruentialGenerator generator{5};
  f.run(generator);
  // An unchanged state shows that no value was drawn.
  EXPECT_EQ(generator.state, 5);
}

}  // namespace
}  // namespace catfield
