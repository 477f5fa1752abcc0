// The sample grid: the extents and categories of SAMPLES.TXT, with the test for a cell to simulate.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/capacities.hpp"
#include "core/processor_count.hpp"
#include "input/free_format_reader.hpp"

namespace catfield {

inline const std::string SAMPLES_FILE = "SAMPLES.TXT";

// The sampled categories. 0 and NODATA_VALUE mark a cell to simulate; any other value
// is an informed cell of that category (checked to lie in 1..N when read).
struct SampleGrid {
  std::int32_t sampleColumns = 0;
  std::int32_t sampleRows = 0;
  std::int32_t ignoredHeader1 = 0;
  std::int32_t ignoredHeader2 = 0;
  std::vector<std::int32_t> values;  // sampleColumns x sampleRows, rows outer

  std::int32_t& sampleValue(int column, int row) { return values[index(column, row)]; }
  std::int32_t sampleValue(int column, int row) const { return values[index(column, row)]; }
  std::size_t index(int column, int row) const {
    return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(sampleColumns) +
           static_cast<std::size_t>(column - 1);
  }
  std::int64_t cellCount() const {
    return static_cast<std::int64_t>(sampleColumns) * static_cast<std::int64_t>(sampleRows);
  }
};

inline bool isUninformedValue(std::int32_t value) { return value == 0 || value == NODATA_VALUE; }

// Reads the groups of the sample file from `reader`; sample values must be 0, -9999
// or a category 1..categoryCount. Throws RunError on any fault. The values' storage is
// touched first on up to `threads` threads (by default every processor the process may
// use); the values, the errors and the messages are the same for any number.
void readSamplesFrom(FreeFormatReader& reader, int categoryCount, SampleGrid& samples,
                     int threads = availableProcessorCount());

// Opens SAMPLES.TXT in the working directory (creating it empty when it is missing),
// reads it and closes it.
void readSamples(int categoryCount, SampleGrid& samples, int threads = availableProcessorCount());

}  // namespace catfield
