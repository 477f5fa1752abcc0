// A map with its legend drawn beside it in one image: a title, the classes or a colour bar, and a scale bar.
// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/colour_maps.hpp"
#include "common/png_image.hpp"

namespace catfield::tools {

// One line of the legend: a swatch of the colour (or a transparent one, as the map's
// cells outside the study area are) and its label.
struct LegendEntry {
  Rgb colour;
  bool transparent = false;
  std::string label;
};

struct MapLegend {
  std::string title;
  std::vector<LegendEntry> entries;
  // A probability map: the ramp as a bar from barLow to barHigh, named barLabel, above the entries.
  bool colourBar = false;
  std::string barLow = "0";
  std::string barHigh = "1";
  std::string barLabel = "probability";
  // The scale bar: pixels per map unit, and the unit's name ("m"; "cells" where the size is not known).
  double pixelsPerUnit = 1.0;
  std::string unit = "cells";
};

namespace legend_drawing {

// A font of 5 x 7 pixels for the printable ASCII characters (32..126): five columns per
// glyph, the lowest bit the top row. Other bytes of a UTF-8 name show as "?", once per
// character.
inline constexpr std::array<std::uint8_t, 475> GLYPHS = {{
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5F, 0x00, 0x00, 0x00, 0x07, 0x00, 0x07, 0x00, 0x14, 0x7F, 0x14, 0x7F,
    0x14, 0x24, 0x2A, 0x7F, 0x2A, 0x12, 0x23, 0x13, 0x08, 0x64, 0x62, 0x36, 0x49, 0x55, 0x22, 0x50, 0x00, 0x05, 0x03,
    0x00, 0x00, 0x00, 0x1C, 0x22, 0x41, 0x00, 0x00, 0x41, 0x22, 0x1C, 0x00, 0x08, 0x2A, 0x1C, 0x2A, 0x08, 0x08, 0x08,
    0x3E, 0x08, 0x08, 0x00, 0x50, 0x30, 0x00, 0x00, 0x08, 0x08, 0x08, 0x08, 0x08, 0x00, 0x60, 0x60, 0x00, 0x00, 0x20,
    0x10, 0x08, 0x04, 0x02, 0x3E, 0x51, 0x49, 0x45, 0x3E, 0x00, 0x42, 0x7F, 0x40, 0x00, 0x42, 0x61, 0x51, 0x49, 0x46,
    0x21, 0x41, 0x45, 0x4B, 0x31, 0x18, 0x14, 0x12, 0x7F, 0x10, 0x27, 0x45, 0x45, 0x45, 0x39, 0x3C, 0x4A, 0x49, 0x49,
    0x30, 0x01, 0x71, 0x09, 0x05, 0x03, 0x36, 0x49, 0x49, 0x49, 0x36, 0x06, 0x49, 0x49, 0x29, 0x1E, 0x00, 0x36, 0x36,
    0x00, 0x00, 0x00, 0x56, 0x36, 0x00, 0x00, 0x08, 0x14, 0x22, 0x41, 0x00, 0x14, 0x14, 0x14, 0x14, 0x14, 0x00, 0x41,
    0x22, 0x14, 0x08, 0x02, 0x01, 0x51, 0x09, 0x06, 0x32, 0x49, 0x79, 0x41, 0x3E, 0x7E, 0x11, 0x11, 0x11, 0x7E, 0x7F,
    0x49, 0x49, 0x49, 0x36, 0x3E, 0x41, 0x41, 0x41, 0x22, 0x7F, 0x41, 0x41, 0x22, 0x1C, 0x7F, 0x49, 0x49, 0x49, 0x41,
    0x7F, 0x09, 0x09, 0x09, 0x01, 0x3E, 0x41, 0x49, 0x49, 0x7A, 0x7F, 0x08, 0x08, 0x08, 0x7F, 0x00, 0x41, 0x7F, 0x41,
    0x00, 0x20, 0x40, 0x41, 0x3F, 0x01, 0x7F, 0x08, 0x14, 0x22, 0x41, 0x7F, 0x40, 0x40, 0x40, 0x40, 0x7F, 0x02, 0x0C,
    0x02, 0x7F, 0x7F, 0x04, 0x08, 0x10, 0x7F, 0x3E, 0x41, 0x41, 0x41, 0x3E, 0x7F, 0x09, 0x09, 0x09, 0x06, 0x3E, 0x41,
    0x51, 0x21, 0x5E, 0x7F, 0x09, 0x19, 0x29, 0x46, 0x46, 0x49, 0x49, 0x49, 0x31, 0x01, 0x01, 0x7F, 0x01, 0x01, 0x3F,
    0x40, 0x40, 0x40, 0x3F, 0x1F, 0x20, 0x40, 0x20, 0x1F, 0x3F, 0x40, 0x38, 0x40, 0x3F, 0x63, 0x14, 0x08, 0x14, 0x63,
    0x07, 0x08, 0x70, 0x08, 0x07, 0x61, 0x51, 0x49, 0x45, 0x43, 0x00, 0x7F, 0x41, 0x41, 0x00, 0x02, 0x04, 0x08, 0x10,
    0x20, 0x00, 0x41, 0x41, 0x7F, 0x00, 0x04, 0x02, 0x01, 0x02, 0x04, 0x40, 0x40, 0x40, 0x40, 0x40, 0x00, 0x01, 0x02,
    0x04, 0x00, 0x20, 0x54, 0x54, 0x54, 0x78, 0x7F, 0x48, 0x44, 0x44, 0x38, 0x38, 0x44, 0x44, 0x44, 0x20, 0x38, 0x44,
    0x44, 0x48, 0x7F, 0x38, 0x54, 0x54, 0x54, 0x18, 0x08, 0x7E, 0x09, 0x01, 0x02, 0x0C, 0x52, 0x52, 0x52, 0x3E, 0x7F,
    0x08, 0x04, 0x04, 0x78, 0x00, 0x44, 0x7D, 0x40, 0x00, 0x20, 0x40, 0x44, 0x3D, 0x00, 0x7F, 0x10, 0x28, 0x44, 0x00,
    0x00, 0x41, 0x7F, 0x40, 0x00, 0x7C, 0x04, 0x18, 0x04, 0x78, 0x7C, 0x08, 0x04, 0x04, 0x78, 0x38, 0x44, 0x44, 0x44,
    0x38, 0x7C, 0x14, 0x14, 0x14, 0x08, 0x08, 0x14, 0x14, 0x18, 0x7C, 0x7C, 0x08, 0x04, 0x04, 0x08, 0x48, 0x54, 0x54,
    0x54, 0x20, 0x04, 0x3F, 0x44, 0x40, 0x20, 0x3C, 0x40, 0x40, 0x20, 0x7C, 0x1C, 0x20, 0x40, 0x20, 0x1C, 0x3C, 0x40,
    0x30, 0x40, 0x3C, 0x44, 0x28, 0x10, 0x28, 0x44, 0x0C, 0x50, 0x50, 0x50, 0x3C, 0x44, 0x64, 0x54, 0x4C, 0x44, 0x00,
    0x08, 0x36, 0x41, 0x00, 0x00, 0x00, 0x7F, 0x00, 0x00, 0x00, 0x41, 0x36, 0x08, 0x00, 0x08, 0x04, 0x08, 0x10, 0x08,
}};

inline constexpr int TEXT_SCALE = 2;                // each font pixel a square of 2
inline constexpr int ADVANCE = 6 * TEXT_SCALE;      // a glyph and a column of space
inline constexpr int TEXT_HEIGHT = 8 * TEXT_SCALE;  // seven rows and the descenders' room
inline constexpr int MARGIN = 12;
inline constexpr int SWATCH = 16;
inline constexpr int LINE = 22;
inline constexpr Rgb INK{0x22, 0x22, 0x22};
inline constexpr Rgb FRAME{0x88, 0x88, 0x88};
inline constexpr Rgb BACKGROUND{255, 255, 255};

// The characters to draw: printable ASCII as it is, every other UTF-8 character as "?".
inline std::string printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte <= 126) {
      out += c;
    } else if ((byte & 0xC0) != 0x80) {
      out += '?';
    }
  }
  return out;
}

