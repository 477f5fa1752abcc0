// The categories 1..N of a source's class codes or names: from a class file, or in increasing order.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/georef.hpp"

namespace catfield::tools {

// How the codes (or names) of the source map to catfield's categories 1..N.
struct ClassMapping {
  std::vector<GeoClass> classes;  // in increasing category order, then code order
  std::map<std::int64_t, int> categoryOfCode;
  std::map<std::string, int> categoryOfName;
};

// Reads a CSV file of classes, one per line: code, category, name, colour (the name and
// the colour, #rrggbb, may be left out; a first line whose first field is not a number is
// a heading). Several codes may
// share a category; the categories must be 1..N without a gap and N within catfield's
// limit. Throws RunError naming the file and line.
ClassMapping readClassFile(const std::string& path);

// Codes in increasing order become categories 1..N; each class is named by its code.
ClassMapping mappingFromCodes(const std::set<std::int64_t>& codes, const std::string& source);

// Names in increasing (byte) order become categories 1..N, with the category as code.
ClassMapping mappingFromNames(const std::set<std::string>& names, const std::string& source);

// Every code found must be in the mapping; otherwise a RunError naming the codes that are
// not (the first ten of them) and the class file.
void requireKnownCodes(const ClassMapping& mapping, const std::set<std::int64_t>& codes, const std::string& source,
                       const std::string& classFile);
void requireKnownNames(const ClassMapping& mapping, const std::set<std::string>& names, const std::string& source,
                       const std::string& classFile);

// The mapping for the codes found: from the class file when there is one, else by code order.
ClassMapping mappingForCodes(const std::set<std::int64_t>& codes, const std::string& source,
                             const std::optional<std::string>& classFile);

int categoryCountOf(const ClassMapping& mapping);

// Maps codes to categories quickly: a table over the codes' range when it is small, the
// map otherwise. Every code looked up must be in the mapping.
struct CodeLookup {
  explicit CodeLookup(const ClassMapping& mapping);
  int categoryOf(std::int64_t code) const;

  std::int64_t lowest = 0;
  std::vector<int> table;  // category of code lowest + i, or 0
  const ClassMapping* mapping = nullptr;
};

}  // namespace catfield::tools
