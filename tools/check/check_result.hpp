// What check compares: the model, the samples and the realizations of a run.
// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/grid_files.hpp"
#include "input/run_parameters.hpp"
#include "input/study_area_mask.hpp"
#include "transitions/pair_counts.hpp"

namespace catfield::tools {

// T(a, b, h) for lags 1..maxLag, stored as PairCounts stores its counts. NaN marks an
// entry without a value (an empirical one where the grid has no pair from a at h).
struct TransitionCurves {
  int categoryCount = 0;
  int maxLag = 0;
  std::vector<double> values;

  TransitionCurves() = default;
  TransitionCurves(int categories, int lags);
  std::size_t index(int from, int to, int lag) const {
    return (static_cast<std::size_t>(lag - 1) * static_cast<std::size_t>(categoryCount) +
            static_cast<std::size_t>(from - 1)) *
               static_cast<std::size_t>(categoryCount) +
           static_cast<std::size_t>(to - 1);
  }
  double at(int from, int to, int lag) const { return values[index(from, to, lag)]; }
  double& at(int from, int to, int lag) { return values[index(from, to, lag)]; }
};

// n(a -> b, h) / n(a, h), NaN where n(a, h) is 0.
TransitionCurves empiricalTransitions(const PairCounts& pairs);

// The table as the simulation weighs it when a cell has one neighbour: each row divided
// by its sum (in double, to-categories in ascending order); a row that sums to 0 gives
// no weight to any category and stays 0.
TransitionCurves normalisedModel(const TransitionTable& table, int categoryCount, int maxLag);

// The proportions divided by their sum, as the marginal draw normalises them.
std::vector<double> normalisedProportions(const RunParameters& parameters);

// The mean length of each category implied by the lag-1 matrix: from the rate matrix
// R = log T(1) of the lag-1 matrix (a Markov chain has T(h) = exp(R h) and
// l_k = -1 / r_kk); where the logarithm has no real, negative diagonal, from the
// slope of the auto-transition at the origin, l_k = 1 / (1 - T_kk(1)). NaN where
// neither gives a positive finite length (T_kk(1) = 1).
std::vector<double> modelMeanLengths(const TransitionCurves& model);

// Mean length of runs of each category: the cells of k in maximal runs of consecutive
// cells of k along rows (or along columns), over the number of such runs; NaN for a
// category without a run. Any other value ends a run, and so does the grid's edge.
std::vector<double> meanRunLengths(const LoadedGrid& grid, int categoryCount, bool alongRows);

// Mean, minimum and maximum of the finite values; count 0 (and NaN for all three)
// when there is none. The mean sums in the order given.
struct Spread {
  int count = 0;
  double mean = 0.0;
  double min = 0.0;
  double max = 0.0;
};
Spread spreadOf(const std::vector<double>& values);

// What one realization gives, over the cells of its sample area inside the mask.
struct RealizationSummary {
  bool valid = false;          // no value above N in the area
  std::vector<double> shares;  // [k - 1], cells of k over the cells of the area
  TransitionCurves all;
  TransitionCurves alongRows;
  TransitionCurves alongColumns;
  std::vector<double> meanLengthRows;
  std::vector<double> meanLengthColumns;
};

// Samples with fewer informed cells than this share of their area give no mean run
// length: runs between unsampled cells measure the sampling, not the field.
inline constexpr double DENSE_SAMPLE_SHARE = 0.5;

struct PairDifference {
  int from = 0;
  int to = 0;
  double largest = 0.0;  // max over the lags of |realizations' mean - model|
  double mean = 0.0;     // mean of the same over the lags where the mean exists
  int lags = 0;          // lags with a realization mean
};

// A category whose mean share misses its target by more than the tolerance.
struct ShareMiss {
  int category = 0;
  double target = 0.0;
  double mean = 0.0;
  double tolerance = 0.0;
};

// The categories of realizations' mean shares beyond shareTolerance of their targets;
// categories without a valid realization are left out.
std::vector<ShareMiss> proportionsOffTargetOf(const std::vector<double>& targets,
                                              const std::vector<Spread>& realizations);

// "category 3 covers 14.70 % of the realizations on average, 7.00 points off its target
// of 7.70 %, beyond the tolerance of 1.16 points"; `names` as for proportionWarningsOf.
std::string shareMissText(const ShareMiss& miss, const std::vector<std::string>& names = {});

struct CheckResult {
  int categoryCount = 0;
  int maxLag = 0;
  int realizationCount = 0;  // realization files read
  int validCount = 0;
  double cellSize = 1.0;
  std::vector<std::string> invalidFiles;
  std::vector<std::string> realizationFiles;
  std::vector<std::string> categoryNames;  // [k - 1], the classes' names and codes; empty without them
  bool hasSamples = false;
  bool hasMask = false;

