// The categories 1..N of a source's class codes or names: from a class file, or in increasing order.
// SPDX-License-Identifier: MIT
#include "gis/class_codes.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "core/process_memory.hpp"
#include "core/run_error.hpp"
#include "gis/import_limits.hpp"

namespace catfield::tools {
namespace {

// Builds a ClassMapping either from a CSV class file, checked line by line, or from the sorted set
// of codes or names found in a source, numbered 1, 2, 3 in set order. These routes collect
// GeoClass entries and end in finishMapping, which sorts them and derives the two lookup maps, so
// the maps agree with the list. The requireKnown functions compare what a source holds with a
// mapping. CodeLookup answers code-to-category queries from a finished mapping that it points to
// but does not own. The remaining checks throw RunError when a grid, its memory need or its
// category count goes beyond the limits.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  // For text of blanks alone, first is npos and substr would throw, so the empty result is
  // returned here.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Fields split at commas; a field in double quotes may hold commas, and "" inside it
// stands for one quote.
std::vector<std::string> csvFields(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  // Outlives the closing quote, so that blanks inside the quotes are kept when the field is
  // stored, while an unquoted field is trimmed.
  bool wasQuoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // The doubled quote has to be tested before the single one, or the first of the pair would
      // end the field. The extra ++i steps over the second quote.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && trimmed(field).empty()) {
      // A quote opens a quoted field only when nothing but blanks stands before it, and clear()
      // drops those blanks. In a"b the quote is an ordinary character.
      quoted = true;
      wasQuoted = true;
      field.clear();
    } else if (c == ',') {
      fields.push_back(wasQuoted ? field : trimmed(field));
      field.clear();
      wasQuoted = false;
    } else {
      field += c;
    }
  }
  // No comma follows the last field, so it is stored here. Even an empty line yields one field,
  // which is why readClassFile may read fields[0] without a size test.
  fields.push_back(wasQuoted ? field : trimmed(field));
  return fields;
}

// True only if the number takes up the whole text: "12a" stops before the end and fails, and so do
// empty text, a leading plus sign and a number beyond 64 bits. The value may have been changed
// even when the result is false, as "12a" leaves 12 in it.
bool parseWhole(const std::string& text, std::int64_t& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end && !text.empty();
}

// Puts the classes in their documented order and fills both maps from them. The name map keeps the
// first entry of a repeated name. That loses nothing, because readClassFile lets a name repeat
// only within one category.
void finishMapping(ClassMapping& mapping) {
  std::sort(mapping.classes.begin(), mapping.classes.end(), [](const GeoClass& a, const GeoClass& b) {
    return a.category != b.category ? a.category < b.category : a.code < b.code;
  });
  for (const GeoClass& geoClass : mapping.classes) {
    mapping.categoryOfCode[geoClass.code] = geoClass.category;
    mapping.categoryOfName.emplace(geoClass.name, geoClass.category);
  }
}

template <typename Item, typename Show>
std::string listOfFirst(const std::set<Item>& items, Show show) {
  std::string text;
  int shown = 0;
  for (const Item& item : items) {
    // Tested before the item is added, so ten items give no tail and twelve end in "and 2 more".
    if (shown == 10) {
      text += " and " + std::to_string(items.size() - 10) + " more";
      break;
    }
    text += (shown == 0 ? "" : ", ") + show(item);
    ++shown;
  }
  return text;
}

}  // namespace

