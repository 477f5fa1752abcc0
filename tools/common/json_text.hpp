// The pieces of the tools' JSON files: strings escaped, numbers that read back as the same value.
// SPDX-License-Identifier: MIT
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace catfield::tools {

// A double in 17 significant digits, so that a reader gets the same double; null where
// it is not finite, as JSON has no infinity or NaN.
inline std::string jsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A value stored single-precision, in the nine digits the parameter file gives it, so
// that the JSON and the file agree digit for digit.
inline std::string jsonSingle(float value) {
  if (!std::isfinite(value)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

// `text` as a JSON string: quotes and backslashes escaped, control characters as \u00XX.
inline std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace catfield::tools
