#include "output/proportions_report.hpp"

#include <array>

#include "output/grid_layout.hpp"
#include "output/output_file.hpp"
#include "output/text_rendering.hpp"

namespace catfield {

void writeProportionsReport(RunAggregates& aggregates, int realizationCount, int totalCells) {
  const int n = aggregates.categoryCount;
  OutputFile file = OutputFile::openOrCreateFile(PROPORTIONS_FILE);

  // Single-precision quotients, rounded once each.
  for (int r = 1; r <= realizationCount; ++r) {
    for (int k = 1; k <= n; ++k) {
      aggregates.share(r, k) = aggregates.share(r, k) / static_cast<float>(totalCells);
    }
  }
  // Each running sum is rounded to single precision, realizations in increasing order;
  // an invalid realization adds zero. With no valid realization the averages stay 0.
  std::array<float, MAX_CATEGORIES> averageShare{};
  for (int k = 1; k <= n; ++k) {
    float sum = 0.0F;
    for (int r = 1; r <= realizationCount; ++r) sum = sum + aggregates.share(r, k);
    averageShare[k - 1] =
        aggregates.validCount > 0 ? sum / static_cast<float>(aggregates.validCount) : 0.0F;
  }

  for (int r = 1; r <= realizationCount; ++r) {
    writeShareLine(file.buffer(), r, &aggregates.share(r, 1), n);
  }
  writeTotalsLine(file.buffer(), averageShare.data(), n);
  writeFreeFormatLine(file.buffer(), "Valid: ", aggregates.validCount, LineForm::File);
  file.close();
}

}  // namespace catfield
