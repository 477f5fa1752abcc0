#include "sim/random_path.hpp"

#include <algorithm>
#include <bit>
#include <limits>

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

int buildCellLists(const SampleGrid& samples, CellList& informedCells, CellList& pendingCells) {
  informedCells.count = 0;
  pendingCells.count = 0;
  for (int row = 1; row <= samples.sampleRows; ++row) {
    for (int column = 1; column <= samples.sampleColumns; ++column) {
      if (isUninformedValue(samples.sampleValue(column, row))) {
        pendingCells.append({column, row});
      } else {
        informedCells.append({column, row});
      }
    }
  }
  return informedCells.count + pendingCells.count;
}

SampleCellLists buildSampleCellLists(const SampleGrid& samples) {
  const int cells = samples.sampleColumns * samples.sampleRows;
  SampleCellLists lists{CellList(cells), CellList(cells), 0, {}};
  lists.totalCells = buildCellLists(samples, lists.informedCells, lists.pendingCells);
  lists.pendingWords.assign((static_cast<std::size_t>(cells) + 63) / 64, 0);
  for (int p = 1; p <= lists.pendingCells.count; ++p) {
    const Cell cell = lists.pendingCells.at(p);
    const auto scan = static_cast<std::size_t>((cell.row - 1) * samples.sampleColumns + (cell.column - 1));
    lists.pendingWords[scan / 64] |= std::uint64_t{1} << (scan % 64);
  }
  return lists;
}

void copySamplesToGrid(const SampleGrid& samples, CategoryGrid& realizationGrid) {
  for (int row = 1; row <= samples.sampleRows; ++row) {
    const auto* source = &samples.values[SampleGrid::index(1, row)];
    std::copy(source, source + samples.sampleColumns, &realizationGrid.at(1, row));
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

FastPassWorkspace makeFastPassWorkspace(const SampleGrid& samples, const TransitionTable& transitions) {
  FastPassWorkspace workspace;
  const int cells = samples.sampleColumns * samples.sampleRows;
  workspace.informedCells = CellList(cells);
  resetInformedIndex(workspace.index, samples.sampleColumns, samples.sampleRows);
  workspace.categories.assign(static_cast<std::size_t>(cells), 0);
  workspace.lags = makeLagTable();
  workspace.transposedTransitions = transposeTransitions(transitions);
  const std::size_t words = (static_cast<std::size_t>(cells) + 63) / 64 + PENDING_BLOCK_WORDS;
  workspace.pending.words.reserve(words);
  workspace.pending.wordCounts.reserve(words);
  workspace.pending.blockTree.reserve(2 * words / PENDING_BLOCK_WORDS + 1);
  return workspace;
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
                        const SampleCellLists& sampleLists, CongruentialGenerator& generator,
                        CategoryGrid& realizationGrid, FastPassWorkspace& workspace) {
  const MarginalCumulative marginal = formMarginalCumulative(parameters);
  CellList& informedCells = workspace.informedCells;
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
  for (int position = 1; position <= sampleLists.informedCells.count; ++position) {
    const Cell cell = sampleLists.informedCells.at(position);
    informedCells.append(cell);
    markInformed(index, cell, position);
    // Informed sample values are categories 1..N: checked when the samples are read.
    categories[scanOf(cell)] = static_cast<std::uint8_t>(realizationGrid.at(cell.column, cell.row));
  }
  const int steps = sampleLists.pendingCells.count;
  resetPendingSet(workspace.pending, sampleLists.pendingWords);
  const std::uint8_t* lagOf = workspace.lags.lagBySquaredDistance.data();

  // The path does not depend on the field: the next cell is taken from the pending set
  // (with the next path value) before the current cell is searched and drawn, so that
  // the processor overlaps the two. The generator is still called in the same order:
  // the path value of a step, then its category value, then the next step's path value.
  const auto takeNext = [&](int remaining) {
    const auto pathUniform = static_cast<float>(nextUniform(generator, GENERATOR_BIT_COUNT));
    return takePending(workspace.pending, drawnIndexFor(remaining, pathUniform));
  };
  int nextScan = steps > 0 ? takeNext(steps) : 0;
  QuadrantNeighbours neighbours{};
  for (int step = 0; step < steps; ++step) {
    const int scan = nextScan;
    const Cell currentCell{scan % columns + 1, scan / columns + 1};
    const double categoryUniform = nextUniform(generator, GENERATOR_BIT_COUNT);
    if (step + 1 < steps) nextScan = takeNext(steps - step - 1);
    const int neighbourCount = findQuadrantNeighboursIndexed(currentCell, informedCells, index,
                                                             parameters.searchRadius, neighbours);
    int category = 0;
    if (neighbourCount == 0) {
      category = drawCategory(marginal.data(), parameters.categoryCount, categoryUniform);
    } else {
      for (QuadrantNeighbour& neighbour : neighbours) {
        if (neighbour.present == 0) continue;
        const int dx = neighbour.column - currentCell.column;
        const int dy = neighbour.row - currentCell.row;
        neighbour.category = categories[scanOf({neighbour.column, neighbour.row})];
        neighbour.lag = lagOf[dx * dx + dy * dy];
      }
      category = drawFromNeighbours(neighbours, categoryUniform, parameters.categoryCount, transitions,
                                    workspace.transposedTransitions);
    }
    categories[static_cast<std::size_t>(scan)] = static_cast<std::uint8_t>(category);
    informedCells.append(currentCell);
    markInformed(index, currentCell, informedCells.count);
  }

  // Every cell of the sample area is informed now; its value goes to the grid.
  for (int row = 1; row <= index.rows; ++row) {
    const std::uint8_t* source = &categories[scanOf({1, row})];
    std::copy(source, source + columns, &realizationGrid.at(1, row));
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
