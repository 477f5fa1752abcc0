// The limits every input is checked against, with the texts their reports show.
// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

namespace catfield {

// The bounds every input is checked against when it is read. Storage is sized by the
// run itself, never by these. Each has its number as text beside it, for the reports
// that name it; the build checks that the two agree.
//
// Categories 1..98: a failed draw is stored as N + 1, which must still show in the
// 2-character field of a category grid (99).
inline constexpr int MAX_CATEGORIES = 98;
inline constexpr std::string_view MAX_CATEGORIES_TEXT = "98";
// Columns and rows of the sample grid and of the output area.
inline constexpr int MAX_GRID_SIDE = 100000;
inline constexpr std::string_view MAX_GRID_SIDE_TEXT = "100000";
// Cells of the sample grid: scan positions are signed 32-bit.
inline constexpr std::int64_t MAX_SAMPLE_CELLS = 2147483647;
inline constexpr std::string_view MAX_SAMPLE_CELLS_TEXT = "2147483647";
inline constexpr int MAX_REALIZATIONS = 1000000;
inline constexpr std::string_view MAX_REALIZATIONS_TEXT = "1000000";
// Lag indices of the transition matrix records.
inline constexpr int MAX_LAG_INDEX = 65535;
inline constexpr std::string_view MAX_LAG_INDEX_TEXT = "65535";
// Numbered files of a run (REALIZnn.TXT, PROBnn.TXT): two digits, 01..99.
inline constexpr int MAX_NUMBERED_FILES = 99;
inline constexpr std::string_view MAX_NUMBERED_FILES_TEXT = "99";
// The search radii an estimate of the transition tables accepts. A window of radius 2 is
// the smallest that holds a lag; 46341 is the largest whose farthest cell, its corner
// (46340, 46340), still has a lag index (65535). A run itself takes any radius.
inline constexpr int MIN_ESTIMATE_SEARCH_RADIUS = 2;
inline constexpr std::string_view MIN_ESTIMATE_SEARCH_RADIUS_TEXT = "2";
inline constexpr int MAX_ESTIMATE_SEARCH_RADIUS = 46341;
inline constexpr std::string_view MAX_ESTIMATE_SEARCH_RADIUS_TEXT = "46341";

// Whether `text` is the decimal form of the positive `value`.
constexpr bool isDecimalFormOf(std::string_view text, std::int64_t value) {
  for (std::size_t i = text.size(); i-- > 0; value /= 10) {
    if (value == 0 || text[i] != static_cast<char>('0' + value % 10)) return false;
  }
  return !text.empty() && value == 0;
}
static_assert(isDecimalFormOf(MAX_CATEGORIES_TEXT, MAX_CATEGORIES));
static_assert(isDecimalFormOf(MAX_GRID_SIDE_TEXT, MAX_GRID_SIDE));
static_assert(isDecimalFormOf(MAX_SAMPLE_CELLS_TEXT, MAX_SAMPLE_CELLS));
static_assert(isDecimalFormOf(MAX_REALIZATIONS_TEXT, MAX_REALIZATIONS));
static_assert(isDecimalFormOf(MAX_LAG_INDEX_TEXT, MAX_LAG_INDEX));
static_assert(isDecimalFormOf(MAX_NUMBERED_FILES_TEXT, MAX_NUMBERED_FILES));
static_assert(isDecimalFormOf(MIN_ESTIMATE_SEARCH_RADIUS_TEXT, MIN_ESTIMATE_SEARCH_RADIUS));
static_assert(isDecimalFormOf(MAX_ESTIMATE_SEARCH_RADIUS_TEXT, MAX_ESTIMATE_SEARCH_RADIUS));

// The largest category (1..MAX_CATEGORIES) among the values, 0 when none is one.
inline int largestCategory(std::span<const std::int32_t> values) {
  std::int32_t largest = 0;
  for (const std::int32_t value : values) {
    if (value >= 1 && value <= MAX_CATEGORIES) largest = std::max(largest, value);
  }
  return largest;
}

// Marks an unsampled cell in the sample file (with 0) and the NODATA_value of every grid.
inline constexpr std::int32_t NODATA_VALUE = -9999;

}  // namespace catfield
