#include "output/proportions_report.hpp"

#include <array>

#include "output/grid_layout.hpp"
#include "output/output_file.hpp"
#include "output/text_rendering.hpp"

namespace catfield {

void writeProportionsReport(const RunAggregates& aggregates) {
  const int n = aggregates.categoryCount;
  const int realizationCount = aggregates.realizationCount;
  OutputFile file = OutputFile::openOrCreateFile(PROPORTIONS_FILE);

  // Each running sum is rounded to single precision, realizations in increasing order;
  // an invalid realization adds zero. With no valid realization the averages stay 0.
  // Each category's sum is independent of the others, so the realizations can be the
  // outer loop, in the order of the rows.
  std::array<float, MAX_CATEGORIES> sum{};
  for (int r = 1; r <= realizationCount; ++r) {
    for (int k = 1; k <= n; ++k) sum[static_cast<std::size_t>(k - 1)] = sum[static_cast<std::size_t>(k - 1)] + aggregates.share(r, k);
  }
  std::array<float, MAX_CATEGORIES> averageShare{};
  for (int k = 1; k <= n; ++k) {
    averageShare[static_cast<std::size_t>(k - 1)] =
        aggregates.validCount > 0 ? sum[static_cast<std::size_t>(k - 1)] / static_cast<float>(aggregates.validCount) : 0.0F;
  }

  for (int r = 1; r <= realizationCount; ++r) {
    writeShareLine(file.buffer(), r, aggregates.shareRow(r), n);
    file.flushIfLarge();
  }
  writeTotalsLine(file.buffer(), averageShare.data(), n);
  writeFreeFormatLine(file.buffer(), "Valid: ", aggregates.validCount, LineForm::File);
  file.close();
}

}  // namespace catfield
