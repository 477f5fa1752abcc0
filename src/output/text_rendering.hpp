// The text forms of every output line: fixed-width integer and real fields, free-format lines, CR LF.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace catfield {

// Every line written by the program ends with CR LF, the last line of a file included.
inline constexpr std::string_view LINE_END = "\r\n";

// A signed integer right-aligned in exactly `width` characters; a value whose text is
// longer than the field shows as `width` asterisks.
std::string formatIntegerField(std::int32_t value, int width);
void appendIntegerField(std::string& out, std::int32_t value, int width);

// A single-precision value in exactly `width` characters with `decimals` decimals
// (0 to 8): the exact value rounded half away from zero, no digit before the point when
// the integer part is 0, a minus sign only when the rounded magnitude is not zero.
// A value that does not fit, or is not finite, shows as `width` asterisks.
std::string formatFixedField(float value, int width, int decimals);
// The field of every real in the output files: width 8, 4 decimals.
void appendFixedField(std::string& out, float value);

enum class LineForm { File, Console };

// A text item followed by an integer item in a field of 11, then CR LF. The file form
// starts with one blank; the console form does not.
void writeFreeFormatLine(std::string& destination, std::string_view text, std::int32_t integer, LineForm form);

}  // namespace catfield
