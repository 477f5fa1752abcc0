// The sample cells in scan order, informed and pending, from which every realization starts.
#include "sim/sample_cell_lists.hpp"

#include <cstddef>

#include "sim/random_path.hpp"

namespace catfield {

SampleCellLists buildSampleCellLists(const SampleGrid& samples, const StudyAreaMask* mask) {
  SampleCellLists lists;
  const auto columns = static_cast<std::size_t>(samples.sampleColumns);
  lists.pendingWords.assign((static_cast<std::size_t>(samples.cellCount()) + 63) / 64, 0);
  std::int64_t informed = 0;
  for (int row = 1; row <= samples.sampleRows; ++row) {
    for (int column = 1; column <= samples.sampleColumns; ++column) {
      const bool uninformed = isUninformedValue(samples.sampleValue(column, row));
      if (!insideStudyArea(mask, column, row)) {
        if (!uninformed) ++lists.ignoredSamples;
        continue;
      }
      if (uninformed) {
        const std::size_t scan = static_cast<std::size_t>(row - 1) * columns + static_cast<std::size_t>(column - 1);
        lists.pendingWords[scan / 64] |= std::uint64_t{1} << (scan % 64);
        ++lists.pendingCount;
      } else {
        ++informed;
      }
    }
  }
  lists.informedCells = CellList(static_cast<std::size_t>(informed));
  lists.informedCategories.reserve(static_cast<std::size_t>(informed));
  for (int row = 1; row <= samples.sampleRows; ++row) {
    for (int column = 1; column <= samples.sampleColumns; ++column) {
      const std::int32_t value = samples.sampleValue(column, row);
      if (!insideStudyArea(mask, column, row) || isUninformedValue(value)) continue;
      lists.informedCells.append({column, row});
      // Informed sample values are categories 1..N: checked when the samples are read.
      lists.informedCategories.push_back(static_cast<std::uint8_t>(value));
    }
  }
  lists.totalCells = lists.informedCells.count + lists.pendingCount;
  return lists;
}

}  // namespace catfield
