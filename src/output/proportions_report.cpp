// proportions.txt: share lines, the totals line and the count of valid realizations.
// SPDX-License-Identifier: MIT
#include "output/proportions_report.hpp"

#include <array>

#include "output/grid_layout.hpp"
#include "output/output_file.hpp"
#include "output/text_rendering.hpp"

namespace catfield {

std::array<float, MAX_CATEGORIES> averageShares(const float* shares, int realizationCount, int n, int validCount) {
  const auto row = [&](int r) { return shares + static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(n); };
  // Each running sum is rounded to single precision, realizations in increasing order;
  // an invalid realization adds zero. With no valid realization the averages stay 0.
  // Each category's sum is independent of the others, so the realizations can be the
  // outer loop, in the order of the rows.
  std::array<float, MAX_CATEGORIES> sum{};
  for (int r = 1; r <= realizationCount; ++r) {
    for (int k = 1; k <= n; ++k)
      sum[static_cast<std::size_t>(k - 1)] = sum[static_cast<std::size_t>(k - 1)] + row(r)[k - 1];
  }
  std::array<float, MAX_CATEGORIES> averageShare{};
  for (int k = 1; k <= n; ++k) {
    averageShare[static_cast<std::size_t>(k - 1)] =
        validCount > 0 ? sum[static_cast<std::size_t>(k - 1)] / static_cast<float>(validCount) : 0.0F;
  }
  return averageShare;
}

void writeProportionsReport(const float* shares, int realizationCount, int n, int validCount) {
  OutputFile file = OutputFile::openOrCreateFile(PROPORTIONS_FILE);
  const std::array<float, MAX_CATEGORIES> averageShare = averageShares(shares, realizationCount, n, validCount);
  for (int r = 1; r <= realizationCount; ++r) {
    writeShareLine(file.buffer(), r, shares + static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(n), n);
    file.flushIfLarge();
  }
  writeTotalsLine(file.buffer(), averageShare.data(), n);
  writeFreeFormatLine(file.buffer(), "Valid: ", validCount, LineForm::File);
  file.close();
}

void writeProportionsReport(const RunAggregates& aggregates) {
  writeProportionsReport(aggregates.shares.data(), aggregates.realizationCount, aggregates.categoryCount,
                         aggregates.validCount);
}

}  // namespace catfield
