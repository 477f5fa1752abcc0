// The free-format reader's scan of a stream: items, repeat counts, nulls, slashes and the values' forms.
// SPDX-License-Identifier: MIT
#include "input/free_format_reader.hpp"

#include <algorithm>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/run_error.hpp"

namespace catfield {

namespace {

constexpr std::size_t READ_CHUNK = 1 << 16;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Value of a digit or letter in the based integer form, or 99 for any other byte.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Accumulates decimal digits, saturating far above any value that is accepted.
bool parseUnsignedDecimal(std::string_view digits, std::uint64_t& value) {
  if (digits.empty()) return false;
  value = 0;
  for (char c : digits) {
    if (!isDigit(c)) return false;
    if (value < (1ULL << 40)) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

bool parseIntegerValue(std::string_view text, std::int32_t& value) {
  constexpr std::uint64_t maxPositive = 2147483647ULL;
  const std::size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    // b#digits: no sign, base 2..36 (16 when omitted), every digit below the base.
    std::uint64_t base = 16;
    if (hash > 0 && !parseUnsignedDecimal(text.substr(0, hash), base)) return false;
    if (base < 2 || base > 36) return false;
    const std::string_view digits = text.substr(hash + 1);
    if (digits.empty()) return false;
    std::uint64_t magnitude = 0;
    for (char c : digits) {
      const int d = digitValue(c);
      if (d >= static_cast<int>(base)) return false;
      magnitude = magnitude * base + static_cast<std::uint64_t>(d);
      if (magnitude > maxPositive) return false;
    }
    value = static_cast<std::int32_t>(magnitude);
    return true;
  }
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  if (!parseUnsignedDecimal(digits, magnitude)) return false;
  if (magnitude > maxPositive + (negative ? 1 : 0)) return false;
  value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                   : static_cast<std::int32_t>(magnitude);
  return true;
}

bool parseRealValue(std::string_view text, float& value) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

  // Mantissa: digits with an optional decimal point, at least one digit.
  std::string significant;  // the mantissa's digits without leading zeros
  std::int64_t scale = 0;   // value = significant * 10^scale
  std::size_t digitCount = 0;
  bool sticky = false;                      // a non-zero digit beyond those kept
  constexpr std::size_t KEPT_DIGITS = 800;  // more than any double needs for correct rounding
  bool seenPoint = false;
  for (; i < n; ++i) {
    const char c = text[i];
    if (c == '.' && !seenPoint) {
      seenPoint = true;
      continue;
    }
    if (!isDigit(c)) break;
    ++digitCount;
    if (seenPoint) --scale;
    if (significant.empty() && c == '0') continue;
    if (significant.size() < KEPT_DIGITS) {
      significant += c;
    } else {
      ++scale;  // the digit is dropped, the kept ones move up one place
      if (c != '0') sticky = true;
    }
  }
  if (digitCount == 0) return false;

  // Exponent: a letter E, e, D or d with an optional sign, or a sign alone, then digits.
  std::int64_t exponent = 0;
  if (i < n) {
    const char c = text[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd')
      ++i;
    else if (c != '+' && c != '-')
      return false;
    bool exponentNegative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) exponentNegative = text[i++] == '-';
    if (i == n) return false;
    for (; i < n; ++i) {
      if (!isDigit(text[i])) return false;
      if (exponent < 1000000000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (exponentNegative) exponent = -exponent;
  }

  double number = 0.0;
  if (!significant.empty()) {
    if (sticky) {
      significant += '1';
      --scale;
    }
    std::int64_t total = exponent + scale;
    if (total > 1000000000) total = 1000000000;
    if (total < -1000000000) total = -1000000000;
    std::string composed = significant + "e" + std::to_string(total);
    errno = 0;
    number = std::strtod(composed.c_str(), nullptr);  // nearest double
  }
  if (!(std::fabs(number) <= 3.402823466385289e38)) return false;
  const float single = static_cast<float>(number);  // then the nearest single
  value = negative ? -single : single;
  return true;
}

FreeFormatReader::FreeFormatReader(std::FILE* stream, std::string fileName, std::string endOfFileNote)
    : stream_(stream), fileName_(std::move(fileName)), endOfFileNote_(std::move(endOfFileNote)), buffer_(READ_CHUNK) {}

int FreeFormatReader::peekByte() {
  if (bufferPos_ == bufferEnd_) {
    if (streamEnded_) return EOF;
    bufferEnd_ = std::fread(buffer_.data(), 1, buffer_.size(), stream_);
    bufferPos_ = 0;
    if (bufferEnd_ == 0) {
      if (std::ferror(stream_)) {
        throw RunError("reading", fileName_, line_, "the file cannot be read", std::strerror(errno));
      }
      streamEnded_ = true;
      return EOF;
    }
  }
  return static_cast<unsigned char>(buffer_[bufferPos_]);
}

void FreeFormatReader::takeByte() {
  lastByteWasLineFeed_ = buffer_[bufferPos_] == '\n';
  if (lastByteWasLineFeed_) ++line_;
  ++bufferPos_;
}

// A line feed ends a line; a carriage return ends it too, and everything after it up
// to and including the next line feed belongs to no line.
void FreeFormatReader::skipThroughLineFeed() {
  for (;;) {
    const int c = peekByte();
    if (c == EOF) return;
    takeByte();
    if (c == '\n') return;
  }
}

void FreeFormatReader::failMalformed(const char* what, const std::string& text, int line) const {
  throw RunError("reading", fileName_, line, std::string(what) + " " + quoteInputText(text));
}

void FreeFormatReader::beginGroup() {
  separatorPending_ = false;
  groupEnded_ = false;
  lastItemEndedLine_ = false;
  repeatRemaining_ = 0;
  slashAfterRepeat_ = false;
}

void FreeFormatReader::endGroup() {
  repeatRemaining_ = 0;  // copies past the last target are dropped with the line
  if (!lastItemEndedLine_) skipThroughLineFeed();
}

FreeFormatReader::Item FreeFormatReader::nextItem() {
  if (groupEnded_) return Item::GroupEnded;
  if (repeatRemaining_ > 0) {
    --repeatRemaining_;
    if (repeatRemaining_ == 0 && slashAfterRepeat_) groupEnded_ = true;
    valueLine_ = repeatIsNull_ ? line_ : repeatLine_;
    if (repeatIsNull_) return Item::Null;
    valueText_ = repeatText_;
    return Item::Value;
  }

  for (;;) {
    const int c = peekByte();
    if (c == EOF) {
      std::string message = "the file ends before a group has all its values";
      if (!endOfFileNote_.empty()) message += " (" + endOfFileNote_ + ")";
      // The end of the file lies on its last line, not on the line after its last line feed.
      const int lastLine = lastByteWasLineFeed_ && line_ > 1 ? line_ - 1 : line_;
      throw RunError("reading", fileName_, lastLine, message);
    }
    if (c == ' ' || c == '\t' || c == '\n') {
      takeByte();
      continue;
    }
    if (c == '\r') {
      skipThroughLineFeed();
      continue;
    }
    if (c == ',') {
      takeByte();
      if (separatorPending_) {
        separatorPending_ = false;
        continue;
      }
      lastItemEndedLine_ = false;
      valueLine_ = line_;
      return Item::Null;
    }
    if (c == '/') {
      takeByte();
      groupEnded_ = true;
      lastItemEndedLine_ = false;
      valueLine_ = line_;  // the targets it leaves unchanged are reported on its line
      return Item::GroupEnded;
    }
    break;
  }

  // A value: every byte up to a blank, tab, comma, slash or line end.
  const int tokenLine = line_;
  token_.clear();
  bool slashFollows = false;
  for (;;) {
    const int c = peekByte();
    if (c == EOF) {
      separatorPending_ = true;
      lastItemEndedLine_ = true;
      break;
    }
    if (c == ' ' || c == '\t') {
      separatorPending_ = true;
      lastItemEndedLine_ = false;
      break;
    }
    if (c == ',') {
      takeByte();
      separatorPending_ = false;
      lastItemEndedLine_ = false;
      break;
    }
    if (c == '/') {
      takeByte();
      slashFollows = true;
      lastItemEndedLine_ = false;
      break;
    }
    if (c == '\n' || c == '\r') {
      skipThroughLineFeed();
      separatorPending_ = true;
      lastItemEndedLine_ = true;
      break;
    }
    token_ += static_cast<char>(c);
    takeByte();
  }

  if (token_.front() == '\'' || token_.front() == '"' || token_.front() == '(') {
    failMalformed("quoted or parenthesised value", token_, tokenLine);
  }
  const std::size_t star = token_.find('*');
  if (star == std::string::npos) {
    if (slashFollows) groupEnded_ = true;
    valueLine_ = tokenLine;
    valueText_ = token_;
    return Item::Value;
  }

  // r*v or r*: a repeat count of at least 1, then one value or nothing.
  if (token_.find('*', star + 1) != std::string::npos) {
    failMalformed("second * in one value", token_, tokenLine);
  }
  std::uint64_t count = 0;
  if (!parseUnsignedDecimal(std::string_view(token_).substr(0, star), count) || count < 1 || count > 2147483647ULL) {
    failMalformed("malformed repeat count in", token_, tokenLine);
  }
  repeatIsNull_ = star + 1 == token_.size();
  repeatText_ = token_.substr(star + 1);
  repeatLine_ = tokenLine;
  repeatRemaining_ = static_cast<std::int64_t>(count);
  slashAfterRepeat_ = slashFollows;
  return nextItem();
}

std::int64_t FreeFormatReader::takeRepeatedCopies(std::int64_t wanted) {
  if (groupEnded_ || repeatIsNull_ || repeatRemaining_ <= 0 || wanted <= 0) return 0;
  const std::int64_t given = std::min(wanted, repeatRemaining_);
  repeatRemaining_ -= given;
  if (repeatRemaining_ == 0 && slashAfterRepeat_) groupEnded_ = true;
  valueLine_ = repeatLine_;
  return given;
}

void FreeFormatReader::readInteger(std::int32_t& target) {
  if (nextItem() != Item::Value) return;
  std::int32_t value = 0;
  if (!parseIntegerValue(valueText_, value)) {
    failMalformed("malformed integer value", valueText_, valueLine_);
  }
  target = value;
}

void FreeFormatReader::readReal(float& target) {
  if (nextItem() != Item::Value) return;
  float value = 0.0F;
  if (!parseRealValue(valueText_, value)) {
    failMalformed("malformed real value", valueText_, valueLine_);
  }
  target = value;
}

}  // namespace catfield