ClassMapping readClassFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RunError("opening", path, 0, "cannot open the class file", std::strerror(errno));
  ClassMapping mapping;
  std::set<int> categories;
  std::string line;
  int lineNumber = 0;
  // These two maps remember the line where a name or a category's colour was first given, so that
  // a later conflict can be reported with both line numbers.
  std::map<std::string, std::pair<int, int>> categoryAndLineOfName;
  std::map<int, std::pair<std::string, int>> colourAndLineOfCategory;
  while (std::getline(in, line)) {
    ++lineNumber;
    // A byte order mark, as some spreadsheets write, is no part of the first field.
    if (lineNumber == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    // Blank lines are skipped but still counted, so line numbers in messages match the file.
    if (trimmed(line).empty()) continue;
    const std::vector<std::string> fields = csvFields(line);
    std::int64_t code = 0;
    std::int64_t category = 0;
    if (!parseWhole(fields[0], code)) {
      // Only the very first line may be a heading; the same text further down is an error.
      if (mapping.classes.empty() && categories.empty() && lineNumber == 1) continue;  // a heading
      throw RunError("reading", path, lineNumber, "the code is not an integer: " + quoteInputText(fields[0]));
    }
    // The size test comes first because fields[1] does not exist on a line without a comma.
    if (fields.size() < 2 || !parseWhole(fields[1], category)) {
      throw RunError("reading", path, lineNumber,
                     "expected code, category, name; the category is missing or not an integer");
    }
    // The range is tested on the 64-bit value, before it is narrowed to int for the GeoClass.
    if (category < 1 || category > MAX_CATEGORIES) {
      throw RunError("reading", path, lineNumber,
                     "category " + std::to_string(category) + " is not in 1.." + std::to_string(MAX_CATEGORIES) +
                         " (catfield accepts at most " + std::to_string(MAX_CATEGORIES) + " categories)");
    }
    // Codes are parsed as 64 bits so that 3000000000 gets this message about the range instead of
    // being called no integer.
    if (code < INT32_MIN || code > INT32_MAX) {
      throw RunError("reading", path, lineNumber,
                     "the code " + std::to_string(code) + " is out of the range catfield.georef holds (" +
                         std::to_string(INT32_MIN) + ".." + std::to_string(INT32_MAX) + ")");
    }
    // During reading, categoryOfCode serves as the record of codes already seen; it is filled at
    // the end of each line's checks.
    if (mapping.categoryOfCode.count(code) != 0) {
      throw RunError("reading", path, lineNumber, "the code " + std::to_string(code) + " is listed twice");
    }
    GeoClass geoClass;
    geoClass.code = code;
    geoClass.category = static_cast<int>(category);
    // A class without a name is named by its code. Such a name takes part in the conflict check
    // below too: an unnamed code 5 clashes with a class named "5" in another category.
    geoClass.name = fields.size() >= 3 && !fields[2].empty() ? fields[2] : std::to_string(code);
    if (fields.size() >= 4 && !fields[3].empty()) {
      geoClass.colour = normalisedHexColour(fields[3]);
      if (geoClass.colour.empty()) {
        throw RunError("reading", path, lineNumber,
                       "the colour is not of the form #rrggbb: " + quoteInputText(fields[3]));
      }
      // The codes of one category are drawn in one colour.
      const auto [given, firstColour] =
          colourAndLineOfCategory.emplace(geoClass.category, std::make_pair(geoClass.colour, lineNumber));
      // emplace leaves an existing entry alone, so given still holds the first colour. Codes 10
      // and 11 may share category 1 with the colour on one line or the same colour on both, but
      // not with two different colours.
      if (!firstColour && given->second.first != geoClass.colour) {
        throw RunError("reading", path, lineNumber,
                       "category " + std::to_string(geoClass.category) + " is given the colour " +
                           quoteInputText(fields[3]) + " here and " + given->second.first + " on line " +
                           std::to_string(given->second.second) + "; a category has one colour");
      }
    }
    // Points are placed by name: one name for two categories would send them all to one.
    const auto [named, first] =
        categoryAndLineOfName.emplace(geoClass.name, std::make_pair(geoClass.category, lineNumber));
    if (!first && named->second.first != geoClass.category) {
      throw RunError("reading", path, lineNumber,
                     "the name " + quoteInputText(geoClass.name) + " is given to category " +
                         std::to_string(geoClass.category) + " here and to category " +
                         std::to_string(named->second.first) + " on line " + std::to_string(named->second.second) +
                         "; a name must belong to one category");
    }
    mapping.categoryOfCode[code] = geoClass.category;
    categories.insert(geoClass.category);
    mapping.classes.push_back(geoClass);
  }
  // getline ends the loop both at the end of the file and on a read error; bad() tells the error
  // apart, so a partly read file does not pass for a complete one.
  if (in.bad()) throw RunError("reading", path, lineNumber, "cannot read the file", std::strerror(errno));
  // Must come before the gap check, which reads the last element of categories and needs the set
  // to be non-empty.
  if (mapping.classes.empty()) throw RunError("reading", path, 0, "the class file lists no class");
  // Categories 1, 2 and 4 fail at k = 3. Nothing below 1 can be in the set, so reaching the
  // largest without a gap proves 1..N.
  for (int k = 1; k <= *categories.rbegin(); ++k) {
    if (categories.count(k) == 0) {
      throw RunError("reading", path, 0,
                     "no code has category " + std::to_string(k) + "; the categories must be 1..N without a gap");
    }
  }
  mapping.categoryOfCode.clear();
  finishMapping(mapping);
  return mapping;
}

