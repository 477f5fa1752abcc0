// The correction of an epoch's steps by the epoch's earlier ones, against a plain search, without threads.
// SPDX-License-Identifier: MIT
#include "sim/epoch_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>

namespace catfield {
namespace {

// The nearest of the epoch's steps before `step` (and of the neighbour the index gave,
// which comes before all of them) in each quadrant, within the window: the smallest
// (squared distance, position) one by one.
QuadrantNeighbours plainlyCorrected(const EpochBuffer& buffer, int step, const QuadrantNeighbours& fromIndex,
                                    int radius) {
  const Cell current = buffer.steps[static_cast<std::size_t>(step)].cell;
  QuadrantNeighbours best = fromIndex;
  std::array<std::pair<std::int64_t, int>, 4> key{};
  for (std::size_t q = 0; q < 4; ++q) {
    const std::int64_t dx = fromIndex[q].column - current.column;
    const std::int64_t dy = fromIndex[q].row - current.row;
    key[q] = {fromIndex[q].present ? dx * dx + dy * dy : std::numeric_limits<std::int64_t>::max(), -1};
  }
  for (int other = 0; other < step; ++other) {
    const Cell cell = buffer.steps[static_cast<std::size_t>(other)].cell;
    const int dx = cell.column - current.column;
    const int dy = cell.row - current.row;
    if (std::int64_t{std::abs(dx)} >= radius || std::int64_t{std::abs(dy)} >= radius) continue;
    const auto q = static_cast<std::size_t>(quadrantOf(dx, dy));
    const std::pair<std::int64_t, int> candidate{std::int64_t{dx} * dx + std::int64_t{dy} * dy, other};
    if (candidate < key[q]) {
      key[q] = candidate;
      best[q].present = true;
      best[q].column = cell.column;
      best[q].row = cell.row;
    }
  }
  return best;
}

TEST(EpochCorrection, TakesTheNearestEarlierStepOfEachQuadrantOrKeepsTheIndexNeighbour) {
  const struct {
    int columns, rows, steps, radius;
  } cases[] = {
      {40, 30, 300, 2},                                             // the smallest window with a cell
      {40, 30, 300, 6},                                             // a short window
      {100, 50, MAX_EPOCH_STEPS, 1000},                             // a full epoch, a window beyond the grid
      {210, 20, MAX_EPOCH_STEPS, std::numeric_limits<int>::max()},  // a reach clamped to the grid
      {5, 200, 150, 46341},                                         // a narrow grid across many tiles
      {33, 33, 20, 12},                                             // a sparse epoch: most quadrants keep the index's
  };
  std::mt19937 random(31);
  for (const auto& c : cases) {
    ASSERT_LE(c.steps, c.columns * c.rows) << "every step of an epoch takes a cell of its own";
    const EpochLayout layout = epochLayout(c.columns, c.rows, 3);
    EpochBuffer buffer;
    buffer.count = c.steps;
    std::set<std::pair<int, int>> taken;
    for (int step = 0; step < c.steps; ++step) {
      Cell cell;
      do {
        cell = {std::uniform_int_distribution<int>(1, c.columns)(random),
                std::uniform_int_distribution<int>(1, c.rows)(random)};
      } while (!taken.insert({cell.column, cell.row}).second);
      buffer.steps[static_cast<std::size_t>(step)].cell = cell;
    }
    EpochTiles tiles;
    tiles.size(layout);
    tiles.list(buffer);
    const int gridReach = std::max(c.columns, c.rows) - 1;
    for (int step = 0; step < c.steps; ++step) {
      const Cell current = buffer.steps[static_cast<std::size_t>(step)].cell;
      // What the index gave: in some quadrants a cell before the epoch, inside the window,
      // at a distance that an epoch step may beat, tie or not reach.
      StepDraw draw;
      draw.cell = current;
      for (std::size_t q = 0; q < 4; ++q) {
        if (std::uniform_int_distribution<int>(0, 2)(random) != 0) continue;
        const int offset = std::uniform_int_distribution<int>(1, std::min(6, c.radius - 1))(random);
        const std::array<std::pair<int, int>, 4> along{{{offset, 0}, {0, -offset}, {-offset, 0}, {0, offset}}};
        draw.neighbours[q].present = true;
        draw.neighbours[q].column = current.column + along[q].first;
        draw.neighbours[q].row = current.row + along[q].second;
        ++draw.neighbourCount;
      }
      const QuadrantNeighbours expected = plainlyCorrected(buffer, step, draw.neighbours, c.radius);
      correctByEpochSteps(tiles, buffer, step, correctionReach(current, draw.neighbours, c.radius, gridReach), draw);
      int present = 0;
      for (std::size_t q = 0; q < 4; ++q) {
        const std::string what = std::to_string(c.columns) + " x " + std::to_string(c.rows) + ", radius " +
                                 std::to_string(c.radius) + ", step " + std::to_string(step) + ", quadrant " +
                                 std::to_string(q + 1);
        ASSERT_EQ(draw.neighbours[q].present, expected[q].present) << what;
        if (!expected[q].present) continue;
        ++present;
        ASSERT_EQ(draw.neighbours[q].column, expected[q].column) << what;
        ASSERT_EQ(draw.neighbours[q].row, expected[q].row) << what;
      }
      ASSERT_EQ(draw.neighbourCount, present) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace catfield
