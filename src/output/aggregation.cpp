// The counts, shares and summary files of a run.
#include "output/aggregation.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "core/huge_pages.hpp"
#include "core/run_error.hpp"
#include "core/stop_request.hpp"
#include "output/grid_bands.hpp"
#include "output/grid_fields.hpp"
#include "output/grid_layout.hpp"
#include "output/numbered_files.hpp"
#include "output/output_file.hpp"
#include "output/text_rendering.hpp"

namespace catfield {

namespace {

int countBytesFor(int realizationCount) {
  if (realizationCount <= 0xFF) return 1;
  if (realizationCount <= 0xFFFF) return 2;
  return 4;
}

template <typename Count>
Count* countsAs(std::vector<std::uint8_t>& bytes) {
  return reinterpret_cast<Count*>(bytes.data());
}
template <typename Count>
const Count* countsAs(const std::vector<std::uint8_t>& bytes) {
  return reinterpret_cast<const Count*>(bytes.data());
}

// Adds one valid realization to the counts and to its category totals.
template <typename Count>
void addRealization(RunAggregates& aggregates, ByteGridView realization, std::int64_t* cellsOfCategory) {
  Count* counts = countsAs<Count>(aggregates.counts);
  const auto n = static_cast<std::size_t>(aggregates.categoryCount);
  for (int row = 1; row <= aggregates.countedRows; ++row) {
    const std::uint8_t* values =
        realization.values + static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(realization.columns);
    Count* cellCounts = counts + aggregates.cellIndex(1, row) * n;
    for (int column = 0; column < aggregates.countedColumns; ++column, cellCounts += n) {
      const std::uint8_t category = values[column];
      if (category == 0) continue;  // outside the study area: counts for no category
      ++cellCounts[category - 1];
      ++cellsOfCategory[category - 1];
    }
  }
}

}  // namespace

std::uint32_t RunAggregates::count(int category, int column, int row) const {
  const std::size_t at =
      cellIndex(column, row) * static_cast<std::size_t>(categoryCount) + static_cast<std::size_t>(category - 1);
  switch (countBytes) {
    case 1:
      return countsAs<std::uint8_t>(counts)[at];
    case 2:
      return countsAs<std::uint16_t>(counts)[at];
    default:
      return countsAs<std::uint32_t>(counts)[at];
  }
}

std::int64_t runAggregatesBytes(int categoryCount, int outputColumns, int outputRows, int sampleColumns, int sampleRows,
                                int realizationCount) {
  const std::int64_t counted =
      std::int64_t{std::clamp(outputColumns, 0, sampleColumns)} * std::clamp(outputRows, 0, sampleRows);
  const std::int64_t realizations = std::max(realizationCount, 0);
  // The counts, the shares, and the summary step's tables of rendered fields by count.
  return counted * categoryCount * countBytesFor(realizationCount) + realizations * categoryCount * 4 +
         (realizations + 1) * (8 + 4);
}

RunAggregates makeRunAggregates(int categoryCount, int outputColumns, int outputRows, int sampleColumns, int sampleRows,
                                int realizationCount, std::int64_t totalCells, const StudyAreaMask* mask) {
  RunAggregates aggregates;
  aggregates.categoryCount = categoryCount;
  aggregates.outputColumns = std::max(outputColumns, 0);
  aggregates.outputRows = std::max(outputRows, 0);
  aggregates.countedColumns = std::min(aggregates.outputColumns, sampleColumns);
  aggregates.countedRows = std::min(aggregates.outputRows, sampleRows);
  aggregates.countBytes = countBytesFor(realizationCount);
  aggregates.realizationCount = std::max(realizationCount, 0);
  aggregates.totalCells = totalCells;
  aggregates.mask = mask;
  const std::size_t cells =
      static_cast<std::size_t>(aggregates.countedColumns) * static_cast<std::size_t>(aggregates.countedRows);
  assignOnHugePages(aggregates.counts,
                    cells * static_cast<std::size_t>(categoryCount) * static_cast<std::size_t>(aggregates.countBytes),
                    std::uint8_t{0});
  aggregates.shares.assign(
      static_cast<std::size_t>(aggregates.realizationCount) * static_cast<std::size_t>(categoryCount), 0.0F);
  return aggregates;
}

bool accumulateRealization(RunAggregates& aggregates, ByteGridView realization, int realizationIndex) {
  const int n = aggregates.categoryCount;
  float* shareRow = aggregates.shareRow(realizationIndex);
  std::fill(shareRow, shareRow + n, 0.0F);

  // Only the counted cells can hold a value: the output area beyond the sample grid
  // holds 0, which does not make a realization invalid.
  for (int row = 1; row <= aggregates.countedRows; ++row) {
    const std::uint8_t* values =
        realization.values + static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(realization.columns);
    for (int column = 0; column < aggregates.countedColumns; ++column) {
      if (values[column] > n) return false;
    }
  }
  ++aggregates.validCount;
  std::array<std::int64_t, MAX_CATEGORIES> cellsOfCategory{};
  switch (aggregates.countBytes) {
    case 1:
      addRealization<std::uint8_t>(aggregates, realization, cellsOfCategory.data());
      break;
    case 2:
      addRealization<std::uint16_t>(aggregates, realization, cellsOfCategory.data());
      break;
    default:
      addRealization<std::uint32_t>(aggregates, realization, cellsOfCategory.data());
      break;
  }
  // The share as the single-precision quotient of the count and totalCells. Formed in
  // double and rounded once to single, it equals the quotient of the two as singles
  // whenever both are exact in single precision (double has more than twice the bits),
  // and stays the nearest single to the true share for the counts beyond 2^24 that
  // large grids reach.
  for (int k = 1; k <= n; ++k) {
    shareRow[k - 1] = static_cast<float>(static_cast<double>(cellsOfCategory[static_cast<std::size_t>(k - 1)]) /
                                         static_cast<double>(aggregates.totalCells));
  }
  return true;
}

void recordRealization(RunAggregates& aggregates, int realizationIndex, bool valid, const float* shares) {
  const auto n = static_cast<std::size_t>(aggregates.categoryCount);
  float* shareRow = aggregates.shareRow(realizationIndex);
  for (std::size_t k = 0; k < n; ++k) shareRow[k] = valid ? shares[k] : 0.0F;
  if (valid) ++aggregates.validCount;
}

float cellProbability(const RunAggregates& aggregates, int category, int column, int row) {
  if (aggregates.validCount == 0 || column > aggregates.countedColumns || row > aggregates.countedRows) return 0.0F;
  return static_cast<float>(aggregates.count(category, column, row)) / static_cast<float>(aggregates.validCount);
}

CellSummary cellSummary(const RunAggregates& aggregates, int column, int row) {
  CellSummary best;
  if (column > aggregates.countedColumns || row > aggregates.countedRows) return best;
  if (aggregates.mask != nullptr && !aggregates.mask->contains(column, row)) return {0, 0.0F};
  // Start from category 1 and 0.0: a strictly greater probability wins, as in OPCON.TXT.
  for (int k = 1; k <= aggregates.categoryCount; ++k) {
    const float probability = cellProbability(aggregates, k, column, row);
    if (probability > best.probability) best = {k, probability};
  }
  return best;
}

namespace {

// The probability of every possible count, count / validCount rounded to single, and
// its rendered field: a map holds no other values.
struct ProbabilityFields {
  std::vector<float> probability;
  std::vector<char> fields;  // 8 characters per count
  const char* field(std::uint32_t count) const { return &fields[static_cast<std::size_t>(count) * 8]; }
};

ProbabilityFields makeProbabilityFields(int validCount) {
  ProbabilityFields table;
  const auto counts = static_cast<std::size_t>(std::max(validCount, 0)) + 1;
  table.probability.resize(counts);
  table.fields.resize(counts * 8);
  std::string field;
  for (std::size_t count = 0; count < counts; ++count) {
    const float probability = validCount > 0 ? static_cast<float>(count) / static_cast<float>(validCount) : 0.0F;
    table.probability[count] = probability;
    field.clear();
    appendFixedField(field, probability);
    std::memcpy(&table.fields[count * 8], field.data(), 8);
  }
  return table;
}

// The most probable category of a counted cell and the index of its count: start from
// category 1 and 0.0; a strictly greater probability wins, so ties keep the lowest.
struct MostProbable {
  int category = 1;
  std::uint32_t count = 0;
};

template <typename Count>
MostProbable mostProbableOf(const Count* cellCounts, int n, const ProbabilityFields& table) {
  MostProbable best;
  float bestValue = 0.0F;
  for (int k = 1; k <= n; ++k) {
    const float probability = table.probability[cellCounts[k - 1]];
    if (probability > bestValue) {
      best = {k, cellCounts[k - 1]};
      bestValue = probability;
    }
  }
  return best;
}

// Appends one row of OPCON.TXT (categories) or maxprob.TXT (probabilities).
template <typename Count>
void appendSummaryRow(std::string& text, const RunAggregates& aggregates, const ProbabilityFields& table, int row,
                      int outputColumns, bool categories, std::vector<std::int32_t>& rowValues) {
  const int n = aggregates.categoryCount;
  const Count* counts = countsAs<Count>(aggregates.counts);
  const int counted = row <= aggregates.countedRows ? aggregates.countedColumns : 0;
  // Beyond the sample grid: probability 0, so category 1 with 0.0.
  const MostProbable beyond;
  if (categories) {
    rowValues.assign(static_cast<std::size_t>(outputColumns), beyond.category);
  } else {
    text.reserve(text.size() + static_cast<std::size_t>(outputColumns) * 8 + 2);
  }
  for (int column = 1; column <= outputColumns; ++column) {
    MostProbable best = beyond;
    bool outsideMask = false;
    if (column <= counted) {
      outsideMask = aggregates.mask != nullptr && !aggregates.mask->contains(column, row);
      if (!outsideMask) {
        best = mostProbableOf(counts + aggregates.cellIndex(column, row) * static_cast<std::size_t>(n), n, table);
      }
    }
    if (categories) {
      rowValues[static_cast<std::size_t>(column - 1)] = outsideMask ? 0 : best.category;
    } else {
      text.append(table.field(outsideMask ? 0 : best.count), 8);
    }
  }
  if (categories) {
    appendIntegerRow(text, rowValues.data(), outputColumns, outputColumns);
  } else {
    text += LINE_END;
  }
}

// A summary file is never replaced: one already there is an earlier run's, and this run's
// files stay beside its files, so the report names them. `addedBefore` are summary files
// this run has written already.
void refuseEarlierSummary(const RunAggregates& aggregates, const std::string& name,
                          const std::vector<std::string>& addedBefore) {
  if (!fileExists(name)) return;
  std::vector<std::string> added;
  for (const std::string& file : existingNumberedFiles()) {
    if (std::find(aggregates.numberedFilesBefore.begin(), aggregates.numberedFilesBefore.end(), file) ==
        aggregates.numberedFilesBefore.end()) {
      added.push_back(file);
    }
  }
  added.insert(added.end(), addedBefore.begin(), addedBefore.end());
  const std::string files = describeNumberedFiles(added);
  throw RunError("opening", name, 0,
                 "the file exists already and is not overwritten: the folder already held a run's outputs; " +
                     (files.empty() ? std::string("this run added no file") : "this run added " + files) +
                     ", beside them",
                 std::strerror(EEXIST));
}

// The row appenders of the summary files, the same on one thread and on several: rows of
// a probability map, of OPCON.TXT and of maxprob.TXT.
template <typename Count>
struct SummaryRows {
  const RunAggregates& aggregates;
  const ProbabilityFields& table;
  int outputColumns;

