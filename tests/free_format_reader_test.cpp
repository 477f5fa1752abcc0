// The free-format reader: group syntax, real forms, malformed values, the lines its reports name.
// SPDX-License-Identifier: MIT
#include "input/free_format_reader.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/run_error.hpp"
#include "test_support.hpp"

namespace catfield {
namespace {

using testing::MemoryStream;

// One group of integer targets, starting from `initial`, read from `text`.
std::vector<std::int32_t> readIntegers(const std::string& text, std::vector<std::int32_t> initial) {
  MemoryStream stream(text);
  FreeFormatReader reader(stream.get(), "TEST.TXT");
  reader.beginGroup();
  for (auto& target : initial) reader.readInteger(target);
  reader.endGroup();
  return initial;
}

struct GroupCase {
  const char* text;
  std::vector<std::int32_t> initial;
  std::vector<std::int32_t> expected;
};

TEST(FreeFormatReader, GroupSyntax) {
  const GroupCase cases[] = {
      {"1 2 3\n", {0, 0, 0}, {1, 2, 3}},
      {"1,,3\n", {0, 0, 0}, {1, 0, 3}},
      {"1 , , 3\n", {0, 0, 0}, {1, 0, 3}},
      {",5,6\n", {9, 0, 0}, {9, 5, 6}},            // a leading comma is a null value
      {"1,\n2 3\n", {0, 0, 0}, {1, 2, 3}},         // a comma ending a line is a separator
      {"1\n\n   \n2\t3\n", {0, 0, 0}, {1, 2, 3}},  // blank lines and tabs are passed over
      {"4 /\n", {0, 7, 8}, {4, 7, 8}},             // a slash keeps every open target
      {"4/\n", {0, 7, 8}, {4, 7, 8}},              // the value before the slash is taken
      {"/\n", {5, 6, 7}, {5, 6, 7}},
      {"3*9\n", {0, 0, 0}, {9, 9, 9}},
      {"3*\n", {1, 2, 3}, {1, 2, 3}},
      {"2*,5\n", {1, 2, 0}, {1, 2, 5}},   // the comma after r* is a separator
      {"1 5*2\n", {0, 0, 0}, {1, 2, 2}},  // copies past the group are dropped
      {"2*7/\n", {0, 0, 4}, {7, 7, 4}},
      {"16#ff 2#101 #10\n", {0, 0, 0}, {255, 5, 16}},
      {"36#zZ 10#0042\n", {0, 0}, {1295, 42}},
      {"+5 -0 007\n", {1, 1, 1}, {5, 0, 7}},
      {"-2147483648 2147483647\n", {0, 0}, {-2147483648, 2147483647}},
      {"1\r\n2\r\n3", {0, 0, 0}, {1, 2, 3}},        // CR LF, and a last line without a line end
      {"1\rjunk 99\n2 3\n", {0, 0, 0}, {1, 2, 3}},  // after a CR the rest of the line is skipped
  };
  for (const GroupCase& c : cases) {
    EXPECT_EQ(readIntegers(c.text, c.initial), c.expected) << "input: " << c.text;
  }
}

TEST(FreeFormatReader, EndGroupSkipsTheRestOfTheLineOnly) {
  const char* texts[] = {"1 2 99 99\n3\n", "1 2\n3\n", "1\n2\n3\n", "1 2 /x y\n3\n", "2*1 2*8\n3\n"};
  for (const char* text : texts) {
    MemoryStream stream(text);
    FreeFormatReader reader(stream.get(), "TEST.TXT");
    std::int32_t a = 0, b = 0, c = 0;
    reader.beginGroup();
    reader.readInteger(a);
    reader.readInteger(b);
    reader.endGroup();
    reader.beginGroup();
    reader.readInteger(c);
    reader.endGroup();
    EXPECT_EQ(c, 3) << "input: " << text;
  }
}

TEST(FreeFormatReader, GroupWithoutTargetsSkipsAWholeLine) {
  MemoryStream stream("1 2\n3\n");
  FreeFormatReader reader(stream.get(), "TEST.TXT");
  reader.beginGroup();
  reader.endGroup();
  std::int32_t value = 0;
  reader.beginGroup();
  reader.readInteger(value);
  reader.endGroup();
  EXPECT_EQ(value, 3);
}

TEST(FreeFormatReader, RealForms) {
  const struct {
    const char* text;
    float expected;
  } cases[] = {
      {"5", 5.0F},
      {"5.", 5.0F},
      {".5", 0.5F},
      {"5.25", 5.25F},
      {"-.5", -0.5F},
      {"+2.5", 2.5F},
      {"7E-1", 0.7F},
      {"7e-1", 0.7F},
      {"1.5D2", 150.0F},
      {"1.5d+2", 150.0F},
      {"1.5-3", 0.0015F},
      {"2+2", 200.0F},
      {"0.1", 0.1F},
      {"1e-50", 0.0F},
      {"3.4028234663852886e38", 3.4028234663852886e38F},
      {"000000000000000000000000000000000001.5", 1.5F},
  };
  for (const auto& c : cases) {
    float value = -1.0F;
    ASSERT_TRUE(parseRealValue(c.text, value)) << c.text;
    EXPECT_EQ(value, c.expected) << c.text;
  }
}

TEST(FreeFormatReader, RealRoundsThroughDouble) {
  // The nearest double of this text lies exactly halfway between two singles, so
  // rounding the text straight to single would give the upper one.
  float value = 0.0F;
  ASSERT_TRUE(parseRealValue("1.00000005960464477550", value));
  EXPECT_EQ(value, 1.0F);
}

TEST(FreeFormatReader, MalformedValues) {
  const char* integers[] = {"20.0",
                            "1E5",
                            "",
                            "+",
                            "-",
                            "1-2",
                            "2147483648",
                            "-2147483649",
                            "16#fg",
                            "1#1",
                            "37#1",
                            "#",
                            "-#ff",
                            "+16#1",
                            "16#80000000",
                            "12a",
                            "1\x01",
                            "\xef\xbb\xbf"
                            "1"};
  for (const char* text : integers) {
    std::int32_t value = 0;
    EXPECT_FALSE(parseIntegerValue(text, value)) << text;
  }
  const char* reals[] = {".",    "e5",    "1e",    "1e+", "1.5-", "1.2.3",
                         "1x",   "--1",   "0x10",  "inf", "nan",  "3.402823466385290e38",
                         "1e39", "-1e39", "16#ff", "1 "};
  for (const char* text : reals) {
    float value = 0.0F;
    EXPECT_FALSE(parseRealValue(text, value)) << text;
  }
}

TEST(FreeFormatReader, ErrorsNameTheFileAndLine) {
  const struct {
    const char* text;
    int line;
    const char* fragment;
  } cases[] = {
      {"1 2\n20.0 3\n", 2, "20.0"},  {"1\n\n0*5\n", 3, "0*5"},    {"2**5\n", 1, "2**5"}, {"'1'\n", 1, "quoted"},
      {"(1)\n", 1, "parenthesised"}, {"1 2\n", 1, "ends before"},  // the third value is missing
      {"1 2 3\f\n", 1, "\\x0C"},                                   // a form feed belongs to the value
  };
  for (const auto& c : cases) {
    try {
      readIntegers(c.text, {0, 0, 0});
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const RunError& error) {
      EXPECT_EQ(error.operation, "reading");
      EXPECT_EQ(error.file, "TEST.TXT");
      EXPECT_EQ(error.line, c.line) << c.text;
      EXPECT_NE(error.report().find(c.fragment), std::string::npos) << error.report();
    }
  }
}

TEST(FreeFormatReader, HugeRepeatCountIsDroppedWithTheLine) {
  EXPECT_EQ(readIntegers("2147483647*4\n", {0, 0}), (std::vector<std::int32_t>{4, 4}));
  EXPECT_EQ(readIntegers("2147483647*\n", {1, 2}), (std::vector<std::int32_t>{1, 2}));
}

}  // namespace
}  // namespace catfield
