// The fast pass must give the reference pass's realization in every case: the same
// grid, the same order of informed cells and the same generator state afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "input/run_parameters.hpp"
#include "sim/random_path.hpp"

namespace catfield {
namespace {

struct RandomCase {
  RunParameters parameters;
  TransitionTable transitions;
  SampleGrid samples;
};

RandomCase makeCase(std::mt19937& random) {
  RandomCase c;
  auto uniform = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const int n = uniform(1, 6);
  c.parameters.categoryCount = n;
  const int radii[] = {-1, 0, 1, 2, 3, 4, 6, 9, 15, 40};
  c.parameters.searchRadius = radii[uniform(0, 9)];
  c.parameters.seed = uniform(0, 3) == 0 ? uniform(0, 1000) : uniform(0, 2091025);
  for (int k = 0; k < n; ++k) c.parameters.proportions[static_cast<std::size_t>(k)] = static_cast<float>(uniform(0, 4));
  c.parameters.proportions[0] += 0.5F;
  // Some lags without a matrix and some zero entries, so that draws fail too.
  const int lastLag = uniform(1, 40);
  const int zeroChance = uniform(0, 3);
  for (int lag = 1; lag <= lastLag; ++lag) {
    if (uniform(0, 9) == 0) continue;
    for (int from = 1; from <= n; ++from)
      for (int to = 1; to <= n; ++to)
        c.transitions.at(from, to, lag) = uniform(0, 9) < zeroChance ? 0.0F : static_cast<float>(uniform(1, 1000)) / 1000.0F;
  }
  c.samples.sampleColumns = uniform(1, 28);
  c.samples.sampleRows = uniform(1, 28);
  const int density = uniform(0, 100);
  for (int row = 1; row <= c.samples.sampleRows; ++row) {
    for (int column = 1; column <= c.samples.sampleColumns; ++column) {
      const int roll = uniform(0, 99);
      c.samples.sampleValue(column, row) =
          roll < density ? uniform(1, n) : (roll % 2 == 0 ? 0 : NODATA_VALUE);
    }
  }
  return c;
}

TEST(FastPass, MatchesTheReferencePassOnRandomCases) {
  std::mt19937 random(20261222);
  for (int caseNumber = 0; caseNumber < 400; ++caseNumber) {
    const RandomCase c = makeCase(random);
    const SampleCellLists lists = buildSampleCellLists(c.samples);
    FastPassWorkspace workspace = makeFastPassWorkspace(c.samples, c.transitions);
    CongruentialGenerator referenceGenerator{c.parameters.seed};
    CongruentialGenerator fastGenerator{c.parameters.seed};
    CategoryGrid referenceGrid;
    CategoryGrid fastGrid;
    CellList informed;
    CellList pending;
    for (int realization = 1; realization <= 3; ++realization) {
      copySamplesToGrid(c.samples, referenceGrid);
      buildCellLists(c.samples, informed, pending);
      simulationPass(c.parameters, c.transitions, referenceGenerator, referenceGrid, informed, pending);
      copySamplesToGrid(c.samples, fastGrid);
      fastSimulationPass(c.parameters, c.transitions, lists, fastGenerator, fastGrid, workspace);

      ASSERT_EQ(fastGenerator.state, referenceGenerator.state) << "case " << caseNumber;
      ASSERT_EQ(workspace.informedCells.count, informed.count);
      for (int p = 1; p <= informed.count; ++p) {
        ASSERT_EQ(workspace.informedCells.at(p), informed.at(p)) << "case " << caseNumber << " entry " << p;
      }
      for (int row = 1; row <= c.samples.sampleRows; ++row)
        for (int column = 1; column <= c.samples.sampleColumns; ++column)
          ASSERT_EQ(fastGrid.at(column, row), referenceGrid.at(column, row))
              << "case " << caseNumber << " cell " << column << "," << row;
    }
  }
}

TEST(FastPass, IndexedSearchMatchesTheScanAtEveryDensity) {
  // Dense lists, where the ring search is used, with ties at equal distances.
  std::mt19937 random(7);
  for (int trial = 0; trial < 300; ++trial) {
    const int columns = std::uniform_int_distribution<int>(1, 150)(random);
    const int rows = std::uniform_int_distribution<int>(1, 150)(random);
    const int radius = std::uniform_int_distribution<int>(2, 142)(random);
    const int percent = std::uniform_int_distribution<int>(1, 100)(random);
    CellList informed;
    InformedIndex index;
    resetInformedIndex(index, columns, rows);
    std::vector<Cell> cells;
    for (int row = 1; row <= rows; ++row)
      for (int column = 1; column <= columns; ++column) cells.push_back({column, row});
    std::shuffle(cells.begin(), cells.end(), random);
    const Cell current = cells.back();
    cells.pop_back();
    for (const Cell& cell : cells) {
      if (std::uniform_int_distribution<int>(1, 100)(random) > percent) continue;
      informed.append(cell);
      markInformed(index, cell, informed.count);
    }
    QuadrantNeighbours expected{};
    QuadrantNeighbours actual{};
    const int expectedCount = findQuadrantNeighbours(current, informed, radius, expected);
    ASSERT_EQ(findQuadrantNeighboursIndexed(current, informed, index, radius, actual), expectedCount);
    for (int q = 0; q < 4; ++q) {
      ASSERT_EQ(actual[q].present, expected[q].present) << trial;
      if (expected[q].present == 0) continue;
      ASSERT_EQ(actual[q].column, expected[q].column) << trial << " quadrant " << q;
      ASSERT_EQ(actual[q].row, expected[q].row) << trial << " quadrant " << q;
    }
  }
}

TEST(FastPass, LagTableHoldsTheLagOfEveryOffsetInTheWindow) {
  const LagTable table = makeLagTable();
  for (int dx = 0; dx <= MAX_SEARCH_RADIUS - 1; ++dx)
    for (int dy = 0; dy <= MAX_SEARCH_RADIUS - 1; ++dy)
      ASSERT_EQ(table.lagBySquaredDistance[static_cast<std::size_t>(dx * dx + dy * dy)], neighbourLag(dx, dy, 0, 0));
}

TEST(FastPass, PendingSetTakesTheKthRemainingInScanOrder) {
  std::mt19937 random(3);
  for (int size : {1, 63, 64, 65, 200, 1000}) {
    std::vector<std::uint64_t> words((static_cast<std::size_t>(size) + 63) / 64, 0);
    std::vector<int> remaining;
    for (int p = 0; p < size; ++p) {
      if (std::uniform_int_distribution<int>(0, 2)(random) == 0) continue;
      words[static_cast<std::size_t>(p / 64)] |= std::uint64_t{1} << (p % 64);
      remaining.push_back(p);
    }
    PendingSet pending;
    resetPendingSet(pending, words);
    while (!remaining.empty()) {
      const int k = std::uniform_int_distribution<int>(1, static_cast<int>(remaining.size()))(random);
      ASSERT_EQ(takePending(pending, k), remaining[static_cast<std::size_t>(k - 1)]) << size;
      remaining.erase(remaining.begin() + (k - 1));
    }
  }
}

}  // namespace
}  // namespace catfield
