// The integer and fixed fields, reals checked against seventeen-digit rounding, the free-format lines.
// SPDX-License-Identifier: MIT
#include "output/text_rendering.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace catfield {
namespace {

// Fields are right-justified in the given width, and a value that does not fit turns the whole
// field into asterisks. The sign counts as a character: -10 needs three, so width 2 gives "**",
// while -3 just fits. Width 11 is the narrowest that holds the smallest 32-bit integer.
TEST(TextRendering, IntegerFields) {
  const struct {
    std::int32_t value;
    int width;
    const char* text;
  } cases[] = {
      {7, 2, " 7"},
      {0, 2, " 0"},
      {12, 2, "12"},
      {-3, 2, "-3"},
      {100, 2, "**"},
      {-10, 2, "**"},
      {-9999, 2, "**"},
      {100, 4, " 100"},
      {10000, 4, "****"},
      {-9999, 8, "   -9999"},
      {1, 11, "          1"},
      {-2147483647 - 1, 11, "-2147483648"},
      {2147483647, 11, " 2147483647"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatIntegerField(c.value, c.width), c.text) << c.value;
}

// The fields are 8 wide with 4 decimals and no zero before the point. The exact tie 0.03125 goes
// away from zero to .0313, and a negative value that rounds to zero loses its sign. 1000.0 would
// need nine characters, so it overflows, as infinity and NaN do.
TEST(TextRendering, FixedFields) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.25F, "   .2500"},
      {0.0F, "   .0000"},
      {1.0F, "  1.0000"},
      {1.0F / 3.0F, "   .3333"},
      {2.0F / 3.0F, "   .6667"},
      {0.99999F, "  1.0000"},
      {-0.5F, "  -.5000"},
      {12.5F, " 12.5000"},
      {999.99994F, "999.9999"},
      {1000.0F, "********"},
      {-99.5F, "-99.5000"},
      {-100.0F, "********"},
      {0.03125F, "   .0313"},
      {0.00005F, "   .0000"},
      {-0.00001F, "   .0000"},
      {-0.0F, "   .0000"},
      {-0.03125F, "  -.0313"},
      {3.4028234663852886e38F, "********"},
      {std::numeric_limits<float>::infinity(), "********"},
      {std::numeric_limits<float>::quiet_NaN(), "********"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFixedField(c.value, 8, 4), c.text) << c.value;
}

TEST(TextRendering, FixedFieldAgreesWithSeventeenDigitRounding) {
  // Rounding to 17 significant digits first, then to 4 decimals half away from zero,
  // gives the same field for every single; check a spread of them.
  for (std::uint32_t bits = 0x38000000U; bits < 0x447A0000U; bits += 0x1F3U) {
    // Positive singles are ordered like their bit patterns, so the loop climbs from 2^-15 to just
    // below 1000 in steps of 499 patterns.
    float value;
    std::memcpy(&value, &bits, sizeof value);
    char seventeen[64];
    std::snprintf(seventeen, sizeof seventeen, "%.16e", static_cast<double>(value));
    const double decimal = std::strtod(seventeen, nullptr);
    // std::round sends ties away from zero, which printf alone need not do: 0.03125 becomes 312.5,
    // then 313, and prints as 0.0313.
    const double scaled = std::round(decimal * 10000.0);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.4f", scaled / 10000.0);
    std::string text = expected;
    // The zero goes before the padding, because the width of 8 counts the text without it.
    if (text.rfind("0.", 0) == 0) text.erase(0, 1);
    if (text.size() < 8) text.insert(0, 8 - text.size(), ' ');
    if (text.size() > 8) text = "********";
    ASSERT_EQ(formatFixedField(value, 8, 4), text) << value;
  }
}

// The number takes 11 columns after the label in both forms. File puts a blank before the label,
// Console leaves the label as given.
TEST(TextRendering, FreeFormatLines) {
  std::string line;
  writeFreeFormatLine(line, "Valid: ", 10, LineForm::File);
  EXPECT_EQ(line, " Valid:          10\r\n");
  line.clear();
  writeFreeFormatLine(line, " REALIZATION", 1, LineForm::Console);
  EXPECT_EQ(line, " REALIZATION          1\r\n");
  line.clear();
  writeFreeFormatLine(line, " REALIZATION", 200, LineForm::Console);
  EXPECT_EQ(line, " REALIZATION        200\r\n");
}

}  // namespace
}  // namespace catfield
