// catfield.georef as JSON: where the grid lies in the world, the classes its categories stand for.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace catfield::tools {

inline const std::string GEOREFERENCE_FILE = "catfield.georef";

// One class of the source data: its code there, the category 1..N it has in catfield's
// files, its name (the code as text when the source names none) and the colour the class
// file gives it ("#rrggbb", or empty for the palette's). Several codes may share one
// category; the first of them with a colour gives the category's.
struct GeoClass {
  std::int64_t code = 0;
  int category = 0;
  std::string name;
  std::string colour;
};

// Where catfield's grid lies in the world: the sample grid's cell (1, 1) has its top-left
// corner at (originX, originY); columns run east by cellWidth, rows south by cellHeight
// (both positive), so row 1 is the top row, as in SAMPLES.TXT. A grid of catfield's
// outputs starts at the same corner with the same cells, whatever its extents.
struct Georeference {
  std::string crsWkt;  // empty: no coordinate system known
  double originX = 0.0;
  double originY = 0.0;
  double cellWidth = 1.0;
  double cellHeight = 1.0;
  int columns = 0;
  int rows = 0;
  std::vector<GeoClass> classes;
  std::string sourceFile;
};

// catfield.georef is JSON:
//   { "format": "catfield.georef", "version": 1,
//     "crs": "<WKT>", "originX": 500000.0, "originY": 4650000.0,
//     "cellWidth": 30.0, "cellHeight": 30.0, "columns": 20, "rows": 15,
//     "classes": [ { "code": 11, "category": 1, "name": "water" }, ... ],
//     (a class with a colour of its own: { ..., "name": "water", "colour": "#1f78b4" })
//     "source": "landcover.tif" }
// Reals are written with 17 significant digits, so they read back to the same double.
std::string formatGeoreference(const Georeference& georef);

// Parses and checks the text (positive cell sizes, extents, categories 1..N with no gap,
// codes within 32 bits and listed once, colours as #rrggbb), with a JSON reader of its own, so commands built
// without GDAL read the file too. Throws RunError naming `path`.
Georeference parseGeoreference(const std::string& text, const std::string& path);

Georeference readGeoreference(const std::string& path);

// FOLDER/catfield.georef when it exists; nothing when it does not. A file that is there
// but cannot be read is an error (RunError), not silently ignored.
std::optional<Georeference> readGeoreferenceIfPresent(const std::string& folder);

// The number of categories N of the classes (the largest category), 0 without classes.
int categoryCountOf(const Georeference& georef);

// The colour as "#rrggbb" in lower case when the text is one (# and six hexadecimal
// digits, in either case); empty when it is not.
std::string normalisedHexColour(const std::string& text);

// The colour the classes give category k ("#rrggbb"): of the first of its classes that has
// one; empty when none has.
std::string categoryColourText(const Georeference& georef, int category);

// The name of category k: the names of its classes joined (categoryNameOf), or "category k"
// when no class has that category.
std::string categoryName(const Georeference& georef, int category);

}  // namespace catfield::tools
