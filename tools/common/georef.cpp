// catfield.georef as JSON: where the grid lies in the world, the classes its categories stand for.
// SPDX-License-Identifier: MIT
#include "common/georef.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "common/run_folder.hpp"
#include "core/run_error.hpp"
#include "core/shared_names.hpp"

namespace catfield::tools {
namespace {

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Plain char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative, pass
    // the test for byte < 0x20 and be escaped as a control character.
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
      // Bytes of 0x80 and above pass through unchanged, so UTF-8 names stay readable in the file.
      out += c;
    }
  }
  return out + "\"";
}

// A value from the file as a report shows it, in quotes: printable ASCII as it stands, every
// other byte (control bytes, the bytes of UTF-8) as \xNN, so that a report stays one line
// of plain text whatever the file holds.
std::string quotedForReport(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The quote and the backslash are escaped too (as \x22 and \x5c), so the closing quote of the
    // report cannot be mistaken. An é in UTF-8 shows as \xc3\xa9.
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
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
  // 30 prints as "30" and becomes "30.0"; 0.5 has its point and 1e+20 its exponent, so both stay
  // as they are. The n in the set matches "inf" and "nan", which take no suffix.
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

// The JSON this file needs, read without a library so every command can read the file:
// objects, arrays, strings (escapes included), numbers, true, false and null.
struct JsonValue {
  // Tells which of the fields below holds the value; the others keep their defaults. The default
  // Null is what the parser leaves in place for the word null.
  enum class Kind { Null, Boolean, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  double number = 0.0;
  // False also for a whole number too large for 64 bits; wholeNumber means something only when
  // this is true.
  bool isWholeNumber = false;  // written without fraction or exponent
  std::int64_t wholeNumber = 0;
  std::string text;
  std::vector<JsonValue> items;
  // An object's members in the order written: memberNames[i] names memberValues[i]. (A
  // vector of pairs would need JsonValue complete where it is still being declared.)
  std::vector<std::string> memberNames;
  std::vector<JsonValue> memberValues;

  // Returns the first member of that name, so a repeated name is settled by its first value.
  // Anything but an object has no names and gives nullptr, which lets callers ask before they
  // check the kind. The pointer leads into this value and lives no longer than it.
  const JsonValue* member(const std::string& name) const {
    for (std::size_t i = 0; i < memberNames.size(); ++i) {
      if (memberNames[i] == name) return &memberValues[i];
    }
    return nullptr;
  }
};

// Reads the text once from front to back, at_ being the sole state that moves. Each parse method
// starts at the first character of its construct and leaves at_ just behind it; any error goes
// through fail, which throws, so no half-built value reaches a caller.
class JsonParser {
 public:
  JsonParser(const std::string& text, const std::string& path) : text_(text), path_(path) {}

  // The whole text must be one value: blanks may follow it, but something like "{} x" is refused.
  JsonValue parseDocument() {
    JsonValue value = parseValue(0);
    skipBlanks();
    if (at_ != text_.size()) fail("text after the end of the JSON value");
    return value;
  }

 private:
  // Counts levels below the root, which is depth 0. The limit bounds the recursion of parseValue,
  // so a long run of opening brackets ends in an error and does not exhaust the stack.
  static constexpr int MAX_DEPTH = 32;

  [[noreturn]] void fail(const std::string& what) const {
    int line = 1;
    for (std::size_t i = 0; i < at_ && i < text_.size(); ++i) line += text_[i] == '\n' ? 1 : 0;
    throw RunError("reading", path_, line, "not a georeference file: " + what);
  }

  void skipBlanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  // Skips blanks even when the character is not there, so a failed take may still move at_, though
  // never past anything but blanks.
  bool take(char c) {
    skipBlanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  void expect(char c) {
    if (!take(c)) fail(std::string("expected '") + c + "'");
  }

  JsonValue parseValue(int depth) {
    if (depth > MAX_DEPTH) fail("nested too deeply");
    skipBlanks();
    if (at_ >= text_.size()) fail("the text ends before a value");
    JsonValue value;
    const char c = text_[at_];
    if (c == '{') {
      ++at_;
      value.kind = JsonValue::Kind::Object;
      // The empty object is handled before the loop, because the loop demands a member after the
      // brace and after every comma. That is also why a trailing comma, as in {"a": 1,}, is an
      // error.
      if (take('}')) return value;
      do {
        skipBlanks();
        // parseString steps over the opening quote without looking at it, so the quote has to be
        // checked here first.
        if (at_ >= text_.size() || text_[at_] != '"') fail("expected a member name in quotes");
        std::string name = parseString();
        expect(':');
        value.memberNames.push_back(std::move(name));
        // The name was pushed just before, so both vectors grow together and memberNames[i] keeps
        // matching memberValues[i].
        value.memberValues.push_back(parseValue(depth + 1));
      } while (take(','));
      expect('}');
    } else if (c == '[') {
      ++at_;
      value.kind = JsonValue::Kind::Array;
      if (take(']')) return value;
      do {
        value.items.push_back(parseValue(depth + 1));
      } while (take(','));
      expect(']');
    } else if (c == '"') {
      value.kind = JsonValue::Kind::String;
      value.text = parseString();
    } else if (text_.compare(at_, 4, "true") == 0 || text_.compare(at_, 5, "false") == 0) {
      value.kind = JsonValue::Kind::Boolean;
      value.boolean = text_[at_] == 't';
      at_ += value.boolean ? 4 : 5;
    } else if (text_.compare(at_, 4, "null") == 0) {
      at_ += 4;
    } else {
      // Whatever starts none of the other kinds ends up here, so a stray character is reported as
      // "expected a value".
      parseNumber(value);
    }
    return value;
  }

  // Scans the extent of the number by hand and converts afterwards, so that strtod never sees
  // spellings it would take but JSON does not, such as hexadecimal or "inf".
  void parseNumber(JsonValue& value) {
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    const std::size_t digits = at_;
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])) != 0) ++at_;
    if (at_ == digits) fail("expected a value");
    // Decided by the spelling and not by the value: 20 is whole, 20.0 and 2e1 are not, and
    // requireWhole refuses those two for a member such as "columns".
    bool whole = true;
    if (at_ < text_.size() && text_[at_] == '.') {
      whole = false;
      ++at_;
      const std::size_t fraction = at_;
      while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])) != 0) ++at_;
      if (at_ == fraction) fail("a number has no digit after its decimal point");
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      whole = false;
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      const std::size_t exponent = at_;
      while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])) != 0) ++at_;
      if (at_ == exponent) fail("a number has no digit in its exponent");
    }
    // A copy of its own, because strtod needs a terminating zero and would otherwise read on past
    // the number.
    const std::string number = text_.substr(start, at_ - start);
    value.kind = JsonValue::Kind::Number;
    // A literal beyond the range of a double, such as 1e999, becomes infinity here without an
    // error; parseGeoreference tests the reals with isfinite for that reason.
    value.number = std::strtod(number.c_str(), nullptr);
    if (whole) {
      const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value.wholeNumber);
      // from_chars reports an error for a value outside 64 bits; the number then stays available
      // as a double but does not count as whole.
      value.isWholeNumber = error == std::errc() && end == number.data() + number.size();
    }
  }

  unsigned hexDigits() {
    // Checked once for all four digits, so the loop can read without testing the end again.
    if (at_ + 4 > text_.size()) fail("a \\u escape needs four hexadecimal digits");
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<unsigned>(c - 'A' + 10);
      else
        fail("a \\u escape needs four hexadecimal digits");
    }
    return code;
  }

  // Writes a code point in one to four bytes of UTF-8, six bits in each byte after the first. 0xE9
  // gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. Surrogates must be joined or refused before the
  // call, as parseString does.
  static void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // Returns the text with its escapes resolved, at_ standing behind the closing quote. The caller
  // must have seen the opening quote at at_.
  std::string parseString() {
    ++at_;  // the opening quote
    std::string out;
    while (true) {
      if (at_ >= text_.size()) fail("a string is not closed");
      const char c = text_[at_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) fail("a control character inside a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) fail("a string is not closed");
      const char escaped = text_[at_++];
      switch (escaped) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned code = hexDigits();
          // A character beyond the first plane comes as a surrogate pair.
          if (code >= 0xD800 && code < 0xDC00 && text_.compare(at_, 2, "\\u") == 0) {
            at_ += 2;
            const unsigned low = hexDigits();
            if (low < 0xDC00 || low >= 0xE000) fail("a broken surrogate pair in a \\u escape");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xD800 && code < 0xE000) {
            fail("a broken surrogate pair in a \\u escape");
          }
          appendUtf8(out, code);
          break;
        }
        default:
          fail("an unknown escape " + quoteInputText(std::string("\\") + escaped));
      }
    }
  }

  // The parser holds references, so text and path must outlive it.
  const std::string& text_;
  const std::string& path_;
  // Index of the next character not yet read; equal to text_.size() at the end.
  std::size_t at_ = 0;
};

