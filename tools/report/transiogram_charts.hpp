#pragma once

#include <string>
#include <utility>
#include <vector>

#include "check/check_result.hpp"

namespace catfield::tools {

// The pairs (from, to) that get a panel: all N^2 for N up to 6; for larger N the
// auto-transitions and then the `extra` other pairs that differ most from the model.
std::vector<std::pair<int, int>> transiogramPanelPairs(const CheckResult& check, int extra = 12);

// One panel as inline SVG: the model as a line, the samples as points, the valid
// realizations as a band from their minimum to their maximum with their mean as a line;
// lags on the horizontal axis in cells and, beneath, in map units (lag x cell size).
std::string transiogramPanelSvg(const CheckResult& check, int from, int to);

// The same pair along rows and along columns: the realizations' means as two lines and
// the samples as two kinds of points, with the model for reference.
std::string directionalPanelSvg(const CheckResult& check, int from, int to);

// The largest difference between the two directions, over the entries where both have
// a value: of the realizations' means, and of the samples.
struct DirectionalDifference {
  double realizations = 0.0;
  double samples = 0.0;
};
DirectionalDifference directionalDifference(const CheckResult& check);

}  // namespace catfield::tools
