// What check computes: transitions, proportions, mean lengths and the warnings of a run.
// SPDX-License-Identifier: MIT
#include "check/check_result.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "loaded_grid_fixture.hpp"
#include "transitions/transition_model.hpp"

namespace catfield::tools {
namespace {

// Informed cells A(1,1)=1 B(2,1)=1 C(3,1)=2 D(2,2)=1 E(1,3)=2 F(3,3)=1; its 15 pairs by hand:
//   lag 1: A-B rows 1-1, B-C rows 1-2, B-D columns 1-1, and the diagonals (1.41 rounds to 1)
//          A-D 1-1, C-D 2-1, D-E 1-2, D-F 1-1
//   lag 2: A-C rows 1-2, E-F rows 2-1, A-E columns 1-2, C-F columns 2-1, and at (1, 2)
//          (2.24 rounds to 2) B-E 1-2, B-F 1-1
//   lag 3: at (2, 2) (2.83 rounds to 3) A-F 1-1, C-E 2-2
// Every pair counts in both orders.
const LoadedGrid HAND_GRID = gridOf(3, 3, {1, 1, 2, 0, 1, 0, 2, 0, 1});

struct Expected {
  int from, to, lag;
  double all, rows, columns;  // NaN: no pair from `from` at that lag
};

TEST(CheckResult, TransitionProbabilitiesOfASmallGridMatchThoseWorkedByHand) {
  const double none = std::nan("");
  const std::vector<Expected> expected = {
      {1, 1, 1, 8.0 / 11, 2.0 / 3, 1.0}, {1, 2, 1, 3.0 / 11, 1.0 / 3, 0.0}, {2, 1, 1, 1.0, 1.0, none},
      {2, 2, 1, 0.0, 0.0, none},         {1, 1, 2, 2.0 / 7, 0.0, 0.0},      {1, 2, 2, 5.0 / 7, 1.0, 1.0},
      {2, 1, 2, 1.0, 1.0, 1.0},          {2, 2, 2, 0.0, 0.0, 0.0},          {1, 1, 3, 1.0, none, none},
      {2, 2, 3, 1.0, none, none},        {1, 2, 3, 0.0, none, none},        {2, 1, 4, none, none, none},
  };
  for (const auto count : {&countDirectionalPairsDirectly, &countDirectionalPairsByCorrelation}) {
    const DirectionalPairCounts pairs = count(HAND_GRID, 2, 4);
    const TransitionCurves all = empiricalTransitions(pairs.all);
    const TransitionCurves rows = empiricalTransitions(pairs.alongRows);
    const TransitionCurves columns = empiricalTransitions(pairs.alongColumns);
    for (const Expected& e : expected) {
      const std::string where = std::to_string(e.from) + "->" + std::to_string(e.to) + " lag " + std::to_string(e.lag);
      for (const auto& [curves, value, name] : {std::tuple{&all, e.all, "all"}, std::tuple{&rows, e.rows, "rows"},
                                                std::tuple{&columns, e.columns, "columns"}}) {
        if (std::isnan(value)) {
          EXPECT_TRUE(std::isnan(curves->at(e.from, e.to, e.lag))) << name << " " << where;
        } else {
          EXPECT_DOUBLE_EQ(curves->at(e.from, e.to, e.lag), value) << name << " " << where;
        }
      }
    }
  }
}

TEST(CheckResult, ModelRowsAndProportionsAreNormalisedAsTheSimulationWeighsThem) {
  auto table = std::make_unique<TransitionTable>(2);
  table->entry(1, 1, 1) = 2.0F;
  table->entry(1, 2, 1) = 6.0F;
  table->entry(2, 1, 1) = 0.5F;
  table->entry(2, 2, 1) = 0.5F;
  // Lag 2 has a row of zeros for category 1; lag 3 has no record at all.
  table->entry(2, 2, 2) = 0.3F;
  const TransitionCurves model = normalisedModel(*table, 2, 3);
  EXPECT_DOUBLE_EQ(model.at(1, 1, 1), 0.25);
  EXPECT_DOUBLE_EQ(model.at(1, 2, 1), 0.75);
  EXPECT_DOUBLE_EQ(model.at(2, 1, 1), 0.5);
  EXPECT_DOUBLE_EQ(model.at(1, 1, 2), 0.0);
  EXPECT_DOUBLE_EQ(model.at(1, 2, 2), 0.0);
  EXPECT_DOUBLE_EQ(model.at(2, 2, 2), 1.0);
  for (int a = 1; a <= 2; ++a) {
    for (int b = 1; b <= 2; ++b) EXPECT_EQ(model.at(a, b, 3), 0.0);
  }

  RunParameters parameters;
  parameters.categoryCount = 3;
  parameters.proportions[0] = 2.0F;
  parameters.proportions[1] = 6.0F;
  parameters.proportions[2] = 0.0F;
  EXPECT_EQ(normalisedProportions(parameters), (std::vector<double>{0.25, 0.75, 0.0}));
}

TEST(CheckResult, MeanLengthsOfStripesOfKnownWidths) {
  // Vertical stripes: category 1 two cells wide, category 2 three cells wide, repeated
  // twice across 10 columns; category 3 fills the last row, cutting every column's run.
  std::vector<std::int32_t> values;
  for (int row = 1; row <= 5; ++row) {
    for (int column = 1; column <= 10; ++column) values.push_back(row == 5 ? 3 : ((column - 1) % 5 < 2 ? 1 : 2));
  }
  const LoadedGrid grid = gridOf(10, 5, values);
  const std::vector<double> rows = meanRunLengths(grid, 4, true);
  EXPECT_DOUBLE_EQ(rows[0], 2.0);
  EXPECT_DOUBLE_EQ(rows[1], 3.0);
  EXPECT_DOUBLE_EQ(rows[2], 10.0);
  EXPECT_TRUE(std::isnan(rows[3]));  // no cell of category 4
  const std::vector<double> columns = meanRunLengths(grid, 4, false);
  EXPECT_DOUBLE_EQ(columns[0], 4.0);
  EXPECT_DOUBLE_EQ(columns[1], 4.0);
  EXPECT_DOUBLE_EQ(columns[2], 1.0);

  // Unsampled cells (0) and values outside 1..N end runs as well.
  const LoadedGrid gaps = gridOf(7, 1, {1, 1, 0, 1, 5, 1, 1});
  EXPECT_DOUBLE_EQ(meanRunLengths(gaps, 2, true)[0], 5.0 / 3.0);
}

TEST(CheckResult, ModelMeanLengthsOfAMarkovChainAreItsOwn) {
  // T(h) = exp(R h) of known lengths: the logarithm of T(1) gives them back.
  const std::vector<double> proportions = {0.2, 0.3, 0.5};
  const std::vector<double> lengths = {4.0, 6.0, 12.0};
  const Eigen::MatrixXd rates = markovRateMatrix(proportions, lengths);
  TransitionCurves model(3, 2);
  for (int lag = 1; lag <= 2; ++lag) {
    const Eigen::MatrixXd t = markovTransitions(rates, lag);
    for (int a = 1; a <= 3; ++a) {
      for (int b = 1; b <= 3; ++b) model.at(a, b, lag) = t(a - 1, b - 1);
    }
  }
  const std::vector<double> found = modelMeanLengths(model);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(found[k], lengths[k], 1e-9) << k;

  // A lag-1 matrix with no real logarithm (a cycle 1 -> 2 -> 1) falls back to the slope at
  // the origin; a category that never leaves has no length.
  TransitionCurves cycle(3, 1);
  const double values[3][3] = {{0.0, 1.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}};
  for (int a = 1; a <= 3; ++a) {
    for (int b = 1; b <= 3; ++b) cycle.at(a, b, 1) = values[a - 1][b - 1];
  }
  const std::vector<double> slope = modelMeanLengths(cycle);
  EXPECT_DOUBLE_EQ(slope[0], 1.0);
  EXPECT_DOUBLE_EQ(slope[1], 1.0);
  EXPECT_TRUE(std::isnan(slope[2]));
}

TEST(CheckResult, SpreadsLeaveOutMissingValuesAndSummariesJudgeValidity) {
  const Spread spread = spreadOf({0.5, std::nan(""), 0.25, 1.0});
  EXPECT_EQ(spread.count, 3);
  EXPECT_DOUBLE_EQ(spread.mean, 1.75 / 3);
  EXPECT_DOUBLE_EQ(spread.min, 0.25);
  EXPECT_DOUBLE_EQ(spread.max, 1.0);
  EXPECT_EQ(spreadOf({std::nan("")}).count, 0);

  // A value of N + 1 makes a realization invalid; shares are over the cells of the area.
  const RealizationSummary valid = summariseRealization(gridOf(2, 2, {1, 2, 2, 0}), 2, 1, 4);
  EXPECT_TRUE(valid.valid);
  EXPECT_EQ(valid.shares, (std::vector<double>{0.25, 0.5}));
  EXPECT_FALSE(summariseRealization(gridOf(2, 2, {1, 3, 2, 0}), 2, 1, 4).valid);

  // Outside the sample grid's extents and outside the mask, cells are cleared.
  LoadedGrid grid = gridOf(3, 2, {1, 2, 1, 2, 1, 2});
  StudyAreaMask mask;
  mask.columns = 2;
  mask.rows = 2;
  mask.inside = {1, 0, 1, 1};
  mask.insideCount = 3;
  clearOutsideArea(grid, 2, 2, &mask);
  EXPECT_EQ(grid.categories, (std::vector<std::int32_t>{1, 0, 0, 2, 1, 0}));
}

// Shares far from their target, and a target of 0 for a sampled category, are named;
// shares within half to twice the target, and categories without a value, are not.
TEST(CheckResult, SharesFarFromTheirTargetAreNamed) {
  const auto spread = [](double mean) { return Spread{1, mean, mean, mean}; };
  struct Case {
    const char* name;
    double target, sampled, realized;    // sampled NaN: no samples; realized NaN: no realization
    std::vector<std::string> fragments;  // empty: no warning
  };
  const double none = std::nan("");
  const std::vector<Case> cases = {
      {"collapsed",
       0.016,
       0.012,
       0.0009,
       {"category 2 covers 0.09 % of the realizations on average, below half its target of 1.60 %"}},
      {"just below half", 0.2, none, 0.0999, {"category 2 covers 9.99 %", "below half"}},
      {"half", 0.2, none, 0.1, {}},
      {"twice", 0.2, none, 0.4, {}},
      {"above twice", 0.2, 0.2, 0.41, {"category 2 covers 41.00 %", "above twice its target of 20.00 %"}},
      {"zero target, sampled",
       0.0,
       0.3,
       0.25,
       {"category 2 has a target proportion of 0 in PARAMETERS.TXT, but 30.00 % of the samples hold it",
        "decimal comma"}},
      {"zero target, not sampled", 0.0, 0.0, 0.0, {}},
      {"no realization", 0.2, none, none, {}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> warnings = proportionWarningsOf(
        {0.5, c.target}, std::isnan(c.sampled) ? std::vector<double>{} : std::vector<double>{0.5, c.sampled},
        {spread(0.5), std::isnan(c.realized) ? Spread{} : spread(c.realized)});
    if (c.fragments.empty()) {
      EXPECT_TRUE(warnings.empty()) << c.name << ": " << (warnings.empty() ? "" : warnings.front());
      continue;
    }
    ASSERT_EQ(warnings.size(), 1U) << c.name;
    for (const std::string& fragment : c.fragments) {
      EXPECT_NE(warnings.front().find(fragment), std::string::npos) << c.name << ": " << warnings.front();
    }
  }
}

}  // namespace
}  // namespace catfield::tools
