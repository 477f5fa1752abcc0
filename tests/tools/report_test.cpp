#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>

#include "output/grid_layout.hpp"
#include "output/text_rendering.hpp"
#include "png_decoding.hpp"
#include "report/report_page.hpp"
#include "common/run_folder.hpp"
#include "test_support.hpp"
#include "tool_runner.hpp"

namespace catfield::testing {
namespace {

TEST(ProportionsReport, ReadsTheLinesCatfieldWrites) {
  // Written with catfield's own line writers: shares, an invalid realization, the
  // averages, a share too wide for its field, and the valid count.
  std::string text;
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
  EXPECT_TRUE(std::isnan(report.realizations[2].shares[0]));
  EXPECT_EQ(report.averages, (std::vector<double>{0.625, 0.375}));
  EXPECT_EQ(report.validCount, 2);
}

TEST(ReportCommand, WritesThePageAndEveryImageItNames) {
  const ScratchFolder folder;
  ASSERT_NO_FATAL_FAILURE(makeSmallRun(folder));
  const RunResult result = runToolsIn(folder.path(), {"report"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const std::string page = folder.read("report.html");

  std::set<std::string> named;
  const std::regex image("<img src=\"([^\"]+)\"");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), image); it != std::sregex_iterator(); ++it) {
    named.insert((*it)[1]);
  }
  // colour bar, OPCON, maxprob, three probability maps, four realizations.
  const std::set<std::string> expected = {
      "report/colour-bar.png", "report/opcon.png",    "report/maxprob.png",  "report/probab01.png",
      "report/probab02.png",   "report/probab03.png", "report/realiz01.png", "report/realiz02.png",
      "report/realiz03.png",   "report/realiz04.png"};
  EXPECT_EQ(named, expected);
  for (const std::string& name : named) {
    const tools::RgbImage decoded = decodePngFile((folder.path() / name).string());
    EXPECT_GT(decoded.width, 0) << name;
  }
  // 12 x 8 cells within 480 pixels: 40 pixels per cell, so the map is 480 x 320.
  EXPECT_NE(page.find("src=\"report/opcon.png\" width=\"480\" height=\"320\""), std::string::npos);
  for (const char* piece : {"data-category=\"1\"", "data-category=\"2\"", "data-category=\"3\"", "NODATA (-9999)",
                            "Value outside 1..3", "id=\"proportions-chart\"", "class=\"target\"", "class=\"average\"",
                            "id=\"proportions-table\"", "Valid realizations: "}) {
    EXPECT_NE(page.find(piece), std::string::npos) << piece;
  }
  EXPECT_EQ(page.find("data-category=\"4\""), std::string::npos);
  // Nothing is fetched from elsewhere.
  EXPECT_FALSE(std::regex_search(page, std::regex("(src|href)=\"(https?:)?//")));
}

TEST(ReportCommand, RefusesToReplaceAReportWithoutForce) {
  const ScratchFolder folder;
  ASSERT_NO_FATAL_FAILURE(makeSmallRun(folder));
  ASSERT_EQ(runToolsIn(folder.path(), {"report"}).exitStatus, 0);
  const std::string page = folder.read("report.html");
  folder.write("report.html", "mine");
  RunResult result = runToolsIn(folder.path(), {"report"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.standardError.find("--force"), std::string::npos);
  EXPECT_EQ(folder.read("report.html"), "mine");
  result = runToolsIn(folder.path(), {"report", ".", "--force"});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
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
  broken.write("REALIZ02.TXT", grid.substr(0, grid.size() - 10));
  result = runToolsIn(broken.path(), {"report"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.standardError.find("REALIZ02.TXT"), std::string::npos);
  EXPECT_FALSE(broken.exists("report.html"));
  EXPECT_FALSE(broken.exists("report"));

  EXPECT_EQ(runToolsIn(empty.path(), {"report", "no-such-folder"}).exitStatus, 2);
}

}  // namespace
}  // namespace catfield::testing
