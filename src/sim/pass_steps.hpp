// A pass's steps between its threads: what one pass works on, how a step is searched, informed and drawn.
// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "core/congruential_generator.hpp"
#include "core/grid_types.hpp"
#include "core/stop_request.hpp"
#include "input/run_parameters.hpp"
#include "sim/conditional_distribution.hpp"
#include "sim/fast_pass.hpp"
#include "sim/neighbour_search.hpp"
#include "sim/pass_rings.hpp"
#include "sim/random_path.hpp"

namespace catfield {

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

// A realization in the making is abandoned when the run is asked to stop: the search, on
// whichever thread and in whichever mode, looks at the request at its first step and
// then once every STOP_CHECK_STEPS steps.
inline constexpr int STOP_CHECK_STEPS = 0x10000;
struct StopChecks {
  std::int64_t next = 0;
  void at(int step) {
    if (step < next) return;
    throwIfStopRequested();
    next = std::int64_t{step} + STOP_CHECK_STEPS;
  }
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
    return waitUntil([&] { return (category = shared.load(std::memory_order_acquire)) != 0; }, &ring->abandoned);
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

}  // namespace catfield
