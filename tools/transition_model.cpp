/*
 * Turns counts of cell pairs into transition probabilities for each lag, taken from the data, from
 * a Markov model or from the category proportions. The proportions come first, as the mean lengths
 * are derived from them and the pair counts; both then define a rate matrix, whose exponential
 * gives the model's probabilities at a lag. The final estimate chooses between these sources by
 * lag and by row, and records the choice for each lag. The functions share no state and pass
 * results on through their arguments.
 */
#include "transition_model.hpp"

#include <unsupported/Eigen/MatrixFunctions>

#include <cmath>
#include <limits>

namespace catfield::tools {

// Cells with a value outside 1..categoryCount count as uninformed and are left out of the divisor
// too. Without informed cells all proportions stay 0.
std::vector<double> categoryProportions(const LoadedGrid& grid, int categoryCount) {
  std::vector<double> proportions(static_cast<std::size_t>(categoryCount), 0.0);
  long long informed = 0;
  for (const std::int32_t value : grid.categories) {
    if (value >= 1 && value <= categoryCount) {
      proportions[static_cast<std::size_t>(value - 1)] += 1.0;
      ++informed;
    }
  }
  if (informed > 0) {
    for (double& p : proportions) p /= static_cast<double>(informed);
  }
  return proportions;
}

// Solves stay = p + (1 - p) exp(-lag / ((1 - p) L)) for the length L and averages it over the
// first three usable lags. With p = 0.2 and stay = 0.6 at lag 2, the logarithm is ln 0.5 and L is
// about 3.6 cells. A category without a usable lag keeps NaN.
std::vector<double> estimateMeanLengths(const PairCounts& pairs, const std::vector<double>& proportions,
                                        long long minPairs) {
  constexpr int LAGS_AVERAGED = 3;
  // At least one pair is required even for minPairs 0, as `from` is a divisor below.
  const long long needed = std::max(minPairs, 1LL);
  std::vector<double> lengths(static_cast<std::size_t>(pairs.categoryCount), std::numeric_limits<double>::quiet_NaN());
  for (int k = 1; k <= pairs.categoryCount; ++k) {
    const double p = proportions[static_cast<std::size_t>(k - 1)];
    if (p <= 0.0 || p >= 1.0) continue;
    double sum = 0.0;
    int used = 0;
    for (int lag = 1; lag <= pairs.maxLag && used < LAGS_AVERAGED; ++lag) {
      const std::int64_t from = pairs.fromTotal(k, lag);
      if (from < needed) continue;
      const double stay = static_cast<double>(pairs.at(k, k, lag)) / static_cast<double>(from);
      // At stay = 1 the logarithm is 0 and would be divided by; at stay <= p its argument is not
      // positive. A skipped lag does not use up one of the three.
      if (stay >= 1.0 || stay <= p) continue;  // no length follows from these
      sum += -lag / ((1.0 - p) * std::log((stay - p) / (1.0 - p)));
      ++used;
    }
    if (used > 0) lengths[static_cast<std::size_t>(k - 1)] = sum / used;
  }
  return lengths;
}

// Category k is left at rate 1 / length, shared among the others by their proportions. With
// proportions 0.5, 0.3, 0.2 and length 4, the first row is -0.25, 0.15, 0.10. Rows sum to 0 if the
// proportions sum to 1. Proportions of 1 and lengths of 0 or NaN give no usable rates.
Eigen::MatrixXd markovRateMatrix(const std::vector<double>& proportions, const std::vector<double>& meanLengths) {
  const auto n = static_cast<Eigen::Index>(proportions.size());
  Eigen::MatrixXd rates = Eigen::MatrixXd::Zero(n, n);
  for (Eigen::Index k = 0; k < n; ++k) {
    const double length = meanLengths[static_cast<std::size_t>(k)];
    const double others = 1.0 - proportions[static_cast<std::size_t>(k)];
    rates(k, k) = -1.0 / length;
    for (Eigen::Index j = 0; j < n; ++j) {
      if (j != k) rates(k, j) = proportions[static_cast<std::size_t>(j)] / (others * length);
    }
  }
  return rates;
}

// This is the matrix exponential, not one taken entry by entry; rates whose rows sum to 0 give
// rows that sum to 1.
Eigen::MatrixXd markovTransitions(const Eigen::MatrixXd& rates, double lag) { return (rates * lag).exp(); }

// Mirrors the conditions under which estimateTransitions takes a row or a whole lag from the
// model, so the two must change together.
bool modelNeeded(const PairCounts& pairs, ModelChoice choice, long long minPairs) {
  if (pairs.categoryCount <= 1 || choice == ModelChoice::Empirical) return false;
  if (choice == ModelChoice::Markov) return true;
  for (int lag = 1; lag <= pairs.maxLag; ++lag) {
    if (pairs.lagTotal(lag) < minPairs) return true;
    for (int from = 1; from <= pairs.categoryCount; ++from) {
      if (pairs.fromTotal(from, lag) == 0) return true;
    }
  }
  return false;
}

TransitionEstimate estimateTransitions(const PairCounts& pairs, const std::vector<double>& proportions,
                                       const std::vector<double>& meanLengths, ModelChoice choice,
                                       long long minPairs) {
  const int n = pairs.categoryCount;
  TransitionEstimate estimate;
  estimate.categoryCount = n;
  estimate.maxLag = pairs.maxLag;
  estimate.proportions = proportions;
  estimate.probabilities.assign(pairs.counts.size(), 0.0);
  estimate.sources.assign(static_cast<std::size_t>(std::max(pairs.maxLag, 0)), LagSource::Data);

  // With one category every transition is certain, and the rate matrix (which
  // divides by 1 - p) has no meaning.
  const bool modelAvailable = choice != ModelChoice::Empirical && n > 1;
  Eigen::MatrixXd rates;
  if (modelAvailable) {
    rates = markovRateMatrix(proportions, meanLengths);
    estimate.meanLengths = meanLengths;
  }
  // Uses the index of the pair counts, so the probabilities have the same layout as the counts.
  auto set = [&](int from, int to, int lag, double value) {
    estimate.probabilities[pairs.index(from, to, lag)] = value;
  };

  for (int lag = 1; lag <= pairs.maxLag; ++lag) {
    LagSource& source = estimate.sources[static_cast<std::size_t>(lag - 1)];
    const bool wholeLagFromModel =
        modelAvailable && (choice == ModelChoice::Markov || pairs.lagTotal(lag) < minPairs);
    Eigen::MatrixXd model;
    if (modelAvailable) model = markovTransitions(rates, lag);
    for (int from = 1; from <= n; ++from) {
      const std::int64_t fromPairs = pairs.fromTotal(from, lag);
      // With minPairs 30, a lag with 20 pairs comes wholly from the model; one with 100 pairs,
      // none of them from category 3, takes just row 3 from it.
      const bool rowFromModel = wholeLagFromModel || (modelAvailable && fromPairs == 0);
      for (int to = 1; to <= n; ++to) {
        double value = 0.0;
        if (n == 1) {
          value = 1.0;
        } else if (rowFromModel) {
          value = model(from - 1, to - 1);
        } else if (fromPairs == 0) {
          // Reached only when the model is unavailable: the row then assumes that `to` does not
          // depend on `from`.
          value = proportions[static_cast<std::size_t>(to - 1)];
        } else {
          value = static_cast<double>(pairs.at(from, to, lag)) / static_cast<double>(fromPairs);
        }
        set(from, to, lag, value);
      }
      // A single row without pairs is enough to mark the whole lag as mixed.
      if (!wholeLagFromModel && fromPairs == 0 && n > 1) {
        source = rowFromModel ? LagSource::DataWithModelRows : LagSource::DataWithProportionRows;
      }
    }
    if (wholeLagFromModel) source = LagSource::Model;
  }
  return estimate;
}

}  // namespace catfield::tools
