// PARAMETERS.TXT and SAMPLES.TXT read from text: worked examples, each group's checks, boundary values.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "core/run_error.hpp"
#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"
#include "test_support.hpp"

namespace catfield {
namespace {

using testing::MemoryStream;

// Fills the caller's parameters and table in place. The name given to the reader is the one a
// RunError carries, which the tests of rejected input compare.
void parseParameters(const std::string& text, RunParameters& parameters, TransitionTable& table) {
  MemoryStream stream(text);
  FreeFormatReader reader(stream.get(), "PARAMETERS.TXT");
  readParametersFrom(reader, parameters, table);
}

// categoryCount is the highest category a sample may hold; it comes from the caller because the
// samples text does not state it.
void parseSamples(const std::string& text, int categoryCount, SampleGrid& samples, int threads = 1) {
  MemoryStream stream(text);
  FreeFormatReader reader(stream.get(), "SAMPLES.TXT");
  readSamplesFrom(reader, categoryCount, samples, threads);
}

TEST(ParametersFile, ReadsTheTwoCategoryExample) {
  RunParameters p;
  TransitionTable t;
  // A lag record is the lag index and then the matrix row by row, from category 1 first. The three
  // records show that layout does not matter: the first is on one line, the second runs over three
  // lines with a comma and short real forms, and the third uses 2*0.5 for two equal values.
  parseParameters("2 7 10\n50 40 25\n3 6\n0.6 0.4\n1 0.9 0.1 0.2 0.8\n2\n0.8, 0.2\n.3 7E-1\n5 2*0.5 0.4 0.6\n", p, t);
  EXPECT_EQ(p.categoryCount, 2);
  EXPECT_EQ(p.seed, 7);
  EXPECT_EQ(p.realizationCount, 10);
  EXPECT_EQ(p.outputColumns, 50);
  EXPECT_EQ(p.outputRows, 40);
  EXPECT_EQ(p.cellSize, 25);
  EXPECT_EQ(p.lagTableCount, 3);
  EXPECT_EQ(p.searchRadius, 6);
  EXPECT_EQ(p.proportions[0], 0.6F);
  EXPECT_EQ(p.proportions[1], 0.4F);
  // Each row holds the lag, then the entries 1 to 1, 1 to 2, 2 to 1 and 2 to 2.
  const float expected[][5] = {{1, 0.9F, 0.1F, 0.2F, 0.8F}, {2, 0.8F, 0.2F, 0.3F, 0.7F}, {5, 0.5F, 0.5F, 0.4F, 0.6F}};
  for (const auto& row : expected) {
    const int lag = static_cast<int>(row[0]);
    EXPECT_EQ(t.at(1, 1, lag), row[1]);
    EXPECT_EQ(t.at(1, 2, lag), row[2]);
    EXPECT_EQ(t.at(2, 1, lag), row[3]);
    EXPECT_EQ(t.at(2, 2, lag), row[4]);
  }
  // Lags without a record read as zero, whether between two recorded lags or far beyond the last.
  for (int lag : {3, 4, 6, 200}) EXPECT_EQ(t.at(1, 1, lag), 0.0F);
}

TEST(ParametersFile, LagIndexNullsAndRepeatedLags) {
  RunParameters p;
  TransitionTable t;
  // A null lag index continues from the previous record; a second record for lag 2
  // keeps what the first put where it gives a null value.
  parseParameters("2 1 1\n3 3 1\n4 9\n1 1\n,0.1 0.2 0.3 0.4\n,0.5 0.6 0.7 0.8\n7 4*1\n2 0.9,,,0.95\n", p, t);
  EXPECT_EQ(t.at(1, 1, 1), 0.1F);
  // The last record, 2 0.9,,,0.95, replaces the first and fourth entries of lag 2. Its two nulls
  // leave the 0.6 and 0.7 of the earlier record standing.
  EXPECT_EQ(t.at(1, 1, 2), 0.9F);
  EXPECT_EQ(t.at(1, 2, 2), 0.6F);
  EXPECT_EQ(t.at(2, 1, 2), 0.7F);
  EXPECT_EQ(t.at(2, 2, 2), 0.95F);
  EXPECT_EQ(t.at(2, 2, 7), 1.0F);
}

TEST(ParametersFile, KeepsOnlyTheLagsTheWindowCanReach) {
  // Radius 3: offsets up to (2, 2), so lags 1 to 3. A record for a farther lag is read
  // (and checked) but holds no storage, and reads as zero like any lag without a record.
  RunParameters p;
  TransitionTable t;
  parseParameters("2 1 1\n3 3 1\n3 3\n1 1\n3 4*0.5\n4 4*0.25\n65535 4*1\n", p, t);
  EXPECT_EQ(t.at(1, 2, 3), 0.5F);
  EXPECT_EQ(t.matrix(4), nullptr);
  // The file gives 1 for this lag, so a zero here shows that the record was dropped and not
  // stored.
  EXPECT_EQ(t.at(1, 2, 65535), 0.0F);
  EXPECT_EQ(t.largestLag(), 3);
  // One stored lag of two categories takes 2 x 2 values, so the two farther records added nothing.
  EXPECT_EQ(t.values.size(), 4U);
}

TEST(ParametersFile, ProportionsSlashLeavesZeros) {
  RunParameters p;
  TransitionTable t;
  // A lag count of 0 means no records follow. The proportions need not add up to one: 0.5 alone
  // passes, as the check asks for a positive sum.
  parseParameters("3 1 1\n3 3 1\n0 2\n0.5 /\n", p, t);
  EXPECT_EQ(p.proportions[0], 0.5F);
  EXPECT_EQ(p.proportions[1], 0.0F);
  EXPECT_EQ(p.proportions[2], 0.0F);
}

TEST(ParametersFile, ChecksEachGroupAsItIsRead) {
  const struct {
    const char* text;
    int line;
    const char* fragment;
  } cases[] = {
      {"0 1 1\n", 1, "categoryCount 0"},
      {"99 1 1\n", 1, "categoryCount 99"},
      {"20.0 1 1\n", 1, "20.0"},
      {"2 -1 1\n", 1, "seed -1"},
      {"2 2091026 1\n", 1, "seed 2091026"},
      {"2 4182051 1\n", 1, "seed 4182051"},
      {"2\n1\n1000001\n", 3, "realizationCount 1000001"},
      {"2 1 1\n100001 3 1\n", 2, "outputColumns 100001"},
      {"2 1 1\n3 100001 1\n", 2, "outputRows 100001"},
      {"2 1 1\n3 3 1\n0 2\n0 0\n", 4, "sum"},
      {"2 1 1\n3 3 1\n0 2\n-1 0.5\n", 4, "sum"},
      {"2 1 1\n3 3 1\n1 2\n1 1\n65536 4*0.5\n", 5, "lag index 65536"},
      {"2 1 1\n3 3 1\n1 2\n1 1\n0 4*0.5\n", 5, "lag index 0"},
      {"2 1 1\n3 3 1\n1 2\n1 1\n1 0.5 0.5\n", 5, "ends before"},
  };
  for (const auto& c : cases) {
    RunParameters p;
    TransitionTable t;
    try {
      parseParameters(c.text, p, t);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const RunError& error) {
      EXPECT_EQ(error.file, "PARAMETERS.TXT");
      EXPECT_EQ(error.line, c.line) << c.text;
      EXPECT_NE(error.report().find(c.fragment), std::string::npos) << error.report();
    }
  }
}

// These values lie next to the refused ones: 98 categories pass and 99 do not, and seeds 2091025
// and 4182052 pass where 2091026 and 4182051 do not. Zero or negative realization, output and lag
// counts are accepted too.
TEST(ParametersFile, AcceptsTheBoundaryValues) {
  const char* texts[] = {
      "98 2091025 1000000\n100000 100000 1\n0 2147483647\n98*0.01\n",
      "1 4182052 0\n0 -5 1\n-3 1\n1\n",  // seed whose first product wraps to a positive state
      "1 0 -7\n0 0 1\n0 -4\n1\n",
  };
  for (const char* text : texts) {
    RunParameters p;
    TransitionTable t;
    EXPECT_NO_THROW(parseParameters(text, p, t)) << text;
  }
}

TEST(SamplesFile, ReadsTheFourByThreeExample) {
  SampleGrid s;
  // The last sample row is spread over two lines, and a row may go on to the next line until its
  // four cells are filled. -9999 is accepted beside 0 and the categories.
  parseSamples("4 3\n0 0\n1 0 0 2\n-9999 -9999 1 1\n2 0\n0 0\n", 2, s);
  ASSERT_EQ(s.sampleColumns, 4);
  ASSERT_EQ(s.sampleRows, 3);
  const std::int32_t expected[3][4] = {{1, 0, 0, 2}, {-9999, -9999, 1, 1}, {2, 0, 0, 0}};
  for (int row = 1; row <= 3; ++row) {
    for (int column = 1; column <= 4; ++column) {
      EXPECT_EQ(s.sampleValue(column, row), expected[row - 1][column - 1]);
    }
  }
}

TEST(SamplesFile, RepeatedValuesFillTheirCellsAsSingleValuesWould) {
  const struct {
    const char* text;
    std::vector<std::int32_t> values;  // row by row
  } cases[] = {
      {"5 2\n0 0\n3*1 2*0\n5*2\n", {1, 1, 1, 0, 0, 2, 2, 2, 2, 2}},
      {"5 2\n0 0\n8*1\n2 2*0 1 1\n", {1, 1, 1, 1, 1, 2, 0, 0, 1, 1}},     // the copies past a row go with its line
      {"5 2\n0 0\n2*1/\n1 4*2\n", {1, 1, 0, 0, 0, 1, 2, 2, 2, 2}},        // a slash after a repeat ends the row
      {"5 2\n0 0\n2 3*2/ 1\n2*1, 3*\n", {2, 2, 2, 2, 0, 1, 1, 0, 0, 0}},  // r* keeps what the cells hold
      {"4 2\n0 0\n4*-9999\n1 2*-9999 2\n", {-9999, -9999, -9999, -9999, 1, -9999, -9999, 2}},
      {"6 1\n0 0\n2*1\n4*2\n", {1, 1, 2, 2, 2, 2}},
      {"3 1\n0 0\n1*2 1 1*1\n", {2, 1, 1}},
  };
  for (const auto& c : cases) {
    SampleGrid s;
    parseSamples(c.text, 2, s);
    // Comparing the whole vector also checks its size. In the fourth case the slash leaves the
    // fifth cell of row 1 at its initial 0, and the 3* in row 2 does the same for three cells.
    EXPECT_EQ(s.values, c.values) << c.text;
  }
}

TEST(SamplesFile, TwoRowsOnALineAreMisreadAsOne) {
  SampleGrid s;
  parseSamples("2 2\n0 0\n1 2 2 1\n1 1\n", 2, s);
  // Row 1 takes 1 2 and the remaining 2 1 goes with its line, so row 2 comes from the next line.
  // Had the reading gone on along the line, this cell would be 2.
  EXPECT_EQ(s.sampleValue(1, 2), 1);
  EXPECT_EQ(s.sampleValue(2, 2), 1);
}

// The cell limit is on the product: 100000 x 21475 is 2147500000, just over 2147483647, though
// each side is allowed by itself. In the last case 9*1 does not spill into row 2: four copies fill
// row 1, five are dropped, and row 2 finds no text.
TEST(SamplesFile, Checks) {
  const struct {
    const char* text;
    int line;
    const char* fragment;
  } cases[] = {
      {"0 3\n", 1, "sampleColumns 0"},
      {"3 100001\n", 1, "sampleRows 100001"},
      {"100000 21475\n", 1, "at most 2147483647 cells"},
      {"2 2\n0.0 0\n", 2, "0.0"},
      {"2 2\n0 0\n1 2\n0 3\n", 4, "sample value 3 at column 2, row 2"},
      {"2 2\n0 0\n-1 1\n", 3, "sample value -1 at column 1, row 1"},
      {"2 2\n0 0\n1 1\n", 3, "ends before"},
      {"6 1\n0 0\n2*1\n4*3\n", 4, "sample value 3 at column 3, row 1"},  // the line of the repeat
      {"4 2\n0 0\n4*1\n1 2*x\n", 4, "x"},
      {"4 2\n0 0\n9*1\n", 3, "ends before"},
  };
  for (const auto& c : cases) {
    SampleGrid s;
    try {
      parseSamples(c.text, 2, s);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const RunError& error) {
      EXPECT_EQ(error.file, "SAMPLES.TXT");
      EXPECT_EQ(error.line, c.line) << c.text;
      EXPECT_NE(error.report().find(c.fragment), std::string::npos) << error.report();
    }
  }
}

// A grid large enough that its storage grows while it is read (past 4 Mi values), on one
// thread and several: the values, and the fault of a file that ends early (at the last line
// read), are the same.
TEST(SamplesFile, AGridThatOutgrowsItsStorageReadsAlikeOnAnyThreads) {
  // 2100 x 2100 is 4410000 values, just over the 4194304 of 4 Mi.
  constexpr int SIDE = 2100;
  std::string text = std::to_string(SIDE) + " " + std::to_string(SIDE) + "\n0 0\n";
  std::vector<std::int32_t> expected;
  for (int row = 1; row <= SIDE; ++row) {
    // The row patterns repeat after 7, 2 and 3 rows, so misplaced rows would show. Row 3 is 4*2
    // 2095*0 -9999, which is 4 + 2095 + 1 = 2100 cells.
    const int informed = row % 7 + 1;
    const int category = row % 2 + 1;
    text += std::to_string(informed) + "*" + std::to_string(category) + " " + std::to_string(SIDE - informed - 1) +
            "*0 " + std::to_string(row % 3 == 0 ? -9999 : category) + "\n";
    expected.insert(expected.end(), informed, category);
    expected.insert(expected.end(), SIDE - informed - 1, 0);
    expected.push_back(row % 3 == 0 ? -9999 : category);
  }
  // The search starts before the final line end and so finds the one closing the row before; the 1
  // keeps that line end in the shortened text.
  const std::size_t lastRow = text.rfind('\n', text.size() - 2) + 1;
  for (const int threads : {1, 2, 5}) {
    SampleGrid s;
    parseSamples(text, 2, s, threads);
    // This must come before the shortened text is read, which goes into the same grid.
    EXPECT_EQ(s.values, expected) << threads << " threads";
    try {
      parseSamples(text.substr(0, lastRow), 2, s, threads);
      ADD_FAILURE() << "accepted a file without its last row, " << threads << " threads";
    } catch (const RunError& error) {
      // Two opening lines and SIDE - 1 rows remain, so the last line is 2101.
      EXPECT_EQ(error.line, SIDE + 1) << threads << " threads";
      EXPECT_NE(error.report().find("ends before"), std::string::npos) << error.report();
    }
  }
}

}  // namespace
}  // namespace catfield
