// The report page's HTML: its figures, tables and proportions chart, self-contained but for its images.
// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "check/check_result.hpp"
#include "common/png_image.hpp"
#include "common/run_folder.hpp"
#include "input/run_parameters.hpp"

namespace catfield::tools {

// An image of the page: its file relative to report.html and what it shows.
struct Figure {
  std::string image;
  std::string caption;
  int width = 0;
  int height = 0;
  std::string sources;      // the files the figure shows
  int factor = 1;           // cells per pixel side when the grid is shown downsampled
  bool categorical = true;  // downsampled by the most frequent category, else by the mean
};

struct ReportContent {
  std::string title;
  std::optional<RunParameters> parameters;
  int categoryCount = 0;
  std::optional<Figure> mostProbable;
  std::optional<Figure> mostProbableWithSamples;  // with the sample cells marked
  std::optional<Figure> entropy;
  std::optional<Figure> maximumProbability;
  std::vector<Figure> categoryProbabilities;
  std::vector<Figure> realizations;  // the contact sheet
  std::vector<std::string> realizationsNotShown;
  std::optional<CheckResult> check;  // transiograms and mean lengths
  bool hasMask = false;
  // The label of category k at k - 1 when catfield.georef names the classes ("2: forest
  // (code 41)"); otherwise none, and the categories are shown by number.
  std::vector<std::string> categoryLabels;
  // The colour of category k at k - 1 (categoryPalette: the classes' own where
  // catfield.georef gives them).
  std::vector<Rgb> categoryColours;
  std::optional<ProportionsReport> proportions;
  std::string colourBarImage;
  std::vector<std::string> notes;
};

// report.html: self-contained apart from its own images, with no script or style from
// elsewhere, so it works offline from the file system. A small script of its own marks
// <body data-images-loaded="all"> once every image has loaded, and counts the charts
// (inline SVG) and those drawn with a size and content, for checks in a browser.
std::string composeReportPage(const ReportContent& content);

// The most thumbnails the contact sheet shows; the other realizations are named.
inline constexpr int CONTACT_SHEET_LIMIT = 36;

// The colour that marks a sample cell on the most probable category map.
inline constexpr Rgb SAMPLE_MARK_COLOUR{255, 0, 255};

// The bar chart of target proportions against the averages of the valid
// realizations, as inline SVG; either series may be missing. `lowest` and `highest`
// (empty, or one per category) draw the spread of the valid realizations' shares. The
// groups spread over the chart's width, the share axis has ticks at round steps up to the
// largest value, and each group is named by its entry of `labels` (or its number). The
// averages take the categories' `colours` ([k - 1]; the palette's where it has none).
std::string proportionsChartSvg(int categoryCount, const std::vector<double>& targets,
                                const std::vector<double>& averages, const std::vector<double>& lowest = {},
                                const std::vector<double>& highest = {}, const std::vector<std::string>& labels = {},
                                const std::vector<Rgb>& colours = {});

// The colour of category k: colours[k - 1], or the palette's where `colours` has none.
Rgb colourOfCategory(const std::vector<Rgb>& colours, int category);

std::string escapeHtml(const std::string& text);

}  // namespace catfield::tools
