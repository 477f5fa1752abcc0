#include "input/sample_grid.hpp"

#include <array>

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
                     std::string(name) + " " + std::to_string(value) + " is not allowed (1 to 500)");
    }
  };
  checkExtent("sampleColumns", samples.sampleColumns, columnsLine);
  checkExtent("sampleRows", samples.sampleRows, rowsLine);

  reader.beginGroup();
  reader.readInteger(samples.ignoredHeader1);
  reader.readInteger(samples.ignoredHeader2);
  reader.endGroup();

  std::array<int, MAX_GRID_SIDE> valueLines{};
  for (int row = 1; row <= samples.sampleRows; ++row) {
    reader.beginGroup();
    for (int column = 1; column <= samples.sampleColumns; ++column) {
      reader.readInteger(samples.sampleValue(column, row));
      valueLines[static_cast<std::size_t>(column - 1)] = reader.valueLine();
    }
    reader.endGroup();
    for (int column = 1; column <= samples.sampleColumns; ++column) {
      const std::int32_t value = samples.sampleValue(column, row);
      if (!isUninformedValue(value) && (value < 1 || value > categoryCount)) {
        throw RunError("reading", reader.fileName(), valueLines[static_cast<std::size_t>(column - 1)],
                       "sample value " + std::to_string(value) + " at column " +
                           std::to_string(column) + ", row " + std::to_string(row) +
                           " is not allowed (0, -9999 or a category from 1 to " +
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
