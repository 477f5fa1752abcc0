// Calibration of the transition tables so that the program's realizations cover the target proportions.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/grid_files.hpp"
#include "input/study_area_mask.hpp"
#include "transitions/transition_model.hpp"
#include "transitions/transitions_command.hpp"

namespace catfield::tools {

// How far a category's mean share over the realizations may stand from its target:
// one percentage point, or 15 % of the target where that is more. transitions
// --match-proportions aims within it and check names every category beyond it.
double shareTolerance(double target);

// The run that the calibrated tables are written for: the grid, study area and samples
// it conditions on, and the settings of its PARAMETERS.TXT.
struct CalibrationRun {
  int sampleColumns = 0;
  int sampleRows = 0;
  std::vector<std::int32_t> samples;  // rows outer; 1..N a sample, 0 or -9999 a cell to simulate
  std::vector<std::uint8_t> mask;     // empty: the whole grid; else 1 inside the study area
  int seed = 1;
  int realizations = 10;
  int outputColumns = 0;
  int outputRows = 0;
  int cellSize = 1;
  int searchRadius = 0;
  // Runs of the library, the first with the tables as estimated. Each runs all the
  // realizations of the run: on a machine with more processors than realizations a run of
  // fewer takes as long, so the calibration costs about this many runs of the library in
  // memory, the program's run without its files.
  int maxRounds = 5;
};

// One run of the library during the calibration.
struct CalibrationRound {
  std::vector<double> weights;  // [k - 1], the column weights of the tables run
  std::vector<double> shares;   // [k - 1], mean share of the study area over the valid realizations
  int validCount = 0;
  double seconds = 0.0;
};

struct CalibrationResult {
  TransitionEstimate estimate;  // the tables of the best round, the proportions unchanged
  std::vector<double> targets;  // [k - 1], the proportions normalised to sum 1
  std::vector<CalibrationRound> rounds;
  int bestRound = 0;  // index into rounds
  bool withinTolerance = false;
  std::string stopReason;  // empty when within the tolerance
  double seconds = 0.0;    // the whole calibration
};

// The lags over which the calibration's weights fade out: twice the first lag at which
// the diagonal of the tables, averaged with the proportions as weights, is at most 0.8
// (twice the last lag where none is), so the weights act where categories persist.
int fadeLags(const TransitionEstimate& estimate);

// The tables with column weights applied at the short lags:
// T'(a, b, h) = T(a, b, h) v_b / sum_c T(a, c, h) v_c with v_b = w_b^f(h), f(h) = 1 at lag 1
// falling linearly to 0 at lag 1 + fadeLags and beyond. Rows stay stochastic and an entry
// of 0 stays 0; beyond the fade the matrices stay as estimated, and the moved lags run into
// them.
TransitionEstimate weightedTables(const TransitionEstimate& estimate, const std::vector<double>& weights, int fadeLags);

// Runs the library on the run's grid, samples and settings with the tables as estimated,
// then moves the column weights of the tables round by round until the realizations'
// mean shares lie within shareTolerance of the targets for every category, or the rounds
// run out, or no valid realization is left, or no weight can move. Each step starts from
// the round nearest the targets, with each category's response fitted over every round.
// Every round runs the same realizations (the same seed), so that two rounds differ by
// their tables alone.
// Keeps the round nearest the targets (largest miss relative to the tolerance). Throws
// RunError where the library refuses the inputs.
CalibrationResult matchProportions(const TransitionEstimate& estimate, const CalibrationRun& run);

// The lines transitions writes on standard error about a calibration.
std::string formatCalibrationReport(const CalibrationResult& result);

// transitions --match-proportions: the estimate calibrated on the run that `options`
// describe, conditioned on the training grid where it is a sample grid (else on the
// SAMPLES.TXT beside it), inside the mask, over an output area of the given extents;
// the report on standard error. Throws UsageError without a search radius.
TransitionEstimate calibratedTables(const TransitionEstimate& estimate, const TransitionsOptions& options,
                                    const LoadedGrid& grid, const std::optional<StudyAreaMask>& mask, int outputColumns,
                                    int outputRows, int cellSize);

}  // namespace catfield::tools