  void probabilityRow(std::string& text, int row, int category) const {
    const int n = aggregates.categoryCount;
    const Count* counts = countsAs<Count>(aggregates.counts);
    const int counted = row <= aggregates.countedRows ? aggregates.countedColumns : 0;
    text.reserve(text.size() + static_cast<std::size_t>(outputColumns) * 8 + 2);
    const Count* cellCounts =
        counted > 0 ? counts + aggregates.cellIndex(1, row) * static_cast<std::size_t>(n) : nullptr;
    for (int column = 1; column <= counted; ++column, cellCounts += n)
      text.append(table.field(cellCounts[category - 1]), 8);
    for (int column = counted + 1; column <= outputColumns; ++column) text.append(table.field(0), 8);
    text += LINE_END;
  }
  // Rows first..last of OPCON.TXT (categories) or maxprob.TXT.
  void summaryRows(std::string& text, int first, int last, bool categories) const {
    std::vector<std::int32_t> rowValues;
    for (int row = first; row <= last; ++row)
      appendSummaryRow<Count>(text, aggregates, table, row, outputColumns, categories, rowValues);
  }
};

// The bytes of every row of a probability map or maxprob.TXT, and of OPCON.TXT.
std::size_t probabilityRowBytes(int outputColumns) {
  return static_cast<std::size_t>(outputColumns) * REAL_FIELD_WIDTH + LINE_END.size();
}
std::size_t categoryRowBytes(int outputColumns) {
  return CATEGORY_ROW_INDENT + static_cast<std::size_t>(outputColumns) * CATEGORY_FIELD_WIDTH + LINE_END.size();
}

// Writes a grid file of the output area whose rows take `rowBytes` each, through
// appendRows(text, first, last), then closes it and gives it its name. On one thread the
// rows are composed one by one and written in pieces; on several, in bands composed side
// by side and written in order. Either way the file holds the same bytes and is the only
// summary file open, so what the folder keeps after a failure does not depend on the threads.
template <typename AppendRows>
void writeGridFile(OutputFile& file, int outputColumns, int outputRows, int cellSize, std::size_t rowBytes, int threads,
                   const AppendRows& appendRows) {
  if (threads <= 1) {
    composeGridText(
        file.buffer(), outputColumns, outputRows, cellSize,
        [&](std::string& text, int row) { appendRows(text, row, row); }, [&file] { file.flushIfLarge(); });
  } else {
    const GridBandsOutcome outcome =
        writeGridBands(BandedGridFile{&file, outputColumns, outputRows, cellSize, rowBytes, appendRows}, threads);
    if (!outcome.complete) {
      if (outcome.error != 0) file.failWriting(outcome.error);
      throwIfStopRequested();
      // The work ended short of the text, and no stop is asked for any more: an
      // incomplete file never takes its name.
      file.failWriting(EIO);
    }
  }
  file.close();
}

// The summary files in this order, each complete under its name before the next is made:
// the probability maps, OPCON.TXT, maxprob.TXT.
template <typename Count>
void writeSummaries(const RunAggregates& aggregates, int outputColumns, int outputRows, int cellSize, int threads) {
  const ProbabilityFields table = makeProbabilityFields(aggregates.validCount);
  const SummaryRows<Count> rows{aggregates, table, outputColumns};
  // Every probability map is complete before the most probable category is formed.
  for (int k = 1; k <= aggregates.categoryCount; ++k) {
    std::optional<OutputFile> file = OutputFile::createNumberedFile(PROBABILITY_PREFIX);
    if (!file) continue;
    writeGridFile(*file, outputColumns, outputRows, cellSize, probabilityRowBytes(outputColumns), threads,
                  [&rows, k](std::string& text, int first, int last) {
                    for (int row = first; row <= last; ++row) rows.probabilityRow(text, row, k);
                  });
  }
  refuseEarlierSummary(aggregates, MOST_PROBABLE_FILE, {});
  {
    OutputFile file = OutputFile::createNewFile(MOST_PROBABLE_FILE);
    writeGridFile(file, outputColumns, outputRows, cellSize, categoryRowBytes(outputColumns), threads,
                  [&rows](std::string& text, int first, int last) { rows.summaryRows(text, first, last, true); });
  }
  refuseEarlierSummary(aggregates, MAX_PROBABILITY_FILE, {MOST_PROBABLE_FILE});
  {
    OutputFile file = OutputFile::createNewFile(MAX_PROBABILITY_FILE);
    writeGridFile(file, outputColumns, outputRows, cellSize, probabilityRowBytes(outputColumns), threads,
                  [&rows](std::string& text, int first, int last) { rows.summaryRows(text, first, last, false); });
  }
}

}  // namespace

void finishAggregation(const RunAggregates& aggregates, int outputColumns, int outputRows, int cellSize, int threads) {
  switch (aggregates.countBytes) {
    case 1:
      writeSummaries<std::uint8_t>(aggregates, outputColumns, outputRows, cellSize, threads);
      break;
    case 2:
      writeSummaries<std::uint16_t>(aggregates, outputColumns, outputRows, cellSize, threads);
      break;
    default:
      writeSummaries<std::uint32_t>(aggregates, outputColumns, outputRows, cellSize, threads);
      break;
  }
}

}  // namespace catfield
