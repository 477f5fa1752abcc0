// The fast pass must give the reference pass's realization in every case: the same
// SPDX-License-Identifier: MIT
// grid, the same order of informed cells and the same generator state afterwards.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "app/realization_pipeline.hpp"
#include "app/run_driver.hpp"
#include "core/run_error.hpp"
#include "core/stop_request.hpp"
#include "input/run_parameters.hpp"
#include "sim/fast_pass.hpp"
#include "sim/reference_pass.hpp"
#include "test_support.hpp"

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
  auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const int n = uniform(1, shape.maxCategories);
  c.parameters.categoryCount = n;
  c.parameters.searchRadius =
      shape.radii[static_cast<std::size_t>(uniform(0, static_cast<int>(shape.radii.size()) - 1))];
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
        c.transitions.entry(from, to, lag) =
            uniform(0, 9) < zeroChance ? 0.0F : static_cast<float>(uniform(1, 1000)) / 1000.0F;
  }
  c.samples.sampleColumns = uniform(1, shape.maxColumns);
  c.samples.sampleRows = uniform(1, shape.maxRows);
  c.samples.values.assign(static_cast<std::size_t>(c.samples.cellCount()), 0);
  const int density = uniform(0, shape.maxDensity);
  for (int row = 1; row <= c.samples.sampleRows; ++row) {
    for (int column = 1; column <= c.samples.sampleColumns; ++column) {
      const int roll = uniform(0, 99);
      c.samples.sampleValue(column, row) = roll < density ? uniform(1, n) : (roll % 2 == 0 ? 0 : NODATA_VALUE);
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
    // grids, and every third with the path and the draws on threads of their own: the
    // same realization either way.
    workspace.drawLater = realization % 2 == 0;
    PassThreads threads;
    threads.pathOnOwnThread = threads.drawsOnOwnThread = realization % 3 == 0;
    // With the path and the draws on their own threads, one to three search threads: on
    // these small grids a pass is one or a few epochs, so most neighbours come from the
    // correction by the epoch's earlier steps.
    threads.searchThreads = 1 + c.parameters.seed % 3;
    // and one or two draw threads.
    threads.drawThreads = 1 + c.parameters.seed / 3 % 2;
    fastSimulationPass(c.parameters, tables, lists, fastGenerator, workspace, threads);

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

// The sample cell lists, built 64 cells at a time, against the reference pass's lists built
// cell by cell: the informed cells in scan order with their categories, the pending cells
// as bits, and the samples outside the mask counted, on widths around a word of 64 cells,
// with NODATA and 0 both pending, with and without a mask.
TEST(SampleCellLists, AreTheListsOfTheReferencePass) {
  std::mt19937 random(64);
  const struct { int columns, rows; } extents[] = {{1, 1}, {1, 130}, {63, 3}, {64, 2}, {65, 7}, {130, 41}, {200, 1}};
  for (const auto& extent : extents) {
    for (const bool masked : {false, true}) {
      SampleGrid samples;
      samples.sampleColumns = extent.columns;
      samples.sampleRows = extent.rows;
      std::uniform_int_distribution<int> roll(0, 9);
      for (std::int64_t i = 0; i < samples.cellCount(); ++i) {
        const int r = roll(random);
        samples.values.push_back(r < 4 ? 0 : r < 6 ? NODATA_VALUE : r - 5);
      }
      std::optional<StudyAreaMask> mask;
      if (masked) {
        StudyAreaMask m;
        m.columns = extent.columns;
        m.rows = extent.rows;
        for (std::int64_t i = 0; i < samples.cellCount(); ++i) m.inside.push_back(roll(random) < 7 ? 1 : 0);
        mask = std::move(m);
      }
      const StudyAreaMask* maskOrNull = mask ? &*mask : nullptr;
      const std::string what =
          std::to_string(extent.columns) + " x " + std::to_string(extent.rows) + (masked ? ", masked" : "");
      const SampleCellLists lists = buildSampleCellLists(samples, maskOrNull);
      CellList informed;
      CellList pending;
      const int total = buildCellLists(samples, maskOrNull, informed, pending);
      ASSERT_EQ(lists.totalCells, total) << what;
      ASSERT_EQ(lists.informedCells.count, informed.count) << what;
      std::int64_t ignored = 0;
      for (int row = 1; row <= extent.rows; ++row) {
        for (int column = 1; column <= extent.columns; ++column) {
          if (!isUninformedValue(samples.sampleValue(column, row)) && mask && !mask->contains(column, row)) ++ignored;
        }
      }
      EXPECT_EQ(lists.ignoredSamples, ignored) << what;
      for (int position = 1; position <= informed.count; ++position) {
        const Cell cell = informed.at(position);
        ASSERT_EQ(lists.informedCells.at(position).column, cell.column) << what << ", position " << position;
        ASSERT_EQ(lists.informedCells.at(position).row, cell.row) << what << ", position " << position;
        ASSERT_EQ(lists.informedCategories[static_cast<std::size_t>(position - 1)],
                  samples.sampleValue(cell.column, cell.row))
            << what;
      }
      std::vector<std::uint64_t> pendingWords(lists.pendingWords.size(), 0);
      for (int position = 1; position <= pending.count; ++position) {
        const std::size_t scan = samples.index(pending.at(position).column, pending.at(position).row);
        pendingWords[scan / 64] |= std::uint64_t{1} << (scan % 64);
      }
      ASSERT_EQ(lists.pendingCount, pending.count) << what;
      EXPECT_EQ(lists.pendingWords, pendingWords) << what;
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

// The case's inputs as the run reads them, with the sample area as the output area.
void writeRunInputs(const testing::ScratchFolder& folder, const RandomCase& c, int realizations) {
  const RunParameters& p = c.parameters;
  const int n = p.categoryCount;
  std::string records;
  int recordCount = 0;
  char value[32];
  for (std::size_t lag = 1; lag < c.transitions.slotOfLag.size(); ++lag) {
    if (c.transitions.slotOfLag[lag] == 0) continue;
    ++recordCount;
    records += std::to_string(lag);
    for (int from = 1; from <= n; ++from) {
      for (int to = 1; to <= n; ++to) {
        // Seventeen digits of the float widened to double read back as the same float.
        const float probability = c.transitions.at(from, to, static_cast<int>(lag));
        std::snprintf(value, sizeof value, " %.17g", static_cast<double>(probability));
        records += value;
      }
    }
    records += "\n";
  }
  const std::string extents = std::to_string(c.samples.sampleColumns) + " " + std::to_string(c.samples.sampleRows);
  std::string parameters = std::to_string(n) + " " + std::to_string(p.seed) + " " + std::to_string(realizations) +
                           "\n" + extents + " 10\n" + std::to_string(recordCount) + " " +
                           std::to_string(p.searchRadius) + "\n";
  for (int k = 0; k < n; ++k) {
    std::snprintf(value, sizeof value, "%.17g ", static_cast<double>(p.proportions[static_cast<std::size_t>(k)]));
    parameters += value;
  }
  folder.write("PARAMETERS.TXT", parameters + "\n" + records);
  std::string samples = extents + "\n0 0\n";
  for (int row = 1; row <= c.samples.sampleRows; ++row) {
    for (int column = 1; column <= c.samples.sampleColumns; ++column) {
      samples += std::to_string(c.samples.sampleValue(column, row)) + " ";
    }
    samples += "\n";
  }
  folder.write("SAMPLES.TXT", samples);
}

// The cell (column, row) of a realization file: the rows follow the six header lines,
// each two blanks and then a field of two characters per column.
int realizationFileCell(const std::string& text, int column, int row) {
  std::size_t start = 0;
  for (int line = 1; line < 6 + row; ++line) start = text.find('\n', start) + 1;
  return std::stoi(text.substr(start + 2 + 2 * static_cast<std::size_t>(column - 1), 2));
}

TEST(FastPass, RunsGiveTheReferenceRealizationsAtOneTwoAndThreeThreads) {
  // Whole runs of random cases, their realizations shared among the workers and each
  // started from its own generator state, against the reference pass run realization
  // after realization on one generator.
  std::mt19937 random(19);
  const CaseShape shape{12, 12, 6, {-1, 0, 1, 2, 3, 6, 15}, 12, 100};
  constexpr int REALIZATIONS = 4;
  for (int caseNumber = 0; caseNumber < 24; ++caseNumber) {
    RandomCase c = makeCase(random, shape);
    c.mask.reset();
    std::vector<CategoryGrid> expected;
    CongruentialGenerator generator{c.parameters.seed};
    CellList informed;
    CellList pending;
    for (int realization = 1; realization <= REALIZATIONS; ++realization) {
      CategoryGrid grid;
      copySamplesToGrid(c.samples, nullptr, grid);
      buildCellLists(c.samples, nullptr, informed, pending);
      referenceSimulationPass(c.parameters, c.transitions, generator, grid, informed, pending);
      expected.push_back(std::move(grid));
    }
    for (const int threads : {1, 2, 3}) {
      const testing::ScratchFolder folder;
      writeRunInputs(folder, c, REALIZATIONS);
      std::FILE* console = std::tmpfile();
      {
        const testing::WorkingDirectory here(folder.path());
        runCatfield(console, console, threads);
      }
      std::fclose(console);
      for (int realization = 1; realization <= REALIZATIONS; ++realization) {
        const std::string text = folder.read("REALIZ0" + std::to_string(realization) + ".TXT");
        const CategoryGrid& grid = expected[static_cast<std::size_t>(realization - 1)];
        for (int row = 1; row <= grid.rows; ++row) {
          for (int column = 1; column <= grid.columns; ++column) {
            ASSERT_EQ(realizationFileCell(text, column, row), grid.at(column, row))
                << "case " << caseNumber << ", " << threads << " threads, realization " << realization << ", cell "
                << column << "," << row;
          }
        }
      }
    }
  }
}

// A case of the given extents and share of informed samples, its parameters and
// transitions drawn as makeCase draws them.
RandomCase makeCaseOfExtents(std::mt19937& random, int columns, int rows, int informedPermille, int radius,
                             int maxCategories) {
  // Lags up to one and a half windows, the window no wider than the grid reaches.
  const auto window = static_cast<int>(std::clamp<std::int64_t>(radius, 1, std::int64_t{columns} + rows));
  RandomCase c = makeCase(random, CaseShape{1, 1, maxCategories, {radius}, 3 * window / 2 + 1, 0});
  c.samples.sampleColumns = columns;
  c.samples.sampleRows = rows;
  c.samples.values.assign(static_cast<std::size_t>(c.samples.cellCount()), 0);
  std::uniform_int_distribution<int> roll(0, 999);
  std::uniform_int_distribution<int> category(1, c.parameters.categoryCount);
  for (std::int32_t& value : c.samples.values) value = roll(random) < informedPermille ? category(random) : 0;
  c.mask.reset();
  return c;
}

// Grids of many times the steps the path thread may run ahead, so that its ring is
// handed round many times, and that end in the middle of a handover.
struct LongPathCase {
  int columns, rows, informedPermille, radius, maxCategories;
};
constexpr std::array<LongPathCase, 6> LONG_PATH_CASES{{
    {240, 180, 10, 12, 6},  // many steps and few samples: the searches reach far
    {613, 71, 100, 4, 6},   // a dense short window
    {37, 1109, 2, 40, 6},   // tall, sparse, a wide window
    {129, 129, 0, 6, 6},    // no samples at all
    {200, 203, 999, 3, 6},  // almost every cell informed: few steps
    {300, 301, 50, 1, 98},  // short searches and long draws: the draws fall behind
}};

TEST(FastPass, PathAndDrawsOnThreadsOfTheirOwnGiveTheSerialRealization) {
  std::mt19937 random(24);
  for (const LongPathCase& shape : LONG_PATH_CASES) {
    const RandomCase c =
        makeCaseOfExtents(random, shape.columns, shape.rows, shape.informedPermille, shape.radius, shape.maxCategories);
    const std::string label = std::to_string(shape.columns) + " x " + std::to_string(shape.rows);
    const SampleCellLists lists = buildSampleCellLists(c.samples);
    const FastPassTables tables = makeFastPassTables(c.parameters, c.transitions, shape.columns, shape.rows);
    FastPassWorkspace serial = makeFastPassWorkspace(shape.columns, shape.rows, shape.radius);
    FastPassWorkspace threaded = makeFastPassWorkspace(shape.columns, shape.rows, shape.radius);
    CongruentialGenerator serialGenerator{c.parameters.seed};
    CongruentialGenerator threadedGenerator{c.parameters.seed};
    // Realizations one after the other: the path, the draws or both on threads of their
    // own, each draw at once or one step later on the calling thread, the draws on one
    // thread or shared by several.
    struct Threads {
      bool path, draws, drawLater;
      int drawThreads;
    };
    for (const Threads threads :
         {Threads{true, false, false, 1}, Threads{true, false, true, 1}, Threads{false, true, false, 1},
          Threads{true, true, false, 1}, Threads{false, true, false, 2}, Threads{true, true, false, 3}}) {
      serial.drawLater = threaded.drawLater = threads.drawLater;
      PassThreads onThreads;
      onThreads.pathOnOwnThread = threads.path;
      onThreads.drawsOnOwnThread = threads.draws;
      onThreads.drawThreads = threads.drawThreads;
      fastSimulationPass(c.parameters, tables, lists, serialGenerator, serial);
      fastSimulationPass(c.parameters, tables, lists, threadedGenerator, threaded, onThreads);
      const std::string what = label + (threads.path ? ", path thread" : "") +
                               (threads.draws ? ", " + std::to_string(threads.drawThreads) + " draw threads" : "");
      ASSERT_EQ(threadedGenerator.state, serialGenerator.state) << what;
      ASSERT_EQ(threaded.categories, serial.categories) << what;
      ASSERT_EQ(threaded.index.positions, serial.index.positions) << what;
    }
  }
}

// Grids of many epochs, for the searches in epochs against the serial pass.
enum class EpochMask { None, Band, RandomCells };
struct EpochCase {
  int columns, rows, informedPermille, radius, maxCategories;
  EpochMask mask;
};
constexpr int LARGEST_RADIUS = std::numeric_limits<int>::max();
constexpr int LOWEST_RADIUS = std::numeric_limits<int>::min();
constexpr std::array<EpochCase, 9> EPOCH_CASES{{
    {600, 400, 1, 40, 4, EpochMask::None},            // sparse, a wide window: corrections reach far
    {600, 400, 1, 40, 4, EpochMask::Band},            // the same inside a band
    {514, 262, 30, 3, 98, EpochMask::None},           // a short window and many categories
    {360, 340, 0, 2, 6, EpochMask::RandomCells},      // no samples, the smallest window with a cell
    {800, 180, 200, 12, 30, EpochMask::RandomCells},  // dense samples
    {122, 1800, 5, 300, 3, EpochMask::None},          // a window beyond the grid
    // The extreme radii the readers accept: a reach that must be clamped to the grid
    // before it is added to a column or row, and a window without a cell.
    {240, 200, 1, LARGEST_RADIUS, 5, EpochMask::None},
    {320, 220, 3, 46341, 21, EpochMask::Band},
    {260, 200, 2, LOWEST_RADIUS, 3, EpochMask::RandomCells},
}};

TEST(FastPass, SearchesInEpochsGiveTheSerialRealization) {
  std::mt19937 random(31);
  for (const EpochCase& shape : EPOCH_CASES) {
    RandomCase c =
        makeCaseOfExtents(random, shape.columns, shape.rows, shape.informedPermille, shape.radius, shape.maxCategories);
    std::optional<StudyAreaMask> mask;
    if (shape.mask != EpochMask::None) {
      StudyAreaMask m;
      m.columns = shape.columns;
      m.rows = shape.rows;
      m.inside.resize(static_cast<std::size_t>(shape.columns) * static_cast<std::size_t>(shape.rows));
      std::uniform_int_distribution<int> roll(0, 3);
      for (int row = 1; row <= m.rows; ++row) {
        for (int column = 1; column <= m.columns; ++column) {
          const bool inside = shape.mask == EpochMask::RandomCells
                                  ? roll(random) != 0
                                  : std::abs(column - row * m.columns / m.rows) * 3 <= m.columns;
          m.inside[static_cast<std::size_t>((row - 1) * m.columns + column - 1)] = inside ? 1 : 0;
          m.insideCount += inside ? 1 : 0;
        }
      }
      mask = std::move(m);
    }
    const SampleCellLists lists = buildSampleCellLists(c.samples, mask ? &*mask : nullptr);
    ASSERT_GT(lists.pendingCount, 8 * MAX_EPOCH_STEPS) << "many epochs";
    const FastPassTables tables = makeFastPassTables(c.parameters, c.transitions, shape.columns, shape.rows);
    FastPassWorkspace serial = makeFastPassWorkspace(shape.columns, shape.rows, shape.radius);
    CongruentialGenerator serialGenerator{c.parameters.seed};
    FastPassWorkspace epochs = makeFastPassWorkspace(shape.columns, shape.rows, shape.radius);
    PassThreads inEpochs;
    inEpochs.pathOnOwnThread = inEpochs.drawsOnOwnThread = true;
    CongruentialGenerator epochsGenerator{c.parameters.seed};
    // Realizations one after the other, each from the generator state the last one left.
    struct Threads {
      int search, draws;
    };
    for (const Threads threads : {Threads{1, 1}, Threads{2, 1}, Threads{3, 1}, Threads{3, 2}}) {
      inEpochs.searchThreads = threads.search;
      inEpochs.drawThreads = threads.draws;
      fastSimulationPass(c.parameters, tables, lists, serialGenerator, serial);
      fastSimulationPass(c.parameters, tables, lists, epochsGenerator, epochs, inEpochs);
      const std::string what = std::to_string(shape.columns) + " x " + std::to_string(shape.rows) + ", " +
                               std::to_string(threads.search) + " search threads, " + std::to_string(threads.draws) +
                               " draw threads";
      ASSERT_EQ(epochsGenerator.state, serialGenerator.state) << what;
      ASSERT_EQ(epochs.informedCount, serial.informedCount) << what;
      ASSERT_EQ(epochs.index.positions, serial.index.positions) << what;
      ASSERT_EQ(epochs.index.rowBits, serial.index.rowBits) << what;
      ASSERT_EQ(epochs.categories, serial.categories) << what;
    }
  }
}

TEST(FastPass, AStopRequestEndsAPassOnThreeThreadsAndMore) {
  // The search stops on the request; the path and draw threads and the other search
  // threads, which never look at it, must end too, both while they wait for the search
  // and while it waits for them.
  std::mt19937 random(7);
  for (const LongPathCase& shape : {LongPathCase{400, 300, 10, 12, 6}, LONG_PATH_CASES[5]}) {
    const RandomCase c =
        makeCaseOfExtents(random, shape.columns, shape.rows, shape.informedPermille, shape.radius, shape.maxCategories);
    const SampleCellLists lists = buildSampleCellLists(c.samples);
    ASSERT_GT(lists.pendingCount, 0xFFFF) << "the search looks at the request every 65536 steps";
    FastPassWorkspace workspace = makeFastPassWorkspace(shape.columns, shape.rows, shape.radius);
    PassThreads threads;
    threads.pathOnOwnThread = threads.drawsOnOwnThread = true;
    threads.drawThreads = shape.maxCategories > 10 ? 3 : 1;
    const std::atomic<bool> stop{true};
    const ScopedStopFlag scoped(&stop);
    // One search thread, or three searching in epochs.
    for (const int searchThreads : {1, 3}) {
      threads.searchThreads = searchThreads;
      CongruentialGenerator generator{c.parameters.seed};
      EXPECT_THROW(
          fastSimulationPass(c.parameters, makeFastPassTables(c.parameters, c.transitions, shape.columns, shape.rows),
                             lists, generator, workspace, threads),
          RunError)
          << searchThreads << " search threads";
    }
  }
}

TEST(FastPass, AStopRequestRaisedDuringAPassInEpochsEndsIt) {
  // Raised from another thread once the pass has begun, so that it most likely finds the
  // helpers in the middle of an epoch; a pass of four million steps lasts far longer
  // than the wait, and a request that comes before the first look ends the pass too.
  std::mt19937 random(8);
  const RandomCase c = makeCaseOfExtents(random, 2000, 2000, 1, 20, 5);
  const SampleCellLists lists = buildSampleCellLists(c.samples);
  FastPassWorkspace workspace = makeFastPassWorkspace(2000, 2000, 20);
  PassThreads threads;
  threads.pathOnOwnThread = threads.drawsOnOwnThread = true;
  threads.searchThreads = 3;
  std::atomic<bool> stop{false};
  const ScopedStopFlag scoped(&stop);
  std::thread raiser([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.store(true);
  });
  CongruentialGenerator generator{c.parameters.seed};
  EXPECT_THROW(fastSimulationPass(c.parameters, makeFastPassTables(c.parameters, c.transitions, 2000, 2000), lists,
                                  generator, workspace, threads),
               RunError);
  raiser.join();
}

TEST(FastPass, OneRealizationGivesTheSameFilesOnAnyNumberOfThreads) {
  // One realization on more threads than realizations: on two threads its path is taken
  // on a thread of its own, on three its draws too, on six its searches in epochs and on
  // twelve its draws shared as well; every file keeps the bytes of the run on one thread.
  std::mt19937 random(2024);
  for (const LongPathCase& shape : LONG_PATH_CASES) {
    const RandomCase c =
        makeCaseOfExtents(random, shape.columns, shape.rows, shape.informedPermille, shape.radius, shape.maxCategories);
    std::map<std::string, std::string> oneThread;
    for (const int threads : {1, 2, 3, 6, 12}) {
      const testing::ScratchFolder folder;
      writeRunInputs(folder, c, 1);
      std::FILE* console = std::tmpfile();
      {
        const testing::WorkingDirectory here(folder.path());
        runCatfield(console, console, threads);
      }
      std::fclose(console);
      const std::map<std::string, std::string> files = folder.snapshot();
      if (threads == 1) {
        oneThread = files;
      } else {
        ASSERT_EQ(files, oneThread) << shape.columns << " x " << shape.rows << ", " << threads << " threads";
      }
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
      const std::uint64_t steps =
          2 * static_cast<std::uint64_t>(lists.pendingCount) * static_cast<std::uint64_t>(r - 1);
      ASSERT_EQ(generatorStateAfter(first, steps - 1), sequential.state) << r;
    }
    for (int i = 0; i < 2 * lists.pendingCount; ++i) nextUniform(sequential, GENERATOR_BIT_COUNT);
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
    fastSimulationPass(parameters, makeFastPassTables(parameters, transitions, columns, rows), lists, generator,
                       workspace);
    const std::int64_t held = bytesOf(workspace.informedCells.entries) + bytesOf(workspace.pending.words) +
                              bytesOf(workspace.pending.groupCounts) + bytesOf(workspace.pending.levelCounts) +
                              bytesOf(workspace.pending.levelStarts) + bytesOf(workspace.index.positions) +
                              bytesOf(workspace.index.rowBits) + bytesOf(workspace.categories);
    const std::int64_t planned = fastPassWorkspaceBytes(columns, rows, radius);
    EXPECT_LE(held, planned) << columns << " x " << rows;
    EXPECT_GE(held, planned - 256) << columns << " x " << rows;
  }
}

// Runs `work` in a forked child whose address space may grow by `extraBytes` only, and
// returns what it gives (or why it failed): too little for a thread's stack, so every
// thread started beyond the calling one fails.
std::string inChildWithAddressSpace(std::int64_t extraBytes, const std::function<std::string()>& work) {
  const testing::ChildAnswer answer = testing::answerInChild([&] {
    const auto bytes = static_cast<rlim_t>(testing::addressSpaceInUse() + extraBytes);
    const rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return std::string("no limit");
    return work();
  });
  return answer.exitedCleanly ? answer.text
                              : answer.text + " (the child ended with status " + std::to_string(answer.status) + ")";
}

std::string realizationText(const std::vector<std::uint8_t>& categories, std::int32_t generatorState) {
  return std::string(categories.begin(), categories.end()) + " " + std::to_string(generatorState);
}

TEST(FastPass, ThreadsThatCannotStartLeaveTheWorkToThoseThatCould) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve terabytes of address space; an address-space limit cannot apply";
#else
  std::mt19937 random(606);
  const RandomCase c = makeCaseOfExtents(random, 200, 150, 2, 30, 5);
  RunInputs inputs;
  inputs.parameters = c.parameters;
  inputs.parameters.realizationCount = 3;
  inputs.parameters.outputColumns = 200;
  inputs.parameters.outputRows = 150;
  inputs.transitions = c.transitions;
  inputs.samples = c.samples;
  inputs.composeFiles = false;
  prepareInputs(inputs, false);
  inputs.threadBudget = 12;
  const LocalRealizations local{1, 1, 3};
  // The realizations one after the other on the calling thread.
  std::string serial;
  {
    auto slot = makeSlot(inputs);
    for (int r = 1; r <= 3; ++r) {
      produceRealization(inputs, r, *slot, 1);
      serial += realizationText(slot->workspace.categories, r);
    }
  }
  // A pass on 12 threads: the helpers cannot start, and the calling thread takes the pass
  // again from the start.
  const std::string onePass = inChildWithAddressSpace(std::int64_t{2} << 20, [&] {
    std::string text;
    auto slot = makeSlot(inputs);
    for (int r = 1; r <= 3; ++r) {
      produceRealization(inputs, r, *slot, 12);
      text += realizationText(slot->workspace.categories, r);
    }
    return text;
  });
  EXPECT_EQ(onePass, serial) << onePass.substr(0, 200);
  // Three workers, of which only some can start: they take all the realizations.
  const std::string pipeline = inChildWithAddressSpace(std::int64_t{12} << 20, [&] {
    std::string text;
    RealizationPipeline workers(inputs, 3, local);
    for (int j = 0; j < 3; ++j) {
      RealizationSlot& slot = workers.take(j);
      text += realizationText(slot.workspace.categories, slot.realizationIndex);
      workers.release(slot);
    }
    return text;
  });
  EXPECT_EQ(pipeline, serial) << pipeline.substr(0, 200);
#endif
}

}  // namespace
}  // namespace catfield
