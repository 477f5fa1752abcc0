#include "sim/random_path.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <type_traits>

#include "sim/conditional_distribution.hpp"
#include "sim/neighbour_search.hpp"

namespace catfield {

int drawCategory(const double* cumulative, int categoryCount, double u) {
  for (int k = 1; k <= categoryCount; ++k) {
    if (cumulative[k - 1] >= u) return k;
  }
  return categoryCount + 1;
}

MarginalCumulative formMarginalCumulative(const RunParameters& parameters) {
  MarginalCumulative cumulative{};
  const int n = parameters.categoryCount;
  double sum = 0.0;
  for (int k = 1; k <= n; ++k) {
    sum += static_cast<double>(parameters.proportions[k - 1]);
    cumulative[k - 1] = sum;
  }
  const double total = sum;
  for (int k = 1; k <= n; ++k) cumulative[k - 1] /= total;
  return cumulative;
}

namespace {
bool insideStudyArea(const StudyAreaMask* mask, int column, int row) {
  return mask == nullptr || mask->contains(column, row);
}
}  // namespace

int buildCellLists(const SampleGrid& samples, const StudyAreaMask* mask, CellList& informedCells,
                   CellList& pendingCells) {
  const auto cells = static_cast<std::size_t>(samples.cellCount());
  if (informedCells.entries.size() < cells) informedCells.entries.resize(cells);
  if (pendingCells.entries.size() < cells) pendingCells.entries.resize(cells);
  informedCells.count = 0;
  pendingCells.count = 0;
  for (int row = 1; row <= samples.sampleRows; ++row) {
    for (int column = 1; column <= samples.sampleColumns; ++column) {
      if (!insideStudyArea(mask, column, row)) continue;
      if (isUninformedValue(samples.sampleValue(column, row))) {
        pendingCells.append({column, row});
      } else {
        informedCells.append({column, row});
      }
    }
  }
  return informedCells.count + pendingCells.count;
}

SampleCellLists buildSampleCellLists(const SampleGrid& samples, const StudyAreaMask* mask) {
  SampleCellLists lists;
  const auto columns = static_cast<std::size_t>(samples.sampleColumns);
  lists.pendingWords.assign((static_cast<std::size_t>(samples.cellCount()) + 63) / 64, 0);
  std::int64_t informed = 0;
  for (int row = 1; row <= samples.sampleRows; ++row) {
    for (int column = 1; column <= samples.sampleColumns; ++column) {
      const bool uninformed = isUninformedValue(samples.sampleValue(column, row));
      if (!insideStudyArea(mask, column, row)) {
        if (!uninformed) ++lists.ignoredSamples;
        continue;
      }
      if (uninformed) {
        const std::size_t scan = static_cast<std::size_t>(row - 1) * columns + static_cast<std::size_t>(column - 1);
        lists.pendingWords[scan / 64] |= std::uint64_t{1} << (scan % 64);
        ++lists.pendingCount;
      } else {
        ++informed;
      }
    }
  }
  lists.informedCells = CellList(static_cast<std::size_t>(informed));
  lists.informedCategories.reserve(static_cast<std::size_t>(informed));
  for (int row = 1; row <= samples.sampleRows; ++row) {
    for (int column = 1; column <= samples.sampleColumns; ++column) {
      const std::int32_t value = samples.sampleValue(column, row);
      if (!insideStudyArea(mask, column, row) || isUninformedValue(value)) continue;
      lists.informedCells.append({column, row});
      // Informed sample values are categories 1..N: checked when the samples are read.
      lists.informedCategories.push_back(static_cast<std::uint8_t>(value));
    }
  }
  lists.totalCells = lists.informedCells.count + lists.pendingCount;
  return lists;
}

void copySamplesToGrid(const SampleGrid& samples, const StudyAreaMask* mask, CategoryGrid& realizationGrid) {
  if (realizationGrid.columns != samples.sampleColumns || realizationGrid.rows != samples.sampleRows) {
    realizationGrid = CategoryGrid(samples.sampleColumns, samples.sampleRows);
  }
  std::copy(samples.values.begin(), samples.values.end(), realizationGrid.cells.begin());
  if (mask == nullptr) return;
  for (std::size_t i = 0; i < realizationGrid.cells.size(); ++i) {
    if (mask->inside[i] == 0) realizationGrid.cells[i] = 0;
  }
}

namespace {
void removePendingCell(CellList& pendingCells, Cell cell) {
  int position = 1;
  while (!(pendingCells.at(position) == cell)) ++position;
  for (int p = position; p < pendingCells.count; ++p) pendingCells.at(p) = pendingCells.at(p + 1);
  --pendingCells.count;
}
}  // namespace

FastPassTables makeFastPassTables(const RunParameters& parameters, const TransitionTable& transitions,
                                  int sampleColumns, int sampleRows) {
  return FastPassTables{makeLagTable(parameters.searchRadius, sampleColumns, sampleRows),
                        transposeTransitions(transitions), hasFiniteNonNegativeEntries(transitions)};
}

FastPassWorkspace makeFastPassWorkspace(int sampleColumns, int sampleRows, int searchRadius) {
  FastPassWorkspace workspace;
  const auto cells = static_cast<std::size_t>(sampleColumns) * static_cast<std::size_t>(sampleRows);
  workspace.informedCells = CellList(static_cast<std::size_t>(linearScanLimit(searchRadius, sampleColumns, sampleRows)));
  resetInformedIndex(workspace.index, sampleColumns, sampleRows);
  workspace.categories.assign(cells, 0);
  const std::size_t words = (cells + 63) / 64 + PENDING_BLOCK_WORDS;
  workspace.pending.words.reserve(words);
  workspace.pending.wordCounts.reserve(words);
  workspace.pending.blockTree.reserve(2 * words / PENDING_BLOCK_WORDS + 2);
  return workspace;
}

std::int64_t fastPassWorkspaceBytes(int sampleColumns, int sampleRows, int searchRadius) {
  const std::int64_t cells = std::int64_t{sampleColumns} * sampleRows;
  const std::int64_t words = (cells + 63) / 64 + PENDING_BLOCK_WORDS;
  const std::int64_t rowWords = std::int64_t{sampleRows} * ((sampleColumns + 63) / 64);
  return cells * (sizeof(std::int32_t) + sizeof(std::uint8_t)) + rowWords * 8 + words * 9 +
         (2 * words / PENDING_BLOCK_WORDS + 2) * 4 +
         std::int64_t{linearScanLimit(searchRadius, sampleColumns, sampleRows)} * static_cast<std::int64_t>(sizeof(Cell));
}

namespace {
constexpr std::array<std::uint8_t, 256> BYTE_BIT_COUNT = [] {
  std::array<std::uint8_t, 256> counts{};
  for (unsigned byte = 0; byte < 256; ++byte) counts[byte] = static_cast<std::uint8_t>(std::popcount(byte));
  return counts;
}();
// BYTE_SELECT[byte][j]: the index of the (j + 1)-th set bit of the byte.
constexpr std::array<std::array<std::uint8_t, 8>, 256> BYTE_SELECT = [] {
  std::array<std::array<std::uint8_t, 8>, 256> select{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    int j = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (byte & (1U << bit)) select[byte][static_cast<std::size_t>(j++)] = static_cast<std::uint8_t>(bit);
    }
  }
  return select;
}();
}  // namespace

