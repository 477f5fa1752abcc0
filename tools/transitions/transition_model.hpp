#pragma once

#include <Eigen/Dense>
#include <string>
#include <vector>

#include "common/grid_files.hpp"
#include "transitions/pair_counts.hpp"

namespace catfield::tools {

enum class ModelChoice { Empirical, Markov, Auto };

// Where one lag's matrix came from, for the table on standard error.
enum class LagSource { Data, Model, DataWithModelRows, DataWithProportionRows };

// Transition probabilities T(from, to, lag) for lags 1..maxLag, stored as PairCounts
// stores its counts, and the proportions they go with.
struct TransitionEstimate {
  int categoryCount = 0;
  int maxLag = 0;
  std::vector<double> proportions;    // [k - 1]
  std::vector<double> meanLengths;    // [k - 1]; empty when no lag used the model
  std::vector<double> probabilities;  // lag-major, then from, then to
  std::vector<LagSource> sources;     // [lag - 1]

  double at(int from, int to, int lag) const {
    return probabilities[(static_cast<std::size_t>(lag - 1) * static_cast<std::size_t>(categoryCount) +
                          static_cast<std::size_t>(from - 1)) * static_cast<std::size_t>(categoryCount) +
                         static_cast<std::size_t>(to - 1)];
  }
};

// The share of each category among the informed cells (values 1..categoryCount).
std::vector<double> categoryProportions(const LoadedGrid& grid, int categoryCount);

// Mean lengths l_k from the auto-transitions at the shortest lags: lags 1, 2, ... are
// pooled until they hold at least minPairs pairs from k (and some change of category),
// and l_k is the length for which the two-category closed form
// p_k + (1 - p_k) exp(-h / ((1 - p_k) l_k)) meets the pooled T_kk at their mean lag h.
// NaN where the data give no estimate (too few pairs, no change of category at all, or
// a pooled auto-transition already at or below p_k).
std::vector<double> estimateMeanLengths(const PairCounts& pairs, const std::vector<double>& proportions,
                                        long long minPairs);

// R with r_kk = -1/l_k and r_kj = p_j / ((1 - p_k) l_k): every row sums to 0, and a
// jump out of k lands on the other categories in proportion to their shares.
Eigen::MatrixXd markovRateMatrix(const std::vector<double>& proportions, const std::vector<double>& meanLengths);

// T(h) = exp(R h).
Eigen::MatrixXd markovTransitions(const Eigen::MatrixXd& rates, double lag);

// Whether the choice takes any matrix or row from the model for these counts: always
// for Markov, for Auto only when some row of some lag has fewer than minPairs pairs.
bool modelNeeded(const PairCounts& pairs, ModelChoice choice, long long minPairs);

// The estimate for lags 1..pairs.maxLag. Empirical: T(a, b, h) = n(a->b, h) / n(a, h),
// with a row that has no pairs set to the proportions. Markov: exp(R h) at every lag.
// Auto: the data where they are ample, the model for every row with fewer than
// minPairs pairs (so for the whole of a lag with fewer than minPairs pairs in all).
// meanLengths is needed (finite for every category) unless the choice is Empirical.
TransitionEstimate estimateTransitions(const PairCounts& pairs, const std::vector<double>& proportions,
                                       const std::vector<double>& meanLengths, ModelChoice choice,
                                       long long minPairs);

}  // namespace catfield::tools
