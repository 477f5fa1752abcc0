// The Markov model of the transitions, the fit of its mean lengths and the estimate per lag.
// SPDX-License-Identifier: MIT
#include "transitions/transition_model.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace catfield::tools {
namespace {

TEST(MarkovModel, TwoConsistentCategoriesFollowTheClosedForm) {
  // p1 = l1 / (l1 + l2): T11(h) = p1 + p2 exp(-h / (p2 l1)), T22(h) = p2 + p1 exp(-h / (p1 l2)).
  const double l1 = 4.0;
  const double l2 = 12.0;
  const double p1 = l1 / (l1 + l2);
  const double p2 = 1.0 - p1;
  const Eigen::MatrixXd rates = markovRateMatrix({p1, p2}, {l1, l2});
  for (const double h : {0.5, 1.0, 3.0, 10.0, 40.0}) {
    const Eigen::MatrixXd t = markovTransitions(rates, h);
    EXPECT_NEAR(t(0, 0), p1 + p2 * std::exp(-h / (p2 * l1)), 1e-12) << h;
    EXPECT_NEAR(t(1, 1), p2 + p1 * std::exp(-h / (p1 * l2)), 1e-12) << h;
    EXPECT_NEAR(t(0, 1), 1.0 - t(0, 0), 1e-12) << h;
  }
}

TEST(MarkovModel, RowsSumToOneAndLongLagsTendToTheProportions) {
  // Lengths proportional to 1 / (1 - p_k) make the proportions the stationary
  // distribution of R; other lengths still give stochastic rows.
  const std::vector<double> proportions = {0.1, 0.2, 0.3, 0.4};
  std::vector<double> consistent;
  for (const double p : proportions) consistent.push_back(5.0 / (1.0 - p));
  const std::vector<double> arbitrary = {2.0, 9.0, 3.5, 20.0};
  for (const std::vector<double>* lengths :
       std::initializer_list<const std::vector<double>*>{&consistent, &arbitrary}) {
    const Eigen::MatrixXd rates = markovRateMatrix(proportions, *lengths);
    for (const double h : {1.0, 7.0, 60.0}) {
      const Eigen::MatrixXd t = markovTransitions(rates, h);
      for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(t.row(k).sum(), 1.0, 1e-12);
        EXPECT_GE(t.row(k).minCoeff(), 0.0);
      }
    }
  }
  const Eigen::MatrixXd farAway = markovTransitions(markovRateMatrix(proportions, consistent), 2000.0);
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(farAway(k, j), proportions[static_cast<std::size_t>(j)], 1e-9);
  }
}

// Pair counts as a large sample from a known model would give them.
PairCounts countsFromModel(const std::vector<double>& proportions, const std::vector<double>& lengths, int maxLag) {
  const int n = static_cast<int>(proportions.size());
  PairCounts pairs(n, maxLag);
  const Eigen::MatrixXd rates = markovRateMatrix(proportions, lengths);
  for (int lag = 1; lag <= maxLag; ++lag) {
    const Eigen::MatrixXd t = markovTransitions(rates, lag);
    for (int a = 1; a <= n; ++a) {
      for (int b = 1; b <= n; ++b) {
        pairs.at(a, b, lag) = std::llround(1e9 * proportions[static_cast<std::size_t>(a - 1)] * t(a - 1, b - 1));
      }
    }
  }
  return pairs;
}

TEST(MeanLengths, AreRecoveredFromTheAutoTransitionsOfTheirModel) {
  struct Case {
    std::vector<double> proportions, lengths;
  };
  // Lengths consistent with the proportions, and three categories whose lengths are not.
  const std::vector<Case> cases = {{{0.25, 0.75}, {3.0, 9.0}}, {{0.2, 0.3, 0.5}, {2.0, 7.0, 4.0}}};
  for (const Case& c : cases) {
    const MeanLengthFit fit = fitMeanLengths(countsFromModel(c.proportions, c.lengths, 10), c.proportions, 30, {});
    for (std::size_t k = 0; k < c.lengths.size(); ++k) {
      EXPECT_NEAR(fit.lengths[k], c.lengths[k], 1e-3 * c.lengths[k]) << k;
      EXPECT_EQ(fit.origins[k], LengthOrigin::Fitted);
    }
  }
}

