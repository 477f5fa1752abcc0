// The run's aggregates: a realization's validity over the output area, proportions.txt of a worked example.
// SPDX-License-Identifier: MIT
#include "output/aggregation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "output/proportions_report.hpp"
#include "test_support.hpp"

namespace catfield {
namespace {

using testing::ScratchFolder;
using testing::WorkingDirectory;

// A realization over a sample grid of 3 x 2 cells.
struct Realization {
  std::vector<std::uint8_t> values;
  Realization(std::initializer_list<std::initializer_list<int>> rows) {
    for (const auto& row : rows)
      for (int v : row) values.push_back(static_cast<std::uint8_t>(v));
  }
  ByteGridView view(int columns) const { return {values.data(), columns, static_cast<int>(values.size()) / columns}; }
};

TEST(Aggregation, ValidityIsTestedOverTheOutputAreaOnly) {
  RunAggregates a = makeRunAggregates(2, 2, 2, 3, 2, 2, 6);
  // N + 1 only in column 3, outside the area.
  EXPECT_TRUE(accumulateRealization(a, Realization({{1, 2, 3}, {2, 0, 3}}).view(3), 1));
  EXPECT_FALSE(accumulateRealization(a, Realization({{1, 3, 1}, {2, 2, 1}}).view(3), 2));
  EXPECT_EQ(a.validCount, 1);
  EXPECT_EQ(a.share(1, 1), 1.0F / 6.0F);
  EXPECT_EQ(a.share(1, 2), 2.0F / 6.0F);
  EXPECT_EQ(a.share(2, 1), 0.0F);
  EXPECT_EQ(cellProbability(a, 2, 1, 2), 1.0F);
  EXPECT_EQ(cellProbability(a, 1, 2, 2), 0.0F);  // a 0 cell counts for no category
}

// A large realization is counted in bands of rows on several threads: the counts, the
// shares and the validity are those of one thread, and a value above N in the last band's
// last cell leaves every band's counts untouched. The grids have a million cells a band
// or more, so that the bands are really used; the output area ends short of the samples
// on one side and beyond them on the other.
TEST(Aggregation, CountsInBandsAreThoseOfOneThread) {
  const struct {
    const char* name;
    int categories, outputColumns, outputRows, sampleColumns, sampleRows, realizations;
  } cases[] = {
      {"three bands, output within the samples", 4, 1100, 3000, 1200, 2900, 4},
      {"two bands, output beyond the samples", 2, 1300, 1800, 1200, 1750, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t cells = std::int64_t{c.sampleColumns} * c.sampleRows;
    std::vector<RunAggregates> byThreads;
    for (const int threads : {1, 2, 3, 7}) {
      byThreads.push_back(makeRunAggregates(c.categories, c.outputColumns, c.outputRows, c.sampleColumns, c.sampleRows,
                                            c.realizations, cells));
    }
    std::vector<std::uint8_t> realization(static_cast<std::size_t>(cells));
    std::uint32_t x = 2024;
    const int counted = std::min(c.outputRows, c.sampleRows);
    for (int r = 1; r <= c.realizations; ++r) {
      for (std::uint8_t& cell : realization) {
        x = x * 1664525U + 1013904223U;
        cell = static_cast<std::uint8_t>((x >> 24) % static_cast<std::uint32_t>(c.categories + 1));  // 0: outside
      }
      // Every third realization invalid in its last counted cell only.
      const bool invalid = r % 3 == 0;
      if (invalid) {
        realization[static_cast<std::size_t>(counted - 1) * static_cast<std::size_t>(c.sampleColumns) +
                    static_cast<std::size_t>(std::min(c.outputColumns, c.sampleColumns) - 1)] =
            static_cast<std::uint8_t>(c.categories + 1);
      }
      const ByteGridView view{realization.data(), c.sampleColumns, c.sampleRows};
      const int threadCounts[] = {1, 2, 3, 7};
      for (std::size_t t = 0; t < byThreads.size(); ++t) {
        EXPECT_EQ(accumulateRealization(byThreads[t], view, r, threadCounts[t]), !invalid) << "realization " << r;
      }
    }
    for (std::size_t t = 1; t < byThreads.size(); ++t) {
      EXPECT_EQ(byThreads[t].validCount, byThreads[0].validCount);
      EXPECT_TRUE(byThreads[t].counts == byThreads[0].counts) << t;
      EXPECT_TRUE(byThreads[t].shares == byThreads[0].shares) << t;
    }
  }
}

TEST(ProportionsReport, WorkedExample) {
  ScratchFolder folder;
  WorkingDirectory here(folder.path());
  folder.write("proportions.txt", std::string(10000, '#') + "\r\n");
  RunAggregates a = makeRunAggregates(2, 2, 2, 2, 2, 3, 4);
  accumulateRealization(a, Realization({{1, 1}, {1, 2}}).view(2), 1);
  accumulateRealization(a, Realization({{1, 3}, {1, 2}}).view(2), 2);
  accumulateRealization(a, Realization({{1, 2}, {2, 1}}).view(2), 3);
  writeProportionsReport(a);
  EXPECT_EQ(folder.read("proportions.txt"),
            testing::crlfLines({"   1   .7500   .2500", "   2   .0000   .0000", "   3   .5000   .5000",
                                "TT   .6250   .3750", " Valid:           2"}));
}

}  // namespace
}  // namespace catfield
