// The report command: its page, images, class names, mask, contact sheet, downsampling, refusals.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "common/colour_maps.hpp"
#include "common/georef.hpp"
#include "common/run_folder.hpp"
#include "output/grid_layout.hpp"
#include "output/text_rendering.hpp"
#include "png_decoding.hpp"
#include "report/report_page.hpp"
#include "test_support.hpp"
#include "tool_runner.hpp"

namespace catfield::testing {
namespace {

// Checks the report command at three depths: the reader of proportions.txt on text made with
// catfield's writers, the chart function on its own, and the whole tool run over a scratch folder.
// The whole-tool tests put a run's files in the folder, start the tool there, then search
// report.html for fixed pieces of markup and, in some, decode the PNG files beside it. The order
// matters, since the tool sees what the folder holds when it starts. The tests share no folder, so
// one that overwrites or truncates an output cannot disturb another.
TEST(ProportionsReport, ReadsTheLinesCatfieldWrites) {
  // Written with catfield's own line writers: shares, an invalid realization, the
  // averages, a share too wide for its field, and the valid count.
  std::string text;
  // These shares, like the averages below, are exact binary fractions with at most four decimals,
  // so writing and reading them back loses nothing and the test can compare doubles with ==.
  const float first[] = {0.75F, 0.25F};
  const float invalid[] = {0.0F, 0.0F};
  const float wide[] = {1000.0F, 0.5F};
  const float averages[] = {0.625F, 0.375F};
  writeShareLine(text, 1, first, 2);
  text += LINE_END;
  writeShareLine(text, 2, invalid, 2);
  text += LINE_END;
  writeShareLine(text, 3, wide, 2);
  text += LINE_END;
  writeTotalsLine(text, averages, 2);
  text += LINE_END;
  writeFreeFormatLine(text, "Valid: ", 2, LineForm::File);
  const ScratchFolder folder;
  folder.write("proportions.txt", text);

  const tools::ProportionsReport report = tools::readProportionsReport((folder.path() / "proportions.txt").string());
  ASSERT_EQ(report.realizations.size(), 3U);
  EXPECT_EQ(report.realizations[0].realization, 1);
  EXPECT_EQ(report.realizations[0].shares, (std::vector<double>{0.75, 0.25}));
  EXPECT_EQ(report.realizations[1].shares, (std::vector<double>{0.0, 0.0}));
  // 1000 needs more digits than its field has, so the file holds no number there and the reader
  // answers NaN. NaN equals nothing, itself included, so this share cannot go through the vector
  // comparison used above.
  EXPECT_TRUE(std::isnan(report.realizations[2].shares[0]));
  EXPECT_EQ(report.averages, (std::vector<double>{0.625, 0.375}));
  EXPECT_EQ(report.validCount, 2);
}

TEST(ProportionsReport, ReadsTheRealizationOfAShareLineWhoseIndexIsWrittenInFull) {
  // From 10000 the index runs past its field of 4; a share of 100 or more fills its own
  // field, so digits may run on from the index into the first share.
  struct Case {
    int index;
    std::vector<float> shares;
  };
  // A share takes 8 characters, four of them decimals, so 100 becomes 100.0000 with no space
  // before it. Index 1000 then reads 1000100.0000 and index 10000 reads 10000100.0000; the width
  // of the share, not a space, tells where the index stops. The cases also vary the number of
  // shares from one to three, because that count decides how much of the line belongs to the
  // index.
  const std::vector<Case> cases = {{9999, {1.0F, 0.0F}},      {10000, {1.0F, 0.0F}},  {123456, {0.25F, 0.75F}},
                                   {1000000, {0.5F, 0.5F}},   {1000, {100.0F, 0.5F}}, {10000, {100.0F, 0.5F}},
                                   {1000000, {100.0F, 1.0F}}, {99999, {0.5F}},        {10001, {0.5F, 0.25F, 0.125F}}};
  std::string text;
  // No line end is added here, whereas the first test adds one after each share line; the reader
  // has to find every realization in both forms of text.
  for (const Case& c : cases) writeShareLine(text, c.index, c.shares.data(), static_cast<int>(c.shares.size()));
  const float wide[] = {1000.0F, 0.5F};
  // Both overflows meet on this line: a five-digit index and a share too wide for its field. The
  // index and the second share must still come through.
  writeShareLine(text, 10002, wide, 2);
  const ScratchFolder folder;
  folder.write("proportions.txt", text);

  const tools::ProportionsReport report = tools::readProportionsReport((folder.path() / "proportions.txt").string());
  ASSERT_EQ(report.realizations.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(report.realizations[i].realization, cases[i].index) << i;
    EXPECT_EQ(report.realizations[i].shares, std::vector<double>(cases[i].shares.begin(), cases[i].shares.end()))
        << cases[i].index;
  }
  EXPECT_EQ(report.realizations.back().realization, 10002);
  ASSERT_EQ(report.realizations.back().shares.size(), 2U);
  EXPECT_TRUE(std::isnan(report.realizations.back().shares[0]));
  EXPECT_EQ(report.realizations.back().shares[1], 0.5);
}

TEST(ProportionsReport, ARunOfMoreThanTenThousandRealizationsKeepsEveryNumberAndReadsBack) {
  // Both cells are samples, so every realization equals them: half of each category.
  const ScratchFolder folder;
  // Two categories, 10001 realizations and a grid of 2 x 1 cells: the run stays tiny while its
  // indices pass from four digits to five at 10000.
  folder.write("PARAMETERS.TXT", "2 3 10001\n2 1 1\n0 1\n0.5 0.5\n");
  folder.write("SAMPLES.TXT", "2 1\n0 0\n1 2\n");
  const RunResult run = runCatfieldIn(folder.path());
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  const std::string text = folder.read("proportions.txt");
  // The line end in front and the space behind make this match the line of realization 9999 itself
  // and not digits inside another number. Adding 2 below steps over that line end.
  const std::size_t from = text.find("\r\n9999 ");
  ASSERT_NE(from, std::string::npos);
  EXPECT_EQ(text.substr(from + 2), crlfLines({"9999   .5000   .5000", "10000   .5000   .5000", "10001   .5000   .5000",
                                              "TT   .5000   .5000", " Valid:       10001"}));

  const tools::ProportionsReport report = tools::readProportionsReport((folder.path() / "proportions.txt").string());
  ASSERT_EQ(report.realizations.size(), 10001U);
  // Entry i holds realization i + 1. The assertions leave the test at the first wrong entry, so
  // one slip does not print thousands of failures.
  for (std::size_t i = 0; i < report.realizations.size(); ++i) {
    ASSERT_EQ(report.realizations[i].realization, static_cast<int>(i + 1));
    ASSERT_EQ(report.realizations[i].shares, (std::vector<double>{0.5, 0.5})) << i + 1;
  }
  EXPECT_EQ(report.validCount, 10001);

  const RunResult result = runToolsIn(folder.path(), {"report"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const std::string page = folder.read("report.html");
  for (const char* row : {"<tr><td>9999</td>", "<tr><td>10000</td>", "<tr><td>10001</td>"}) {
    EXPECT_NE(page.find(row), std::string::npos) << row;
  }
  EXPECT_NE(page.find("Valid realizations: 10001"), std::string::npos);
}

TEST(ReportCommand, WritesThePageAndEveryImageItNames) {
  const ScratchFolder folder;
  ASSERT_NO_FATAL_FAILURE(makeSmallRun(folder));
  const RunResult result = runToolsIn(folder.path(), {"report"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const std::string page = folder.read("report.html");

  // The names are compared as a set, so their order and repeats on the page do not matter, but
  // both a lost image and an unexpected one fail.
  std::set<std::string> named;
  const std::regex image("<img src=\"([^\"]+)\"");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), image); it != std::sregex_iterator(); ++it) {
    named.insert((*it)[1]);
  }
  // colour bar, OPCON (also with the samples marked), maxprob, entropy, three probability
  // maps, four realizations.
  const std::set<std::string> expected = {"report/colour-bar.png", "report/opcon.png",         "report/maxprob.png",
                                          "report/probab01.png",   "report/opcon-samples.png", "report/entropy.png",
                                          "report/probab02.png",   "report/probab03.png",      "report/realiz01.png",
                                          "report/realiz02.png",   "report/realiz03.png",      "report/realiz04.png"};
  EXPECT_EQ(named, expected);
  for (const std::string& name : named) {
    const tools::RgbImage decoded = decodePngFile((folder.path() / name).string());
    EXPECT_GT(decoded.width, 0) << name;
  }
  // 12 x 8 cells within 480 pixels: 40 pixels per cell, so the map is 480 x 320.
  EXPECT_NE(page.find("src=\"report/opcon.png\" width=\"480\" height=\"320\""), std::string::npos);
  for (const char* piece :
       {"data-category=\"1\"", "data-category=\"2\"", "data-category=\"3\"", "NODATA (-9999)", "Value outside 1..3",
        "id=\"proportions-chart\"", "class=\"target\"", "class=\"average\"", "id=\"proportions-table\"",
        "Valid realizations: ", "class=\"spread\"", "id=\"mean-lengths\"", "Source: OPCON.TXT", "Source: PROBAB02.TXT",
        "data-legend=\"sample\"", "(0: not simulated, 4: failed draw)"}) {
    EXPECT_NE(page.find(piece), std::string::npos) << piece;
  }
  // In a run of 3 categories the value 4 marks a failed draw, as the legend text above says, so no
  // element may present it as a category.
  EXPECT_EQ(page.find("data-category=\"4\""), std::string::npos);
  EXPECT_EQ(page.find("data-factor="), std::string::npos);  // small enough for whole pixels
  // A panel per pair of the three categories, each with the model, the band and the mean.
  const std::regex panel("<svg class=\"transiogram\" data-from=\"(\\d)\" data-to=\"(\\d)\" data-kind=\"all\"");
  // Each of the 3 categories is paired with each, itself included: 3 x 3 = 9 panels.
  EXPECT_EQ(std::distance(std::sregex_iterator(page.begin(), page.end(), panel), std::sregex_iterator()), 9);
  for (const char* piece : {"class=\"model\"", "class=\"band\"", "class=\"mean\""}) {
    EXPECT_NE(page.find(piece), std::string::npos) << piece;
  }
  // Nothing is fetched from elsewhere.
  EXPECT_FALSE(std::regex_search(page, std::regex("(src|href)=\"(https?:)?//")));
}

TEST(ReportCommand, TheClassesOfAnImportedRunNameEveryFigureAndCheck) {
  const ScratchFolder folder;
  ASSERT_NO_FATAL_FAILURE(makeSmallRun(folder));
  // The run itself was not imported, so the georeference is put beside it by the test, with the 12
  // x 8 cells of the small run.
  tools::Georeference georef;
  georef.columns = 12;
  georef.rows = 8;
  // Codes 41 and 42 share category 2, so its label must join both names and both codes. The angle
  // brackets in the last name must be escaped in the page but stay as they are in the console text
  // and the JSON.
  georef.classes = {{11, 1, "open water"}, {41, 2, "forest"}, {42, 2, "mixed forest"}, {90, 3, "wetland <wet>"}};
  folder.write("catfield.georef", tools::formatGeoreference(georef));
  const RunResult result = runToolsIn(folder.path(), {"report"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const std::string page = folder.read("report.html");
  EXPECT_NE(result.standardOutput.find("wrote report.html and its images in report/"), std::string::npos)
      << result.standardOutput;
  // The legend, the probability maps' captions, the proportions chart and the panels.
  for (const char* piece :
       {"Category 1: open water (code 11)", "Category 2: forest / mixed forest (code 41, 42)",
        "Category 3: wetland &lt;wet&gt; (code 90)", "<figcaption>Category 2: forest / mixed forest (code 41, 42)<br>",
        "class=\"category-label\" ", "<title>1: open water (code 11)</title>",
        "<title>target 3: wetland &lt;wet&gt; (code 90): ",
        "<title>T(1 open water (code 11) &#8594; 3 wetland &lt;wet&gt; (code 90))</title>"}) {
    EXPECT_NE(page.find(piece), std::string::npos) << piece;
  }

  const RunResult check = runToolsIn(folder.path(), {"check", "--json", "check.json"});
  ASSERT_EQ(check.exitStatus, 0) << check.standardError;
  EXPECT_NE(check.standardOutput.find("categories (catfield.georef): 1 open water (code 11), 2 forest / mixed forest "
                                      "(code 41, 42), 3 wetland <wet> (code 90)\n"),
            std::string::npos)
      << check.standardOutput;
  EXPECT_TRUE(
      std::regex_search(check.standardOutput, std::regex(R"re(\n\s+3( +\S+){5}  wetland <wet> \(code 90\)\n)re")))
      << check.standardOutput;
  const std::string json = folder.read("check.json");
  EXPECT_NE(json.find("\"categoryNames\": [\"open water (code 11)\", \"forest / mixed forest (code 41, 42)\", "
                      "\"wetland <wet> (code 90)\"]"),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(
      json, std::regex(R"re(\{"category": 2, "target": [^\n]*, "name": "forest / mixed forest \(code 41, 42\)"\})re")));
}

// The chart's groups spread over its width, and its share axis has round ticks from 0 to
// at least the largest value, whatever the number of categories and the size of the shares.
TEST(ReportPage, TheProportionsChartSpansItsWidthAndItsData) {
  struct Case {
    int categories;
    double largest;
  };
  for (const Case& c : std::vector<Case>{{2, 0.7}, {3, 0.0132}, {20, 0.25}, {98, 0.05}}) {
    // Every category gets half the largest share but the last, which gets all of it, so an axis
    // sized from the first category would fall short. The same vector serves as targets and as
    // averages.
    std::vector<double> targets(static_cast<std::size_t>(c.categories), c.largest / 2.0);
    targets.back() = c.largest;
    const std::string svg = tools::proportionsChartSvg(c.categories, targets, targets);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(svg, m, std::regex("width=\"(\\d+)\"")));
    const int width = std::stoi(m[1]);
    int rightmost = 0;
    const std::regex bar("<rect class=\"average\" data-category=\"\\d+\" x=\"(\\d+)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), bar); it != std::sregex_iterator(); ++it) {
      rightmost = std::max(rightmost, std::stoi((*it)[1]));
    }
    // The left edge of the rightmost bar must lie beyond two thirds of the width: in a chart 600
    // pixels wide, past 400. With no bar found, rightmost is still 0 and this fails too.
    EXPECT_GT(rightmost, width * 2 / 3) << c.categories << " categories";
    std::vector<double> ticks;
    const std::regex tick("<g class=\"tick\">.*?text-anchor=\"end\">([^<]+)</text>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tick); it != std::sregex_iterator(); ++it) {
      ticks.push_back(std::stod((*it)[1]));
    }
    // An assertion, because the index ticks.size() - 2 below needs at least two ticks.
    ASSERT_GE(ticks.size(), 5U) << c.largest;
    EXPECT_LE(ticks.size(), 11U) << c.largest;
    EXPECT_EQ(ticks.front(), 0.0);
    EXPECT_GE(ticks.back(), c.largest) << c.largest;
    // The axis must end at the first tick that reaches the data. For 0.7, ticks of 0.1 from 0 to
    // 0.7 pass: there are 8, and the one before the last is 0.6. An axis going on to 0.8 would
    // fail, as the tick before the last would be 0.7.
    EXPECT_LT(ticks[ticks.size() - 2], c.largest) << "no tick wholly above the data: " << c.largest;
  }
}

TEST(ReportCommand, RefusesToReplaceAReportWithoutForce) {
  const ScratchFolder folder;
  ASSERT_NO_FATAL_FAILURE(makeSmallRun(folder));
  ASSERT_EQ(runToolsIn(folder.path(), {"report"}).exitStatus, 0);
  const std::string page = folder.read("report.html");
  // The changed page shows whether the refused run writes to it: if the tool replaced the file,
  // these four bytes would be gone.
  folder.write("report.html", "mine");
  RunResult result = runToolsIn(folder.path(), {"report"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.standardError.find("--force"), std::string::npos);
  EXPECT_EQ(folder.read("report.html"), "mine");
  result = runToolsIn(folder.path(), {"report", ".", "--force"});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  // The forced report must equal the first byte for byte, so the page may hold nothing that
  // changes between runs, such as the time.
  EXPECT_EQ(folder.read("report.html"), page);
}

TEST(ReportCommand, FolderWithoutARunOrWithABrokenGridIsAnInputError) {
  const ScratchFolder empty;
  RunResult result = runToolsIn(empty.path(), {"report"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.standardError.find("no output of a catfield run"), std::string::npos);

  const ScratchFolder broken;
  ASSERT_NO_FATAL_FAILURE(makeSmallRun(broken));
  const std::string grid = broken.read("REALIZ02.TXT");
  // Cutting the last ten characters leaves a header that promises more values than the file holds.
  broken.write("REALIZ02.TXT", grid.substr(0, grid.size() - 10));
  result = runToolsIn(broken.path(), {"report"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.standardError.find("REALIZ02.TXT"), std::string::npos);
  EXPECT_FALSE(broken.exists("report.html"));
  EXPECT_FALSE(broken.exists("report"));

  // A folder that does not exist is an error in the command line, status 2, while one with
  // unusable contents is an input error, status 1.
  EXPECT_EQ(runToolsIn(empty.path(), {"report", "no-such-folder"}).exitStatus, 2);
}

// Reads the bytes unchanged, in binary mode, so line ends are copied as they are. A file that
// cannot be opened gives an empty string, not an error.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

long countPixels(const tools::RgbImage& image, tools::Rgb colour) {
  return std::count(image.pixels.begin(), image.pixels.end(), colour);
}

TEST(ReportCommand, TheOutsideOfTheMaskIsNodataAndSampleCellsAreMarked) {
  const std::filesystem::path examples(CATFIELD_EXAMPLES_DIR);
  const ScratchFolder run;
  for (const char* name : {"PARAMETERS.TXT", "SAMPLES.TXT"}) run.write(name, readText(examples / name));
  run.write("MASK.TXT", readText(examples / "floodplain" / "MASK.TXT"));
  ASSERT_EQ(runCatfieldIn(run.path()).exitStatus, 0);
  const RunResult result = runToolsIn(run.path(), {"report"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const std::string page = run.read("report.html");
  EXPECT_NE(page.find("NODATA (-9999), and cells outside the study area (MASK.TXT)"), std::string::npos);

  // 60 x 50 cells at 8 pixels each. The mask's first cells lie outside.
  const tools::RgbImage map = decodePngFile((run.path() / "report/opcon.png").string());
  ASSERT_EQ(map.width, 480);
  std::istringstream mask(run.read("MASK.TXT"));
  std::istringstream samples(run.read("SAMPLES.TXT"));
  int columns = 0, rows = 0, ignored = 0;
  // Both files start with four numbers, of which the mask's first two are its columns and rows.
  // The rest of the header is read away so that the next number is the first cell.
  mask >> columns >> rows >> ignored >> ignored;
  samples >> ignored >> ignored >> ignored >> ignored;
  long outside = 0, marked = 0;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      int inside = 0, sample = 0;
      mask >> inside;
      samples >> sample;
      // Pixel 4 of 8 lies inside the cell, away from its borders: column 59 gives x = 476 in a map
      // 480 wide.
      const tools::Rgb centre = map.at(column * 8 + 4, row * 8 + 4);
      if (inside == 0) {
        ++outside;
        EXPECT_EQ(centre, tools::NODATA_COLOUR) << column << "," << row;
      } else {
        EXPECT_NE(centre, tools::NODATA_COLOUR) << column << "," << row;
        if (sample >= 1) ++marked;
      }
    }
  }
  // Without cells outside and samples inside, the loop above and the counts below would pass while
  // checking nothing.
  EXPECT_GT(outside, 0);
  ASSERT_GT(marked, 0);
  // Each sample cell inside gets a ring of one pixel, one pixel in from the edge of its
  // 8 x 8 (the outline of a 6 x 6 square, 20 pixels), and no other pixel has that colour:
  // the cell's own colour shows at its edge and in the 4 x 4 within the ring.
  const tools::RgbImage withSamples = decodePngFile((run.path() / "report/opcon-samples.png").string());
  EXPECT_EQ(countPixels(withSamples, tools::SAMPLE_MARK_COLOUR), 20 * marked);
  EXPECT_EQ(countPixels(map, tools::SAMPLE_MARK_COLOUR), 0);
  // The first pass used up both streams, so they are opened anew and their four header numbers
  // skipped before the cells are read again.
  std::istringstream samplesAgain(run.read("SAMPLES.TXT"));
  std::istringstream maskAgain(run.read("MASK.TXT"));
  for (int i = 0; i < 4; ++i) samplesAgain >> ignored, maskAgain >> ignored;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      int inside = 0, sample = 0;
      maskAgain >> inside;
      samplesAgain >> sample;
      if (inside == 0 || sample < 1) continue;
      // The probes are two opposite corners of the cell, a corner and the right side of the ring,
      // and one pixel within it. For the cell at column 10, row 5, the probe 6, 3 reads pixel 86,
      // 43. Off the ring the marked map must match the plain one.
      for (const auto& [x, y, ring] : {std::tuple(0, 0, false), std::tuple(1, 1, true), std::tuple(6, 3, true),
                                       std::tuple(3, 4, false), std::tuple(7, 7, false)}) {
        const tools::Rgb pixel = withSamples.at(column * 8 + x, row * 8 + y);
        EXPECT_EQ(pixel, ring ? tools::SAMPLE_MARK_COLOUR : map.at(column * 8 + x, row * 8 + y))
            << column << "," << row << " at " << x << "," << y;
      }
    }
  }
}

TEST(ReportCommand, TheContactSheetShowsAFewDozenAndNamesTheRest) {
  const ScratchFolder run;
  ASSERT_NO_FATAL_FAILURE(makeSmallRun(run));
  std::string parameters = run.read("PARAMETERS.TXT");
  parameters.replace(0, parameters.find('\n'), "3 7 40");
  // Clears all of the small run but the samples, so no earlier output is there when catfield runs
  // again. The parameters go too, which is why they were read before and are written back after.
  for (const auto& [name, bytes] : run.snapshot()) {
    if (name != "SAMPLES.TXT") std::filesystem::remove(run.path() / name);
  }
  run.write("PARAMETERS.TXT", parameters);
  ASSERT_EQ(runCatfieldIn(run.path()).exitStatus, 0);
  const RunResult result = runToolsIn(run.path(), {"report"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const std::string page = run.read("report.html");
  const std::regex thumbnail("<img src=\"report/realiz\\d\\d\\.png\"");
  EXPECT_EQ(std::distance(std::sregex_iterator(page.begin(), page.end(), thumbnail), std::sregex_iterator()),
            tools::CONTACT_SHEET_LIMIT);
  EXPECT_NE(page.find("realiz36.png"), std::string::npos);
  EXPECT_FALSE(run.exists("report/realiz37.png"));
  EXPECT_TRUE(std::regex_search(page, std::regex("id=\"not-shown\">[^<]*REALIZ37.TXT[^<]*REALIZ40.TXT")));
  // Each thumbnail is captioned with its file's name once.
  EXPECT_NE(page.find("<figcaption>REALIZ36.TXT"), std::string::npos);
  EXPECT_EQ(page.find("Source: REALIZ36.TXT</span>"), std::string::npos);
}

// Factor 2 would give 500 pixels, over the 480 of the page, so 3 is the smallest that fits. The
// image then has 1000 / 3 rounded up, 334 pixels, by 4 / 3 rounded up, 2; the last block in each
// direction is only partly filled.
TEST(ReportCommand, AGridWiderThanThePageIsDownsampledByTheFactorStated) {
  // A category grid of 1000 x 4 cells alone in the folder: factor 3, 334 pixels wide.
  std::string grid = "ncols 1000\r\nnrows 4\r\nxllcorner 0\r\nyllcorner 0\r\ncellsize 1\r\nNODATA_value -9999\r\n";
  for (int row = 0; row < 4; ++row) {
    grid += "  ";
    for (int column = 0; column < 1000; ++column) grid += column < 500 ? " 1" : " 2";
    grid += "\r\n";
  }
  const ScratchFolder run;
  run.write("OPCON.TXT", grid);
  const RunResult result = runToolsIn(run.path(), {"report"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const std::string page = run.read("report.html");
  EXPECT_NE(page.find("src=\"report/opcon.png\" width=\"334\" height=\"2\""), std::string::npos);
  EXPECT_NE(page.find("data-factor=\"3\">Downsampled by 3: each pixel shows the most frequent value of a block of 3"),
            std::string::npos);
}

}  // namespace
}  // namespace catfield::testing
