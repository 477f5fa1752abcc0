// The rules both passes share: the marginal draw, the path's index and the study area's test.
// SPDX-License-Identifier: MIT
#pragma once

#include <array>

#include "core/capacities.hpp"
#include "input/run_parameters.hpp"
#include "input/study_area_mask.hpp"

namespace catfield {

// Cumulative marginal proportions c(1..N) at indices 0..N-1, normalised by their sum.
using MarginalCumulative = std::array<double, MAX_CATEGORIES>;

// Sums the proportions in double in category order, then divides each partial sum by
// the total, so that c(N) is exactly 1. The proportions are checked to have a positive
// sum when the parameters are read.
MarginalCumulative formMarginalCumulative(const RunParameters& parameters);

// Position (1..pendingCount) addressed by a path value: pendingCount * pathUniform + 1
// truncated, in double where the product and the sum are exact.
inline int drawnIndexFor(int pendingCount, float pathUniform) {
  return static_cast<int>(static_cast<double>(pendingCount) * static_cast<double>(pathUniform) + 1.0);
}

// Whether a cell of the sample area is simulated: every cell without a mask.
inline bool insideStudyArea(const StudyAreaMask* mask, int column, int row) {
  return mask == nullptr || mask->contains(column, row);
}

}  // namespace catfield
