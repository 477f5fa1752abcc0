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
//   earlier entry of that list (index.positions holds the entries).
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
#include <limits>
#include <memory>
#include <thread>

#include "core/capacities.hpp"
#include "core/stop_request.hpp"
#include "sim/random_path.hpp"

namespace catfield {

static_assert(MAX_CATEGORIES + 1 <= std::numeric_limits<std::uint8_t>::max(),
              "every category and a failed draw, N + 1, fit the byte of a cell");
static_assert(MAX_SAMPLE_CELLS <= std::numeric_limits<std::uint32_t>::max(), "a step's scan position is 32-bit");

SampleCellLists buildSampleCellLists(const SampleGrid& samples, const StudyAreaMask* mask) {
  SampleCellLists lists;
  const auto columns = static_cast<std::size_t>(samples.sampleColumns);
  lists.pendingWords.assign((static_cast<std::size_t>(samples.cellCount()) + 63) / 64, 0);
  std::int64_t informed = 0;
  for (int row = 1; row <= samples.sampleRows; ++row) {
    for (int column = 1; column <= samples.sampleColumns; ++column) {
      const bool uninformed = isUninformedValue(samples.sampleValue(column, row));
      if (!insideStudyArea(mask, column, row)) {
        if (!uninformed) ++lists.ignoredSamples;
        continue;
      }
      if (uninformed) {
        const std::size_t scan = static_cast<std::size_t>(row - 1) * columns + static_cast<std::size_t>(column - 1);
        lists.pendingWords[scan / 64] |= std::uint64_t{1} << (scan % 64);
        ++lists.pendingCount;
      } else {
        ++informed;
      }
    }
  }
  lists.informedCells = CellList(static_cast<std::size_t>(informed));
  lists.informedCategories.reserve(static_cast<std::size_t>(informed));
  for (int row = 1; row <= samples.sampleRows; ++row) {
    for (int column = 1; column <= samples.sampleColumns; ++column) {
      const std::int32_t value = samples.sampleValue(column, row);
      if (!insideStudyArea(mask, column, row) || isUninformedValue(value)) continue;
      lists.informedCells.append({column, row});
      // Informed sample values are categories 1..N: checked when the samples are read.
      lists.informedCategories.push_back(static_cast<std::uint8_t>(value));
    }
  }
  lists.totalCells = lists.informedCells.count + lists.pendingCount;
  return lists;
}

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
// at it, and the search has room to hand it over (DRAW_CHUNK_STEPS + DRAW_HANDOVER_STEPS
// fit the ring).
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

// The steps that every draw thread is past.
inline int drawnUpTo(const DrawRing& ring) {
  int least = ring.progress[0].next.load(std::memory_order_acquire);
  for (int k = 1; k < ring.drawThreads; ++k) {
    least = std::min(least, ring.progress[static_cast<std::size_t>(k)].next.load(std::memory_order_acquire));
  }
  return least;
}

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

// Puts a step taken from the pending set in its slot and requests the lines it uses:
// the cell's own category and position, and the occupancy and categories of the rows
// next to it, where its nearest neighbours most often lie.
template <bool RequestCategories>
[[gnu::always_inline]] inline void placeStep(FastPassState& state, int step, std::uint32_t scan) {
  const InformedIndex& index = state.workspace.index;
  const std::uint8_t* categories = state.workspace.categories.data();
  const int columns = index.columns;
  const std::uint32_t row = scan / static_cast<std::uint32_t>(columns);
  const std::uint32_t column = scan - row * static_cast<std::uint32_t>(columns);
  AheadStep& slot = state.ahead[static_cast<std::size_t>(step) % PATH_LOOKAHEAD];
  slot.scan = scan;
  slot.column = static_cast<std::int32_t>(column) + 1;
  slot.row = static_cast<std::int32_t>(row) + 1;
  const auto rowBytes = static_cast<std::int64_t>(static_cast<std::size_t>(index.rowStride) * sizeof(std::uint64_t));
  const std::uint64_t* bits = index.rowStart(static_cast<int>(row) + 1) + column / 64;
  requestLine<1>(index.positions.data(), std::int64_t{scan} * 4);
  requestLine<0>(bits, 0);
  requestLine<0>(bits, -rowBytes);
  requestLine<0>(bits, rowBytes);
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
  for (int first = 0; first < steps; first += TAKE_BATCH) {
    const int last = std::min(steps, first + TAKE_BATCH);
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
      const int first = step + 1 + TAKE_BATCH;
      if (first < steps) takeNextSteps<FromPathThread, true>(state, first, std::min(steps, first + TAKE_BATCH));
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
      for (int spins = 0; drawnSeen < step + DRAW_HANDOVER_STEPS - DRAW_RING_STEPS; drawnSeen = drawnUpTo(ring)) {
        if (spins > 0) waitAMoment(spins);
        ++spins;
      }
    }
    const AheadStep current = state.ahead[static_cast<std::size_t>(step) % PATH_LOOKAHEAD];
    if (step % TAKE_BATCH == TAKE_BATCH - 1) {
      const int first = step + 1 + TAKE_BATCH;
      if (first < steps) takeNextSteps<FromPathThread, false>(state, first, std::min(steps, first + TAKE_BATCH));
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
  for (int chunk = thread * DRAW_CHUNK_STEPS; chunk < state.steps; chunk += ring.drawThreads * DRAW_CHUNK_STEPS) {
    progress.next.store(chunk, std::memory_order_release);
    const int end = std::min(state.steps, chunk + DRAW_CHUNK_STEPS);
    for (int step = chunk; step < end; ++step) {
      for (int spins = 0; searchedSeen <= step; searchedSeen = ring.searched.load(std::memory_order_acquire)) {
        if (ring.abandoned.load(std::memory_order_relaxed)) return;
        if (spins > 0) waitAMoment(spins);
        ++spins;
      }
      if (step + DRAW_REQUEST_AHEAD < std::min(end, searchedSeen)) {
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

}  // namespace

void fastSimulationPass(const RunParameters& parameters, const FastPassTables& tables,
                        const SampleCellLists& sampleLists, CongruentialGenerator& generator,
                        FastPassWorkspace& workspace) {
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
  if (threads && workspace.pathOnOwnThread) state.pathRing = (pathRing = std::make_unique<PathRing>()).get();
  if (threads && workspace.drawsOnOwnThread) {
    state.drawRing = (drawRing = std::make_unique<DrawRing>()).get();
    drawRing->drawThreads = std::clamp(workspace.drawThreads, 1, MAX_DRAW_THREADS);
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
      path = std::thread(takePath, std::ref(generator), std::ref(workspace.pending), state.steps, std::ref(*pathRing));
    }
    for (int k = 0; drawRing && k < drawRing->drawThreads; ++k) {
      draws.emplace_back(drawRing->drawThreads > 1 ? drawSteps<true> : drawSteps<false>, std::ref(state), k);
    }
    if (drawRing) {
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

}  // namespace catfield
