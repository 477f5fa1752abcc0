// Points with a class field placed on the grid: each cell takes the most frequent class of its points.
// SPDX-License-Identifier: MIT
#include "gis/points_import.hpp"

#include <ogrsf_frmts.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "common/tool_stop.hpp"
#include "core/run_error.hpp"
#include "gis/gdal_dataset.hpp"

namespace catfield::tools {
namespace {

struct PlacedPoint {
  std::size_t cell = 0;
  std::string value;
  bool isCode = false;
  std::int64_t code = 0;
};

// What one class value is: no value, a code, or a name.
enum class ClassValue { Missing, Code, Name };

std::string trimmedValue(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

bool isMissingValue(const std::string& text) {
  if (text.empty() || text == "NA") return true;
  const std::size_t start = text[0] == '+' || text[0] == '-' ? 1 : 0;
  if (text.size() - start != 3) return false;
  const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  return lower(text[start]) == 'n' && lower(text[start + 1]) == 'a' && lower(text[start + 2]) == 'n';
}

// A class value as the import takes it: empty, "NA" and NaN are no value (as spreadsheets,
// R and pandas write a gap); a number is a code when it is whole however it is written
// ("12", "+12", "12.0", "1.2e1"), so that a field read as reals keeps the raster's codes;
// a number with a fraction is refused, since rounding it would invent a class; anything
// else is a name. `where` names the feature in that refusal.
ClassValue readClassValue(const std::string& text, std::int64_t& code, const std::string& path, int line,
                          const std::string& where, const std::string& field) {
  const std::string value = trimmedValue(text);
  if (isMissingValue(value)) return ClassValue::Missing;
  const char* first = value.data() + (value[0] == '+' ? 1 : 0);
  const char* last = value.data() + value.size();
  // Integers are read as integers, exactly, even beyond a double's 53 bits.
  if (const auto [stop, error] = std::from_chars(first, last, code); error == std::errc() && stop == last)
    return ClassValue::Code;
  double number = 0.0;
  const auto [stop, error] = std::from_chars(first, last, number);
  const bool numeric = (error == std::errc() || error == std::errc::result_out_of_range) && stop == last;
  // "inf" and "infinity" read as numbers but are no code; they stay names.
  if (!numeric || (error == std::errc() && !std::isfinite(number))) return ClassValue::Name;
  if (error != std::errc() || number != std::floor(number)) {
    throw RunError("reading", path, line,
                   where + "the field \"" + field + "\" holds " + quoteInputText(value) +
                       ", not a class code: a code is a whole number");
  }
  // Beyond an int64 the value is out of catfield.georef's range all the same.
  if (std::fabs(number) >= 9.2e18) {
    throw RunError("reading", path, line,
                   where + "the class code " + quoteInputText(value) + " is out of the range catfield.georef holds (" +
                       std::to_string(INT32_MIN) + ".." + std::to_string(INT32_MAX) + ")");
  }
  code = static_cast<std::int64_t>(number);
  return ClassValue::Code;
}

// Appends to `points` without clearing it, so the caller empties it between features. Empty points
// add nothing, and any geometry other than a point or multipoint ends the import.
void collectPoints(const OGRGeometry* geometry, std::vector<std::pair<double, double>>& points, GIntBig featureId,
                   const std::string& path) {
  // Flattening drops the Z and M variants of the type, so a point with a height still counts as a
  // point.
  const OGRwkbGeometryType type = wkbFlatten(geometry->getGeometryType());
  if (type == wkbPoint) {
    const auto* point = geometry->toPoint();
    if (!point->IsEmpty()) points.emplace_back(point->getX(), point->getY());
  } else if (type == wkbMultiPoint) {
    for (const OGRPoint* point : *geometry->toMultiPoint()) {
      if (!point->IsEmpty()) points.emplace_back(point->getX(), point->getY());
    }
  } else {
    throw RunError("reading", path, 0,
                   "feature " + std::to_string(featureId) + " is a " +
                       OGRGeometryTypeToName(geometry->getGeometryType()) + ", not a point");
  }
}

}  // namespace

bool cellOfPoint(const Georeference& grid, double x, double y, int& column, int& row) {
  const double across = (x - grid.originX) / grid.cellWidth;
  const double down = (grid.originY - y) / grid.cellHeight;
  // Written as a negated test so that NaN, which fails every comparison, is refused too. It also
  // bounds both values before the casts to int below.
  if (!(across >= 0.0 && down >= 0.0 && across <= grid.columns && down <= grid.rows)) return false;
  // With originX 100, cellWidth 5 and 10 columns, x = 112 gives 2.4 and column 2; x = 150, on the
  // right edge, gives 10, which the minimum brings back to column 9.
  column = std::min(static_cast<int>(std::floor(across)), grid.columns - 1);
  row = std::min(static_cast<int>(std::floor(down)), grid.rows - 1);
  return true;
}

std::string layerCrsWkt(GDALDataset& dataset) {
  // The layer keeps ownership of the reference, so it is not released here.
  const OGRSpatialReference* reference = dataset.GetLayer(0)->GetSpatialRef();
  return reference != nullptr ? wktOf(*reference) : std::string();
}

ImportedPoints importPoints(GDALDataset& dataset, const std::string& path, const std::string& field,
                            const Georeference& grid, const std::string& pointsCrsWkt,
                            const std::vector<std::uint8_t>& inside, const std::optional<std::string>& classFile) {
  if (dataset.GetLayerCount() > 1) {
    std::fprintf(stderr, "note: %s holds %d layers; the points are read from the first, \"%s\"\n", path.c_str(),
                 dataset.GetLayerCount(), dataset.GetLayer(0)->GetName());
  }
  OGRLayer* layer = dataset.GetLayer(0);
  std::string fieldNames;
  for (int i = 0; i < layer->GetLayerDefn()->GetFieldCount(); ++i) {
    fieldNames += (i == 0 ? "" : ", ") + std::string(layer->GetLayerDefn()->GetFieldDefn(i)->GetNameRef());
  }
  if (fieldNames.empty()) fieldNames = "(none)";
  if (layer->GetLayerDefn()->GetGeomFieldCount() == 0) {
    throw RunError("reading", path, 0,
                   "the points have no coordinates: a CSV file needs X and Y (or EASTING and NORTHING, LON and "
                   "LAT, LONGITUDE and LATITUDE) columns or a WKT column; its columns are: " +
                       fieldNames);
  }
  const int fieldIndex = layer->GetLayerDefn()->GetFieldIndex(field.c_str());
  if (fieldIndex < 0) {
    throw RunError("reading", path, 0, "there is no field \"" + field + "\"; the fields are: " + fieldNames);
  }

  const OGRSpatialReference gridReference = spatialReferenceOf(grid.crsWkt);
  const OGRSpatialReference pointsReference = spatialReferenceOf(pointsCrsWkt);
  std::unique_ptr<OGRCoordinateTransformation> toGrid;
  if (!gridReference.IsEmpty() && !pointsReference.IsEmpty() && !gridReference.IsSame(&pointsReference)) {
    toGrid.reset(OGRCreateCoordinateTransformation(&pointsReference, &gridReference));
    if (!toGrid)
      throw RunError("reading", path, 0, "no transformation from the points' coordinate system to the grid's");
  }

  ImportedPoints result;
  PointCounts& counts = result.counts;
  std::vector<PlacedPoint> placed;
  std::vector<std::pair<double, double>> points;
  layer->ResetReading();
  const QuietGdalErrors quiet;
  // A CSV file's features are its lines after the heading; other sources number their own.
  const bool csv = dataset.GetDriver() != nullptr && EQUAL(dataset.GetDriver()->GetDescription(), "CSV");
  const auto noteUnusable = [&](GIntBig featureId) {
    if (counts.withoutCoordinates++ == 0) {
      counts.firstWithoutCoordinates =
          csv ? "line " + std::to_string(featureId + 1) : "feature " + std::to_string(featureId);
    }
  };
  std::int64_t featuresRead = 0;
  for (const OGRFeatureUniquePtr& feature : *layer) {
    // A layer of millions of points takes a while to read: look for a stop now and then.
    if (++featuresRead % 65536 == 0) throwIfToolStopped();
    const OGRGeometry* geometry = feature->GetGeometryRef();
    // An empty, non-numeric or infinite coordinate leaves a feature without a point.
    if (geometry == nullptr || geometry->IsEmpty()) {
      noteUnusable(feature->GetFID());
      continue;
    }
    points.clear();
    collectPoints(geometry, points, feature->GetFID(), path);
    if (!feature->IsFieldSetAndNotNull(fieldIndex)) {
      counts.withoutClass += static_cast<std::int64_t>(points.size());
      continue;
    }
    std::string value = feature->GetFieldAsString(fieldIndex);
    std::int64_t code = 0;
    const ClassValue kind =
        readClassValue(value, code, path, csv ? static_cast<int>(feature->GetFID() + 1) : 0,
                       csv ? std::string() : "feature " + std::to_string(feature->GetFID()) + ": ", field);
    if (kind == ClassValue::Missing) {
      counts.withoutClass += static_cast<std::int64_t>(points.size());
      continue;
    }
    // One code, one class value, however it is written: "1.0" is 1 for a class file's names too.
    if (kind == ClassValue::Code) value = std::to_string(code);
    for (auto& [x, y] : points) {
      if (!std::isfinite(x) || !std::isfinite(y)) {
        noteUnusable(feature->GetFID());
        continue;
      }
      ++counts.read;
      if (toGrid && !toGrid->Transform(1, &x, &y)) {
        ++counts.outsideGrid;
        continue;
      }
      int column = 0;
      int row = 0;
      if (!cellOfPoint(grid, x, y, column, row)) {
        ++counts.outsideGrid;
        continue;
      }
      const std::size_t cell =
          static_cast<std::size_t>(row) * static_cast<std::size_t>(grid.columns) + static_cast<std::size_t>(column);
      if (!inside.empty() && inside[cell] == 0) {
        ++counts.outsideStudyArea;
        continue;
      }
      placed.push_back({cell, value, kind == ClassValue::Code, code});
    }
  }
  if (counts.read == 0 && counts.withoutCoordinates > 0) {
    throw RunError("reading", path, 0,
                   "none of the points has usable coordinates: " + std::to_string(counts.withoutCoordinates) +
                       " points without them, first at " + counts.firstWithoutCoordinates);
  }
  if (counts.read == 0)
    throw RunError("reading", path, 0, "the file holds no point with a value in the field \"" + field + "\"");

  if (placed.empty()) {
    throw RunError("reading", path, 0,
                   "none of the " + std::to_string(counts.read) + " points falls inside the grid" +
                       (counts.outsideStudyArea > 0 ? "'s study area" : ""));
  }

  // Codes when every value is a whole number (as text or not), names when none is; a
  // field that mixes them would map by the order of the texts and lose the codes, so
  // only a class file that names every value may take it.
  std::set<std::int64_t> codes;
  std::set<std::string> names;
  const PlacedPoint* firstName = nullptr;
  for (const PlacedPoint& point : placed) {
    if (point.isCode) {
      codes.insert(point.code);
    } else if (firstName == nullptr) {
      firstName = &point;
    }
    names.insert(point.value);
  }
  const bool allCodes = firstName == nullptr;
  if (!allCodes && !codes.empty() && !classFile) {
    throw RunError("reading", path, 0,
                   "the field \"" + field + "\" mixes whole numbers (such as " + std::to_string(*codes.begin()) +
                       ") with names: " + quoteInputText(firstName->value) +
                       " is not a number; correct it, or give --classes FILE naming every value");
  }
  for (const std::int64_t code : codes) {
    if (code < INT32_MIN || code > INT32_MAX) {
      throw RunError("reading", path, 0,
                     "the class code " + std::to_string(code) + " is out of the range catfield.georef holds (" +
                         std::to_string(INT32_MIN) + ".." + std::to_string(INT32_MAX) + ")");
    }
  }
  std::vector<int> categoryOfPoint(placed.size(), 0);
  if (allCodes) {
    result.mapping = mappingForCodes(codes, path, classFile);
    for (std::size_t i = 0; i < placed.size(); ++i)
      categoryOfPoint[i] = result.mapping.categoryOfCode.at(placed[i].code);
  } else {
    if (classFile) {
      result.mapping = readClassFile(*classFile);
      requireKnownNames(result.mapping, names, path, *classFile);
    } else {
      result.mapping = mappingFromNames(names, path);
    }
    for (std::size_t i = 0; i < placed.size(); ++i)
      categoryOfPoint[i] = result.mapping.categoryOfName.at(placed[i].value);
  }

  // The points of each cell side by side, then the most frequent category of each run;
  // counting categories in increasing order and taking only a larger count keeps a tie
  // with the lower category.
  std::vector<std::size_t> order(placed.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return placed[a].cell < placed[b].cell; });
  result.samples.assign(static_cast<std::size_t>(grid.columns) * static_cast<std::size_t>(grid.rows), 0);
  const int categoryCount = categoryCountOf(result.mapping);
  std::vector<std::int64_t> tally(static_cast<std::size_t>(categoryCount) + 1, 0);
  for (std::size_t start = 0; start < order.size();) {
    std::size_t end = start;
    const std::size_t cell = placed[order[start]].cell;
    std::fill(tally.begin(), tally.end(), 0);
    while (end < order.size() && placed[order[end]].cell == cell)
      ++tally[static_cast<std::size_t>(categoryOfPoint[order[end++]])];
    int best = 0;
    for (int k = 1; k <= categoryCount; ++k) {
      if (best == 0 || tally[static_cast<std::size_t>(k)] > tally[static_cast<std::size_t>(best)]) best = k;
    }
    result.samples[cell] = best;
    ++counts.informedCells;
    if (end - start > 1) {
      ++counts.sharedCells;
      counts.pointsInSharedCells += static_cast<std::int64_t>(end - start);
    }
    start = end;
  }
  return result;
}

}  // namespace catfield::tools