void resetPendingSet(PendingSet& pending, const std::vector<std::uint64_t>& initialWords) {
  const std::size_t blocks = (initialWords.size() + PENDING_BLOCK_WORDS - 1) / PENDING_BLOCK_WORDS;
  pending.blockCount = static_cast<int>(blocks);
  pending.words.assign(blocks * PENDING_BLOCK_WORDS, 0);
  std::copy(initialWords.begin(), initialWords.end(), pending.words.begin());
  pending.wordCounts.resize(pending.words.size());
  for (std::size_t w = 0; w < pending.words.size(); ++w) {
    pending.wordCounts[w] = static_cast<std::uint8_t>(std::popcount(pending.words[w]));
  }
  pending.highBit = 1;
  while (static_cast<std::size_t>(pending.highBit) * 2 <= blocks) pending.highBit *= 2;
  // Nodes past the last block hold a count no k reaches, so the descent needs no
  // bound test.
  pending.blockTree.assign(2 * static_cast<std::size_t>(pending.highBit) + 1, 0);
  std::fill(pending.blockTree.begin() + static_cast<std::ptrdiff_t>(blocks) + 1, pending.blockTree.end(),
            std::numeric_limits<std::int32_t>::max());
  // Linear Fenwick build: each node passes its sum on to its parent.
  for (std::size_t i = 1; i <= blocks; ++i) {
    for (int w = 0; w < PENDING_BLOCK_WORDS; ++w) {
      pending.blockTree[i] += pending.wordCounts[(i - 1) * PENDING_BLOCK_WORDS + static_cast<std::size_t>(w)];
    }
    const std::size_t parent = i + (i & (~i + 1));
    if (parent <= blocks) pending.blockTree[parent] += pending.blockTree[i];
  }
}

