// A run of catfield as a function: realizations handed over as they are made, then the summaries.
// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "catfield/inputs.hpp"

namespace catfield {

// A finished realization, valid during the call that hands it over.
struct RealizationView {
  int index = 0;       // 1-based, in realization order
  bool valid = false;  // no failed draw inside the output area
  int categoryCount = 0;
  // Over the sample grid, rows outer: categories 1..N, N + 1 for a failed draw, 0 for a
  // cell outside the study area.
  const std::uint8_t* cells = nullptr;
  int columns = 0;  // of the sample grid
  int rows = 0;
  // The N shares of the study area that the categories cover (0 for an invalid one).
  const float* shares = nullptr;
};

// The realization over an output area of `columns` x `rows`, as its realization file
// holds it: the sample grid's values, 0 beyond the sample grid.
std::vector<std::uint8_t> outputAreaCells(const RealizationView& realization, int columns, int rows);

// The summaries of a run over the output area (columns x rows, rows outer).
struct Summaries {
  int categoryCount = 0;
  int columns = 0;  // the output area, at least 0
  int rows = 0;
  int realizationCount = 0;
  int validCount = 0;
  // probabilities[((k - 1) * rows + row) * columns + column]: the share of the valid
  // realizations in which the cell held category k (the values PROBABnn.TXT renders).
  std::vector<float> probabilities;
  std::vector<std::uint8_t> mostProbable;  // as OPCON.TXT: ties to the lowest category
  std::vector<float> maxProbability;       // as maxprob.TXT
  std::vector<std::uint8_t> valid;         // 1 or 0 per realization
  std::vector<float> shares;               // realizationCount x N, as proportions.txt
  std::vector<float> averageShares;        // N, the averages over the valid realizations
};

// Options of a run. The callbacks run on the calling thread, in realization order.
struct RunOptions {
  int threads = 0;  // 0: every processor the process may run on; the results never depend on it
  std::function<void(const RealizationView&)> onRealization;
  std::function<void(int done, int total)> progress;
  // Called every few milliseconds while the run waits for a realization; it may set the
  // stop request or throw.
  std::function<void()> whileWaiting;
  // Set (from any thread) to stop the run: it ends promptly with a RunError of kind Stopped.
  const std::atomic<bool>* stop = nullptr;
  WarningHandler warning;  // none: warnings are dropped
};

// Simulates the run in memory and returns the summaries; writes no file. Throws RunError.
Summaries simulate(const Inputs& inputs, const RunOptions& options = {});

// Options of a run in a folder.
struct FolderRunOptions {
  int threads = 0;
  std::FILE* console = nullptr;   // the progress lines and the stop message; none: not shown
  std::FILE* warnings = nullptr;  // the warnings, as the program writes them; none: not shown
  std::function<void(int done, int total)> progress;
  std::function<void()> whileWaiting;
  const std::atomic<bool>* stop = nullptr;
};

// Exactly the program's run in `folder`: the same inputs read, the same files with the
// same bytes, the same console lines. Throws RunError (its report() is the program's).
void runFolder(const std::string& folder, const FolderRunOptions& options = {});

// The files of a finished run, written into `folder` with the program's bytes:
// REALIZnn.TXT for each of `realizations` (over the output area, as outputAreaCells
// gives them, in realization order), PROBABnn.TXT, OPCON.TXT, maxprob.TXT and
// proportions.txt. Numbered files take the first free names; an existing OPCON.TXT or
// maxprob.TXT ends it with an error, as it ends the program. The files appear together
// or not at all: on any error (or a stop) the folder is left as it was.
void writeRunFiles(const std::string& folder, const Parameters& parameters,
                   const std::vector<std::vector<std::uint8_t>>& realizations, const Summaries& summaries);

}  // namespace catfield
