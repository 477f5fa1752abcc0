// Calibration of the transition tables so that the program's realizations cover the target proportions.
// SPDX-License-Identifier: MIT
#include "transitions/proportion_calibration.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "catfield/catfield.hpp"
#include "common/tool_error.hpp"
#include "core/capacities.hpp"
#include "core/stop_request.hpp"
#include "input/sample_grid.hpp"
#include "transitions/parameter_writer.hpp"

namespace catfield::tools {
namespace {

// The response of a category's share to its own weight, d log s_k / d log w_k, assumed
// until the rounds have measured it. A heavier column makes k likelier as the
// from-neighbour's successor, but it also raises k's own row sum, and every to-neighbour
// divides by that sum. At short lags, where a row's diagonal is large, the division wins
// wherever a cell has to-neighbours, and the response is negative on every survey tried
// (-0.05 to -0.4). At long lags the rows approach the proportions, the row sums are alike
// and the from-neighbour wins: on all lags together the response takes either sign (on
// the floodplain example it is positive), which is why the weights act on the short lags.
constexpr double ASSUMED_RESPONSE = -0.3;
// The lags a weight acts on: twice the first lag at which the diagonal, averaged with the
// targets as weights, falls to this. Below it a cell's further neighbours mostly share its
// category, and a row sum raised by a heavier diagonal lowers the category's share; a fixed
// number of cells would not do, since on a finer grid of the same survey the diagonal stays
// near 1 for many more lags and the weights there barely move the rows.
constexpr double PERSISTENT_DIAGONAL = 0.8;
// The weight of the assumed response against the measured ones, in units of (log w)^2:
// it decides the slope until the weight has moved by about 0.2, and fades after.
constexpr double PRIOR_WEIGHT = 0.03;
// Slopes smaller than this in magnitude are taken as this (with their sign), so that a
// category whose share barely moved does not get an unbounded step.
constexpr double SMALLEST_RESPONSE = 0.03;
constexpr double LARGEST_RESPONSE = 3.0;
// Limits on log w_k, per round and in all: a longer step moves the other categories as
// much as its own, and beyond e^5 a column all but decides the draw.
constexpr double LARGEST_STEP = 1.0;
constexpr double LARGEST_LOG_WEIGHT = 5.0;
// The share of the computed step taken: a category within NEAR tolerances of its target
// takes half of it, so that a rare category just outside does not swing the common ones
// past theirs. Over 12 seeds on the surveys of docs/calibration.md (radii 8 and 12) these
// and the values above converged most often in 5 rounds.
constexpr double GAIN = 1.0;
constexpr double NEAR = 2.0;
constexpr double NEAR_GAIN = 0.5;
// A share below this counts as this, so that a category that vanished still has a finite step.
constexpr double SMALLEST_SHARE = 1e-4;

std::vector<double> normalisedTargets(const std::vector<double>& proportions) {
  double sum = 0.0;
  for (const double p : proportions) sum += p;
  std::vector<double> targets(proportions.size(), 0.0);
  for (std::size_t k = 0; k < proportions.size(); ++k) targets[k] = sum > 0.0 ? proportions[k] / sum : 0.0;
  return targets;
}

// The largest miss over the categories, in tolerances: at most 1 is within the tolerance.
double largestMiss(const std::vector<double>& shares, const std::vector<double>& targets) {
  double largest = 0.0;
  for (std::size_t k = 0; k < targets.size(); ++k) {
    largest = std::max(largest, std::abs(shares[k] - targets[k]) / shareTolerance(targets[k]));
  }
  return largest;
}

// Each category's response d log s_k / d log w_k: the least-squares slope of its log share
// on its log weight over every round so far, pulled towards the assumed response by
// PRIOR_WEIGHT. Every round counts, not only the last two: the shares of a round carry the
// realizations' own scatter (several points on a small study area), and a secant of two
// rounds a short step apart is mostly that scatter.
std::vector<double> measuredResponses(const std::vector<CalibrationRound>& rounds) {
  const std::size_t n = rounds.front().weights.size();
  std::vector<double> slopes(n, ASSUMED_RESPONSE);
  const auto count = static_cast<double>(rounds.size());
  for (std::size_t k = 0; k < n; ++k) {
    double meanX = 0.0;
    double meanY = 0.0;
    for (const CalibrationRound& r : rounds) {
      meanX += std::log(r.weights[k]);
      meanY += std::log(std::max(r.shares[k], SMALLEST_SHARE));
    }
    meanX /= count;
    meanY /= count;
    double xy = PRIOR_WEIGHT * ASSUMED_RESPONSE;
    double xx = PRIOR_WEIGHT;
    for (const CalibrationRound& r : rounds) {
      const double x = std::log(r.weights[k]) - meanX;
      xy += x * (std::log(std::max(r.shares[k], SMALLEST_SHARE)) - meanY);
      xx += x * x;
    }
    const double slope = xy / xx;
    const double sign = slope > 0.0 ? 1.0 : -1.0;
    slopes[k] = sign * std::clamp(std::abs(slope), SMALLEST_RESPONSE, LARGEST_RESPONSE);
  }
  return slopes;
}

catfield::Inputs inputsFor(const TransitionEstimate& tables, const CalibrationRun& run) {
  catfield::Inputs inputs;
  // The values of the parameter file the calibration writes: the run here is the program's run.
  inputs.parameters = parameterValuesOf(
      tables, {run.seed, run.realizations, run.outputColumns, run.outputRows, run.cellSize, run.searchRadius});
  inputs.sampleColumns = run.sampleColumns;
  inputs.sampleRows = run.sampleRows;
  inputs.samples = run.samples;
  inputs.mask = run.mask;
  return inputs;
}

CalibrationRound runRound(const TransitionEstimate& tables, const std::vector<double>& weights,
                          const CalibrationRun& run) {
  const auto start = std::chrono::steady_clock::now();
  const int n = tables.categoryCount;
  long long areaCells = 0;
  if (run.mask.empty()) {
    areaCells = static_cast<long long>(run.sampleColumns) * run.sampleRows;
  } else {
    for (const std::uint8_t inside : run.mask) areaCells += inside != 0 ? 1 : 0;
  }
  CalibrationRound round;
  round.weights = weights;
  round.shares.assign(static_cast<std::size_t>(n), 0.0);
  std::vector<long long> counts(static_cast<std::size_t>(n) + 1, 0);
  catfield::RunOptions options;
  // A caller's stop request (the packages' Ctrl-C) reaches the calibration's runs too.
  options.stop = currentStopFlag();
  // Called in realization order, so that the sums do not depend on the threads.
  options.onRealization = [&](const catfield::RealizationView& view) {
    if (!view.valid) return;
    ++round.validCount;
    std::fill(counts.begin(), counts.end(), 0);
    const std::size_t cells = static_cast<std::size_t>(view.columns) * static_cast<std::size_t>(view.rows);
    for (std::size_t i = 0; i < cells; ++i) {
      const int value = view.cells[i];
      if (value >= 1 && value <= n) ++counts[static_cast<std::size_t>(value)];
    }
    for (int k = 1; k <= n; ++k) {
      round.shares[static_cast<std::size_t>(k - 1)] +=
          areaCells > 0 ? static_cast<double>(counts[static_cast<std::size_t>(k)]) / static_cast<double>(areaCells)
                        : 0.0;
    }
  };
  catfield::simulate(inputsFor(tables, run), options);
  for (double& share : round.shares) share = round.validCount > 0 ? share / round.validCount : 0.0;
  round.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return round;
}

std::string percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f %%", 100.0 * share);
  return text;
}

}  // namespace

