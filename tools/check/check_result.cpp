// The comparison of a run's realizations with its model and samples.
// SPDX-License-Identifier: MIT
#include "check/check_result.hpp"

#include <unsupported/Eigen/MatrixFunctions>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <unistd.h>

#include "common/georef.hpp"
#include "common/parallel_work.hpp"
#include "core/process_memory.hpp"
#include "core/run_error.hpp"
#include "core/shared_names.hpp"
#include "transitions/proportion_calibration.hpp"

namespace catfield::tools {
namespace {

// Computes the figures of a check from loaded grids: transition curves, shares, mean lengths, and
// how far the realizations lie from the model. computeCheckResult leads the work: it fixes the
// lags and the study area, evaluates model and samples, summarises each realization in parallel,
// and then condenses the valid summaries into spreads. Warnings and the ranking of pairs are drawn
// from those spreads, so they come last. A missing figure is NaN throughout; spreadOf skips it and
// counts what remains, so a count of 0 means that no realization had a value.
constexpr double NOT_A_VALUE = std::numeric_limits<double>::quiet_NaN();

// Spreads of every entry of the valid realizations' curves, realizations in file order.
std::vector<Spread> spreadsOfCurves(const std::vector<RealizationSummary>& summaries,
                                    TransitionCurves RealizationSummary::*curves, std::size_t entries) {
  // The member pointer picks which curves to gather, so one function serves all directions and the
  // two directional families. Each valid summary must hold at least this many entries, in the same
  // layout as the model's.
  std::vector<Spread> spreads(entries);
  std::vector<double> values;
  for (std::size_t e = 0; e < entries; ++e) {
    values.clear();
    for (const RealizationSummary& s : summaries) {
      if (s.valid) values.push_back((s.*curves).values[e]);
    }
    spreads[e] = spreadOf(values);
  }
  return spreads;
}

// Does for fields with one value per category what spreadsOfCurves does for curves. A category
// absent from a realization has no mean length there, and spreadOf leaves that NaN out, so a
// spread can rest on fewer realizations than are valid.
std::vector<Spread> spreadsOfCategories(const std::vector<RealizationSummary>& summaries,
                                        std::vector<double> RealizationSummary::*field, int categoryCount) {
  std::vector<Spread> spreads(static_cast<std::size_t>(categoryCount));
  std::vector<double> values;
  for (std::size_t k = 0; k < spreads.size(); ++k) {
    values.clear();
    for (const RealizationSummary& s : summaries) {
      if (s.valid) values.push_back((s.*field)[k]);
    }
    spreads[k] = spreadOf(values);
  }
  return spreads;
}

// A cell counts as informed only with a category from 1 to categoryCount; 0 and values outside
// that range do not count.
long long informedCells(const LoadedGrid& grid, int categoryCount) {
  long long count = 0;
  for (const std::int32_t v : grid.categories) count += (v >= 1 && v <= categoryCount) ? 1 : 0;
  return count;
}

}  // namespace

// Every entry starts as NaN, so whatever the filling code skips reads as no data and not as
// probability 0. The bound at 0 keeps a negative number of lags from turning into a huge size.
// Three categories and 10 lags need 3 x 3 x 10 = 90 values.
TransitionCurves::TransitionCurves(int categories, int lags)
    : categoryCount(categories),
      maxLag(lags),
      values(static_cast<std::size_t>(categories) * static_cast<std::size_t>(categories) *
                 static_cast<std::size_t>(std::max(lags, 0)),
             NOT_A_VALUE) {}

// Divides each pair count by the number of pairs that start in the same category at the same lag.
// If 8 pairs start in category 2 at lag 1 and 2 of them end in category 1, the entry from 2 to 1
// is 0.25.
TransitionCurves empiricalTransitions(const PairCounts& pairs) {
  TransitionCurves curves(pairs.categoryCount, pairs.maxLag);
  for (int lag = 1; lag <= pairs.maxLag; ++lag) {
    for (int from = 1; from <= pairs.categoryCount; ++from) {
      const std::int64_t total = pairs.fromTotal(from, lag);
      // Without a starting pair the probabilities are undefined; the row keeps its NaN, which
      // later averages ignore.
      if (total == 0) continue;
      for (int to = 1; to <= pairs.categoryCount; ++to) {
        curves.at(from, to, lag) = static_cast<double>(pairs.at(from, to, lag)) / static_cast<double>(total);
      }
    }
  }
  return curves;
}

// Scales each row of the table to sum 1, so that it can be compared with observed frequencies:
// 0.2, 0.2, 0.4 has the sum 0.8 and becomes 0.25, 0.25, 0.5. The sum is taken over the categories
// in use and in double.
TransitionCurves normalisedModel(const TransitionTable& table, int categoryCount, int maxLag) {
  TransitionCurves model(categoryCount, maxLag);
  for (int lag = 1; lag <= maxLag; ++lag) {
    for (int from = 1; from <= categoryCount; ++from) {
      double sum = 0.0;
      for (int to = 1; to <= categoryCount; ++to) sum += static_cast<double>(table.at(from, to, lag));
      for (int to = 1; to <= categoryCount; ++to) {
        // A row without weight becomes zeros instead of NaN from a division by 0, so its entries
        // show up among the zero entries of the model.
        model.at(from, to, lag) = sum > 0.0 ? static_cast<double>(table.at(from, to, lag)) / sum : 0.0;
      }
    }
  }
  return model;
}

// Targets need not sum to 1 in the input: 1 and 3 become 0.25 and 0.75. If the sum is not
// positive, all stay 0, and the tests on the targets further down have to cope with that.
std::vector<double> normalisedProportions(const RunParameters& parameters) {
  const int n = parameters.categoryCount;
  double sum = 0.0;
  for (int k = 1; k <= n; ++k) sum += static_cast<double>(parameters.proportions[static_cast<std::size_t>(k - 1)]);
  std::vector<double> proportions(static_cast<std::size_t>(n), 0.0);
  for (int k = 1; k <= n; ++k) {
    if (sum > 0.0) {
      proportions[static_cast<std::size_t>(k - 1)] =
          static_cast<double>(parameters.proportions[static_cast<std::size_t>(k - 1)]) / sum;
    }
  }
  return proportions;
}

// Takes the lag-1 matrix as the exponential of a rate matrix and gives -1 / r_kk as the length of
// category k. For two categories that each stay with 0.8, the diagonal of the logarithm is ln(0.6)
// / 2 = -0.255, so the length is about 3.92 cells. Where the logarithm gives no usable rate, the
// length follows from the probability of staying alone, which would be 5 cells in this example.
std::vector<double> modelMeanLengths(const TransitionCurves& model) {
  const int n = model.categoryCount;
  std::vector<double> lengths(static_cast<std::size_t>(n), NOT_A_VALUE);
  // The curves then hold no lag 1, and reading it would go past the end of their values.
  if (model.maxLag < 1) return lengths;
  Eigen::MatrixXd first(n, n);
  for (int a = 1; a <= n; ++a) {
    for (int b = 1; b <= n; ++b) first(a - 1, b - 1) = model.at(a, b, 1);
  }
  Eigen::MatrixXd rates;
  // One category has no rate of leaving to find. Its normalised probability of staying is 1 if its
  // row has weight, and the fallback below then gives no value.
  bool logarithmUsable = n > 1;
  if (logarithmUsable) {
    // The principal logarithm is real only for a matrix without eigenvalues on the
    // negative real axis; a complex part or non-finite entries mean it is no rate matrix.
    const Eigen::MatrixXcd logarithm = first.cast<std::complex<double>>().log();
    // Finiteness is tested first because the largest coefficient means nothing once a NaN is among
    // the entries. The small threshold lets rounding noise in the imaginary part pass.
    logarithmUsable = logarithm.allFinite() && logarithm.imag().cwiseAbs().maxCoeff() < 1e-9;
    rates = logarithm.real();
  }
  for (int k = 1; k <= n; ++k) {
    double length = NOT_A_VALUE;
    if (logarithmUsable && rates(k - 1, k - 1) < 0.0) length = -1.0 / rates(k - 1, k - 1);
    // Also catches a rate of zero or above, for which length is still NaN here.
    if (!(std::isfinite(length) && length > 0.0)) {
      const double stay = model.at(k, k, 1);
      // With a constant chance of staying, run lengths are geometric with mean 1 / (1 - stay):
      // 0.75 gives 4 cells. A category that is never left has no finite length.
      length = stay < 1.0 ? 1.0 / (1.0 - stay) : NOT_A_VALUE;
    }
    lengths[static_cast<std::size_t>(k - 1)] = length;
  }
  return lengths;
}

std::vector<double> meanRunLengths(const LoadedGrid& grid, int categoryCount, bool alongRows) {
  // One slot more than there are categories lets the category itself be the index; slot 0 stays
  // unused.
  std::vector<long long> cells(static_cast<std::size_t>(categoryCount) + 1, 0);
  std::vector<long long> runs(static_cast<std::size_t>(categoryCount) + 1, 0);
  const int lines = alongRows ? grid.rows : grid.columns;
  const int length = alongRows ? grid.columns : grid.rows;
  for (int line = 1; line <= lines; ++line) {
    // Starting again from 0, which is no category, keeps a run from continuing across the end of
    // one line into the next.
    std::int32_t previous = 0;
    for (int step = 1; step <= length; ++step) {
      const std::int32_t v = alongRows ? grid.category(step, line) : grid.category(line, step);
      if (v >= 1 && v <= categoryCount) {
        ++cells[static_cast<std::size_t>(v)];
        if (v != previous) ++runs[static_cast<std::size_t>(v)];
      }
      // Set for cells without a category too, so that a gap ends a run: 1 0 1 counts as two runs
      // of category 1.
      previous = v;
    }
  }
  std::vector<double> lengths(static_cast<std::size_t>(categoryCount), NOT_A_VALUE);
  for (int k = 1; k <= categoryCount; ++k) {
    const auto i = static_cast<std::size_t>(k);
    if (runs[i] > 0) lengths[i - 1] = static_cast<double>(cells[i]) / static_cast<double>(runs[i]);
  }
  return lengths;
}

// Takes mean, smallest and largest over the finite values only. For 0.2, NaN, 0.4 the count is 2,
// the mean 0.3 and the range 0.2 to 0.4; dividing by the size of the input would give 0.2 as the
// mean.
Spread spreadOf(const std::vector<double>& values) {
  Spread spread;
  double sum = 0.0;
  for (const double v : values) {
    if (!std::isfinite(v)) continue;
    // The first finite value sets both bounds; starting from 0 would pull the minimum of positive
    // values down to 0.
    if (spread.count == 0) {
      spread.min = v;
      spread.max = v;
    } else {
      spread.min = std::min(spread.min, v);
      spread.max = std::max(spread.max, v);
    }
    sum += v;
    ++spread.count;
  }
  if (spread.count == 0) {
    // Without a finite value all three figures become NaN, so that a caller who ignores the count
    // cannot take them for real zeros.
    spread.mean = spread.min = spread.max = NOT_A_VALUE;
  } else {
    spread.mean = sum / spread.count;
  }
  return spread;
}

std::string categoryLabel(const CheckResult& check, int category) {
  const auto i = static_cast<std::size_t>(category - 1);
  std::string label = std::to_string(category);
  if (category >= 1 && i < check.categoryNames.size() && !check.categoryNames[i].empty())
    label += " " + check.categoryNames[i];
  return label;
}

// An empty result means that the folder has no georeference; otherwise there is exactly one name
// per category, in order, which lets the callers index by category - 1.
std::vector<std::string> categoryNamesOfFolder(const std::string& folder, int categoryCount) {
  const std::optional<Georeference> georef = readGeoreferenceIfPresent(folder);
  if (!georef) return {};
  std::vector<std::string> names;
  for (int k = 1; k <= categoryCount; ++k) {
    std::string codes;
    for (const GeoClass& geoClass : georef->classes) {
      // Several classes may belong to one category, so their codes are collected, for example as
      // "(code 3, 7)" after the name.
      if (geoClass.category == k) codes += (codes.empty() ? "" : ", ") + std::to_string(geoClass.code);
    }
    names.push_back(categoryName(*georef, k) + (codes.empty() ? "" : " (code " + codes + ")"));
  }
  return names;
}

// Looks at each category for two separate problems: samples that hold a category whose target is
// 0, and a mean share far from the target. Both tests work on shares of 1, and only the text uses
// percent. Samples, realizations and names may be shorter than the targets or empty; the tests
// that need them are then passed over.
std::vector<std::string> proportionWarningsOf(const std::vector<double>& targets, const std::vector<double>& samples,
                                              const std::vector<Spread>& realizations,
                                              const std::vector<std::string>& names) {
  std::vector<std::string> warnings;
  const auto percent = [](double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %%", 100.0 * share);
    return std::string(text);
  };
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::string category =
        unnamedCategory(static_cast<int>(i) + 1) + (i < names.size() && !names[i].empty() ? " " + names[i] : "");
    const double target = targets[i];
    const double sampled = i < samples.size() ? samples[i] : NOT_A_VALUE;
    // Without samples the share is NaN, and since every ordering comparison with NaN is false, no
    // warning arises.
    if (target == 0.0 && sampled > 0.0) {
      warnings.push_back(category + " has a target proportion of 0 in PARAMETERS.TXT, but " + percent(sampled) +
                         " of the samples hold it (a decimal comma, 0,4 for 0.4, reads as the two values 0 and 4)");
    }
    // The second test is relative to the target, so it needs a positive target and at least one
    // realization with a value.
    if (i >= realizations.size() || realizations[i].count == 0 || !(target > 0.0)) continue;
    const double mean = realizations[i].mean;
    // With a factor of 0.5 and a target of 0.2, means below 0.1 or above 0.4 are reported. The
    // message says half and twice in words, so it has to change together with the factor.
    if (mean < SHARE_WARNING_FACTOR * target || mean > target / SHARE_WARNING_FACTOR) {
      warnings.push_back(category + " covers " + percent(mean) + " of the realizations on average, " +
                         (mean < target ? "below half" : "above twice") + " its target of " + percent(target));
    }
  }
  return warnings;
}

