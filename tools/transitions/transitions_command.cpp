#include "transitions/transitions_command.hpp"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "core/capacities.hpp"
#include "core/run_error.hpp"
#include "common/atomic_file.hpp"
#include "common/grid_files.hpp"
#include "gis/training_raster.hpp"
#include "input/run_parameters.hpp"
#include "transitions/pair_counts.hpp"
#include "transitions/parameter_writer.hpp"
#include "common/tool_error.hpp"

namespace catfield::tools {
namespace {

int derivedCategoryCount(const LoadedGrid& grid, const std::string& path) {
  int largest = 0;
  for (const std::int32_t value : grid.categories) {
    if (value >= 1 && value <= MAX_CATEGORIES && value > largest) largest = value;
  }
  if (largest == 0) throw RunError("reading", path, 0, "the grid holds no informed cell (no value 1..20)");
  return largest;
}

void parseOutputSize(const std::string& text, int& columns, int& rows) {
  int used = 0;
  if (std::sscanf(text.c_str(), "%dx%d%n", &columns, &rows, &used) != 2 || used != static_cast<int>(text.size())) {
    throw UsageError("--output-size: expected COLUMNSxROWS, such as 100x80, not \"" + text + "\"");
  }
  if (columns < 1 || columns > MAX_GRID_SIDE || rows < 1 || rows > MAX_GRID_SIDE) {
    throw UsageError("--output-size: columns and rows must lie in 1..100000");
  }
}

}  // namespace

int largestLagOfRadius(int searchRadius) { return lagOfOffset(searchRadius - 1, searchRadius - 1); }

void runTransitions(const TransitionsOptions& options) {
  if (options.categories && (*options.categories < 1 || *options.categories > MAX_CATEGORIES)) {
    throw UsageError("--categories: must lie in 1..98");
  }
  // The largest radius whose window's lags all have a lag index catfield reads (65535).
  constexpr int largestRadius = 46341;
  if (options.searchRadius && (*options.searchRadius < 2 || *options.searchRadius > largestRadius)) {
    throw UsageError("--search-radius: must lie in 2..46341, so that the window holds a lag and every lag stays within 65535");
  }
  if (options.maxLag && (*options.maxLag < 1 || *options.maxLag > MAX_LAG_INDEX)) {
    throw UsageError("--max-lag: must lie in 1..65535");
  }
  if (!options.maxLag && !options.searchRadius) throw UsageError("give --max-lag or --search-radius");
  if (options.parameterFile && !options.searchRadius) {
    throw UsageError("--write-parameters needs --search-radius, which the parameter file holds");
  }
  if (options.minPairs < 1) throw UsageError("--min-pairs: must be at least 1");
  if (options.parameterFile) {
    if (firstGeneratorState(options.seed) < 0) throw UsageError("--seed: catfield does not accept this seed");
    if (options.realizations < 1 || options.realizations > MAX_REALIZATIONS) {
      throw UsageError("--realizations: must lie in 1..1000000");
    }
    // Refuse before the work, not after it.
    refuseToReplace(*options.parameterFile, options.force);
  }
  const int maxLag = options.maxLag ? *options.maxLag : largestLagOfRadius(*options.searchRadius);
  if (options.searchRadius && maxLag < largestLagOfRadius(*options.searchRadius)) {
    std::fprintf(stderr, "note: lags %d..%d of the search window get no matrix\n", maxLag + 1,
                 largestLagOfRadius(*options.searchRadius));
  }

  const LoadedGrid grid = readTrainingGrid(options.input, options.categories.value_or(MAX_CATEGORIES), options.classFile);
  const int categoryCount = options.categories ? *options.categories : derivedCategoryCount(grid, options.input);
  for (const auto& [category, length] : options.meanLengths) {
    if (category < 1 || category > categoryCount) {
      throw UsageError("--mean-length: category " + std::to_string(category) + " is not in 1.." +
                       std::to_string(categoryCount));
    }
  }

  const PairCounts pairs = countPairs(grid, categoryCount, maxLag);
  const std::vector<double> proportions = categoryProportions(grid, categoryCount);
  std::vector<double> lengths;
  // Auto with data enough at every lag uses no model, and then needs no mean lengths.
  const bool useModel = modelNeeded(pairs, options.model, options.minPairs);
  if (useModel) {
    lengths = estimateMeanLengths(pairs, proportions, options.minPairs);
    for (const auto& [category, length] : options.meanLengths) lengths[static_cast<std::size_t>(category - 1)] = length;
    for (int k = 1; k <= categoryCount; ++k) {
      const double p = proportions[static_cast<std::size_t>(k - 1)];
      if (p >= 1.0) {
        throw RunError("reading", options.input, 0,
                       "only category " + std::to_string(k) + " occurs, so the model has no transitions; use --model empirical");
      }
      if (!std::isfinite(lengths[static_cast<std::size_t>(k - 1)])) {
        throw RunError("reading", options.input, 0,
                       "the data give no mean length for category " + std::to_string(k) + "; give it with --mean-length " +
                           std::to_string(k) + "=VALUE or use --model empirical");
      }
    }
  }
  const TransitionEstimate estimate =
      estimateTransitions(pairs, proportions, lengths, useModel ? options.model : ModelChoice::Empirical, options.minPairs);
  std::cerr << formatLagTable(estimate, pairs);

  if (!options.parameterFile) {
    std::cout << formatProportionsAndMatrices(estimate);
    std::cout.flush();
    if (!std::cout) throw RunError("writing", "standard output", 0, "cannot write the transitions");
    return;
  }
  RunSettings settings;
  settings.seed = options.seed;
  settings.realizations = options.realizations;
  settings.outputColumns = grid.columns;
  settings.outputRows = grid.rows;
  if (options.outputSize) parseOutputSize(*options.outputSize, settings.outputColumns, settings.outputRows);
  settings.cellSize = options.cellSize ? *options.cellSize : (grid.cellSize > 0 ? grid.cellSize : 1);
  settings.searchRadius = *options.searchRadius;
  writeFileAtomically(*options.parameterFile, formatParameterFile(estimate, settings), options.force);
}

}  // namespace catfield::tools
