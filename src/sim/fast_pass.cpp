// The fast pass's steps: taken ahead from the pending set, searched through the index, then drawn.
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
#include "core/stop_request.hpp"
#include "sim/random_path.hpp"

namespace catfield {

static_assert(MAX_CATEGORIES + 1 <= std::numeric_limits<std::uint8_t>::max(),
              "every category and a failed draw, N + 1, fit the byte of a cell");
static_assert(MAX_SAMPLE_CELLS <= std::numeric_limits<std::uint32_t>::max(), "a step's scan position is 32-bit");

FastPassTables makeFastPassTables(const RunParameters& parameters, const TransitionTable& transitions,
                                  int sampleColumns, int sampleRows) {
  return FastPassTables{makeLagTable(parameters.searchRadius, sampleColumns, sampleRows), makeDrawTables(transitions)};
}

FastPassWorkspace makeFastPassWorkspace(int sampleColumns, int sampleRows, int searchRadius) {
  FastPassWorkspace workspace;
  const auto cells = static_cast<std::size_t>(sampleColumns) * static_cast<std::size_t>(sampleRows);
  workspace.informedCells =
      CellList(static_cast<std::size_t>(linearScanLimit(searchRadius, sampleColumns, sampleRows)));
  resetInformedIndex(workspace.index, sampleColumns, sampleRows);
  workspace.categories.assign(cells, 0);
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

// The path and both uniforms of a step do not depend on the field, so the steps are
// taken from the pending set PATH_LOOKAHEAD steps ahead of the search and the draw, and
// the cache lines that the step will read and write are requested when it is taken. The
// generator is still called in the same order: the path value of a step, then its
// category value, then the next step's path value.
struct AheadStep {
  std::uint32_t scan;
  std::int32_t column, row;
  double categoryUniform;
};

// The steps are taken in batches of TAKE_BATCH: in a loop that does nothing else, the
// processor overlaps the cache misses of several descents of the pending set and the
// requests of several steps, which it cannot across the search and draw of a cell.
constexpr int TAKE_BATCH = PATH_LOOKAHEAD / 2;
// The ring holds two batches: one being searched and drawn while the next is taken.
static_assert(PATH_LOOKAHEAD == 2 * TAKE_BATCH);

// A cell between its search and its draw.
struct StepDraw {
  QuadrantNeighbours neighbours;
  int neighbourCount = 0;
  Cell cell;
  std::uint32_t scan = 0;
  double categoryUniform = 0.0;
};

// The steps of the path thread, handed to the search in step order: the path thread
// writes steps up to `taken` (modulo PATH_RING_STEPS) and the search reads them up to
// `read`; each waits for the other only where the ring is full or empty. The release
// store of a count publishes the entries before it.
struct PathRing {
  std::array<std::uint32_t, PATH_RING_STEPS> scans;
  std::array<double, PATH_RING_STEPS> categoryUniforms;
  alignas(64) std::atomic<int> taken{0};
  alignas(64) std::atomic<int> read{0};
  alignas(64) std::atomic<bool> abandoned{false};  // the search stopped: the path thread ends too
};
static_assert((PATH_RING_STEPS & (PATH_RING_STEPS - 1)) == 0 && PATH_RING_STEPS % PATH_HANDOVER_STEPS == 0);

// The searched steps, handed to the draw threads in step order in the same way: the
// search writes them up to `searched`. Draw thread k of D draws the chunks of
// DRAW_CHUNK_STEPS steps that start at k, k + D, k + 2D ... chunks, each in step order, and
// `progress[k]` is the first step of the chunk it has in hand: every step before the least
// of them is drawn, and its entry free. Only the draw threads read or write the categories
// while they run. A draw reads those of its neighbours, informed before it: samples, steps
// drawn before it on the same thread or, with several draw threads, steps that another
// may still be drawing. A cell's category is 0 until it is drawn, so there a draw waits
// for its neighbour's 0 to change (stored with release, loaded with acquire). No thread
// waits for ever: the earliest step not yet drawn has its neighbours drawn and its thread
// at it, and the search has room to hand it over (a chunk and a handover, or a chunk and
// an epoch, fit the ring).
struct alignas(64) DrawProgress {
  std::atomic<int> next{0};
};
struct DrawRing {
  std::array<StepDraw, DRAW_RING_STEPS> draws;
  alignas(64) std::atomic<int> searched{0};
  std::array<DrawProgress, MAX_DRAW_THREADS> progress;
  int drawThreads = 1;
  alignas(64) std::atomic<bool> abandoned{false};  // the search stopped: the draw threads end too
};
static_assert((DRAW_RING_STEPS & (DRAW_RING_STEPS - 1)) == 0 && DRAW_RING_STEPS % DRAW_HANDOVER_STEPS == 0);
static_assert(DRAW_CHUNK_STEPS + DRAW_HANDOVER_STEPS <= DRAW_RING_STEPS);
static_assert(DRAW_CHUNK_STEPS + MAX_EPOCH_STEPS <= DRAW_RING_STEPS, "an epoch's handover fits beside a chunk");

// The steps that every draw thread is past.
inline int drawnUpTo(const DrawRing& ring) {
  int least = ring.progress[0].next.load(std::memory_order_acquire);
  for (int k = 1; k < ring.drawThreads; ++k) {
    least = std::min(least, ring.progress[static_cast<std::size_t>(k)].next.load(std::memory_order_acquire));
  }
  return least;
}

// The end of the `size` steps from `first` (at most `steps`; first <= steps). A pass over
// every cell of the largest sample grid has nearly the largest int of steps, so no step
// count here is formed beyond `steps`.
constexpr int stepsEnd(int first, int size, int steps) { return first + std::min(size, steps - first); }

// A short spin, then the processor is left to other threads.
inline void waitAMoment(int& spins) {
  if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  } else {
    std::this_thread::yield();
  }
}

// What one pass works on besides its inputs: the steps taken ahead, in a ring indexed
// by the step modulo PATH_LOOKAHEAD, and the draws in the making (two with a later draw).
struct FastPassState {
  const RunParameters& parameters;
  const FastPassTables& tables;
  CongruentialGenerator& generator;
  FastPassWorkspace& workspace;
  MarginalCumulative marginal;
  int steps;         // one per pending cell
  int listCapacity;  // the entries of workspace.informedCells
  std::array<AheadStep, PATH_LOOKAHEAD> ahead;
  std::array<StepDraw, 2> draws;
  PathRing* pathRing = nullptr;  // set where the path runs on its own thread
  int takenSeen = 0;             // the path ring's count of steps taken, as last read
  DrawRing* drawRing = nullptr;  // set where the draws run on their own thread
};

inline std::size_t scanOf(const InformedIndex& index, Cell cell) {
  return static_cast<std::size_t>(cell.row - 1) * static_cast<std::size_t>(index.columns) +
         static_cast<std::size_t>(cell.column - 1);
}

// Appends the cell to the informed cells: to the index, and to the list while the list
// is short enough for the search to scan it.
inline void informCell(FastPassState& state, Cell cell) {
  FastPassWorkspace& workspace = state.workspace;
  ++workspace.informedCount;
  if (workspace.informedCount <= state.listCapacity) workspace.informedCells.append(cell);
  markInformed(workspace.index, cell, workspace.informedCount);
}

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

// A prefetch never faults; the address is formed as an integer, since those of the rows
// next to an edge row lie outside the arrays.
template <int ForWriting>
[[gnu::always_inline]] inline void requestLine(const void* base, std::int64_t byteOffset) {
  __builtin_prefetch(
      reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(base) + static_cast<std::uintptr_t>(byteOffset)),
      ForWriting);
}

