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
