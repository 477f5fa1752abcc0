// The export command: ASCII grids, PNG images in their colours, the replacements and inputs it refuses.
// SPDX-License-Identifier: MIT
#include "export/grid_export.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/colour_maps.hpp"
#include "common/georef.hpp"
#include "export/map_legend.hpp"
#include "png_decoding.hpp"
#include "test_support.hpp"
#include "tool_runner.hpp"

namespace catfield::testing {
namespace {

using tools::Rgb;

// Each test appends data rows to this header, so a complete grid needs exactly two rows of three
// values. The uneven runs of spaces matter too: the ASCII test expects them to come out as single
// spaces.
const std::string HEADER_3_BY_2 =
    crlfLines({"ncols   3", "nrows   2", "xllcorner   0", "yllcorner   0", "cellsize  25", "NODATA_value   -9999"});

TEST(AsciiGridExport, ProbabilitiesGetADecimalPointAndAsterisksBecomeNodata) {
  const ScratchFolder folder;
  // Every field is eight characters wide, and a field filled with asterisks stands for a missing
  // value, which must come out as the header's -9999.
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
  // The first field is four characters wide and the others two, so the asterisks touch the 0
  // before them. Splitting on blanks would read "0**" as one value and leave the row a cell short.
  folder.write("REALIZ01.TXT", HEADER_3_BY_2 + crlfLines({"   1 2 3", "   0** 1"}));
  const RunResult result = runToolsIn(
      folder.path(), {"export", "REALIZ01.TXT", "--to", "png", "r.png", "--categories", "2", "--pixels", "100"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;

  const tools::RgbImage image = decodePngFile((folder.path() / "r.png").string());
  // The image is therefore 99 by 66 pixels, not 100 wide, because a cell never gets a fraction of
  // a pixel.
  const int scale = 33;  // 100 / 3 whole pixels per cell
  ASSERT_EQ(image.width, 3 * scale);
  ASSERT_EQ(image.height, 2 * scale);
  // The first data line is the top row of the image.
  const Rgb expected[2][3] = {{tools::categoryColour(1), tools::categoryColour(2), tools::OUT_OF_RANGE_COLOUR},
                              {tools::OUT_OF_RANGE_COLOUR, tools::NODATA_COLOUR, tools::categoryColour(1)}};
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 3; ++column) {
      // Both corners of each cell's square, so a shifted or stretched cell shows.
      EXPECT_EQ(image.at(column * scale, row * scale), expected[row][column]) << column << "," << row;
      // For column 1 the two corners lie at x = 33 and x = 65.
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
  // Three pixels for three columns make one pixel per cell, so the coordinates below are also
  // column and row.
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
  // The samples climb through .0000, .2500, .5000 and .7500, which sit in alternating rows.
  EXPECT_LT(image.at(1, 1).green, image.at(1, 0).green);
  EXPECT_LT(image.at(1, 0).green, image.at(2, 1).green);
}

// Whether `part` appears in `whole` at some place, pixel for pixel and opacity for opacity.
bool appearsIn(const tools::RgbImage& part, const tools::RgbImage& whole) {
  const auto opacity = [](const tools::RgbImage& image, std::size_t pixel) {
    return image.alpha.empty() ? 255 : image.alpha[pixel];
  };
  for (int top = 0; top + part.height <= whole.height; ++top) {
    for (int left = 0; left + part.width <= whole.width; ++left) {
      bool same = true;
      for (int y = 0; y < part.height && same; ++y) {
        for (int x = 0; x < part.width && same; ++x) {
          const auto p = static_cast<std::size_t>(y * part.width + x);
          const auto w = static_cast<std::size_t>((top + y) * whole.width + left + x);
          same = part.pixels[p] == whole.pixels[w] && opacity(part, p) == opacity(whole, w);
        }
      }
      if (same) return true;
    }
  }
  return false;
}

// A line of the legend's text as it is drawn on its white background.
tools::RgbImage drawnText(const std::string& text) {
  namespace drawing = tools::legend_drawing;
  drawing::Canvas canvas{tools::RgbImage(drawing::textWidth(text), drawing::TEXT_HEIGHT, drawing::BACKGROUND)};
  canvas.text(0, 0, text);
  return canvas.image;
}

long pixelsOfColour(const tools::RgbImage& image, tools::Rgb colour) {
  return std::count(image.pixels.begin(), image.pixels.end(), colour);
}

// With --legend the PNG holds the map as it is exported alone, under its title, with the
// classes' colours and names (or the colour bar and its range) and a scale bar of a round
// length in the coordinate system's unit.
TEST(PngExport, TheLegendNamesTheMapItsColoursAndItsScale) {
  struct Case {
    const char* grid;
    std::string rows;
    std::vector<std::string> texts;
    std::vector<Rgb> legendColours;  // each at least in a swatch's 14 x 14 beyond the map
  };
  // 4 x 2 cells of 30 m at 10 pixels each: the map is 40 pixels wide, a third of it 13.3
  // pixels or 40 m, so the bar is 20 m.
  const std::vector<Case> cases = {
      {"REALIZ01.TXT",
       crlfLines({"   1 2 3 0", "   2 2 1 1"}),
       {"Realization 1 (REALIZ01.TXT)", "1 open water", "2 forest", "3 failed draw", "outside the study area", "20 m"},
       {tools::categoryColour(1), tools::categoryColour(2), tools::OUT_OF_RANGE_COLOUR}},
      {"PROBAB02.TXT",
       crlfLines({"   .0000   .5000  1.0000   .0000", "   .2500   .7500   .0000   .0000"}),
       {"Probability of category 2, forest (PROBAB02.TXT)", "probability", "0", "1", "outside the study area", "20 m"},
       {}},
  };
  tools::Georeference georef;
  georef.crsWkt = "PROJCRS[\"WGS 84 / UTM zone 33N\",LENGTHUNIT[\"metre\",1]]";
  georef.cellWidth = georef.cellHeight = 30.0;
  georef.columns = 4;
  georef.rows = 2;
  georef.classes = {{11, 1, "open water"}, {41, 2, "forest"}};
  for (const Case& c : cases) {
    const ScratchFolder folder;
    folder.write("catfield.georef", tools::formatGeoreference(georef));
    folder.write("SAMPLES.TXT", "4 2\n0 0\n0 0 0 0\n0 0 0 0\n");
    folder.write("MASK.TXT", "4 2\n0 0\n1 1 1 0\n1 1 1 1\n");
    folder.write(c.grid, crlfLines({"ncols   4", "nrows   2", "xllcorner   0", "yllcorner   0", "cellsize  30",
                                    "NODATA_value   -9999"}) +
                             c.rows);
    tools::ExportOptions options;
    options.categories = 2;  // the map alone takes the largest value for N otherwise
    options.input = (folder.path() / c.grid).string();
    options.format = tools::ExportFormat::Png;
    options.targetPixels = 40;
    options.output = (folder.path() / "alone.png").string();
    tools::runExport(options);
    options.legend = true;
    options.output = (folder.path() / "legend.png").string();
    tools::runExport(options);

    const tools::RgbImage alone = decodePngFile((folder.path() / "alone.png").string());
    const tools::RgbImage legend = decodePngFile((folder.path() / "legend.png").string());
    ASSERT_EQ(alone.width, 40) << c.grid;
    ASSERT_GT(legend.width, alone.width) << c.grid;
    EXPECT_TRUE(appearsIn(alone, legend)) << c.grid << ": the map as it is exported alone";
    for (const std::string& text : c.texts) EXPECT_TRUE(appearsIn(drawnText(text), legend)) << c.grid << ": " << text;
    for (const Rgb& colour : c.legendColours) {
      EXPECT_GE(pixelsOfColour(legend, colour) - pixelsOfColour(alone, colour), 14 * 14) << c.grid;
    }
    if (c.legendColours.empty()) {
      // The colour bar runs the ramp from 0 to 1.
      EXPECT_GT(pixelsOfColour(legend, tools::rampColour(0.0)), pixelsOfColour(alone, tools::rampColour(0.0)));
      EXPECT_GT(pixelsOfColour(legend, tools::rampColour(1.0)), pixelsOfColour(alone, tools::rampColour(1.0)));
    }
  }
}

TEST(GridExport, RefusesToReplaceAndReportsBadInput) {
  const ScratchFolder folder;
  folder.write("REALIZ01.TXT", HEADER_3_BY_2 + crlfLines({"   1 2 3", "   3 2 1"}));
  folder.write("taken.asc", "keep");
  RunResult result = runToolsIn(folder.path(), {"export", "REALIZ01.TXT", "--to", "asc", "taken.asc"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(folder.read("taken.asc"), "keep");
  // Only --force differs from the refused call, so the existing file alone caused that refusal.
  result = runToolsIn(folder.path(), {"export", "REALIZ01.TXT", "--to", "asc", "taken.asc", "--force"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(folder.read("taken.asc").substr(0, 8), "ncols 3\n");

  // The header promises two rows but only one follows. The export must fail, name the input and
  // leave no image behind.
  folder.write("SHORT.TXT", HEADER_3_BY_2 + crlfLines({"   1 2 3"}));
  result = runToolsIn(folder.path(), {"export", "SHORT.TXT", "--to", "png", "short.png"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.standardError.find("SHORT.TXT"), std::string::npos);
  EXPECT_FALSE(folder.exists("short.png"));
  // The input grid is valid here, so the unsupported format alone gives status 2, distinct from
  // the 1 for a refused replacement or bad data.
  EXPECT_EQ(runToolsIn(folder.path(), {"export", "REALIZ01.TXT", "--to", "jpg", "x.jpg"}).exitStatus, 2);
}

}  // namespace
}  // namespace catfield::testing
