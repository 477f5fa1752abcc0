#include "output/grid_layout.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace catfield {
namespace {

using testing::crlfLines;

TEST(GridLayout, HeaderForHundredByEighty) {
  std::string text;
  writeGridHeader(text, 100, 80, 25);
  EXPECT_EQ(text, crlfLines({"ncols 100", "nrows  80", "xllcorner   0", "yllcorner   0",
                             "cellsize  25", "NODATA_value   -9999"}));
}

TEST(GridLayout, CellSizeTouchesOrOverflowsItsWord) {
  std::string text;
  writeGridHeader(text, 1, 1, 1000);
  EXPECT_NE(text.find("\r\ncellsize1000\r\n"), std::string::npos);
  text.clear();
  writeGridHeader(text, 1, 1, 10000);
  EXPECT_NE(text.find("\r\ncellsize****\r\n"), std::string::npos);
}

TEST(GridLayout, WholeIntegerGridFile) {
  CategoryGrid grid(10, 10);
  const int values[2][3] = {{1, 2, 3}, {3, 3, 1}};
  for (int row = 1; row <= 2; ++row)
    for (int column = 1; column <= 3; ++column) grid.at(column, row) = values[row - 1][column - 1];
  std::string text;
  writeGridHeader(text, 3, 2, 10);
  writeIntegerRows(text, grid, 3, 2);
  EXPECT_EQ(text, crlfLines({"ncols   3", "nrows   2", "xllcorner   0", "yllcorner   0",
                             "cellsize  10", "NODATA_value   -9999", "   1 2 3", "   3 3 1"}));
}

TEST(GridLayout, IntegerRowsTouchAndOverflow) {
  CategoryGrid grid(10, 10);
  const int values[] = {1, 2, 12, 3, 10, 11, 100, -9999, -3};
  for (int column = 1; column <= 9; ++column) grid.at(column, 1) = values[column - 1];
  std::string text;
  writeIntegerRows(text, grid, 9, 1);
  EXPECT_EQ(text, "   1 212 31011****-3\r\n");
}

TEST(GridLayout, RealRows) {
  const float values[] = {0.25F, 1.0F, 0.0F, 0.5F, 0.125F, 1.0F / 3.0F};
  std::string text;
  writeRealRows(text, RealGridView{values, 3}, 3, 2);
  EXPECT_EQ(text, "   .2500  1.0000   .0000\r\n   .5000   .1250   .3333\r\n");
}

TEST(GridLayout, NoColumnsOrRowsGiveOneEmptyLine) {
  CategoryGrid grid(10, 10);
  const float values[] = {0.0F};
  for (const auto& [columns, rows] : {std::pair{0, 5}, {5, 0}, {-2, -2}, {0, 0}}) {
    std::string text;
    writeIntegerRows(text, grid, columns, rows);
    EXPECT_EQ(text, "\r\n");
    text.clear();
    writeRealRows(text, RealGridView{values, 1}, columns, rows);
    EXPECT_EQ(text, "\r\n");
  }
}

TEST(GridLayout, ShareAndTotalsLines) {
  const float values[] = {0.25F, 0.75F};
  std::string text;
  writeShareLine(text, 3, values, 2);
  writeTotalsLine(text, values, 2);
  EXPECT_EQ(text, "   3   .2500   .7500\r\nTT   .2500   .7500\r\n");
}

}  // namespace
}  // namespace catfield
