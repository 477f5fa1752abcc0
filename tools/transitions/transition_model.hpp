// The transition estimate: empirical, Markov from fitted mean lengths, or their blend by the pairs of a row.
// SPDX-License-Identifier: MIT
#pragma once

#include <Eigen/Dense>
#include <map>
#include <string>
#include <vector>

#include "common/grid_files.hpp"
#include "transitions/pair_counts.hpp"

namespace catfield::tools {

enum class ModelChoice { Empirical, Markov, Auto };

// Where one lag's matrix came from, for the table on standard error.
enum class LagSource { Data, Model, DataWithProportionRows, Blend };

// Transition probabilities T(from, to, lag) for lags 1..maxLag, stored as PairCounts
// stores its counts, and the proportions they go with.
struct TransitionEstimate {
  int categoryCount = 0;
  int maxLag = 0;
  std::vector<double> proportions;    // [k - 1]
  std::vector<double> meanLengths;    // [k - 1]; empty when no lag used the model
  std::vector<double> probabilities;  // lag-major, then from, then to
  std::vector<LagSource> sources;     // [lag - 1]
  std::vector<double> dataWeights;    // [lag - 1], Blend: the smallest n / (n + k) of the lag's rows

  double at(int from, int to, int lag) const {
    return probabilities[(static_cast<std::size_t>(lag - 1) * static_cast<std::size_t>(categoryCount) +
                          static_cast<std::size_t>(from - 1)) *
                             static_cast<std::size_t>(categoryCount) +
                         static_cast<std::size_t>(to - 1)];
  }
};

// The share of each category among the informed cells (values 1..categoryCount).
std::vector<double> categoryProportions(const LoadedGrid& grid, int categoryCount);

// Where a category's mean length came from.
enum class LengthOrigin { Fitted, Given, Fallback };

// Why a category took the fallback length.
enum class FallbackReason {
  None,               // fitted or given
  FewPairs,           // fewer than minPairs pairs from the category over the fitted lags
  FewSameClassPairs,  // fewer than MIN_SAME_CLASS_PAIRS pairs of the category with itself
  BelowOneCell,       // the fit gave a length under one cell
  NeverFalls,         // the auto-transitions never fall: no length within reach fits them
};

// A fit needs at least this many pairs of the category with itself: without them the
// auto-transitions of a class sampled at a few points far apart are zero at every lag,
// and "fit" a length far below one cell that the samples do not show.
inline constexpr long long MIN_SAME_CLASS_PAIRS = 5;

struct MeanLengthFit {
  std::vector<double> lengths;            // [k - 1], every one finite and at least 1 unless given
  std::vector<LengthOrigin> origins;      // [k - 1]
  std::vector<FallbackReason> reasons;    // [k - 1]
  std::vector<int> fitLags;               // [k - 1] the longest lag the fit used, 0 for none
  std::vector<long long> fromPairs;       // [k - 1] pairs from the category over lags 1..fitLags
  std::vector<long long> sameClassPairs;  // [k - 1] of those, pairs of the category with itself
  std::vector<double> rejectedLengths;    // [k - 1] a fit under one cell that was set aside, else NaN
};

// Mean lengths l_k for the model. Each is fitted to the category's empirical
// auto-transitions over lags 1..H_k, H_k the longest lag at which the category has a pair
// with itself (beyond it the samples hold no such pair, which for sparse samples says
// more about the sampling than about the field), weighted by the pairs from k: first
// against the closed form p_k + (1 - p_k) exp(-h / ((1 - p_k) l_k)), then in turn against
// the model's own T_kk(h) = exp(R h)_kk with the other lengths held, until they settle.
// Given lengths replace fitted ones. A category with fewer than minPairs pairs from it
// over those lags, fewer than MIN_SAME_CLASS_PAIRS with itself, a fit under one cell
// (a run shorter than a cell is impossible for a class that occurs), or auto-transitions
// that never fall (no length within 20 times the largest lag fits) takes the fallback:
// the pair-weighted mean of l_j (1 - p_j) over the fitted and given categories j, divided
// by (1 - p_k), which is the length that keeps the proportions the model's stationary
// shares, and at least one cell; with no such category at all, half the largest lag.
MeanLengthFit fitMeanLengths(const PairCounts& pairs, const std::vector<double>& proportions, long long minPairs,
                             const std::map<int, double>& given);

// The weighted squared misfit that the fit minimises for category k (1-based), over
// lags 1..lastLag.
double autoTransitionMisfit(const PairCounts& pairs, const std::vector<double>& proportions,
                            const std::vector<double>& lengths, int k, int lastLag);

// R with r_kk = -1/l_k and r_kj = p_j / ((1 - p_k) l_k): every row sums to 0, and a
// jump out of k lands on the other categories in proportion to their shares.
Eigen::MatrixXd markovRateMatrix(const std::vector<double>& proportions, const std::vector<double>& meanLengths);

// T(h) = exp(R h).
Eigen::MatrixXd markovTransitions(const Eigen::MatrixXd& rates, double lag);

// Whether the choice takes anything from the model: never for Empirical (or one
// category), always otherwise (Auto blends the model into every row).
bool modelNeeded(const PairCounts& pairs, ModelChoice choice);

// The estimate for lags 1..pairs.maxLag. Empirical: T(a, b, h) = n(a->b, h) / n(a, h),
// with a row that has no pairs set to the proportions. Markov: exp(R h) at every lag.
// Auto: per row and lag the blend (n T_data + k T_model) / (n + k), n the row's pairs and
// k = minPairs, so that the estimate moves smoothly from the model to the data as pairs
// accumulate, and a zero of the data survives only where the model is zero too.
// meanLengths is needed (finite for every category) unless the choice is Empirical.
TransitionEstimate estimateTransitions(const PairCounts& pairs, const std::vector<double>& proportions,
                                       const std::vector<double>& meanLengths, ModelChoice choice, long long minPairs);

// An entry of 0 in a row that has pairs: a configuration that needs it has no category
// to draw, and the simulation marks the cell N + 1.
struct ZeroEntry {
  int from = 0;
  int to = 0;
  int lag = 0;
  std::int64_t rowPairs = 0;
};
std::vector<ZeroEntry> zeroEntries(const TransitionEstimate& estimate, const PairCounts& pairs);

// Proportions with each sample weighted by cell declustering: 1 / the number of informed
// cells in its block of cellSize x cellSize cells (blocks from column 1, row 1).
std::vector<double> declusteredProportions(const LoadedGrid& grid, int categoryCount, int cellSize);

}  // namespace catfield::tools
