#include "report/report_page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/colour_maps.hpp"

namespace catfield::tools {
namespace {

std::string formatShare(double value) {
  if (std::isnan(value)) return "overflow";
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

std::string figureHtml(const Figure& figure, const std::string& extraClass = "") {
  return "<figure class=\"map" + extraClass + "\"><img src=\"" + escapeHtml(figure.image) + "\" width=\"" +
         std::to_string(figure.width) + "\" height=\"" + std::to_string(figure.height) + "\" alt=\"" +
         escapeHtml(figure.caption) + "\"><figcaption>" + escapeHtml(figure.caption) + "</figcaption></figure>\n";
}

std::string colourBarHtml(const std::string& image) {
  return "<figure class=\"colour-bar\"><img src=\"" + escapeHtml(image) +
         "\" width=\"256\" height=\"16\" alt=\"colour bar from probability 0 to 1\">"
         "<div class=\"ticks\"><span>0</span><span>0.25</span><span>0.5</span><span>0.75</span><span>1</span></div>"
         "<figcaption>probability</figcaption></figure>\n";
}

std::string legendHtml(int categoryCount) {
  std::string out = std::string("<ul class=\"legend") + (categoryCount > 10 ? " long" : "") + "\" id=\"category-legend\">\n";
  for (int k = 1; k <= categoryCount; ++k) {
    out += "<li data-category=\"" + std::to_string(k) + "\"><span class=\"swatch\" style=\"background:" +
           hexColour(categoryColour(k)) + "\"></span>Category " + std::to_string(k) + "</li>\n";
  }
  out += "<li data-legend=\"nodata\"><span class=\"swatch\" style=\"background:" + hexColour(NODATA_COLOUR) +
         "\"></span>NODATA (-9999)</li>\n";
  out += "<li data-legend=\"out-of-range\"><span class=\"swatch\" style=\"background:" +
         hexColour(OUT_OF_RANGE_COLOUR) + "\"></span>Value outside 1.." + std::to_string(categoryCount) +
         " (0: not simulated, " + std::to_string(categoryCount + 1) + ": impossible configuration)</li>\n";
  return out + "</ul>\n";
}

const char* PAGE_STYLE = R"(
body { font-family: sans-serif; margin: 1.5em; color: #222; background: #fafafa; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; margin-top: 2em; border-bottom: 1px solid #ccc; }
figure { margin: 0.5em; display: inline-block; vertical-align: top; }
figure img { image-rendering: pixelated; border: 1px solid #888; }
figcaption { font-size: 0.85em; }
.row { display: flex; flex-wrap: wrap; align-items: flex-start; }
.legend { list-style: none; padding: 0; margin: 0.5em 1em; }
.legend.long { columns: 2; }
.legend li { margin: 0.15em 0; white-space: nowrap; }
.swatch { display: inline-block; width: 1em; height: 1em; border: 1px solid #555; margin-right: 0.4em; vertical-align: middle; }
.colour-bar img { border: 1px solid #888; }
.ticks { display: flex; justify-content: space-between; width: 258px; font-size: 0.75em; }
.sheet figure.map img { border-color: #bbb; }
.invalid figcaption { color: #a00; }
table { border-collapse: collapse; font-size: 0.85em; }
td, th { border: 1px solid #ccc; padding: 0.15em 0.5em; text-align: right; }
tr.invalid td { color: #a00; }
.notes { color: #a00; }
)";

const char* PAGE_SCRIPT = R"(
window.addEventListener('load', function () {
  var images = Array.prototype.slice.call(document.images);
  var missing = images.filter(function (image) { return !(image.complete && image.naturalWidth > 0); });
  document.body.setAttribute('data-image-count', String(images.length));
  document.body.setAttribute('data-images-loaded', missing.length === 0 ? 'all' : 'missing ' + missing.length);
});
)";

}  // namespace

std::string escapeHtml(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string proportionsChartSvg(int categoryCount, const std::vector<double>& targets,
                                const std::vector<double>& averages) {
  constexpr int BAR = 14;
  constexpr int GROUP = 2 * BAR + 12;
  constexpr int PLOT_HEIGHT = 200;
  constexpr int LEFT = 40;
  constexpr int TOP = 44;
  double largest = 0.0;
  for (const double v : targets) if (std::isfinite(v)) largest = std::max(largest, v);
  for (const double v : averages) if (std::isfinite(v)) largest = std::max(largest, v);
  if (largest <= 0.0) largest = 1.0;
  const int width = std::max(LEFT + categoryCount * GROUP + 20, 480);
  const int height = TOP + PLOT_HEIGHT + 40;
  auto barHeight = [&](double v) { return std::isfinite(v) ? static_cast<int>(std::lround(v / largest * PLOT_HEIGHT)) : 0; };

  std::string svg = "<svg id=\"proportions-chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" role=\"img\">\n";
  svg += "<title>Target proportions against the averages of the valid realizations</title>\n";
  svg += "<line x1=\"" + std::to_string(LEFT) + "\" y1=\"" + std::to_string(TOP + PLOT_HEIGHT) + "\" x2=\"" +
         std::to_string(width - 10) + "\" y2=\"" + std::to_string(TOP + PLOT_HEIGHT) + "\" stroke=\"#444\"/>\n";
  char text[64];
  std::snprintf(text, sizeof text, "%.3g", largest);
  svg += "<text x=\"4\" y=\"" + std::to_string(TOP + 4) + "\" font-size=\"11\">" + text + "</text>\n";
  svg += "<text x=\"4\" y=\"" + std::to_string(TOP + PLOT_HEIGHT) + "\" font-size=\"11\">0</text>\n";
  for (int k = 1; k <= categoryCount; ++k) {
    const int x = LEFT + (k - 1) * GROUP + 6;
    const auto series = [&](const std::vector<double>& values, int offset, const char* fill, const char* name) {
      if (static_cast<int>(values.size()) < k) return;
      const double v = values[static_cast<std::size_t>(k - 1)];
      const int h = barHeight(v);
      svg += "<rect class=\"" + std::string(name) + "\" data-category=\"" + std::to_string(k) + "\" x=\"" +
             std::to_string(x + offset) + "\" y=\"" + std::to_string(TOP + PLOT_HEIGHT - h) + "\" width=\"" +
             std::to_string(BAR) + "\" height=\"" + std::to_string(h) + "\" fill=\"" + fill + "\"><title>" + name +
             " " + std::to_string(k) + ": " + formatShare(v) + "</title></rect>\n";
    };
    series(targets, 0, "#777777", "target");
    series(averages, BAR, hexColour(categoryColour(k)).c_str(), "average");
    svg += "<text x=\"" + std::to_string(x + BAR - 4) + "\" y=\"" + std::to_string(TOP + PLOT_HEIGHT + 15) +
           "\" font-size=\"11\">" + std::to_string(k) + "</text>\n";
  }
  svg += "<rect x=\"" + std::to_string(LEFT) + "\" y=\"6\" width=\"10\" height=\"10\" fill=\"#777777\"/><text x=\"" +
         std::to_string(LEFT + 14) + "\" y=\"15\" font-size=\"11\">target (PARAMETERS.TXT)</text>\n";
  svg += "<rect x=\"" + std::to_string(LEFT) + "\" y=\"22\" width=\"10\" height=\"10\" fill=\"" +
         hexColour(categoryColour(1)) + "\"/><text x=\"" + std::to_string(LEFT + 14) +
         "\" y=\"31\" font-size=\"11\">average of the valid realizations (in the category's colour)</text>\n";
  return svg + "</svg>\n";
}

std::string composeReportPage(const ReportContent& content) {
  const int n = content.categoryCount;
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                     escapeHtml(content.title) + "</title>\n<style>" + PAGE_STYLE + "</style>\n<script>" + PAGE_SCRIPT +
                     "</script>\n</head>\n<body>\n";
  page += "<h1>" + escapeHtml(content.title) + "</h1>\n";
  if (content.parameters) {
    const RunParameters& p = *content.parameters;
    page += "<p id=\"run-settings\">" + std::to_string(p.categoryCount) + " categories, seed " + std::to_string(p.seed) +
            ", " + std::to_string(p.realizationCount) + " realizations, output area " + std::to_string(p.outputColumns) +
            " &times; " + std::to_string(p.outputRows) + " cells of size " + std::to_string(p.cellSize) +
            ", search radius " + std::to_string(p.searchRadius) + ", " + std::to_string(p.lagTableCount) +
            " transition matrices.</p>\n";
  } else {
    page += "<p id=\"run-settings\">No PARAMETERS.TXT in the folder; " + std::to_string(n) +
            " categories taken from the outputs.</p>\n";
  }
  for (const std::string& note : content.notes) page += "<p class=\"notes\">" + escapeHtml(note) + "</p>\n";

  if (content.mostProbable) {
    page += "<h2>Most probable category</h2>\n<div class=\"row\">\n" + figureHtml(*content.mostProbable) +
            legendHtml(n) + "</div>\n";
  } else if (!content.realizations.empty()) {
    page += "<h2>Categories</h2>\n" + legendHtml(n);
  }
  if (content.maximumProbability) {
    page += "<h2>Maximum probability</h2>\n<div class=\"row\">\n" + figureHtml(*content.maximumProbability) +
            colourBarHtml(content.colourBarImage) + "</div>\n";
  }
  if (!content.categoryProbabilities.empty()) {
    page += "<h2>Probability of each category</h2>\n" + colourBarHtml(content.colourBarImage) + "<div class=\"row\">\n";
    for (const Figure& figure : content.categoryProbabilities) page += figureHtml(figure);
    page += "</div>\n";
  }
  if (!content.realizations.empty()) {
    page += "<h2>Realizations</h2>\n<div class=\"row sheet\" id=\"contact-sheet\">\n";
    for (const Figure& figure : content.realizations) {
      const bool invalid = figure.caption.find("invalid") != std::string::npos;
      page += figureHtml(figure, invalid ? " invalid" : "");
    }
    page += "</div>\n";
  }

  page += "<h2>Proportions</h2>\n";
  std::vector<double> targets;
  if (content.parameters) {
    for (int k = 1; k <= n; ++k) targets.push_back(content.parameters->proportions[static_cast<std::size_t>(k - 1)]);
  }
  const std::vector<double> averages = content.proportions ? content.proportions->averages : std::vector<double>{};
  if (!targets.empty() || !averages.empty()) page += proportionsChartSvg(n, targets, averages);
  if (content.proportions) {
    const ProportionsReport& report = *content.proportions;
    page += "<table id=\"proportions-table\">\n<tr><th>Realization</th>";
    for (int k = 1; k <= n; ++k) page += "<th>" + std::to_string(k) + "</th>";
    page += "</tr>\n";
    for (const ShareLine& line : report.realizations) {
      double sum = 0.0;
      for (const double v : line.shares) sum += std::isfinite(v) ? v : 1.0;
      const bool invalid = sum == 0.0;
      page += std::string("<tr") + (invalid ? " class=\"invalid\" title=\"invalid: left out of the averages\"" : "") +
              "><td>" + std::to_string(line.realization) + (invalid ? " (invalid)" : "") + "</td>";
      for (const double v : line.shares) page += "<td>" + formatShare(v) + "</td>";
      page += "</tr>\n";
    }
    if (!targets.empty()) {
      page += "<tr><th>Target</th>";
      for (const double v : targets) page += "<th>" + formatShare(v) + "</th>";
      page += "</tr>\n";
    }
    page += "<tr><th>Average of valid</th>";
    for (const double v : report.averages) page += "<th>" + formatShare(v) + "</th>";
    page += "</tr>\n</table>\n";
    if (report.validCount) page += "<p>Valid realizations: " + std::to_string(*report.validCount) + "</p>\n";
  } else {
    page += "<p>No proportions.txt in the folder.</p>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace catfield::tools
