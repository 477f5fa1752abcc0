// Runs the real executable on inputs that must not hurt it. Every bad input ends in one
// SPDX-License-Identifier: MIT
// report line naming the file (and the line, where there is one), exit status 1, nothing
// on the standard output and no file but the two inputs, untouched. Inputs that are odd
// but valid run to the end and give what their plain equivalent gives.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "app/run_driver.hpp"
#include "test_support.hpp"

namespace catfield {
namespace {

using namespace std::string_literals;
using testing::runCatfieldIn;
using testing::ScratchFolder;

// Two categories, one realization of a 3 x 2 area, no matrix record.
const std::string P = "2 1 1\n3 2 10\n0 1\n0.25 0.75\n";
const std::string S = "3 2\n0 0\n0 0 0\n0 0 0\n";

// The parameter file with its proportions line replaced.
std::string withProportions(const std::string& line) { return "2 1 1\n3 2 10\n0 1\n" + line + "\n"; }
// The parameter file with one matrix record whose lag index is `lag`.
std::string withLag(const std::string& lag) { return "2 1 1\n3 2 10\n1 1\n0.25 0.75\n" + lag + " 4*0.5\n"; }
// A sample file of 3 x 2 cells whose first row is `row`.
std::string withFirstRow(const std::string& row) { return "3 2\n0 0\n" + row + "\n0 0 0\n"; }

struct BadInput {
  const char* name;
  std::optional<std::string> parameters;  // nullopt: the file is missing
  std::optional<std::string> samples;
  const char* file;      // the file that the report names
  int line;              // the line that the report names, 0 for none
  std::string fragment;  // more text that the report holds
};

void PrintTo(const BadInput& c, std::ostream* out) { *out << c.name; }

class BadInputRun : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputRun, EndsWithOneReportAndNoOutput) {
  const BadInput& c = GetParam();
  ScratchFolder folder;
  if (c.parameters) folder.write("PARAMETERS.TXT", *c.parameters);
  if (c.samples) folder.write("SAMPLES.TXT", *c.samples);

