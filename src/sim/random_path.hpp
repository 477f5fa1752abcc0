#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/capacities.hpp"
#include "core/congruential_generator.hpp"
#include "core/grid_types.hpp"
#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"
#include "input/study_area_mask.hpp"
#include "sim/conditional_distribution.hpp"
#include "sim/lag_table.hpp"
#include "sim/neighbour_search.hpp"

namespace catfield {

// Cumulative marginal proportions c(1..N) at indices 0..N-1, normalised by their sum.
using MarginalCumulative = std::array<double, MAX_CATEGORIES>;

// Sums the proportions in double in category order, then divides each partial sum by
// the total, so that c(N) is exactly 1. The proportions are checked to have a positive
// sum when the parameters are read.
MarginalCumulative formMarginalCumulative(const RunParameters& parameters);

// Rebuilds both lists from the sample grid in scan order (rows outer, columns inner):
// a value other than 0 and NODATA_VALUE is informed, the others are pending. With a
// mask, a cell outside the study area is in neither list. Returns totalCells, the
// number of cells in the two lists.
int buildCellLists(const SampleGrid& samples, const StudyAreaMask* mask, CellList& informedCells,
                   CellList& pendingCells);

// The straightforward pass: draws every pending cell in the order the generator gives,
// with a linear scan of informedCells for the neighbours and a search-and-shift
// removal from pendingCells. Two generator calls per cell, the path value first.
void simulationPass(const RunParameters& parameters, const TransitionTable& transitions,
                    CongruentialGenerator& generator, CategoryGrid& realizationGrid,
                    CellList& informedCells, CellList& pendingCells);

// The order-keeping pending list as a set of scan positions ((row - 1) * columns +
// column - 1 over the sample area): a bitset under a tree of running counts in nodes of
// one cache line each. Groups of PENDING_GROUP_WORDS words have, per word, the set bits
// of the group up to and including that word (16-bit); above them every level has, for
// each node of the level below, the running count over its node of PENDING_FANOUT
// (32-bit), up to a single node. The k-th remaining position is found by counting, at
// each level, the entries of one node below k, and removed by lowering the entries from
// there on: one cache line per level, no dependent branch. It is exactly the entry
// that the search-and-shift list holds at position k, since that list keeps its
// remaining entries in scan order.
inline constexpr int PENDING_GROUP_WORDS = 32;
inline constexpr int PENDING_FANOUT = 16;
struct PendingSet {
  std::vector<std::uint64_t> words;         // padded with empty words to whole nodes
  std::vector<std::int16_t> groupCounts;    // one per word, from groupOffset
  std::vector<std::int32_t> levelCounts;    // every level above, lowest first, from levelOffset
  std::vector<std::size_t> levelStarts;     // where each level begins, relative to levelOffset
  std::size_t groupOffset = 0;              // the first entry on a cache-line boundary
  std::size_t levelOffset = 0;
};
// The set of every scan position whose bit is set in `initialWords`.
void resetPendingSet(PendingSet& pending, const std::vector<std::uint64_t>& initialWords);
// Returns the k-th remaining scan position (1 <= k <= remaining) and removes it.
int takePending(PendingSet& pending, int k);
// takePending in two halves, for a batch of takes: the first finds, for each take in
// turn, the word of its k-th remaining position and the position's rank among the word's
// set bits, and lowers the counts; the second clears those bits in the same order and
// gives the positions. Where the processor offers them, they use AVX2 and BMI2 (found
// when the program starts); the baseline ones use SSE2 at most, whatever the processor.
struct PendingSpot {
  std::uint32_t word;
  std::int32_t rank;  // 1..64; k on entry to lowerPendingCounts
};
void lowerPendingCounts(PendingSet& pending, PendingSpot* spots, int count);
void clearPendingBits(PendingSet& pending, const PendingSpot* spots, int count, std::uint32_t* positions);
void lowerPendingCountsBaseline(PendingSet& pending, PendingSpot* spots, int count);
void clearPendingBitsBaseline(PendingSet& pending, const PendingSpot* spots, int count, std::uint32_t* positions);

// The cell lists of the samples in scan order, built once: every realization starts
// from them.
struct SampleCellLists {
  CellList informedCells;                      // the informed sample cells of the study area
  std::vector<std::uint8_t> informedCategories;  // their categories, in the same order
  int pendingCount = 0;
  int totalCells = 0;                          // informed and pending cells together
  std::vector<std::uint64_t> pendingWords;     // the scan positions of the pending cells as bits
  std::int64_t ignoredSamples = 0;             // informed sample cells outside the mask
};
SampleCellLists buildSampleCellLists(const SampleGrid& samples, const StudyAreaMask* mask = nullptr);

// What the fast pass shares between all realizations and workers: read only.
struct FastPassTables {
  LagTable lags;
  DrawTables draw;
};
FastPassTables makeFastPassTables(const RunParameters& parameters, const TransitionTable& transitions,
                                  int sampleColumns, int sampleRows);

// What the fast pass needs for one realization, allocated once per worker: about 5.3
// bytes per cell of the sample grid.
struct FastPassWorkspace {
  // The first entries of informedCells, as many as the linear scan of the neighbour
  // search reads (it is used only while the list is short); informedCount is the length
  // of the whole list.
  CellList informedCells;
  int informedCount = 0;
  PendingSet pending;
  InformedIndex index;
  // The realization over the sample area in one byte per cell: categories 1..N, N + 1
  // for a failed draw, 0 for a cell outside the study area.
  std::vector<std::uint8_t> categories;
  // Each cell drawn one step after its search (DRAW_LATER_FROM_CELLS); the same realization.
  bool drawLater = false;
};

// The bytes a pending set over `positions` scan positions takes.
std::int64_t pendingSetBytes(std::int64_t positions);

// Allocates a workspace for the sample area, once per worker.
FastPassWorkspace makeFastPassWorkspace(int sampleColumns, int sampleRows, int searchRadius);
// The bytes a workspace takes for such a run.
std::int64_t fastPassWorkspaceBytes(int sampleColumns, int sampleRows, int searchRadius);

// How many steps ahead of the search the fast pass takes its cells from the pending set.
inline constexpr int PATH_LOOKAHEAD = 16;
// Above this many cells of the sample area the fast pass draws each cell one step later,
// so that the cache misses of its neighbours' categories overlap the next search; where
// the categories stay in the caches, drawing at once costs less than the requests and
// the bookkeeping of a later draw.
inline constexpr std::size_t DRAW_LATER_FROM_CELLS = std::size_t{1} << 20;

// The fast pass: the same realization, the same generator calls and the same order of
// informed cells as simulationPass (positions in informedCells are in index.positions),
// with the pending list as a PendingSet and the neighbour search through the
// informed-cell index. The realization is left in workspace.categories.
void fastSimulationPass(const RunParameters& parameters, const FastPassTables& tables,
                        const SampleCellLists& sampleLists, CongruentialGenerator& generator,
                        FastPassWorkspace& workspace);

// Position (1..pendingCount) addressed by a path value: pendingCount * pathUniform + 1
// truncated, in double where the product and the sum are exact.
inline int drawnIndexFor(int pendingCount, float pathUniform) {
  return static_cast<int>(static_cast<double>(pendingCount) * static_cast<double>(pathUniform) + 1.0);
}

// Sizes the grid to the sample area and copies the sample values into it, every value as
// read; with a mask, a cell outside the study area gets 0.
void copySamplesToGrid(const SampleGrid& samples, const StudyAreaMask* mask, CategoryGrid& realizationGrid);

}  // namespace catfield
