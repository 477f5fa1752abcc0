// The entropy map: per cell how evenly the valid realizations spread over the categories, from 0 to 1.
// SPDX-License-Identifier: MIT
#include "report/entropy_map.hpp"

#include <algorithm>
#include <cmath>

#include "common/parallel_work.hpp"

namespace catfield::tools {

// Counts cell by cell how many realizations hold each category and scales the entropy of those
// counts to 0..1. A row writes only its own cells and has its own counts, so the threads need no
// lock. valid must not be empty, as its first grid gives the extents.
LoadedGrid entropyGrid(const std::vector<const LoadedGrid*>& valid, int categoryCount, int threads) {
  LoadedGrid entropy;
  entropy.columns = valid.front()->columns;
  entropy.rows = valid.front()->rows;
  entropy.cellSize = valid.front()->cellSize;
  entropy.isReal = true;
  entropy.reals.assign(static_cast<std::size_t>(entropy.columns) * static_cast<std::size_t>(entropy.rows), 0.0F);
  // log2 of a single category is 0; 1.0 avoids dividing by it.
  const double fullScale = categoryCount > 1 ? std::log2(static_cast<double>(categoryCount)) : 1.0;
  forEachIndexInParallel(static_cast<std::size_t>(entropy.rows), threads, [&](std::size_t rowIndex) {
    std::vector<int> counts(static_cast<std::size_t>(categoryCount) + 1);
    const std::size_t first = rowIndex * static_cast<std::size_t>(entropy.columns);
    for (std::size_t cell = first; cell < first + static_cast<std::size_t>(entropy.columns); ++cell) {
      std::fill(counts.begin(), counts.end(), 0);
      int total = 0;
      for (const LoadedGrid* grid : valid) {
        if (cell >= grid->categories.size()) continue;
        const std::int32_t v = grid->categories[cell];
        if (v >= 1 && v <= categoryCount) {
          ++counts[static_cast<std::size_t>(v)];
          ++total;
        }
      }
      double bits = 0.0;
      for (int k = 1; k <= categoryCount; ++k) {
        const int c = counts[static_cast<std::size_t>(k)];
        // Zero counts have no logarithm, and c == total would add 0. With N = 4 and counts 2, 1, 1
        // the bits are 0.5 + 0.5 + 0.5 = 1.5, and 1.5 / 2 gives 0.75.
        if (c > 0 && c < total) bits -= (static_cast<double>(c) / total) * std::log2(static_cast<double>(c) / total);
      }
      entropy.reals[cell] = total > 0 ? static_cast<float>(bits / fullScale) : std::nanf("");
    }
  });
  return entropy;
}

}  // namespace catfield::tools