inline int textWidth(const std::string& text) { return static_cast<int>(printable(text).size()) * ADVANCE; }

struct Canvas {
  RgbImage image;
  void set(int x, int y, Rgb colour, std::uint8_t opacity = 255) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    const std::size_t pixel =
        static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x);
    image.pixels[pixel] = colour;
    if (!image.alpha.empty()) image.alpha[pixel] = opacity;
  }
  void fill(int x0, int y0, int width, int height, Rgb colour, std::uint8_t opacity = 255) {
    for (int y = y0; y < y0 + height; ++y) {
      for (int x = x0; x < x0 + width; ++x) set(x, y, colour, opacity);
    }
  }
  void outline(int x0, int y0, int width, int height, Rgb colour) {
    fill(x0, y0, width, 1, colour);
    fill(x0, y0 + height - 1, width, 1, colour);
    fill(x0, y0, 1, height, colour);
    fill(x0 + width - 1, y0, 1, height, colour);
  }
  // Text with its top-left corner at (x, y).
  void text(int x, int y, const std::string& words, Rgb colour = INK) {
    for (const char c : printable(words)) {
      const std::size_t glyph = static_cast<std::size_t>(static_cast<unsigned char>(c) - 32) * 5;
      for (int column = 0; column < 5; ++column) {
        const std::uint8_t bits = GLYPHS[glyph + static_cast<std::size_t>(column)];
        for (int row = 0; row < 8; ++row) {
          if ((bits >> row) & 1U) fill(x + column * TEXT_SCALE, y + row * TEXT_SCALE, TEXT_SCALE, TEXT_SCALE, colour);
        }
      }
      x += ADVANCE;
    }
  }
};

