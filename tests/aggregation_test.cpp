#include "output/aggregation.hpp"

#include <gtest/gtest.h>

#include "output/proportions_report.hpp"
#include "test_support.hpp"

namespace catfield {
namespace {

using testing::ScratchFolder;
using testing::WorkingDirectory;

void fill(CategoryGrid& grid, std::initializer_list<std::initializer_list<int>> rows) {
  int row = 1;
  for (const auto& values : rows) {
    int column = 1;
    for (int v : values) grid.at(column++, row) = v;
    ++row;
  }
}

TEST(Aggregation, ValidityIsTestedOverTheOutputAreaOnly) {
  RunAggregates a = makeRunAggregates(2, 2, 2);
  CategoryGrid grid;
  fill(grid, {{1, 2, 3}, {2, 0, 3}});  // N + 1 only in column 3, outside the area
  EXPECT_TRUE(accumulateRealization(a, grid, 1));
  fill(grid, {{1, 3}, {2, 2}});
  EXPECT_FALSE(accumulateRealization(a, grid, 2));
  EXPECT_EQ(a.validCount, 1);
  EXPECT_EQ(a.share(1, 1), 1.0F);
  EXPECT_EQ(a.share(1, 2), 2.0F);
  EXPECT_EQ(a.share(2, 1), 0.0F);
  EXPECT_EQ(cellProbability(a, 2, 1, 2), 1.0F);
  EXPECT_EQ(cellProbability(a, 1, 2, 2), 0.0F);  // a 0 cell counts for no category
}

TEST(ProportionsReport, WorkedExample) {
  ScratchFolder folder;
  WorkingDirectory here(folder.path());
  folder.write("proportions.txt", std::string(10000, '#') + "\r\n");
  RunAggregates a = makeRunAggregates(2, 2, 2);
  CategoryGrid grid;
  fill(grid, {{1, 1}, {1, 2}});
  accumulateRealization(a, grid, 1);
  fill(grid, {{1, 3}, {1, 2}});
  accumulateRealization(a, grid, 2);
  fill(grid, {{1, 2}, {2, 1}});
  accumulateRealization(a, grid, 3);
  writeProportionsReport(a, 3, 4);
  EXPECT_EQ(folder.read("proportions.txt"),
            testing::crlfLines({"   1   .7500   .2500", "   2   .0000   .0000", "   3   .5000   .5000",
                                "TT   .6250   .3750", " Valid:           2"}));
}

}  // namespace
}  // namespace catfield
