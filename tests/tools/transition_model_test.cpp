#include "transitions/transition_model.hpp"

#include <gtest/gtest.h>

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
  for (const std::vector<double>* lengths : std::initializer_list<const std::vector<double>*>{&consistent, &arbitrary}) {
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

// Pair counts as a large sample from a known two-category model would give them.
PairCounts countsFromModel(const std::vector<double>& proportions, const std::vector<double>& lengths, int maxLag) {
  PairCounts pairs(2, maxLag);
  const Eigen::MatrixXd rates = markovRateMatrix(proportions, lengths);
  for (int lag = 1; lag <= maxLag; ++lag) {
    const Eigen::MatrixXd t = markovTransitions(rates, lag);
    for (int a = 1; a <= 2; ++a) {
      for (int b = 1; b <= 2; ++b) {
        pairs.at(a, b, lag) = std::llround(1e9 * proportions[static_cast<std::size_t>(a - 1)] * t(a - 1, b - 1));
      }
    }
  }
  return pairs;
}

TEST(MeanLengths, AreRecoveredFromTheAutoTransitionsOfTheirModel) {
  const std::vector<double> proportions = {0.25, 0.75};
  const std::vector<double> lengths = {3.0, 9.0};
  const std::vector<double> estimated = estimateMeanLengths(countsFromModel(proportions, lengths, 10), proportions, 30);
  EXPECT_NEAR(estimated[0], 3.0, 1e-4);
  EXPECT_NEAR(estimated[1], 9.0, 1e-4);
}

TEST(MeanLengths, AreMissingWhereTheDataGiveNone) {
  PairCounts pairs(3, 4);
  pairs.at(1, 1, 1) = 40;  // category 1 never leaves itself
  pairs.at(2, 2, 2) = 10;  // too few pairs everywhere
  pairs.at(2, 3, 2) = 10;
  pairs.at(3, 2, 2) = 10;
  const std::vector<double> estimated = estimateMeanLengths(pairs, {0.2, 0.4, 0.4}, 30);
  for (const double length : estimated) EXPECT_TRUE(std::isnan(length));
}

TEST(TransitionEstimate, EachModelChoiceTakesItsMatricesFromTheRightPlace) {
  // Lag 1 has plenty of pairs, lag 2 few, lag 3 many but none from category 2, lag 4
  // many but few from category 2.
  PairCounts pairs(2, 4);
  pairs.at(1, 1, 4) = 30; pairs.at(1, 2, 4) = 10; pairs.at(2, 1, 4) = 10; pairs.at(2, 2, 4) = 10;
  pairs.at(1, 1, 1) = 60; pairs.at(1, 2, 1) = 20; pairs.at(2, 1, 1) = 20; pairs.at(2, 2, 1) = 20;
  pairs.at(1, 1, 2) = 3;  pairs.at(1, 2, 2) = 1;  pairs.at(2, 1, 2) = 1;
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

  const TransitionEstimate automatic = estimateTransitions(pairs, proportions, lengths, ModelChoice::Auto, 30);
  EXPECT_DOUBLE_EQ(automatic.at(1, 2, 1), 0.25);
  EXPECT_EQ(automatic.sources[0], LagSource::Data);
  EXPECT_NEAR(automatic.at(1, 1, 2), markovTransitions(rates, 2)(0, 0), 1e-12);
  EXPECT_EQ(automatic.sources[1], LagSource::Model);
  EXPECT_DOUBLE_EQ(automatic.at(1, 1, 3), 1.0);
  EXPECT_NEAR(automatic.at(2, 2, 3), markovTransitions(rates, 3)(1, 1), 1e-12);
  EXPECT_EQ(automatic.sources[2], LagSource::DataWithModelRows);
  EXPECT_DOUBLE_EQ(automatic.at(1, 1, 4), 0.75);
  EXPECT_NEAR(automatic.at(2, 1, 4), markovTransitions(rates, 4)(1, 0), 1e-12);
  EXPECT_EQ(automatic.sources[3], LagSource::DataWithModelRows);

  const TransitionEstimate markov = estimateTransitions(pairs, proportions, lengths, ModelChoice::Markov, 30);
  EXPECT_NEAR(markov.at(1, 1, 1), markovTransitions(rates, 1)(0, 0), 1e-12);
  EXPECT_EQ(markov.sources[0], LagSource::Model);
}

}  // namespace
}  // namespace catfield::tools