// The size is capped at 2^30 before the cast, so that a huge set cannot wrap to a small or
// negative int and slip past the limit.
ClassMapping mappingFromCodes(const std::set<std::int64_t>& codes, const std::string& source) {
  checkCategoryCountFitsCatfield(static_cast<int>(std::min<std::size_t>(codes.size(), 1u << 30)), source);
  ClassMapping mapping;
  int category = 0;
  // A set iterates in increasing order, so the codes {3, 7, 20} become categories 1, 2, 3 named
  // "3", "7", "20".
  for (const std::int64_t code : codes) mapping.classes.push_back({code, ++category, std::to_string(code), {}});
  finishMapping(mapping);
  return mapping;
}

ClassMapping mappingFromNames(const std::set<std::string>& names, const std::string& source) {
  checkCategoryCountFitsCatfield(static_cast<int>(std::min<std::size_t>(names.size(), 1u << 30)), source);
  ClassMapping mapping;
  int category = 0;
  for (const std::string& name : names) {
    ++category;
    // Names carry no codes of their own, so the category number is stored as the code as well.
    mapping.classes.push_back({category, category, name, {}});
  }
  finishMapping(mapping);
  return mapping;
}

void requireKnownCodes(const ClassMapping& mapping, const std::set<std::int64_t>& codes, const std::string& source,
                       const std::string& classFile) {
  // All unknown codes are gathered before throwing, so one message covers them instead of one per
  // run.
  std::set<std::int64_t> unknown;
  for (const std::int64_t code : codes) {
    if (mapping.categoryOfCode.count(code) == 0) unknown.insert(code);
  }
  if (unknown.empty()) return;
  throw RunError("reading", source, 0,
                 std::string(unknown.size() == 1 ? "the code " : "the codes ") +
                     listOfFirst(unknown, [](std::int64_t code) { return std::to_string(code); }) +
                     (unknown.size() == 1 ? " is" : " are") + " not listed in the class file " + classFile);
}

void requireKnownNames(const ClassMapping& mapping, const std::set<std::string>& names, const std::string& source,
                       const std::string& classFile) {
  std::set<std::string> unknown;
  for (const std::string& name : names) {
    if (mapping.categoryOfName.count(name) == 0) unknown.insert(name);
  }
  if (unknown.empty()) return;
  throw RunError("reading", source, 0,
                 std::string(unknown.size() == 1 ? "the class " : "the classes ") +
                     listOfFirst(unknown, [](const std::string& name) { return quoteInputText(name); }) +
                     (unknown.size() == 1 ? " is" : " are") + " not named in the class file " + classFile);
}

// A class file may list codes that the source does not hold; only the reverse is an error. Without
// a file the mapping is made from the codes themselves, so there is nothing to check.
ClassMapping mappingForCodes(const std::set<std::int64_t>& codes, const std::string& source,
                             const std::optional<std::string>& classFile) {
  if (!classFile) return mappingFromCodes(codes, source);
  ClassMapping mapping = readClassFile(*classFile);
  requireKnownCodes(mapping, codes, source, *classFile);
  return mapping;
}

