// The sample cells in scan order, informed and pending, from which every realization starts.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

#include "core/grid_types.hpp"
#include "input/sample_grid.hpp"
#include "input/study_area_mask.hpp"

namespace catfield {

// The cell lists of the samples in scan order, built once: every realization starts
// from them.
struct SampleCellLists {
  CellList informedCells;                        // the informed sample cells of the study area
  std::vector<std::uint8_t> informedCategories;  // their categories, in the same order
  int pendingCount = 0;
  int totalCells = 0;                       // informed and pending cells together
  std::vector<std::uint64_t> pendingWords;  // the scan positions of the pending cells as bits
  std::int64_t ignoredSamples = 0;          // informed sample cells outside the mask
};
SampleCellLists buildSampleCellLists(const SampleGrid& samples, const StudyAreaMask* mask = nullptr);

}  // namespace catfield
