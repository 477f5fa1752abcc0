// Grids shrunk by a whole factor to fit a map: each block as its most frequent category or its mean.
// SPDX-License-Identifier: MIT
#include "common/map_downsampling.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace catfield::tools {
namespace {

// Shrinks a grid by cutting it into square blocks of factor x factor cells and writing one cell
// per block. The factor comes from the grid's size and the pixels wanted; the reduction is then a
// vote for categories or a mean for probabilities. Both take the output's shape from one helper
// that rounds the block counts up, so 10 columns at factor 4 give 3 blocks, the last covering
// columns 9 and 10 alone. A factor of 1 or less returns a plain copy.
LoadedGrid shrunkShape(const LoadedGrid& grid, int factor, bool isReal) {
  LoadedGrid shrunk;
  shrunk.columns = (grid.columns + factor - 1) / factor;
  shrunk.rows = (grid.rows + factor - 1) / factor;
  shrunk.cellSize = grid.cellSize * factor;
  shrunk.isReal = isReal;
  const std::size_t cells = static_cast<std::size_t>(shrunk.columns) * static_cast<std::size_t>(shrunk.rows);
  if (isReal)
    shrunk.reals.assign(cells, 0.0F);
  else
    shrunk.categories.assign(cells, 0);
  return shrunk;
}

}  // namespace

int downsamplingFactor(int columns, int rows, int targetPixels) {
  const int longer = std::max({columns, rows, 1});
  const int target = std::max(targetPixels, 1);
  // Rounded up so that the shrunk side never exceeds the target: 1000 cells for 300 pixels give
  // 1299 / 300 = 4 and so 250 cells, where a factor of 3 would leave 334.
  return longer <= target ? 1 : (longer + target - 1) / target;
}

LoadedGrid downsampleCategories(const LoadedGrid& grid, int factor) {
  if (factor <= 1) return grid;
  LoadedGrid shrunk = shrunkShape(grid, factor, false);
  // Categories are small integers: counted in a small table, with a map for any other value.
  constexpr int DIRECT = 128;
  std::vector<int> counts(DIRECT);
  std::map<std::int32_t, int> others;
  for (int blockRow = 0; blockRow < shrunk.rows; ++blockRow) {
    for (int blockColumn = 0; blockColumn < shrunk.columns; ++blockColumn) {
      std::fill(counts.begin(), counts.end(), 0);
      others.clear();
      // Blocks count from 0 but grid cells from 1, hence the + 1; the minimum cuts the last blocks
      // off at the grid's edge.
      for (int row = blockRow * factor + 1; row <= std::min(grid.rows, (blockRow + 1) * factor); ++row) {
        for (int column = blockColumn * factor + 1; column <= std::min(grid.columns, (blockColumn + 1) * factor);
             ++column) {
          const std::int32_t v = grid.category(column, row);
          if (v >= 0 && v < DIRECT)
            ++counts[static_cast<std::size_t>(v)];
          else
            ++others[v];
        }
      }
      // Negative values (NODATA) are the smallest, then 0.., then the large ones.
      std::int32_t best = 0;
      int bestCount = 0;
      // The three passes meet the values in ascending order and replace the best only on a
      // strictly higher count, which gives a tie to the smallest value: with 5 and 7 twice each, 5
      // is met first and stays.
      for (const auto& [value, count] : others) {
        if (value < 0 && count > bestCount) {
          best = value;
          bestCount = count;
        }
      }
      for (int v = 0; v < DIRECT; ++v) {
        if (counts[static_cast<std::size_t>(v)] > bestCount) {
          best = v;
          bestCount = counts[static_cast<std::size_t>(v)];
        }
      }
      for (const auto& [value, count] : others) {
        if (value >= DIRECT && count > bestCount) {
          best = value;
          bestCount = count;
        }
      }
      shrunk.categories[static_cast<std::size_t>(blockRow) * static_cast<std::size_t>(shrunk.columns) +
                        static_cast<std::size_t>(blockColumn)] = best;
    }
  }
  return shrunk;
}

LoadedGrid downsampleProbabilities(const LoadedGrid& grid, int factor) {
  if (factor <= 1) return grid;
  LoadedGrid shrunk = shrunkShape(grid, factor, true);
  for (int blockRow = 0; blockRow < shrunk.rows; ++blockRow) {
    for (int blockColumn = 0; blockColumn < shrunk.columns; ++blockColumn) {
      double sum = 0.0;
      int count = 0;
      for (int row = blockRow * factor + 1; row <= std::min(grid.rows, (blockRow + 1) * factor); ++row) {
        for (int column = blockColumn * factor + 1; column <= std::min(grid.columns, (blockColumn + 1) * factor);
             ++column) {
          const float v = grid.real(column, row);
          // NaN fails both comparisons, so it is left out like a negative marker, and the divisor
          // counts the kept values alone: 0.2, 0.4 and two NaN average to 0.3.
          if (v >= 0.0F && v <= 1.0F) {
            sum += static_cast<double>(v);
            ++count;
          }
        }
      }
      shrunk.reals[static_cast<std::size_t>(blockRow) * static_cast<std::size_t>(shrunk.columns) +
                   static_cast<std::size_t>(blockColumn)] = count > 0 ? static_cast<float>(sum / count) : std::nanf("");
    }
  }
  return shrunk;
}

}  // namespace catfield::tools
