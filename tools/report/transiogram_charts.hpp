// The report's transiograms as inline SVG panels, over all directions or along rows and columns.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "check/check_result.hpp"
#include "common/png_image.hpp"

namespace catfield::tools {

// The pairs (from, to) that get a panel: all N^2 for N up to 6; for larger N the
// auto-transitions and then the `extra` other pairs that differ most from the model.
std::vector<std::pair<int, int>> transiogramPanelPairs(const CheckResult& check, int extra = 12);

// One panel as inline SVG: the model as a line, the samples as points, the valid
// realizations as a band from their minimum to their maximum with their mean as a line;
// lags on the horizontal axis in cells, with the cell's size in map units in the axis title. The
// band and the mean take the colour of `to` (colours[to - 1], or the palette's).
std::string transiogramPanelSvg(const CheckResult& check, int from, int to, const std::vector<Rgb>& colours = {});

// The same pair along rows and along columns: the realizations' means as two lines and
// the samples as two kinds of points, with the model for reference.
std::string directionalPanelSvg(const CheckResult& check, int from, int to);

// The largest difference between the two directions, over the entries where both have
// a value: of the realizations' means, and of the samples; and of the samples only where
// it exceeds twice the standard error of the difference of two shares from their pairs
// (the pooled share p over n_rows and n_columns pairs: 2 sqrt(p (1 - p) (1/n_rows +
// 1/n_columns))) and both shares come from at least DIRECTION_PAIRS pairs, so that a few
// pairs' scattered 0s and 1s do not count as a direction.
inline constexpr double DIRECTION_PAIRS = 10.0;
struct DirectionalDifference {
  double realizations = 0.0;
  double samples = 0.0;
  double samplesBeyondNoise = 0.0;
};
DirectionalDifference directionalDifference(const CheckResult& check);

}  // namespace catfield::tools
