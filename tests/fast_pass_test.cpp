// The fast pass must give the reference pass's realization in every case: the same
// grid, the same order of informed cells and the same generator state afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <string>

#include "input/run_parameters.hpp"
#include "sim/fast_pass.hpp"
#include "sim/reference_pass.hpp"

namespace catfield {
namespace {

struct RandomCase {
  RunParameters parameters;
  TransitionTable transitions;
  SampleGrid samples;
  std::optional<StudyAreaMask> mask;
};

// The shape of the random cases: the extents, categories, radii and lags they draw from.
struct CaseShape {
  int maxColumns, maxRows, maxCategories;
  std::vector<int> radii;
  int maxLag;
  int maxDensity;  // percent of informed samples
};

RandomCase makeCase(std::mt19937& random, const CaseShape& shape) {
  RandomCase c;
  auto uniform = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const int n = uniform(1, shape.maxCategories);
  c.parameters.categoryCount = n;
  c.parameters.searchRadius = shape.radii[static_cast<std::size_t>(uniform(0, static_cast<int>(shape.radii.size()) - 1))];
  c.parameters.seed = uniform(0, 3) == 0 ? uniform(0, 1000) : uniform(0, 2091025);
  for (int k = 0; k < n; ++k) c.parameters.proportions[static_cast<std::size_t>(k)] = static_cast<float>(uniform(0, 4));
  c.parameters.proportions[0] += 0.5F;
  // Some lags without a matrix and some zero entries, so that draws fail too.
  c.transitions = TransitionTable(n);
  const int lastLag = uniform(1, shape.maxLag);
  const int zeroChance = uniform(0, 3);
  for (int lag = 1; lag <= lastLag; ++lag) {
    if (uniform(0, 9) == 0) continue;
    for (int from = 1; from <= n; ++from)
      for (int to = 1; to <= n; ++to)
        c.transitions.entry(from, to, lag) = uniform(0, 9) < zeroChance ? 0.0F : static_cast<float>(uniform(1, 1000)) / 1000.0F;
  }
  c.samples.sampleColumns = uniform(1, shape.maxColumns);
  c.samples.sampleRows = uniform(1, shape.maxRows);
  c.samples.values.assign(static_cast<std::size_t>(c.samples.cellCount()), 0);
  const int density = uniform(0, shape.maxDensity);
  for (int row = 1; row <= c.samples.sampleRows; ++row) {
    for (int column = 1; column <= c.samples.sampleColumns; ++column) {
      const int roll = uniform(0, 99);
      c.samples.sampleValue(column, row) =
          roll < density ? uniform(1, n) : (roll % 2 == 0 ? 0 : NODATA_VALUE);
    }
  }
  // A third of the cases have a study-area mask: random cells, or a band across the grid.
  if (uniform(0, 2) == 0) {
    StudyAreaMask mask;
    mask.columns = c.samples.sampleColumns;
    mask.rows = c.samples.sampleRows;
    mask.inside.resize(static_cast<std::size_t>(c.samples.cellCount()));
    const int share = uniform(1, 100);
    const bool band = uniform(0, 1) == 0;
    for (int row = 1; row <= mask.rows; ++row) {
      for (int column = 1; column <= mask.columns; ++column) {
        const bool inside = band ? std::abs(column - row * mask.columns / mask.rows) * 100 <= share * mask.columns
                                 : uniform(1, 100) <= share;
        mask.inside[static_cast<std::size_t>((row - 1) * mask.columns + column - 1)] = inside ? 1 : 0;
        mask.insideCount += inside ? 1 : 0;
      }
    }
    if (mask.insideCount > 0) c.mask = std::move(mask);
  }
  return c;
}

// Runs `realizations` consecutive realizations of the case with both passes and compares
// the realization, the order of the informed cells and the generator state after each.
void expectPassesAgree(const RandomCase& c, int realizations, const std::string& label) {
  const StudyAreaMask* mask = c.mask ? &*c.mask : nullptr;
  const SampleCellLists lists = buildSampleCellLists(c.samples, mask);
  const FastPassTables tables =
      makeFastPassTables(c.parameters, c.transitions, c.samples.sampleColumns, c.samples.sampleRows);
  FastPassWorkspace workspace =
      makeFastPassWorkspace(c.samples.sampleColumns, c.samples.sampleRows, c.parameters.searchRadius);
  CongruentialGenerator referenceGenerator{c.parameters.seed};
  CongruentialGenerator fastGenerator{c.parameters.seed};
  CategoryGrid referenceGrid;
  CellList informed;
  CellList pending;
  std::vector<Cell> fastOrder;
  for (int realization = 1; realization <= realizations; ++realization) {
    copySamplesToGrid(c.samples, mask, referenceGrid);
    buildCellLists(c.samples, mask, informed, pending);
    referenceSimulationPass(c.parameters, c.transitions, referenceGenerator, referenceGrid, informed, pending);
    // Every other realization with each draw made one step after its search, as on large
    // grids: the same realization either way.
    workspace.drawLater = realization % 2 == 0;
    fastSimulationPass(c.parameters, tables, lists, fastGenerator, workspace);

    ASSERT_EQ(fastGenerator.state, referenceGenerator.state) << label;
    ASSERT_EQ(workspace.informedCount, informed.count) << label;
    fastOrder.assign(static_cast<std::size_t>(informed.count), Cell{});
    for (int row = 1; row <= c.samples.sampleRows; ++row) {
      for (int column = 1; column <= c.samples.sampleColumns; ++column) {
        const std::int32_t position = workspace.index.position(column, row);
        if (position > 0) fastOrder[static_cast<std::size_t>(position - 1)] = {column, row};
        const std::size_t scan = referenceGrid.index(column, row);
        ASSERT_EQ(static_cast<std::int32_t>(workspace.categories[scan]), referenceGrid.cells[scan])
            << label << " cell " << column << "," << row;
      }
    }
    for (int p = 1; p <= informed.count; ++p) {
      ASSERT_EQ(fastOrder[static_cast<std::size_t>(p - 1)], informed.at(p)) << label << " entry " << p;
    }
  }
}

TEST(FastPass, MatchesTheReferencePassOnRandomCases) {
  std::mt19937 random(20261222);
  const CaseShape small{28, 28, 6, {-1, 0, 1, 2, 3, 4, 6, 9, 15, 40}, 40, 100};
  for (int caseNumber = 0; caseNumber < 400; ++caseNumber) {
    expectPassesAgree(makeCase(random, small), 3, "case " + std::to_string(caseNumber));
  }
}

TEST(FastPass, MatchesTheReferencePassBeyondTheOldCapacities) {
  // Grids wider or taller than 500 cells, radii whose windows hold lags above 200, and
  // 30 or 98 categories; sparse samples, so that the windows are searched far out.
  std::mt19937 random(9);
  const CaseShape wide{620, 30, 30, {150, 220, 300}, 420, 3};
  const CaseShape tall{25, 640, 98, {150, 300}, 420, 3};
  const CaseShape manyCategories{60, 60, 98, {2, 9, 151}, 220, 40};
  int caseNumber = 0;
  for (const CaseShape* shape : {&wide, &tall, &manyCategories}) {
    for (int i = 0; i < 4; ++i, ++caseNumber) {
      expectPassesAgree(makeCase(random, *shape), 2, "large case " + std::to_string(caseNumber));
    }
  }
}

TEST(FastPass, JumpAheadGivesTheStateOfEveryLaterRealization) {
  // Realization r starts 2 S (r - 1) generator steps after the seed, for every r of a
  // run of more than 200 realizations.
  std::mt19937 random(11);
  const CaseShape tiny{4, 4, 3, {2, 3}, 4, 50};
  const RandomCase c = makeCase(random, tiny);
  const SampleCellLists lists = buildSampleCellLists(c.samples, c.mask ? &*c.mask : nullptr);
  const std::int32_t first = firstGeneratorState(c.parameters.seed);
  CongruentialGenerator sequential{c.parameters.seed};
  for (int r = 1; r <= 260; ++r) {
    if (r > 1 && lists.pendingCount > 0) {
      const std::uint64_t steps = 2 * static_cast<std::uint64_t>(lists.pendingCount) * static_cast<std::uint64_t>(r - 1);
      ASSERT_EQ(generatorStateAfter(first, steps - 1), sequential.state) << r;
    }
    for (int i = 0; i < 2 * lists.pendingCount; ++i) nextUniform(sequential, GENERATOR_BIT_COUNT);
  }
}

TEST(FastPass, IndexedSearchMatchesTheScanAtEveryDensity) {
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
        if (expected[q].present == 0) continue;
        ASSERT_EQ(actual[q].column, expected[q].column) << trial << " quadrant " << q;
        ASSERT_EQ(actual[q].row, expected[q].row) << trial << " quadrant " << q;
      }
    }
  }
}

