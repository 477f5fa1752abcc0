#pragma once

#include <optional>
#include <string>
#include <vector>

#include "input/run_parameters.hpp"
#include "common/run_folder.hpp"

namespace catfield::tools {

// An image of the page: its file relative to report.html and what it shows.
struct Figure {
  std::string image;
  std::string caption;
  int width = 0;
  int height = 0;
};

struct ReportContent {
  std::string title;
  std::optional<RunParameters> parameters;
  int categoryCount = 0;
  std::optional<Figure> mostProbable;
  std::optional<Figure> maximumProbability;
  std::vector<Figure> categoryProbabilities;
  std::vector<Figure> realizations;
  std::optional<ProportionsReport> proportions;
  std::string colourBarImage;
  std::vector<std::string> notes;
};

// report.html: self-contained apart from its own images, with no script or style from
// elsewhere, so it works offline from the file system. A small script of its own marks
// <body data-images-loaded="all"> once every image has loaded, for checks in a browser.
std::string composeReportPage(const ReportContent& content);

// The bar chart of target proportions against the averages of the valid
// realizations, as inline SVG; either series may be missing.
std::string proportionsChartSvg(int categoryCount, const std::vector<double>& targets,
                                const std::vector<double>& averages);

std::string escapeHtml(const std::string& text);

}  // namespace catfield::tools