TEST(MeanLengths, ThinCategoriesTakeTheFallbackAndGivenLengthsStand) {
  const std::vector<double> proportions = {0.3, 0.6, 0.1};
  PairCounts pairs = countsFromModel(proportions, {4.0, 8.0, 2.0}, 12);
  for (int lag = 1; lag <= 12; ++lag) {
    for (int b = 1; b <= 3; ++b) pairs.at(3, b, lag) = 0;
  }
  pairs.at(3, 3, 1) = 5;  // five pairs in all: fewer than --min-pairs
  const MeanLengthFit fit = fitMeanLengths(pairs, proportions, 30, {});
  EXPECT_EQ(fit.origins[0], LengthOrigin::Fitted);
  EXPECT_EQ(fit.origins[1], LengthOrigin::Fitted);
  ASSERT_EQ(fit.origins[2], LengthOrigin::Fallback);
  double w1 = 0.0, w2 = 0.0;
  for (int lag = 1; lag <= 12; ++lag) {
    w1 += static_cast<double>(pairs.fromTotal(1, lag));
    w2 += static_cast<double>(pairs.fromTotal(2, lag));
  }
  const double expected = (w1 * fit.lengths[0] * 0.7 + w2 * fit.lengths[1] * 0.4) / (w1 + w2) / 0.9;
  EXPECT_NEAR(fit.lengths[2], expected, 1e-9 * expected);
  EXPECT_NEAR(fit.lengths[0], 4.0, 0.4);

  const MeanLengthFit given = fitMeanLengths(pairs, proportions, 30, {{3, 2.5}, {1, 6.0}});
  EXPECT_EQ(given.lengths[0], 6.0);
  EXPECT_EQ(given.lengths[2], 2.5);
  EXPECT_EQ(given.origins[0], LengthOrigin::Given);
  EXPECT_EQ(given.origins[2], LengthOrigin::Given);
}

TEST(MeanLengths, NoFitAtAllStillGivesALength) {
  PairCounts pairs(3, 4);
  pairs.at(1, 1, 1) = 40;  // category 1 never leaves itself
  pairs.at(1, 1, 2) = 40;
  pairs.at(2, 2, 2) = 10;  // too few pairs everywhere
  pairs.at(2, 3, 2) = 10;
  pairs.at(3, 2, 2) = 10;
  const MeanLengthFit fit = fitMeanLengths(pairs, {0.2, 0.4, 0.4}, 30, {});
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(fit.origins[k], LengthOrigin::Fallback);
    EXPECT_DOUBLE_EQ(fit.lengths[k], 2.0);  // half the largest lag
  }
}

// Each way a category falls back, with the counts that lead there. Categories 1 and 2
// come from their model and fit; category 3 is changed per case.
TEST(MeanLengths, EachFallbackHasItsReasonAndIsAtLeastOneCell) {
  const std::vector<double> proportions = {0.45, 0.5, 0.05};
  struct Case {
    const char* name;
    double thirdLength;                   // of the model the counts come from
    std::vector<std::array<int, 3>> own;  // (lag, pairs of 3 with itself) replacing the model's; empty: the model's
    FallbackReason reason;
    int fitLags;
  };
  const std::vector<Case> cases = {
      // A class at a few points far apart: many pairs to other classes, none with itself.
      {"no own pairs", 3.0, {{0, 0, 0}}, FallbackReason::FewSameClassPairs, 0},
      {"four own pairs at lag 2", 3.0, {{2, 4, 0}}, FallbackReason::FewSameClassPairs, 2},
      {"a model shorter than a cell", 0.4, {}, FallbackReason::BelowOneCell, 12},
      {"a model that fits", 3.0, {}, FallbackReason::None, 12},
  };
  for (const Case& c : cases) {
    PairCounts pairs = countsFromModel(proportions, {6.0, 9.0, c.thirdLength}, 12);
    if (!c.own.empty()) {
      for (int lag = 1; lag <= 12; ++lag) pairs.at(3, 3, lag) = 0;
      for (const auto& [lag, count, unused] : c.own) {
        if (lag > 0) pairs.at(3, 3, lag) = count;
      }
    }
    const MeanLengthFit fit = fitMeanLengths(pairs, proportions, 30, {});
    EXPECT_EQ(fit.reasons[2], c.reason) << c.name;
    EXPECT_EQ(fit.origins[2], c.reason == FallbackReason::None ? LengthOrigin::Fitted : LengthOrigin::Fallback)
        << c.name;
    EXPECT_EQ(fit.fitLags[2], c.fitLags) << c.name;
    EXPECT_GE(fit.lengths[2], 1.0) << c.name;
    EXPECT_EQ(fit.origins[0], LengthOrigin::Fitted) << c.name;
    if (c.reason == FallbackReason::BelowOneCell) {
      // The closed-form first fit: near the model's length, and under one cell.
      EXPECT_GT(fit.rejectedLengths[2], 0.5 * c.thirdLength) << c.name;
      EXPECT_LT(fit.rejectedLengths[2], 1.0) << c.name;
    } else {
      EXPECT_TRUE(std::isnan(fit.rejectedLengths[2])) << c.name;
    }
    if (c.reason == FallbackReason::None) EXPECT_NEAR(fit.lengths[2], c.thirdLength, 1e-2) << c.name;
  }
}

