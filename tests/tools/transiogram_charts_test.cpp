// The transiogram panels: which pairs get one, what a panel draws, how far the directions differ, the lengths' note.
// SPDX-License-Identifier: MIT
#include "report/transiogram_charts.hpp"

#include "report/report_page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <regex>
#include <set>

namespace catfield::tools {
namespace {

std::ptrdiff_t occurrences(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  return std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator());
}

CheckResult emptyCheck(int n, int lags) {
  CheckResult check;
  check.categoryCount = n;
  check.maxLag = lags;
  check.cellSize = 12.5;
  check.model = TransitionCurves(n, lags);
  for (double& v : check.model.values) v = 0.5;
  const std::size_t entries = check.model.values.size();
  check.realizationsAll.assign(entries, Spread{});
  check.realizationsRows.assign(entries, Spread{});
  check.realizationsColumns.assign(entries, Spread{});
  return check;
}

TEST(TransiogramCharts, LargeCategoryCountsShowTheAutoTransitionsAndTheFarthestPairs) {
  CheckResult small = emptyCheck(3, 2);
  EXPECT_EQ(transiogramPanelPairs(small).size(), 9U);

  CheckResult large = emptyCheck(8, 2);
  // Ranked: an auto-transition first (already shown), then off-diagonal pairs.
  large.ranking.push_back({4, 4, 0.9, 0.5, 2});
  for (int i = 0; i < 20; ++i) large.ranking.push_back({1 + i % 8, 1 + (i + 3) % 8, 0.8 - i * 0.01, 0.1, 2});
  large.ranking.push_back({2, 5, std::nan(""), std::nan(""), 0});  // no realization value
  const auto pairs = transiogramPanelPairs(large, 5);
  ASSERT_EQ(pairs.size(), 13U);
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(pairs[static_cast<std::size_t>(k - 1)], std::make_pair(k, k));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(pairs[static_cast<std::size_t>(8 + i)], std::make_pair(1 + i % 8, 1 + (i + 3) % 8));
  const std::set<std::pair<int, int>> distinct(pairs.begin(), pairs.end());
  EXPECT_EQ(distinct.size(), pairs.size());
}

TEST(TransiogramCharts, APanelDrawsWhatHasValuesAndLabelsLagsInMapUnits) {
  CheckResult check = emptyCheck(2, 4);
  check.samplesAll = TransitionCurves(2, 4);  // NaN: no sample pair ...
  check.samplesAll.at(1, 2, 2) = 0.25;        // ... except at lag 2
  check.samplesAll.at(1, 2, 4) = 0.75;
  // Realization values at lags 1, 2 and 4: two runs of lags, so two bands and two mean lines.
  for (const int lag : {1, 2, 4}) check.realizationsAll[check.model.index(1, 2, lag)] = Spread{3, 0.4, 0.3, 0.5};
  const std::string svg = transiogramPanelSvg(check, 1, 2);
  EXPECT_EQ(occurrences(svg, "<polygon class=\"band\""), 2);
  EXPECT_EQ(occurrences(svg, "<polyline class=\"mean\""), 2);
  EXPECT_EQ(occurrences(svg, "<polyline class=\"model\""), 1);
  EXPECT_EQ(occurrences(svg, "<circle class=\"samples\""), 2);
  // One row of ticks, every lag up to 4 cells, and the size of a cell (12.5) in the axis title.
  EXPECT_EQ(occurrences(svg, "class=\"lag-cells\""), 5);
  EXPECT_EQ(occurrences(svg, "class=\"lag-cells\" x=\"[0-9.]+\" y=\"224\""), 5);
  EXPECT_EQ(occurrences(svg, "<text class=\"lag-"), 6);
  EXPECT_NE(svg.find(">lag in cells (1 cell = 12.5 map units)</text>"), std::string::npos);
  EXPECT_NE(svg.find("width=\"330\" height=\"250\""), std::string::npos);
  // Nothing for a pair without any value but the model's line.
  const std::string bare = transiogramPanelSvg(check, 2, 1);
  EXPECT_EQ(occurrences(bare, "class=\"band\"|class=\"mean\"|class=\"samples\""), 0);
}

// The mean-lengths table's dashes are explained by the reasons that hold for the run, and
// only those; a table without a dash has no note.
TEST(TransiogramCharts, TheMeanLengthsNoteSaysWhyAValueIsMissing) {
  struct Case {
    const char* name;
    std::function<void(CheckResult&)> change;
    std::vector<std::string> reasons;
  };
  const std::string model = "T(1): the lag-1 matrix keeps the category with probability 1";
  const std::string sparse = "Samples: less than half of the area is sampled";
  const std::string noSamples = "Samples: there is no SAMPLES.TXT";
  const std::string absent = "Samples: the category has no sampled cell in that direction";
  const std::string invalid = "Realizations: no valid realization holds the category";
  const std::vector<Case> cases = {
      {"every value", [](CheckResult&) {}, {}},
      {"a category that never leaves", [](CheckResult& c) { c.modelLengths[0] = std::nan(""); }, {model}},
      {"sparse samples",
       [](CheckResult& c) {
         c.sampleLengthRows = c.sampleLengthColumns = {std::nan(""), std::nan("")};
       },
       {sparse}},
      {"no samples",
       [](CheckResult& c) {
         c.hasSamples = false;
         c.sampleLengthRows.clear();
         c.sampleLengthColumns.clear();
       },
       {noSamples}},
      {"a category without samples", [](CheckResult& c) { c.sampleLengthColumns[1] = std::nan(""); }, {absent}},
      {"a category no realization holds",
       [](CheckResult& c) {
         c.realizationLengthRows[1] = Spread{};
         c.modelLengths[1] = std::nan("");
       },
       {model, invalid}},
  };
  const std::vector<std::string> every = {model, sparse, noSamples, absent, invalid};
  for (const Case& c : cases) {
    ReportContent content;
    content.categoryCount = 2;
    content.check = emptyCheck(2, 2);
    CheckResult& check = *content.check;
    check.hasSamples = true;
    check.modelLengths = {2.0, 3.0};
    check.sampleLengthRows = check.sampleLengthColumns = {2.5, 3.5};
    check.realizationLengthRows = check.realizationLengthColumns = {Spread{2, 2.0, 1.5, 2.5}, Spread{2, 3.0, 2.5, 3.5}};
    c.change(check);
    const std::string page = composeReportPage(content);
    EXPECT_EQ(page.find("id=\"mean-lengths-note\"") != std::string::npos, !c.reasons.empty()) << c.name;
    for (const std::string& reason : every) {
      const bool expected = std::find(c.reasons.begin(), c.reasons.end(), reason) != c.reasons.end();
      EXPECT_EQ(page.find(reason) != std::string::npos, expected) << c.name << ": " << reason;
    }
  }
}

TEST(TransiogramCharts, DirectionsDifferByTheLargestGapBetweenRowsAndColumns) {
  CheckResult check = emptyCheck(2, 2);
  check.realizationsRows[check.model.index(1, 1, 1)] = Spread{2, 0.9, 0.9, 0.9};
  check.realizationsColumns[check.model.index(1, 1, 1)] = Spread{2, 0.6, 0.6, 0.6};
  check.realizationsRows[check.model.index(1, 1, 2)] = Spread{2, 0.1, 0.1, 0.1};  // no columns value: not compared
  check.samplesRows = TransitionCurves(2, 2);
  check.samplesColumns = TransitionCurves(2, 2);
  check.samplesRows.at(2, 2, 1) = 1.0;
  check.samplesColumns.at(2, 2, 1) = 0.5;
  const DirectionalDifference difference = directionalDifference(check);
  EXPECT_NEAR(difference.realizations, 0.3, 1e-12);
  EXPECT_DOUBLE_EQ(difference.samples, 0.5);
}

// The samples' gap counts only beyond twice its standard error and from 10 pairs each
// way: one pair each way that went 1 and 0 is noise, as is 0.2 from 20 pairs each, and
// 0.8 from 4 pairs one way; 0.2 from 400 pairs each, and 0.8 from 10 and 30, are not.
TEST(TransiogramCharts, TheSamplesDirectionsDifferOnlyBeyondTheirNoise) {
  struct Case {
    double rows, columns;
    std::int64_t rowPairs, columnPairs;
    double beyondNoise;
  };
  for (const Case& c : std::vector<Case>{{1.0, 0.0, 1, 1, 0.0},
                                         {0.6, 0.4, 20, 20, 0.0},
                                         {0.6, 0.4, 400, 400, 0.2},
                                         {0.9, 0.1, 4, 30, 0.0},
                                         {0.9, 0.1, 10, 30, 0.8}}) {
    CheckResult check = emptyCheck(2, 1);
    check.samplesRows = TransitionCurves(2, 1);
    check.samplesColumns = TransitionCurves(2, 1);
    check.samplesRows.at(2, 1, 1) = c.rows;
    check.samplesColumns.at(2, 1, 1) = c.columns;
    check.samplesRowsPairs = {0, c.rowPairs};
    check.samplesColumnsPairs = {0, c.columnPairs};
    const DirectionalDifference difference = directionalDifference(check);
    EXPECT_NEAR(difference.samples, std::abs(c.rows - c.columns), 1e-12);
    EXPECT_NEAR(difference.samplesBeyondNoise, c.beyondNoise, 1e-12)
        << c.rowPairs << " and " << c.columnPairs << " pairs";
  }
}

}  // namespace
}  // namespace catfield::tools