// Lists the categories whose mean share differs from the target by more than shareTolerance allows
// for that target; a difference equal to the tolerance passes. Targets of 0 are tested here as
// well, unlike in the relative test of proportionWarningsOf.
std::vector<ShareMiss> proportionsOffTargetOf(const std::vector<double>& targets,
                                              const std::vector<Spread>& realizations) {
  std::vector<ShareMiss> misses;
  for (std::size_t i = 0; i < targets.size() && i < realizations.size(); ++i) {
    if (realizations[i].count == 0) continue;
    const double tolerance = shareTolerance(targets[i]);
    if (std::abs(realizations[i].mean - targets[i]) > tolerance) {
      misses.push_back({static_cast<int>(i + 1), targets[i], realizations[i].mean, tolerance});
    }
  }
  return misses;
}

// Makes the sentence that both output forms show. A mean of 0.30 against a target of 0.25 reads as
// 30.00 %, 5.00 points off and 25.00 %. The name is joined outside the buffer, so its length
// cannot cut the figures off.
std::string shareMissText(const ShareMiss& miss, const std::vector<std::string>& names) {
  const auto i = static_cast<std::size_t>(miss.category - 1);
  char text[256];
  std::snprintf(text, sizeof text,
                " covers %.2f %% of the realizations on average, %.2f points off its target of %.2f %%, beyond the"
                " tolerance of %.2f points",
                100.0 * miss.mean, 100.0 * std::abs(miss.mean - miss.target), 100.0 * miss.target,
                100.0 * miss.tolerance);
  return unnamedCategory(miss.category) + (i < names.size() && !names[i].empty() ? " " + names[i] : "") + text;
}

