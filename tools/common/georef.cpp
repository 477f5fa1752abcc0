#include "common/georef.hpp"

#include <sys/stat.h>

#include <cpl_json.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "core/run_error.hpp"

namespace catfield::tools {
namespace {

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// 17 significant digits carry every double exactly; a whole number keeps a ".0" so the
// field reads as a real in any JSON reader.
std::string jsonReal(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  std::string out = text;
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

const CPLJSONObject& requireMember(const CPLJSONObject& root, const std::string& name, CPLJSONObject::Type type,
                                   const std::string& path, CPLJSONObject& holder) {
  holder = root.GetObj(name);
  const bool typeMatches = holder.GetType() == type ||
                           (type == CPLJSONObject::Type::Double &&
                            (holder.GetType() == CPLJSONObject::Type::Integer || holder.GetType() == CPLJSONObject::Type::Long)) ||
                           (type == CPLJSONObject::Type::Long && holder.GetType() == CPLJSONObject::Type::Integer);
  if (!holder.IsValid() || !typeMatches) {
    throw RunError("reading", path, 0, "the member \"" + name + "\" is missing or of the wrong type");
  }
  return holder;
}

}  // namespace

std::string formatGeoreference(const Georeference& georef) {
  std::string out = "{\n";
  out += "  \"format\": \"catfield.georef\",\n";
  out += "  \"version\": 1,\n";
  out += "  \"crs\": " + jsonString(georef.crsWkt) + ",\n";
  out += "  \"originX\": " + jsonReal(georef.originX) + ",\n";
  out += "  \"originY\": " + jsonReal(georef.originY) + ",\n";
  out += "  \"cellWidth\": " + jsonReal(georef.cellWidth) + ",\n";
  out += "  \"cellHeight\": " + jsonReal(georef.cellHeight) + ",\n";
  out += "  \"columns\": " + std::to_string(georef.columns) + ",\n";
  out += "  \"rows\": " + std::to_string(georef.rows) + ",\n";
  out += "  \"classes\": [";
  for (std::size_t i = 0; i < georef.classes.size(); ++i) {
    const GeoClass& geoClass = georef.classes[i];
    out += i == 0 ? "\n" : ",\n";
    out += "    { \"code\": " + std::to_string(geoClass.code) + ", \"category\": " + std::to_string(geoClass.category) +
           ", \"name\": " + jsonString(geoClass.name) + " }";
  }
  out += georef.classes.empty() ? "],\n" : "\n  ],\n";
  out += "  \"source\": " + jsonString(georef.sourceFile) + "\n";
  out += "}\n";
  return out;
}

Georeference parseGeoreference(const std::string& text, const std::string& path) {
  CPLJSONDocument document;
  if (!document.LoadMemory(text)) throw RunError("reading", path, 0, "not a georeference file (not valid JSON)");
  const CPLJSONObject root = document.GetRoot();
  if (root.GetType() != CPLJSONObject::Type::Object || root.GetString("format") != "catfield.georef") {
    throw RunError("reading", path, 0, "not a georeference file (no \"format\": \"catfield.georef\")");
  }
  if (root.GetInteger("version") != 1) {
    throw RunError("reading", path, 0, "version " + root.GetString("version") + " of the georeference format is not known; this program reads version 1");
  }
  CPLJSONObject holder;
  Georeference georef;
  georef.crsWkt = requireMember(root, "crs", CPLJSONObject::Type::String, path, holder).ToString();
  georef.originX = requireMember(root, "originX", CPLJSONObject::Type::Double, path, holder).ToDouble();
  georef.originY = requireMember(root, "originY", CPLJSONObject::Type::Double, path, holder).ToDouble();
  georef.cellWidth = requireMember(root, "cellWidth", CPLJSONObject::Type::Double, path, holder).ToDouble();
  georef.cellHeight = requireMember(root, "cellHeight", CPLJSONObject::Type::Double, path, holder).ToDouble();
  georef.columns = requireMember(root, "columns", CPLJSONObject::Type::Integer, path, holder).ToInteger();
  georef.rows = requireMember(root, "rows", CPLJSONObject::Type::Integer, path, holder).ToInteger();
  georef.sourceFile = root.GetString("source");
  if (!(georef.cellWidth > 0.0) || !(georef.cellHeight > 0.0) || !std::isfinite(georef.cellWidth) ||
      !std::isfinite(georef.cellHeight) || !std::isfinite(georef.originX) || !std::isfinite(georef.originY)) {
    throw RunError("reading", path, 0, "the origin must be finite and the cell width and height positive");
  }
  if (georef.columns < 1 || georef.rows < 1) throw RunError("reading", path, 0, "columns and rows must be at least 1");

  const CPLJSONArray classes = root.GetArray("classes");
  if (!classes.IsValid()) throw RunError("reading", path, 0, "the member \"classes\" is missing or not a list");
  std::set<std::int64_t> codes;
  std::set<int> categories;
  for (int i = 0; i < classes.Size(); ++i) {
    const CPLJSONObject item = classes[i];
    CPLJSONObject member;
    GeoClass geoClass;
    geoClass.code = requireMember(item, "code", CPLJSONObject::Type::Long, path, member).ToLong();
    geoClass.category = requireMember(item, "category", CPLJSONObject::Type::Integer, path, member).ToInteger();
    geoClass.name = item.GetString("name");
    if (geoClass.category < 1) throw RunError("reading", path, 0, "class " + std::to_string(i + 1) + ": categories start at 1");
    if (!codes.insert(geoClass.code).second) {
      throw RunError("reading", path, 0, "the code " + std::to_string(geoClass.code) + " is listed twice");
    }
    categories.insert(geoClass.category);
    georef.classes.push_back(geoClass);
  }
  if (!categories.empty() && *categories.rbegin() != static_cast<int>(categories.size())) {
    throw RunError("reading", path, 0, "the categories of the classes must be 1..N without a gap");
  }
  return georef;
}

Georeference readGeoreference(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RunError("opening", path, 0, "cannot open the georeference file", std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw RunError("reading", path, 0, "cannot read the file", std::strerror(errno));
  return parseGeoreference(text.str(), path);
}

std::optional<Georeference> readGeoreferenceIfPresent(const std::string& folder) {
  const std::string path = folder.empty() || folder == "." ? GEOREFERENCE_FILE : folder + "/" + GEOREFERENCE_FILE;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return readGeoreference(path);
}

int categoryCountOf(const Georeference& georef) {
  int largest = 0;
  for (const GeoClass& geoClass : georef.classes) largest = std::max(largest, geoClass.category);
  return largest;
}

std::string categoryName(const Georeference& georef, int category) {
  std::string name;
  for (const GeoClass& geoClass : georef.classes) {
    if (geoClass.category != category) continue;
    if (!name.empty()) name += " / ";
    name += geoClass.name;
  }
  return name.empty() ? "category " + std::to_string(category) : name;
}

}  // namespace catfield::tools
