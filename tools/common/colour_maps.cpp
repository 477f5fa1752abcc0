// The colours of the maps: a palette for categories, a ramp for probabilities, grids drawn as images.
// SPDX-License-Identifier: MIT
#include "common/colour_maps.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace catfield::tools {
namespace {

// Turns grid cells into pixels. Category values pick a colour from a palette, either this fixed
// one or one that a georeference overrides, while probabilities go through a polynomial ramp. Both
// map renderers share one loop that paints each cell as a square block and asks a callable for its
// colour, so the handling of missing and out-of-range values sits in those callables. The colour
// bar uses the same ramp as the probability map, so the two agree.
constexpr std::array<Rgb, 20> CATEGORY_PALETTE = {{
    {0xE6, 0x9F, 0x00}, {0x56, 0xB4, 0xE9}, {0x00, 0x9E, 0x73}, {0xF0, 0xE4, 0x42}, {0x00, 0x72, 0xB2},
    {0xD5, 0x5E, 0x00}, {0xCC, 0x79, 0xA7}, {0x33, 0x22, 0x88}, {0xDD, 0xCC, 0x77}, {0x11, 0x77, 0x33},
    {0x88, 0xCC, 0xEE}, {0x88, 0x22, 0x55}, {0x44, 0xAA, 0x99}, {0x99, 0x99, 0x33}, {0xAA, 0x44, 0x99},
    {0xCC, 0x66, 0x77}, {0x66, 0x99, 0xCC}, {0x99, 0x77, 0x00}, {0xEE, 0x99, 0xAA}, {0x66, 0x33, 0x33},
}};

// Clamps before scaling, since a fitted polynomial can stray outside 0..1 and the result must fit
// 8 bits; 0.5 gives 127.5, rounded to 128.
std::uint8_t channel(double value) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

// One channel of the ramp as a polynomial in the value, fitted to the ramp's table.
double rampPolynomial(const std::array<double, 7>& c, double t) {
  // Horner's scheme, with the constant term first in the array.
  return c[0] + t * (c[1] + t * (c[2] + t * (c[3] + t * (c[4] + t * (c[5] + t * c[6])))));
}

}  // namespace

Rgb categoryColour(int category) {
  // Colours repeat after the 20th: category 21 gives 20 % 20 = 0, the colour of category 1.
  return CATEGORY_PALETTE[static_cast<std::size_t>(category - 1) % CATEGORY_PALETTE.size()];
}

std::vector<Rgb> categoryPalette(int count, const Georeference* georef) {
  std::vector<Rgb> colours;
  for (int k = 1; k <= count; ++k) {
    const std::string own = georef != nullptr ? categoryColourText(*georef, k) : std::string();
    // The fallback is chosen per category, so own and fixed colours can mix and entry k - 1 still
    // belongs to category k.
    colours.push_back(own.empty() ? categoryColour(k) : colourOfHex(own));
  }
  return colours;
}

Rgb colourOfHex(const std::string& text) {
  const auto channelAt = [&](std::size_t at) {
    return static_cast<std::uint8_t>(std::stoi(text.substr(at, 2), nullptr, 16));
  };
  // Offset 0 holds the '#', so the text must have the form #rrggbb; "#E69F00" gives 230, 159, 0.
  return {channelAt(1), channelAt(3), channelAt(5)};
}

Rgb rampColour(double value) {
  static constexpr std::array<double, 7> RED = {0.2777273272234177, 0.1050930431085774, -0.3308618287255563,
                                                -4.634230498983486, 6.228269936347081,  4.776384997670288,
                                                -5.435455855934631};
  static constexpr std::array<double, 7> GREEN = {0.005407344544966578, 1.404613529898575, 0.214847559468213,
                                                  -5.799100973351585,   14.17993336680509, -13.74514537774601,
                                                  4.645852612178535};
  static constexpr std::array<double, 7> BLUE = {0.3340998053353061, 1.384590162594685, 0.09509516302823659,
                                                 -19.33244095627987, 56.69055260068105, -65.35303263337234,
                                                 26.3124352495832};
  const double t = std::clamp(value, 0.0, 1.0);
  return {channel(rampPolynomial(RED, t)), channel(rampPolynomial(GREEN, t)), channel(rampPolynomial(BLUE, t))};
}

std::string hexColour(Rgb colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
  return text;
}

int pixelsPerCell(int columns, int rows, int targetPixels) {
  // The 1 keeps the divisor positive for an empty grid.
  const int longer = std::max({columns, rows, 1});
  // Rounds down: 1000 pixels for 400 cells give 2. A grid longer than the target still gets 1, so
  // its image exceeds the target.
  return std::max(1, targetPixels / longer);
}

namespace {

template <typename ColourOf>
RgbImage renderCells(const LoadedGrid& grid, int scale, ColourOf colourOf) {
  RgbImage image(std::max(grid.columns * scale, 1), std::max(grid.rows * scale, 1), NODATA_COLOUR);
  for (int row = 1; row <= grid.rows; ++row) {
    for (int column = 1; column <= grid.columns; ++column) {
      const Rgb colour = colourOf(column, row);
      // Cells count from 1 and pixels from 0: row 3 at scale 4 covers y = 8 to 11.
      for (int y = (row - 1) * scale; y < row * scale; ++y) {
        for (int x = (column - 1) * scale; x < column * scale; ++x) image.at(x, y) = colour;
      }
    }
  }
  return image;
}

}  // namespace

RgbImage renderCategoryMap(const LoadedGrid& grid, int categoryCount, int scale) {
  return renderCategoryMap(grid, categoryPalette(categoryCount, nullptr), scale);
}

RgbImage renderCategoryMap(const LoadedGrid& grid, const std::vector<Rgb>& colours, int scale) {
  const auto categoryCount = static_cast<std::int32_t>(colours.size());
  return renderCells(grid, scale, [&](int column, int row) {
    const std::int32_t value = grid.category(column, row);
    // Tested before the range check, so this value gets the no-data colour whatever the palette's
    // size.
    if (value == OVERFLOW_FIELD_VALUE) return NODATA_COLOUR;
    if (value < 1 || value > categoryCount) return OUT_OF_RANGE_COLOUR;
    return colours[static_cast<std::size_t>(value - 1)];
  });
}

RgbImage renderProbabilityMap(const LoadedGrid& grid, int scale) {
  return renderCells(grid, scale, [&](int column, int row) {
    const float value = grid.real(column, row);
    // Written as a negation so that NaN, which fails both comparisons, is also drawn as no data.
    if (!(value >= 0.0F && value <= 1.0F)) return NODATA_COLOUR;
    return rampColour(value);
  });
}

RgbImage renderColourBar(int width, int height) {
  RgbImage image(width, height);
  for (int x = 0; x < width; ++x) {
    // Dividing by width - 1 makes the last column exactly 1; a width of 1 would divide by zero, so
    // it takes 0.
    const Rgb colour = rampColour(width > 1 ? static_cast<double>(x) / (width - 1) : 0.0);
    for (int y = 0; y < height; ++y) image.at(x, y) = colour;
  }
  return image;
}

}  // namespace catfield::tools
