// The searches of a pass in epochs on several threads, and the correction of each step by its epoch's earlier ones.
// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/grid_types.hpp"
#include "sim/fast_pass.hpp"
#include "sim/neighbour_search.hpp"
#include "sim/pass_steps.hpp"

namespace catfield {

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

// Searches the pass's steps in epochs on `searchThreads` threads, the calling one among
// them, with the path and the draws on threads of their own (state.pathRing and
// state.drawRing); the search threads besides the calling one are joined before it
// returns or throws.
void searchInEpochs(FastPassState& state, int searchThreads);
// The bytes a search in epochs allocates: what the threads share and their tile lists.
std::int64_t epochSearchBytes(int columns, int rows, int searchThreads);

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

// The tiles of the grid and its bands of rows, for a pass on `searchThreads` search threads.
struct EpochLayout {
  int tileColumns = 0;
  int tileRows = 0;
  int tileRowWords = 0;
  int bandRows = 0;  // rows of a band: the last may have fewer
  int bands = 0;
};
EpochLayout epochLayout(int columns, int rows, int searchThreads);

// A search thread's own list of the epoch's cells by tile: a bit per tile that holds any,
// and for such a tile its latest step, from which previousInTile leads to the others. Each
// thread builds its own from the epoch's steps, so that the lists it reads are in its own
// caches rather than another thread's.
struct EpochTiles {
  const EpochLayout* epoch = nullptr;
  std::vector<std::uint64_t> bits;
  std::vector<std::int16_t> lastStep;
  std::array<std::int16_t, MAX_EPOCH_STEPS> previousInTile;
  const EpochBuffer* listed = nullptr;  // the buffer listed, and its first step
  int listedFirst = -1;
  std::vector<std::size_t> setWords;  // the words of `bits` to clear before the next listing

  void size(const EpochLayout& shared) {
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
int correctionReach(Cell current, const QuadrantNeighbours& neighbours, int searchRadius, int gridReach);

// The correction of epoch step `step` by the epoch's earlier steps within `reach`.
void correctByEpochSteps(const EpochTiles& tiles, const EpochBuffer& buffer, int step, int reach, StepDraw& draw);

}  // namespace catfield
