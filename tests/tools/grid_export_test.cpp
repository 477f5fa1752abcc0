// The export command: ASCII grids, PNG images in their colours, the replacements and inputs it refuses.
#include "export/grid_export.hpp"

#include <gtest/gtest.h>

#include "common/colour_maps.hpp"
#include "png_decoding.hpp"
#include "test_support.hpp"
#include "tool_runner.hpp"

namespace catfield::testing {
namespace {

using tools::Rgb;

const std::string HEADER_3_BY_2 =
    crlfLines({"ncols   3", "nrows   2", "xllcorner   0", "yllcorner   0", "cellsize  25", "NODATA_value   -9999"});

TEST(AsciiGridExport, ProbabilitiesGetADecimalPointAndAsterisksBecomeNodata) {
  const ScratchFolder folder;
  folder.write("PROBAB01.TXT", HEADER_3_BY_2 + crlfLines({"   .2500  1.0000   .0000", "********   .3333   .0001"}));
  const RunResult result = runToolsIn(folder.path(), {"export", "PROBAB01.TXT", "--to", "asc", "p.asc"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(folder.read("p.asc"),
            "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 25\nNODATA_value -9999\n"
            "0.2500 1.0000 0.0000\n-9999 0.3333 0.0001\n");
}

TEST(PngExport, CellsAreSquaresOfWholePixelsInTheirColours) {
  // Categories 1..2 with N = 2, then 3 (beyond N), 0 (never written) and -9999 (NODATA).
  const ScratchFolder folder;
  folder.write("REALIZ01.TXT", HEADER_3_BY_2 + crlfLines({"   1 2 3", "   0** 1"}));
  const RunResult result = runToolsIn(
      folder.path(), {"export", "REALIZ01.TXT", "--to", "png", "r.png", "--categories", "2", "--pixels", "100"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;

  const tools::RgbImage image = decodePngFile((folder.path() / "r.png").string());
  const int scale = 33;  // 100 / 3 whole pixels per cell
  ASSERT_EQ(image.width, 3 * scale);
  ASSERT_EQ(image.height, 2 * scale);
  const Rgb expected[2][3] = {{tools::categoryColour(1), tools::categoryColour(2), tools::OUT_OF_RANGE_COLOUR},
                              {tools::OUT_OF_RANGE_COLOUR, tools::NODATA_COLOUR, tools::categoryColour(1)}};
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 3; ++column) {
      // Both corners of each cell's square, so a shifted or stretched cell shows.
      EXPECT_EQ(image.at(column * scale, row * scale), expected[row][column]) << column << "," << row;
      EXPECT_EQ(image.at(column * scale + scale - 1, row * scale + scale - 1), expected[row][column])
          << column << "," << row;
    }
  }
}

// The cells outside the study area (MASK.TXT's 0s, and beyond the sample grid) are
// transparent over the report's NODATA colour; those inside keep their colours, opaque.
TEST(PngExport, CellsOutsideTheStudyAreaAreTransparent) {
  struct Case {
    const char* name;
    const char* grid;
    std::string rows;
  };
  // A sample grid of 3 x 2 whose mask leaves out its corners; the output area is 4 x 2.
  const std::vector<Case> cases = {
      {"realization", "REALIZ01.TXT", crlfLines({"   0 2 1 0", "   1 2 0 0"})},
      {"most probable", "OPCON.TXT", crlfLines({"   0 2 1 1", "   1 2 1 1"})},
      {"probability", "PROBAB01.TXT",
       crlfLines({"   .0000   .5000  1.0000   .0000", "   .2500   .7500   .0000   .0000"})},
  };
  const bool outside[2][4] = {{true, false, false, true}, {false, false, true, true}};
  for (const Case& c : cases) {
    const ScratchFolder folder;
    folder.write("SAMPLES.TXT", "3 2\n0 0\n0 0 0\n0 0 0\n");
    folder.write("MASK.TXT", "3 2\n0 0\n0 1 1\n1 1 0\n");
    folder.write(c.grid, crlfLines({"ncols   4", "nrows   2", "xllcorner   0", "yllcorner   0", "cellsize  25",
                                    "NODATA_value   -9999"}) +
                             c.rows);
    const RunResult result =
        runToolsIn(folder.path(), {"export", c.grid, "--to", "png", "m.png", "--categories", "2", "--pixels", "8"});
    ASSERT_EQ(result.exitStatus, 0) << c.name << "\n" << result.standardError;
    const tools::RgbImage image = decodePngFile((folder.path() / "m.png").string());
    ASSERT_EQ(image.width, 8) << c.name;
    ASSERT_EQ(image.alpha.size(), image.pixels.size()) << c.name << ": an alpha band";
    for (int row = 0; row < 2; ++row) {
      for (int column = 0; column < 4; ++column) {
        for (const auto& [x, y] : {std::pair(2 * column, 2 * row), std::pair(2 * column + 1, 2 * row + 1)}) {
          const std::size_t pixel = static_cast<std::size_t>(y * image.width + x);
          EXPECT_EQ(image.alpha[pixel], outside[row][column] ? 0 : 255) << c.name << " " << column << "," << row;
          if (outside[row][column]) {
            EXPECT_EQ(image.pixels[pixel], tools::NODATA_COLOUR) << c.name << " " << column << "," << row;
          } else {
            EXPECT_NE(image.pixels[pixel], tools::OUT_OF_RANGE_COLOUR) << c.name << " " << column << "," << row;
          }
        }
      }
    }
  }
}

// A grid with every cell in its study area keeps the opaque RGB file of before, byte for
// byte: IHDR's colour type (byte 25) stays 2, RGB without alpha.
TEST(PngExport, AMapWithNoCellOutsideHasNoAlphaBand) {
  const ScratchFolder folder;
  folder.write("SAMPLES.TXT", "3 2\n0 0\n0 0 0\n0 0 0\n");
  folder.write("MASK.TXT", "3 2\n0 0\n1 1 1\n1 1 1\n");
  folder.write("REALIZ01.TXT", HEADER_3_BY_2 + crlfLines({"   1 2 1", "   2 1 2"}));
  ASSERT_EQ(runToolsIn(folder.path(), {"export", "REALIZ01.TXT", "--to", "png", "r.png"}).exitStatus, 0);
  const std::string bytes = folder.read("r.png");
  ASSERT_GT(bytes.size(), 26U);
  EXPECT_EQ(bytes[25], 2);
  EXPECT_TRUE(decodePngFile((folder.path() / "r.png").string()).alpha.empty());
}

TEST(PngExport, ProbabilitiesFollowTheRamp) {
  const ScratchFolder folder;
  folder.write("maxprob.TXT", HEADER_3_BY_2 + crlfLines({"   .0000   .5000  1.0000", "********   .2500   .7500"}));
  ASSERT_EQ(runToolsIn(folder.path(), {"export", "maxprob.TXT", "--to", "png", "m.png", "--pixels", "3"}).exitStatus,
            0);
  const tools::RgbImage image = decodePngFile((folder.path() / "m.png").string());
  ASSERT_EQ(image.width, 3);
  EXPECT_EQ(image.at(0, 0), tools::rampColour(0.0));
  EXPECT_EQ(image.at(1, 0), tools::rampColour(0.5));
  EXPECT_EQ(image.at(2, 0), tools::rampColour(1.0));
  EXPECT_EQ(image.at(0, 1), tools::NODATA_COLOUR);
  // The ramp grows lighter from 0 to 1 (green channel as a proxy for lightness).
  EXPECT_LT(image.at(0, 0).green, image.at(1, 1).green);
  EXPECT_LT(image.at(1, 1).green, image.at(1, 0).green);
  EXPECT_LT(image.at(1, 0).green, image.at(2, 1).green);
}

TEST(GridExport, RefusesToReplaceAndReportsBadInput) {
  const ScratchFolder folder;
  folder.write("REALIZ01.TXT", HEADER_3_BY_2 + crlfLines({"   1 2 3", "   3 2 1"}));
  folder.write("taken.asc", "keep");
  RunResult result = runToolsIn(folder.path(), {"export", "REALIZ01.TXT", "--to", "asc", "taken.asc"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(folder.read("taken.asc"), "keep");
  result = runToolsIn(folder.path(), {"export", "REALIZ01.TXT", "--to", "asc", "taken.asc", "--force"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(folder.read("taken.asc").substr(0, 8), "ncols 3\n");

  folder.write("SHORT.TXT", HEADER_3_BY_2 + crlfLines({"   1 2 3"}));
  result = runToolsIn(folder.path(), {"export", "SHORT.TXT", "--to", "png", "short.png"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.standardError.find("SHORT.TXT"), std::string::npos);
  EXPECT_FALSE(folder.exists("short.png"));
  EXPECT_EQ(runToolsIn(folder.path(), {"export", "REALIZ01.TXT", "--to", "jpg", "x.jpg"}).exitStatus, 2);
}

}  // namespace
}  // namespace catfield::testing
