// The numbered output files: the first free name, writers that never overwrite and stop at 99.
// SPDX-License-Identifier: MIT
#include "output/numbered_files.hpp"
#include "output/grid_bands.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/run_error.hpp"
#include "test_support.hpp"

namespace catfield {
namespace {

using testing::ScratchFolder;
using testing::WorkingDirectory;

TEST(NumberedFiles, FirstFreeNameFillsGapsAndSkipsDirectories) {
  ScratchFolder folder;
  // The names searched are relative, so the scratch folder has to be the current directory for the
  // search to meet these files.
  WorkingDirectory here(folder.path());
  EXPECT_EQ(findFreeNumberedName("REALIZ"), "REALIZ01.TXT");
  folder.write("REALIZ01.TXT", "x");
  folder.write("REALIZ03.TXT", "x");
  EXPECT_EQ(findFreeNumberedName("REALIZ"), "REALIZ02.TXT");
  // A directory takes up its number just as a file does: with 01 and 03 written and 02 now a
  // directory, the search moves on to 04.
  std::filesystem::create_directory(folder.path() / "REALIZ02.TXT");
  EXPECT_EQ(findFreeNumberedName("REALIZ"), "REALIZ04.TXT");
  EXPECT_EQ(findFreeNumberedName("PROBAB"), "PROBAB01.TXT");  // families count apart
  for (int n = 1; n <= 99; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "PROBAB%02d.TXT", n);
    folder.write(name, "x");
  }
  EXPECT_FALSE(findFreeNumberedName("PROBAB").has_value());
}

TEST(NumberedFiles, WritersNeverOverwriteAndStopSilentlyAtNinetyNine) {
  ScratchFolder folder;
  WorkingDirectory here(folder.path());
  folder.write("REALIZ01.TXT", "old");
  std::vector<std::uint8_t> cells(10 * 10, 0);
  // Only a 1 x 1 part of the 10 x 10 grid is written, so this cell is the one value in the
  // expected file.
  cells[0] = 2;
  const ByteGridView grid{cells.data(), 10, 10};
  writeRealizationFile(grid, 1, 1, 5);
  EXPECT_EQ(folder.read("REALIZ01.TXT"), "old");
  EXPECT_EQ(folder.read("REALIZ02.TXT"), testing::crlfLines({"ncols   1", "nrows   1", "xllcorner   0", "yllcorner   0",
                                                             "cellsize   5", "NODATA_value   -9999", "   2"}));
  // 01 was there and 02 has just been written, so these 97 calls fill 03 to 99.
  for (int n = 3; n <= 99; ++n) writeRealizationFile(grid, 1, 1, 5);
  const auto before = folder.snapshot();
  // With no number left the call has to return without throwing and leave the folder as it was.
  writeRealizationFile(grid, 1, 1, 5);
  EXPECT_EQ(folder.snapshot(), before);
}

}  // namespace
}  // namespace catfield