// The reference returned points into the object passed in, so the tree has to stay alive while it
// is used.
const JsonValue& requireMember(const JsonValue& object, const std::string& name, JsonValue::Kind kind,
                               const std::string& path) {
  const JsonValue* value = object.member(name);
  if (value == nullptr || value->kind != kind) {
    throw RunError("reading", path, 0, "the member \"" + name + "\" is missing or of the wrong type");
  }
  return *value;
}

// Both limits are inclusive. They let callers narrow the 64-bit result to int without loss, as
// parseGeoreference does for columns, rows and categories.
std::int64_t requireWhole(const JsonValue& object, const std::string& name, const std::string& path, std::int64_t low,
                          std::int64_t high) {
  const JsonValue& value = requireMember(object, name, JsonValue::Kind::Number, path);
  if (!value.isWholeNumber || value.wholeNumber < low || value.wholeNumber > high) {
    throw RunError(
        "reading", path, 0,
        "the member \"" + name + "\" must be a whole number in " + std::to_string(low) + ".." + std::to_string(high));
  }
  return value.wholeNumber;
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
    // The separator goes before each class, so no comma trails after the last one, which the
    // parser would refuse.
    out += i == 0 ? "\n" : ",\n";
    out += "    { \"code\": " + std::to_string(geoClass.code) + ", \"category\": " + std::to_string(geoClass.category) +
           ", \"name\": " + jsonString(geoClass.name) +
           (geoClass.colour.empty() ? "" : ", \"colour\": " + jsonString(geoClass.colour)) + " }";
  }
  // Without classes the result is "classes": [] on one line; the member itself is always written
  // because the reader requires it.
  out += georef.classes.empty() ? "],\n" : "\n  ],\n";
  out += "  \"source\": " + jsonString(georef.sourceFile) + "\n";
  out += "}\n";
  return out;
}

