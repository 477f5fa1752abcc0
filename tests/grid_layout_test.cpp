// The bytes of the grid headers, category rows, probability rows and share lines.
// SPDX-License-Identifier: MIT
#include "output/grid_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"

namespace catfield {
namespace {

using testing::crlfLines;

// Each value is set right-aligned in four characters after its label, so 80 gives two spaces and
// 100 gives one. The last line does not depend on the arguments.
TEST(GridLayout, HeaderForHundredByEighty) {
  std::string text;
  writeGridHeader(text, 100, 80, 25);
  EXPECT_EQ(text, crlfLines({"ncols 100", "nrows  80", "xllcorner   0", "yllcorner   0", "cellsize  25",
                             "NODATA_value   -9999"}));
}

// The two kinds of value part from the four-character field at different points. A cell size of
// 1000 or 9999 fills the field and touches its label, and 10000 gets a space and all its digits. A
// column or row count of 1000 already takes the space, while -999 still touches the label.
TEST(GridLayout, HeaderValuesKeepTheirFieldOrStandApartInFull) {
  struct Case {
    int columns;
    int rows;
    std::int32_t cellSize;
    std::vector<std::string> firstFiveLines;
  };
  const std::vector<Case> cases = {
      {999, 999, 9999, {"ncols 999", "nrows 999", "xllcorner   0", "yllcorner   0", "cellsize9999"}},
      {1000, 4000, 1000, {"ncols 1000", "nrows 4000", "xllcorner   0", "yllcorner   0", "cellsize1000"}},
      {10000, 1, 10000, {"ncols 10000", "nrows   1", "xllcorner   0", "yllcorner   0", "cellsize 10000"}},
      {100000,
       100000,
       2147483647,
       {"ncols 100000", "nrows 100000", "xllcorner   0", "yllcorner   0", "cellsize 2147483647"}},
      {-999, -1000, -999, {"ncols-999", "nrows -1000", "xllcorner   0", "yllcorner   0", "cellsize-999"}},
      {-2147483647 - 1,
       0,
       -1000,
       {"ncols -2147483648", "nrows   0", "xllcorner   0", "yllcorner   0", "cellsize -1000"}},
  };
  for (const Case& c : cases) {
    std::string text;
    writeGridHeader(text, c.columns, c.rows, c.cellSize);
    std::string expected;
    // The writer ends its lines with CR LF on every platform, so the expected bytes spell it out.
    for (const std::string& line : c.firstFiveLines) expected += line + "\r\n";
    expected += "NODATA_value   -9999\r\n";
    EXPECT_EQ(text, expected) << c.columns << " x " << c.rows << ", cell size " << c.cellSize;
  }
}

TEST(GridLayout, WholeIntegerGridFile) {
  // The grid is built larger than the part written, so a writer that took the 3 written columns
  // for the grid's own row length would fetch the wrong cells for row 2.
  CategoryGrid grid(10, 10);
  const int values[2][3] = {{1, 2, 3}, {3, 3, 1}};
  for (int row = 1; row <= 2; ++row)
    for (int column = 1; column <= 3; ++column) grid.at(column, row) = values[row - 1][column - 1];
  std::string text;
  // The writers append to the text, so the header followed by the rows makes up the whole file.
  // The header must come first.
  writeGridHeader(text, 3, 2, 10);
  writeIntegerRows(text, grid, 3, 2);
  EXPECT_EQ(text, crlfLines({"ncols   3", "nrows   2", "xllcorner   0", "yllcorner   0", "cellsize  10",
                             "NODATA_value   -9999", "   1 2 3", "   3 3 1"}));
}

TEST(GridLayout, IntegerRowsTouchAndOverflow) {
  CategoryGrid grid(10, 10);
  const int values[] = {1, 2, 12, 3, 10, 11, 100, -9999, -3};
  for (int column = 1; column <= 9; ++column) grid.at(column, 1) = values[column - 1];
  std::string text;
  writeIntegerRows(text, grid, 9, 1);
  // A row opens with two spaces and gives each value two characters. 12 therefore touches the 2
  // before it, and 100 and -9999, too wide for the field, become two asterisks each, which makes
  // four in a row.
  EXPECT_EQ(text, "   1 212 31011****-3\r\n");
}

TEST(GridLayout, RealRows) {
  const float values[] = {0.25F, 1.0F, 0.0F, 0.5F, 0.125F, 1.0F / 3.0F};
  std::string text;
  // The view's 3 is the distance between rows, so row 2 starts at values[3]. Each number takes
  // eight characters with four decimals, and the zero before the point is dropped below one.
  writeRealRows(text, RealGridView{values, 3}, 3, 2);
  EXPECT_EQ(text, "   .2500  1.0000   .0000\r\n   .5000   .1250   .3333\r\n");
}

// A count of zero or less gives a single CR LF, not one per row: 0 columns and 5 rows still make
// one line.
TEST(GridLayout, NoColumnsOrRowsGiveOneEmptyLine) {
  CategoryGrid grid(10, 10);
  const float values[] = {0.0F};
  for (const auto& [columns, rows] : {std::pair{0, 5}, {5, 0}, {-2, -2}, {0, 0}}) {
    std::string text;
    writeIntegerRows(text, grid, columns, rows);
    EXPECT_EQ(text, "\r\n");
    // Without this the second writer would append to the first one's line.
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
  // The index takes four characters but TT two, so the totals stand two characters left of the
  // shares above them.
  EXPECT_EQ(text, "   3   .2500   .7500\r\nTT   .2500   .7500\r\n");
}

TEST(GridLayout, AShareLineIndexTooWideForItsFieldIsWrittenInFull) {
  // Up to 9999 the index keeps its field of 4; from 10000 it is written in full, where
  // asterisks would lose the realization, and the shares' fields follow it unchanged.
  struct Case {
    int index;
    const char* line;
  };
  const float values[] = {1.0F, 0.0F};
  for (const Case& c : {Case{1, "   1  1.0000   .0000\r\n"}, Case{9999, "9999  1.0000   .0000\r\n"},
                        Case{10000, "10000  1.0000   .0000\r\n"}, Case{123456, "123456  1.0000   .0000\r\n"},
                        Case{1000000, "1000000  1.0000   .0000\r\n"}}) {
    std::string text;
    writeShareLine(text, c.index, values, 2);
    EXPECT_EQ(text, c.line) << c.index;
  }
}

}  // namespace
}  // namespace catfield
