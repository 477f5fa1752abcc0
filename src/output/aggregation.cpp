// The counts, shares and summary files of a run.
// SPDX-License-Identifier: MIT
#include "output/aggregation.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/huge_pages.hpp"
#include "core/run_error.hpp"
#include "core/stop_request.hpp"
#include "core/threads_for_pieces.hpp"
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

// Adds rows first..last of a valid realization to the counts and to its category totals
// (which start at 0).
template <typename Count>
void addRealization(RunAggregates& aggregates, ByteGridView realization, int first, int last,
                    std::int64_t* cellsOfCategory) {
  Count* counts = countsAs<Count>(aggregates.counts);
  const auto n = static_cast<std::size_t>(aggregates.categoryCount);
  for (int row = first; row <= last; ++row) {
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
                                int realizationCount, std::int64_t totalCells, const StudyAreaMask* mask, int threads) {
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
                    std::uint8_t{0}, threads);
  aggregates.shares.assign(
      static_cast<std::size_t>(aggregates.realizationCount) * static_cast<std::size_t>(categoryCount), 0.0F);
  return aggregates;
}

namespace {

// Below this many counted cells a band, a thread would cost more than it saves.
constexpr std::int64_t ACCUMULATE_BAND_CELLS = std::int64_t{1} << 20;

}  // namespace

bool accumulateRealization(RunAggregates& aggregates, ByteGridView realization, int realizationIndex, int threads) {
  const int n = aggregates.categoryCount;
  float* shareRow = aggregates.shareRow(realizationIndex);
  std::fill(shareRow, shareRow + n, 0.0F);

  // Bands of rows, each counted into cells no other band has and its own totals; the
  // totals are integers, so their sum does not depend on the bands.
  const std::int64_t counted = std::int64_t{aggregates.countedColumns} * aggregates.countedRows;
  const int bands = static_cast<int>(std::clamp<std::int64_t>(counted / ACCUMULATE_BAND_CELLS, 1,
                                                              std::max(std::min(threads, aggregates.countedRows), 1)));
  const int bandRows = (aggregates.countedRows + bands - 1) / std::max(bands, 1);
  const auto rowsOf = [&](int band) {
    return std::pair<int, int>{band * bandRows + 1, std::min((band + 1) * bandRows, aggregates.countedRows)};
  };

  // Only the counted cells can hold a value: the output area beyond the sample grid
  // holds 0, which does not make a realization invalid. Nothing is counted unless every
  // band is valid.
  std::vector<std::uint8_t> bandValid(static_cast<std::size_t>(bands), 1);
  runPiecesOnThreads(bands, [&](int band) {
    const auto [first, last] = rowsOf(band);
    for (int row = first; row <= last; ++row) {
      const std::uint8_t* values =
          realization.values + static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(realization.columns);
      for (int column = 0; column < aggregates.countedColumns; ++column) {
        if (values[column] > n) {
          bandValid[static_cast<std::size_t>(band)] = 0;
          return;
        }
      }
    }
  });
  if (std::find(bandValid.begin(), bandValid.end(), 0) != bandValid.end()) return false;
  ++aggregates.validCount;
  std::vector<std::array<std::int64_t, MAX_CATEGORIES>> bandCells(static_cast<std::size_t>(bands));
  runPiecesOnThreads(bands, [&](int band) {
    const auto [first, last] = rowsOf(band);
    std::int64_t* cellsOfCategory = bandCells[static_cast<std::size_t>(band)].data();
    switch (aggregates.countBytes) {
      case 1:
        addRealization<std::uint8_t>(aggregates, realization, first, last, cellsOfCategory);
        break;
      case 2:
        addRealization<std::uint16_t>(aggregates, realization, first, last, cellsOfCategory);
        break;
      default:
        addRealization<std::uint32_t>(aggregates, realization, first, last, cellsOfCategory);
        break;
    }
  });
  std::array<std::int64_t, MAX_CATEGORIES> cellsOfCategory{};
  for (const auto& cells : bandCells) {
    for (int k = 0; k < n; ++k) cellsOfCategory[static_cast<std::size_t>(k)] += cells[static_cast<std::size_t>(k)];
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

// The rows of the summary files from the counts, the same on one thread and on several.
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

  // Rows first..last of the file.
  void append(std::string& text, const SummaryFile& file, int first, int last) const {
    if (file.kind == SummaryKind::ProbabilityMap) {
      for (int row = first; row <= last; ++row) probabilityRow(text, row, file.category);
      return;
    }
    std::vector<std::int32_t> rowValues;
    for (int row = first; row <= last; ++row) {
      appendSummaryRow<Count>(text, aggregates, table, row, outputColumns, file.kind == SummaryKind::MostProbable,
                              rowValues);
    }
  }
};

// The summary files in the table's order, each complete under its name before the next
// is made.
template <typename Count>
void writeSummaries(const RunAggregates& aggregates, int outputColumns, int outputRows, int cellSize, int threads) {
  const ProbabilityFields table = makeProbabilityFields(aggregates.validCount);
  const SummaryRows<Count> rows{aggregates, table, outputColumns};
  std::vector<std::string> namedBefore;  // OPCON.TXT and maxprob.TXT as this run writes them
  // A map takes the first free number, and gets no file where all 99 are taken; OPCON.TXT
  // and maxprob.TXT are made new, never replacing an earlier run's.
  const auto create = [&](const SummaryFile& summary) -> std::optional<OutputFile> {
    if (summary.kind == SummaryKind::ProbabilityMap) return OutputFile::createNumberedFile(PROBABILITY_PREFIX);
    const std::string& name = summaryFileName(summary);
    refuseEarlierSummary(aggregates, name, namedBefore);
    std::optional<OutputFile> file(OutputFile::createNewFile(name));
    namedBefore.push_back(name);
    return file;
  };
  for (const SummaryFile& summary : summaryFiles(aggregates.categoryCount)) {
    std::optional<OutputFile> file = create(summary);
    if (!file) continue;
    writeGridFile(
        {&*file, outputColumns, outputRows, cellSize, summaryRowBytes(summary, outputColumns),
         [&rows, &summary](std::string& text, int first, int last) { rows.append(text, summary, first, last); }},
        threads);
  }
}

}  // namespace