// The cell at a scan position of the sample area.
[[gnu::always_inline]] inline Cell cellOfScan(int columns, std::uint32_t scan) {
  const std::uint32_t row = scan / static_cast<std::uint32_t>(columns);
  return {static_cast<std::int32_t>(scan - row * static_cast<std::uint32_t>(columns)) + 1,
          static_cast<std::int32_t>(row) + 1};
}

// Requests the lines that the search of a step's cell reads first, the occupancy of its
// row and the rows next to it, and the line of the position it writes.
[[gnu::always_inline]] inline void requestSearchLines(const InformedIndex& index, std::uint32_t scan, Cell cell) {
  const auto rowBytes = static_cast<std::int64_t>(static_cast<std::size_t>(index.rowStride) * sizeof(std::uint64_t));
  const std::uint64_t* bits = index.rowStart(cell.row) + (cell.column - 1) / 64;
  requestLine<1>(index.positions.data(), std::int64_t{scan} * 4);
  requestLine<0>(bits, 0);
  requestLine<0>(bits, -rowBytes);
  requestLine<0>(bits, rowBytes);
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

// Takes the steps first..last-1 together: their path values are drawn, the counts of
// the pending set are lowered for all of them, and their bits are then cleared in step
// order, so that the descents and the loads of the words overlap.
template <bool RequestCategories>
void takeSteps(FastPassState& state, int first, int last) {
  std::array<PendingSpot, TAKE_BATCH> spots;
  std::array<std::uint32_t, TAKE_BATCH> scans;
  for (int step = first; step < last; ++step) {
    const auto pathUniform = static_cast<float>(nextUniform(state.generator, GENERATOR_BIT_COUNT));
    spots[static_cast<std::size_t>(step - first)].rank = drawnIndexFor(state.steps - step, pathUniform);
    state.ahead[static_cast<std::size_t>(step) % PATH_LOOKAHEAD].categoryUniform =
        nextUniform(state.generator, GENERATOR_BIT_COUNT);
  }
  lowerPendingCounts(state.workspace.pending, spots.data(), last - first);
  clearPendingBits(state.workspace.pending, spots.data(), last - first, scans.data());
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
  for (int spins = 0; state.takenSeen < last; state.takenSeen = ring.taken.load(std::memory_order_acquire)) {
    if (spins > 0) waitAMoment(spins);
    ++spins;
  }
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
  std::array<PendingSpot, TAKE_BATCH> spots;
  int readSeen = 0;
  for (int first = 0, last = 0; first < steps; first = last) {
    last = stepsEnd(first, TAKE_BATCH, steps);
    for (int spins = 0; readSeen < last - PATH_RING_STEPS; readSeen = ring.read.load(std::memory_order_acquire)) {
      if (ring.abandoned.load(std::memory_order_relaxed)) return;
      if (spins > 0) waitAMoment(spins);
      ++spins;
    }
    for (int step = first; step < last; ++step) {
      const auto pathUniform = static_cast<float>(nextUniform(generator, GENERATOR_BIT_COUNT));
      spots[static_cast<std::size_t>(step - first)].rank = drawnIndexFor(steps - step, pathUniform);
      ring.categoryUniforms[static_cast<std::size_t>(step) % PATH_RING_STEPS] =
          nextUniform(generator, GENERATOR_BIT_COUNT);
    }
    lowerPendingCounts(pending, spots.data(), last - first);
    // TAKE_BATCH divides PATH_RING_STEPS, so a batch never wraps round the ring.
    clearPendingBits(pending, spots.data(), last - first,
                     ring.scans.data() + static_cast<std::size_t>(first) % PATH_RING_STEPS);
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

// The category of an informed cell. With several draw threads (Shared) the cell may be
// a step that another thread is still drawing: then this waits for its draw, unless the
// pass is abandoned (false).
template <bool Shared>
[[gnu::always_inline]] inline bool neighbourCategory(std::uint8_t& cell, const DrawRing* ring, std::int32_t& category) {
  if constexpr (!Shared) {
    category = cell;
    return true;
  } else {
    const std::atomic_ref<std::uint8_t> shared(cell);
    for (int spins = 0; (category = shared.load(std::memory_order_acquire)) == 0;) {
      if (ring->abandoned.load(std::memory_order_relaxed)) return false;
      waitAMoment(spins);
    }
    return true;
  }
}

// Draws the cell's category (the marginal draw without neighbours) and stores it; false
// where the pass was abandoned while it waited for a neighbour.
template <bool Shared = false>
[[gnu::always_inline]] inline bool drawAndStore(FastPassState& state, StepDraw& draw) {
  std::uint8_t* categories = state.workspace.categories.data();
  const InformedIndex& index = state.workspace.index;
  int category = 0;
  if (draw.neighbourCount == 0) {
    category = drawCategory(state.marginal.data(), state.parameters.categoryCount, draw.categoryUniform);
  } else {
    for (QuadrantNeighbour& neighbour : draw.neighbours) {
      if (!neighbour.present) continue;
      const std::int64_t dx = neighbour.column - draw.cell.column;
      const std::int64_t dy = neighbour.row - draw.cell.row;
      if (!neighbourCategory<Shared>(categories[scanOf(index, {neighbour.column, neighbour.row})], state.drawRing,
                                     neighbour.category)) {
        return false;
      }
      neighbour.lag = state.tables.lags.lag(dx * dx + dy * dy);
    }
    category = drawFromNeighbours(draw.neighbours, draw.categoryUniform, state.tables.draw);
  }
  if constexpr (Shared) {
    std::atomic_ref<std::uint8_t>(categories[draw.scan])
        .store(static_cast<std::uint8_t>(category), std::memory_order_release);
  } else {
    categories[draw.scan] = static_cast<std::uint8_t>(category);
  }
  return true;
}

// A taken step's cell and uniform in its draw, and the search of its neighbours.
inline void searchStep(FastPassState& state, const AheadStep& current, StepDraw& draw) {
  const FastPassWorkspace& workspace = state.workspace;
  draw.cell = {current.column, current.row};
  draw.scan = current.scan;
  draw.categoryUniform = current.categoryUniform;
  draw.neighbourCount = findQuadrantNeighboursIndexed(draw.cell, workspace.informedCells, workspace.informedCount,
                                                      workspace.index, state.parameters.searchRadius, draw.neighbours);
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
  for (int step = 0; step < steps; ++step) {
    // A realization in the making is abandoned when a signal asks the run to stop.
    if ((step & 0xFFFF) == 0xFFFF) throwIfStopRequested();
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
  for (int step = 0; step < steps; ++step) {
    if ((step & 0xFFFF) == 0xFFFF) throwIfStopRequested();
    if (step % DRAW_HANDOVER_STEPS == 0) {
      // Room for the whole handover before its first entry is written.
      for (int spins = 0; drawnSeen < step - (DRAW_RING_STEPS - DRAW_HANDOVER_STEPS); drawnSeen = drawnUpTo(ring)) {
        if (spins > 0) waitAMoment(spins);
        ++spins;
      }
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
      for (int spins = 0; searchedSeen <= step; searchedSeen = ring.searched.load(std::memory_order_acquire)) {
        if (ring.abandoned.load(std::memory_order_relaxed)) return;
        if (spins > 0) waitAMoment(spins);
        ++spins;
      }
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

// Searches in epochs on several threads. An epoch's steps are known before any of them is
// searched (the path does not depend on the field), and so are the positions their cells
// will take in the informed list: the count informed before the epoch plus the step's
// place in it. Each step is searched against the index as it stood before the epoch,
// which no thread writes meanwhile; then the cells of the epoch's earlier steps that lie
// in its window take a quadrant where they are strictly nearer than its neighbour, or
// where it had none. A cell of the index comes before every cell of the epoch in the
// list, and of two epoch cells at the same distance the earlier step wins: the same
// choice, (squared distance, position) smallest, as a search of the whole informed set.
// After the epoch's searches its draws are handed to the draw thread, which is
// unchanged, and its cells are informed by all the search threads. (While an epoch is
// searched, its cells have their positions but not yet their bits: see searchChunk.)

// The side of the tiles in which each search thread lists an epoch's cells for the
// correction, and the most bands of rows (one per search thread) that share the work.
constexpr int EPOCH_TILE_SIDE = 16;
constexpr int MAX_EPOCH_BANDS = 64;

struct EpochStep {
  Cell cell;
  std::uint32_t scan = 0;
  double categoryUniform = 0.0;
};

// One epoch's steps, and their order by band of rows (bandStarts[b] to bandStarts[b + 1]
// of byBand): a band's rows share no word of the index with another band's, so the bands
// are informed on several threads without atomic operations.
struct EpochBuffer {
  std::array<EpochStep, MAX_EPOCH_STEPS> steps;
  std::array<std::int16_t, MAX_EPOCH_STEPS> byBand;
  std::array<std::int16_t, MAX_EPOCH_BANDS + 1> bandStarts;
  int first = 0;  // the epoch's first step of the pass
  int count = 0;
  int informedBefore = 0;  // the informed cells before the epoch
};
static_assert(MAX_EPOCH_STEPS <= std::numeric_limits<std::int16_t>::max(), "a step of an epoch fits 16 bits");

// A band's claims for the current task: the task's number (twice the epoch's, plus 1 for
// the informing), the band's count of items (steps, or the band itself) and the next
// unclaimed one. A thread claims items by a compare and swap that also checks the number,
// so that it never takes items of another task nor reads a buffer being filled.
struct alignas(64) BandClaims {
  std::atomic<std::uint64_t> claims{0};
};

// The tiles of the grid and its bands of rows, for a pass on `searchThreads` search threads.
struct EpochLayout {
  int tileColumns = 0;
  int tileRows = 0;
  int tileRowWords = 0;
  int bandRows = 0;  // rows of a band: the last may have fewer
  int bands = 0;
};
EpochLayout epochLayout(int columns, int rows, int searchThreads) {
  EpochLayout layout;
  layout.tileColumns = (columns + EPOCH_TILE_SIDE - 1) / EPOCH_TILE_SIDE;
  layout.tileRows = (rows + EPOCH_TILE_SIDE - 1) / EPOCH_TILE_SIDE;
  layout.tileRowWords = (layout.tileColumns + 63) / 64;
  const int bands = std::min(searchThreads, MAX_EPOCH_BANDS);
  layout.bandRows = (rows + bands - 1) / bands;
  layout.bands = (rows + layout.bandRows - 1) / layout.bandRows;
  return layout;
}

// What the search threads share. An epoch is searched from one buffer while the calling
// thread fills the other with the next. The rows are cut into one band per search thread,
// and each thread does the items of its own band first and then those left in the
// others: so a band's words of the index are read and written mostly by one thread, and
// their lines stay in its caches from one epoch to the next. The calling thread sets the
// bands' claims of a task and then publishes the task's number in `task`; every thread
// adds the items it has done to `done`.
struct EpochShared : EpochLayout {
  std::array<EpochBuffer, 2> buffers;
  std::unique_ptr<BandClaims[]> bandClaims;
  alignas(64) std::atomic<std::uint64_t> task{0};
  alignas(64) std::atomic<std::int64_t> done{0};
  alignas(64) std::atomic<bool> finished{false};  // no more tasks: the helpers end
  std::atomic<bool> failed{false};
  std::exception_ptr failure;  // a helper's exception, set before `failed`
};

constexpr int CLAIM_ITEM_BITS = 11;
static_assert(MAX_EPOCH_STEPS < (1 << CLAIM_ITEM_BITS), "a band's count and next item fit their fields of claims");
constexpr std::uint64_t CLAIM_ITEM_MASK = (std::uint64_t{1} << CLAIM_ITEM_BITS) - 1;
constexpr std::uint64_t claimsOf(std::uint64_t task, int count, int next) {
  return task << (2 * CLAIM_ITEM_BITS) | static_cast<std::uint64_t>(count) << CLAIM_ITEM_BITS |
         static_cast<std::uint64_t>(next);
}
constexpr std::uint64_t SEARCH_TASK = 0;
constexpr std::uint64_t INFORM_TASK = 1;

inline EpochBuffer& bufferOfTask(EpochShared& epoch, std::uint64_t task) { return epoch.buffers[(task >> 1) & 1U]; }

// Claims up to `items` of the band's items of the task; false when none is left.
inline bool claimItems(EpochShared& epoch, int band, std::uint64_t task, int items, int& first, int& last) {
  std::atomic<std::uint64_t>& word = epoch.bandClaims[static_cast<std::size_t>(band)].claims;
  std::uint64_t claims = word.load(std::memory_order_acquire);
  for (;;) {
    const auto next = static_cast<int>(claims & CLAIM_ITEM_MASK);
    const auto count = static_cast<int>((claims >> CLAIM_ITEM_BITS) & CLAIM_ITEM_MASK);
    if ((claims >> (2 * CLAIM_ITEM_BITS)) != task || next >= count) return false;
    const int end = std::min(count, next + items);
    if (word.compare_exchange_weak(claims, claimsOf(task, count, end), std::memory_order_acq_rel)) {
      first = next;
      last = end;
      return true;
    }
  }
}

inline std::int64_t squaredDistance(int dx, int dy) { return std::int64_t{dx} * dx + std::int64_t{dy} * dy; }

// A search thread's own list of the epoch's cells by tile: a bit per tile that holds any,
// and for such a tile its latest step, from which previousInTile leads to the others. Each
// thread builds its own from the epoch's steps, so that the lists it reads are in its own
// caches rather than another thread's.
struct EpochTiles {
  const EpochShared* epoch = nullptr;
  std::vector<std::uint64_t> bits;
  std::vector<std::int16_t> lastStep;
  std::array<std::int16_t, MAX_EPOCH_STEPS> previousInTile;
  const EpochBuffer* listed = nullptr;  // the buffer listed, and its first step
  int listedFirst = -1;
  std::vector<std::size_t> setWords;  // the words of `bits` to clear before the next listing

  void size(const EpochShared& shared) {
    epoch = &shared;
    bits.assign(static_cast<std::size_t>(shared.tileRowWords) * static_cast<std::size_t>(shared.tileRows), 0);
    lastStep.assign(static_cast<std::size_t>(shared.tileColumns) * static_cast<std::size_t>(shared.tileRows), -1);
    setWords.reserve(MAX_EPOCH_STEPS);
  }

  std::size_t tileOf(Cell cell) const {
    return static_cast<std::size_t>((cell.row - 1) / EPOCH_TILE_SIDE) * static_cast<std::size_t>(epoch->tileColumns) +
           static_cast<std::size_t>((cell.column - 1) / EPOCH_TILE_SIDE);
  }

  void list(const EpochBuffer& buffer) {
    if (listed == &buffer && listedFirst == buffer.first) return;
    for (const std::size_t word : setWords) bits[word] = 0;
    setWords.clear();
    for (int step = 0; step < buffer.count; ++step) {
      const Cell cell = buffer.steps[static_cast<std::size_t>(step)].cell;
      const int tileColumn = (cell.column - 1) / EPOCH_TILE_SIDE;
      const std::size_t word =
          static_cast<std::size_t>((cell.row - 1) / EPOCH_TILE_SIDE) * static_cast<std::size_t>(epoch->tileRowWords) +
          static_cast<std::size_t>(tileColumn / 64);
      const std::uint64_t bit = std::uint64_t{1} << (tileColumn % 64);
      const std::size_t tile = tileOf(cell);
      if ((bits[word] & bit) == 0) {
        if (bits[word] == 0) setWords.push_back(word);
        bits[word] |= bit;
        previousInTile[static_cast<std::size_t>(step)] = -1;
      } else {
        previousInTile[static_cast<std::size_t>(step)] = lastStep[tile];
      }
      lastStep[tile] = static_cast<std::int16_t>(step);
    }
    listed = &buffer;
    listedFirst = buffer.first;
  }
};

// The reach of a step's correction: only a cell at most as far as every quadrant's
// neighbour (or within the window, where a quadrant has none) can change anything. It is
// never more than `gridReach`, the largest |dx| or |dy| between two cells of the grid, so
// that a window wider than the grid (a radius up to the largest integer) adds to a cell's
// column or row without overflow and still reaches every cell.
int correctionReach(Cell current, const QuadrantNeighbours& neighbours, int searchRadius, int gridReach) {
  // A radius of 1 or less (down to the lowest integer) has no cell in its window.
  if (searchRadius <= 1) return 0;
  const int windowReach = std::min(searchRadius - 1, gridReach);
  std::int64_t farthest = 0;
  for (const QuadrantNeighbour& neighbour : neighbours) {
    if (!neighbour.present) return windowReach;
    farthest = std::max(farthest, squaredDistance(neighbour.column - current.column, neighbour.row - current.row));
  }
  // The largest |dx| or |dy| of a cell at most as far as the farthest neighbour.
  auto root = static_cast<std::int64_t>(std::sqrt(static_cast<double>(farthest)));
  while (root * root > farthest) --root;
  while ((root + 1) * (root + 1) <= farthest) ++root;
  return static_cast<int>(std::min<std::int64_t>(windowReach, root));
}

// The correction of epoch step `step` by the epoch's earlier steps within `reach`.
void correctByEpochSteps(const EpochTiles& tiles, const EpochBuffer& buffer, int step, int reach, StepDraw& draw) {
  if (reach <= 0) return;
  const EpochShared& epoch = *tiles.epoch;
  const Cell current = buffer.steps[static_cast<std::size_t>(step)].cell;
  std::array<std::int64_t, 4> best{};
  std::array<int, 4> bestStep{};  // -1: a cell of the index, earlier than any of the epoch
  for (std::size_t q = 0; q < 4; ++q) {
    const QuadrantNeighbour& neighbour = draw.neighbours[q];
    bestStep[q] = -1;
    if (neighbour.present) best[q] = squaredDistance(neighbour.column - current.column, neighbour.row - current.row);
  }
  const int firstTileColumn = std::max(0, current.column - 1 - reach) / EPOCH_TILE_SIDE;
  const int lastTileColumn =
      std::min(epoch.tileColumns * EPOCH_TILE_SIDE - 1, current.column - 1 + reach) / EPOCH_TILE_SIDE;
  const int firstWord = firstTileColumn / 64;
  const int lastWord = lastTileColumn / 64;
  const std::uint64_t firstMask = ~std::uint64_t{0} << (firstTileColumn % 64);
  const std::uint64_t lastMask = ~std::uint64_t{0} >> (63 - lastTileColumn % 64);
  const int firstTileRow = std::max(0, current.row - 1 - reach) / EPOCH_TILE_SIDE;
  const int lastTileRow = std::min(epoch.tileRows * EPOCH_TILE_SIDE - 1, current.row - 1 + reach) / EPOCH_TILE_SIDE;
  bool changed = false;
  for (int tileRow = firstTileRow; tileRow <= lastTileRow; ++tileRow) {
    const std::uint64_t* rowWords = tiles.bits.data() + static_cast<std::size_t>(tileRow) * epoch.tileRowWords;
    for (int word = firstWord; word <= lastWord; ++word) {
      std::uint64_t bits = rowWords[word] & (word == firstWord ? firstMask : ~std::uint64_t{0}) &
                           (word == lastWord ? lastMask : ~std::uint64_t{0});
      for (; bits != 0; bits &= bits - 1) {
        const std::size_t tile = static_cast<std::size_t>(tileRow) * static_cast<std::size_t>(epoch.tileColumns) +
                                 static_cast<std::size_t>(word * 64 + std::countr_zero(bits));
        // The tile's steps come latest first.
        for (int other = tiles.lastStep[tile]; other >= 0;
             other = tiles.previousInTile[static_cast<std::size_t>(other)]) {
          if (other >= step) continue;
          const Cell cell = buffer.steps[static_cast<std::size_t>(other)].cell;
          const int dx = cell.column - current.column;
          const int dy = cell.row - current.row;
          if (std::abs(dx) > reach || std::abs(dy) > reach) continue;
          const auto q = static_cast<std::size_t>(quadrantOf(dx, dy));
          const std::int64_t distance = squaredDistance(dx, dy);
          QuadrantNeighbour& neighbour = draw.neighbours[q];
          if (neighbour.present && (distance > best[q] || (distance == best[q] && bestStep[q] < other))) continue;
          neighbour.present = true;
          neighbour.column = cell.column;
          neighbour.row = cell.row;
          best[q] = distance;
          bestStep[q] = other;
          changed = true;
        }
      }
    }
  }
  if (!changed) return;
  draw.neighbourCount = 0;
  for (const QuadrantNeighbour& neighbour : draw.neighbours) draw.neighbourCount += neighbour.present ? 1 : 0;
}

// Requests the lines that the searches of a chunk's steps read first, and those of the
// positions they write, so that their misses overlap those of the chunk before.
void requestChunkLines(const InformedIndex& index, const EpochBuffer& buffer, int first, int last) {
  for (int i = first; i < last; ++i) {
    const EpochStep& taken = buffer.steps[static_cast<std::size_t>(buffer.byBand[static_cast<std::size_t>(i)])];
    requestSearchLines(index, taken.scan, taken.cell);
  }
}

// Searches a chunk's steps and gives each step's cell its position at once. The searches
// read the position only of a cell whose bit is set, and the bits are set only once the
// epoch's searches are done; so each cell's position is written while its lines are
// requested anyway, and informing the epoch leaves only the bits to set.
void searchChunk(FastPassState& state, const EpochTiles& tiles, const EpochBuffer& buffer, int first, int last) {
  // What the searches read, loaded once: no other thread writes it during the searches.
  FastPassWorkspace& workspace = state.workspace;
  const CellList& informedCells = workspace.informedCells;
  const int informedCount = workspace.informedCount;
  const InformedIndex& index = workspace.index;
  std::int32_t* positions = workspace.index.positions.data();
  const int radius = state.parameters.searchRadius;
  const int gridReach = std::max(index.columns, index.rows) - 1;
  StepDraw* draws = state.drawRing->draws.data();
  const int epochFirst = buffer.first;
  for (int i = first; i < last; ++i) {
    const int step = buffer.byBand[static_cast<std::size_t>(i)];
    const EpochStep& taken = buffer.steps[static_cast<std::size_t>(step)];
    StepDraw& draw = draws[static_cast<std::size_t>(epochFirst + step) % DRAW_RING_STEPS];
    draw.cell = taken.cell;
    draw.scan = taken.scan;
    draw.categoryUniform = taken.categoryUniform;
    draw.neighbourCount =
        findQuadrantNeighboursIndexed(draw.cell, informedCells, informedCount, index, radius, draw.neighbours);
    positions[taken.scan] = buffer.informedBefore + step + 1;
    correctByEpochSteps(tiles, buffer, step, correctionReach(draw.cell, draw.neighbours, radius, gridReach), draw);
  }
}

// Sets the bits of the cells of a band of rows, whose positions their searches wrote.
void informBand(InformedIndex& index, const EpochBuffer& buffer, int band) {
  const int first = buffer.bandStarts[static_cast<std::size_t>(band)];
  const int last = buffer.bandStarts[static_cast<std::size_t>(band) + 1];
  for (int i = first; i < last; ++i) {
    markInformedBit(index, buffer.steps[static_cast<std::size_t>(buffer.byBand[static_cast<std::size_t>(i)])].cell);
  }
}

// Does the task's items, its own band's first, claim after claim, until none is left.
// The items of a search are chunks of a band's steps in byBand order (entries
// first..last - 1 of byBand); an informing has one item per band.
void doTaskShare(FastPassState& state, EpochShared& epoch, EpochTiles& tiles, int self, std::uint64_t task) {
  EpochBuffer& buffer = bufferOfTask(epoch, task);
  int first = 0;
  int last = 0;
  if ((task & 1U) == INFORM_TASK) {
    for (int i = 0; i < epoch.bands; ++i) {
      const int band = (self + i) % epoch.bands;
      if (!claimItems(epoch, band, task, 1, first, last)) continue;
      informBand(state.workspace.index, buffer, band);
      epoch.done.fetch_add(1, std::memory_order_release);
    }
    return;
  }
  // The next chunk is claimed, and its lines requested, before the current one is searched.
  int band = self % epoch.bands;
  int bandsTried = 0;
  const auto claimChunk = [&](int& chunkFirst, int& chunkLast) {
    for (; bandsTried < epoch.bands; ++bandsTried, band = (band + 1) % epoch.bands) {
      if (claimItems(epoch, band, task, EPOCH_CHUNK_STEPS, chunkFirst, chunkLast)) {
        const int start = buffer.bandStarts[static_cast<std::size_t>(band)];
        chunkFirst += start;
        chunkLast += start;
        return true;
      }
    }
    return false;
  };
  if (!claimChunk(first, last)) return;
  tiles.list(buffer);
  requestChunkLines(state.workspace.index, buffer, first, last);
  for (;;) {
    int nextFirst = 0;
    int nextLast = 0;
    const bool more = claimChunk(nextFirst, nextLast);
    if (more) requestChunkLines(state.workspace.index, buffer, nextFirst, nextLast);
    searchChunk(state, tiles, buffer, first, last);
    epoch.done.fetch_add(last - first, std::memory_order_release);
    if (!more) return;
    first = nextFirst;
    last = nextLast;
  }
}

// A helper search thread: its share of every task, until the tasks are finished. An
// exception is kept for the calling thread, which rethrows it.
void doEpochTasks(FastPassState& state, EpochShared& epoch, int self) {
  try {
    EpochTiles tiles;
    tiles.size(epoch);
    std::uint64_t seen = 0;
    for (;;) {
      std::uint64_t task = 0;
      for (int spins = 0;; waitAMoment(spins)) {
        if (epoch.finished.load(std::memory_order_acquire)) return;
        task = epoch.task.load(std::memory_order_acquire);
        if (task != seen) break;
      }
      seen = task;
      doTaskShare(state, epoch, tiles, self, task);
    }
  } catch (...) {
    epoch.failure = std::current_exception();
    epoch.failed.store(true, std::memory_order_release);
  }
}

// The calling thread's part with several search threads. The informed list is short
// enough to be scanned for a while after the samples (the search then reads the list
// itself, and the list must grow step by step): those steps go one at a time on this
// thread. The epochs follow: this thread takes their steps from the path thread, fills
// the next epoch while the current one is searched, searches its share, hands the draws
// over and informs its share of the cells.
class EpochSearch {
 public:
  EpochSearch(FastPassState& state, EpochShared& epoch) : state_(state), epoch_(epoch) { tiles_.size(epoch); }

  void run() {
    FastPassWorkspace& workspace = state_.workspace;
    const int steps = state_.steps;
    int step = 0;
    for (; step < steps && workspace.informedCount < state_.listCapacity; ++step) {
      stopIfRequested(step);
      waitForPath(step + 1);
      waitForRoomToDraw(step + 1);
      const auto entry = static_cast<std::size_t>(step) % PATH_RING_STEPS;
      const std::uint32_t scan = state_.pathRing->scans[entry];
      const Cell cell = cellOfScan(workspace.index.columns, scan);
      const AheadStep current{scan, cell.column, cell.row, state_.pathRing->categoryUniforms[entry]};
      state_.pathRing->read.store(step + 1, std::memory_order_release);
      StepDraw& draw = state_.drawRing->draws[static_cast<std::size_t>(step) % DRAW_RING_STEPS];
      searchStep(state_, current, draw);
      informCell(state_, draw.cell);
      state_.drawRing->searched.store(step + 1, std::memory_order_release);
    }
    informedBeforeSteps_ = workspace.informedCount - step;
    std::uint64_t number = 1;
    if (step < steps) fill(epoch_.buffers[number & 1U], step);
    for (; step < steps; ++number) {
      const EpochBuffer& buffer = epoch_.buffers[number & 1U];
      stopIfRequested(step);
      const int next = buffer.first + buffer.count;
      waitForRoomToDraw(next);
      doTask(2 * number + SEARCH_TASK, buffer, buffer.count, [&] {
        if (next < steps) fill(epoch_.buffers[(number + 1) & 1U], next);
      });
      // The draw thread reads no part of the index.
      state_.drawRing->searched.store(next, std::memory_order_release);
      doTask(2 * number + INFORM_TASK, buffer, epoch_.bands, [] {});
      workspace.informedCount += buffer.count;
      step = next;
    }
  }

 private:
  void stopIfRequested(int step) {
    if (step < nextStopCheck_) return;
    throwIfStopRequested();
    nextStopCheck_ = std::int64_t{step} + 0x10000;
  }

  void waitForPath(int last) {
    for (int spins = 0; takenSeen_ < last; takenSeen_ = state_.pathRing->taken.load(std::memory_order_acquire)) {
      if (spins > 0) waitAMoment(spins);
      ++spins;
    }
  }

  void waitForRoomToDraw(int last) {
    for (int spins = 0; drawnSeen_ < last - DRAW_RING_STEPS; drawnSeen_ = drawnUpTo(*state_.drawRing)) {
      if (spins > 0) waitAMoment(spins);
      ++spins;
    }
  }

  // Takes the epoch's steps from the path thread and orders them by band.
  void fill(EpochBuffer& buffer, int first) {
    const int columns = state_.workspace.index.columns;
    buffer.first = first;
    buffer.count = std::min(MAX_EPOCH_STEPS, state_.steps - first);
    buffer.informedBefore = informedBeforeSteps_ + first;
    waitForPath(first + buffer.count);
    std::array<std::int16_t, MAX_EPOCH_BANDS + 1> starts{};
    for (int step = 0; step < buffer.count; ++step) {
      const auto entry = static_cast<std::size_t>(first + step) % PATH_RING_STEPS;
      EpochStep& taken = buffer.steps[static_cast<std::size_t>(step)];
      taken.scan = state_.pathRing->scans[entry];
      taken.cell = cellOfScan(columns, taken.scan);
      taken.categoryUniform = state_.pathRing->categoryUniforms[entry];
      ++starts[static_cast<std::size_t>((taken.cell.row - 1) / epoch_.bandRows) + 1];
    }
    state_.pathRing->read.store(first + buffer.count, std::memory_order_release);
    for (int band = 0; band < epoch_.bands; ++band) {
      starts[static_cast<std::size_t>(band) + 1] = static_cast<std::int16_t>(
          starts[static_cast<std::size_t>(band) + 1] + starts[static_cast<std::size_t>(band)]);
    }
    buffer.bandStarts = starts;
    for (int step = 0; step < buffer.count; ++step) {
      const int band = (buffer.steps[static_cast<std::size_t>(step)].cell.row - 1) / epoch_.bandRows;
      buffer.byBand[static_cast<std::size_t>(starts[static_cast<std::size_t>(band)]++)] =
          static_cast<std::int16_t>(step);
    }
  }

  // Publishes the task, does `alongside` and then a share of the task, and waits for the
  // helpers' shares.
  template <typename Alongside>
  void doTask(std::uint64_t task, const EpochBuffer& buffer, int count, Alongside alongside) {
    for (int band = 0; band < epoch_.bands; ++band) {
      const int items = (task & 1U) == INFORM_TASK ? 1
                                                   : buffer.bandStarts[static_cast<std::size_t>(band) + 1] -
                                                         buffer.bandStarts[static_cast<std::size_t>(band)];
      epoch_.bandClaims[static_cast<std::size_t>(band)].claims.store(claimsOf(task, items, 0),
                                                                     std::memory_order_relaxed);
    }
    epoch_.task.store(task, std::memory_order_release);
    alongside();
    doTaskShare(state_, epoch_, tiles_, 0, task);
    doneInTasks_ += count;
    for (int spins = 0; epoch_.done.load(std::memory_order_acquire) < doneInTasks_; waitAMoment(spins)) {
      if (epoch_.failed.load(std::memory_order_acquire)) std::rethrow_exception(epoch_.failure);
    }
  }

  FastPassState& state_;
  EpochShared& epoch_;
  EpochTiles tiles_;
  // The counts of the rings as last read; kept here, away from what the helpers read.
  int takenSeen_ = 0;
  int drawnSeen_ = 0;
  std::int64_t nextStopCheck_ = 0;
  std::int64_t doneInTasks_ = 0;
  int informedBeforeSteps_ = 0;  // the informed samples: every step informs one cell more
};

// A helper thread of the pass that could not be started: the pass is taken again on the
// calling thread alone.
struct ThreadUnavailable {};

template <typename... Arguments>
std::thread startThread(Arguments&&... arguments) {
  try {
    return std::thread(std::forward<Arguments>(arguments)...);
  } catch (const std::system_error&) {
    throw ThreadUnavailable{};
  }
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
  const bool threads = state.steps > PATH_LOOKAHEAD;
  std::unique_ptr<PathRing> pathRing;
  std::unique_ptr<DrawRing> drawRing;
  if (threads && settings.pathOnOwnThread) state.pathRing = (pathRing = std::make_unique<PathRing>()).get();
  if (threads && settings.drawsOnOwnThread) {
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
  std::unique_ptr<EpochShared> epoch;
  std::vector<std::thread> searches;
  if (pathRing && drawRing && settings.searchThreads > 1) {
    epoch = std::make_unique<EpochShared>();
    static_cast<EpochLayout&>(*epoch) =
        epochLayout(workspace.index.columns, workspace.index.rows, settings.searchThreads);
    epoch->bandClaims = std::make_unique<BandClaims[]>(static_cast<std::size_t>(epoch->bands));
  }
  const auto joinThreads = [&] {
    if (path.joinable()) path.join();
    for (std::thread& thread : draws) thread.join();
    if (epoch) epoch->finished.store(true, std::memory_order_release);
    for (std::thread& search : searches) search.join();
  };
  try {
    if (pathRing) {
      path = startThread(takePath, std::ref(generator), std::ref(workspace.pending), state.steps, std::ref(*pathRing));
    }
    for (int k = 0; drawRing && k < drawRing->drawThreads; ++k) {
      draws.push_back(startThread(drawRing->drawThreads > 1 ? drawSteps<true> : drawSteps<false>, std::ref(state), k));
    }
    if (epoch) {
      for (int i = 1; i < settings.searchThreads; ++i) {
        searches.push_back(startThread(doEpochTasks, std::ref(state), std::ref(*epoch), i));
      }
      EpochSearch(state, *epoch).run();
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

// The bytes of what a pass on threads allocates besides the workspace: the rings, and
// for the epochs what the search threads share and each one's list of tiles.
std::int64_t passThreadBytes(int sampleColumns, int sampleRows, const PassThreads& settings) {
  std::int64_t bytes = 0;
  if (settings.pathOnOwnThread) bytes += sizeof(PathRing);
  if (!settings.drawsOnOwnThread) return bytes;
  bytes += sizeof(DrawRing);
  if (!settings.pathOnOwnThread || settings.searchThreads <= 1) return bytes;
  const EpochLayout layout = epochLayout(sampleColumns, sampleRows, settings.searchThreads);
  const std::int64_t tiles = std::int64_t{layout.tileColumns} * layout.tileRows;
  const std::int64_t tileLists = static_cast<std::int64_t>(sizeof(EpochTiles)) +
                                 std::int64_t{layout.tileRowWords} * layout.tileRows * 8 + tiles * 2 +
                                 std::int64_t{MAX_EPOCH_STEPS} * 8;
  return bytes + static_cast<std::int64_t>(sizeof(EpochShared)) + std::int64_t{layout.bands} * 64 +
         std::int64_t{settings.searchThreads} * tileLists;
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
  return passThreadBytes(sampleColumns, sampleRows, threads);
}

}  // namespace catfield
