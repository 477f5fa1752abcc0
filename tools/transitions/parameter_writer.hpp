#pragma once

#include <string>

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

// The proportions line and one matrix record per lag (the lag index on a line of its
// own, then one line per from-category), in the free-format syntax catfield reads.
// Values carry nine significant digits, enough for each to read back as the same float.
std::string formatProportionsAndMatrices(const TransitionEstimate& estimate);

// A complete PARAMETERS.TXT: the settings, then the proportions and the matrices.
std::string formatParameterFile(const TransitionEstimate& estimate, const RunSettings& settings);

// The per-lag table written to standard error: pairs, the entries of 0 in rows with
// pairs, and where each matrix came from; then where the proportions came from, and for
// each of the model's mean lengths where it came from and the lags and pairs of its fit
// (`fit` is null where no length was fitted).
std::string formatLagTable(const TransitionEstimate& estimate, const PairCounts& pairs,
                           const std::string& proportionsSource, const MeanLengthFit* fit);

}  // namespace catfield::tools