double shareTolerance(double target) { return std::max(0.01, 0.15 * target); }

namespace {

// The power of a category's weight at a lag: 1 at lag 1, falling linearly to 0 at lag
// 1 + fadeLags, so that the moved lags run smoothly into the estimated ones.
double lagExponent(int lag, int fadeLags) {
  return std::max(0.0, 1.0 - static_cast<double>(lag - 1) / static_cast<double>(fadeLags));
}

}  // namespace

int fadeLags(const TransitionEstimate& estimate) {
  const std::vector<double> targets = normalisedTargets(estimate.proportions);
  for (int lag = 1; lag <= estimate.maxLag; ++lag) {
    double diagonal = 0.0;
    for (int k = 1; k <= estimate.categoryCount; ++k) {
      diagonal += targets[static_cast<std::size_t>(k - 1)] * estimate.at(k, k, lag);
    }
    if (diagonal <= PERSISTENT_DIAGONAL) return 2 * lag;
  }
  return 2 * std::max(1, estimate.maxLag);
}

TransitionEstimate weightedTables(const TransitionEstimate& estimate, const std::vector<double>& weights,
                                  int fadeLags) {
  TransitionEstimate weighted = estimate;
  const int n = estimate.categoryCount;
  std::vector<double> lagWeights(weights.size());
  for (int lag = 1; lag <= estimate.maxLag; ++lag) {
    const double exponent = lagExponent(lag, fadeLags);
    if (exponent == 0.0) continue;  // the long lags stay as estimated, to the byte
    for (std::size_t k = 0; k < weights.size(); ++k) lagWeights[k] = std::pow(weights[k], exponent);
    for (int from = 1; from <= n; ++from) {
      double sum = 0.0;
      for (int to = 1; to <= n; ++to) sum += estimate.at(from, to, lag) * lagWeights[static_cast<std::size_t>(to - 1)];
      // A row of zeros stays one: it has no entry to move.
      if (!(sum > 0.0)) continue;
      const std::size_t row =
          (static_cast<std::size_t>(lag - 1) * static_cast<std::size_t>(n) + static_cast<std::size_t>(from - 1)) *
          static_cast<std::size_t>(n);
      for (int to = 1; to <= n; ++to) {
        weighted.probabilities[row + static_cast<std::size_t>(to - 1)] =
            estimate.at(from, to, lag) * lagWeights[static_cast<std::size_t>(to - 1)] / sum;
      }
    }
  }
  return weighted;
}

