// The colours of the maps: a palette for categories, a ramp for probabilities, grids drawn as images.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "common/georef.hpp"
#include "common/grid_files.hpp"
#include "common/png_image.hpp"

namespace catfield::tools {

// NODATA (-9999, and fields of asterisks) and the values outside 1..N (0 where the
// samples did not reach, N + 1 where a draw failed) each have a colour of their own,
// unlike every category colour of the palette.
inline constexpr Rgb NODATA_COLOUR{255, 255, 255};
inline constexpr Rgb OUT_OF_RANGE_COLOUR{0, 0, 0};

// The colour of a category (1 or more) in a categorical palette of 20 colours chosen to
// stay distinguishable for the common forms of colour blindness (the first eight most of
// all); categories beyond 20 take the palette again from its start.
Rgb categoryColour(int category);

// The colours of categories 1..count at [k - 1]: the colour the classes of catfield.georef
// give a category (the class file's colour column), else the palette's. Every map, table
// and chart of a run takes its colours from here, so that they agree.
std::vector<Rgb> categoryPalette(int count, const Georeference* georef);

// "#rrggbb" (as normalisedHexColour gives it) as a colour.
Rgb colourOfHex(const std::string& text);

// A perceptually uniform ramp from dark blue-violet (0) through green to yellow (1);
// its lightness rises steadily, so the map reads the same in grey.
Rgb rampColour(double value);

std::string hexColour(Rgb colour);

// The largest whole number of pixels per cell that keeps the map within `targetPixels`
// on its longer side, and at least 1: cells stay square.
int pixelsPerCell(int columns, int rows, int targetPixels);

// A category grid, each cell a square of `scale` pixels, categories 1..N in the palette's
// colours, or in `colours` (one per category, N of them).
RgbImage renderCategoryMap(const LoadedGrid& grid, int categoryCount, int scale);
RgbImage renderCategoryMap(const LoadedGrid& grid, const std::vector<Rgb>& colours, int scale);

// A grid of probabilities on the ramp; NaN and values outside 0..1 show as NODATA.
RgbImage renderProbabilityMap(const LoadedGrid& grid, int scale);

// The ramp from 0 at the left to 1 at the right.
RgbImage renderColourBar(int width, int height);

}  // namespace catfield::tools
