#include "sim/random_path.hpp"

#include <algorithm>
#include <bit>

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

FastPassWorkspace makeFastPassWorkspace(const SampleGrid& samples) {
  FastPassWorkspace workspace;
  const int cells = samples.sampleColumns * samples.sampleRows;
  workspace.informedCells = CellList(cells);
  resetInformedIndex(workspace.index, samples.sampleColumns, samples.sampleRows);
  workspace.pending.words.reserve((static_cast<std::size_t>(cells) + 63) / 64);
  workspace.pending.wordTree.reserve((static_cast<std::size_t>(cells) + 63) / 64 + 1);
  return workspace;
}

void resetPendingSet(PendingSet& pending, const std::vector<std::uint64_t>& initialWords) {
  pending.words = initialWords;
  const std::size_t count = initialWords.size();
  pending.wordTree.assign(count + 1, 0);
  // Linear Fenwick build: each node passes its sum on to its parent.
  for (std::size_t i = 1; i <= count; ++i) {
    pending.wordTree[i] += std::popcount(initialWords[i - 1]);
    const std::size_t parent = i + (i & (~i + 1));
    if (parent <= count) pending.wordTree[parent] += pending.wordTree[i];
  }
  pending.highBit = 1;
  while (static_cast<std::size_t>(pending.highBit) * 2 <= count) pending.highBit *= 2;
}

int takePending(PendingSet& pending, int k) {
  const int wordCount = static_cast<int>(pending.words.size());
  int word = 0;  // the number of whole words before the one that holds the k-th bit
  for (int step = pending.highBit; step > 0; step >>= 1) {
    const int next = word + step;
    if (next <= wordCount && pending.wordTree[static_cast<std::size_t>(next)] < k) {
      word = next;
      k -= pending.wordTree[static_cast<std::size_t>(next)];
    }
  }
  std::uint64_t bits = pending.words[static_cast<std::size_t>(word)];
  for (int skipped = 1; skipped < k; ++skipped) bits &= bits - 1;  // drop the k - 1 lowest
  const int bit = std::countr_zero(bits);
  pending.words[static_cast<std::size_t>(word)] &= ~(std::uint64_t{1} << bit);
  for (int i = word + 1; i <= wordCount; i += i & -i) --pending.wordTree[static_cast<std::size_t>(i)];
  return word * 64 + bit;
}

void fastSimulationPass(const RunParameters& parameters, const TransitionTable& transitions,
                        const SampleCellLists& sampleLists, CongruentialGenerator& generator,
                        CategoryGrid& realizationGrid, FastPassWorkspace& workspace) {
  const MarginalCumulative marginal = formMarginalCumulative(parameters);
  CellList& informedCells = workspace.informedCells;
  InformedIndex& index = workspace.index;
  std::fill(index.positions.begin(), index.positions.end(), 0);
  informedCells.count = 0;
  for (int position = 1; position <= sampleLists.informedCells.count; ++position) {
    const Cell cell = sampleLists.informedCells.at(position);
    informedCells.append(cell);
    index.at(cell.column, cell.row) = position;
  }
  const int steps = sampleLists.pendingCells.count;
  const int columns = index.columns;
  resetPendingSet(workspace.pending, sampleLists.pendingWords);

  QuadrantNeighbours neighbours{};
  for (int step = 0; step < steps; ++step) {
    const auto pathUniform = static_cast<float>(nextUniform(generator, GENERATOR_BIT_COUNT));
    const int drawnIndex = drawnIndexFor(steps - step, pathUniform);
    const int scan = takePending(workspace.pending, drawnIndex);
    const Cell currentCell{scan % columns + 1, scan / columns + 1};
    const int neighbourCount = findQuadrantNeighboursIndexed(currentCell, informedCells, index,
                                                             parameters.searchRadius, neighbours);
    const double categoryUniform = nextUniform(generator, GENERATOR_BIT_COUNT);
    const int category =
        neighbourCount == 0
            ? drawCategory(marginal.data(), parameters.categoryCount, categoryUniform)
            : drawConditionalCategory(neighbours, neighbourCount, currentCell, categoryUniform,
                                      realizationGrid, parameters.categoryCount, transitions);
    realizationGrid.at(currentCell.column, currentCell.row) = category;
    informedCells.append(currentCell);
    index.at(currentCell.column, currentCell.row) = informedCells.count;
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