int takePending(PendingSet& pending, int k) {
  int block = 0;  // the number of whole blocks before the one that holds the k-th bit
  const std::int32_t* tree = pending.blockTree.data();
  for (int step = pending.highBit; step > 0; step >>= 1) {
    // Written without branches: the direction taken is as good as random.
    const std::int32_t below = tree[block + step];
    const std::int32_t right = -static_cast<std::int32_t>(below < k);  // all ones or zero
    block += step & right;
    k -= below & right;
  }
  int word = block * PENDING_BLOCK_WORDS;
  while (k > pending.wordCounts[static_cast<std::size_t>(word)]) k -= pending.wordCounts[static_cast<std::size_t>(word++)];
  // The k-th set bit of the word: whole bytes first, then within the byte.
  const std::uint64_t bits = pending.words[static_cast<std::size_t>(word)];
  int bit = 0;
  for (;;) {
    const auto byte = static_cast<unsigned>((bits >> bit) & 0xFFU);
    const int count = BYTE_BIT_COUNT[byte];
    if (k <= count) {
      bit += BYTE_SELECT[byte][static_cast<std::size_t>(k - 1)];
      break;
    }
    k -= count;
    bit += 8;
  }
  pending.words[static_cast<std::size_t>(word)] &= ~(std::uint64_t{1} << bit);
  --pending.wordCounts[static_cast<std::size_t>(word)];
  for (int i = block + 1; i <= pending.blockCount; i += i & -i) --pending.blockTree[static_cast<std::size_t>(i)];
  return word * 64 + bit;
}