TEST(FastPass, IndexedSearchKeepsAnEarlierCellAtTheSameDistanceBeyondTheNearRows) {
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

TEST(FastPass, LagTableGivesTheLagOfEveryOffsetInTheWindow) {
  // A window inside the table's bound, and one far wider than it, whose far offsets have
  // their lags computed.
  for (const auto& [radius, columns, rows] : {std::array<int, 3>{142, 500, 500}, std::array<int, 3>{100000, 1000, 90000}}) {
    const LagTable table = makeLagTable(radius, columns, rows);
    for (int dx = 0; dx < std::min(radius, columns); dx += (dx < 600 ? 1 : 97))
      for (int dy = 0; dy < std::min(radius, rows); dy += (dy < 600 ? 1 : 997))
        ASSERT_EQ(table.lag(std::int64_t{dx} * dx + std::int64_t{dy} * dy), neighbourLag(dx, dy, 0, 0)) << dx << "," << dy;
  }
}

TEST(FastPass, PendingSetTakesTheKthRemainingInScanOrder) {
  // Sizes around a word, a group of words (2048 positions) and the nodes above it (32768
  // and 524288 positions), sparse and dense, the last one through three levels; every
  // position is taken where the reference list is short enough to shift. The takes come
  // one by one and in batches of up to 16, through the instructions this processor offers
  // and through the baseline ones.
  const struct {
    int size;
    int keepOneIn;  // a position is pending unless a roll of 0..keepOneIn-1 gives 0
  } cases[] = {{1, 3}, {63, 3}, {64, 3}, {65, 3}, {200, 3}, {1000, 3}, {2047, 3}, {2048, 1000}, {2049, 3},
               {32767, 2}, {32769, 50}, {40000, 3}, {1100000, 3}};
  using Lower = void (*)(PendingSet&, PendingSpot*, int);
  using Clear = void (*)(PendingSet&, const PendingSpot*, int, std::uint32_t*);
  const struct {
    Lower lower;
    Clear clear;
    const char* name;
  } ways[] = {{lowerPendingCounts, clearPendingBits, "dispatched"},
              {lowerPendingCountsBaseline, clearPendingBitsBaseline, "baseline"}};
  for (const auto& way : ways) {
    std::mt19937 random(3);
    for (const auto& c : cases) {
      std::vector<std::uint64_t> words((static_cast<std::size_t>(c.size) + 63) / 64, 0);
      std::vector<int> remaining;
      for (int p = 0; p < c.size; ++p) {
        if (std::uniform_int_distribution<int>(0, c.keepOneIn - 1)(random) == 0) continue;
        words[static_cast<std::size_t>(p / 64)] |= std::uint64_t{1} << (p % 64);
        remaining.push_back(p);
      }
      PendingSet pending;
      resetPendingSet(pending, words);
      const std::size_t last = remaining.size() > 60000 ? remaining.size() - 2000 : 0;
      std::array<PendingSpot, 16> spots{};
      std::array<std::uint32_t, 16> expected{};
      std::array<std::uint32_t, 16> taken{};
      while (remaining.size() > last) {
        const int batch = std::min(std::uniform_int_distribution<int>(1, 16)(random),
                                   static_cast<int>(remaining.size() - last));
        for (int j = 0; j < batch; ++j) {
          const int k = std::uniform_int_distribution<int>(1, static_cast<int>(remaining.size()))(random);
          spots[static_cast<std::size_t>(j)].rank = k;
          expected[static_cast<std::size_t>(j)] = static_cast<std::uint32_t>(remaining[static_cast<std::size_t>(k - 1)]);
          remaining.erase(remaining.begin() + (k - 1));
        }
        way.lower(pending, spots.data(), batch);
        way.clear(pending, spots.data(), batch, taken.data());
        for (int j = 0; j < batch; ++j) {
          ASSERT_EQ(taken[static_cast<std::size_t>(j)], expected[static_cast<std::size_t>(j)]) << way.name << " " << c.size;
        }
      }
      // The first and the last remaining, the ends of every level's nodes.
      if (!remaining.empty()) {
        ASSERT_EQ(takePending(pending, static_cast<int>(remaining.size())), remaining.back()) << c.size;
        ASSERT_EQ(takePending(pending, 1), remaining.front()) << c.size;
      }
    }
  }
}

TEST(FastPass, WorkspaceBytesAreWhatTheWorkspaceHolds) {
  // The run plans its threads from this figure: it must cover the workspace's storage
  // after a pass, and not by much more.
  const auto bytesOf = [](const auto& values) {
    return static_cast<std::int64_t>(values.capacity() * sizeof(values[0]));
  };
  for (const auto& [columns, rows, radius] : {std::array<int, 3>{1, 1, 2}, std::array<int, 3>{500, 500, 100},
                                              std::array<int, 3>{4097, 3, 5000}, std::array<int, 3>{70, 9000, 3}}) {
    RunParameters parameters;
    parameters.categoryCount = 2;
    parameters.searchRadius = radius;
    parameters.proportions[0] = 1.0F;
    SampleGrid samples;
    samples.sampleColumns = columns;
    samples.sampleRows = rows;
    samples.values.assign(static_cast<std::size_t>(samples.cellCount()), 0);
    samples.values[0] = 1;
    const TransitionTable transitions(2);
    const SampleCellLists lists = buildSampleCellLists(samples);
    FastPassWorkspace workspace = makeFastPassWorkspace(columns, rows, radius);
    CongruentialGenerator generator{1};
    fastSimulationPass(parameters, makeFastPassTables(parameters, transitions, columns, rows), lists,
                       generator, workspace);
    const std::int64_t held = bytesOf(workspace.informedCells.entries) + bytesOf(workspace.pending.words) +
                              bytesOf(workspace.pending.groupCounts) + bytesOf(workspace.pending.levelCounts) +
                              bytesOf(workspace.pending.levelStarts) + bytesOf(workspace.index.positions) +
                              bytesOf(workspace.index.rowBits) + bytesOf(workspace.categories);
    const std::int64_t planned = fastPassWorkspaceBytes(columns, rows, radius);
    EXPECT_LE(held, planned) << columns << " x " << rows;
    EXPECT_GE(held, planned - 256) << columns << " x " << rows;
  }
}

}  // namespace
}  // namespace catfield
