// The check command: a run's realizations compared with its model and samples, as a table or JSON.
// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

namespace catfield::tools {

struct CheckOptions {
  std::string folder = ".";
  std::optional<int> maxLag;
  std::optional<std::string> jsonFile;
  std::optional<int> threads;
  bool force = false;
};

// The largest lag of the search window of a run, within the lags a table may hold.
int defaultMaxLag(int searchRadius);

// Reads PARAMETERS.TXT, SAMPLES.TXT, MASK.TXT and the realization files of a run folder
// and compares the realizations with the model and the samples: the table goes to
// standard output, every number to the JSON file when one is asked for. Throws
// UsageError for options that do not fit and RunError for faults in files.
void runCheck(const CheckOptions& options);

}  // namespace catfield::tools
