// The run's aggregates: a realization's validity over the output area, proportions.txt of a worked example.
#include "output/aggregation.hpp"

#include <gtest/gtest.h>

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