  TransitionCurves model;
  TransitionCurves samplesAll, samplesRows, samplesColumns;  // empty without samples
  // The samples' pairs from a at lag h along rows and along columns, at (h - 1) N + a - 1;
  // empty without samples.
  std::vector<std::int64_t> samplesRowsPairs, samplesColumnsPairs;
  // [index(a, b, h)] over the valid realizations.
  std::vector<Spread> realizationsAll, realizationsRows, realizationsColumns;

  std::vector<double> targetProportions;
  std::vector<double> sampleProportions;  // empty without samples
  std::vector<Spread> realizationProportions;

  // Where the realizations' mean share of a category is below half or above twice its
  // target, or the target is 0 for a category the samples hold: one sentence each, naming
  // the category.
  std::vector<std::string> proportionWarnings;

  // Every category whose realizations' mean share stands off its target by more than
  // shareTolerance (the aim of transitions --match-proportions), in category order.
  std::vector<ShareMiss> proportionsOffTarget;

  // The mean length that the lag-1 matrix of PARAMETERS.TXT implies (not the rate model's
  // length that transitions fits: the blend with the data moves the matrix off the model).
  std::vector<double> modelLengths;
  std::vector<double> sampleLengthRows, sampleLengthColumns;  // NaN where too sparse
  std::vector<Spread> realizationLengthRows, realizationLengthColumns;

  std::vector<PairDifference> ranking;  // largest difference first
};

// The realizations' share of a category is flagged below this fraction of its target or
// above its inverse times the target.
inline constexpr double SHARE_WARNING_FACTOR = 0.5;

// The warnings of proportionWarnings for targets, the samples' shares (empty without
// samples) and the realizations' shares; `names` ([k - 1], or empty) follow the numbers.
std::vector<std::string> proportionWarningsOf(const std::vector<double>& targets, const std::vector<double>& samples,
                                              const std::vector<Spread>& realizations,
                                              const std::vector<std::string>& names = {});

struct CheckInputs {
  RunParameters parameters;
  const TransitionTable* transitions = nullptr;
  int maxLag = 1;
  const LoadedGrid* samples = nullptr;        // SAMPLES.TXT, when there is one
  const StudyAreaMask* mask = nullptr;        // MASK.TXT, when there is one
  std::vector<std::string> realizationFiles;  // names, in the order of `realizations`
  std::vector<std::string> categoryNames;     // [k - 1] "forest (code 41)", or empty
  const std::vector<LoadedGrid>* realizations = nullptr;
  int threads = 1;
};

// "k", or "k forest (code 41)" where the result has the classes' names.
std::string categoryLabel(const CheckResult& check, int category);

// The names of categories 1..categoryCount as "forest (code 41)", from catfield.georef in
// `folder`; empty when there is none.
std::vector<std::string> categoryNamesOfFolder(const std::string& folder, int categoryCount);

// One realization's summary; `grid` must already be cleared outside the area, whose
// cells number `areaCells`.
RealizationSummary summariseRealization(const LoadedGrid& grid, int categoryCount, int maxLag, long long areaCells);

// Everything `check` reports. Realizations are summarised in parallel on `threads`
// threads, then combined in file order, so the result does not depend on the threads.
CheckResult computeCheckResult(const CheckInputs& inputs);

}  // namespace catfield::tools
