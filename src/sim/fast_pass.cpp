// The fast pass's steps: taken ahead from the pending set, searched through the index, then drawn.
// SPDX-License-Identifier: MIT
//
// What a change to this pass, or to what it calls, must keep for the realization (and
// so every output byte) to stay that of the reference pass. The tests compare the two
// on random cases, through both sets of kernels; these are the reasons they agree.
// - The generator's call order: two calls per pending cell, its path value and then its
//   category value, then the next cell's path value, whether the cell has neighbours or
//   not and however far ahead the steps are taken.
// - The path: the step takes the k-th remaining pending cell in scan order, k =
//   drawnIndexFor(remaining cells, path value); the pending set gives exactly the entry
//   that the reference's search-and-shift list holds at position k.
// - The order of the informed list: the samples in scan order, then every drawn cell
//   appended once its search is done (before its draw where the draw comes later). A
//   quadrant's neighbour is its nearest informed cell, a tie in distance going to the
//   earlier entry of that list (index.positions holds the entries). Searched in epochs,
//   a step's cell still takes the position it would take one step at a time, and its
//   neighbours are the smallest (squared distance, position) over the index before the
//   epoch and the epoch's earlier steps (see EpochSearch).
// - Products left to right: a weight is the from-neighbour's factor times the
//   to-neighbours' factors in quadrant order, multiplied in double one after the other;
//   the running sums add the weights in ascending k; P(k) = S(k) / S(N); the category is
//   the smallest k with P(k) >= u.
// - No contraction: the library is built with -ffp-contract=off, so that no multiply and
//   add is fused, whatever -march a build adds.
// - SIMD lanes repeat the scalar operations: a lane forms one k's product and sum with
//   the very operations, in the same order, that the scalar code does for that k; lanes
//   are never combined except where a certified shortcut below allows it.
// - Each certified shortcut proves that it gives the sequential answer, or defers to it:
//   - the located draw (drawFromNeighbours) compares sums in another order, A(k), with
//     u A(N), and keeps its k only where APPROXIMATE_ABOVE/BELOW prove that S(k) and
//     S(k - 1) lie on the same sides of u S(N) as A(k) and A(k - 1);
//   - the sequential draw compares S(k) with u S(N), not S(k) / S(N) with u, only where
//     CERTAIN_ABOVE/BELOW prove that the comparison agrees;
//   - the neighbour search's square (NEAR_CHOICES) and its probes of the first rows stop
//     only where no cell left unread can be nearer or as near (probeBound), and settle
//     ties by the list positions; the row search stops once a row's nearest possible
//     cell is farther than the best;
//   - the lag table holds lagOfSquaredDistance's value for every squared distance it has.
// - The byte per cell: categories 1..N, N + 1 for a failed draw, 0 outside the study area.
// With the pass on several threads (the hand-offs are in pass_rings.hpp, the epochs in
// epoch_search.cpp):
// - A drawn cell's byte is never 0: 0 means "not drawn yet" to a shared draw, which waits
//   on a neighbour's byte until it changes, and every draw stores 1..N + 1.
// - A cell's position is written before its occupancy bit: a search reads the position
//   only of a cell whose bit it finds set, so the epochs write the positions as each
//   search ends and set the bits only once every search of the epoch is done.
// - The generator is called on one thread only, in the order above (takeBatch), whichever
//   thread takes the path.
#include "sim/fast_pass.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "core/capacities.hpp"
#include "core/huge_pages.hpp"
#include "core/stop_request.hpp"
#include "sim/epoch_search.hpp"
#include "sim/pass_rings.hpp"
#include "sim/pass_steps.hpp"
#include "sim/random_path.hpp"

