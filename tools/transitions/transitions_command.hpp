// The transitions command: a grid's transitions estimated, then written with the lag table on standard error.
// SPDX-License-Identifier: MIT
#pragma once

#include <map>
#include <optional>
#include <string>

#include "transitions/transition_model.hpp"

namespace catfield::tools {

struct TransitionsOptions {
  std::string input;
  std::optional<int> categories;
  std::optional<int> maxLag;
  std::optional<int> searchRadius;
  ModelChoice model = ModelChoice::Auto;
  long long minPairs = 30;
  std::map<int, double> meanLengths;    // category -> given mean length
  std::map<int, double> proportions;    // category -> given proportion
  std::optional<int> declusterSize;     // cells per side of a declustering block
  std::optional<std::string> maskFile;  // default: MASK.TXT beside the grid
  std::optional<std::string> parameterFile;
  int seed = 1;
  int realizations = 10;
  std::optional<std::string> outputSize;  // "COLUMNSxROWS"
  std::optional<double> cellSize;
  std::optional<std::string> classFile;  // codes of a GIS raster -> categories
  bool force = false;
  // Calibrate the tables so that the run of the parameter file covers the proportions.
  bool matchProportions = false;
};

// The proportions of the model: the shares of the informed cells, declustered ones, or
// the given ones with the rest of the total shared among the other categories in
// proportion to their shares. Throws UsageError for given ones that cannot sum to 1.
std::vector<double> chooseProportions(const std::vector<double>& shares, const std::map<int, double>& given);

// Reads the grid, estimates the transitions and writes them (to standard output, or as
// a complete PARAMETERS.TXT), with the per-lag table on standard error. Throws
// UsageError for options that do not fit together and RunError for faults in files.
void runTransitions(const TransitionsOptions& options);

}  // namespace catfield::tools
