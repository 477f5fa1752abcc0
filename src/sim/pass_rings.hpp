// The hand-offs between a pass's threads: the rings of steps, the waits for them and the start of a thread.
// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include "core/grid_types.hpp"
#include "sim/fast_pass.hpp"
#include "sim/neighbour_search.hpp"

namespace catfield {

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

// Every wait of a pass's threads for one another: until `ready()` holds, asked at once
// and then after each moment; false where `abandoned` (if given) is set first, the pass
// having been given up. `ready` may throw, which ends the wait.
template <typename Ready>
[[gnu::always_inline]] inline bool waitUntil(Ready ready, const std::atomic<bool>* abandoned = nullptr) {
  for (int spins = 0; !ready();) {
    if (abandoned != nullptr && abandoned->load(std::memory_order_relaxed)) return false;
    waitAMoment(spins);
  }
  return true;
}

// Whether a count another thread raises has reached `target`: `seen`, the count as last
// read, is looked at first, so that the count's cache line is read only when it must be.
inline bool countReached(int& seen, const std::atomic<int>& count, int target) {
  return seen >= target || (seen = count.load(std::memory_order_acquire)) >= target;
}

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

}  // namespace catfield