namespace catfield {

static_assert(MAX_CATEGORIES + 1 <= std::numeric_limits<std::uint8_t>::max(),
              "every category and a failed draw, N + 1, fit the byte of a cell");
static_assert(MAX_SAMPLE_CELLS <= std::numeric_limits<std::uint32_t>::max(), "a step's scan position is 32-bit");

FastPassTables makeFastPassTables(const RunParameters& parameters, const TransitionTable& transitions,
                                  int sampleColumns, int sampleRows) {
  return FastPassTables{makeLagTable(parameters.searchRadius, sampleColumns, sampleRows), makeDrawTables(transitions)};
}

FastPassWorkspace makeFastPassWorkspace(int sampleColumns, int sampleRows, int searchRadius, int threads) {
  FastPassWorkspace workspace;
  const auto cells = static_cast<std::size_t>(sampleColumns) * static_cast<std::size_t>(sampleRows);
  workspace.informedCells =
      CellList(static_cast<std::size_t>(linearScanLimit(searchRadius, sampleColumns, sampleRows)));
  resetInformedIndex(workspace.index, sampleColumns, sampleRows, threads);
  assignOnHugePages(workspace.categories, cells, std::uint8_t{0}, threads);
  workspace.drawLater = cells > DRAW_LATER_FROM_CELLS;
  sizePendingSet(workspace.pending, (cells + 63) / 64);
  return workspace;
}

std::int64_t fastPassWorkspaceBytes(int sampleColumns, int sampleRows, int searchRadius) {
  const std::int64_t cells = std::int64_t{sampleColumns} * sampleRows;
  const auto rowBitsWords = static_cast<std::int64_t>(indexRowBitsWords(sampleColumns, sampleRows));
  return cells * (sizeof(std::int32_t) + sizeof(std::uint8_t)) + rowBitsWords * 8 + pendingSetBytes(cells) +
         std::int64_t{linearScanLimit(searchRadius, sampleColumns, sampleRows)} *
             static_cast<std::int64_t>(sizeof(Cell));
}

namespace {

// Starts the realization from the informed samples, in the order of their list.
void startFromSamples(FastPassState& state, const SampleCellLists& sampleLists) {
  FastPassWorkspace& workspace = state.workspace;
  std::fill(workspace.categories.begin(), workspace.categories.end(), 0);
  clearInformedIndex(workspace.index);
  workspace.informedCells.count = 0;
  workspace.informedCount = 0;
  for (int position = 1; position <= sampleLists.informedCells.count; ++position) {
    const Cell cell = sampleLists.informedCells.at(position);
    informCell(state, cell);
    workspace.categories[scanOf(workspace.index, cell)] =
        sampleLists.informedCategories[static_cast<std::size_t>(position - 1)];
  }
  resetPendingSet(workspace.pending, sampleLists.pendingWords);
}

// Puts a step taken from the pending set in its slot and requests the lines it uses:
// the cell's own category and position, and the occupancy and categories of the rows
// next to it, where its nearest neighbours most often lie.
template <bool RequestCategories>
[[gnu::always_inline]] inline void placeStep(FastPassState& state, int step, std::uint32_t scan) {
  const InformedIndex& index = state.workspace.index;
  const std::uint8_t* categories = state.workspace.categories.data();
  const int columns = index.columns;
  const Cell cell = cellOfScan(columns, scan);
  AheadStep& slot = state.ahead[static_cast<std::size_t>(step) % PATH_LOOKAHEAD];
  slot.scan = scan;
  slot.column = cell.column;
  slot.row = cell.row;
  requestSearchLines(index, scan, cell);
  // The categories' lines are left to the draw thread where there is one, so that they
  // stay in its caches.
  if constexpr (!RequestCategories) return;
  requestLine<1>(categories, scan);
  requestLine<0>(categories, std::int64_t{scan} - columns);
  requestLine<0>(categories, std::int64_t{scan} + columns);
}

// The one loop that calls the generator for the path: steps first..last-1 (at most
// TAKE_BATCH) take their path value and then their category value, two calls a step in
// step order, whichever thread takes the path; `keepCategoryUniform(step, value)` keeps
// the second. Then the pending set's counts are lowered for all of them and their bits
// cleared in step order, the scan positions of the cells going to `scans`, so that the
// descents and the loads of the words overlap.
template <typename KeepCategoryUniform>
[[gnu::always_inline]] inline void takeBatch(CongruentialGenerator& generator, PendingSet& pending, int steps,
                                             int first, int last, std::uint32_t* scans,
                                             KeepCategoryUniform keepCategoryUniform) {
  std::array<PendingSpot, TAKE_BATCH> spots;
  for (int step = first; step < last; ++step) {
    const auto pathUniform = static_cast<float>(nextUniform(generator, GENERATOR_BIT_COUNT));
    spots[static_cast<std::size_t>(step - first)].rank = drawnIndexFor(steps - step, pathUniform);
    keepCategoryUniform(step, nextUniform(generator, GENERATOR_BIT_COUNT));
  }
  lowerPendingCounts(pending, spots.data(), last - first);
  clearPendingBits(pending, spots.data(), last - first, scans);
}

// Takes the steps first..last-1 together (takeBatch) and puts them in their slots.
template <bool RequestCategories>
void takeSteps(FastPassState& state, int first, int last) {
  std::array<std::uint32_t, TAKE_BATCH> scans;
  takeBatch(state.generator, state.workspace.pending, state.steps, first, last, scans.data(),
            [&state](int step, double categoryUniform) {
              state.ahead[static_cast<std::size_t>(step) % PATH_LOOKAHEAD].categoryUniform = categoryUniform;
            });
  for (int step = first; step < last; ++step) {
    placeStep<RequestCategories>(state, step, scans[static_cast<std::size_t>(step - first)]);
  }
}

// The same steps as takeSteps, from the path thread: the search waits until they are
// handed over, and frees their entries once they are in their slots.
template <bool RequestCategories>
void takeStepsFromRing(FastPassState& state, int first, int last) {
  PathRing& ring = *state.pathRing;
  // The counts are read and written only every PATH_HANDOVER_STEPS steps or when the
  // ring runs empty, so that their cache lines do not travel between the two threads at
  // every batch.
  waitUntil([&] { return countReached(state.takenSeen, ring.taken, last); });
  for (int step = first; step < last; ++step) {
    const auto entry = static_cast<std::size_t>(step) % PATH_RING_STEPS;
    state.ahead[static_cast<std::size_t>(step) % PATH_LOOKAHEAD].categoryUniform = ring.categoryUniforms[entry];
    placeStep<RequestCategories>(state, step, ring.scans[entry]);
  }
  if (last % PATH_HANDOVER_STEPS == 0) ring.read.store(last, std::memory_order_release);
}

// The path thread: every step's two generator values and its take from the pending set,
// in step order and in batches as takeSteps makes them, so that the generator is called
// exactly as on one thread. Steps are handed over PATH_HANDOVER_STEPS at a time.
void takePath(CongruentialGenerator& generator, PendingSet& pending, int steps, PathRing& ring) {
  int readSeen = 0;
  for (int first = 0, last = 0; first < steps; first = last) {
    last = stepsEnd(first, TAKE_BATCH, steps);
    if (!waitUntil([&] { return countReached(readSeen, ring.read, last - PATH_RING_STEPS); }, &ring.abandoned)) return;
    // TAKE_BATCH divides PATH_RING_STEPS, so a batch never wraps round the ring.
    takeBatch(generator, pending, steps, first, last,
              ring.scans.data() + static_cast<std::size_t>(first) % PATH_RING_STEPS,
              [&ring](int step, double categoryUniform) {
                ring.categoryUniforms[static_cast<std::size_t>(step) % PATH_RING_STEPS] = categoryUniform;
              });
    if (last % PATH_HANDOVER_STEPS == 0 || last == steps) ring.taken.store(last, std::memory_order_release);
  }
}

// Where the search takes its steps from (the pending set, or the path thread), and
// whether it requests the categories' lines (not where the draw thread has them).
template <bool FromPathThread, bool RequestCategories>
inline void takeNextSteps(FastPassState& state, int first, int last) {
  if constexpr (FromPathThread) {
    takeStepsFromRing<RequestCategories>(state, first, last);
  } else {
    takeSteps<RequestCategories>(state, first, last);
  }
}

// Fills the ring before the first search.
template <bool FromPathThread, bool RequestCategories>
void takeFirstSteps(FastPassState& state) {
  for (int first = 0; first < std::min(state.steps, PATH_LOOKAHEAD); first += TAKE_BATCH) {
    takeNextSteps<FromPathThread, RequestCategories>(state, first, std::min(state.steps, first + TAKE_BATCH));
  }
}

// With DrawLater a step's draw is made one step later, after the next cell's search: a
// cell is informed (for the searches that follow) as soon as its own search is done, and
// the lines of its neighbours' categories are requested then, so that their cache misses
// overlap the next search instead of holding up the draw. The draws keep their order,
// and a draw reads only categories drawn before it: a cell's neighbours were informed
// before it, so drawn by the time its own draw comes.
template <bool DrawLater, bool FromPathThread>
void simulateSteps(FastPassState& state) {
  takeFirstSteps<FromPathThread, true>(state);
  FastPassWorkspace& workspace = state.workspace;
  const int steps = state.steps;
  StopChecks stops;
  for (int step = 0; step < steps; ++step) {
    stops.at(step);
    const AheadStep current = state.ahead[static_cast<std::size_t>(step) % PATH_LOOKAHEAD];
    if (step % TAKE_BATCH == TAKE_BATCH - 1) {
      // Slots up to this step's are free once its own is copied out.
      if (steps - step > 1 + TAKE_BATCH) {
        const int first = step + 1 + TAKE_BATCH;
        takeNextSteps<FromPathThread, true>(state, first, stepsEnd(first, TAKE_BATCH, steps));
      }
    }
    StepDraw& draw = state.draws[DrawLater ? static_cast<std::size_t>(step) % 2 : 0];
    searchStep(state, current, draw);
    if constexpr (DrawLater) {
      informCell(state, draw.cell);
      for (const QuadrantNeighbour& neighbour : draw.neighbours) {
        if (neighbour.present) {
          __builtin_prefetch(&workspace.categories[scanOf(workspace.index, {neighbour.column, neighbour.row})]);
        }
      }
      if (step > 0) drawAndStore(state, state.draws[static_cast<std::size_t>(step - 1) % 2]);
    } else {
      drawAndStore(state, draw);
      informCell(state, draw.cell);
    }
  }
  if (DrawLater && steps > 0) drawAndStore(state, state.draws[static_cast<std::size_t>(steps - 1) % 2]);
}

// The search with the draws on their own thread: each searched step is informed at
// once and handed to the draw thread.
template <bool FromPathThread>
void searchStepsForDrawThread(FastPassState& state) {
  takeFirstSteps<FromPathThread, false>(state);
  DrawRing& ring = *state.drawRing;
  const int steps = state.steps;
  int drawnSeen = 0;
  StopChecks stops;
  for (int step = 0; step < steps; ++step) {
    stops.at(step);
    if (step % DRAW_HANDOVER_STEPS == 0) {
      // Room for the whole handover before its first entry is written.
      const int needed = step - (DRAW_RING_STEPS - DRAW_HANDOVER_STEPS);
      waitUntil([&] { return drawnSeen >= needed || (drawnSeen = drawnUpTo(ring)) >= needed; });
    }
    const AheadStep current = state.ahead[static_cast<std::size_t>(step) % PATH_LOOKAHEAD];
    if (step % TAKE_BATCH == TAKE_BATCH - 1) {
      if (steps - step > 1 + TAKE_BATCH) {
        const int first = step + 1 + TAKE_BATCH;
        takeNextSteps<FromPathThread, false>(state, first, stepsEnd(first, TAKE_BATCH, steps));
      }
    }
    StepDraw& draw = ring.draws[static_cast<std::size_t>(step) % DRAW_RING_STEPS];
    searchStep(state, current, draw);
    informCell(state, draw.cell);
    if ((step + 1) % DRAW_HANDOVER_STEPS == 0 || step + 1 == steps) {
      ring.searched.store(step + 1, std::memory_order_release);
    }
  }
}

// How many steps ahead of its draw the draw thread requests a step's lines.
constexpr int DRAW_REQUEST_AHEAD = 8;

// Draw thread `thread`: the draws of its chunks of steps in step order, each as soon as
// its search is handed over.
template <bool Shared>
void drawSteps(FastPassState& state, int thread) {
  DrawRing& ring = *state.drawRing;
  const std::uint8_t* categories = state.workspace.categories.data();
  const InformedIndex& index = state.workspace.index;
  DrawProgress& progress = ring.progress[static_cast<std::size_t>(thread)];
  int searchedSeen = 0;
  // The chunks' starts are counted in 64 bits: the one after the last may lie beyond the
  // largest int.
  const std::int64_t stride = std::int64_t{ring.drawThreads} * DRAW_CHUNK_STEPS;
  for (std::int64_t start = std::int64_t{thread} * DRAW_CHUNK_STEPS; start < state.steps; start += stride) {
    const auto chunk = static_cast<int>(start);
    progress.next.store(chunk, std::memory_order_release);
    const int end = stepsEnd(chunk, DRAW_CHUNK_STEPS, state.steps);
    for (int step = chunk; step < end; ++step) {
      if (!waitUntil([&] { return countReached(searchedSeen, ring.searched, step + 1); }, &ring.abandoned)) return;
      if (std::min(end, searchedSeen) - step > DRAW_REQUEST_AHEAD) {
        const StepDraw& later = ring.draws[static_cast<std::size_t>(step + DRAW_REQUEST_AHEAD) % DRAW_RING_STEPS];
        requestLine<1>(categories, later.scan);
        for (const QuadrantNeighbour& neighbour : later.neighbours) {
          if (!neighbour.present) continue;
          requestLine<0>(categories, static_cast<std::int64_t>(scanOf(index, {neighbour.column, neighbour.row})));
        }
      }
      if (!drawAndStore<Shared>(state, ring.draws[static_cast<std::size_t>(step) % DRAW_RING_STEPS])) return;
    }
  }
  progress.next.store(state.steps, std::memory_order_release);
}

void simulatePass(const RunParameters& parameters, const FastPassTables& tables, const SampleCellLists& sampleLists,
                  CongruentialGenerator& generator, FastPassWorkspace& workspace, const PassThreads& settings) {
  FastPassState state{parameters,
                      tables,
                      generator,
                      workspace,
                      formMarginalCumulative(parameters),
                      sampleLists.pendingCount,
                      static_cast<int>(workspace.informedCells.entries.size()),
                      {},
                      {}};
  startFromSamples(state, sampleLists);
  const bool enoughSteps = state.steps > PATH_LOOKAHEAD;  // for the rings to hand over
  std::unique_ptr<PathRing> pathRing;
  std::unique_ptr<DrawRing> drawRing;
  if (enoughSteps && settings.pathOnOwnThread) state.pathRing = (pathRing = std::make_unique<PathRing>()).get();
  if (enoughSteps && settings.drawsOnOwnThread) {
    state.drawRing = (drawRing = std::make_unique<DrawRing>()).get();
    drawRing->drawThreads = std::clamp(settings.drawThreads, 1, MAX_DRAW_THREADS);
    for (int k = 0; k < drawRing->drawThreads; ++k) {
      drawRing->progress[static_cast<std::size_t>(k)].next.store(k * DRAW_CHUNK_STEPS, std::memory_order_relaxed);
    }
  }
  // The path thread owns the generator and the pending set, and the draw thread the
  // categories, until they are joined; a stop request thrown by the search ends them first.
  std::thread path;
  std::vector<std::thread> draws;
  const auto joinThreads = [&] {
    if (path.joinable()) path.join();
    for (std::thread& thread : draws) thread.join();
  };
  try {
    if (pathRing) {
      path = startThread(takePath, std::ref(generator), std::ref(workspace.pending), state.steps, std::ref(*pathRing));
    }
    for (int k = 0; drawRing && k < drawRing->drawThreads; ++k) {
      draws.push_back(startThread(drawRing->drawThreads > 1 ? drawSteps<true> : drawSteps<false>, std::ref(state), k));
    }
    if (pathRing && drawRing && settings.searchThreads > 1) {
      searchInEpochs(state, settings.searchThreads);
    } else if (drawRing) {
      if (pathRing) {
        searchStepsForDrawThread<true>(state);
      } else {
        searchStepsForDrawThread<false>(state);
      }
    } else if (pathRing) {
      if (workspace.drawLater) {
        simulateSteps<true, true>(state);
      } else {
        simulateSteps<false, true>(state);
      }
    } else if (workspace.drawLater) {
      simulateSteps<true, false>(state);
    } else {
      simulateSteps<false, false>(state);
    }
  } catch (...) {
    if (pathRing) pathRing->abandoned.store(true, std::memory_order_relaxed);
    if (drawRing) drawRing->abandoned.store(true, std::memory_order_relaxed);
    joinThreads();
    throw;
  }
  joinThreads();
}

}  // namespace

void fastSimulationPass(const RunParameters& parameters, const FastPassTables& tables,
                        const SampleCellLists& sampleLists, CongruentialGenerator& generator,
                        FastPassWorkspace& workspace, const PassThreads& threads) {
  const CongruentialGenerator start = generator;
  try {
    simulatePass(parameters, tables, sampleLists, generator, workspace, threads);
  } catch (const ThreadUnavailable&) {
    // The threads started are joined; the pass starts again from the samples and the
    // generator's first state, all on this thread: the same realization.
    generator = start;
    simulatePass(parameters, tables, sampleLists, generator, workspace, PassThreads{});
  }
}

std::int64_t fastPassThreadBytes(int sampleColumns, int sampleRows, const PassThreads& threads) {
  std::int64_t bytes = 0;
  if (threads.pathOnOwnThread) bytes += sizeof(PathRing);
  if (!threads.drawsOnOwnThread) return bytes;
  bytes += sizeof(DrawRing);
  if (!threads.pathOnOwnThread || threads.searchThreads <= 1) return bytes;
  return bytes + epochSearchBytes(sampleColumns, sampleRows, threads.searchThreads);
}

}  // namespace catfield
