#include "transitions/transition_model.hpp"

#include <unsupported/Eigen/MatrixFunctions>

#include <cmath>
#include <limits>

namespace catfield::tools {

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

std::vector<double> estimateMeanLengths(const PairCounts& pairs, const std::vector<double>& proportions,
                                        long long minPairs) {
  const long long needed = std::max(minPairs, 1LL);
  std::vector<double> lengths(static_cast<std::size_t>(pairs.categoryCount), std::numeric_limits<double>::quiet_NaN());
  for (int k = 1; k <= pairs.categoryCount; ++k) {
    const double p = proportions[static_cast<std::size_t>(k - 1)];
    if (p <= 0.0 || p >= 1.0) continue;
    // Pool the shortest lags until they hold enough pairs from k; the pooled
    // auto-transition stands at the pair-weighted mean of their lags.
    double stayPairs = 0.0;
    double fromPairs = 0.0;
    double weightedLag = 0.0;
    for (int lag = 1; lag <= pairs.maxLag; ++lag) {
      const auto from = static_cast<double>(pairs.fromTotal(k, lag));
      stayPairs += static_cast<double>(pairs.at(k, k, lag));
      fromPairs += from;
      weightedLag += lag * from;
      if (fromPairs < static_cast<double>(needed)) continue;
      const double stay = stayPairs / fromPairs;
      if (stay >= 1.0) continue;  // no change seen yet: pool a longer stretch
      if (stay > p) {
        const double meanLag = weightedLag / fromPairs;
        lengths[static_cast<std::size_t>(k - 1)] = -meanLag / ((1.0 - p) * std::log((stay - p) / (1.0 - p)));
      }
      break;  // at or below p already at the shortest lags: no length follows
    }
  }
  return lengths;
}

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

Eigen::MatrixXd markovTransitions(const Eigen::MatrixXd& rates, double lag) { return (rates * lag).exp(); }

bool modelNeeded(const PairCounts& pairs, ModelChoice choice, long long minPairs) {
  if (pairs.categoryCount <= 1 || choice == ModelChoice::Empirical) return false;
  if (choice == ModelChoice::Markov) return true;
  for (int lag = 1; lag <= pairs.maxLag; ++lag) {
    for (int from = 1; from <= pairs.categoryCount; ++from) {
      if (pairs.fromTotal(from, lag) < minPairs) return true;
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
  auto set = [&](int from, int to, int lag, double value) {
    estimate.probabilities[pairs.index(from, to, lag)] = value;
  };

  for (int lag = 1; lag <= pairs.maxLag; ++lag) {
    LagSource& source = estimate.sources[static_cast<std::size_t>(lag - 1)];
    const bool wholeLagFromModel =
        modelAvailable && (choice == ModelChoice::Markov || pairs.lagTotal(lag) < minPairs);
    Eigen::MatrixXd model;
    if (modelAvailable) model = markovTransitions(rates, lag);
    int modelRows = 0;
    for (int from = 1; from <= n; ++from) {
      const std::int64_t fromPairs = pairs.fromTotal(from, lag);
      const bool rowFromModel = wholeLagFromModel || (modelAvailable && fromPairs < minPairs);
      for (int to = 1; to <= n; ++to) {
        double value = 0.0;
        if (n == 1) {
          value = 1.0;
        } else if (rowFromModel) {
          value = model(from - 1, to - 1);
        } else if (fromPairs == 0) {
          value = proportions[static_cast<std::size_t>(to - 1)];
        } else {
          value = static_cast<double>(pairs.at(from, to, lag)) / static_cast<double>(fromPairs);
        }
        set(from, to, lag, value);
      }
      modelRows += rowFromModel ? 1 : 0;
      if (!modelAvailable && fromPairs == 0 && n > 1) source = LagSource::DataWithProportionRows;
    }
    if (modelRows == n) {
      source = LagSource::Model;
    } else if (modelRows > 0) {
      source = LagSource::DataWithModelRows;
    }
  }
  return estimate;
}

}  // namespace catfield::tools
