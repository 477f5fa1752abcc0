// The searches of a pass in epochs on several threads, and the correction of each step by its epoch's earlier ones.
// SPDX-License-Identifier: MIT
#include "sim/epoch_search.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

#include "core/stop_request.hpp"

namespace catfield {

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

namespace {

inline std::int64_t squaredDistance(int dx, int dy) { return std::int64_t{dx} * dx + std::int64_t{dy} * dy; }

}  // namespace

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

void correctByEpochSteps(const EpochTiles& tiles, const EpochBuffer& buffer, int step, int reach, StepDraw& draw) {
  if (reach <= 0) return;
  const EpochLayout& epoch = *tiles.epoch;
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

namespace {

// A band's claims for the current task: the task's number (twice the epoch's, plus 1 for
// the informing), the band's count of items (steps, or the band itself) and the next
// unclaimed one. A thread claims items by a compare and swap that also checks the number,
// so that it never takes items of another task nor reads a buffer being filled.
struct alignas(64) BandClaims {
  std::atomic<std::uint64_t> claims{0};
};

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

constexpr int CLAIM_ITEM_BITS = 13;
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
      std::uint64_t task = seen;
      waitUntil([&] {
        return epoch.finished.load(std::memory_order_acquire) ||
               (task = epoch.task.load(std::memory_order_acquire)) != seen;
      });
      if (epoch.finished.load(std::memory_order_acquire)) return;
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
      stops_.at(step);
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
      stops_.at(step);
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
  void waitForPath(int last) {
    waitUntil([&] { return countReached(takenSeen_, state_.pathRing->taken, last); });
  }

  void waitForRoomToDraw(int last) {
    const int needed = last - DRAW_RING_STEPS;
    waitUntil([&] { return drawnSeen_ >= needed || (drawnSeen_ = drawnUpTo(*state_.drawRing)) >= needed; });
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
    waitUntil([&] {
      if (epoch_.failed.load(std::memory_order_acquire)) std::rethrow_exception(epoch_.failure);
      return epoch_.done.load(std::memory_order_acquire) >= doneInTasks_;
    });
  }

  FastPassState& state_;
  EpochShared& epoch_;
  EpochTiles tiles_;
  // The counts of the rings as last read; kept here, away from what the helpers read.
  int takenSeen_ = 0;
  int drawnSeen_ = 0;
  StopChecks stops_;
  std::int64_t doneInTasks_ = 0;
  int informedBeforeSteps_ = 0;  // the informed samples: every step informs one cell more
};

}  // namespace

void searchInEpochs(FastPassState& state, int searchThreads) {
  FastPassWorkspace& workspace = state.workspace;
  auto epoch = std::make_unique<EpochShared>();
  static_cast<EpochLayout&>(*epoch) = epochLayout(workspace.index.columns, workspace.index.rows, searchThreads);
  epoch->bandClaims = std::make_unique<BandClaims[]>(static_cast<std::size_t>(epoch->bands));
  std::vector<std::thread> helpers;
  const auto endHelpers = [&] {
    epoch->finished.store(true, std::memory_order_release);
    for (std::thread& helper : helpers) helper.join();
  };
  try {
    for (int i = 1; i < searchThreads; ++i) {
      helpers.push_back(startThread(doEpochTasks, std::ref(state), std::ref(*epoch), i));
    }
    EpochSearch(state, *epoch).run();
  } catch (...) {
    endHelpers();
    throw;
  }
  endHelpers();
}

std::int64_t epochSearchBytes(int columns, int rows, int searchThreads) {
  const EpochLayout layout = epochLayout(columns, rows, searchThreads);
  const std::int64_t tiles = std::int64_t{layout.tileColumns} * layout.tileRows;
  const std::int64_t tileLists = static_cast<std::int64_t>(sizeof(EpochTiles)) +
                                 std::int64_t{layout.tileRowWords} * layout.tileRows * 8 + tiles * 2 +
                                 std::int64_t{MAX_EPOCH_STEPS} * 8;
  return static_cast<std::int64_t>(sizeof(EpochShared)) + std::int64_t{layout.bands} * 64 +
         std::int64_t{searchThreads} * tileLists;
}

}  // namespace catfield
