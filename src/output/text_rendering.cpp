// The fixed-width fields composed right to left, a float rounded from its exact value scaled in double.
// SPDX-License-Identifier: MIT
#include "output/text_rendering.hpp"

#include <cmath>

#include "output/grid_fields.hpp"

namespace catfield {

void appendIntegerField(std::string& out, std::int32_t value, int width) {
  // Composed right to left in a local buffer, then appended at once.
  char field[16];
  int start = 16;
  std::uint32_t magnitude = value < 0 ? 0U - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  do {
    field[--start] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) field[--start] = '-';
  const int length = 16 - start;
  if (length > width) {
    out.append(static_cast<std::size_t>(width), '*');
    return;
  }
  out.append(static_cast<std::size_t>(width - length), ' ');
  out.append(field + start, static_cast<std::size_t>(length));
}

std::string formatIntegerField(std::int32_t value, int width) {
  std::string field;
  appendIntegerField(field, value, width);
  return field;
}

namespace {

void appendFixed(std::string& out, float value, int width, int decimals) {
  if (!std::isfinite(value)) {
    out.append(static_cast<std::size_t>(width), '*');
    return;
  }
  double scale = 1.0;
  for (int i = 0; i < decimals; ++i) scale *= 10.0;
  // A single has 24 significant bits and 10^8 needs 27, so the product is exact in
  // double. Below 2^52 its fraction is exact too, so adding 1 for a fraction of one half
  // or more rounds the exact value half away from zero.
  const double scaled = std::fabs(static_cast<double>(value)) * scale;
  if (!(scaled < 1e17)) {
    out.append(static_cast<std::size_t>(width), '*');
    return;
  }
  auto rounded = static_cast<std::uint64_t>(scaled);
  if (scaled - static_cast<double>(rounded) >= 0.5) ++rounded;
  const bool negative = value < 0.0F && rounded != 0;
  char field[40];
  int start = 40;
  for (int i = 0; i < decimals; ++i) {
    field[--start] = static_cast<char>('0' + rounded % 10);
    rounded /= 10;
  }
  field[--start] = '.';
  while (rounded != 0) {
    field[--start] = static_cast<char>('0' + rounded % 10);
    rounded /= 10;
  }
  if (negative) field[--start] = '-';
  const int length = 40 - start;
  if (length > width) {
    out.append(static_cast<std::size_t>(width), '*');
    return;
  }
  out.append(static_cast<std::size_t>(width - length), ' ');
  out.append(field + start, static_cast<std::size_t>(length));
}

}  // namespace

std::string formatFixedField(float value, int width, int decimals) {
  std::string field;
  appendFixed(field, value, width, decimals);
  return field;
}

void appendFixedField(std::string& out, float value) { appendFixed(out, value, REAL_FIELD_WIDTH, REAL_FIELD_DECIMALS); }

void writeFreeFormatLine(std::string& destination, std::string_view text, std::int32_t integer, LineForm form) {
  if (form == LineForm::File) destination += ' ';
  destination += text;
  appendIntegerField(destination, integer, 11);
  destination += LINE_END;
}

}  // namespace catfield
