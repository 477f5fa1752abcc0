// The report in a headless browser: every image loads, the legend shows every category, the charts' words fit.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "common/colour_maps.hpp"
#include "common/georef.hpp"
#include "png_decoding.hpp"
#include "test_support.hpp"
#include "tool_runner.hpp"

namespace catfield::testing {
namespace {

// Headless Chromium with nothing that reaches out to the network or keeps state
// between runs. The sandbox cannot run as root, so only then is it turned off.
std::vector<std::string> chromiumArguments(const std::filesystem::path& profile) {
  std::vector<std::string> arguments = {"--headless",
                                        "--disable-gpu",
                                        "--disable-quic",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--hide-scrollbars",
                                        "--user-data-dir=" + profile.string()};
  if (::geteuid() == 0) arguments.push_back("--no-sandbox");
  return arguments;
}

long countPixelsNear(const tools::RgbImage& image, tools::Rgb colour) {
  long count = 0;
  for (const tools::Rgb& p : image.pixels) {
    if (std::abs(p.red - colour.red) <= 2 && std::abs(p.green - colour.green) <= 2 &&
        std::abs(p.blue - colour.blue) <= 2) {
      ++count;
    }
  }
  return count;
}

TEST(ReportInBrowser, EveryImageLoadsAndTheLegendShowsEveryCategory) {
  const ScratchFolder run;
  ASSERT_NO_FATAL_FAILURE(makeSmallRun(run));
  ASSERT_EQ(runToolsIn(run.path(), {"report"}).exitStatus, 0);
  const std::string url = "file://" + (run.path() / "report.html").string();

  const ScratchFolder browser;
  std::vector<std::string> domArguments = chromiumArguments(browser.path() / "dom-profile");
  domArguments.insert(domArguments.end(),
                      {"--enable-logging=stderr", "--v=0", "--virtual-time-budget=10000", "--dump-dom", url});
  const RunResult dom = runProgramIn(browser.path(), "chromium", domArguments);
  ASSERT_EQ(dom.exitStatus, 0) << "chromium must be installed (.ci/run installs it)\n" << dom.standardError;
  const std::string& html = dom.standardOutput;
  EXPECT_NE(html.find("data-images-loaded=\"all\""), std::string::npos) << html.substr(0, 2000);
  // Two category maps, maxprob, entropy, three probability maps, four realizations and the
  // colour bar three times.
  EXPECT_NE(html.find("data-image-count=\"14\""), std::string::npos);
  // The proportions chart and the transiogram panels (nine of all directions, and nine
  // along the axes when those differ), each laid out with its content.
  const std::string page = run.read("report.html");
  const std::regex chart("<svg (id=\"proportions-chart\"|class=\"transiogram\")");
  const auto charts = std::distance(std::sregex_iterator(page.begin(), page.end(), chart), std::sregex_iterator());
  EXPECT_GE(charts, 10);
  const std::string counts =
      "data-chart-count=\"" + std::to_string(charts) + "\" data-charts-drawn=\"" + std::to_string(charts) + "\"";
  EXPECT_NE(html.find(counts), std::string::npos) << counts << "\n" << html.substr(html.find("<body"), 200);
  // The page's script ran without an error, and nothing else wrote to the console.
  EXPECT_EQ(dom.standardError.find(":CONSOLE"), std::string::npos) << dom.standardError;
  for (int k = 1; k <= 3; ++k) {
    EXPECT_TRUE(std::regex_search(
        html, std::regex("<li data-category=\"" + std::to_string(k) +
                         "\"><span class=\"swatch\"[^>]*></span>Category " + std::to_string(k) + "</li>")))
        << k;
  }

  std::vector<std::string> shotArguments = chromiumArguments(browser.path() / "shot-profile");
  const std::string shotPath = (browser.path() / "shot.png").string();
  shotArguments.insert(shotArguments.end(),
                       {"--virtual-time-budget=10000", "--window-size=1200,1800", "--screenshot=" + shotPath, url});
  const RunResult shot = runProgramIn(browser.path(), "chromium", shotArguments);
  ASSERT_EQ(shot.exitStatus, 0) << shot.standardError;
  const tools::RgbImage screen = decodePngFile(shotPath);
  ASSERT_EQ(screen.width, 1200);
  // The top of the page holds the category maps and the maximum-probability map: if
  // they loaded, their colours cover large areas. A missing image shows none of them.
  for (int k = 1; k <= 3; ++k) {
    EXPECT_GT(countPixelsNear(screen, tools::categoryColour(k)), 2000) << "category " << k;
  }
  EXPECT_GT(countPixelsNear(screen, tools::rampColour(1.0)), 2000);
}

// A run whose classes have long names, as an imported one has: every word of the
// proportions chart and of the transiogram panels lies whole inside its chart and clear of
// the others, the panels are large enough to read, and the tables name the classes.
TEST(ReportInBrowser, TheChartsWordsFitWithLongClassNames) {
  const ScratchFolder run;
  ASSERT_NO_FATAL_FAILURE(makeSmallRun(run));
  tools::Georeference georef;
  georef.columns = 12;
  georef.rows = 8;
  georef.classes = {{11, 1, "open water"}, {41, 2, "deciduous forest"}, {42, 2, "mixed forest"}, {90, 3, "wetland"}};
  run.write("catfield.georef", tools::formatGeoreference(georef));
  ASSERT_EQ(runToolsIn(run.path(), {"report"}).exitStatus, 0);
  const std::string page = run.read("report.html");
  // Whole labels, nowhere cut short.
  EXPECT_EQ(page.find("\u2026"), std::string::npos);
  EXPECT_NE(page.find("<th>2: deciduous forest / mixed forest (code 41, 42)</th>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td>1 open water (code 11)</td>"), std::string::npos);

  const ScratchFolder browser;
  std::vector<std::string> arguments = chromiumArguments(browser.path() / "profile");
  arguments.insert(arguments.end(), {"--virtual-time-budget=10000", "--window-size=1200,1800", "--dump-dom",
                                     "file://" + (run.path() / "report.html").string()});
  const RunResult dom = runProgramIn(browser.path(), "chromium", arguments);
  ASSERT_EQ(dom.exitStatus, 0) << "chromium must be installed (.ci/run installs it)\n" << dom.standardError;
  const std::string& html = dom.standardOutput;
  std::smatch panels;
  ASSERT_TRUE(std::regex_search(html, panels, std::regex("data-narrowest-panel=\"(\\d+)\""))) << html.substr(0, 1000);
  EXPECT_GE(std::stoi(panels[1]), 320);
  EXPECT_NE(html.find("data-text-clipped=\"0\""), std::string::npos) << html.substr(html.find("<body"), 300);
  EXPECT_NE(html.find("data-text-overlapping=\"0\""), std::string::npos) << html.substr(html.find("<body"), 300);
}

}  // namespace
}  // namespace catfield::testing