std::vector<SummaryFile> summaryFiles(int categoryCount) {
  std::vector<SummaryFile> files;
  for (int k = 1; k <= categoryCount; ++k) files.push_back({SummaryKind::ProbabilityMap, k});
  files.push_back({SummaryKind::MostProbable, 0});
  files.push_back({SummaryKind::MaxProbability, 0});
  return files;
}

const std::string& summaryFileName(const SummaryFile& file) {
  switch (file.kind) {
    case SummaryKind::ProbabilityMap:
      return PROBABILITY_PREFIX;
    case SummaryKind::MostProbable:
      return MOST_PROBABLE_FILE;
    default:
      return MAX_PROBABILITY_FILE;
  }
}

std::size_t summaryRowBytes(const SummaryFile& file, int columns) {
  return file.kind == SummaryKind::MostProbable ? categoryRowBytes(columns) : probabilityRowBytes(columns);
}

void appendSummaryRows(std::string& text, const SummaryFile& file, const SummaryArrays& arrays, int first, int last) {
  const auto columns = static_cast<std::size_t>(std::max(arrays.columns, 0));
  const std::size_t cells = columns * static_cast<std::size_t>(std::max(arrays.rows, 0));
  std::vector<std::int32_t> values;
  for (int row = first; row <= last; ++row) {
    const std::size_t start = static_cast<std::size_t>(row - 1) * columns;
    switch (file.kind) {
      case SummaryKind::ProbabilityMap: {
        const float* layer = arrays.probabilities + static_cast<std::size_t>(file.category - 1) * cells;
        for (std::size_t column = 0; column < columns; ++column) appendFixedField(text, layer[start + column]);
        text += LINE_END;
        break;
      }
      case SummaryKind::MostProbable:
        values.assign(arrays.mostProbable + start, arrays.mostProbable + start + columns);
        appendIntegerRow(text, values.data(), static_cast<int>(columns), static_cast<int>(columns));
        break;
      case SummaryKind::MaxProbability:
        for (std::size_t column = 0; column < columns; ++column)
          appendFixedField(text, arrays.maxProbability[start + column]);
        text += LINE_END;
        break;
    }
  }
}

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
