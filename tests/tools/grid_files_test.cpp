// The tools' readers of catfield's grid files and of sample files, with the faults they report.
// SPDX-License-Identifier: MIT
#include "common/grid_files.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/run_error.hpp"
#include "output/grid_layout.hpp"
#include "test_support.hpp"

namespace catfield::tools {
namespace {

using testing::crlfLines;
using testing::ScratchFolder;

TEST(CatfieldGrids, TouchingFieldsAndAsterisksReadByWidth) {
  // Written by catfield's own writers: 10..12 touch, -9999 and 100 show as "**",
  // and a cell size of 1000 touches its word.
  auto grid = std::make_unique<CategoryGrid>(12, 2);
  // Neither -9999 nor 100 fits a field of two characters, so each comes back as
  // OVERFLOW_FIELD_VALUE and its own value is lost. In the first row the fields 10, 11 and 12 run
  // together as "101112", which a reader that splits at blanks would take for one number.
  const std::vector<std::vector<int>> rows = {{10, 11, 12, 1}, {-9999, 2, 100, 21}};
  for (int row = 1; row <= 2; ++row) {
    // The grid counts columns and rows from 1, the vectors from 0.
    for (int column = 1; column <= 4; ++column) grid->at(column, row) = rows[row - 1][column - 1];
  }
  std::string text;
  writeGridHeader(text, 4, 2, 1000);
  writeIntegerRows(text, *grid, 4, 2);
  // The written text is checked before it is read: if the writers began to put blanks between
  // these fields, the test would no longer cover touching ones.
  ASSERT_NE(text.find("cellsize1000\r\n"), std::string::npos);
  ASSERT_NE(text.find("  101112 1\r\n  ** 2**21\r\n"), std::string::npos);
  const ScratchFolder folder;
  folder.write("REALIZ01.TXT", text);

  const LoadedGrid read = readCatfieldGrid((folder.path() / "REALIZ01.TXT").string());
  EXPECT_FALSE(read.isReal);
  EXPECT_EQ(read.columns, 4);
  EXPECT_EQ(read.rows, 2);
  EXPECT_EQ(read.cellSize, 1000);
  EXPECT_EQ(read.categories,
            (std::vector<std::int32_t>{10, 11, 12, 1, OVERFLOW_FIELD_VALUE, 2, OVERFLOW_FIELD_VALUE, 21}));
}

TEST(CatfieldGrids, RealRowsReadWithTheirFourDecimals) {
  // The values run row by row, so the fourth, 0.3333, is column 1 of row 2. The 1e6 is there to
  // overflow its field, and must read as NaN without shifting the 0.5 after it.
  const std::vector<float> values = {0.25F, 1.0F, 0.0F, 0.3333F, 1e6F, 0.5F};
  std::string text;
  writeGridHeader(text, 3, 2, 10);
  writeRealRows(text, RealGridView{values.data(), 3}, 3, 2);
  const ScratchFolder folder;
  folder.write("PROBAB01.TXT", text);

  const LoadedGrid read = readCatfieldGrid((folder.path() / "PROBAB01.TXT").string());
  ASSERT_TRUE(read.isReal);
  EXPECT_FLOAT_EQ(read.real(1, 1), 0.25F);
  EXPECT_FLOAT_EQ(read.real(2, 1), 1.0F);
  EXPECT_FLOAT_EQ(read.real(3, 1), 0.0F);
  EXPECT_FLOAT_EQ(read.real(1, 2), 0.3333F);
  EXPECT_TRUE(std::isnan(read.real(2, 2)));  // too wide: asterisks
  EXPECT_FLOAT_EQ(read.real(3, 2), 0.5F);
  // The same file that readCatfieldGrid accepts is refused where categories are required.
  EXPECT_THROW(readCategoryGrid((folder.path() / "PROBAB01.TXT").string()), RunError);
}

// Extents of 1000 and more stand apart from their word; files of earlier versions have
// them touching it (ncols1000). Both read, as does a cell size written in full.
TEST(CatfieldGrids, HeaderValuesReadTouchingOrAfterABlank) {
  struct Case {
    const char* columnsLine;
    const char* cellSizeLine;
    std::int32_t cellSize;
  };
  // A cell size shown as asterisks is no fault: the grid still loads, with 0 for the size that
  // cannot be known.
  const std::vector<Case> cases = {
      {"ncols1000", "cellsize1000", 1000},
      {"ncols 1000", "cellsize 10000", 10000},
      {"ncols 1000", "cellsize****", 0},
  };
  std::string row = "  ";
  // Each field takes two characters and every tenth is "12", which touches the field before it:
  // columns 9 and 10 read " 312". Column 999 is therefore 3 and column 1000 is 12, the values
  // checked below.
  for (int column = 1; column <= 1000; ++column) row += column % 10 == 0 ? "12" : " 3";
  for (const Case& c : cases) {
    const ScratchFolder folder;
    folder.write("REALIZ01.TXT", crlfLines({c.columnsLine, "nrows   1", "xllcorner   0", "yllcorner   0",
                                            c.cellSizeLine, "NODATA_value   -9999", row}));
    const LoadedGrid read = readCatfieldGrid((folder.path() / "REALIZ01.TXT").string());
    EXPECT_EQ(read.columns, 1000) << c.columnsLine;
    EXPECT_EQ(read.cellSize, c.cellSize) << c.cellSizeLine;
    // A fatal check, because the two lookups below need all 1000 values to be there.
    ASSERT_EQ(read.categories.size(), 1000U);
    EXPECT_EQ(read.category(999, 1), 3);
    EXPECT_EQ(read.category(1000, 1), 12);
  }
}

TEST(CatfieldGrids, EmptyAreaIsAnEmptyGrid) {
  const ScratchFolder folder;
  // With no columns there is nothing to read in a row, so the three announced rows need not be
  // present as three lines.
  folder.write("OPCON.TXT", crlfLines({"ncols   0", "nrows   3", "xllcorner   0", "yllcorner   0", "cellsize   1",
                                       "NODATA_value   -9999", ""}));
  const LoadedGrid read = readCatfieldGrid((folder.path() / "OPCON.TXT").string());
  EXPECT_EQ(read.columns, 0);
  EXPECT_TRUE(read.categories.empty());
}

TEST(CatfieldGrids, FaultsNameTheLine) {
  const std::string header = "ncols   2\nnrows   2\nxllcorner   0\nyllcorner   0\ncellsize   1\nNODATA_value   -9999\n";
  struct Case {
    const char* what;
    std::string text;
    int line;
  };
  const std::vector<Case> cases = {
      {"a wrong header word", "ncols   2\nrows   2\n", 2},
      {"a header value that is no integer", "ncols 2.5\n", 1},
      {"a row of neither length", header + "   1 2 3\n   1 2\n", 7},
      {"a second row of another length", header + "   1 2\n   1\n", 8},
      {"a field that is no integer", header + "   1 2\n   1 x\n", 8},
      {"too few rows", header + "   1 2\n", 7},
  };
  for (const Case& c : cases) {
    const ScratchFolder folder;
    folder.write("G.TXT", c.text);
    try {
      readCatfieldGrid((folder.path() / "G.TXT").string());
      // Reached only when the reader returns normally, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const RunError& error) {
      EXPECT_EQ(error.line, c.line) << c.what << ": " << error.report();
    }
  }
}

TEST(SampleFiles, ReadWithTheFreeFormatReaderAndItsChecks) {
  const ScratchFolder folder;
  // The first line holds the extents. The third row of the grid is split over two lines, "2 0" and
  // "0 0", since free format reads on until it has its four values.
  folder.write("SAMPLES.TXT", "4 3\n0 0\n1 0 0 2\n-9999 -9999 1 1\n2 0\n0 0\n");
  const std::string path = (folder.path() / "SAMPLES.TXT").string();
  const LoadedGrid read = readCategoryGrid(path);
  EXPECT_EQ(read.columns, 4);
  EXPECT_EQ(read.rows, 3);
  EXPECT_EQ(read.categories, (std::vector<std::int32_t>{1, 0, 0, 2, -9999, -9999, 1, 1, 2, 0, 0, 0}));
  // The limit alone makes the difference: without it the same file was read above.
  EXPECT_THROW(readCategoryGrid(path, 1), RunError);  // 2 is beyond one category

  // No limit is passed for this file, yet its 21 must still be refused.
  folder.write("BAD.TXT", "2 1\n0 0\n1 21\n");
  EXPECT_THROW(readCategoryGrid((folder.path() / "BAD.TXT").string()), RunError);
  EXPECT_THROW(readCategoryGrid((folder.path() / "MISSING.TXT").string()), RunError);
}

}  // namespace
}  // namespace catfield::tools
