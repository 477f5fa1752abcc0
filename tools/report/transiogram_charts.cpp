// The report's transiograms as inline SVG panels, over all directions or along rows and columns.
// SPDX-License-Identifier: MIT
#include "report/transiogram_charts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/colour_maps.hpp"
#include "report/report_page.hpp"

namespace catfield::tools {
namespace {

// With these margins the plot area runs from x = 34 to 318 and from y = 38 to 210, so 284 by 172
// px. Frame, curves and points all derive their positions from these constants, so a change here
// moves them together.
constexpr int WIDTH = 330;
constexpr int HEIGHT = 250;
constexpr int LEFT = 34;
constexpr int RIGHT = 12;
constexpr int TOP = 38;  // room for a title of two lines
constexpr int BOTTOM = 40;

// snprintf bounds the text to the buffer, so a very long number is cut off instead of overrunning
// it.
std::string number(double value, int decimals = 1) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Lag 0 lies on the left edge of the plot area and maxLag on the right: with maxLag 10, lag 5
// gives 34 + 284 * 0.5 = 176. The floor of 1 keeps a maxLag of 0 from dividing by zero.
double xOf(const CheckResult& check, double lag) {
  return LEFT + (WIDTH - LEFT - RIGHT) * lag / std::max(check.maxLag, 1);
}
// SVG's y grows downwards, hence 1 - value: 1 lies at y = 38, 0.25 at 167 and 0 at 210. Values
// outside [0, 1] are drawn on the frame's edge. Clamping does not remove a NaN, so callers skip
// values that are not finite first.
double yOf(double value) { return TOP + (HEIGHT - TOP - BOTTOM) * (1.0 - std::clamp(value, 0.0, 1.0)); }

// Ticks at a round step giving about four intervals.
int tickStep(int maxLag) {
  // The division is between integers, so a step is taken while fewer than six whole steps fit:
  // maxLag 29 gives step 5 (29 / 5 = 5), maxLag 30 gives step 10.
  for (const int step : {1, 2, 5, 10, 20, 25, 50, 100, 200, 500, 1000, 2000, 5000, 10000}) {
    if (maxLag / step <= 5) return step;
  }
  // Reached from maxLag 60000 on, where even a step of 10000 would fit six times.
  return 20000;
}

// Whole sizes lose their decimals, so 25 reads "25" and 12.5 reads "12.5"; the tolerance absorbs
// rounding errors in the stored size.
std::string mapUnits(double value) {
  if (std::abs(value - std::round(value)) < 1e-9) return number(value, 0);
  return number(value, 1);
}

// Returns the panel with its <svg> element still open: the caller appends its curves and then the
// closing tag. As SVG paints in document order, the white background and grid lines must come
// before the curves.
std::string frame(const CheckResult& check, int from, int to, const std::string& attributes) {
  // The labels stay unescaped here because the width test below counts their characters; an
  // escaped "&" would count as five. They are escaped wherever they enter the markup.
  const std::string fromLabel = categoryLabel(check, from);
  const std::string toLabel = categoryLabel(check, to);
  const std::string title = "T(" + escapeHtml(fromLabel) + " &#8594; " + escapeHtml(toLabel) + ")";
  std::string svg = "<svg class=\"transiogram\" " + attributes + " xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    std::to_string(WIDTH) + "\" height=\"" + std::to_string(HEIGHT) + "\" role=\"img\">\n<title>" +
                    title + "</title>\n";
  // On one line where it fits the panel (at 12 px a character is at most 7 px wide), else
  // broken after the arrow.
  const bool oneLine = (fromLabel.size() + toLabel.size() + 7) * 7 <= WIDTH - 8;
  svg += "<text class=\"panel-title\" x=\"4\" y=\"14\" font-size=\"12\">";
  // The test passes for labels of up to 39 bytes together: (39 + 7) * 7 = 322 = 330 - 8.
  svg += oneLine ? title
                 : "<tspan x=\"4\" dy=\"0\">T(" + escapeHtml(fromLabel) + " &#8594;</tspan><tspan x=\"4\" dy=\"14\">" +
                       escapeHtml(toLabel) + ")</tspan>";
  svg += "</text>\n";
  const int bottom = HEIGHT - BOTTOM;
  svg += "<rect x=\"" + std::to_string(LEFT) + "\" y=\"" + std::to_string(TOP) + "\" width=\"" +
         std::to_string(WIDTH - LEFT - RIGHT) + "\" height=\"" + std::to_string(bottom - TOP) +
         "\" fill=\"#fff\" stroke=\"#999\"/>\n";
  for (const double v : {0.0, 0.5, 1.0}) {
    // The 4 px shift lowers the text's baseline so that the digits sit about level with their grid
    // line.
    svg += "<text x=\"4\" y=\"" + number(yOf(v) + 4) + "\" font-size=\"10\">" + number(v, 1) + "</text>\n";
    svg += "<line x1=\"" + std::to_string(LEFT) + "\" x2=\"" + std::to_string(WIDTH - RIGHT) + "\" y1=\"" +
           number(yOf(v)) + "\" y2=\"" + number(yOf(v)) + "\" stroke=\"#eee\"/>\n";
  }
  const int step = tickStep(check.maxLag);
  // Ticks start at 0 although the curves start at lag 1; maxLag itself gets a tick only when it is
  // a multiple of the step.
  for (int lag = 0; lag <= check.maxLag; lag += step) {
    const std::string x = number(xOf(check, lag));
    svg += "<line x1=\"" + x + "\" x2=\"" + x + "\" y1=\"" + std::to_string(bottom) + "\" y2=\"" +
           std::to_string(bottom + 3) + "\" stroke=\"#666\"/>\n";
    svg += "<text class=\"lag-cells\" x=\"" + x + "\" y=\"" + std::to_string(bottom + 14) +
           "\" font-size=\"11\" text-anchor=\"middle\">" + std::to_string(lag) + "</text>\n";
  }
  // One row of ticks, in cells; the axis title gives the map units of a cell.
  svg += "<text class=\"lag-axis\" x=\"" + number((LEFT + WIDTH - RIGHT) / 2.0) + "\" y=\"" +
         std::to_string(HEIGHT - 6) +
         "\" font-size=\"11\" fill=\"#444\" text-anchor=\"middle\">lag in cells (1 cell = " + mapUnits(check.cellSize) +
         " map units)</text>\n";
  return svg;
}

// Polylines through the finite values, broken where a lag has none.
std::string lines(const CheckResult& check, const std::vector<double>& values, const std::string& attributes) {
  std::string svg;
  std::string points;
  // Ends the current run of points. An empty run writes nothing, so several missing lags in a row,
  // or a curve without values, leave no empty polylines.
  const auto flush = [&]() {
    if (!points.empty()) svg += "<polyline " + attributes + " fill=\"none\" points=\"" + points + "\"/>\n";
    points.clear();
  };
  for (int lag = 1; lag <= check.maxLag; ++lag) {
    // The value of lag h is stored at h - 1, so `values` must hold at least maxLag entries.
    const double v = values[static_cast<std::size_t>(lag - 1)];
    if (!std::isfinite(v)) {
      flush();
      continue;
    }
    if (!points.empty()) points += ' ';
    points += number(xOf(check, lag));
    points += ',';
    points += number(yOf(v));
  }
  // A run that reaches maxLag meets no gap to end it, so it is written here.
  flush();
  return svg;
}

// Hollow markers centred on the value, which leave the lines beneath them visible. A lag without a
// finite value gets no marker.
std::string points(const CheckResult& check, const std::vector<double>& values, const std::string& cls, bool square) {
  std::string svg;
  for (int lag = 1; lag <= check.maxLag; ++lag) {
    const double v = values[static_cast<std::size_t>(lag - 1)];
    if (!std::isfinite(v)) continue;
    const double x = xOf(check, lag);
    const double y = yOf(v);
    // A rect is placed by its corner, a circle by its centre, so the square moves by half its
    // side.
    if (square) {
      svg += "<rect class=\"" + cls + "\" x=\"" + number(x - 2.5) + "\" y=\"" + number(y - 2.5) +
             "\" width=\"5\" height=\"5\" fill=\"none\" stroke=\"#000\"/>\n";
    } else {
      svg += "<circle class=\"" + cls + "\" cx=\"" + number(x) + "\" cy=\"" + number(y) +
             "\" r=\"2.5\" fill=\"none\" stroke=\"#000\"/>\n";
    }
  }
  return svg;
}

// Starts from NaN at each lag, so empty curves come back as all gaps, and lines() and points()
// then draw nothing for them.
std::vector<double> curve(const CheckResult& check, const TransitionCurves& curves, int from, int to) {
  std::vector<double> values(static_cast<std::size_t>(check.maxLag), std::nan(""));
  if (curves.values.empty()) return values;
  for (int lag = 1; lag <= check.maxLag; ++lag) values[static_cast<std::size_t>(lag - 1)] = curves.at(from, to, lag);
  return values;
}

// `field` selects which member of Spread to read, so minimum, maximum and mean share this code.
// The spreads are addressed with the model's index and must have its layout. A count of 0 leaves
// NaN, which the drawing code treats as a gap.
std::vector<double> spreadCurve(const CheckResult& check, const std::vector<Spread>& spreads, int from, int to,
                                double Spread::*field) {
  std::vector<double> values(static_cast<std::size_t>(check.maxLag), std::nan(""));
  for (int lag = 1; lag <= check.maxLag; ++lag) {
    const Spread& s = spreads[check.model.index(from, to, lag)];
    if (s.count > 0) values[static_cast<std::size_t>(lag - 1)] = s.*field;
  }
  return values;
}

std::string attributes(int from, int to, const char* kind) {
  return "data-from=\"" + std::to_string(from) + "\" data-to=\"" + std::to_string(to) + "\" data-kind=\"" + kind + "\"";
}

}  // namespace

// Six categories give 36 panels; seven give 7 auto-transitions and, with the default `extra`, at
// most 12 more. The ranking is followed in its given order, so it must already start with the
// largest differences.
std::vector<std::pair<int, int>> transiogramPanelPairs(const CheckResult& check, int extra) {
  const int n = check.categoryCount;
  std::vector<std::pair<int, int>> pairs;
  if (n <= 6) {
    for (int a = 1; a <= n; ++a) {
      for (int b = 1; b <= n; ++b) pairs.emplace_back(a, b);
    }
    return pairs;
  }
  for (int k = 1; k <= n; ++k) pairs.emplace_back(k, k);
  int added = 0;
  for (const PairDifference& d : check.ranking) {
    if (added == extra) break;
    // Auto-transitions are in the list already, and entries without lags are passed over; neither
    // uses up a place of `extra`.
    if (d.from == d.to || d.lags == 0) continue;
    pairs.emplace_back(d.from, d.to);
    ++added;
  }
  return pairs;
}

// Layers are painted from back to front: band, mean, model, samples.
std::string transiogramPanelSvg(const CheckResult& check, int from, int to, const std::vector<Rgb>& colours) {
  const std::string colour = hexColour(colourOfCategory(colours, to));
  std::string svg = frame(check, from, to, attributes(from, to, "all"));
  // The band: up along the maxima, back along the minima, one polygon per run of lags with values.
  const std::vector<double> low = spreadCurve(check, check.realizationsAll, from, to, &Spread::min);
  const std::vector<double> high = spreadCurve(check, check.realizationsAll, from, to, &Spread::max);
  // The loop has no step of its own: each pass moves `lag` past a gap or past a whole run. With
  // values at lags 1, 2 and 4, it draws one polygon for 1 to 2 and another for 4. Testing `low` is
  // enough, as both curves are filled under the same count test.
  for (int lag = 1; lag <= check.maxLag;) {
    if (!std::isfinite(low[static_cast<std::size_t>(lag - 1)])) {
      ++lag;
      continue;
    }
    int last = lag;
    while (last + 1 <= check.maxLag && std::isfinite(low[static_cast<std::size_t>(last)])) ++last;
    std::string polygon;
    for (int h = lag; h <= last; ++h)
      polygon += number(xOf(check, h)) + "," + number(yOf(high[static_cast<std::size_t>(h - 1)])) + " ";
    for (int h = last; h >= lag; --h)
      polygon += number(xOf(check, h)) + "," + number(yOf(low[static_cast<std::size_t>(h - 1)])) + " ";
    // A band of one lag is a vertical stroke, so it shows as a line too.
    svg += "<polygon class=\"band\" points=\"" + polygon + "\" fill=\"" + colour +
           "\" fill-opacity=\"0.35\" stroke=\"" + colour + "\" stroke-opacity=\"0.5\"/>\n";
    lag = last + 1;
  }
  svg += lines(check, spreadCurve(check, check.realizationsAll, from, to, &Spread::mean),
               "class=\"mean\" stroke=\"" + colour + "\" stroke-width=\"2\"");
  svg += lines(check, curve(check, check.model, from, to), "class=\"model\" stroke=\"#333\" stroke-width=\"1.2\"");
  svg += points(check, curve(check, check.samplesAll, from, to), "samples", false);
  return svg + "</svg>\n";
}

// The colours are fixed, as they tell the directions apart and not the categories. Dashes and
// square markers also set the columns apart from the rows without relying on colour.
std::string directionalPanelSvg(const CheckResult& check, int from, int to) {
  std::string svg = frame(check, from, to, attributes(from, to, "directions"));
  svg += lines(check, curve(check, check.model, from, to), "class=\"model\" stroke=\"#999\" stroke-width=\"1\"");
  svg += lines(check, spreadCurve(check, check.realizationsRows, from, to, &Spread::mean),
               "class=\"rows\" stroke=\"#0072b2\" stroke-width=\"2\"");
  svg += lines(check, spreadCurve(check, check.realizationsColumns, from, to, &Spread::mean),
               "class=\"columns\" stroke=\"#d55e00\" stroke-width=\"2\" stroke-dasharray=\"5,3\"");
  svg += points(check, curve(check, check.samplesRows, from, to), "samples-rows", false);
  svg += points(check, curve(check, check.samplesColumns, from, to), "samples-columns", true);
  return svg + "</svg>\n";
}

// One flat index i addresses the same (lag, from, to) in the model, both spreads and both sample
// curves, so they must share one layout. Differences with no comparable entries stay 0.
DirectionalDifference directionalDifference(const CheckResult& check) {
  DirectionalDifference difference;
  for (std::size_t i = 0; i < check.model.values.size(); ++i) {
    const Spread& rows = check.realizationsRows[i];
    const Spread& columns = check.realizationsColumns[i];
    if (rows.count > 0 && columns.count > 0) {
      difference.realizations = std::max(difference.realizations, std::abs(rows.mean - columns.mean));
    }
    if (!check.samplesRows.values.empty()) {
      const double r = check.samplesRows.values[i];
      const double c = check.samplesColumns.values[i];
      // Samples come last in the pass, so skipping here loses nothing of the realizations'
      // comparison above.
      if (!std::isfinite(r) || !std::isfinite(c)) continue;
      const double gap = std::abs(r - c);
      difference.samples = std::max(difference.samples, gap);
      // Entries are (lag, from, to) with `to` innermost; the pairs are counted per (lag, from).
      const std::size_t row = i / static_cast<std::size_t>(check.categoryCount);
      // Stays true when there are no pair counts for this entry, so its gap then counts
      // unfiltered.
      bool beyondNoise = true;
      if (row < check.samplesRowsPairs.size() && row < check.samplesColumnsPairs.size()) {
        const auto rows = static_cast<double>(check.samplesRowsPairs[row]);
        const auto columns = static_cast<double>(check.samplesColumnsPairs[row]);
        // Shares 0.7 and 0.4 from 50 pairs each pool to 0.55 and give a noise of about 0.20, so
        // the gap of 0.3 counts. From 10 pairs each the noise is about 0.44 and it does not.
        const double pooled = (r * rows + c * columns) / (rows + columns);
        const double noise = 2.0 * std::sqrt(pooled * (1.0 - pooled) * (1.0 / rows + 1.0 / columns));
        beyondNoise = std::min(rows, columns) >= DIRECTION_PAIRS && gap > noise;
      }
      if (beyondNoise) difference.samplesBeyondNoise = std::max(difference.samplesBeyondNoise, gap);
    }
  }
  return difference;
}

}  // namespace catfield::tools
