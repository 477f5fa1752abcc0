// The fast pass: the reference pass's realization through the pending set and the cell index.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/congruential_generator.hpp"
#include "core/grid_types.hpp"
#include "core/transition_table.hpp"
#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"
#include "input/study_area_mask.hpp"
#include "sim/conditional_distribution.hpp"
#include "sim/lag_table.hpp"
#include "sim/neighbour_search.hpp"
#include "sim/pass_threads.hpp"
#include "sim/pending_set.hpp"
#include "sim/sample_cell_lists.hpp"

namespace catfield {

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

// Allocates a workspace for the sample area, once per worker, its largest arrays touched
// first on `threads` threads (those of the worker's pass).
FastPassWorkspace makeFastPassWorkspace(int sampleColumns, int sampleRows, int searchRadius, int threads = 1);
// The bytes a workspace takes for such a run.
std::int64_t fastPassWorkspaceBytes(int sampleColumns, int sampleRows, int searchRadius);

// The bytes a pass on `threads` allocates besides the workspace: its rings, and for
// searches in epochs their buffers and lists of tiles.
std::int64_t fastPassThreadBytes(int sampleColumns, int sampleRows, const PassThreads& threads);

// With the path on its own thread: the steps the path thread may run ahead of the search
// (a power of two: two epochs, so that the next epoch is taken while one is searched),
// and how many it takes before it hands them over.
inline constexpr int PATH_RING_STEPS = 8192;
inline constexpr int PATH_HANDOVER_STEPS = 256;

// With the draws on their own thread: the steps the search may run ahead of the draws (a
// power of two), and how many it searches before it hands them over.
inline constexpr int DRAW_RING_STEPS = 8192;
inline constexpr int DRAW_HANDOVER_STEPS = 128;
// With several draw threads: the steps each draws in a row.
inline constexpr int DRAW_CHUNK_STEPS = 128;

// With several search threads: the steps of an epoch, at most (at most half the draw
// ring, so that the search of one epoch overlaps the draws of the one before), and the
// steps a thread claims at a time. The threads meet twice an epoch; epochs of 4096 steps
// made a pass on 12 threads 9 to 12 % faster than epochs of 1024, as their fewer meetings
// outweigh each step's longer correction.
inline constexpr int MAX_EPOCH_STEPS = DRAW_RING_STEPS / 2;
inline constexpr int EPOCH_CHUNK_STEPS = 16;

// How many steps ahead of the search the fast pass takes its cells from the pending set.
inline constexpr int PATH_LOOKAHEAD = 16;
// Above this many cells of the sample area the fast pass draws each cell one step later,
// so that the cache misses of its neighbours' categories overlap the next search; where
// the categories stay in the caches, drawing at once costs less than the requests and
// the bookkeeping of a later draw.
inline constexpr std::size_t DRAW_LATER_FROM_CELLS = std::size_t{1} << 20;

// The fast pass: the same realization, the same generator calls and the same order of
// informed cells as referenceSimulationPass (positions in informedCells are in
// index.positions), with the pending list as a PendingSet and the neighbour search
// through the informed-cell index. The realization is left in workspace.categories.
// What keeps the two the same is listed at the top of fast_pass.cpp. A helper thread that
// cannot be started leaves the pass to the calling thread alone, from the start: the same
// realization.
void fastSimulationPass(const RunParameters& parameters, const FastPassTables& tables,
                        const SampleCellLists& sampleLists, CongruentialGenerator& generator,
                        FastPassWorkspace& workspace, const PassThreads& threads = {});

}  // namespace catfield
