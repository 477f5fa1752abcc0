// GDAL itself reads what catfield and the export write.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "output/grid_layout.hpp"
#include "test_support.hpp"
#include "tool_runner.hpp"

namespace catfield::testing {
namespace {

// GDAL itself reads the export. The grid is written by catfield's own writer, so the
// categories 10..20 touch in its rows (101112...), which a reader splitting at
// blanks would take for a few huge numbers; one cell holds NODATA.
TEST(GdalReadsTheExport, SizeMinimumMaximumAndNodataComeBackRight) {
  auto grid = std::make_unique<CategoryGrid>(12, 2);
  for (int column = 1; column <= 11; ++column) {
    grid->at(column, 1) = 9 + column;
    grid->at(column, 2) = 21 - column;
  }
  grid->at(11, 2) = -9999;
  std::string text;
  writeGridHeader(text, 11, 2, 25);
  writeIntegerRows(text, *grid, 11, 2);
  const ScratchFolder folder;
  folder.write("OPCON.TXT", text);
  ASSERT_NE(text.find("  1011121314151617181920\r\n"), std::string::npos);

  ASSERT_EQ(runToolsIn(folder.path(), {"export", "OPCON.TXT", "--to", "asc", "opcon.asc"}).exitStatus, 0);
  const RunResult info = runProgramIn(folder.path(), "gdalinfo", {"-stats", "opcon.asc"});
  ASSERT_EQ(info.exitStatus, 0) << "gdalinfo must be installed (.ci/run installs gdal-bin)\n" << info.standardError;
  const std::string& out = info.standardOutput;
  EXPECT_NE(out.find("Size is 11, 2"), std::string::npos) << out;
  EXPECT_NE(out.find("Pixel Size = (25.000000000000000,-25.000000000000000)"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("Minimum=10\\.0+, Maximum=20\\.0+"))) << out;
  EXPECT_NE(out.find("NoData Value=-9999"), std::string::npos) << out;
  // 21 valid cells: the NODATA cell is left out of the statistics.
  EXPECT_TRUE(std::regex_search(out, std::regex("STATISTICS_VALID_PERCENT=95\\.45"))) << out;
}

// catfield's own grid files open in GDAL with extents of four and five digits and a cell
// size of five, which a header of fixed fields made touch their words or lose to asterisks.
TEST(GdalReadsTheRunsGrids, WideRealizationsOpenWithTheirExtents) {
  struct Case {
    int columns;
    int cellSize;
    const char* pixelSize;
  };
  const std::vector<Case> cases = {
      {1000, 10, "Pixel Size = (10.000000000000000,-10.000000000000000)"},
      {10000, 10000, "Pixel Size = (10000.000000000000000,-10000.000000000000000)"},
  };
  for (const Case& c : cases) {
    const ScratchFolder folder;
    folder.write("PARAMETERS.TXT",
                 "1 1 1\n" + std::to_string(c.columns) + " 1 " + std::to_string(c.cellSize) + "\n0 1\n1\n");
    folder.write("SAMPLES.TXT", std::to_string(c.columns) + " 1\n0 0\n" + std::to_string(c.columns) + "*1\n");
    ASSERT_EQ(runCatfieldIn(folder.path(), 1).exitStatus, 0) << c.columns;
    for (const char* file : {"REALIZ01.TXT", "PROBAB01.TXT"}) {
      const RunResult info = runProgramIn(folder.path(), "gdalinfo", {file});
      ASSERT_EQ(info.exitStatus, 0) << "gdalinfo must be installed (.ci/run installs gdal-bin)\n"
                                    << file << " of " << c.columns << " columns:\n"
                                    << info.standardError;
      EXPECT_NE(info.standardOutput.find("Size is " + std::to_string(c.columns) + ", 1\n"), std::string::npos)
          << info.standardOutput;
      EXPECT_NE(info.standardOutput.find(c.pixelSize), std::string::npos) << info.standardOutput;
    }
  }
}

}  // namespace
}  // namespace catfield::testing