Georeference parseGeoreference(const std::string& text, const std::string& path) {
  const JsonValue root = JsonParser(text, path).parseDocument();
  // Looked up before the kind of the root is tested; that is harmless, since a root that is no
  // object has no members.
  const JsonValue* format = root.member("format");
  if (root.kind != JsonValue::Kind::Object || format == nullptr || format->kind != JsonValue::Kind::String ||
      format->text != "catfield.georef") {
    throw RunError("reading", path, 0, "not a georeference file (no \"format\": \"catfield.georef\")");
  }
  // Checked before the other members, so a file of another version is reported as such and not as
  // one with missing members.
  const JsonValue* version = root.member("version");
  if (version == nullptr || !version->isWholeNumber || version->wholeNumber != 1) {
    throw RunError("reading", path, 0,
                   "this version of the georeference format is not known; this program reads version 1");
  }
  constexpr std::int64_t INT32_HIGH = 2147483647;
  Georeference georef;
  georef.crsWkt = requireMember(root, "crs", JsonValue::Kind::String, path).text;
  georef.originX = requireMember(root, "originX", JsonValue::Kind::Number, path).number;
  georef.originY = requireMember(root, "originY", JsonValue::Kind::Number, path).number;
  georef.cellWidth = requireMember(root, "cellWidth", JsonValue::Kind::Number, path).number;
  georef.cellHeight = requireMember(root, "cellHeight", JsonValue::Kind::Number, path).number;
  georef.columns = static_cast<int>(requireWhole(root, "columns", path, 1, INT32_HIGH));
  georef.rows = static_cast<int>(requireWhole(root, "rows", path, 1, INT32_HIGH));
  // Optional: when it is absent or not a string, sourceFile stays empty and no error is raised.
  if (const JsonValue* source = root.member("source"); source != nullptr && source->kind == JsonValue::Kind::String) {
    georef.sourceFile = source->text;
  }
  // Written as !(x > 0.0) so that NaN would fail as well as zero and negative sizes.
  if (!(georef.cellWidth > 0.0) || !(georef.cellHeight > 0.0) || !std::isfinite(georef.cellWidth) ||
      !std::isfinite(georef.cellHeight) || !std::isfinite(georef.originX) || !std::isfinite(georef.originY)) {
    throw RunError("reading", path, 0, "the origin must be finite and the cell width and height positive");
  }

  const JsonValue& classes = requireMember(root, "classes", JsonValue::Kind::Array, path);
  std::set<std::int64_t> codes;
  std::set<int> categories;
  for (const JsonValue& item : classes.items) {
    if (item.kind != JsonValue::Kind::Object) throw RunError("reading", path, 0, "each class must be an object");
    GeoClass geoClass;
    // The limit has 64 bits, so -INT32_HIGH - 1 is -2147483648 without overflow.
    geoClass.code = requireWhole(item, "code", path, -INT32_HIGH - 1, INT32_HIGH);
    geoClass.category = static_cast<int>(requireWhole(item, "category", path, 1, INT32_HIGH));
    if (const JsonValue* name = item.member("name"); name != nullptr && name->kind == JsonValue::Kind::String) {
      geoClass.name = name->text;
    }
    // Stricter than the name: a colour that is present but malformed, or not a string, is an
    // error, while a name of the wrong type is passed over.
    if (const JsonValue* colour = item.member("colour"); colour != nullptr) {
      geoClass.colour = colour->kind == JsonValue::Kind::String ? normalisedHexColour(colour->text) : "";
      if (geoClass.colour.empty()) {
        throw RunError("reading", path, 0,
                       "the colour of the class with code " + std::to_string(geoClass.code) +
                           " must be a string #rrggbb" +
                           (colour->kind == JsonValue::Kind::String ? ", not " + quotedForReport(colour->text) : ""));
      }
    }
    // Codes must be unique, while categories may repeat; the set of categories merges the repeats
    // for the check after the loop.
    if (!codes.insert(geoClass.code).second) {
      throw RunError("reading", path, 0, "the code " + std::to_string(geoClass.code) + " is listed twice");
    }
    categories.insert(geoClass.category);
    georef.classes.push_back(geoClass);
  }
  // The categories are distinct and at least 1, so they fill 1..N exactly when the largest equals
  // their count. {1, 2, 4} has largest 4 but count 3 and is refused; classes with 1, 1, 2 give the
  // set {1, 2} and pass.
  if (!categories.empty() && *categories.rbegin() != static_cast<int>(categories.size())) {
    throw RunError("reading", path, 0, "the categories of the classes must be 1..N without a gap");
  }
  return georef;
}

