// The transition estimate: empirical, Markov from fitted mean lengths, or their blend by the pairs of a row.
// SPDX-License-Identifier: MIT
#include "transitions/transition_model.hpp"

#include <unsupported/Eigen/MatrixFunctions>

#include <algorithm>
#include <cmath>
#include <limits>

namespace catfield::tools {

// Values outside 1..categoryCount count in neither the numerator nor the denominator, so the
// shares sum to 1 over the informed cells. Cells 1, 1, 2, 0 with two categories give 2/3 and 1/3.
// A grid with no informed cell gives all zeros, not NaN.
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

namespace {

// Lengths searched for a fit, as multiples of the largest lag (and at least 0.05 cells).
constexpr double LONGEST_FIT_FACTOR = 20.0;

// The closed-form auto-transition of a category of share p and mean length l.
double closedFormStay(double p, double length, double lag) {
  // Starts at 1 for lag 0, falls with slope -1 / length and levels off at p. It equals the full
  // model's diagonal when (1 - p) * length is the same for every category. With p = 0.5, length 4
  // and lag 2 it is 0.5 + 0.5 * e^-1, about 0.684. Needs p below 1.
  return p + (1.0 - p) * std::exp(-lag / ((1.0 - p) * length));
}

// Minimises f over log(length) in [log(low), log(high)] by golden-section search.
template <typename Misfit>
double goldenSectionLength(double low, double high, Misfit misfit) {
  // This ratio satisfies ratio^2 = 1 - ratio, so one inner point of the old interval is again an
  // inner point of the shrunk one, and each iteration costs a single call of misfit.
  const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
  double a = std::log(low);
  double b = std::log(high);
  double c = b - ratio * (b - a);
  double d = a + ratio * (b - a);
  double fc = misfit(std::exp(c));
  double fd = misfit(std::exp(d));
  for (int iteration = 0; iteration < 60 && b - a > 1e-7; ++iteration) {
    // A tie keeps the lower part, hence the shorter length. The search assumes one minimum between
    // the bounds; with several it may settle on a local one.
    if (fc <= fd) {
      b = d;
      d = c;
      fd = fc;
      c = b - ratio * (b - a);
      fc = misfit(std::exp(c));
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + ratio * (b - a);
      fd = misfit(std::exp(d));
    }
  }
  // The midpoint lies strictly inside the bounds, so a caller testing for a search that ran into a
  // bound must compare with a margin.
  return std::exp((a + b) / 2.0);
}

}  // namespace

// The squared gap between the full model's diagonal for k and the observed one, each lag weighted
// by its from-pairs. All the lengths enter through the rate matrix, so a change to another
// category's length changes k's misfit too.
double autoTransitionMisfit(const PairCounts& pairs, const std::vector<double>& proportions,
                            const std::vector<double>& lengths, int k, int lastLag) {
  const Eigen::MatrixXd step = markovTransitions(markovRateMatrix(proportions, lengths), 1.0);
  // Integer lags: T(h) = T(1)^h, one product per lag.
  Eigen::MatrixXd power = Eigen::MatrixXd::Identity(step.rows(), step.cols());
  double misfit = 0.0;
  for (int lag = 1; lag <= std::min(lastLag, pairs.maxLag); ++lag) {
    // Multiplied before the test for pairs: a lag without pairs must still advance the power, or
    // every later lag would be compared with the wrong matrix.
    power = power * step;
    const auto from = static_cast<double>(pairs.fromTotal(k, lag));
    if (from == 0.0) continue;
    const double difference = power(k - 1, k - 1) - static_cast<double>(pairs.at(k, k, lag)) / from;
    misfit += from * difference * difference;
  }
  return misfit;
}

// Works in three stages: a closed-form fit of each category on its own, lengths for those that got
// none, then refinement against the full model. Every origin starts as Fallback, so leaving the
// first loop early is what hands a category to the second stage.
MeanLengthFit fitMeanLengths(const PairCounts& pairs, const std::vector<double>& proportions, long long minPairs,
                             const std::map<int, double>& given) {
  const int n = pairs.categoryCount;
  const double shortest = 0.05;
  const double longest = LONGEST_FIT_FACTOR * std::max(pairs.maxLag, 1);
  const auto size = static_cast<std::size_t>(n);
  MeanLengthFit fit;
  fit.lengths.assign(size, std::numeric_limits<double>::quiet_NaN());
  fit.origins.assign(size, LengthOrigin::Fallback);
  fit.reasons.assign(size, FallbackReason::None);
  fit.fitLags.assign(size, 0);
  fit.fromPairs.assign(size, 0);
  fit.sameClassPairs.assign(size, 0);
  fit.rejectedLengths.assign(size, std::numeric_limits<double>::quiet_NaN());
  std::vector<double> weights(size, 0.0);
  for (int k = 1; k <= n; ++k) {
    const auto i = static_cast<std::size_t>(k - 1);
    long long allPairs = 0;
    long long allSameClassPairs = 0;
    for (int lag = 1; lag <= pairs.maxLag; ++lag) {
      allPairs += pairs.fromTotal(k, lag);
      allSameClassPairs += pairs.at(k, k, lag);
      // Ends as the last lag with a same-class pair. With such pairs at lags 1 and 3 only, the fit
      // uses lags 1 to 3, including the observed zero at lag 2, and ignores the tail beyond.
      if (pairs.at(k, k, lag) > 0) fit.fitLags[i] = lag;
    }
    for (int lag = 1; lag <= fit.fitLags[i]; ++lag) {
      fit.fromPairs[i] += pairs.fromTotal(k, lag);
      fit.sameClassPairs[i] += pairs.at(k, k, lag);
    }
    // Set before the test for a given length, so that a given category also weighs in the fallback
    // average by its pairs.
    weights[i] = static_cast<double>(fit.fromPairs[i]);
    if (given.count(k) != 0) {
      fit.lengths[i] = given.at(k);
      fit.origins[i] = LengthOrigin::Given;
      continue;
    }
    const double p = proportions[i];
    const long long enough = std::max(minPairs, 1LL);
    if (allPairs < enough) {
      // Too few pairs at any lag: reported over every lag, as they were counted.
      fit.reasons[i] = FallbackReason::FewPairs;
      fit.fitLags[i] = pairs.maxLag;
      fit.fromPairs[i] = allPairs;
      fit.sameClassPairs[i] = allSameClassPairs;
      continue;
    }
    if (fit.sameClassPairs[i] < MIN_SAME_CLASS_PAIRS) {
      fit.reasons[i] = FallbackReason::FewSameClassPairs;
      continue;
    }
    // The earlier test counted pairs over all lags; a category can pass it and still have too few
    // within the lags used for the fit.
    if (fit.fromPairs[i] < enough) {
      fit.reasons[i] = FallbackReason::FewPairs;
      continue;
    }
    // The closed form divides by 1 - p. The category stays a fallback, with its reason left at
    // None.
    if (p >= 1.0) continue;
    const int fitLags = fit.fitLags[i];
    const double length = goldenSectionLength(shortest, longest, [&](double l) {
      double misfit = 0.0;
      for (int lag = 1; lag <= fitLags; ++lag) {
        const auto from = static_cast<double>(pairs.fromTotal(k, lag));
        if (from == 0.0) continue;
        const double d = closedFormStay(p, l, lag) - static_cast<double>(pairs.at(k, k, lag)) / from;
        misfit += from * d * d;
      }
      return misfit;
    });
    // A search that ends at the longest length found no fall of the auto-transition.
    if (length >= 0.99 * longest) {
      fit.reasons[i] = FallbackReason::NeverFalls;
    } else if (length < 1.0) {
      fit.reasons[i] = FallbackReason::BelowOneCell;
      // Kept apart from the lengths, because the fallback stage overwrites this category's entry
      // there.
      fit.rejectedLengths[i] = length;
    } else {
      fit.lengths[i] = length;
      fit.origins[i] = LengthOrigin::Fitted;
    }
  }

  // Averages length * (1 - p) over the given and fitted categories, then divides by the fallback's
  // own 1 - p: a shared product is the case in which the closed form is exact. From one category
  // with p = 0.2 and length 5 the product is 4, so a fallback with p = 0.5 gets length 8.
  const auto fallbacks = [&]() {
    double weighted = 0.0;
    double weightSum = 0.0;
    for (int j = 1; j <= n; ++j) {
      const auto i = static_cast<std::size_t>(j - 1);
      // Fallback lengths stay out of the average, which keeps out the initial NaN and lets the
      // function run again after each sweep without feeding on its own results.
      if (fit.origins[i] == LengthOrigin::Fallback) continue;
      // At least 1, so that a given length without pairs still counts and can serve as the only
      // source.
      const double w = std::max(weights[i], 1.0);
      weighted += w * fit.lengths[i] * (1.0 - proportions[i]);
      weightSum += w;
    }
    for (int k = 1; k <= n; ++k) {
      const auto i = static_cast<std::size_t>(k - 1);
      if (fit.origins[i] != LengthOrigin::Fallback) continue;
      const double scaled = weightSum > 0.0 ? weighted / weightSum / std::max(1.0 - proportions[i], 1e-9) : 0.0;
      // With nothing to average, half the largest lag is taken: 5 for a largest lag of 10. The
      // floor of one cell applies to scaled lengths only.
      fit.lengths[i] = scaled > 0.0 && std::isfinite(scaled) ? std::max(scaled, 1.0) : std::max(pairs.maxLag, 1) / 2.0;
    }
  };
  // Must run before the sweeps: the rate matrix takes every length, and one NaN would spoil all
  // the misfits.
  fallbacks();

  // The exact model curve of a category depends on the other lengths too: refine each
  // fitted length against it in turn, from the closed-form start, until no length
  // moves by more than a part in 10^5 (or after MAX_SWEEPS rounds).
  constexpr int MAX_SWEEPS = 12;
  if (n > 1) {
    for (int sweep = 0; sweep < MAX_SWEEPS; ++sweep) {
      double largestChange = 0.0;
      for (int k = 1; k <= n; ++k) {
        const auto i = static_cast<std::size_t>(k - 1);
        if (fit.origins[i] != LengthOrigin::Fitted) continue;
        // Copied anew for each category, so it carries the lengths already refined in this sweep.
        std::vector<double> trial = fit.lengths;
        const double start = fit.lengths[i];
        // Refined within a factor of 4 and never below the one cell the first fit reached.
        const double refined =
            goldenSectionLength(std::max(1.0, start / 4.0), std::min(longest, start * 4.0), [&](double l) {
              trial[i] = l;
              return autoTransitionMisfit(pairs, proportions, trial, k, fit.fitLags[i]);
            });
        // The search leaves its last probe in trial[i], so the start is put back before its misfit
        // is measured.
        trial[i] = start;
        const double before = autoTransitionMisfit(pairs, proportions, trial, k, fit.fitLags[i]);
        trial[i] = refined;
        // The search can end on a worse point than it began with; the new length is taken only if
        // k's misfit does not rise.
        if (autoTransitionMisfit(pairs, proportions, trial, k, fit.fitLags[i]) <= before) {
          largestChange = std::max(largestChange, std::abs(refined - start) / start);
          fit.lengths[i] = refined;
        }
      }
      // The fallbacks follow the refined lengths, and the next sweep fits against them. Their own
      // movement does not count in largestChange.
      fallbacks();
      if (largestChange < 1e-5) break;
    }
  }
  return fit;
}

// Category k is left at rate 1 / length, split among the others by their proportions, so each row
// sums to 0 when the proportions sum to 1. With proportions 0.5, 0.3, 0.2 and length 4, the first
// row is -0.25, 0.15, 0.1. Needs every p below 1 and nonzero lengths.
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

// A matrix exponential, not an entrywise one. Rate rows that sum to 0 give transition rows that
// sum to 1.
Eigen::MatrixXd markovTransitions(const Eigen::MatrixXd& rates, double lag) { return (rates * lag).exp(); }

// Where this is false, estimateTransitions neither reads the mean lengths nor stores them.
bool modelNeeded(const PairCounts& pairs, ModelChoice choice) {
  return pairs.categoryCount > 1 && choice != ModelChoice::Empirical;
}

TransitionEstimate estimateTransitions(const PairCounts& pairs, const std::vector<double>& proportions,
                                       const std::vector<double>& meanLengths, ModelChoice choice, long long minPairs) {
  const int n = pairs.categoryCount;
  TransitionEstimate estimate;
  estimate.categoryCount = n;
  estimate.maxLag = pairs.maxLag;
  estimate.proportions = proportions;
  // Sized like the counts, because pairs.index addresses both arrays.
  estimate.probabilities.assign(pairs.counts.size(), 0.0);
  estimate.sources.assign(static_cast<std::size_t>(std::max(pairs.maxLag, 0)), LagSource::Data);
  estimate.dataWeights.assign(estimate.sources.size(), 1.0);

  // With one category every transition is certain, and the rate matrix (which
  // divides by 1 - p) has no meaning.
  const bool modelAvailable = modelNeeded(pairs, choice);
  Eigen::MatrixXd rates;
  if (modelAvailable) {
    rates = markovRateMatrix(proportions, meanLengths);
    estimate.meanLengths = meanLengths;
  }
  // At least 1, so that the weight of a row without pairs is 0 and not 0 / 0.
  const auto k = static_cast<double>(std::max(minPairs, 1LL));
  for (int lag = 1; lag <= pairs.maxLag; ++lag) {
    LagSource& source = estimate.sources[static_cast<std::size_t>(lag - 1)];
    double& dataWeight = estimate.dataWeights[static_cast<std::size_t>(lag - 1)];
    Eigen::MatrixXd model;
    if (modelAvailable) {
      model = markovTransitions(rates, lag);
      source = choice == ModelChoice::Markov ? LagSource::Model : LagSource::Blend;
      dataWeight = choice == ModelChoice::Markov ? 0.0 : 1.0;
    }
    for (int from = 1; from <= n; ++from) {
      const auto fromPairs = static_cast<double>(pairs.fromTotal(from, lag));
      // With k = 30, a row of 90 pairs takes 0.75 of its value from the data, and a row without
      // pairs is all model. Under Markov the weight is 0 for every row.
      const double weight = choice == ModelChoice::Auto ? fromPairs / (fromPairs + k) : 0.0;
      // A lag reports the smallest data weight among its rows, that of the row leaning most on the
      // model.
      if (modelAvailable && choice == ModelChoice::Auto) dataWeight = std::min(dataWeight, weight);
      for (int to = 1; to <= n; ++to) {
        double value = 0.0;
        const double data = fromPairs > 0.0 ? static_cast<double>(pairs.at(from, to, lag)) / fromPairs : 0.0;
        if (n == 1) {
          value = 1.0;
        } else if (modelAvailable) {
          // (n T_data + k T_model) / (n + k), written with the data's weight n / (n + k).
          value = weight * data + (1.0 - weight) * model(from - 1, to - 1);
        } else if (fromPairs == 0.0) {
          // An empirical row without pairs takes the proportions, so that it is not left as a row
          // of zeros.
          value = proportions[static_cast<std::size_t>(to - 1)];
        } else {
          value = data;
        }
        estimate.probabilities[pairs.index(from, to, lag)] = value;
      }
      // One such row is enough to mark the whole lag.
      if (!modelAvailable && fromPairs == 0.0 && n > 1) source = LagSource::DataWithProportionRows;
    }
  }
  return estimate;
}

std::vector<ZeroEntry> zeroEntries(const TransitionEstimate& estimate, const PairCounts& pairs) {
  std::vector<ZeroEntry> zeros;
  for (int lag = 1; lag <= estimate.maxLag; ++lag) {
    for (int from = 1; from <= estimate.categoryCount; ++from) {
      const std::int64_t rowPairs = pairs.fromTotal(from, lag);
      // A row without pairs holds no observation, so a zero there is not reported as one.
      if (rowPairs == 0) continue;
      for (int to = 1; to <= estimate.categoryCount; ++to) {
        if (estimate.at(from, to, lag) == 0.0) zeros.push_back({from, to, lag, rowPairs});
      }
    }
  }
  return zeros;
}

// Each informed cell weighs 1 over the informed cells of its block, so every block that has any
// counts once, however densely sampled. Three cells of category 1 in one block and one of category
// 2 in another give 0.5 each, not 0.75 and 0.25. Blocks of one cell give the plain proportions.
std::vector<double> declusteredProportions(const LoadedGrid& grid, int categoryCount, int cellSize) {
  const int size = std::max(cellSize, 1);
  // In 64 bits: a block size near the largest int would overflow the rounding up.
  const int blockColumns = static_cast<int>((std::int64_t{grid.columns} + size - 1) / size);
  const int blockRows = static_cast<int>((std::int64_t{grid.rows} + size - 1) / size);
  std::vector<int> inBlock(static_cast<std::size_t>(blockColumns) * static_cast<std::size_t>(blockRows), 0);
  const auto blockOf = [&](int column, int row) {
    // Columns and rows count from 1, hence the subtraction: with size 4, columns 1 to 4 fall in
    // block 0 and column 5 in block 1.
    return static_cast<std::size_t>((row - 1) / size) * static_cast<std::size_t>(blockColumns) +
           static_cast<std::size_t>((column - 1) / size);
  };
  const auto informed = [&](std::int32_t v) { return v >= 1 && v <= categoryCount; };
  for (int row = 1; row <= grid.rows; ++row) {
    for (int column = 1; column <= grid.columns; ++column) {
      if (informed(grid.category(column, row))) ++inBlock[blockOf(column, row)];
    }
  }
  std::vector<double> proportions(static_cast<std::size_t>(categoryCount), 0.0);
  double total = 0.0;
  // Rows outer, columns inner, as the grid is stored: the sums keep one order.
  for (int row = 1; row <= grid.rows; ++row) {
    for (int column = 1; column <= grid.columns; ++column) {
      const std::int32_t v = grid.category(column, row);
      if (!informed(v)) continue;
      // Never divides by zero: the first pass counted this very cell in its block, which is why
      // the counting must be complete before the weighting.
      const double weight = 1.0 / inBlock[blockOf(column, row)];
      proportions[static_cast<std::size_t>(v - 1)] += weight;
      total += weight;
    }
  }
  if (total > 0.0) {
    for (double& p : proportions) p /= total;
  }
  return proportions;
}

}  // namespace catfield::tools