void fastSimulationPass(const RunParameters& parameters, const TransitionTable& transitions,
                        const FastPassTables& tables, const SampleCellLists& sampleLists,
                        CongruentialGenerator& generator, FastPassWorkspace& workspace) {
  const MarginalCumulative marginal = formMarginalCumulative(parameters);
  CellList& informedCells = workspace.informedCells;
  const auto listCapacity = static_cast<int>(informedCells.entries.size());
  InformedIndex& index = workspace.index;
  const int columns = index.columns;
  const auto scanOf = [columns](Cell cell) {
    return static_cast<std::size_t>(cell.row - 1) * static_cast<std::size_t>(columns) +
           static_cast<std::size_t>(cell.column - 1);
  };
  std::vector<std::uint8_t>& categories = workspace.categories;
  std::fill(categories.begin(), categories.end(), 0);
  clearInformedIndex(index);
  informedCells.count = 0;
  workspace.informedCount = 0;
  const auto inform = [&](Cell cell) {
    ++workspace.informedCount;
    if (workspace.informedCount <= listCapacity) informedCells.append(cell);
    markInformed(index, cell, workspace.informedCount);
  };
  for (int position = 1; position <= sampleLists.informedCells.count; ++position) {
    const Cell cell = sampleLists.informedCells.at(position);
    inform(cell);
    categories[scanOf(cell)] = sampleLists.informedCategories[static_cast<std::size_t>(position - 1)];
  }
  const int steps = sampleLists.pendingCount;
  resetPendingSet(workspace.pending, sampleLists.pendingWords);
  const LagTable& lags = tables.lags;

  // The path and both uniforms of a step do not depend on the field, so the steps are
  // taken from the pending set PATH_LOOKAHEAD steps ahead of the search and the draw,
  // and the cache lines that the step will read and write are requested when it is
  // taken. The generator is still called in the same order: the path value of a step,
  // then its category value, then the next step's path value.
  struct AheadStep {
    std::uint32_t scan;
    std::int32_t column, row;
    double categoryUniform;
  };
  std::array<AheadStep, PATH_LOOKAHEAD> ahead;
  const std::vector<std::uint64_t>& rowBits = index.rowBits;
  const auto rowWords = static_cast<std::size_t>(index.rowWords);
  const auto take = [&](int step) {
    const auto pathUniform = static_cast<float>(nextUniform(generator, GENERATOR_BIT_COUNT));
    const auto scan = static_cast<std::uint32_t>(takePending(workspace.pending, drawnIndexFor(steps - step, pathUniform)));
    const std::uint32_t row = scan / static_cast<std::uint32_t>(columns);
    const std::uint32_t column = scan - row * static_cast<std::uint32_t>(columns);
    AheadStep& slot = ahead[static_cast<std::size_t>(step) % PATH_LOOKAHEAD];
    slot = {scan, static_cast<std::int32_t>(column) + 1, static_cast<std::int32_t>(row) + 1,
            nextUniform(generator, GENERATOR_BIT_COUNT)};
    // The cell's own category and position, and the occupancy and categories of the rows
    // next to it, where its nearest neighbours most often lie. A prefetch never faults;
    // the addresses are formed as integers, since those of the rows next to an edge row
    // lie outside the arrays.
    const auto prefetch = [](const void* base, std::int64_t byteOffset, auto forWriting) {
      __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(base) +
                                                       static_cast<std::uintptr_t>(byteOffset)),
                         decltype(forWriting)::value);
    };
    using Read = std::integral_constant<int, 0>;
    using Write = std::integral_constant<int, 1>;
    const auto rowBytes = static_cast<std::int64_t>(rowWords * sizeof(std::uint64_t));
    const std::uint64_t* bits = rowBits.data() + row * rowWords + column / 64;
    prefetch(categories.data(), scan, Write{});
    prefetch(index.positions.data(), std::int64_t{scan} * 4, Write{});
    prefetch(bits, 0, Read{});
    prefetch(bits, -rowBytes, Read{});
    prefetch(bits, rowBytes, Read{});
    prefetch(categories.data(), std::int64_t{scan} - columns, Read{});
    prefetch(categories.data(), std::int64_t{scan} + columns, Read{});
  };
  // The steps are taken in batches: in a loop that does nothing else, the processor
  // overlaps the cache misses of several descents of the pending set and the requests
  // of several steps, which it cannot across the search and draw of a cell.
  constexpr int BATCH = PATH_LOOKAHEAD / 2;
  for (int step = 0; step < std::min(steps, PATH_LOOKAHEAD); ++step) take(step);
  QuadrantNeighbours neighbours{};
  for (int step = 0; step < steps; ++step) {
    const AheadStep current = ahead[static_cast<std::size_t>(step) % PATH_LOOKAHEAD];
    if (step % BATCH == BATCH - 1) {
      // Slots up to this step's are free once its own is copied out.
      const int first = step + 1 + BATCH;
      for (int later = first; later < std::min(steps, first + BATCH); ++later) take(later);
    }
    const Cell currentCell{current.column, current.row};
    const int neighbourCount = findQuadrantNeighboursIndexed(currentCell, informedCells, workspace.informedCount,
                                                             index, parameters.searchRadius, neighbours);
    int category = 0;
    if (neighbourCount == 0) {
      category = drawCategory(marginal.data(), parameters.categoryCount, current.categoryUniform);
    } else {
      for (QuadrantNeighbour& neighbour : neighbours) {
        if (neighbour.present == 0) continue;
        const std::int64_t dx = neighbour.column - currentCell.column;
        const std::int64_t dy = neighbour.row - currentCell.row;
        neighbour.category = categories[scanOf({neighbour.column, neighbour.row})];
        neighbour.lag = lags.lag(dx * dx + dy * dy);
      }
      category = drawFromNeighbours(neighbours, current.categoryUniform, parameters.categoryCount, transitions,
                                    tables.transposedTransitions, tables.factorsFinite);
    }
    categories[current.scan] = static_cast<std::uint8_t>(category);
    inform(currentCell);
  }
}

void simulationPass(const RunParameters& parameters, const TransitionTable& transitions,
                    CongruentialGenerator& generator, CategoryGrid& realizationGrid,
                    CellList& informedCells, CellList& pendingCells) {
  const MarginalCumulative marginal = formMarginalCumulative(parameters);
  QuadrantNeighbours neighbours{};
  const int steps = pendingCells.count;
  for (int step = 0; step < steps; ++step) {
    const auto pathUniform = static_cast<float>(nextUniform(generator, GENERATOR_BIT_COUNT));
    const int drawnIndex = drawnIndexFor(pendingCells.count, pathUniform);
    const Cell currentCell = pendingCells.at(drawnIndex);
    const int neighbourCount =
        findQuadrantNeighbours(currentCell, informedCells, parameters.searchRadius, neighbours);
    // Drawn for every cell, after the search and before any distribution is formed.
    const double categoryUniform = nextUniform(generator, GENERATOR_BIT_COUNT);
    const int category =
        neighbourCount == 0
            ? drawCategory(marginal.data(), parameters.categoryCount, categoryUniform)
            : drawConditionalCategory(neighbours, neighbourCount, currentCell, categoryUniform,
                                      realizationGrid, parameters.categoryCount, transitions);
    realizationGrid.at(currentCell.column, currentCell.row) = category;
    informedCells.append(currentCell);
    removePendingCell(pendingCells, currentCell);
  }
}

}  // namespace catfield