// Reads the file whole before parsing. An empty file opens without complaint and is then refused
// by the parser, as a text that ends before a value.
Georeference readGeoreference(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RunError("opening", path, 0, "cannot open the georeference file", std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw RunError("reading", path, 0, "cannot read the file", std::strerror(errno));
  return parseGeoreference(text.str(), path);
}

std::optional<Georeference> readGeoreferenceIfPresent(const std::string& folder) {
  const std::string path = joinPath(folder, GEOREFERENCE_FILE);
  struct stat status {};
  // Existence is asked apart from opening, so a file that is there but cannot be opened goes on to
  // readGeoreference and throws.
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return readGeoreference(path);
}

int categoryCountOf(const Georeference& georef) {
  int largest = 0;
  for (const GeoClass& geoClass : georef.classes) largest = std::max(largest, geoClass.category);
  return largest;
}

// Doubles as the test for a valid colour, since an empty result means no. "#1F78B4" gives
// "#1f78b4"; "#fff" fails on its length and "1f78b4" for want of the #.
std::string normalisedHexColour(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return {};
  std::string out = "#";
  for (std::size_t i = 1; i < 7; ++i) {
    const char c = text[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string categoryColourText(const Georeference& georef, int category) {
  for (const GeoClass& geoClass : georef.classes) {
    // A class of the category without a colour is skipped, not taken as the answer, so a later
    // class can still supply one.
    if (geoClass.category == category && !geoClass.colour.empty()) return geoClass.colour;
  }
  return {};
}

// Names are collected in the order of the classes, one per class, so a category shared by two
// codes hands two names to categoryNameOf.
std::string categoryName(const Georeference& georef, int category) {
  std::vector<std::string> names;
  for (const GeoClass& geoClass : georef.classes) {
    if (geoClass.category == category) names.push_back(geoClass.name);
  }
  return categoryNameOf(names, category);
}

}  // namespace catfield::tools
