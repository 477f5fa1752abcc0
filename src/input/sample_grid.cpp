// Reads and checks SAMPLES.TXT group by group: the extents, the ignored header, one record per row.
#include "input/sample_grid.hpp"

#include <algorithm>

#include <vector>

#include "core/run_error.hpp"
#include "input/input_file.hpp"

namespace catfield {

void readSamplesFrom(FreeFormatReader& reader, int categoryCount, SampleGrid& samples) {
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
  // file holds costs no more memory than the rows that are there.
  samples.values.clear();
  std::vector<int> valueLines(static_cast<std::size_t>(samples.sampleColumns));
  for (int row = 1; row <= samples.sampleRows; ++row) {
    samples.values.resize(static_cast<std::size_t>(row) * static_cast<std::size_t>(samples.sampleColumns), 0);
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

void readSamples(int categoryCount, SampleGrid& samples) {
  InputFile file(SAMPLES_FILE);
  FreeFormatReader reader(file.stream(), SAMPLES_FILE, file.endOfFileNote());
  readSamplesFrom(reader, categoryCount, samples);
}

}  // namespace catfield
