// Drives the free-format reader alone with arbitrary bytes. The first byte says how many
// SPDX-License-Identifier: MIT
// of the following bytes are a program; the rest is the file. Each program byte is one
// value group: its low three bits give the number of targets (0 to 7), and the next bits
// choose for each target an integer or a real one.
//
// A RunError is the expected end of bad input. Besides, the line of every value lies in
// the file, and the value conversions agree with an independent conversion on the forms
// that the C library reads the same way.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/run_error.hpp"
#include "fuzz_support.hpp"
#include "input/free_format_reader.hpp"

namespace catfield {
namespace {

using fuzzing::ByteStream;
using fuzzing::propertyFailed;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view text) {
  for (char c : text) {
    if (!isDigit(c)) return false;
  }
  return !text.empty();
}

std::string_view withoutLeadingZeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// Decimal and based integers, written from the form rather than from the reader's code.
void checkIntegerConversion(std::string_view text) {
  bool expectedValid = false;
  std::int64_t expected = 0;
  const std::size_t hash = text.find('#');
  if (hash == std::string_view::npos) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    if (!allDigits(digits)) return;  // not of the decimal form: not compared
    digits = withoutLeadingZeros(digits);
    if (digits.size() <= 10) {
      expected = std::stoll(std::string(digits)) * (negative ? -1 : 1);
      expectedValid = expected >= INT32_MIN && expected <= INT32_MAX;
    }
  } else {
    const std::string_view baseText = text.substr(0, hash);
    const std::string_view digits = text.substr(hash + 1);
    if (!baseText.empty() && !allDigits(baseText)) return;
    std::int64_t base = 16;
    if (!baseText.empty()) {
      const std::string_view b = withoutLeadingZeros(baseText);
      base = b.size() <= 2 ? std::stoll(std::string(b)) : 999;
    }
    expectedValid = base >= 2 && base <= 36 && !digits.empty();
    for (char c : digits) {
      if (!expectedValid) break;
      std::int64_t d = 99;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
      expected = expected * base + d;
      expectedValid = d < base && expected <= INT32_MAX;
    }
  }
  std::int32_t value = 0;
  const bool valid = parseIntegerValue(text, value);
  if (valid != expectedValid || (valid && value != expected)) {
    propertyFailed("integer conversion differs for", std::string(text));
  }
}

// The real form with an exponent letter E or e, or none, is the form strtod reads; a D
// or d, or a bare exponent sign, is rewritten as e first.
void checkRealConversion(std::string_view text) {
  std::string rewritten;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) rewritten += text[i++];
  std::size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (text[i] == '.' && !point) {
      point = true;
    } else if (isDigit(text[i])) {
      ++digits;
    } else {
      break;
    }
    rewritten += text[i];
  }
  if (digits == 0) return;
  if (i < text.size()) {
    const char c = text[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd')
      ++i;
    else if (c != '+' && c != '-')
      return;
    rewritten += 'e';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) rewritten += text[i++];
    if (!allDigits(text.substr(i))) return;
    rewritten += text.substr(i);
  }
  const double number = std::strtod(rewritten.c_str(), nullptr);
  const bool expectedValid = std::fabs(number) <= 3.402823466385289e38;
  float value = 0.0F;
  const bool valid = parseRealValue(text, value);
  if (valid != expectedValid || (valid && !(value == static_cast<float>(number) &&
                                            std::signbit(value) == std::signbit(static_cast<float>(number))))) {
    propertyFailed("real conversion differs for", std::string(text));
  }
}

void checkConversions(std::string_view text) {
  std::size_t start = 0;
  for (int tokens = 0; tokens < 16 && start < text.size(); ++tokens) {
    std::size_t end = text.find_first_of(" \t\r\n,/", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view token = text.substr(start, end - start);
    if (token.size() <= 1000) {
      checkIntegerConversion(token);
      checkRealConversion(token);
    }
    start = end + 1;
  }
}

void runProgram(std::string_view program, std::string_view text) {
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  ByteStream stream{std::string(text)};
  FreeFormatReader reader(stream.get(), "FUZZ.TXT");
  for (unsigned char op : program) {
    const int targets = op & 7;
    reader.beginGroup();
    for (int t = 0; t < targets; ++t) {
      if ((op >> (3 + t % 5)) & 1) {
        float value = -1.0F;
        reader.readReal(value);
        if (!std::isfinite(value)) propertyFailed("a real value is not finite", {});
      } else {
        std::int32_t value = -1;
        reader.readInteger(value);
      }
      if (reader.valueLine() < 1 || static_cast<std::size_t>(reader.valueLine()) > lines) {
        propertyFailed("value line outside the file:", std::to_string(reader.valueLine()));
      }
    }
    reader.endGroup();
  }
}

}  // namespace
}  // namespace catfield

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t programLength = std::min<std::size_t>(data[0], size - 1);
  const std::string_view program = bytes.substr(1, programLength);
  const std::string_view text = bytes.substr(1 + programLength);
  catfield::checkConversions(text);
  try {
    catfield::runProgram(program, text);
  } catch (const catfield::RunError& error) {
    if (error.file != "FUZZ.TXT") catfield::fuzzing::propertyFailed("report names", error.file);
  }
  return 0;
}
