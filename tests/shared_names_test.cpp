// The words other programs read back: category names, and the console's realization lines as the program writes them.
// SPDX-License-Identifier: MIT
#include "core/shared_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace catfield {
namespace {

TEST(SharedNames, ACategoryIsNamedByItsClassesOrByItsNumber) {
  const struct {
    std::vector<std::string> classNames;
    const char* name;
  } cases[] = {
      {{"clay"}, "clay"},     {{"clay", "silty clay", "loam"}, "clay / silty clay / loam"},
      {{}, "category 7"},     {{""}, "category 7"},
      {{"", "loam"}, "loam"}, {{"clay", ""}, "clay / "},
  };
  for (const auto& c : cases) EXPECT_EQ(categoryNameOf(c.classNames, 7), c.name) << c.name;
}

// Every realization line of a run, and no other line of its console, is read as the
// realization it announces, in order.
TEST(SharedNames, TheProgramsConsoleLinesGiveItsRealizations) {
  testing::ScratchFolder folder;
  folder.write("PARAMETERS.TXT", "2 1 12\n3 2 10\n0 1\n0.25 0.75\n");
  folder.write("SAMPLES.TXT", "3 2\n0 0\n0 0 0\n0 0 0\n");
  const testing::RunResult result = testing::runCatfieldIn(folder.path());
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  std::vector<int> announced;
  std::size_t others = 0;
  std::istringstream lines(result.standardOutput);
  for (std::string line; std::getline(lines, line);) {
    const std::optional<int> number = realizationOfConsoleLine(line + "\n");
    if (number) {
      announced.push_back(*number);
    } else {
      ++others;
    }
  }
  EXPECT_EQ(announced, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(others, 1U);  // "Stop - Program terminated."
}

TEST(SharedNames, OnlyAWordAndANumberMakeARealizationLine) {
  const struct {
    const char* line;
    std::optional<int> number;
  } cases[] = {
      {" REALIZATION          7\r\n", 7},
      {"REALIZATION 123", 123},
      {"REALIZATION\t5\n", 5},
      {"REALIZATION7", std::nullopt},
      {"REALIZATION", std::nullopt},
      {"REALIZATION   -3\r\n", std::nullopt},
      {"REALIZATION   +3\r\n", std::nullopt},
      {"REALIZATION   3 of 9\r\n", std::nullopt},
      {"REALIZATIONS  3\r\n", std::nullopt},
      {" realization  3\r\n", std::nullopt},
      {"REALIZATION   99999999999\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(realizationOfConsoleLine(c.line), c.number) << c.line;
}

}  // namespace
}  // namespace catfield
