// The report page's HTML: its figures, tables and proportions chart, self-contained but for its images.
// SPDX-License-Identifier: MIT
#include "report/report_page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/colour_maps.hpp"
#include "report/transiogram_charts.hpp"

namespace catfield::tools {
namespace {

// Four decimals for table cells and tooltips, so 0.25 becomes 0.2500. NaN has no digits to show
// and comes out as the word overflow, which keeps its cell filled.
std::string formatShare(double value) {
  if (std::isnan(value)) return "overflow";
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

// Builds one map as a figure element. extraClass is appended straight after the class name map, so
// a caller must bring the leading blank itself, as " invalid" does. The image name, caption and
// sources are escaped here and must arrive as plain text.
std::string figureHtml(const Figure& figure, const std::string& extraClass = "") {
  std::string caption = "<figcaption>" + escapeHtml(figure.caption);
  // A factor of 1 means one pixel per cell and gets no note. With a factor of 4 and a map of
  // categories the note reads that each pixel shows the most frequent value of a block of 4 × 4
  // cells; a map of quantities says the mean instead, since category numbers cannot be averaged.
  if (figure.factor > 1) {
    caption += "<br><span class=\"factor\" data-factor=\"" + std::to_string(figure.factor) + "\">Downsampled by " +
               std::to_string(figure.factor) + ": each pixel shows " +
               (figure.categorical ? "the most frequent value" : "the mean") + " of a block of " +
               std::to_string(figure.factor) + " &times; " + std::to_string(figure.factor) + " cells.</span>";
  }
  // A caption that is the file's name already (the contact sheet's) does not name it twice.
  if (!figure.sources.empty() && figure.caption.rfind(figure.sources, 0) != 0) {
    caption += "<br><span class=\"source\">Source: " + escapeHtml(figure.sources) + "</span>";
  }
  caption += "</figcaption>";
  // Width and height come from the figure, so the browser reserves the room before the image has
  // loaded. The alt text takes the bare caption, without the notes on downsampling and source.
  return "<figure class=\"map" + extraClass + "\"><img src=\"" + escapeHtml(figure.image) + "\" width=\"" +
         std::to_string(figure.width) + "\" height=\"" + std::to_string(figure.height) + "\" alt=\"" +
         escapeHtml(figure.caption) + "\">" + caption + "</figure>\n";
}

// The ticks go in unescaped because formatNumber may hand over an HTML entity; the label is
// escaped. The style sheet spreads the ticks evenly from end to end, so their values must be
// equally spaced too. Image and tick row belong together: 256 px of image plus a 1 px border on
// each side give the 258 px of the ticks class.
std::string colourBarHtml(const std::string& image,
                          const std::vector<std::string>& ticks = {"0", "0.25", "0.5", "0.75", "1"},
                          const std::string& label = "probability") {
  std::string out = "<figure class=\"colour-bar\"><img src=\"" + escapeHtml(image) +
                    "\" width=\"256\" height=\"16\" alt=\"colour bar of " + escapeHtml(label) +
                    "\"><div class=\"ticks\">";
  for (const std::string& tick : ticks) out += "<span>" + tick + "</span>";
  return out + "</div><figcaption>" + escapeHtml(label) + "</figcaption></figure>\n";
}

// Lists the category colours, then the special ones. The list carries a fixed id, so a page may
// hold one legend; composeReportPage keeps to that by calling this from two branches that exclude
// each other. More than 10 categories switch to the two-column style.
std::string legendHtml(int categoryCount, bool hasMask, const std::vector<std::string>& labels,
                       const std::vector<Rgb>& colours, bool withSampleMark = false) {
  std::string out =
      std::string("<ul class=\"legend") + (categoryCount > 10 ? " long" : "") + "\" id=\"category-legend\">\n";
  // Categories count from 1 and the labels from index 0. A list of labels shorter than
  // categoryCount is allowed: the categories beyond its end show their number.
  for (int k = 1; k <= categoryCount; ++k) {
    const std::string label = static_cast<std::size_t>(k) <= labels.size()
                                  ? "Category " + escapeHtml(labels[static_cast<std::size_t>(k - 1)])
                                  : "Category " + std::to_string(k);
    out += "<li data-category=\"" + std::to_string(k) +
           "\"><span class=\"swatch\" style=\"background:" + hexColour(colourOfCategory(colours, k)) + "\"></span>" +
           label + "</li>\n";
  }
  out += "<li data-legend=\"nodata\"><span class=\"swatch\" style=\"background:" + hexColour(NODATA_COLOUR) +
         "\"></span>NODATA (-9999)" + (hasMask ? ", and cells outside the study area (MASK.TXT)" : "") + "</li>\n";
  // With 5 categories the text reads: outside 1..5, 0 for not simulated, 6 for a failed draw.
  out +=
      "<li data-legend=\"out-of-range\"><span class=\"swatch\" style=\"background:" + hexColour(OUT_OF_RANGE_COLOUR) +
      "\"></span>Value outside 1.." + std::to_string(categoryCount) + " (0: not simulated, " +
      std::to_string(categoryCount + 1) + ": failed draw)</li>\n";
  if (withSampleMark) {
    out += "<li data-legend=\"sample\"><span class=\"swatch\" style=\"background:" + hexColour(SAMPLE_MARK_COLOUR) +
           "\"></span>Sample cell (SAMPLES.TXT)</li>\n";
  }
  return out + "</ul>\n";
}

// A label's words in lines of at most `fits` characters; empty when a word alone is longer.
std::vector<std::string> wrappedLines(const std::string& text, std::size_t fits) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    // The last word has no blank after it: find returns npos, and min turns that into the end of
    // the text.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    // The empty result tells proportionsChartSvg to turn its labels, since a word is not broken.
    // Lengths are counted in bytes, so a UTF-8 letter of two bytes takes the room of two
    // characters.
    if (word.size() > fits) return {};
    // The 1 is the blank between the words. With fits 9, "Fine sand loam" gives "Fine sand" (4 + 1
    // + 4 = 9) and then "loam".
    if (!lines.empty() && lines.back().size() + 1 + word.size() <= fits) {
      lines.back() += " " + word;
    } else if (!word.empty()) {
      lines.push_back(word);
    }
    // Steps over the blank; after the last word this lies one past the end, which ends the loop.
    at = end + 1;
  }
  return lines;
}

// Fixed decimals, or a dash for NaN and the infinities. The dash is an HTML entity, so the result
// must go into the page as it is: passed through escapeHtml it would show as the letters of the
// entity.
std::string formatNumber(double value, int decimals) {
  if (!std::isfinite(value)) return "&ndash;";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A table cell with the mean and, in grey, the range: 3.20 (2.90–3.60) at two decimals. A count of
// 0 means nothing was measured, so the other fields are not looked at.
std::string spreadCell(const Spread& s, int decimals) {
  if (s.count == 0) return "<td>&ndash;</td>";
  return "<td>" + formatNumber(s.mean, decimals) + " <span class=\"range\">(" + formatNumber(s.min, decimals) +
         "&ndash;" + formatNumber(s.max, decimals) + ")</span></td>";
}

// Names the first and last file and the valid share, in the form "first to last (4 valid of 5)",
// or an empty string without files. The result is plain text that the callers escape. It relies on
// realizationFiles being in the order the reader should see.
std::string realizationSources(const CheckResult& check) {
  if (check.realizationFiles.empty()) return "";
  std::string text = check.realizationFiles.front();
  if (check.realizationFiles.size() > 1) text += " to " + check.realizationFiles.back();
  return text + " (" + std::to_string(check.validCount) + " valid of " + std::to_string(check.realizationCount) + ")";
}

// Builds the section in three steps: a panel for each chosen pair of categories, the same pairs
// again by direction if the directions differ enough, and the table of mean lengths with a note on
// its dashes. The per-category vectors of the check are indexed without a test, so the model and
// realization lengths need categoryCount entries each.
std::string transiogramSection(const CheckResult& check, const std::vector<Rgb>& colours) {
  std::string page = "<h2>Transiograms</h2>\n";
  page += "<p class=\"source\">Sources: PARAMETERS.TXT (model, rows normalised as the simulation weighs them)" +
          std::string(check.hasSamples ? ", SAMPLES.TXT (samples)" : "") + ", " +
          escapeHtml(realizationSources(check)) + (check.hasMask ? "; pairs inside MASK.TXT only" : "") + ". Lags 1.." +
          std::to_string(check.maxLag) + " cells, pairs of cells at rounded distance h in all directions.</p>\n";
  // The key is an SVG inside a paragraph on purpose of counting: the page script picks charts that
  // are direct children of the body or of a panels block, so this one is not taken for a chart.
  // Its positions are set by hand, and a longer word here means moving what follows it.
  page +=
      "<p class=\"chart-legend\"><svg width=\"420\" height=\"14\" xmlns=\"http://www.w3.org/2000/svg\">"
      "<line x1=\"0\" x2=\"20\" y1=\"7\" y2=\"7\" stroke=\"#333\"/><text x=\"24\" y=\"11\" "
      "font-size=\"11\">model</text>"
      "<circle cx=\"74\" cy=\"7\" r=\"2.5\" fill=\"none\" stroke=\"#000\"/><text x=\"80\" y=\"11\" "
      "font-size=\"11\">samples</text>"
      "<rect x=\"136\" y=\"2\" width=\"20\" height=\"10\" fill=\"#888\" fill-opacity=\"0.35\"/><line x1=\"136\" "
      "x2=\"156\" y1=\"7\" "
      "y2=\"7\" stroke=\"#888\" stroke-width=\"2\"/><text x=\"160\" y=\"11\" font-size=\"11\">realizations: "
      "min&ndash;max, mean</text>"
      "</svg></p>\n";
  // Chosen once and used for both sets of panels, so the directional ones repeat the same pairs in
  // the same order.
  const std::vector<std::pair<int, int>> pairs = transiogramPanelPairs(check);
  // The sentence tells the reader how the pairs were picked, but the picking is done by
  // transiogramPanelPairs; the two have to agree.
  if (check.categoryCount > 6) {
    page += "<p>" + std::to_string(check.categoryCount) +
            " categories: the auto-transitions, then the pairs whose realizations differ most from the model.</p>\n";
  }
  page += "<div class=\"panels\" id=\"transiograms\">\n";
  for (const auto& [a, b] : pairs) page += transiogramPanelSvg(check, a, b, colours);
  page += "</div>\n";

  const DirectionalDifference difference = directionalDifference(check);
  // Both limits are also printed in the caption below with two decimals, so a limit with a third
  // decimal would be shown rounded.
  constexpr double REALIZATION_LIMIT = 0.05;
  constexpr double SAMPLE_LIMIT = 0.1;
  // Either difference is enough. Realizations at 0.03 and samples at 0.12 draw the panels because
  // 0.12 exceeds 0.1; a value exactly at its limit does not. A NaN compares false and so draws
  // nothing by itself.
  if (difference.realizations > REALIZATION_LIMIT || difference.samplesBeyondNoise > SAMPLE_LIMIT) {
    page +=
        "<h3>East&ndash;west against north&ndash;south</h3>\n<p id=\"directional-caption\">The transitions are not "
        "the same in every direction, so each pair is drawn again with its pairs of cells counted along rows "
        "(east&ndash;west) and along columns (north&ndash;south) apart. The realizations' means differ between the two "
        "by up to " +
        formatNumber(difference.realizations, 3) + ", the samples by up to " +
        formatNumber(difference.samplesBeyondNoise, 3) +
        " beyond their noise (these panels appear when the realizations differ by more than " +
        formatNumber(REALIZATION_LIMIT, 2) + " or the samples by more than " + formatNumber(SAMPLE_LIMIT, 2) +
        " beyond twice the standard error of the difference).</p>\n"
        "<p class=\"chart-legend\"><svg width=\"520\" height=\"14\" xmlns=\"http://www.w3.org/2000/svg\">"
        "<line x1=\"0\" x2=\"20\" y1=\"7\" y2=\"7\" stroke=\"#0072b2\" stroke-width=\"2\"/><text x=\"24\" "
        "y=\"11\" font-size=\"11\">along rows</text>"
        "<line x1=\"92\" x2=\"112\" y1=\"7\" y2=\"7\" stroke=\"#d55e00\" stroke-width=\"2\" "
        "stroke-dasharray=\"5,3\"/><text x=\"116\" y=\"11\" font-size=\"11\">along columns</text>"
        "<circle cx=\"214\" cy=\"7\" r=\"2.5\" fill=\"none\" stroke=\"#000\"/><text x=\"220\" y=\"11\" "
        "font-size=\"11\">samples, rows</text>"
        "<rect x=\"307\" y=\"4.5\" width=\"5\" height=\"5\" fill=\"none\" stroke=\"#000\"/><text x=\"316\" "
        "y=\"11\" font-size=\"11\">samples, columns</text>"
        "<line x1=\"424\" x2=\"444\" y1=\"7\" y2=\"7\" stroke=\"#999\"/><text x=\"448\" y=\"11\" "
        "font-size=\"11\">model</text></svg></p>\n"
        "<div class=\"panels\" id=\"directional-transiograms\">\n";
    // These panels take no category colours: here colour tells rows from columns, as in the key
    // above.
    for (const auto& [a, b] : pairs) page += directionalPanelSvg(check, a, b);
    page += "</div>\n";
  }

  page +=
      "<h2>Mean lengths</h2>\n<p class=\"source\">Mean run length in cells of each category; T(1): the length "
      "the lag-1 matrix of PARAMETERS.TXT implies (not the chain's length that transitions fits), samples from "
      "SAMPLES.TXT where at least half the area is sampled, "
      "realizations: mean (minimum&ndash;maximum) of " +
      escapeHtml(realizationSources(check)) + ".</p>\n";
  page +=
      "<table id=\"mean-lengths\">\n<tr><th>Category</th><th>T(1)</th><th>Samples, rows</th><th>Samples, columns</th>"
      "<th>Realizations, rows</th><th>Realizations, columns</th></tr>\n";
  // Collected while the rows are written, so that the note under the table explains just those
  // kinds of dash that appear in it.
  bool modelDash = false;
  bool sampleDash = false;
  bool realizationDash = false;
  for (int k = 1; k <= check.categoryCount; ++k) {
    const auto i = static_cast<std::size_t>(k - 1);
    modelDash = modelDash || !std::isfinite(check.modelLengths[i]);
    // The sample lengths may be missing altogether. An empty vector for the rows stands for both
    // directions here, so the two sample vectors must be filled together or left empty together.
    sampleDash = sampleDash || check.sampleLengthRows.empty() || !std::isfinite(check.sampleLengthRows[i]) ||
                 !std::isfinite(check.sampleLengthColumns[i]);
    realizationDash =
        realizationDash || check.realizationLengthRows[i].count == 0 || check.realizationLengthColumns[i].count == 0;
    // A missing sample length is passed on as NaN, which formatNumber turns into the dash, so
    // absent and undefined values look alike in the table.
    page += "<tr><td>" + escapeHtml(categoryLabel(check, k)) + "</td><td>" + formatNumber(check.modelLengths[i], 2) +
            "</td><td>" + formatNumber(check.sampleLengthRows.empty() ? std::nan("") : check.sampleLengthRows[i], 2) +
            "</td><td>" +
            formatNumber(check.sampleLengthColumns.empty() ? std::nan("") : check.sampleLengthColumns[i], 2) + "</td>" +
            spreadCell(check.realizationLengthRows[i], 2) + spreadCell(check.realizationLengthColumns[i], 2) +
            "</tr>\n";
  }
  page += "</table>\n";
  // A dash is no value; say which of the reasons holds for this run.
  std::vector<std::string> reasons;
  if (modelDash) {
    reasons.push_back(
        "T(1): the lag-1 matrix keeps the category with probability 1 (or is no matrix of a Markov chain), so it "
        "implies no finite length");
  }
  if (sampleDash) {
    // One finite length among the rows proves that lengths were measured on the samples, so a dash
    // then concerns a single category. Without any, the reason lies with the samples as a whole:
    // too sparse, or not there.
    reasons.push_back(
        check.hasSamples && !check.sampleLengthRows.empty() &&
                std::any_of(check.sampleLengthRows.begin(), check.sampleLengthRows.end(),
                            [](double v) { return std::isfinite(v); })
            ? "samples: the category has no sampled cell in that direction"
            : "samples: " +
                  std::string(check.hasSamples ? "less than half of the area is sampled" : "there is no SAMPLES.TXT") +
                  ", and runs of a sparse grid say nothing of the lengths");
  }
  if (realizationDash) reasons.push_back("realizations: no valid realization holds the category");
  if (!reasons.empty()) {
    page += "<p class=\"source\" id=\"mean-lengths-note\">&ndash; stands for no value. ";
    for (std::size_t r = 0; r < reasons.size(); ++r) {
      std::string reason = reasons[r];
      // Makes each reason a sentence: "samples: ..." becomes "Samples: ...". The cast to unsigned
      // char is needed because toupper is undefined for negative values, which a plain char can
      // hold.
      reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
      page += escapeHtml(reason) + ". ";
    }
    // Each reason ends with a full stop and a blank; this drops the blank after the last one.
    page.pop_back();
    page += "</p>\n";
  }
  return page;
}

// Copied as it stands into the style element of every page. The class names are the link to the
// functions here that write the markup: renaming one means changing both places. The pixelated
// rendering keeps cell edges sharp when the browser enlarges an image.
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
.panels { display: flex; flex-wrap: wrap; gap: 4px; }
.source, .factor { color: #555; font-size: 0.9em; }
.range { color: #777; }
)";

// Measures the finished page in the browser and leaves the results as data attributes on the body;
// nothing visible changes. It waits for load because image sizes and text boxes are not settled
// earlier. A broken image also counts as complete, hence the added test of naturalWidth. Text may
// stick out by half a pixel before it counts as clipped, and each overlapping pair is counted
// once.
const char* PAGE_SCRIPT = R"(
window.addEventListener('load', function () {
  var images = Array.prototype.slice.call(document.images);
  var missing = images.filter(function (image) { return !(image.complete && image.naturalWidth > 0); });
  document.body.setAttribute('data-image-count', String(images.length));
  document.body.setAttribute('data-images-loaded', missing.length === 0 ? 'all' : 'missing ' + missing.length);
  var charts = Array.prototype.slice.call(document.querySelectorAll('body > svg, .panels > svg'));
  var drawn = charts.filter(function (chart) { return chart.getBoundingClientRect().width > 0 && chart.childElementCount > 1; });
  document.body.setAttribute('data-chart-count', String(charts.length));
  document.body.setAttribute('data-charts-drawn', String(drawn.length));
  // The words of each chart as laid out: those that stick out of it, and pairs that overlap.
  var clipped = 0, overlapping = 0;
  charts.forEach(function (chart) {
    var frame = chart.getBoundingClientRect();
    var boxes = Array.prototype.slice.call(chart.querySelectorAll('text')).map(function (t) { return t.getBoundingClientRect(); });
    boxes.forEach(function (box, i) {
      if (box.left < frame.left - 0.5 || box.right > frame.right + 0.5 || box.top < frame.top - 0.5 || box.bottom > frame.bottom + 0.5) ++clipped;
      for (var j = i + 1; j < boxes.length; ++j) {
        var other = boxes[j];
        if (box.left < other.right && other.left < box.right && box.top < other.bottom && other.top < box.bottom) ++overlapping;
      }
    });
  });
  document.body.setAttribute('data-text-clipped', String(clipped));
  document.body.setAttribute('data-text-overlapping', String(overlapping));
  var panels = Array.prototype.slice.call(document.querySelectorAll('svg.transiogram')).map(function (p) { return Math.round(p.getBoundingClientRect().width); });
  document.body.setAttribute('data-narrowest-panel', String(panels.length ? Math.min.apply(null, panels) : 0));
});
)";

}  // namespace

// Works character by character, so the ampersand of a replacement is not escaped again within a
// call: "A<B & C" becomes "A&lt;B &amp; C". A second call on the result would escape it twice, so
// text is escaped once, where it enters the page. Single quotes pass unchanged, which is why
// attributes holding such text must be written in double quotes.
std::string escapeHtml(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Draws two bars per category, target and average, with whiskers for the range. Scale, label
// layout and size are worked out first, because the opening svg tag already needs the final width
// and height. Each series may be empty or shorter than categoryCount; what is missing is left out
// and the rest is drawn. The labels are plain text and escaped here.
std::string proportionsChartSvg(int categoryCount, const std::vector<double>& targets,
                                const std::vector<double>& averages, const std::vector<double>& lowest,
                                const std::vector<double>& highest, const std::vector<std::string>& labels,
                                const std::vector<Rgb>& colours) {
  constexpr int BAR = 14;
  constexpr int PLOT_HEIGHT = 200;
  constexpr int LEFT = 48;
  constexpr int TOP = 44;
  constexpr int MIN_WIDTH = 600;
  // Groups at least two bars and a gap wide, spread over the width of a narrow chart.
  const int group = std::max(2 * BAR + 12, (MIN_WIDTH - LEFT - 20) / std::max(categoryCount, 1));
  // The axis must hold the tallest bar and whisker. The lowest values need no pass of their own,
  // as the highest lie above them. NaN and infinite values are left out, since one of them would
  // spoil the whole scale.
  double largest = 0.0;
  for (const double v : targets)
    if (std::isfinite(v)) largest = std::max(largest, v);
  for (const double v : averages)
    if (std::isfinite(v)) largest = std::max(largest, v);
  for (const double v : highest)
    if (std::isfinite(v)) largest = std::max(largest, v);
  // Without data, or with zeros alone, the logarithm and the divisions below would have no usable
  // value, so the axis then runs to 1.
  if (largest <= 0.0) largest = 1.0;
  // Ticks at a round step (1, 2 or 5 times a power of ten) that gives four to ten of them.
  double step = std::pow(10.0, std::floor(std::log10(largest)));
  while (largest / step < 4.0)
    step /= (largest / (step / 2.0) >= 4.0) ? 2.0 : (largest / (step / 2.5) >= 4.0 ? 2.5 : 5.0);
  // Rounds the axis up to a whole step: 0.62 with step 0.1 ends at 0.7. The small subtraction
  // keeps a quotient that rounding has pushed just above a whole number from adding an empty step.
  const double top = std::ceil(largest / step - 1e-9) * step;
  int width = std::max(LEFT + categoryCount * group + 20, MIN_WIDTH);
  // An empty label is replaced by the category's number just as a missing one is, so no group goes
  // without a name and wrappedLines is not handed an empty text.
  const auto labelOf = [&](int k) {
    const auto i = static_cast<std::size_t>(k - 1);
    return i < labels.size() && !labels[i].empty() ? labels[i] : std::to_string(k);
  };
  // Every label whole: in lines under its group where its words fit the group's width
  // (at 11 px a character is at most 7 px wide), else every label turned down by 40
  // degrees from its group, with the room beneath the axis and to the right that the
  // longest one needs.
  constexpr double CHARACTER = 7.0;
  constexpr int LINE_HEIGHT = 13;
  constexpr std::size_t MOST_LINES = 3;
  // Leaves 6 px between neighbouring labels: a group of 133 px holds 18 characters a line, one of
  // 40 px holds 4. At least 1, so that the cast to an unsigned type gets a positive number.
  const auto fits = static_cast<std::size_t>(std::max((group - 6) / CHARACTER, 1.0));
  std::vector<std::vector<std::string>> wrapped;
  bool turned = false;
  std::size_t longest = 0;
  std::size_t mostLines = 1;
  for (int k = 1; k <= categoryCount; ++k) {
    wrapped.push_back(wrappedLines(labelOf(k), fits));
    longest = std::max(longest, labelOf(k).size());
    // One label that does not fit, or needs more than three lines, turns them all, so the row
    // stays uniform. The wrapped lines are then not used.
    turned = turned || wrapped.back().empty() || wrapped.back().size() > MOST_LINES;
    mostLines = std::max(mostLines, wrapped.back().size());
  }
  // The angle is in radians here: 0.7 is about the 40 degrees of the rotation below, and changing
  // one means changing the other. A longest label of 20 characters is 140 px long and needs 91 +
  // 24 = 115 px beneath the axis when turned. Two upright lines need 2 × 13 + 14 = 40 px.
  const int labelRoom = turned ? static_cast<int>(std::ceil(longest * CHARACTER * std::sin(0.7)) + 24)
                               : static_cast<int>(mostLines) * LINE_HEIGHT + 14;
  const int height = TOP + PLOT_HEIGHT + labelRoom;
  if (turned) {
    // A turned label starts at the centre of its group and runs to the right, so the last group
    // sets the width. With 20 groups of 40 px and 20 characters that is 48 + 760 + 20 + 108 + 10 =
    // 946 px, more than the 868 px of the bars.
    width = std::max(width, LEFT + (categoryCount - 1) * group + group / 2 +
                                static_cast<int>(std::ceil(longest * CHARACTER * std::cos(0.7))) + 10);
  }
  // Scales a value to whole pixels: 0.35 on an axis to 0.7 gives 100 of the 200 px. A value that
  // is not finite gets height 0, because rounding it to an integer would have no defined result.
  auto barHeight = [&](double v) {
    return std::isfinite(v) ? static_cast<int>(std::lround(v / top * PLOT_HEIGHT)) : 0;
  };

  std::string svg = "<svg id=\"proportions-chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" role=\"img\">\n";
  svg += "<title>Target proportions against the averages of the valid realizations</title>\n";
  svg += "<line x1=\"" + std::to_string(LEFT) + "\" y1=\"" + std::to_string(TOP + PLOT_HEIGHT) + "\" x2=\"" +
         std::to_string(width - 10) + "\" y2=\"" + std::to_string(TOP + PLOT_HEIGHT) + "\" stroke=\"#444\"/>\n";
  char text[64];
  // Each tick is computed from its number instead of by adding up steps, so errors do not pile up.
  // The tolerance in the condition keeps the tick at the top when the product comes out slightly
  // larger than the axis end.
  for (int tick = 0; tick * step <= top * (1.0 + 1e-9); ++tick) {
    // SVG counts y downwards, so heights are subtracted from the axis line: 0 lies at 244 and the
    // top of the scale at 44.
    const int y = TOP + PLOT_HEIGHT - static_cast<int>(std::lround(tick * step / top * PLOT_HEIGHT));
    std::snprintf(text, sizeof text, "%.4g", tick * step);
    svg += "<g class=\"tick\"><line x1=\"" + std::to_string(LEFT - 4) + "\" x2=\"" + std::to_string(width - 10) +
           "\" y1=\"" + std::to_string(y) + "\" y2=\"" + std::to_string(y) + "\" stroke=\"#ddd\"/><text x=\"" +
           std::to_string(LEFT - 6) + "\" y=\"" + std::to_string(y + 4) + "\" font-size=\"11\" text-anchor=\"end\">" +
           text + "</text></g>\n";
  }
  for (int k = 1; k <= categoryCount; ++k) {
    // Left edge of the pair of bars, centred in the group. In a group of 133 px the first pair
    // starts at 48 + 52 = 100, with the target from 100 to 114 and the average from 114 to 128.
    const int x = LEFT + (k - 1) * group + (group - 2 * BAR) / 2;
    const auto series = [&](const std::vector<double>& values, int offset, const char* fill, const char* name) {
      // Lets a run without targets or averages keep its other bars. A value that is present but
      // not finite still gets a bar of height 0, whose tooltip tells what it is.
      if (static_cast<int>(values.size()) < k) return;
      const double v = values[static_cast<std::size_t>(k - 1)];
      const int h = barHeight(v);
      svg += "<rect class=\"" + std::string(name) + "\" data-category=\"" + std::to_string(k) + "\" x=\"" +
             std::to_string(x + offset) + "\" y=\"" + std::to_string(TOP + PLOT_HEIGHT - h) + "\" width=\"" +
             std::to_string(BAR) + "\" height=\"" + std::to_string(h) + "\" fill=\"" + fill + "\"><title>" + name +
             " " + escapeHtml(labelOf(k)) + ": " + formatShare(v) + "</title></rect>\n";
    };
    series(targets, 0, "#777777", "target");
    // The string behind c_str() is a temporary that lives until the call ends; series uses it
    // before then and must not keep the pointer.
    series(averages, BAR, hexColour(colourOfCategory(colours, k)).c_str(), "average");
    // Whiskers stand over the middle of the average bar, 21 px from the pair's left edge, and need
    // both ends to be finite. Their caps stop 2 px short of the bar's sides.
    if (static_cast<int>(lowest.size()) >= k && static_cast<int>(highest.size()) >= k) {
      const double low = lowest[static_cast<std::size_t>(k - 1)];
      const double high = highest[static_cast<std::size_t>(k - 1)];
      if (std::isfinite(low) && std::isfinite(high)) {
        const std::string cx = std::to_string(x + BAR + BAR / 2);
        const std::string y1 = std::to_string(TOP + PLOT_HEIGHT - barHeight(low));
        const std::string y2 = std::to_string(TOP + PLOT_HEIGHT - barHeight(high));
        svg += "<g class=\"spread\" data-category=\"" + std::to_string(k) + "\"><title>valid realizations " +
               escapeHtml(labelOf(k)) + ": " + formatShare(low) + " to " + formatShare(high) + "</title><line x1=\"" +
               cx + "\" x2=\"" + cx + "\" y1=\"" + y1 + "\" y2=\"" + y2 + "\" stroke=\"#000\"/><line x1=\"" +
               std::to_string(x + BAR + 2) + "\" x2=\"" + std::to_string(x + 2 * BAR - 2) + "\" y1=\"" + y1 +
               "\" y2=\"" + y1 + "\" stroke=\"#000\"/><line x1=\"" + std::to_string(x + BAR + 2) + "\" x2=\"" +
               std::to_string(x + 2 * BAR - 2) + "\" y1=\"" + y2 + "\" y2=\"" + y2 + "\" stroke=\"#000\"/></g>\n";
      }
    }
    // The whole label under its group, also as a tooltip.
    const std::string centre = std::to_string(x + BAR);
    const std::string below = std::to_string(TOP + PLOT_HEIGHT + 15);
    if (turned) {
      // The rotation turns about the text's own starting point, so the label begins under its
      // group whatever its length. Without that centre it would turn about the corner of the chart
      // and land elsewhere.
      svg += "<text class=\"category-label\" x=\"" + centre + "\" y=\"" + below +
             "\" font-size=\"11\" transform=\"rotate(40 " + centre + " " + below + ")\"><title>" +
             escapeHtml(labelOf(k)) + "</title>" + escapeHtml(labelOf(k)) + "</text>\n";
    } else {
      svg += "<text class=\"category-label\" x=\"" + centre + "\" y=\"" + below +
             "\" font-size=\"11\" text-anchor=\"middle\"><title>" + escapeHtml(labelOf(k)) + "</title>";
      const std::vector<std::string>& lines = wrapped[static_cast<std::size_t>(k - 1)];
      for (std::size_t line = 0; line < lines.size(); ++line) {
        // Setting x again brings every line back to the centre; otherwise it would continue where
        // the last one ended. The dy is relative to the line before, hence 0 first and then the
        // line height.
        svg += "<tspan x=\"" + centre + "\" dy=\"" + (line == 0 ? "0" : std::to_string(LINE_HEIGHT)) + "\">" +
               escapeHtml(lines[line]) + "</tspan>";
      }
      svg += "</text>\n";
    }
  }
  svg += "<rect x=\"" + std::to_string(LEFT) + "\" y=\"6\" width=\"10\" height=\"10\" fill=\"#777777\"/><text x=\"" +
         std::to_string(LEFT + 14) + "\" y=\"15\" font-size=\"11\">target (PARAMETERS.TXT)</text>\n";
  // The averages have no single colour, so category 1 stands for them. Both rows of the key lie
  // within the 44 px kept free above the plot.
  svg += "<rect x=\"" + std::to_string(LEFT) + "\" y=\"22\" width=\"10\" height=\"10\" fill=\"" +
         hexColour(colourOfCategory(colours, 1)) + "\"/><text x=\"" + std::to_string(LEFT + 14) +
         "\" y=\"31\" font-size=\"11\">average of the valid realizations (in the category's colour), whiskers: their "
         "range</text>\n";
  return svg + "</svg>\n";
}

// The run's own colour, or the default from categoryColour beyond the end of the list. Category 0
// takes the default too: 0 - 1 becomes a huge unsigned index, which fails the test.
Rgb colourOfCategory(const std::vector<Rgb>& colours, int category) {
  const auto i = static_cast<std::size_t>(category - 1);
  return i < colours.size() ? colours[i] : categoryColour(category);
}

// Puts the page together from top to bottom as one string and writes no file. The maps, the
// probabilities, the contact sheet and the transiograms appear if the content holds them, while
// the settings line and the proportions heading are there in any case, with a sentence in place of
// missing data. Image names are taken over as given, so they must be relative to where the page
// will lie.
std::string composeReportPage(const ReportContent& content) {
  const int n = content.categoryCount;
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                     escapeHtml(content.title) + "</title>\n<style>" + PAGE_STYLE + "</style>\n<script>" + PAGE_SCRIPT +
                     "</script>\n</head>\n<body>\n";
  page += "<h1>" + escapeHtml(content.title) + "</h1>\n";
  if (content.parameters) {
    const RunParameters& p = *content.parameters;
    page += "<p id=\"run-settings\">" + std::to_string(p.categoryCount) + " categories, seed " +
            std::to_string(p.seed) + ", " + std::to_string(p.realizationCount) + " realizations, output area " +
            std::to_string(p.outputColumns) + " &times; " + std::to_string(p.outputRows) + " cells of size " +
            std::to_string(p.cellSize) + ", search radius " + std::to_string(p.searchRadius) + ", " +
            std::to_string(p.lagTableCount) + " transition matrices.</p>\n";
  } else {
    page += "<p id=\"run-settings\">No PARAMETERS.TXT in the folder; " + std::to_string(n) +
            " categories taken from the outputs.</p>\n";
  }
  for (const std::string& note : content.notes) page += "<p class=\"notes\">" + escapeHtml(note) + "</p>\n";

  if (content.mostProbable) {
    // The map with the sample cells marked stands beside the plain one, sharing its legend.
    page += "<h2>Most probable category</h2>\n<div class=\"row\">\n" + figureHtml(*content.mostProbable) +
            (content.mostProbableWithSamples ? figureHtml(*content.mostProbableWithSamples) : "") +
            legendHtml(n, content.hasMask, content.categoryLabels, content.categoryColours,
                       content.mostProbableWithSamples.has_value()) +
            "</div>\n";
  } else if (!content.realizations.empty()) {
    // The thumbnails of the contact sheet need the legend even when there is no map of the most
    // probable category to carry it.
    page += "<h2>Categories</h2>\n" + legendHtml(n, content.hasMask, content.categoryLabels, content.categoryColours);
  }
  if (content.maximumProbability) {
    page += "<h2>Maximum probability</h2>\n<div class=\"row\">\n" + figureHtml(*content.maximumProbability) +
            colourBarHtml(content.colourBarImage) + "</div>\n";
  }
  if (content.entropy) {
    // With 4 categories this is 2 bits and the ticks read 0, 0.50, 1.00, 1.50 and 2.00. The max
    // keeps the logarithm defined when there are no categories. The bar reuses the probability
    // image, so the entropy map has to run through the same colours from 0 to this value.
    const double bits = std::log2(std::max(n, 1));
    page +=
        "<h2>Uncertainty</h2>\n<p>The Shannon entropy of each cell's categories over the valid realizations, "
        "from 0 (every realization agrees) to log<sub>2</sub> N = " +
        formatNumber(bits, 2) + " bits (every category equally often).</p>\n<div class=\"row\">\n" +
        figureHtml(*content.entropy) +
        colourBarHtml(content.colourBarImage,
                      {"0", formatNumber(bits / 4, 2), formatNumber(bits / 2, 2), formatNumber(3 * bits / 4, 2),
                       formatNumber(bits, 2)},
                      "entropy in bits") +
        "</div>\n";
  }
  if (!content.categoryProbabilities.empty()) {
    // One colour bar above the row serves all the maps, as they share the scale from 0 to 1.
    page += "<h2>Probability of each category</h2>\n" + colourBarHtml(content.colourBarImage) + "<div class=\"row\">\n";
    for (const Figure& figure : content.categoryProbabilities) page += figureHtml(figure);
    page += "</div>\n";
  }
  if (!content.realizations.empty()) {
    page += "<h2>Realizations</h2>\n<div class=\"row sheet\" id=\"contact-sheet\">\n";
    for (const Figure& figure : content.realizations) {
      // The caption is the sole sign of an invalid realization here: whoever builds the figures
      // must put that word in it for the red style to apply, and must keep it out of the others.
      const bool invalid = figure.caption.find("invalid") != std::string::npos;
      page += figureHtml(figure, invalid ? " invalid" : "");
    }
    page += "</div>\n";
    if (!content.realizationsNotShown.empty()) {
      page += "<p id=\"not-shown\">Not shown (the sheet holds the first " +
              std::to_string(content.realizations.size()) + "): ";
      for (std::size_t i = 0; i < content.realizationsNotShown.size(); ++i) {
        page += (i > 0 ? ", " : "") + escapeHtml(content.realizationsNotShown[i]);
      }
      page += ".</p>\n";
    }
  }

  page += "<h2>Proportions</h2>\n";
  std::vector<double> targets;
  if (content.parameters) {
    // Indexes the parameters by n from the content, so proportions must hold at least that many
    // values. Without PARAMETERS.TXT the targets stay empty, which drops their bars and their
    // table row.
    for (int k = 1; k <= n; ++k) targets.push_back(content.parameters->proportions[static_cast<std::size_t>(k - 1)]);
  }
  const std::vector<double> averages = content.proportions ? content.proportions->averages : std::vector<double>{};
  // The spread of the valid realizations: a line of shares all 0 is an invalid one.
  std::vector<double> lowest;
  std::vector<double> highest;
  if (content.proportions) {
    for (const ShareLine& line : content.proportions->realizations) {
      double sum = 0.0;
      // A value that is not finite counts as 1, so a line with an overflow is not mistaken for one
      // of zeros alone. Comparing with exactly 0.0 works because adding zeros gives exactly zero.
      for (const double v : line.shares) sum += std::isfinite(v) ? v : 1.0;
      // Lines with fewer than n shares are passed over as well, since the copy and the loop below
      // read n values.
      if (sum == 0.0 || static_cast<int>(line.shares.size()) < n) continue;
      // The first usable line sets both bounds, so no artificial start value can reach the chart.
      // Lines of 0.2 0.8, then 0.3 0.7, then 0 0 give lowest 0.2 0.7 and highest 0.3 0.8. If no
      // line qualifies both stay empty and no whiskers are drawn.
      if (lowest.empty()) {
        lowest.assign(line.shares.begin(), line.shares.begin() + n);
        highest = lowest;
      }
      for (int k = 0; k < n; ++k) {
        lowest[static_cast<std::size_t>(k)] =
            std::min(lowest[static_cast<std::size_t>(k)], line.shares[static_cast<std::size_t>(k)]);
        highest[static_cast<std::size_t>(k)] =
            std::max(highest[static_cast<std::size_t>(k)], line.shares[static_cast<std::size_t>(k)]);
      }
    }
    page += "<p class=\"source\">Source: proportions.txt" +
            std::string(content.parameters ? " and PARAMETERS.TXT" : "") +
            (content.hasMask ? "; shares over the cells inside MASK.TXT" : "") + ".</p>\n";
  }
  if (!targets.empty() || !averages.empty()) {
    page += proportionsChartSvg(n, targets, averages, lowest, highest, content.categoryLabels, content.categoryColours);
  }
  if (content.proportions) {
    const ProportionsReport& report = *content.proportions;
    page += "<table id=\"proportions-table\">\n<tr><th>Realization</th>";
    for (int k = 1; k <= n; ++k) {
      const auto i = static_cast<std::size_t>(k - 1);
      page += "<th>" + (i < content.categoryLabels.size() ? escapeHtml(content.categoryLabels[i]) : std::to_string(k)) +
              "</th>";
    }
    page += "</tr>\n";
    for (const ShareLine& line : report.realizations) {
      // The same test as for the whiskers, so a row marked invalid is one that they leave out.
      // Change both together.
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
    // The count is optional in the report, and its line is left out rather than guessed from the
    // rows.
    if (report.validCount) page += "<p>Valid realizations: " + std::to_string(*report.validCount) + "</p>\n";
  } else {
    page += "<p>No proportions.txt in the folder.</p>\n";
  }
  if (content.check) page += transiogramSection(*content.check, content.categoryColours);
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace catfield::tools
