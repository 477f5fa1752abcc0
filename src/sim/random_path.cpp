#include "sim/random_path.hpp"

#include <algorithm>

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
  SampleCellLists lists{CellList(cells), CellList(cells), 0};
  lists.totalCells = buildCellLists(samples, lists.informedCells, lists.pendingCells);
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
  workspace.pending.tree.reserve(static_cast<std::size_t>(cells) + 1);
  return workspace;
}

void resetPendingPositions(PendingPositions& pending, int count) {
  pending.count = count;
  pending.tree.resize(static_cast<std::size_t>(count) + 1);
  pending.tree[0] = 0;
  // Every position present: node i covers the (i & -i) positions ending at i.
  for (int i = 1; i <= count; ++i) pending.tree[static_cast<std::size_t>(i)] = i & -i;
  pending.highBit = 1;
  while (pending.highBit * 2 <= count) pending.highBit *= 2;
}

int takePendingPosition(PendingPositions& pending, int k) {
  int position = 0;
  for (int step = pending.highBit; step > 0; step >>= 1) {
    const int next = position + step;
    if (next <= pending.count && pending.tree[static_cast<std::size_t>(next)] < k) {
      position = next;
      k -= pending.tree[static_cast<std::size_t>(next)];
    }
  }
  const int found = position + 1;
  for (int i = found; i <= pending.count; i += i & -i) --pending.tree[static_cast<std::size_t>(i)];
  return found;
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
  const CellList& scanPending = sampleLists.pendingCells;
  const int steps = scanPending.count;
  resetPendingPositions(workspace.pending, steps);

  QuadrantNeighbours neighbours{};
  for (int step = 0; step < steps; ++step) {
    const auto pathUniform = static_cast<float>(nextUniform(generator, GENERATOR_BIT_COUNT));
    const int drawnIndex = drawnIndexFor(steps - step, pathUniform);
    const Cell currentCell = scanPending.at(takePendingPosition(workspace.pending, drawnIndex));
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
