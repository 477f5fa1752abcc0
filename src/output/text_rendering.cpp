#include "output/text_rendering.hpp"

#include <cmath>

namespace catfield {

void appendIntegerField(std::string& out, std::int32_t value, int width) {
  char digits[12];
  int length = 0;
  std::uint32_t magnitude =
      value < 0 ? 0U - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  do {
    digits[length++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[length++] = '-';
  if (length > width) {
    out.append(static_cast<std::size_t>(width), '*');
    return;
  }
  out.append(static_cast<std::size_t>(width - length), ' ');
  while (length > 0) out += digits[--length];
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
  // double; std::round then rounds the exact value half away from zero.
  const double scaled = std::round(std::fabs(static_cast<double>(value)) * scale);
  if (scaled >= 1e17) {
    out.append(static_cast<std::size_t>(width), '*');
    return;
  }
  auto rounded = static_cast<std::uint64_t>(scaled);
  char text[32];
  int length = 0;
  for (int i = 0; i < decimals; ++i) {
    text[length++] = static_cast<char>('0' + rounded % 10);
    rounded /= 10;
  }
  text[length++] = '.';
  while (rounded != 0) {
    text[length++] = static_cast<char>('0' + rounded % 10);
    rounded /= 10;
  }
  if (value < 0.0F && scaled != 0.0) text[length++] = '-';
  if (length > width) {
    out.append(static_cast<std::size_t>(width), '*');
    return;
  }
  out.append(static_cast<std::size_t>(width - length), ' ');
  while (length > 0) out += text[--length];
}

}  // namespace

std::string formatFixedField(float value, int width, int decimals) {
  std::string field;
  appendFixed(field, value, width, decimals);
  return field;
}

void appendFixedField(std::string& out, float value) { appendFixed(out, value, 8, 4); }

void writeFreeFormatLine(std::string& destination, std::string_view text, std::int32_t integer,
                         LineForm form) {
  if (form == LineForm::File) destination += ' ';
  destination += text;
  appendIntegerField(destination, integer, 11);
  destination += LINE_END;
}

}  // namespace catfield
