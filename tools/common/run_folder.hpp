// A run folder as the tools find it: its parameters, its outputs and proportions.txt.
// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "input/run_parameters.hpp"

namespace catfield::tools {

// One share line of proportions.txt.
struct ShareLine {
  int realization = 0;
  std::vector<double> shares;
};

// proportions.txt as catfield writes it: share lines, the "TT" line of averages over
// the valid realizations, and the number of valid realizations.
struct ProportionsReport {
  std::vector<ShareLine> realizations;
  std::vector<double> averages;
  std::optional<int> validCount;
};

// The outputs found in a run folder. Names are relative to the folder; numbered
// files in ascending order of their numbers.
struct RunFolder {
  std::string path;
  std::optional<RunParameters> parameters;    // when PARAMETERS.TXT is there
  bool hasMostProbable = false;               // OPCON.TXT
  bool hasMaximumProbability = false;         // maxprob.TXT
  std::vector<std::string> probabilityFiles;  // PROBABnn.TXT
  std::vector<std::string> realizationFiles;  // REALIZnn.TXT
  std::optional<ProportionsReport> proportions;
};

// `name` inside `folder` ("" or "." for the current folder, which leaves the name alone).
std::string joinPath(const std::string& folder, const std::string& name);
// Whether a regular file (or a link to one) is at `path`.
bool isFile(const std::string& path);

// Reads a parameter file with catfield's own reader and checks. Throws RunError.
void readParameterFile(const std::string& path, RunParameters& parameters, TransitionTable& transitions);

// Signs that the folder holds the outputs of more than one run, one sentence each naming
// the files: more PROBABnn.TXT than PARAMETERS.TXT has categories, more REALIZnn.TXT than
// proportions.txt counts realizations, outputs older than an input of the folder.
std::vector<std::string> signsOfSeveralRuns(const RunFolder& folder);

// Reads the parameter file and (with `readProportions`, for the commands that show it)
// proportions.txt of the folder and lists its grid files. Throws RunError for a file it
// reads that is there but cannot be read, when the folder holds no output of a run at all,
// and when it holds the outputs of more than one run (which the report names with the way
// out), since figures over them would mix the runs. Without `readProportions` an
// unreadable proportions.txt is passed over.
RunFolder scanRunFolder(const std::string& path, bool readProportions = true);

// The number of categories of a parameter file, read with catfield's own reader. Throws RunError.
int categoryCountOfParameters(const std::string& path);

// Reads proportions.txt by field width (index in 4 characters, or in full when longer;
// shares in 8).
ProportionsReport readProportionsReport(const std::string& path);

}  // namespace catfield::tools
