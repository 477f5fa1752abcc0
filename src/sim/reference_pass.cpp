// The reference pass over plain cell lists, with the conditional table of every draw.
// SPDX-License-Identifier: MIT
#include "sim/reference_pass.hpp"

#include <algorithm>

#include "sim/conditional_distribution.hpp"
#include "sim/neighbour_search.hpp"
#include "sim/random_path.hpp"

namespace catfield {

// Prepares and runs one realization by plain list operations. The two cell lists and the grid are
// filled from the samples first, because the pass reads both and changes them in place. Each step
// of the pass moves one cell from the pending list to the informed list, so cells drawn earlier
// can serve as neighbours of later ones. The pass leaves the pending list empty, so the lists must
// be rebuilt before another realization.
int buildCellLists(const SampleGrid& samples, const StudyAreaMask* mask, CellList& informedCells,
                   CellList& pendingCells) {
  const auto cells = static_cast<std::size_t>(samples.cellCount());
  // Sized for the whole grid, not just the samples, since the pass later appends every drawn cell
  // here.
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
// The search has no end test, so the cell must be in the list.
void removePendingCell(CellList& pendingCells, Cell cell) {
  int position = 1;
  while (!(pendingCells.at(position) == cell)) ++position;
  // Shifting keeps the remaining cells in scan order, which decides what later indices address.
  // With 5 entries and position 3, entries 4 and 5 move to 3 and 4; for the last entry nothing
  // moves.
  for (int p = position; p < pendingCells.count; ++p) pendingCells.at(p) = pendingCells.at(p + 1);
  --pendingCells.count;
}
}  // namespace

void referenceSimulationPass(const RunParameters& parameters, const TransitionTable& transitions,
                             CongruentialGenerator& generator, CategoryGrid& realizationGrid, CellList& informedCells,
                             CellList& pendingCells) {
  const MarginalCumulative marginal = formMarginalCumulative(parameters);
  QuadrantNeighbours neighbours{};
  // Fixed before the loop, because each removal lowers the count.
  const int steps = pendingCells.count;
  for (int step = 0; step < steps; ++step) {
    const auto pathUniform = static_cast<float>(nextUniform(generator, GENERATOR_BIT_COUNT));
    // With 5 cells pending and a path value of 0.5, 5 * 0.5 + 1 = 3.5 gives index 3.
    const int drawnIndex = drawnIndexFor(pendingCells.count, pathUniform);
    const Cell currentCell = pendingCells.at(drawnIndex);
    const int neighbourCount = findQuadrantNeighbours(currentCell, informedCells, parameters.searchRadius, neighbours);
    // Drawn for every cell, after the search and before any distribution is formed.
    const double categoryUniform = nextUniform(generator, GENERATOR_BIT_COUNT);
    const int category = neighbourCount == 0
                             ? drawCategory(marginal.data(), parameters.categoryCount, categoryUniform)
                             : drawConditionalCategory(neighbours, currentCell, categoryUniform, realizationGrid,
                                                       parameters.categoryCount, transitions);
    realizationGrid.at(currentCell.column, currentCell.row) = category;
    // Appended only after the search, so a cell is never found as its own neighbour.
    informedCells.append(currentCell);
    removePendingCell(pendingCells, currentCell);
  }
}

}  // namespace catfield