TEST(TransitionEstimate, EachModelChoiceTakesItsMatricesFromTheRightPlace) {
  // Lag 1 has plenty of pairs, lag 2 few, lag 3 many but none from category 2, lag 4
  // many but few from category 2.
  PairCounts pairs(2, 4);
  pairs.at(1, 1, 4) = 30;
  pairs.at(1, 2, 4) = 10;
  pairs.at(2, 1, 4) = 10;
  pairs.at(2, 2, 4) = 10;
  pairs.at(1, 1, 1) = 60;
  pairs.at(1, 2, 1) = 20;
  pairs.at(2, 1, 1) = 20;
  pairs.at(2, 2, 1) = 20;
  pairs.at(1, 1, 2) = 3;
  pairs.at(1, 2, 2) = 1;
  pairs.at(2, 1, 2) = 1;
  pairs.at(1, 1, 3) = 50;
  const std::vector<double> proportions = {0.6, 0.4};
  const std::vector<double> lengths = {5.0, 10.0 / 3.0};
  const Eigen::MatrixXd rates = markovRateMatrix(proportions, lengths);

  const TransitionEstimate empirical = estimateTransitions(pairs, proportions, {}, ModelChoice::Empirical, 30);
  EXPECT_DOUBLE_EQ(empirical.at(1, 1, 1), 0.75);
  EXPECT_DOUBLE_EQ(empirical.at(2, 2, 1), 0.5);
  EXPECT_DOUBLE_EQ(empirical.at(1, 1, 2), 0.75);
  EXPECT_DOUBLE_EQ(empirical.at(2, 1, 2), 1.0);
  EXPECT_DOUBLE_EQ(empirical.at(2, 1, 3), 0.6);  // no pairs from 2: the proportions
  EXPECT_EQ(empirical.sources[2], LagSource::DataWithProportionRows);

  // Auto: (n T_data + 30 T_model) / (n + 30) in every row.
  const TransitionEstimate automatic = estimateTransitions(pairs, proportions, lengths, ModelChoice::Auto, 30);
  const auto blend = [&](int from, int to, int lag, double n, double data) {
    return (n * data + 30.0 * markovTransitions(rates, lag)(from - 1, to - 1)) / (n + 30.0);
  };
  EXPECT_NEAR(automatic.at(1, 2, 1), blend(1, 2, 1, 80, 0.25), 1e-12);
  EXPECT_NEAR(automatic.at(2, 2, 1), blend(2, 2, 1, 40, 0.5), 1e-12);
  EXPECT_NEAR(automatic.at(1, 1, 2), blend(1, 1, 2, 4, 0.75), 1e-12);
  EXPECT_NEAR(automatic.at(2, 2, 3), markovTransitions(rates, 3)(1, 1), 1e-12);  // no pairs: the model
  // The data's zero at lag 3 does not survive: the model is not zero there.
  EXPECT_NEAR(automatic.at(1, 2, 3), blend(1, 2, 3, 50, 0.0), 1e-12);
  EXPECT_GT(automatic.at(1, 2, 3), 0.0);
  for (int lag = 1; lag <= 4; ++lag) {
    EXPECT_EQ(automatic.sources[static_cast<std::size_t>(lag - 1)], LagSource::Blend);
    for (int from = 1; from <= 2; ++from)
      EXPECT_NEAR(automatic.at(from, 1, lag) + automatic.at(from, 2, lag), 1.0, 1e-12);
  }
  EXPECT_DOUBLE_EQ(automatic.dataWeights[2], 0.0);  // the row of category 2 has no pairs

  const TransitionEstimate markov = estimateTransitions(pairs, proportions, lengths, ModelChoice::Markov, 30);
  EXPECT_NEAR(markov.at(1, 1, 1), markovTransitions(rates, 1)(0, 0), 1e-12);
  EXPECT_EQ(markov.sources[0], LagSource::Model);

  // The zeros of the empirical estimate in rows that have pairs: lag 2 from 2 (1 pair)
  // and lag 3 from 1 (50 pairs); the row of 2 at lag 3 has none and is not listed.
  const std::vector<ZeroEntry> zeros = zeroEntries(empirical, pairs);
  ASSERT_EQ(zeros.size(), 2U);
  EXPECT_EQ((std::array<std::int64_t, 4>{zeros[0].from, zeros[0].to, zeros[0].lag, zeros[0].rowPairs}),
            (std::array<std::int64_t, 4>{2, 2, 2, 1}));
  EXPECT_EQ((std::array<std::int64_t, 4>{zeros[1].from, zeros[1].to, zeros[1].lag, zeros[1].rowPairs}),
            (std::array<std::int64_t, 4>{1, 2, 3, 50}));
  EXPECT_TRUE(zeroEntries(automatic, pairs).empty());
}

TEST(Proportions, DeclusteringWeighsEachBlockOnce) {
  // Four samples of category 1 crowd the first 2 x 2 block; one of category 2 and one of
  // category 1 lie alone in blocks of their own.
  LoadedGrid grid;
  grid.columns = 6;
  grid.rows = 2;
  grid.categories = {1, 1, 0, 0, 2, 0, 1, 1, 1, 0, 0, 0};
  EXPECT_EQ(categoryProportions(grid, 2), (std::vector<double>{5.0 / 6.0, 1.0 / 6.0}));
  const std::vector<double> declustered = declusteredProportions(grid, 2, 2);
  EXPECT_DOUBLE_EQ(declustered[0], 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(declustered[1], 1.0 / 3.0);
  // Blocks of one cell give the plain shares back.
  EXPECT_EQ(declusteredProportions(grid, 2, 1), categoryProportions(grid, 2));
}

}  // namespace
}  // namespace catfield::tools