CalibrationResult matchProportions(const TransitionEstimate& estimate, const CalibrationRun& run) {
  const auto start = std::chrono::steady_clock::now();
  const auto n = static_cast<std::size_t>(estimate.categoryCount);
  CalibrationResult result;
  result.estimate = estimate;
  result.targets = normalisedTargets(estimate.proportions);
  std::vector<double> logWeights(n, 0.0);
  const int fade = fadeLags(estimate);
  double bestMiss = INFINITY;
  for (int round = 0;; ++round) {
    std::vector<double> weights(n);
    for (std::size_t k = 0; k < n; ++k) weights[k] = std::exp(logWeights[k]);
    // The first round runs the estimate itself, so that tables already within the
    // tolerance are written as estimated, to the byte.
    const TransitionEstimate tables = round == 0 ? estimate : weightedTables(estimate, weights, fade);
    result.rounds.push_back(runRound(tables, weights, run));
    const CalibrationRound& now = result.rounds.back();
    const double miss = now.validCount > 0 ? largestMiss(now.shares, result.targets) : INFINITY;
    if (miss < bestMiss) {
      bestMiss = miss;
      result.bestRound = round;
      result.estimate = tables;
    }
    if (miss <= 1.0) break;
    if (now.validCount == 0) {
      result.stopReason =
          "no realization of round " + std::to_string(round + 1) + " is valid, so its shares say nothing of the tables";
      break;
    }
    if (round + 1 >= run.maxRounds) {
      result.stopReason = "its " + std::to_string(run.maxRounds) +
                          " rounds are used up (each a run of all the realizations, which keeps the calibration"
                          " within 5 times the run)";
      break;
    }
    const std::vector<double> slopes = measuredResponses(result.rounds);
    // The next step starts from the round nearest the targets, not the last: a round that
    // overshot says how far the response reaches, not where to stand.
    const CalibrationRound& best = result.rounds[static_cast<std::size_t>(result.bestRound)];
    bool moved = false;
    for (std::size_t k = 0; k < n; ++k) {
      const double from = std::log(best.weights[k]);
      const double target = result.targets[k];
      const double missOfK = std::abs(best.shares[k] - target) / shareTolerance(target);
      double next = from;
      // Categories already within the tolerance move too, by half a step: left where they
      // are, they are pushed out by the others' moves as often as not.
      if (target > 0.0 && missOfK > 0.0) {
        const double gain = missOfK <= NEAR ? GAIN * NEAR_GAIN : GAIN;
        const double step = gain * (std::log(target) - std::log(std::max(best.shares[k], SMALLEST_SHARE))) / slopes[k];
        next =
            std::clamp(from + std::clamp(step, -LARGEST_STEP, LARGEST_STEP), -LARGEST_LOG_WEIGHT, LARGEST_LOG_WEIGHT);
      }
      moved = moved || next != from;
      logWeights[k] = next;
    }
    if (!moved) {
      result.stopReason = "the weights of the categories off their targets are at their limits (e^" +
                          std::to_string(static_cast<int>(LARGEST_LOG_WEIGHT)) +
                          " either way): the tables cannot move their shares further";
      break;
    }
  }
  result.withinTolerance = result.stopReason.empty();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

std::string formatCalibrationReport(const CalibrationResult& result) {
  std::string out =
      "match proportions: mean shares of the study area over the valid realizations of each round (the same seed and"
      " realizations); tolerance max(1 %, 15 % of the target)\n";
  const std::size_t n = result.targets.size();
  char field[64];
  out += "  round  valid  seconds";
  for (std::size_t k = 0; k < n; ++k) {
    std::snprintf(field, sizeof field, " %8s", ("cat " + std::to_string(k + 1)).c_str());
    out += field;
  }
  out += "\n  target               ";
  for (const double target : result.targets) {
    std::snprintf(field, sizeof field, " %8.4f", target);
    out += field;
  }
  out += "\n";
  for (std::size_t r = 0; r < result.rounds.size(); ++r) {
    const CalibrationRound& round = result.rounds[r];
    std::snprintf(field, sizeof field, "  %5zu %6d %8.3f", r + 1, round.validCount, round.seconds);
    out += field;
    for (const double share : round.shares) {
      std::snprintf(field, sizeof field, " %8.4f", share);
      out += field;
    }
    out += r == static_cast<std::size_t>(result.bestRound) ? "  (written)\n" : "\n";
  }
  const CalibrationRound& best = result.rounds[static_cast<std::size_t>(result.bestRound)];
  out += "  column weights of the written tables:";
  for (const double weight : best.weights) {
    std::snprintf(field, sizeof field, " %.4g", weight);
    out += field;
  }
  out += "\n";
  const double runSeconds = best.seconds;
  std::snprintf(field, sizeof field, "%.3f s, %.1f times", result.seconds,
                runSeconds > 0.0 ? result.seconds / runSeconds : 0.0);
  out += std::string("  the calibration took ") + field + " the run it calibrates\n";
  if (result.withinTolerance) {
    out += result.bestRound == 0 ? "match proportions: the tables as estimated give every category within the"
                                   " tolerance; they are written unchanged\n"
                                 : "match proportions: every category is within the tolerance\n";
    return out;
  }
  for (std::size_t k = 0; k < n; ++k) {
    const double target = result.targets[k];
    if (best.validCount > 0 && std::abs(best.shares[k] - target) <= shareTolerance(target)) continue;
    out += "warning: match proportions: category " + std::to_string(k + 1) + " covers " + percent(best.shares[k]) +
           " against its target of " + percent(target) + ", beyond the tolerance of " +
           percent(shareTolerance(target)) + "\n";
  }
  out += "warning: match proportions stopped: " + result.stopReason +
         "; the tables of the round nearest the targets are written\n";
  return out;
}

TransitionEstimate calibratedTables(const TransitionEstimate& estimate, const TransitionsOptions& options,
                                    const LoadedGrid& grid, const std::optional<StudyAreaMask>& mask, int outputColumns,
                                    int outputRows, int cellSize) {
  if (!options.searchRadius) throw UsageError("--match-proportions needs --search-radius, the radius of the run");
  CalibrationRun run;
  // The run conditions on the samples: the training grid where it is one, else (for a map
  // catfield wrote) the SAMPLES.TXT beside it.
  LoadedGrid samples = grid;
  const std::size_t slash = options.input.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : options.input.substr(0, slash + 1);
  if (looksLikeCatfieldGrid(options.input)) {
    std::FILE* beside = std::fopen((folder + SAMPLES_FILE).c_str(), "rb");
    if (beside == nullptr) {
      throw UsageError("--match-proportions: " + options.input + " is a map catfield wrote, and no " +
                       std::string(SAMPLES_FILE) + " beside it gives the samples the run conditions on");
    }
    std::fclose(beside);
    samples = readSampleFile(folder + SAMPLES_FILE, MAX_CATEGORIES);
    if (mask) clearOutsideArea(samples, mask->columns, mask->rows, &*mask);
  }
  if (mask && (mask->columns != samples.columns || mask->rows != samples.rows)) {
    throw UsageError("--match-proportions: the mask's extents differ from the sample grid's");
  }
  run.sampleColumns = samples.columns;
  run.sampleRows = samples.rows;
  run.samples = samples.categories;
  if (mask) run.mask = mask->inside;
  run.seed = options.seed;
  run.realizations = options.realizations;
  run.outputColumns = outputColumns;
  run.outputRows = outputRows;
  run.cellSize = cellSize;
  run.searchRadius = *options.searchRadius;
  const CalibrationResult result = matchProportions(estimate, run);
  std::fputs(formatCalibrationReport(result).c_str(), stderr);
  return result.estimate;
}

}  // namespace catfield::tools