  const auto result = runCatfieldIn(folder.path());

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardOutput, "");
  const std::string& report = result.standardError;
  std::string where = "reading " + std::string(c.file);
  if (c.line > 0) where += ", line " + std::to_string(c.line) + ":";
  EXPECT_NE(report.find(where), std::string::npos) << report;
  EXPECT_NE(report.find(c.fragment), std::string::npos) << report;
  // One line of printable text, whatever bytes the input held.
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.find('\n'), report.size() - 1) << report;
  for (unsigned char byte : report.substr(0, report.size() - 1)) {
    EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << "byte " << int{byte} << " in " << report;
  }
  // The inputs as they were, a missing one created empty, and nothing else.
  const std::map<std::string, std::string> expected = {{"PARAMETERS.TXT", c.parameters.value_or("")},
                                                       {"SAMPLES.TXT", c.samples.value_or("")}};
  EXPECT_EQ(folder.snapshot(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    SyntaxErrors, BadInputRun,
    ::testing::Values(
        BadInput{"IntegerWithPoint", "20.0 1 1\n", S, "PARAMETERS.TXT", 1, "20.0"},
        BadInput{"IntegerWithExponent", "2 1E5 1\n", S, "PARAMETERS.TXT", 1, "1E5"},
        BadInput{"IntegerAboveRange", "2 2147483648 1\n", S, "PARAMETERS.TXT", 1, "2147483648"},
        BadInput{"IntegerBelowRange", "2 1 -2147483649\n", S, "PARAMETERS.TXT", 1, "-2147483649"},
        BadInput{"BasedIntegerWithSign", "-16#2 1 1\n", S, "PARAMETERS.TXT", 1, "-16#2"},
        BadInput{"BasedDigitNotBelowBase", "2 1 2#12\n", S, "PARAMETERS.TXT", 1, "2#12"},
        BadInput{"BaseAbove36", "37#1 1 1\n", S, "PARAMETERS.TXT", 1, "37#1"},
        BadInput{"BasedIntegerAboveRange", "2 16#80000000 1\n", S, "PARAMETERS.TXT", 1, "16#80000000"},
        BadInput{"RealWithTwoPoints", withProportions("0.25 0.7.5"), S, "PARAMETERS.TXT", 4, "0.7.5"},
        BadInput{"RealWithoutDigits", withProportions("0.25 ."), S, "PARAMETERS.TXT", 4, "\".\""},
        BadInput{"RealAboveSingleRange", withProportions("0.25 3.4028236e38"), S, "PARAMETERS.TXT", 4, "3.4028236e38"},
        BadInput{"RealJustAboveTheLimit", withProportions("3.402823466385290e38 1"), S, "PARAMETERS.TXT", 4,
                 "3.402823466385290e38"},
        BadInput{"NegativeRealBelowSingleRange", withProportions("-1e39 0.5"), S, "PARAMETERS.TXT", 4, "-1e39"},
        BadInput{"RepeatCountZero", withProportions("0*0.5"), S, "PARAMETERS.TXT", 4, "0*0.5"},
        BadInput{"SecondStar", withProportions("2**0.5"), S, "PARAMETERS.TXT", 4, "2**0.5"},
        BadInput{"RepeatCountAboveRange", withProportions("2147483648*0.5"), S, "PARAMETERS.TXT", 4, "2147483648*0.5"},
        BadInput{"RepeatedMalformedValue", withProportions("2*0.5x"), S, "PARAMETERS.TXT", 4, "0.5x"},
        BadInput{"QuotedValue", "'2' 1 1\n", S, "PARAMETERS.TXT", 1, "quoted"},
        BadInput{"DoubleQuotedValue", "\"2\" 1 1\n", S, "PARAMETERS.TXT", 1, "quoted"},
        BadInput{"ParenthesisedValue", "(2) 1 1\n", S, "PARAMETERS.TXT", 1, "parenthesised"},
        BadInput{"NulInAValue", "2\0 1 1\n"s, S, "PARAMETERS.TXT", 1, "\\x00"},
        BadInput{"ControlByteInAValue", "2 1 1\x01\n", S, "PARAMETERS.TXT", 1, "\\x01"},
        BadInput{"FormFeedBetweenValues", "2\f1 1\n", S, "PARAMETERS.TXT", 1, "\\x0C"},
        BadInput{"ByteOrderMark", "\xEF\xBB\xBF" + P, S, "PARAMETERS.TXT", 1, "\\xEF\\xBB\\xBF2"},
        BadInput{"EmptyParameters", "", S, "PARAMETERS.TXT", 1, "ends before"},
        BadInput{"MissingParameters", std::nullopt, S, "PARAMETERS.TXT", 1, "created empty"},
        BadInput{"ParametersEndBeforeTheProportions", "2 1 1\n3 2 10\n0 1\n", S, "PARAMETERS.TXT", 3, "ends before"},
        BadInput{"ParametersEndInsideAMatrix", "2 1 1\n3 2 10\n1 1\n0.25 0.75\n1 0.5 0.5\n", S, "PARAMETERS.TXT", 5,
                 "ends before"},
        BadInput{"ParametersEndInsideAnExponent", "2 1 1\n3 2 10\n0 1\n0.25 7E", S, "PARAMETERS.TXT", 4, "7E"},
        // Every record needs a line of its own, so the highest count ends at the end of the file.
        BadInput{"HighestLagTableCount", "2 1 1\n3 2 10\n2147483647 1\n0.25 0.75\n1 4*0.5\n2 4*0.5\n", S,
                 "PARAMETERS.TXT", 6, "ends before"},
        BadInput{"SamplesEndInsideAValue", P, "3 2\n0 0\n0 0 0\n0 0 -", "SAMPLES.TXT", 4, "\"-\""},
        BadInput{"MissingSamples", P, std::nullopt, "SAMPLES.TXT", 1, "created empty"},
        BadInput{"SamplesWithTooFewRows", P, "3 2\n0 0\n0 0 0\n", "SAMPLES.TXT", 3, "ends before"},
        BadInput{"RealsInTheSampleHeader", P, "3 2\n0.0 0\n0 0 0\n0 0 0\n", "SAMPLES.TXT", 2, "0.0"},
        BadInput{"RealSampleValue", P, withFirstRow("0 1.0 0"), "SAMPLES.TXT", 3, "1.0"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    InputChecks, BadInputRun,
    ::testing::Values(
        BadInput{"NoCategory", "0 1 1\n", S, "PARAMETERS.TXT", 1, "categoryCount 0"},
        BadInput{"NinetyNineCategories", "99 1 1\n", S, "PARAMETERS.TXT", 1, "categoryCount 99"},
        BadInput{"NegativeCategoryCount", "-1 1 1\n", S, "PARAMETERS.TXT", 1, "categoryCount -1"},
        BadInput{"LowestCategoryCount", "-2147483648 1 1\n", S, "PARAMETERS.TXT", 1, "categoryCount -2147483648"},
        BadInput{"HighestCategoryCount", "2147483647 1 1\n", S, "PARAMETERS.TXT", 1, "categoryCount 2147483647"},
        BadInput{"CategoryCountFromANullValue", ",1 1\n", S, "PARAMETERS.TXT", 1, "categoryCount 0"},
        BadInput{"NegativeSeed", "2 -1 1\n", S, "PARAMETERS.TXT", 1, "0 to 2091025"},
        BadInput{"LowestSeed", "2 -2147483648 1\n", S, "PARAMETERS.TXT", 1, "0 to 2091025"},
        BadInput{"SmallestWrappingSeed", "2 2091026 1\n", S, "PARAMETERS.TXT", 1, "seed 2091026"},
        BadInput{"LargerWrappingSeed", "2 4182051 1\n", S, "PARAMETERS.TXT", 1, "seed 4182051"},
        BadInput{"TooManyRealizations", "2 1 1000001\n", S, "PARAMETERS.TXT", 1, "realizationCount 1000001"},
        BadInput{"HighestRealizationCount", "2 1 2147483647\n", S, "PARAMETERS.TXT", 1, "realizationCount 2147483647"},
        BadInput{"TooManyOutputColumns", "2 1 1\n100001 2 10\n", S, "PARAMETERS.TXT", 2, "outputColumns 100001"},
        BadInput{"TooManyOutputRows", "2 1 1\n3 100001 10\n", S, "PARAMETERS.TXT", 2, "outputRows 100001"},
        BadInput{"HighestOutputColumns", "2 1 1\n2147483647 2 10\n", S, "PARAMETERS.TXT", 2,
                 "outputColumns 2147483647"},
        BadInput{"ProportionsAllZero", withProportions("0 0"), S, "PARAMETERS.TXT", 4, "above 0"},
        BadInput{"ProportionsLeftNull", withProportions(",,"), S, "PARAMETERS.TXT", 4, "above 0"},
        BadInput{"ProportionsEndedBySlash", withProportions("/"), S, "PARAMETERS.TXT", 4, "above 0"},
        BadInput{"ProportionsSummingBelowZero", withProportions("-0.5 0.25"), S, "PARAMETERS.TXT", 4, "above 0"},
        BadInput{"ProportionsCancelling", withProportions("3.4e38 -3.4e38"), S, "PARAMETERS.TXT", 4, "above 0"},
        BadInput{"LagIndexZero", withLag("0"), S, "PARAMETERS.TXT", 5, "lag index 0"},
        BadInput{"LagIndex65536", withLag("65536"), S, "PARAMETERS.TXT", 5, "lag index 65536"},
        BadInput{"NegativeLagIndex", withLag("-1"), S, "PARAMETERS.TXT", 5, "lag index -1"},
        BadInput{"HighestLagIndex", withLag("2147483647"), S, "PARAMETERS.TXT", 5, "lag index 2147483647"},
        BadInput{"LowestLagIndex", withLag("-2147483648"), S, "PARAMETERS.TXT", 5, "lag index -2147483648"},
        // A null lag index after lag 65535 continues to 65536; the report names the line of
        // the record that holds it, not the line of the matrix values after it.
        BadInput{"NullLagIndexAfter65535", "2 1 1\n3 2 10\n2 1\n0.25 0.75\n65535 4*0.5\n,\n4*0.5\n", S,
                 "PARAMETERS.TXT", 6, "lag index 65536"},
        BadInput{"SlashForTheLagIndexAfter65535", "2 1 1\n3 2 10\n2 1\n0.25 0.75\n65535 4*0.5\n/\n", S,
                 "PARAMETERS.TXT", 6, "lag index 65536"},
        BadInput{"NoSampleColumn", P, "0 2\n0 0\n", "SAMPLES.TXT", 1, "sampleColumns 0"},
        BadInput{"TooManySampleColumns", P, "100001 2\n0 0\n", "SAMPLES.TXT", 1, "sampleColumns 100001"},
        BadInput{"NegativeSampleColumns", P, "-1 2\n0 0\n", "SAMPLES.TXT", 1, "sampleColumns -1"},
        BadInput{"NoSampleRow", P, "3 0\n0 0\n", "SAMPLES.TXT", 1, "sampleRows 0"},
        BadInput{"TooManySampleRows", P, "3\n100001\n0 0\n", "SAMPLES.TXT", 2, "sampleRows 100001"},
        // 100000 x 21475 cells is just past 2^31 - 1.
        BadInput{"TooManySampleCells", P, "100000 21475\n0 0\n", "SAMPLES.TXT", 1, "at most 2147483647 cells"},
        BadInput{"LowestSampleRows", P, "3 -2147483648\n0 0\n", "SAMPLES.TXT", 1, "sampleRows -2147483648"},
        BadInput{"SampleCategoryAboveN", P, withFirstRow("0 3 0"), "SAMPLES.TXT", 3,
                 "sample value 3 at column 2, row 1"},
        BadInput{"NegativeSampleValue", P, "3 2\n0 0\n0 0 0\n0 0 -1\n", "SAMPLES.TXT", 4,
                 "sample value -1 at column 3, row 2"},
        BadInput{"SampleValueBesideNodata", P, withFirstRow("-9998 0 0"), "SAMPLES.TXT", 3,
                 "sample value -9998 at column 1, row 1"},
        BadInput{"SampleValueBelowNodata", P, withFirstRow("-10000 0 0"), "SAMPLES.TXT", 3, "sample value -10000"},
        BadInput{"LowestSampleValue", P, withFirstRow("0 0 -2147483648"), "SAMPLES.TXT", 3, "sample value -2147483648"},
        BadInput{"HighestSampleValue", P, withFirstRow("2147483647 0 0"), "SAMPLES.TXT", 3, "sample value 2147483647"},
        // A row record over two lines: the report names the line of the value.
        BadInput{"SampleValueOnTheSecondLineOfARow", P, "3 2\n0 0\n1 2\n21\n0 0 0\n", "SAMPLES.TXT", 4,
                 "sample value 21 at column 3, row 1"},
        BadInput{"Category99WithNinetyEightCategories", "98 1 1\n3 2 10\n0 1\n98*0.01\n", withFirstRow("98 99 0"),
                 "SAMPLES.TXT", 3, "sample value 99 at column 2, row 1"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// Inputs at the edges that must run to the end. With `plainParameters` or `plainSamples`
// set, the run must write exactly what a run of the plain equivalent writes (the other
// file as given); otherwise `probeFile` must hold `probeText`.
struct OddInput {
  const char* name;
  std::string parameters;
  std::string samples;
  std::optional<std::string> plainParameters;
  std::optional<std::string> plainSamples;
  const char* probeFile = nullptr;
  std::string probeText;
  // '0' bytes put before the parameter text when the test runs: a huge input is built
  // only by the test that needs it, not by every process of the suite at start.
  std::size_t leadingZeros = 0;
};

void PrintTo(const OddInput& c, std::ostream* out) { *out << c.name; }

class OddInputRun : public ::testing::TestWithParam<OddInput> {};

std::map<std::string, std::string> outputsOf(const ScratchFolder& folder) {
  auto entries = folder.snapshot();
  entries.erase("PARAMETERS.TXT");
  entries.erase("SAMPLES.TXT");
  return entries;
}

TEST_P(OddInputRun, CompletesLikeItsPlainEquivalent) {
  const OddInput& c = GetParam();
  ScratchFolder folder;
  folder.write("PARAMETERS.TXT", std::string(c.leadingZeros, '0') + c.parameters);
  folder.write("SAMPLES.TXT", c.samples);
  const auto result = runCatfieldIn(folder.path());
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(result.standardError.find("error"), std::string::npos) << result.standardError;
  const std::string stop = STOP_MESSAGE;
  ASSERT_GE(result.standardOutput.size(), stop.size());
  EXPECT_EQ(result.standardOutput.substr(result.standardOutput.size() - stop.size()), stop);

  if (c.plainParameters || c.plainSamples) {
    ScratchFolder plain;
    plain.write("PARAMETERS.TXT", c.plainParameters.value_or(c.parameters));
    plain.write("SAMPLES.TXT", c.plainSamples.value_or(c.samples));
    const auto plainResult = runCatfieldIn(plain.path());
    ASSERT_EQ(plainResult.exitStatus, 0) << plainResult.standardError;
    EXPECT_EQ(result.standardOutput, plainResult.standardOutput);
    EXPECT_EQ(outputsOf(folder), outputsOf(plain));
  } else {
    ASSERT_NE(c.probeFile, nullptr);
    EXPECT_NE(folder.read(c.probeFile).find(c.probeText), std::string::npos) << c.probeFile << ":\n"
                                                                             << folder.read(c.probeFile);
  }
}

// One matrix record for lag 1 and a search radius of 2, so that the transition values
// take part in every draw.
const std::string P_MATRIX = "2 5 3\n3 2 10\n1 2\n0.25 0.75\n1 0.7 0.3 0.1 0.9\n";

INSTANTIATE_TEST_SUITE_P(
    HarmlessInputs, OddInputRun,
    ::testing::Values(
        OddInput{"RepeatCountAtTheLimit", withProportions("2147483647*0.5"), S, withProportions("0.5 0.5"),
                 std::nullopt},
        OddInput{"NullRepeatCountAtTheLimit", P, withFirstRow("2147483647*"), std::nullopt, S},
        OddInput{"RepeatCountAtTheLimitInAMatrix", "2 5 3\n3 2 10\n1 2\n0.25 0.75\n1 2147483647*0.5\n", S,
                 "2 5 3\n3 2 10\n1 2\n0.25 0.75\n1 0.5 0.5 0.5 0.5\n", std::nullopt},
        OddInput{"RepeatCountAtTheLimitInASampleRow", P, "3 2\n0 0\n2147483647*1\n0 0 0\n", std::nullopt,
                 "3 2\n0 0\n1 1 1\n0 0 0\n"},
        // The one heavy case: a 50 MB line, a single value of leading zeros.
        OddInput{"FiftyMegabyteLine", P, S, P, std::nullopt, nullptr, "", 50'000'000},
        OddInput{"ControlBytesInASkippedRestOfLine",
                 "2 1 1 \0\x01\x7f\xff junk\n3 2 10 \f\n0 1\n0.25 0.75 \xEF\xBB\xBF\n"s, S, P, std::nullopt},
        OddInput{"ControlBytesAfterACarriageReturn", "2 1 1\r\0\x01\r\n3 2 10\r\n0 1\r\n0.25 0.75\r\n"s,
                 "3 2\r\0\n0 0\r\n0 0 0\r\n0 0 0\r\n"s, P, S},
        OddInput{"FilesEndingInsideTheirLastValue", "2 1 1\n3 2 10\n0 1\n0.25 0.75", "3 2\n0 0\n0 0 0\n0 0 0", P, S},
        OddInput{"RealsAtTheEdgesOfSinglePrecision",
                 "2 5 3\n3 2 10\n1 2\n3.4028234663852886e38 1e-45\n1 0.7 1.4e-45 1e-50 3.4028234663852886e38\n", S,
                 "2 5 3\n3 2 10\n1 2\n3.4028234663852886e38 1e-45\n1 0.7 1e-45 0 3.4028234663852886e38\n",
                 std::nullopt},
        OddInput{"SeedsAtTheEdgesOfTheAcceptedRange", "2 2091025 3\n3 2 10\n1 2\n0.25 0.75\n1 0.7 0.3 0.1 0.9\n", S,
                 std::nullopt, std::nullopt, "proportions.txt", " Valid:           "},
        OddInput{"WrappingSeedWithPositiveState", "2 4182052 3\n3 2 10\n1 2\n0.25 0.75\n1 0.7 0.3 0.1 0.9\n", S,
                 std::nullopt, std::nullopt, "proportions.txt", " Valid:           "},
        OddInput{"SeedZero", "2 0 1\n3 2 10\n0 1\n0.25 0.75\n", S, std::nullopt, std::nullopt, "proportions.txt",
                 "   1"},
        OddInput{"NinetyEightCategories", "98 1 1\n3 2 10\n0 1\n98*0.01\n", withFirstRow("98 1 0"), std::nullopt,
                 std::nullopt, "OPCON.TXT", "  98 1"},
        // No matrix at all: the cell beside the sample has it as a neighbour, so its draw
        // fails and it holds N + 1, which for 98 categories still shows as 99.
        OddInput{"FailedDrawOfNinetyEightCategories", "98 1 1\n3 2 10\n0 2\n98*0.01\n", withFirstRow("98 0 0"),
                 std::nullopt, std::nullopt, "REALIZ01.TXT", "NODATA_value   -9999\r\n  9899"},
        OddInput{"TwoHundredRealizations", "2 1 200\n1 1 10\n0 1\n0.25 0.75\n", "1 1\n0 0\n0\n", std::nullopt,
                 std::nullopt, "proportions.txt", "\r\n 200"},
        OddInput{"LowestRealizationCount", "2 1 -2147483648\n3 2 10\n0 1\n0.25 0.75\n", S,
                 "2 1 0\n3 2 10\n0 1\n0.25 0.75\n", std::nullopt},
        OddInput{"LargestOutputColumns", "1 1 1\n100000 2 10\n0 1\n1\n", S, std::nullopt, std::nullopt, "OPCON.TXT",
                 "ncols 100000\r\nnrows   2\r\n"},
        OddInput{"LargestOutputRows", "1 1 1\n2 100000 10\n0 1\n1\n", S, std::nullopt, std::nullopt, "maxprob.TXT",
                 "ncols   2\r\nnrows 100000\r\n"},
        OddInput{"LowestOutputExtents", "2 1 1\n-2147483648 -2147483648 10\n0 1\n0.25 0.75\n", S, std::nullopt,
                 std::nullopt, "REALIZ01.TXT", "ncols -2147483648\r\nnrows -2147483648\r\n"},
        OddInput{"HighestCellSize", "2 1 1\n3 2 2147483647\n0 1\n0.25 0.75\n", S, std::nullopt, std::nullopt,
                 "maxprob.TXT", "cellsize 2147483647\r\n"},
        OddInput{"LowestSearchRadius", "2 1 1\n3 2 10\n0 -2147483648\n0.25 0.75\n", S,
                 "2 1 1\n3 2 10\n0 0\n0.25 0.75\n", std::nullopt},
        OddInput{"SearchRadius142", "2 5 3\n3 2 10\n1 142\n0.25 0.75\n1 0.7 0.3 0.1 0.9\n", S,
                 "2 5 3\n3 2 10\n1 3\n0.25 0.75\n1 0.7 0.3 0.1 0.9\n", std::nullopt},
        // A window far beyond the grid finds what a window over the whole grid finds.
        OddInput{"HighestSearchRadius", "2 5 3\n3 2 10\n1 2147483647\n0.25 0.75\n1 0.7 0.3 0.1 0.9\n", S,
                 "2 5 3\n3 2 10\n1 3\n0.25 0.75\n1 0.7 0.3 0.1 0.9\n", std::nullopt},
        OddInput{"LowestLagTableCount", "2 1 1\n3 2 10\n-2147483648 1\n0.25 0.75\n1 4*0\n", S, P, std::nullopt},
        OddInput{"LagIndicesAtBothEnds", "2 5 3\n3 2 10\n2 2\n0.25 0.75\n65535 4*0\n1 0.7 0.3 0.1 0.9\n", S, P_MATRIX,
                 std::nullopt},
        OddInput{"WidestSampleGrid", "1 1 1\n3 2 10\n0 1\n1\n",
                 "100000 3\n-2147483648 2147483647\n100000*1\n100000*1\n100000*1\n", std::nullopt, std::nullopt,
                 "proportions.txt", "   1   .0000\r\n"},
        OddInput{"TallestSampleGrid", "1 1 1\n3 2 10\n0 1\n1\n",
                 "2 100000\n0 0\n" +
                     [] {
                       std::string rows;
                       for (int row = 0; row < 100000; ++row) rows += "2*1\n";
                       return rows;
                     }(),
                 std::nullopt, std::nullopt, "proportions.txt", "   1   .0000\r\n"}),
    [](const ::testing::TestParamInfo<OddInput>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace catfield
