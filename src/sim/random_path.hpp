#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/capacities.hpp"
#include "core/grid_types.hpp"
#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"
#include "sim/congruential_generator.hpp"
#include "sim/conditional_distribution.hpp"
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

// The order-keeping pending list as a set of scan positions ((row - 1) * columns +
// column - 1 over the sample area): a bitset, the count of each 64-bit word, and a
// Fenwick tree over the counts of blocks of PENDING_BLOCK_WORDS words. The k-th
// remaining position is found and removed in O(log blocks) in storage small enough to
// stay in the nearest cache; it is exactly the entry that the search-and-shift list
// holds at position k, since that list keeps its remaining entries in scan order.
inline constexpr int PENDING_BLOCK_WORDS = 4;
struct PendingSet {
  std::vector<std::uint64_t> words;        // padded to whole blocks
  std::vector<std::uint8_t> wordCounts;    // set bits of each word
  std::vector<std::int32_t> blockTree;     // blockTree[i], i in 1..blocks, then padding
  int blockCount = 0;
  int highBit = 0;
};

// The set of every scan position whose bit is set in `initialWords`.
void resetPendingSet(PendingSet& pending, const std::vector<std::uint64_t>& initialWords);
// Returns the k-th remaining scan position (1 <= k <= remaining) and removes it.
int takePending(PendingSet& pending, int k);

// What the fast pass needs beside the realization grid, rebuilt for every realization.
struct FastPassWorkspace {
  CellList informedCells{0};
  PendingSet pending;
  InformedIndex index;
  // The realization's values over the sample area in one byte each (categories 1..N,
  // N + 1, or 0 while pending), so that the neighbours' categories are read from
  // storage that stays in cache; copied into the realization grid at the end.
  std::vector<std::uint8_t> categories;
  LagTable lags;
  TransitionTable transposedTransitions;
};

// The cell lists of the samples in scan order, built once: every realization starts
// from them.
struct SampleCellLists {
  CellList informedCells{0};
  CellList pendingCells{0};
  int totalCells = 0;
  std::vector<std::uint64_t> pendingWords;  // the scan positions of pendingCells as bits
};
SampleCellLists buildSampleCellLists(const SampleGrid& samples);

// Allocates a workspace for the sample area and the run's transitions, once per worker.
FastPassWorkspace makeFastPassWorkspace(const SampleGrid& samples, const TransitionTable& transitions);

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
