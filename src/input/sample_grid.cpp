// Reads and checks SAMPLES.TXT group by group: the extents, the ignored header, one record per row.
// SPDX-License-Identifier: MIT
#include "input/sample_grid.hpp"

#include <algorithm>

#include <vector>

#include "core/huge_pages.hpp"
#include "core/run_error.hpp"
#include "input/input_file.hpp"

namespace catfield {

namespace {

// Grows the values' storage to hold `needed` of them, by four times at least (and never past
// the cells the header promises), so that a grid is copied a third of its size over all its
// growth. Each new storage is asked for on huge pages and touched first on `threads` threads:
// a large grid's first touch, the system's finding and zeroing of its pages, is most of its
// reading otherwise. What is touched but not yet read is at most three times what is.
void makeRoomForValues(std::vector<std::int32_t>& values, std::size_t needed, std::size_t promised, int threads) {
  if (values.capacity() >= needed) return;
  constexpr std::size_t LEAST_VALUES = std::size_t{4} << 20;
  const std::size_t capacity = std::min(promised, std::max({needed, 4 * values.capacity(), LEAST_VALUES}));
  std::vector<std::int32_t> grown;
  grown.reserve(capacity);
  adviseHugePages(grown.data(), capacity * sizeof(std::int32_t));
  if (threads > 1) touchOnThreads(grown.data(), capacity * sizeof(std::int32_t), threads);
  grown.assign(values.begin(), values.end());
  values.swap(grown);
}

}  // namespace

void readSamplesFrom(FreeFormatReader& reader, int categoryCount, SampleGrid& samples, int threads) {
  reader.beginGroup();
  reader.readInteger(samples.sampleColumns);
  const int columnsLine = reader.valueLine();
  reader.readInteger(samples.sampleRows);
  const int rowsLine = reader.valueLine();
  reader.endGroup();
  const auto checkExtent = [&](const char* name, std::int32_t value, int line) {
    if (value < 1 || value > MAX_GRID_SIDE) {
      throw RunError("reading", reader.fileName(), line,
                     std::string(name) + " " + std::to_string(value) + " is not allowed (1 to " +
                         std::string(MAX_GRID_SIDE_TEXT) + ")");
    }
  };
  checkExtent("sampleColumns", samples.sampleColumns, columnsLine);
  checkExtent("sampleRows", samples.sampleRows, rowsLine);
  if (samples.cellCount() > MAX_SAMPLE_CELLS) {
    throw RunError("reading", reader.fileName(), rowsLine,
                   "the sample grid of " + std::to_string(samples.sampleColumns) + " x " +
                       std::to_string(samples.sampleRows) + " cells is not allowed (at most " +
                       std::string(MAX_SAMPLE_CELLS_TEXT) + " cells)");
  }

  reader.beginGroup();
  reader.readInteger(samples.ignoredHeader1);
  reader.readInteger(samples.ignoredHeader2);
  reader.endGroup();

  // The grid grows row by row as it is read, so a header that promises more rows than the
  // file holds costs little more memory than the rows that are there.
  samples.values.clear();
  std::vector<int> valueLines(static_cast<std::size_t>(samples.sampleColumns));
  const auto promisedCells = static_cast<std::size_t>(samples.cellCount());
  for (int row = 1; row <= samples.sampleRows; ++row) {
    const std::size_t rowEnd = static_cast<std::size_t>(row) * static_cast<std::size_t>(samples.sampleColumns);
    makeRoomForValues(samples.values, rowEnd, promisedCells, threads);
    samples.values.resize(rowEnd, 0);
    reader.beginGroup();
    for (int column = 1; column <= samples.sampleColumns; ++column) {
      reader.readInteger(samples.sampleValue(column, row));
      valueLines[static_cast<std::size_t>(column - 1)] = reader.valueLine();
      // The copies of a repeated value that fall in this row, in one go: a sparse grid is
      // mostly long runs of uninformed cells.
      const std::int64_t copies = reader.takeRepeatedCopies(samples.sampleColumns - column);
      if (copies > 0) {
        std::int32_t* first = &samples.sampleValue(column, row);
        std::fill(first + 1, first + 1 + copies, *first);
        std::fill_n(valueLines.begin() + column, copies, reader.valueLine());
        column += static_cast<int>(copies);
      }
    }
    reader.endGroup();
    for (int column = 1; column <= samples.sampleColumns; ++column) {
      const std::int32_t value = samples.sampleValue(column, row);
      if (!isUninformedValue(value) && (value < 1 || value > categoryCount)) {
        throw RunError("reading", reader.fileName(), valueLines[static_cast<std::size_t>(column - 1)],
                       "sample value " + std::to_string(value) + " at column " + std::to_string(column) + ", row " +
                           std::to_string(row) + " is not allowed (0, -9999 or a category from 1 to " +
                           std::to_string(categoryCount) + ")");
      }
    }
  }
}

void readSamples(int categoryCount, SampleGrid& samples, int threads) {
  InputFile file(SAMPLES_FILE);
  FreeFormatReader reader(file.stream(), SAMPLES_FILE, file.endOfFileNote());
  readSamplesFrom(reader, categoryCount, samples, threads);
}

}  // namespace catfield
