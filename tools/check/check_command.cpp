// The check command: a run's realizations compared with its model and samples, as a table or JSON.
// SPDX-License-Identifier: MIT
#include "check/check_command.hpp"

#include <algorithm>
#include <iostream>
#include <memory>

#include "check/check_report.hpp"
#include "check/check_result.hpp"
#include "common/atomic_file.hpp"
#include "common/parallel_work.hpp"
#include "common/run_folder.hpp"
#include "common/tool_error.hpp"
#include "core/capacities.hpp"
#include "core/lags.hpp"
#include "core/processor_count.hpp"
#include "core/run_error.hpp"
#include "input/sample_grid.hpp"
#include "transitions/transitions_command.hpp"

namespace catfield::tools {
// Validates the options, loads a run folder, has computeCheckResult compare it and writes the
// result. Option faults are thrown before any file is read, and a folder without parameters or
// realizations ends the run before a grid is loaded. The parameter file comes first among the
// inputs, because its category count and search radius decide how the samples are read and which
// lags are compared. CheckInputs then carries pointers to locals of runCheck into the computation.
// The table is printed before the JSON file is written.
int defaultMaxLag(int searchRadius) {
  // A run takes any radius; beyond the estimate's largest, the window's lags pass the
  // largest lag index, which then bounds them.
  return std::clamp(
      largestLagInWindow(std::clamp(searchRadius, MIN_ESTIMATE_SEARCH_RADIUS, MAX_ESTIMATE_SEARCH_RADIUS)), 1,
      MAX_LAG_INDEX);
}

void runCheck(const CheckOptions& options) {
  if (options.maxLag && (*options.maxLag < 1 || *options.maxLag > MAX_LAG_INDEX)) {
    throw UsageError("--max-lag: must lie in 1.." + std::to_string(MAX_LAG_INDEX));
  }
  if (options.threads && *options.threads < 1) throw UsageError("--threads: must be at least 1");
  // Asked before the long work, so that a refusal costs no computation and leaves no table
  // printed.
  if (options.jsonFile) refuseToReplace(*options.jsonFile, options.force);

  const std::string& folder = options.folder;
  const RunFolder run = scanRunFolder(folder, false);
  const std::string parameterPath = joinPath(folder, PARAMETERS_FILE);
  if (!run.parameters)
    throw RunError("opening", parameterPath, 0,
                   "the run folder holds no PARAMETERS.TXT; check compares with its model");
  if (run.realizationFiles.empty()) {
    throw RunError("reading", folder, 0, "the folder holds no realization file (REALIZnn.TXT) to check");
  }
  CheckInputs inputs;
  // inputs keeps only a raw pointer to this table, so it has to live until computeCheckResult
  // returns.
  auto transitions = std::make_unique<TransitionTable>();
  readParameterFile(parameterPath, inputs.parameters, *transitions);
  inputs.transitions = transitions.get();
  inputs.maxLag = options.maxLag ? *options.maxLag : defaultMaxLag(inputs.parameters.searchRadius);
  inputs.threads = options.threads ? *options.threads : availableProcessorCount();

  std::optional<LoadedGrid> samples;
  const std::string samplePath = joinPath(folder, SAMPLES_FILE);
  if (isFile(samplePath)) samples = readSampleFile(samplePath, inputs.parameters.categoryCount);

  std::vector<std::string> paths;
  for (const std::string& name : run.realizationFiles) paths.push_back(joinPath(folder, name));
  const std::vector<LoadedGrid> realizations = readCatfieldGrids(paths, inputs.threads);
  // A grid of reals holds no categories to count, so one such file ends the check instead of being
  // left out as invalid.
  for (std::size_t i = 0; i < realizations.size(); ++i) {
    if (realizations[i].isReal) throw RunError("reading", paths[i], 7, "expected categories, found probabilities");
  }
  // The mask has the extents of the sample grid; without samples, those of the realizations.
  const int columns = samples ? samples->columns : realizations.front().columns;
  const int rows = samples ? samples->rows : realizations.front().rows;
  const std::optional<StudyAreaMask> mask = readMaskIfPresent(columns, rows, joinPath(folder, MASK_FILE));

  // A null pointer is how computeCheckResult learns that there are no samples or no mask.
  inputs.samples = samples ? &*samples : nullptr;
  inputs.mask = mask ? &*mask : nullptr;
  inputs.realizationFiles = run.realizationFiles;
  inputs.categoryNames = categoryNamesOfFolder(folder, inputs.parameters.categoryCount);
  inputs.realizations = &realizations;
  const CheckResult check = computeCheckResult(inputs);

  std::cout << formatCheckTable(check, folder);
  std::cout.flush();
  // Flushing first brings a failed write to light here; otherwise the JSON file would be written
  // although the table was lost.
  if (!std::cout) throw RunError("writing", "standard output", 0, "cannot write the table");
  if (options.jsonFile) writeFileAtomically(*options.jsonFile, formatCheckJson(check), options.force);
}

}  // namespace catfield::tools
