// The optional study-area mask: its reading and checks, and what a run with one writes.
// SPDX-License-Identifier: MIT
#include "input/study_area_mask.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/run_error.hpp"
#include "test_support.hpp"

namespace catfield {
namespace {

using testing::crlfLines;
using testing::runCatfieldIn;
using testing::ScratchFolder;

// Builds the header that the expected grid files start with. Each count is padded to four places,
// so 5 columns give "ncols   5". The cell size is fixed at 10, so the result only matches runs
// with that cell size.
std::string header(int columns, int rows) {
  char text[200];
  std::snprintf(text, sizeof text,
                "ncols%4d\r\nnrows%4d\r\nxllcorner   0\r\nyllcorner   0\r\ncellsize  10\r\n"
                "NODATA_value   -9999\r\n",
                columns, rows);
  return text;
}

TEST(StudyAreaMask, ReadsTheSampleLayoutAndChecksIt) {
  {
    // The comma in "0,1 1" separates values just as a blank does. Rows 1 0 1 and 0 1 1 hold four
    // ones, hence the insideCount of 4.
    const testing::MemoryStream stream("3 2\n0 0\n1 0 1\n0,1 1\n");
    FreeFormatReader reader(stream.get(), "MASK.TXT");
    StudyAreaMask mask;
    readMaskFrom(reader, 3, 2, mask);
    EXPECT_EQ(mask.insideCount, 4);
    // contains takes the column first, then the row, both counted from 1.
    EXPECT_TRUE(mask.contains(1, 1));
    EXPECT_FALSE(mask.contains(2, 1));
    EXPECT_FALSE(mask.contains(1, 2));
    EXPECT_TRUE(mask.contains(3, 2));
  }
  const struct {
    const char* text;
    int line;
    const char* fragment;
  } cases[] = {
      {"2 2\n0 0\n1 1\n1 1\n", 1, "the mask is 2 x 2 cells (columns x rows) but SAMPLES.TXT is 3 x 2"},
      {"3\n3\n0 0\n", 2, "but SAMPLES.TXT is 3 x 2"},
      {"3 2\n0 0\n1 1 1\n1 2 1\n", 4, "mask value 2 at column 2, row 2"},
      {"3 2\n0 0\n1 -1 1\n1 1 1\n", 3, "mask value -1 at column 2, row 1"},
      {"3 2\n0 0\n0 0 0\n0 0 0\n", 0, "no cell of the study area"},
      {"3 2\n0 0\n1 1 1\n", 3, "ends before"},
      {"3 2\n0 0\n1 1.0 1\n1 1 1\n", 3, "1.0"},
  };
  for (const auto& c : cases) {
    // Each case needs its own stream, reader and mask, because the exception leaves them part way
    // through the text.
    const testing::MemoryStream stream(c.text);
    FreeFormatReader reader(stream.get(), "MASK.TXT");
    StudyAreaMask mask;
    try {
      readMaskFrom(reader, 3, 2, mask);
      // Reached only when nothing was thrown; without it, a wrongly accepted mask would pass
      // unnoticed.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const RunError& error) {
      EXPECT_EQ(error.file, "MASK.TXT");
      EXPECT_EQ(error.line, c.line) << c.text;
      EXPECT_NE(error.report().find(c.fragment), std::string::npos) << error.report();
    }
  }
}

// The bad value is the last of the mask, so everything before it has been read and accepted when
// the run stops.
TEST(StudyAreaMask, ABadMaskEndsTheRunBeforeAnyOutput) {
  ScratchFolder folder;
  folder.write("PARAMETERS.TXT", "2 1 1\n3 2 10\n0 1\n0.25 0.75\n");
  folder.write("SAMPLES.TXT", "3 2\n0 0\n0 0 0\n0 0 0\n");
  folder.write("MASK.TXT", "3 2\n0 0\n1 1 1\n1 1 2\n");
  // Taken after the inputs are written, so the later comparison shows an added, changed or removed
  // file, a leftover temporary included.
  const auto before = folder.snapshot();
  const auto result = runCatfieldIn(folder.path());
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError,
            "catfield: error reading MASK.TXT, line 4: mask value 2 at column 3, row 2 is not allowed "
            "(1 inside the study area, 0 outside)\n");
  EXPECT_EQ(folder.snapshot(), before);
}

// Two folders get the same inputs and differ only in the mask. Output, messages and files must
// then agree byte for byte.
TEST(StudyAreaMask, AMaskOfOnesChangesNoByte) {
  ScratchFolder plain;
  ScratchFolder masked;
  const std::string parameters =
      "3 77 4\n7 5 10\n2 3\n0.2 0.3 0.5\n1 0.6 0.2 0.2 0.1 0.8 0.1 0.2 0.2 0.6\n"
      "2 0.5 0.3 0.2 0.2 0.6 0.2 0.3 0.3 0.4\n";
  // The samples have 6 columns and the output area 7, so the comparison also covers a column that
  // the mask does not reach.
  const std::string samples = "6 5\n0 0\n1 0 0 0 0 3\n0 0 2 0 0 0\n0 0 0 0 0 0\n0 3 0 0 1 0\n0 0 0 0 0 2\n";
  for (const ScratchFolder* folder : {&plain, &masked}) {
    folder->write("PARAMETERS.TXT", parameters);
    folder->write("SAMPLES.TXT", samples);
  }
  // "6*1" stands for six ones, so five such lines fill the 6 x 5 mask.
  masked.write("MASK.TXT", "6 5\n0 0\n6*1\n6*1\n6*1\n6*1\n6*1\n");
  const auto plainRun = runCatfieldIn(plain.path());
  const auto maskedRun = runCatfieldIn(masked.path());
  // Two runs failing alike would also compare equal, so the plain run must succeed first.
  ASSERT_EQ(plainRun.exitStatus, 0) << plainRun.standardError;
  EXPECT_EQ(maskedRun.standardOutput, plainRun.standardOutput);
  EXPECT_EQ(maskedRun.standardError, plainRun.standardError);
  auto maskedFiles = masked.snapshot();
  // The mask is an input that the plain folder lacks, so it has to go before the folders are
  // compared.
  maskedFiles.erase("MASK.TXT");
  EXPECT_EQ(maskedFiles, plain.snapshot());
}

TEST(StudyAreaMask, CellsOutsideAreNeitherSimulatedNorNeighboursNorCounted) {
  // Only category 2 follows category 2 and only 1 follows 1; the proportions draw 1 for a
  // cell without neighbours. The sample of category 2 in column 1 lies outside the mask,
  // right beside the cells inside: were it a neighbour, cells inside would take 2.
  ScratchFolder folder;
  folder.write("PARAMETERS.TXT", "2 5 3\n5 3 10\n3 3\n1 0\n1 1 0 0 1\n2 1 0 0 1\n3 1 0 0 1\n");
  // The two samples the warning counts are the 2s in column 1. The -9999 in column 4, row 3 lies
  // inside the mask, yet the expected grids give that cell category 1: it is simulated, not kept
  // as a sample.
  folder.write("SAMPLES.TXT", "4 3\n0 0\n2 0 0 0\n2 0 0 0\n0 0 0 -9999\n");
  folder.write("MASK.TXT", "4 3\n0 0\n0 1 1 0\n0 1 1 1\n0 0 1 1\n");
  const auto result = runCatfieldIn(folder.path());
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(result.standardError,
            "catfield: warning: 2 sample values outside the study area of MASK.TXT are ignored\n");
  // The output area reaches one column and no row beyond the sample grid (column 5).
  const std::string realization = header(5, 3) + crlfLines({"   0 1 1 0 0", "   0 1 1 1 0", "   0 0 1 1 0"});
  EXPECT_EQ(folder.read("REALIZ01.TXT"), realization);
  // The last of the three realizations equals the first, since category 1 is the only possible
  // draw inside the mask.
  EXPECT_EQ(folder.read("REALIZ03.TXT"), realization);
  EXPECT_EQ(folder.read("PROBAB01.TXT"), header(5, 3) + crlfLines({"   .0000  1.0000  1.0000   .0000   .0000",
                                                                   "   .0000  1.0000  1.0000  1.0000   .0000",
                                                                   "   .0000   .0000  1.0000  1.0000   .0000"}));
  // Category 2 must not appear in any realization; a single cell inside taking it would make a
  // value here nonzero.
  const std::string zeros = "   .0000   .0000   .0000   .0000   .0000";
  EXPECT_EQ(folder.read("PROBAB02.TXT"), header(5, 3) + crlfLines({zeros, zeros, zeros}));
  // Inside: category 1; outside the mask: 0; beyond the sample grid: 1, the most probable
  // category of a cell that no realization reached.
  EXPECT_EQ(folder.read("OPCON.TXT"), header(5, 3) + crlfLines({"   0 1 1 0 1", "   0 1 1 1 1", "   0 0 1 1 1"}));
  // Category 1 has the highest probability wherever one is above zero, so the maximum map equals
  // its map.
  EXPECT_EQ(folder.read("maxprob.TXT"), folder.read("PROBAB01.TXT"));
  // Shares of the 7 cells inside.
  EXPECT_EQ(folder.read("proportions.txt"),
            crlfLines({"   1  1.0000   .0000", "   2  1.0000   .0000", "   3  1.0000   .0000", "TT  1.0000   .0000",
                       " Valid:           3"}));
}

}  // namespace
}  // namespace catfield