// The longest round length (1, 2 or 5 times a power of ten) in map units whose bar is
// at most `pixels` long, and at least 1 pixel.
inline double roundLength(double pixels, double pixelsPerUnit) {
  const double most = pixels / pixelsPerUnit;
  double step = std::pow(10.0, std::floor(std::log10(most)));
  for (const double factor : {5.0, 2.0, 1.0}) {
    if (factor * step <= most) return factor * step;
  }
  return step;
}

inline std::string lengthText(double length) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", length);
  return text;
}

}  // namespace legend_drawing

// The map framed, under its title, with the legend's entries (below a colour bar for a
// probability map) to its right and a scale bar beneath it, on white. The map's
// transparent cells stay transparent; the rest of the image is opaque.
inline RgbImage composeMapWithLegend(const RgbImage& map, const MapLegend& legend) {
  using namespace legend_drawing;
  constexpr int BAR_WIDTH = 160;
  constexpr int BAR_HEIGHT = 14;
  const int mapLeft = MARGIN + 1;
  const int mapTop = MARGIN + TEXT_HEIGHT + 10 + 1;
  const int legendLeft = mapLeft + map.width + 1 + 2 * MARGIN;
  int legendWidth = 0;
  int legendHeight = 0;
  if (legend.colourBar) {
    legendWidth =
        std::max({BAR_WIDTH + 2, textWidth(legend.barLabel), textWidth(legend.barLow + " " + legend.barHigh)});
    legendHeight = TEXT_HEIGHT + 6 + BAR_HEIGHT + 2 + 6 + TEXT_HEIGHT + 14;
  }
  for (const LegendEntry& entry : legend.entries) {
    legendWidth = std::max(legendWidth, SWATCH + 8 + textWidth(entry.label));
    legendHeight += LINE;
  }
  const double barUnits = roundLength(std::max(map.width / 3.0, 1.0), legend.pixelsPerUnit);
  const int barPixels = std::max(1, static_cast<int>(std::lround(barUnits * legend.pixelsPerUnit)));
  const std::string scaleText = lengthText(barUnits) + " " + legend.unit;
  const int scaleTop = mapTop + map.height + 1 + 10;
  const int width = std::max({legendLeft + legendWidth + MARGIN, MARGIN + textWidth(legend.title) + MARGIN,
                              mapLeft + barPixels + 8 + textWidth(scaleText) + MARGIN});
  const int height = std::max(scaleTop + TEXT_HEIGHT + MARGIN, mapTop + legendHeight + MARGIN);

  Canvas canvas{RgbImage(width, height, BACKGROUND)};
  if (!map.alpha.empty()) canvas.image.alpha.assign(canvas.image.pixels.size(), 255);
  canvas.text(MARGIN, MARGIN, legend.title);
  canvas.outline(mapLeft - 1, mapTop - 1, map.width + 2, map.height + 2, FRAME);
  for (int y = 0; y < map.height; ++y) {
    for (int x = 0; x < map.width; ++x) {
      const std::size_t pixel =
          static_cast<std::size_t>(y) * static_cast<std::size_t>(map.width) + static_cast<std::size_t>(x);
      canvas.set(mapLeft + x, mapTop + y, map.pixels[pixel], map.alpha.empty() ? 255 : map.alpha[pixel]);
    }
  }

  int y = mapTop;
  if (legend.colourBar) {
    canvas.text(legendLeft, y, legend.barLabel);
    y += TEXT_HEIGHT + 6;
    canvas.outline(legendLeft, y, BAR_WIDTH + 2, BAR_HEIGHT + 2, FRAME);
    for (int x = 0; x < BAR_WIDTH; ++x) {
      canvas.fill(legendLeft + 1 + x, y + 1, 1, BAR_HEIGHT, rampColour(static_cast<double>(x) / (BAR_WIDTH - 1)));
    }
    y += BAR_HEIGHT + 2 + 6;
    canvas.text(legendLeft, y, legend.barLow);
    canvas.text(legendLeft + BAR_WIDTH + 2 - textWidth(legend.barHigh), y, legend.barHigh);
    y += TEXT_HEIGHT + 14;
  }
  for (const LegendEntry& entry : legend.entries) {
    canvas.fill(legendLeft + 1, y + 1, SWATCH - 2, SWATCH - 2, entry.transparent ? BACKGROUND : entry.colour,
                entry.transparent ? 0 : 255);
    canvas.outline(legendLeft, y, SWATCH, SWATCH, INK);
    canvas.text(legendLeft + SWATCH + 8, y + 1, entry.label);
    y += LINE;
  }

  // The scale bar: a bar with end ticks, its length beside it.
  const int barY = scaleTop + TEXT_HEIGHT / 2;
  canvas.fill(mapLeft, barY - 1, barPixels, 3, INK);
  canvas.fill(mapLeft, barY - 5, 2, 10, INK);
  canvas.fill(mapLeft + barPixels - 2, barY - 5, 2, 10, INK);
  canvas.text(mapLeft + barPixels + 8, scaleTop + 1, scaleText);
  return canvas.image;
}

}  // namespace catfield::tools
