// Pairs of informed cells by category and lag, counted directly or by cross-correlation.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

#include "common/grid_files.hpp"

namespace catfield::tools {

// Ordered pairs of informed cells (values 1..categoryCount) by category and lag, the
// lag being the rounded Euclidean distance as the simulation computes it. Pairs from
// all directions count, so every pair of cells adds to both orders.
struct PairCounts {
  int categoryCount = 0;
  int maxLag = 0;
  std::vector<std::int64_t> counts;  // lag-major, then from, then to

  PairCounts(int categories, int lags)
      : categoryCount(categories),
        maxLag(lags),
        counts(static_cast<std::size_t>(categories) * static_cast<std::size_t>(categories) *
                   static_cast<std::size_t>(lags > 0 ? lags : 0),
               0) {}

  std::size_t index(int from, int to, int lag) const {
    return (static_cast<std::size_t>(lag - 1) * static_cast<std::size_t>(categoryCount) +
            static_cast<std::size_t>(from - 1)) *
               static_cast<std::size_t>(categoryCount) +
           static_cast<std::size_t>(to - 1);
  }
  std::int64_t& at(int from, int to, int lag) { return counts[index(from, to, lag)]; }
  std::int64_t at(int from, int to, int lag) const { return counts[index(from, to, lag)]; }
  std::int64_t fromTotal(int from, int lag) const;
  std::int64_t lagTotal(int lag) const;
};

// The straightforward count: every pair of informed cells, one by one.
PairCounts countPairsDirectly(const LoadedGrid& grid, int categoryCount, int maxLag);

// The same counts from cross-correlations of the category indicator grids, computed
// with FFTs on grids padded by maxLag so that no offset wraps around. The correlation
// of indicators a and b at offset d is the number of cells of a whose cell at offset d
// holds b, which is exactly what the direct count adds up offset by offset; the FFT
// values are rounded to the nearest integer, exact for counts this small.
PairCounts countPairsByCorrelation(const LoadedGrid& grid, int categoryCount, int maxLag);

// Whichever of the two is faster for this grid: the direct count for few informed
// cells, the correlation otherwise. Both refuse (RunError) counts whose storage would not
// fit the memory the process may still take.
PairCounts countPairs(const LoadedGrid& grid, int categoryCount, int maxLag);

// The pairs of every direction and, from the same count, those along each axis alone:
// along rows (offsets (+-h, 0), east-west) and along columns ((0, +-h), north-south).
// Like the omnidirectional count, each axis count holds every pair in both orders.
struct DirectionalPairCounts {
  PairCounts all;
  PairCounts alongRows;
  PairCounts alongColumns;
};

DirectionalPairCounts countDirectionalPairsDirectly(const LoadedGrid& grid, int categoryCount, int maxLag);
// For a grid much larger than the lags the correlation runs tile by tile: each tile's
// cells against the cells within reach of them, in transforms the size of a tile. The
// sums over the tiles are the counts of the whole grid; tileSide is chosen for speed and
// does not change them.
DirectionalPairCounts countDirectionalPairsByCorrelation(const LoadedGrid& grid, int categoryCount, int maxLag);
DirectionalPairCounts countDirectionalPairsByTiledCorrelation(const LoadedGrid& grid, int categoryCount, int maxLag,
                                                              int tileSide);
// The working storage in bytes that the correlation needs for such a grid at most
// (every category present), for sharing memory among counts run at once.
std::size_t correlationWorkingBytes(int columns, int rows, int categoryCount, int maxLag);

// The faster of the two, chosen as countPairs chooses.
DirectionalPairCounts countDirectionalPairs(const LoadedGrid& grid, int categoryCount, int maxLag);

// The lag of an offset, as neighbourLag computes it.
int lagOfOffset(int dx, int dy);

// The largest lag a pair of cells of a grid of that size can have: its diagonal's.
int largestLagOfGrid(int columns, int rows);

// The memory counting the pairs up to maxLag takes: `tables` tables of counts (3 for the
// directional counts), the lag table and the working storage of the chosen count.
std::int64_t pairCountingBytes(const LoadedGrid& grid, int categoryCount, int maxLag, int tables);

}  // namespace catfield::tools