// Takes the largest category rather than the number of classes, since codes may share one: codes
// 10 and 11 in category 1 and 12 in category 2 give 2, not 3. An empty mapping gives 0.
int categoryCountOf(const ClassMapping& mapping) {
  int largest = 0;
  for (const GeoClass& geoClass : mapping.classes) largest = std::max(largest, geoClass.category);
  return largest;
}

// Keeps the address of the mapping, so the mapping must outlive the lookup and stay where it is.
CodeLookup::CodeLookup(const ClassMapping& classMapping) : mapping(&classMapping) {
  if (classMapping.categoryOfCode.empty()) return;
  const std::int64_t low = classMapping.categoryOfCode.begin()->first;
  const std::int64_t high = classMapping.categoryOfCode.rbegin()->first;
  // A table of up to a million entries costs 4 MB and turns each look-up into one load.
  if (high - low < (1 << 20)) {
    lowest = low;
    // Zeros mark the holes between codes. Codes 10 and 13 in categories 1 and 2 give lowest = 10
    // and the table 1, 0, 0, 2.
    table.assign(static_cast<std::size_t>(high - low + 1), 0);
    for (const auto& [code, category] : classMapping.categoryOfCode)
      table[static_cast<std::size_t>(code - low)] = category;
  }
}

int CodeLookup::categoryOf(std::int64_t code) const {
  // An empty table means that the codes were too widely spread, or that there were none, and the
  // map is searched instead. Both routes return 0 for a code that is not in the mapping.
  if (!table.empty()) {
    const std::int64_t at = code - lowest;
    return at >= 0 && at < static_cast<std::int64_t>(table.size()) ? table[static_cast<std::size_t>(at)] : 0;
  }
  const auto found = mapping->categoryOfCode.find(code);
  return found == mapping->categoryOfCode.end() ? 0 : found->second;
}

void checkGridFitsCatfield(std::int64_t columns, std::int64_t rows, const std::string& path) {
  if (columns > MAX_GRID_SIDE || rows > MAX_GRID_SIDE || columns * rows > MAX_SAMPLE_CELLS) {
    throw RunError("reading", path, 0,
                   "the grid of " + std::to_string(columns) + " x " + std::to_string(rows) +
                       " cells is larger than catfield accepts: at most " + std::to_string(MAX_GRID_SIDE) +
                       " columns and " + std::to_string(MAX_GRID_SIDE) + " rows, and at most " +
                       std::to_string(MAX_SAMPLE_CELLS) + " cells");
  }
  // A side of 0 makes a product of 0, which passes the upper limits above, so it is refused here.
  if (columns < 1 || rows < 1) throw RunError("reading", path, 0, "the grid has no cells");
}

void checkMemoryFor(std::int64_t cells, std::int64_t bytesPerCell, const std::string& path) {
  const AvailableMemory available = availableMemory(readMemoryLimits());
  // Computed as double so that the product cannot overflow: 2,000,000,000 cells of 4 bytes are 8e9
  // bytes, shown as 8.0 GB.
  const double needed = static_cast<double>(cells) * static_cast<double>(bytesPerCell);
  // When the available memory is not known, the check lets the grid through.
  if (!available.bytes || needed <= static_cast<double>(*available.bytes)) return;
  char text[160];
  std::snprintf(text, sizeof text, "a grid of %lld cells needs about %.1f GB of memory here; %.1f GB are available",
                static_cast<long long>(cells), needed / 1e9, static_cast<double>(*available.bytes) / 1e9);
  throw RunError("reading", path, 0, std::string(text) + ", limited by " + available.limitedBy);
}

void checkCategoryCountFitsCatfield(int categoryCount, const std::string& path) {
  if (categoryCount > MAX_CATEGORIES) {
    throw RunError("reading", path, 0,
                   "the data hold " + std::to_string(categoryCount) + " classes; catfield accepts at most " +
                       std::to_string(MAX_CATEGORIES) + " categories (merge classes with --classes FILE)");
  }
}

}  // namespace catfield::tools
