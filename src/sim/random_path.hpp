#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "app/capacities.hpp"
#include "app/grid_types.hpp"
#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"
#include "sim/congruential_generator.hpp"
#include "sim/neighbour_search.hpp"

namespace catfield {

// Cumulative marginal proportions c(1..N) at indices 0..N-1, normalised by their sum.
using MarginalCumulative = std::array<double, MAX_CATEGORIES>;

// The smallest k in 1..N with cumulative[k - 1] >= u (an equal value selects), or
// N + 1 when there is none.
int drawCategory(const double* cumulative, int categoryCount, double u);

// Sums the proportions in double in category order, then divides each partial sum by
// the total, so that c(N) is exactly 1. The proportions are checked to have a positive
// sum when the parameters are read.
MarginalCumulative formMarginalCumulative(const RunParameters& parameters);

// Rebuilds both lists from the sample grid in scan order (rows outer, columns inner):
// a value other than 0 and NODATA_VALUE is informed, the others are pending. Returns
// totalCells.
int buildCellLists(const SampleGrid& samples, CellList& informedCells, CellList& pendingCells);

// The straightforward pass: draws every pending cell in the order the generator gives,
// with a linear scan of informedCells for the neighbours and a search-and-shift
// removal from pendingCells. Two generator calls per cell, the path value first.
void simulationPass(const RunParameters& parameters, const TransitionTable& transitions,
                    CongruentialGenerator& generator, CategoryGrid& realizationGrid,
                    CellList& informedCells, CellList& pendingCells);

// The order-keeping pending list as positions 1..count of the initial (scan-order)
// list that are still pending, in a Fenwick tree: the k-th remaining position is found
// and removed in O(log count). It addresses exactly the entry that the search-and-shift
// list holds at position k, since removal there keeps the remaining entries in order.
struct PendingPositions {
  std::vector<std::int32_t> tree;  // tree[i] for i in 1..count
  int count = 0;
  int highBit = 0;
};

void resetPendingPositions(PendingPositions& pending, int count);
// Returns the k-th still pending position (1 <= k <= remaining) and removes it.
int takePendingPosition(PendingPositions& pending, int k);

// What the fast pass needs beside the realization grid, rebuilt for every realization.
struct FastPassWorkspace {
  CellList informedCells{0};
  PendingPositions pending;
  InformedIndex index;
};

// The cell lists of the samples in scan order, built once: every realization starts
// from them.
struct SampleCellLists {
  CellList informedCells{0};
  CellList pendingCells{0};
  int totalCells = 0;
};
SampleCellLists buildSampleCellLists(const SampleGrid& samples);

// Allocates a workspace for the sample area, once per worker.
FastPassWorkspace makeFastPassWorkspace(const SampleGrid& samples);

// The fast pass: the same realization, the same generator calls and the same order of
// informedCells as simulationPass, with the pending list as PendingPositions and the
// neighbour search through the informed-cell index.
void fastSimulationPass(const RunParameters& parameters, const TransitionTable& transitions,
                        const SampleCellLists& sampleLists, CongruentialGenerator& generator,
                        CategoryGrid& realizationGrid, FastPassWorkspace& workspace);

// Position (1..pendingCount) addressed by a path value: pendingCount * pathUniform + 1
// truncated, in double where the product and the sum are exact.
inline int drawnIndexFor(int pendingCount, float pathUniform) {
  return static_cast<int>(static_cast<double>(pendingCount) * static_cast<double>(pathUniform) + 1.0);
}

// Copies the sample values over the sample area of the grid, every value as read.
void copySamplesToGrid(const SampleGrid& samples, CategoryGrid& realizationGrid);

}  // namespace catfield
