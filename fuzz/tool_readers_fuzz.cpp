// Feeds arbitrary bytes to the tools' readers of a run's grid files and of catfield.georef.
// SPDX-License-Identifier: MIT
// The first byte chooses the reader (even: a realization file, odd: the georeference); the
// rest is the file's text.
//
// A RunError is the expected end of bad input, with a one-line report naming the file.
// A grid read must hold exactly its extents' cells (none for a grid of no cells); a georeference read must hold finite,
// positive cell sizes, finite origins, categories 1..N without a gap and codes within 32
// bits, and must read back the same from the text formatGeoreference writes for it.
#include <climits>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>

#include "common/georef.hpp"
#include "common/grid_files.hpp"
#include "core/run_error.hpp"
#include "fuzz_support.hpp"

namespace catfield {
namespace {

using fuzzing::propertyFailed;

void checkReport(const RunError& error, const std::string& expectedFile) {
  if (error.file != expectedFile) propertyFailed("report names another file:", error.file);
  const std::string report = error.report("catfield-tools");
  std::size_t newlines = 0;
  for (const unsigned char c : report) {
    if (c == '\n')
      ++newlines;
    else if (c < 0x20 || c >= 0x7f)
      propertyFailed("report holds a control byte:", report);
  }
  // A report may carry the system's reason on a second line.
  if (newlines < 1 || newlines > 2 || report.back() != '\n') propertyFailed("report is not one line:", report);
}

void checkGrid(const tools::LoadedGrid& grid) {
  // catfield writes a grid of no cells as its header and one empty line.
  if (grid.columns < 0 || grid.rows < 0) propertyFailed("negative extents accepted:", std::to_string(grid.columns));
  const std::size_t cells = static_cast<std::size_t>(grid.columns) * static_cast<std::size_t>(grid.rows);
  const std::size_t held = grid.isReal ? grid.reals.size() : grid.categories.size();
  if (held != cells) propertyFailed("grid holds another number of cells than its extents:", std::to_string(held));
}

void checkGeoreference(const tools::Georeference& georef) {
  for (const double value : {georef.originX, georef.originY, georef.cellWidth, georef.cellHeight}) {
    if (!std::isfinite(value)) propertyFailed("non-finite georeference value accepted:", std::to_string(value));
  }
  if (!(georef.cellWidth > 0.0) || !(georef.cellHeight > 0.0))
    propertyFailed("cell size accepted:", std::to_string(georef.cellWidth));
  std::set<int> categories;
  std::set<std::int64_t> codes;
  for (const tools::GeoClass& geoClass : georef.classes) {
    if (geoClass.code < INT32_MIN || geoClass.code > INT32_MAX)
      propertyFailed("code accepted:", std::to_string(geoClass.code));
    if (!codes.insert(geoClass.code).second)
      propertyFailed("code listed twice accepted:", std::to_string(geoClass.code));
    categories.insert(geoClass.category);
  }
  int expected = 1;
  for (const int category : categories) {
    if (category != expected++) propertyFailed("categories with a gap accepted:", std::to_string(category));
  }
}

bool sameGeoreference(const tools::Georeference& a, const tools::Georeference& b) {
  if (a.crsWkt != b.crsWkt || a.originX != b.originX || a.originY != b.originY || a.cellWidth != b.cellWidth ||
      a.cellHeight != b.cellHeight || a.columns != b.columns || a.rows != b.rows || a.sourceFile != b.sourceFile ||
      a.classes.size() != b.classes.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.classes.size(); ++i) {
    const tools::GeoClass& x = a.classes[i];
    const tools::GeoClass& y = b.classes[i];
    if (x.code != y.code || x.category != y.category || x.name != y.name) return false;
  }
  return true;
}

}  // namespace
}  // namespace catfield

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace catfield;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    const std::string path = "REALIZ01.TXT";
    try {
      checkGrid(tools::parseCatfieldGrid(text, path));
    } catch (const RunError& error) {
      checkReport(error, path);
    }
    return 0;
  }
  const std::string path = "catfield.georef";
  tools::Georeference georef;
  try {
    georef = tools::parseGeoreference(text, path);
  } catch (const RunError& error) {
    checkReport(error, path);
    return 0;
  }
  checkGeoreference(georef);
  tools::Georeference reread;
  try {
    reread = tools::parseGeoreference(tools::formatGeoreference(georef), path);
  } catch (const RunError& error) {
    propertyFailed("the written georeference does not read back:", error.report("catfield-tools"));
  }
  if (!sameGeoreference(georef, reread))
    propertyFailed("the written georeference reads back different:", text.substr(0, 200));
  return 0;
}