// Gathers every figure of one realization. It is invalid as soon as one cell exceeds
// categoryCount, the sign of a failed draw; other faults inside the area are added by the caller,
// which knows the mask. The figures are computed for invalid grids too and left out only when
// spreads are formed. The caller must have cleared cells outside the area beforehand, or they
// would enter the counts.
RealizationSummary summariseRealization(const LoadedGrid& grid, int categoryCount, int maxLag, long long areaCells) {
  RealizationSummary summary;
  summary.valid =
      std::none_of(grid.categories.begin(), grid.categories.end(), [&](std::int32_t v) { return v > categoryCount; });
  summary.shares.assign(static_cast<std::size_t>(categoryCount), 0.0);
  std::vector<long long> counts(static_cast<std::size_t>(categoryCount), 0);
  for (const std::int32_t v : grid.categories) {
    if (v >= 1 && v <= categoryCount) ++counts[static_cast<std::size_t>(v - 1)];
  }
  for (std::size_t k = 0; k < counts.size(); ++k) {
    // The divisor is the whole area, not the cells that hold a category: 50 cells of 200 give 0.25
    // even if others are empty, so the shares can sum to less than 1.
    summary.shares[k] = areaCells > 0 ? static_cast<double>(counts[k]) / static_cast<double>(areaCells) : NOT_A_VALUE;
  }
  const DirectionalPairCounts pairs = countDirectionalPairs(grid, categoryCount, maxLag);
  summary.all = empiricalTransitions(pairs.all);
  summary.alongRows = empiricalTransitions(pairs.alongRows);
  summary.alongColumns = empiricalTransitions(pairs.alongColumns);
  summary.meanLengthRows = meanRunLengths(grid, categoryCount, true);
  summary.meanLengthColumns = meanRunLengths(grid, categoryCount, false);
  return summary;
}

