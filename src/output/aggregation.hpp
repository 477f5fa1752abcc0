// The summaries of a run: counts per cell and category, shares, and the summary files.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/capacities.hpp"
#include "core/grid_types.hpp"
#include "input/study_area_mask.hpp"
#include "output/grid_layout.hpp"

namespace catfield {

inline const std::string MOST_PROBABLE_FILE = "OPCON.TXT";
inline const std::string MAX_PROBABILITY_FILE = "maxprob.TXT";

// The aggregates of the valid realizations over the output area.
//
// Per cell and category the number of valid realizations in which the cell held the
// category, in the narrowest unsigned type that holds the realization count (1, 2 or 4
// bytes). Only the cells that lie in both the output area and the sample grid can hold a
// category, so only those are counted; every other cell of the output area counts 0.
// The probabilities are formed from the counts as single-precision quotients at the end,
// which gives the same values as summing single-precision ones and dividing in place.
struct RunAggregates {
  int categoryCount = 0;
  int outputColumns = 0;  // the output area, clipped to at least 0
  int outputRows = 0;
  int countedColumns = 0;  // the output area within the sample grid
  int countedRows = 0;
  int countBytes = 1;
  int validCount = 0;
  int realizationCount = 0;
  std::int64_t totalCells = 0;  // the cells the shares are fractions of
  const StudyAreaMask* mask = nullptr;
  std::vector<std::uint8_t> counts;  // (row, column, category), category innermost
  // shares[(r - 1) * N + (k - 1)]: the share of totalCells that category k covers in
  // realization r, 0 for an invalid realization.
  std::vector<float> shares;

  std::size_t cellIndex(int column, int row) const {
    return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(countedColumns) +
           static_cast<std::size_t>(column - 1);
  }
  // The N shares of realization r.
  float* shareRow(int realization) {
    return &shares[static_cast<std::size_t>(realization - 1) * static_cast<std::size_t>(categoryCount)];
  }
  const float* shareRow(int realization) const {
    return &shares[static_cast<std::size_t>(realization - 1) * static_cast<std::size_t>(categoryCount)];
  }
  // The numbered files (REALIZnn.TXT, PROBABnn.TXT) in the folder before this run wrote
  // any, so that a run stopped by an earlier run's summaries can say which are its own.
  // Set by the run that writes the files (existingNumberedFiles), before its first file.
  std::vector<std::string> numberedFilesBefore;

  float share(int realization, int category) const { return shareRow(realization)[category - 1]; }
  // The count of valid realizations in which the cell held the category.
  std::uint32_t count(int category, int column, int row) const;
};

// The bytes the aggregates of such a run take.
std::int64_t runAggregatesBytes(int categoryCount, int outputColumns, int outputRows, int sampleColumns, int sampleRows,
                                int realizationCount);

// Allocates the aggregates, all zero, their counts touched first on `threads` threads.
// `totalCells` is the number of cells of the study area (the sample grid without a
// mask); `mask` (or null) must outlive the aggregates.
RunAggregates makeRunAggregates(int categoryCount, int outputColumns, int outputRows, int sampleColumns, int sampleRows,
                                int realizationCount, std::int64_t totalCells, const StudyAreaMask* mask = nullptr,
                                int threads = 1);

// Resets the realization's share row, tests the realization for validity over the
// output area (a value above N anywhere makes it invalid) and adds a valid one to the
// counts and to its share row. `realization` is the realization over the sample grid.
// Returns whether it was valid. A large realization is counted in bands of rows on up to
// `threads` threads, with the same counts and shares.
bool accumulateRealization(RunAggregates& aggregates, ByteGridView realization, int realizationIndex, int threads = 1);

// Records a realization that another process accumulated: its validity and its shares
// (its counts reach these aggregates as a sum at the end).
void recordRealization(RunAggregates& aggregates, int realizationIndex, bool valid, const float* shares);

// The probability of a category at a cell: count / validCount rounded to single
// precision, or 0 when no realization was valid.
float cellProbability(const RunAggregates& aggregates, int category, int column, int row);

// The most probable category of a cell of the output area and its probability, as
// OPCON.TXT and maxprob.TXT hold them: ties to the lowest category; beyond the sample
// grid category 1 with 0; outside the mask category 0 with 0.
struct CellSummary {
  int category = 1;
  float probability = 0.0F;
};
CellSummary cellSummary(const RunAggregates& aggregates, int column, int row);

// The summary files, in the order every writer of them makes them and puts them under
// their names: the probability map of each category in increasing order (PROBABnn.TXT,
// under the first free numbers), then OPCON.TXT (the most probable category), then
// maxprob.TXT (its probability).
enum class SummaryKind { ProbabilityMap, MostProbable, MaxProbability };
struct SummaryFile {
  SummaryKind kind = SummaryKind::ProbabilityMap;
  int category = 0;  // a probability map's
};
std::vector<SummaryFile> summaryFiles(int categoryCount);
// OPCON.TXT or maxprob.TXT; for a probability map its family's prefix.
const std::string& summaryFileName(const SummaryFile& file);
// The bytes of each of its rows of `columns` cells.
std::size_t summaryRowBytes(const SummaryFile& file, int columns);

// The summaries as arrays over an output area of `columns` x `rows` cells, row by row (a
// run in memory returns them so): the probability layers of categories 1..N one after
// the other, the most probable category and its probability.
struct SummaryArrays {
  int columns = 0;
  int rows = 0;
  const float* probabilities = nullptr;
  const std::uint8_t* mostProbable = nullptr;
  const float* maxProbability = nullptr;
};
// Appends rows first..last of the summary file from the arrays: for the arrays of a run,
// the bytes that finishAggregation writes from its aggregates.
void appendSummaryRows(std::string& text, const SummaryFile& file, const SummaryArrays& arrays, int first, int last);

// Writes one PROBABnn.TXT per category in increasing order, then OPCON.TXT (most
// probable category, ties to the lowest) and maxprob.TXT (its probability), both
// created new: an existing one ends the run with an error that says the folder held an
// earlier run's outputs and names the files this run added. A cell beyond the sample grid
// has probability 0 and category 1; a cell of the sample grid outside the mask has
// probability 0 and category 0.
// The headers carry the output area as the parameters give it, even when it is empty
// or negative.
// On `threads` threads above 1 each file's rows are composed in bands side by side; the
// files are still made, written and put under their names one at a time in this order,
// so the bytes, the files left after a failure, the error and the files open at once
// (one) are those of one thread.
void finishAggregation(const RunAggregates& aggregates, int outputColumns, int outputRows, int cellSize,
                       int threads = 1);

}  // namespace catfield
