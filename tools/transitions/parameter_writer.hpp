// The texts the transitions command writes: its estimate as the parameter file's records, the per-lag table.
// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catfield/inputs.hpp"
#include "transitions/transition_model.hpp"

namespace catfield::tools {

// The run settings of the first three groups of PARAMETERS.TXT.
struct RunSettings {
  // catfield's headers hold an integer cell size: the rounded one of --cell-size.
  int seed = 1;
  int realizations = 10;
  int outputColumns = 0;
  int outputRows = 0;
  int cellSize = 1;
  int searchRadius = 0;
};

// The proportions line and one matrix record per lag, lags 1..maxLag, written by the
// library's one writer of the parameter file (input/parameter_file_writer.hpp) from the
// estimate's values rounded to single precision, as catfield holds them.
std::string formatProportionsAndMatrices(const TransitionEstimate& estimate);

// The values a complete PARAMETERS.TXT of the estimate holds, as the library takes them:
// the settings, and the proportions and matrices rounded to single precision.
Parameters parameterValuesOf(const TransitionEstimate& estimate, const RunSettings& settings);

// A complete PARAMETERS.TXT: the settings, then the proportions and the matrices.
std::string formatParameterFile(const TransitionEstimate& estimate, const RunSettings& settings);

// What the transitions command says of its estimate beside the tables, for its JSON.
struct EstimateAccount {
  ModelChoice model = ModelChoice::Auto;  // as chosen
  bool modelUsed = false;                 // false: every lag is the data's alone
  std::optional<int> searchRadius;
  std::string proportionsSource;
  const MeanLengthFit* fit = nullptr;  // null where no length was fitted
  bool matchProportions = false;       // the written tables are the calibrated ones
  std::vector<std::string> warnings;   // each as on standard error, without "warning: "
  std::vector<std::string> notes;      // each as on standard error, without "note: "
};

// The estimate as JSON, for scripts and the plugin: the settings, the proportions, each
// mean length of the model and how it was found, a record per lag (its pairs, zeros,
// source and the matrix `written` holds, a row per from-category), and the warnings.
// `estimate` tells where each lag came from; `written` holds the tables as written,
// which differ from the estimate's only where they were calibrated. Table values have
// the nine digits of the parameter file, other reals 17.
std::string formatEstimateJson(const TransitionEstimate& estimate, const TransitionEstimate& written,
                               const PairCounts& pairs, const EstimateAccount& account);

// The per-lag table written to standard error: pairs, the entries of 0 in rows with
// pairs, and where each matrix came from; then where the proportions came from, and for
// each of the model's mean lengths where it came from and the lags and pairs of its fit
// (`fit` is null where no length was fitted).
std::string formatLagTable(const TransitionEstimate& estimate, const PairCounts& pairs,
                           const std::string& proportionsSource, const MeanLengthFit* fit);

}  // namespace catfield::tools