// The order of the steps matters: the lags are settled before any curve is built, so that all
// curves have the same shape, and the extents of the realizations are checked before their figures
// are mixed. Throws RunError when a realization has other extents, and reports lesser faults on
// standard error. The pointers to transitions and realizations must be set; those to samples and
// mask may be null.
CheckResult computeCheckResult(const CheckInputs& inputs) {
  const RunParameters& parameters = inputs.parameters;
  const int n = parameters.categoryCount;
  // No pair of cells lies beyond the diagonal of the larger grid: lags past it would be
  // curves without data at the cost of a table each.
  int gridLag = largestLagOfGrid(parameters.outputColumns, parameters.outputRows);
  if (inputs.samples != nullptr)
    gridLag = std::max(gridLag, largestLagOfGrid(inputs.samples->columns, inputs.samples->rows));
  // At least one lag is kept even for a grid of a single cell, because the mean lengths of the
  // model are read from lag 1.
  const int maxLag = std::min(inputs.maxLag, std::max(gridLag, 1));
  if (maxLag < inputs.maxLag) {
    std::fprintf(stderr,
                 "note: no two cells of the grids lie beyond lag %d (the diagonal), so lags %d..%d are left out\n",
                 maxLag, maxLag + 1, inputs.maxLag);
  }
  CheckResult check;
  check.categoryCount = n;
  check.maxLag = maxLag;
  check.cellSize = parameters.cellSize;
  check.hasSamples = inputs.samples != nullptr;
  check.hasMask = inputs.mask != nullptr;
  check.realizationFiles = inputs.realizationFiles;
  check.categoryNames = inputs.categoryNames;
  check.model = normalisedModel(*inputs.transitions, n, maxLag);
  check.targetProportions = normalisedProportions(parameters);
  check.modelLengths = modelMeanLengths(check.model);

  // The area of the run: the sample grid's cells inside the mask; without samples, the
  // whole of each realization.
  int areaColumns = std::numeric_limits<int>::max();
  // Without samples the largest int stands for no limit, so every cell of a realization lies
  // within the extents.
  int areaRows = std::numeric_limits<int>::max();
  long long areaCells = 0;
  if (inputs.samples != nullptr) {
    areaColumns = inputs.samples->columns;
    areaRows = inputs.samples->rows;
    // Widened before the multiplication, since the product of two ints could overflow for large
    // grids.
    areaCells = static_cast<long long>(areaColumns) * areaRows;
  }
  // A mask replaces the product of the extents. With neither samples nor mask the value stays 0,
  // which tells the parallel part below to use the size of the grid itself.
  if (inputs.mask != nullptr) areaCells = inputs.mask->insideCount;

  if (inputs.samples != nullptr) {
    // Works on a copy, because cells outside the area are cleared and the caller's grid must stay
    // as it was read.
    LoadedGrid samples = *inputs.samples;
    clearOutsideArea(samples, areaColumns, areaRows, inputs.mask);
    const DirectionalPairCounts pairs = countDirectionalPairs(samples, n, maxLag);
    check.samplesAll = empiricalTransitions(pairs.all);
    check.samplesRows = empiricalTransitions(pairs.alongRows);
    // The numbers of pairs behind each row are appended lag by lag, so the entry for a category
    // and lag is at (lag - 1) * n + from - 1; with 3 categories, lag 2 from category 1 is at
    // position 3. Swapping the loops would change this layout for every reader.
    for (int lag = 1; lag <= maxLag; ++lag) {
      for (int from = 1; from <= n; ++from) {
        check.samplesRowsPairs.push_back(pairs.alongRows.fromTotal(from, lag));
        check.samplesColumnsPairs.push_back(pairs.alongColumns.fromTotal(from, lag));
      }
    }
    check.samplesColumns = empiricalTransitions(pairs.alongColumns);
    const long long informed = informedCells(samples, n);
    // The shares refer to informed cells, not to the area, and stay NaN when no cell is informed.
    check.sampleProportions.assign(static_cast<std::size_t>(n), NOT_A_VALUE);
    std::vector<long long> counts(static_cast<std::size_t>(n), 0);
    for (const std::int32_t v : samples.categories) {
      if (v >= 1 && v <= n) ++counts[static_cast<std::size_t>(v - 1)];
    }
    for (int k = 1; k <= n; ++k) {
      if (informed > 0) {
        check.sampleProportions[static_cast<std::size_t>(k - 1)] =
            static_cast<double>(counts[static_cast<std::size_t>(k - 1)]) / static_cast<double>(informed);
      }
    }
    // Gaps end runs in meanRunLengths, so scattered samples would give lengths near one cell
    // whatever the real pattern. Lengths are therefore taken only when enough of the area is
    // informed.
    const bool dense =
        areaCells > 0 && static_cast<double>(informed) >= DENSE_SAMPLE_SHARE * static_cast<double>(areaCells);
    check.sampleLengthRows.assign(static_cast<std::size_t>(n), NOT_A_VALUE);
    check.sampleLengthColumns.assign(static_cast<std::size_t>(n), NOT_A_VALUE);
    if (dense) {
      check.sampleLengthRows = meanRunLengths(samples, n, true);
      check.sampleLengthColumns = meanRunLengths(samples, n, false);
    }
  }

  const std::vector<LoadedGrid>& grids = *inputs.realizations;
  check.realizationCount = static_cast<int>(grids.size());
  std::vector<RealizationSummary> summaries(grids.size());
  // Each summary in flight holds a copy of its grid and the correlation's storage; no
  // more of them run at once than half the memory of the machine holds.
  int threads = inputs.threads;
  if (!grids.empty()) {
    const std::size_t perSummary = correlationWorkingBytes(grids.front().columns, grids.front().rows, n, maxLag) +
                                   grids.front().categories.size() * sizeof(std::int32_t);
    const AvailableMemory available = availableMemory(readMemoryLimits());
    if (available.bytes && perSummary > 0) {
      // With 4 GB to spend and 1 GB for each summary, 8 threads become 4. One thread is kept even
      // if a single summary exceeds the budget, and the upper bound is at least 1 because clamp
      // needs its bounds in order.
      const auto budget = static_cast<std::size_t>(*available.bytes / 2);
      threads = static_cast<int>(
          std::clamp<std::size_t>(budget / perSummary, 1, static_cast<std::size_t>(std::max(threads, 1))));
    }
  }
  // Falls back to the position, counted from 1, where no file name was handed over, so messages
  // can still tell the realizations apart.
  const auto nameOf = [&](std::size_t i) {
    return i < inputs.realizationFiles.size() ? inputs.realizationFiles[i] : std::to_string(i + 1);
  };
  // A realization of other extents than the others is not one of this run's: its figures
  // would mix grids. The extents are those of PARAMETERS.TXT where a realization has
  // them, else those of the first.
  if (!grids.empty()) {
    int columns = grids.front().columns;
    int rows = grids.front().rows;
    std::string source = nameOf(0);
    for (const LoadedGrid& grid : grids) {
      // One grid that agrees with the parameters is enough to make their extents the reference,
      // even if the first grid differs; that first grid is then the one reported below.
      if (grid.columns == parameters.outputColumns && grid.rows == parameters.outputRows) {
        columns = grid.columns;
        rows = grid.rows;
        source = "the run's PARAMETERS.TXT";
      }
    }
    for (std::size_t i = 0; i < grids.size(); ++i) {
      if (grids[i].columns != columns || grids[i].rows != rows) {
        throw RunError("reading", nameOf(i), 0,
                       "the grid has " + std::to_string(grids[i].columns) + " x " + std::to_string(grids[i].rows) +
                           " cells, but " + source + " gives " + std::to_string(columns) + " x " +
                           std::to_string(rows) + "; it is not a realization of this run");
      }
    }
  }
  // One slot per realization, allocated before the threads start: each task writes only to its own
  // index, so no lock is needed here.
  std::vector<long long> outsideHolding(grids.size(), 0);
  std::vector<long long> insideNotCategory(grids.size(), 0);
  forEachIndexInParallel(grids.size(), threads, [&](std::size_t i) {
    // A copy again, because clearing changes it while the grids belong to the caller. It is part
    // of the memory reckoned for each summary above.
    LoadedGrid grid = grids[i];
    // catfield gives every cell of the area a category 1..N (N + 1 for a failed draw) and
    // leaves the others 0; anything else inside makes the realization invalid, and a
    // category outside says that the run had another study area.
    for (int row = 1; row <= grid.rows; ++row) {
      for (int column = 1; column <= grid.columns; ++column) {
        const bool inArea = column <= areaColumns && row <= areaRows;
        const bool inside = inArea && (inputs.mask == nullptr || inputs.mask->contains(column, row));
        const std::int32_t value = grid.category(column, row);
        // N + 1 is let through because summariseRealization marks it as invalid itself. Both
        // counts have to be taken before clearOutsideArea, which would remove what lies outside.
        if (inside && (value < 1 || value > n + 1)) ++insideNotCategory[i];
        // Only cells within the sample extents but outside the mask are counted; cells beyond
        // those extents do not lead to this warning.
        if (inArea && !inside && value != 0) ++outsideHolding[i];
      }
    }
    clearOutsideArea(grid, areaColumns, areaRows, inputs.mask);
    const long long cells = areaCells > 0 ? areaCells : static_cast<long long>(grid.columns) * grid.rows;
    summaries[i] = summariseRealization(grid, n, maxLag, cells);
    summaries[i].valid = summaries[i].valid && insideNotCategory[i] == 0;
  });
  // Reported after the parallel part and in file order, so that lines of different threads cannot
  // mix. A realization that is invalid only through failed draws gets no line here, but still
  // appears among the invalid files.
  for (std::size_t i = 0; i < grids.size(); ++i) {
    if (insideNotCategory[i] > 0) {
      std::fprintf(stderr, "warning: %s: %lld cells inside the study area hold no category 1..%d; counted as invalid\n",
                   nameOf(i).c_str(), insideNotCategory[i], n);
    }
    if (outsideHolding[i] > 0) {
      std::fprintf(stderr,
                   "warning: %s: %lld cells outside MASK.TXT hold categories; the realization was made with another "
                   "study area than this mask\n",
                   nameOf(i).c_str(), outsideHolding[i]);
    }
  }
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    if (summaries[i].valid) {
      ++check.validCount;
    } else {
      check.invalidFiles.push_back(nameOf(i));
    }
  }
  const std::size_t entries = check.model.values.size();
  check.realizationsAll = spreadsOfCurves(summaries, &RealizationSummary::all, entries);
  check.realizationsRows = spreadsOfCurves(summaries, &RealizationSummary::alongRows, entries);
  check.realizationsColumns = spreadsOfCurves(summaries, &RealizationSummary::alongColumns, entries);
  check.realizationProportions = spreadsOfCategories(summaries, &RealizationSummary::shares, n);
  // Both tests use the mean shares of the line above, which rest on valid realizations only.
  check.proportionsOffTarget = proportionsOffTargetOf(check.targetProportions, check.realizationProportions);
  check.proportionWarnings = proportionWarningsOf(check.targetProportions, check.sampleProportions,
                                                  check.realizationProportions, check.categoryNames);
  check.realizationLengthRows = spreadsOfCategories(summaries, &RealizationSummary::meanLengthRows, n);
  check.realizationLengthColumns = spreadsOfCategories(summaries, &RealizationSummary::meanLengthColumns, n);

  for (int a = 1; a <= n; ++a) {
    for (int b = 1; b <= n; ++b) {
      // Measures how far the mean curve of a pair is from the model over the lags that have a
      // value. Differences of 0.02, 0.04 and 0.06 give 0.06 as the largest and 0.04 as the mean; a
      // lag without data counts in neither.
      PairDifference difference{a, b, 0.0, 0.0, 0};
      double sum = 0.0;
      for (int lag = 1; lag <= maxLag; ++lag) {
        const Spread& s = check.realizationsAll[check.model.index(a, b, lag)];
        if (s.count == 0) continue;
        const double d = std::abs(s.mean - check.model.at(a, b, lag));
        difference.largest = std::max(difference.largest, d);
        sum += d;
        ++difference.lags;
      }
      difference.mean = difference.lags > 0 ? sum / difference.lags : NOT_A_VALUE;
      // The starting value 0 would otherwise pass for perfect agreement of a pair that was never
      // observed.
      if (difference.lags == 0) difference.largest = NOT_A_VALUE;
      check.ranking.push_back(difference);
    }
  }
  // Pairs without any realization value go last; ties keep the order of (from, to).
  std::stable_sort(check.ranking.begin(), check.ranking.end(), [](const PairDifference& x, const PairDifference& y) {
    // Pairs without lags are settled before the differences are compared: their NaN would make the
    // comparison inconsistent, and the sort needs a strict order. Two such pairs count as equal.
    if (x.lags == 0 || y.lags == 0) return x.lags > 0 && y.lags == 0;
    return x.largest > y.largest;
  });
  return check;
}

}  // namespace catfield::tools
