// The tools under adversarial inputs, failing file operations, memory limits and signals.
// SPDX-License-Identifier: MIT
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "common/parallel_work.hpp"
#include "core/file_operations.hpp"
#include "core/run_error.hpp"
#include "core/stop_request.hpp"
#include "gis/import_command.hpp"
#include "output/file_publishing.hpp"
#include "test_support.hpp"
#include "tool_runner.hpp"

namespace catfield::testing {
namespace {

using Snapshot = std::map<std::string, std::string>;

// Drives the tools into failure and compares the folder before and after. The table of cases and
// the signal tests start the tool as a child process, under a memory limit or with a signal sent
// midway; the import tests call runImport in this process, where a chosen file operation can fail
// or a stop flag be set. treeOf records the folder after all preparation and again at the end: a
// refused, failed or stopped command must leave the same tree, but for the outcomes that allow a
// temporary. The last test shares out work under a limit that keeps threads from starting.
constexpr std::uint64_t GIGABYTE = std::uint64_t{1} << 30;

// Looks at the last part of the path only and asks whether it starts with the prefix; rfind from
// position 0 can match nowhere else. A file inside a temporary folder is therefore not itself a
// temporary.
bool isTemporary(const std::string& path) {
  return std::filesystem::path(path).filename().string().rfind(TEMPORARY_PREFIX, 0) == 0;
}

// Every entry under the folder, by its relative path, with its bytes (folders as "<dir>").
Snapshot treeOf(const ScratchFolder& folder) {
  Snapshot entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
    const std::string name = std::filesystem::relative(entry.path(), folder.path()).string();
    // The marker gives a folder an entry of its own, so even an empty folder left behind makes two
    // snapshots differ.
    entries[name] = entry.is_directory() ? std::string("<dir>") : folder.read(name);
  }
  return entries;
}

int temporariesIn(const Snapshot& snapshot) {
  int count = 0;
  for (const auto& [name, bytes] : snapshot) count += isTemporary(name) ? 1 : 0;
  return count;
}

// Searches the whole path for the prefix, unlike isTemporary, so the contents of a temporary
// folder go together with the folder. The snapshot is passed by value, so the caller's stays
// whole.
Snapshot withoutTemporaries(Snapshot snapshot) {
  for (auto entry = snapshot.begin(); entry != snapshot.end();) {
    entry = entry->first.find(TEMPORARY_PREFIX) != std::string::npos ? snapshot.erase(entry) : ++entry;
  }
  return snapshot;
}

// A single-band Int32 GeoTIFF written with GDAL itself; `nodata` 0 marks cells outside.
void writeRaster(const std::filesystem::path& path, int columns, int rows,
                 const std::function<std::int32_t(int)>& valueOf,
                 std::array<double, 6> transform = {500000.0, 30.0, 0.0, 4650000.0, 0.0, -30.0},
                 bool withNodata = true) {
  GDALAllRegister();
  GDALDatasetUniquePtr dataset(
      GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), columns, rows, 1, GDT_Int32, nullptr));
  // Leaves this helper only, not the test that called it, as gtest's fatal assertions do; this
  // also requires the function to return void.
  ASSERT_TRUE(dataset);
  dataset->SetGeoTransform(transform.data());
  OGRSpatialReference reference;
  reference.importFromEPSG(32633);
  dataset->SetSpatialRef(&reference);
  std::vector<std::int32_t> values(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = valueOf(static_cast<int>(i));
  GDALRasterBand* band = dataset->GetRasterBand(1);
  if (withNodata) band->SetNoDataValue(0.0);
  // The file is complete once the dataset closes, at the end of this function, so callers can hand
  // the path to another process as soon as it returns.
  ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, columns, rows, values.data(), columns, rows, GDT_Int32, 0, 0), CE_None);
}

// A finished run of `realizations` realizations of columns x rows cells, 3 categories.
void makeRun(const ScratchFolder& folder, int columns, int rows, int realizations) {
  // The shares 0.5, 0.3 and 0.2 sum to 1, as does each row of three in the last line after its
  // leading 1: 0.8 0.1 0.1, then 0.2 0.7 0.1, then 0.25 0.25 0.5.
  folder.write("PARAMETERS.TXT", "3 7 " + std::to_string(realizations) + "\n" + std::to_string(columns) + " " +
                                     std::to_string(rows) +
                                     " 10\n1 2\n0.5 0.3 0.2\n1 0.8 0.1 0.1 0.2 0.7 0.1 0.25 0.25 0.5\n");
  std::string samples = std::to_string(columns) + " " + std::to_string(rows) + "\n0 0\n";
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      // Picks about one cell in 17 by a fixed pattern, so the samples are the same each time. In
      // row 1 the first is column 4, as 5 + 12 = 17, with category 1 + (0 + 0) % 3 = 1; the next
      // is column 21, with 1 + (4 + 0) % 3 = 2.
      const bool sampled = (row * 5 + column * 3) % 17 == 0;
      samples += std::to_string(sampled ? 1 + (column / 5 + row / 4) % 3 : 0) + (column < columns ? " " : "\n");
    }
  }
  folder.write("SAMPLES.TXT", samples);
  const RunResult run = runCatfieldIn(folder.path());
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
}

// Runs the tool as a child so that the limit binds it and not the test process. A memory of 0 asks
// for no limit, passed on as resource -1.
RunResult runToolsLimited(const ScratchFolder& folder, const std::vector<std::string>& arguments, std::uint64_t memory,
                          int resource) {
  std::vector<std::string> command{CATFIELD_TOOLS_EXECUTABLE};
  command.insert(command.end(), arguments.begin(), arguments.end());
  RunningCatfield running = startProgram(folder.path(), command, memory > 0 ? resource : -1, memory);
  return waitForCatfield(running);
}

// One adversarial use of the tools: what it must end with, and (on success) what it must
// have written. A failure must leave the folder as it was, and nothing may leave a
// temporary behind.
struct Reproduction {
  // Becomes the last part of the gtest name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::function<void(const ScratchFolder&)> prepare;
  std::vector<std::string> arguments;
  // In the cases below, 2 goes with options the tool refuses and 1 with input, output or memory
  // that fails it. Anything but 0 also makes the test demand an unchanged folder.
  int expectedStatus;
  std::vector<std::string> messages;  // each must appear on standard error or output
  std::uint64_t memoryLimit = GIGABYTE;
  std::function<void(const ScratchFolder&)> checkResult = nullptr;
  int memoryResource = RLIMIT_AS;  // the limit memoryLimit sets
};

// With one cell there is no pair at any lag from 1 up, so even --max-lag 65535 has to finish
// within the memory limit.
void writeTinyGrid(const ScratchFolder& folder) { folder.write("tiny.txt", "1 1\n0 0\n1\n"); }

// A 40 x 30 grid holding every category 1..98 somewhere.
void writeGridOfEveryCategory(const ScratchFolder& folder) {
  std::string text = "40 30\n0 0\n";
  for (int i = 0; i < 1200; ++i) text += std::to_string(1 + i % 98) + ((i + 1) % 40 == 0 ? "\n" : " ");
  folder.write("all.txt", text);
}

void writePoints(const ScratchFolder& folder, const std::string& name, const std::vector<std::string>& rows) {
  std::string text = "X,Y,class\n";
  for (const std::string& row : rows) text += row + "\n";
  folder.write(name, text);
}

// The points import's options for a 10 x 10 grid of unit cells.
std::vector<std::string> importPointsOnto(const std::string& source, std::vector<std::string> more = {}) {
  std::vector<std::string> arguments{"import", source, ".",  "--field", "class",       "--extent",
                                     "0",      "0",    "10", "10",      "--cell-size", "1"};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

// Takes the bounds and the cell size as text, so that inf or 1e-300 reaches the tool exactly as
// typed on a command line.
std::vector<std::string> importPointsWithExtent(const std::string& xmin, const std::string& xmax,
                                                const std::string& cell) {
  return {"import",   "p.csv", ".", "--field", "class", "--crs",       "EPSG:32633",
          "--extent", xmin,    "0", xmax,      "10",    "--cell-size", cell};
}

void writeOnePoint(const ScratchFolder& folder) { writePoints(folder, "p.csv", {"1,1,5"}); }

// A TIFF header of 40000 x 40000 bytes in one strip that the file does not hold.
void writeTiffHeaderOnly(const ScratchFolder& folder) {
  // The lengths are given because the literals contain zero bytes, at which a plain conversion
  // would stop. The second group is the offset of the tag directory, 8, right after these 8 bytes.
  std::string tiff = std::string("II*\0", 4) + std::string("\x08\0\0\0", 4);
  // Low byte first, as the II mark announces. append32 builds on it, low half first, so a 16-bit
  // value written in a 32-bit slot still sits in the first two bytes.
  const auto append16 = [&tiff](unsigned value) {
    tiff += static_cast<char>(value & 0xFF), tiff += static_cast<char>(value >> 8);
  };
  const auto append32 = [&](unsigned value) { append16(value & 0xFFFF), append16(value >> 16); };
  // Each entry is tag, type and value. The one strip is claimed to be 40000 x 40000 = 1600000000
  // bytes long and to start at byte 200, while the file ends after 8 + 2 + 8 x 12 + 4 = 110 bytes.
  const std::array<std::array<unsigned, 3>, 8> entries{{{256, 4, 40000},
                                                        {257, 4, 40000},
                                                        {258, 3, 8},
                                                        {259, 3, 1},
                                                        {262, 3, 1},
                                                        {273, 4, 200},
                                                        {278, 4, 40000},
                                                        {279, 4, 1600000000}}};
  append16(entries.size());
  for (const auto& [tag, type, value] : entries) {
    append16(tag), append16(type), append32(1), append32(value);
  }
  append32(0);
  folder.write("header.tif", tiff);
}

void writeFloatRasterWithCode(const ScratchFolder& folder) {
  GDALAllRegister();
  GDALDatasetUniquePtr dataset(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
      (folder.path() / "in.tif").c_str(), 3, 1, 1, GDT_Float64, nullptr));
  ASSERT_TRUE(dataset);
  std::array<double, 6> transform{0.0, 10.0, 0.0, 10.0, 0.0, -10.0};
  dataset->SetGeoTransform(transform.data());
  // 3000000000 is beyond the largest 32-bit signed integer, 2147483647, so this raster is Float64
  // and not the Int32 of writeRaster; a double holds the value exactly.
  double values[] = {1, 2, 3000000000.0};
  ASSERT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 3, 1, values, 3, 1, GDT_Float64, 0, 0), CE_None);
}

// The first realization's text with every category replaced: same extents, other cells.
void replaceRealization(const ScratchFolder& folder, const std::string& name, char category) {
  std::string text = folder.read("REALIZ01.TXT");
  std::size_t headerEnd = 0;
  // Skips the six header lines, so the digits of the extents and the -9999 there stay.
  for (int line = 0; line < 6; ++line) headerEnd = text.find('\n', headerEnd) + 1;
  for (std::size_t i = headerEnd; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') text[i] = category;
  }
  folder.write(name, text);
}

// Leaves a sidecar without its TIFF: the export writes both, and only the TIFF is removed. The
// sidecar describes a realization, so a probability grid exported under the same name would
// inherit it.
void runThenExportRealization(const ScratchFolder& folder) {
  makeSmallRun(folder);
  ASSERT_EQ(runToolsIn(folder.path(), {"export", "REALIZ01.TXT", "--to", "tif", "out.tif"}).exitStatus, 0);
  ASSERT_TRUE(folder.exists("out.tif.aux.xml"));
  std::filesystem::remove(folder.path() / "out.tif");
}

std::vector<Reproduction> reproductions() {
  // Each entry gives name, preparation, arguments, expected status and messages, then optionally
  // the limit, a check of the result and the kind of limit. These are positional, so a case that
  // needs a later one has to spell out those before it, such as GIGABYTE or nullptr.
  return {
      {"LagFarBeyondATinyGrid", writeTinyGrid, {"transitions", "tiny.txt", "--max-lag", "46341"}, 0, {}},
      {"LargestLagOnATinyGrid", writeTinyGrid, {"transitions", "tiny.txt", "--max-lag", "65535"}, 0, {}},
      {"PairTablesBeyondTheMemory",
       writeGridOfEveryCategory,
       {"transitions", "all.txt", "--categories", "98", "--max-lag", "65535"},
       1,
       {"counting the pairs of cells up to lag 65535 needs", "MiB of memory but only", "RLIMIT_AS"}},
      {"CheckWithLagsBeyondTheGrids",
       makeSmallRun,
       {"check", "--max-lag", "40000"},
       0,
       // The 12 x 8 grids' diagonal spans 11 and 7 cells: lag 13.
       {"beyond lag 13 (the diagonal), so lags 14..40000 are left out"}},
      {"ExportToVrt",
       makeSmallRun,
       {"export", "REALIZ01.TXT", "--format", "VRT", "r.vrt"},
       2,
       {"self-contained", "GTiff"}},
      {"ExportAllToVrt", makeSmallRun, {"export", "--all", ".", "--format", "VRT"}, 2, {"self-contained"}},
      {"ExportToMem", makeSmallRun, {"export", "REALIZ01.TXT", "--format", "MEM", "r.mem"}, 2, {"self-contained"}},
      {"ExportToZarr", makeSmallRun, {"export", "REALIZ01.TXT", "--format", "Zarr", "r.zarr"}, 2, {"self-contained"}},
      {"ExportToLossyJpeg",
       makeSmallRun,
       {"export", "REALIZ01.TXT", "--format", "JPEG", "r.jpg"},
       1,
       {"r.jpg", "does not keep the grid's values"}},
      {"StaleSidecarRefused",
       runThenExportRealization,
       {"export", "PROBAB01.TXT", "--to", "tif", "out.tif"},
       1,
       {"out.tif.aux.xml", "sidecar of an earlier out.tif", "--force"}},
      {"StaleSidecarReplaced",
       runThenExportRealization,
       {"export", "PROBAB01.TXT", "--to", "tif", "out.tif", "--force"},
       0,
       {},
       GIGABYTE,
       [](const ScratchFolder& folder) {
         EXPECT_TRUE(folder.exists("out.tif"));
         EXPECT_FALSE(folder.exists("out.tif.aux.xml"))
             << "the realization's names and table stayed beside the probabilities";
       }},
      {"StaleSidecarStopsExportAllBeforeAnyFile",
       [](const ScratchFolder& folder) {
         makeSmallRun(folder);
         std::filesystem::create_directory(folder.path() / "gis");
         // Only the third realization has a stale sidecar. Since the folder must end unchanged,
         // the export has to find it before leaving a REALIZ01 or REALIZ02 in gis.
         folder.write("gis/REALIZ03.tif.aux.xml", "<PAMDataset/>\n");
       },
       {"export", "--all", ".", "--to", "tif", "--into", "gis"},
       1,
       {"gis/REALIZ03.tif.aux.xml", "sidecar"}},
      {"GeotransformOverflowing",
       [](const ScratchFolder& folder) {
         // Each number is a finite double, but the left edge plus one cell is 3.4e308, above the
         // largest double of about 1.8e308, so the overflow appears only when the georeference is
         // computed.
         folder.write("in.asc",
                      "ncols 3\nnrows 2\nxllcorner 1.7e308\nyllcorner 0\ncellsize 1.7e308\nNODATA_value 0\n"
                      "1 2 3\n1 2 3\n");
       },
       {"import", "in.asc"},
       1,
       {"in.asc", "comes out as inf", "no georeference can be written"}},
      {"PointCodeBeyondTheGeoreference",
       [](const ScratchFolder& folder) {
         writePoints(folder, "p.csv", {"1,1,5", "2,2,3000000000"});
       },
       importPointsOnto("p.csv"),
       1,
       {"the class code 3000000000 is out of the range catfield.georef holds"}},
      {"RasterCodeBeyondTheGeoreference",
       writeFloatRasterWithCode,
       {"import", "in.tif"},
       1,
       {"holds 3000000000, beyond the range of class codes"}},
      {"PointsWithUnusableCoordinates",
       [](const ScratchFolder& folder) {
         writePoints(folder, "p.csv", {"1,1,a", ",2,a", "nan,2,a", "inf,2,a", "-inf,2,a", " ,2,a", "abc,2,a", "3,3,b"});
       },
       importPointsOnto("p.csv"),
       0,
       {"2 read", "6 points without usable coordinates, first at line 3"}},
      {"NoPointWithUsableCoordinates",
       [](const ScratchFolder& folder) {
         writePoints(folder, "p.csv", {",2,a", "abc,3,b"});
       },
       importPointsOnto("p.csv"),
       1,
       {"none of the points has usable coordinates: 2 points without them, first at line 2"}},
      {"CodesMixedWithANameRefused",
       [](const ScratchFolder& folder) {
         // The last code ends in a letter O, not a zero. One such slip must not quietly turn the
         // whole column from codes into names.
         writePoints(folder, "p.csv", {"1,1,5", "2,2,11", "3,3,90", "4,4,9O"});
       },
       importPointsOnto("p.csv"),
       1,
       {"mixes whole numbers", "\"9O\" is not a number", "--classes"}},
      {"CodesKeepTheirOrder",
       [](const ScratchFolder& folder) {
         // Ordered as numbers, 5 comes first; ordered as text, 11 would, and the codes would get
         // other categories.
         writePoints(folder, "p.csv", {"1,1,5", "2,2,11", "3,3,90"});
       },
       importPointsOnto("p.csv"),
       0,
       {"classes: 5=1 11=2 90=3"}},
      {"OneNameForTwoCategories",
       [](const ScratchFolder& folder) {
         writePoints(folder, "p.csv", {"1,1,water", "2,2,land"});
         folder.write("classes.csv", "code,category,name\n1,1,water\n2,2,land\n3,3,water\n");
       },
       importPointsOnto("p.csv", {"--classes", "classes.csv"}),
       1,
       {"classes.csv, line 4", "\"water\" is given to category 3 here and to category 1 on line 2"}},
      {"ClassFileWithByteOrderMark",
       [](const ScratchFolder& folder) {
         writePoints(folder, "p.csv", {"1,1,1", "2,2,2"});
         // The mark is a literal of its own because a hexadecimal escape takes every hex digit
         // that follows: joined to the next literal, the last escape would swallow the c of code.
         folder.write("classes.csv",
                      "\xEF\xBB\xBF"
                      "code,category,name\n1,1,water\n2,2,land\n");
       },
       importPointsOnto("p.csv", {"--classes", "classes.csv"}),
       0,
       {"classes: 1=1 2=2"}},
      {"DeclusteringBlockBeyondTheGrid",
       makeSmallRun,
       {"transitions", "SAMPLES.TXT", "--max-lag", "4", "--decluster", "2147483647"},
       2,
       {"--decluster: 2147483647 is not in 1..12"}},
      {"DeclusteringBlockNearTheLargestInt",
       makeSmallRun,
       {"transitions", "SAMPLES.TXT", "--max-lag", "4", "--decluster", "2147483590"},
       2,
       {"--decluster: 2147483590 is not in 1..12"}},
      {"HugeExtent", writeOnePoint, importPointsWithExtent("0", "1e20", "1"), 2, {"1e+20 x", "at most 100000 columns"}},
      {"InfiniteExtent", writeOnePoint, importPointsWithExtent("-inf", "inf", "1"), 2, {"--extent", "finite", "-inf"}},
      {"TinyCellSize", writeOnePoint, importPointsWithExtent("0", "10", "1e-300"), 2, {"1e+301", "at most"}},
      {"InfiniteCellSize",
       writeOnePoint,
       importPointsWithExtent("0", "10", "inf"),
       2,
       {"--cell-size: must be a finite number, not inf"}},
      {"PointsGridBeyondTheMemory",
       writeOnePoint,
       {"import", "p.csv", ".", "--field", "class", "--extent", "0", "0", "100000", "21474", "--cell-size", "1"},
       1,
       {"a grid of 2147400000 cells needs about", "RLIMIT_AS"}},
      {"PointsGridBeyondTheDataSegment",
       writeOnePoint,
       {"import", "p.csv", ".", "--field", "class", "--extent", "0", "0", "100000", "21474", "--cell-size", "1"},
       1,
       {"a grid of 2147400000 cells needs about", "RLIMIT_DATA"},
       GIGABYTE,
       nullptr,
       RLIMIT_DATA},
      {"TiffHeaderClaimingMoreThanTheFile",
       writeTiffHeaderOnly,
       {"import", "header.tif"},
       1,
       {"cannot read row 40000", "the file holds less than that"}},
      {"SamplesOfThirtyCategoriesAsAsciiGrid",
       [](const ScratchFolder& folder) {
         std::string text = "6 5\n0 0\n";
         for (int i = 0; i < 30; ++i) text += std::to_string(i + 1) + (i % 6 == 5 ? "\n" : " ");
         folder.write("S.TXT", text);
       },
       {"export", "S.TXT", "--to", "asc", "s.asc", "--categories", "30"},
       0,
       {},
       GIGABYTE,
       [](const ScratchFolder& folder) {
         EXPECT_NE(folder.read("s.asc").find("25 26 27 28 29 30"), std::string::npos);
       }},
      {"SeedBelowZero",
       writeOnePoint,
       importPointsOnto("p.csv", {"--sample", "0.5", "--seed", "-1"}),
       2,
       {"--seed", "not -1"}},
      {"SeedBeyondItsRange",
       writeOnePoint,
       importPointsOnto("p.csv", {"--sample", "0.5", "--seed", "18446744073709551616"}),
       2,
       {"--seed", "0..18446744073709551615"}},
      {"SeedWithAnExponent",
       writeOnePoint,
       importPointsOnto("p.csv", {"--sample", "0.5", "--seed", "1e23"}),
       2,
       {"--seed", "not 1e23"}},
      {"MissingSource",
       [](const ScratchFolder&) {},
       {"import", "missing.tif"},
       1,
       {"missing.tif", std::strerror(ENOENT)}},
      {"TruncatedProportionsLeftAloneByCheck",
       [](const ScratchFolder& folder) {
         makeSmallRun(folder);
         // Twenty characters are less than one share line of three categories, which takes 4 + 3 x
         // 8 = 28. check still has to find 4 valid realizations, so it cannot depend on this file
         // being whole.
         folder.write("proportions.txt", folder.read("proportions.txt").substr(0, 20));
       },
       {"check"},
       0,
       {"4 of 4 realizations valid"}},
      {"TruncatedProportionsLeftAloneByExport",
       [](const ScratchFolder& folder) {
         makeSmallRun(folder);
         folder.write("proportions.txt", folder.read("proportions.txt").substr(0, 20));
       },
       {"export", "--all", ".", "--to", "asc"},
       0,
       {"files written to ."}},
      {"RealizationOfOtherExtents",
       [](const ScratchFolder& folder) {
         makeSmallRun(folder);
         folder.write("REALIZ03.TXT",
                      "ncols 3\r\nnrows 2\r\nxllcorner 0\r\nyllcorner 0\r\ncellsize 10\r\n"
                      "NODATA_value -9999\r\n   1 2 3\r\n   1 2 3\r\n");
       },
       {"check"},
       1,
       {"REALIZ03.TXT", "3 x 2 cells", "12 x 8", "not a realization of this run"}},
      {"RealizationOfZerosIsInvalid",
       [](const ScratchFolder& folder) {
         makeSmallRun(folder);
         // 0 is no category, so all 12 x 8 = 96 cells of this realization count as unfilled and 3
         // of the 4 remain valid.
         replaceRealization(folder, "REALIZ02.TXT", '0');
       },
       {"check"},
       0,
       {"REALIZ02.TXT: 96 cells inside the study area hold no category 1..3", "3 of 4 realizations valid"}},
      {"RealizationsMadeWithoutTheMask",
       [](const ScratchFolder& folder) {
         makeSmallRun(folder);
         // The first column outside the study area: 8 cells the realizations fill.
         std::string mask = "12 8\n0 0\n";
         for (int row = 0; row < 8; ++row) mask += "0 1 1 1 1 1 1 1 1 1 1 1\n";
         folder.write("MASK.TXT", mask);
         // As if the mask had been there before the run, which did not read it.
         const auto runTime = std::filesystem::last_write_time(folder.path() / "REALIZ01.TXT");
         std::filesystem::last_write_time(folder.path() / "MASK.TXT", runTime - std::chrono::hours(1));
       },
       {"check"},
       0,
       {"REALIZ01.TXT: 8 cells outside MASK.TXT hold categories", "REALIZ04.TXT: 8 cells outside MASK.TXT"}},
      {"TransitionsCellSizeInfinite",
       makeSmallRun,
       {"transitions", "SAMPLES.TXT", "--max-lag", "4", "--cell-size", "inf"},
       2,
       {"--cell-size: inf is not in the range"}},
      {"ProportionsOverTheSamples",
       [](const ScratchFolder& folder) {
         // No cell is 0, so the raster has a class everywhere and the refusal concerns the
         // options. The ./ in front makes the path differ as text from the SAMPLES.TXT the import
         // writes, and --force must not lift the refusal.
         writeRaster(folder.path() / "in.tif", 6, 4, [](int i) { return 11 + i % 3; });
       },
       {"import", "in.tif", ".", "--proportions", "./SAMPLES.TXT", "--force"},
       2,
       {"--proportions", "which the import writes itself"}},
  };
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Reproduction;
// without it, a failure would print the struct as raw bytes.
void PrintTo(const Reproduction& c, std::ostream* out) { *out << c.name; }

class Reproductions : public ::testing::TestWithParam<Reproduction> {};

// AddressSanitizer reserves terabytes of address space up front, so no memory limit can
// apply to a sanitized tool: the cases run without one, but for those whose refusal names it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool MEMORY_LIMITS_APPLY = false;
#else
constexpr bool MEMORY_LIMITS_APPLY = true;
#endif

TEST_P(Reproductions, EndCleanlyWithinTheMemoryLimit) {
  const Reproduction& c = GetParam();
  const bool refusalNamesTheLimit = std::any_of(c.messages.begin(), c.messages.end(), [](const std::string& message) {
    return message.rfind("RLIMIT_", 0) == 0;
  });
  if (!MEMORY_LIMITS_APPLY && refusalNamesTheLimit) GTEST_SKIP() << "no memory limit applies under AddressSanitizer";
  const ScratchFolder folder;
  c.prepare(folder);
  const Snapshot before = treeOf(folder);
  const RunResult result =
      runToolsLimited(folder, c.arguments, MEMORY_LIMITS_APPLY ? c.memoryLimit : 0, c.memoryResource);
  // A crash or a kill for lack of memory ends by a signal; running into the limit has to end in an
  // exit status instead.
  EXPECT_EQ(result.killedBy, 0) << result.standardError;
  EXPECT_EQ(result.exitStatus, c.expectedStatus) << result.standardError;
  const std::string output = result.standardError + result.standardOutput;
  for (const std::string& message : c.messages) {
    EXPECT_NE(output.find(message), std::string::npos) << "missing \"" << message << "\" in:\n" << output;
  }
  const Snapshot after = treeOf(folder);
  EXPECT_EQ(temporariesIn(after), 0);
  if (c.expectedStatus != 0) EXPECT_EQ(after, before) << "a refusal changed the folder";
  if (c.expectedStatus == 0 && c.checkResult) c.checkResult(folder);
}

INSTANTIATE_TEST_SUITE_P(Cases, Reproductions, ::testing::ValuesIn(reproductions()),
                         [](const auto& info) { return std::string(info.param.name); });

// An earlier import with a study area (so MASK.TXT) is replaced by one without, which
// writes catfield.georef, SAMPLES.TXT and a proportions file and removes MASK.TXT.
std::optional<RunError> importOver(const ScratchFolder& folder) {
  // Runs in this process rather than as a child, since the failures set with failNthFileOperation
  // act here. Gives the error, or nothing when the import went through.
  tools::ImportOptions options;
  options.source = (folder.path() / "second.tif").string();
  options.folder = folder.path().string();
  options.proportionsFile = (folder.path() / "shares.csv").string();
  options.force = true;
  try {
    tools::runImport(options);
  } catch (const RunError& error) {
    return error;
  }
  return std::nullopt;
}

void prepareEarlierImport(const ScratchFolder& folder) {
  // Cells 0, 7, 14, 21, 28 and 35 of the 40 are 0, the nodata value, so the import has cells
  // outside the study area and writes MASK.TXT.
  writeRaster(folder.path() / "first.tif", 8, 5, [](int i) { return i % 7 == 0 ? 0 : 11 + i % 3; });
  // Other extents, other codes (21 to 24) and no nodata value, so the new set differs from the old
  // one and has no mask.
  writeRaster(
      folder.path() / "second.tif", 9, 6, [](int i) { return 21 + i % 4; }, {0.0, 10.0, 0.0, 60.0, 0.0, -10.0}, false);
  ASSERT_EQ(runToolsIn(folder.path(), {"import", "first.tif", ".", "--proportions", "shares.csv"}).exitStatus, 0);
  ASSERT_TRUE(folder.exists("MASK.TXT"));
}

// First counts the file operations of an import that succeeds, then repeats the import once per
// operation with that one failing, each time in a new folder. Each failure must be reported and
// leave either the old files untouched or the new set in place with one temporary left over.
TEST(ImportFaultInjection, EveryFileOperationFailingInTurnLeavesTheOldSetOrTheNew) {
  ScratchFolder referenceFolder;
  prepareEarlierImport(referenceFolder);
  const Snapshot before = treeOf(referenceFolder);
  // The call with 0 makes no operation fail, so this import yields both the finished set and the
  // number of operations to go through.
  failNthFileOperation(0, 0);
  ASSERT_FALSE(importOver(referenceFolder).has_value());
  const long operations = fileOperationsSoFar();
  const Snapshot reference = treeOf(referenceFolder);
  ASSERT_FALSE(reference.count("MASK.TXT"));
  // If the two imports wrote the same samples, an unchanged folder would be harder to tell from a
  // replaced one below.
  ASSERT_NE(reference.at("SAMPLES.TXT"), before.at("SAMPLES.TXT"));
  ASSERT_GT(operations, 12);

  for (long n = 1; n <= operations; ++n) {
    const int error = n % 2 == 0 ? EIO : ENOSPC;
    const std::string label = "operation " + std::to_string(n) + " of " + std::to_string(operations);
    ScratchFolder folder;
    prepareEarlierImport(folder);
    // The earlier import's files carry their folder's name in catfield.georef; compare
    // against this folder's own.
    const Snapshot earlier = treeOf(folder);
    // Set only now, so the failure falls in the import and not in the preparation, and cleared
    // right after it, before an assertion can leave the test with the failure still set.
    failNthFileOperation(n, error);
    const std::optional<RunError> failure = importOver(folder);
    failNthFileOperation(0, 0);
    ASSERT_TRUE(failure.has_value()) << label << " failed and the import went on";
    EXPECT_EQ(failure->exitStatus, 1) << label;
    EXPECT_NE(failure->report("catfield-tools").find(std::strerror(error)), std::string::npos)
        << label << ": " << failure->report();
    const Snapshot after = treeOf(folder);
    // Two outcomes are allowed, told apart by the message. Either the new files are in place and a
    // temporary is left over, or nothing changed.
    const bool publishedButTemporaryKept = failure->message.find("temporary name") != std::string::npos;
    if (publishedButTemporaryKept) {
      EXPECT_EQ(temporariesIn(after), 1) << label;
      // Only the number of files is compared: catfield.georef depends on the folder's name, so the
      // contents would not all match those of the reference folder.
      EXPECT_EQ(withoutTemporaries(after).size(), reference.size()) << label;
      EXPECT_FALSE(after.count("MASK.TXT")) << label;
    } else {
      EXPECT_NE(failure->message.find("unchanged"), std::string::npos) << label << ": " << failure->report();
      EXPECT_EQ(after, earlier) << label << ": the folder changed";
    }
  }
}

// A caller's stop request (the packages' Ctrl-C) ends an import once its source is read,
// before the checks and the files that follow, and leaves the folder as it was: a raster
// without an informed cell, which the import would refuse after reading it, is stopped.
TEST(ImportStop, ACallersStopRequestEndsTheImportOnceTheSourceIsRead) {
  const ScratchFolder folder;
  writeRaster(folder.path() / "empty.tif", 8, 5, [](int) { return 0; });
  const Snapshot before = treeOf(folder);
  tools::ImportOptions options;
  options.source = (folder.path() / "empty.tif").string();
  options.folder = folder.path().string();
  // Already set when the import begins, so it stops at the first place where it looks at the flag,
  // with no timing involved.
  const std::atomic<bool> stop{true};
  std::optional<RunError> error;
  {
    const ScopedStopFlag scoped(&stop);
    try {
      tools::runImport(options);
    } catch (const RunError& e) {
      error = e;
    }
  }
  ASSERT_TRUE(error.has_value()) << "the import went on after the stop request";
  // The kind matters: the import could also have ended with its refusal of an empty raster, which
  // would mean the stop came too late.
  EXPECT_EQ(error->kind, ErrorKind::Stopped) << error->what();
  EXPECT_EQ(treeOf(folder), before);
}

// A run big enough that exporting it all takes a while, so that a signal arrives midway.
void makeLargeRun(const ScratchFolder& folder) { makeRun(folder, 300, 200, 40); }

// Starts `export --all --force` over an earlier export and sends `signal` once the
// export's temporary folder has appeared beside the earlier files.
RunResult exportAllInterruptedBy(const ScratchFolder& folder, int signal) {
  RunningCatfield running = startProgram(
      folder.path(), {CATFIELD_TOOLS_EXECUTABLE, "export", "--all", ".", "--to", "tif", "--into", "gis", "--force"});
  // However long the export takes to begin on a busy machine.
  const bool started = waitForEntry(running, folder.path() / "gis", isTemporary);
  // Not a fatal assertion: the function returns a value, which those do not allow, and the child
  // must still be signalled and waited for.
  EXPECT_TRUE(started) << "the export made no temporary";
  ::kill(running.pid, signal);
  return waitForCatfield(running);
}

class ExportSignal : public ::testing::TestWithParam<int> {};

TEST_P(ExportSignal, StopsWithItsStatusAndLeavesTheFolderAsItWas) {
  const int signal = GetParam();
  const ScratchFolder folder;
  makeLargeRun(folder);
  std::filesystem::create_directory(folder.path() / "gis");
  // Short texts in place of real files are enough, since their bytes are what is compared. A
  // sidecar with no TIFF beside it is added because a stopped export must keep that too.
  folder.write("gis/REALIZ01.tif", "an earlier export\n");
  folder.write("gis/OPCON.tif.aux.xml", "an earlier sidecar\n");
  const Snapshot before = treeOf(folder);
  const RunResult stopped = exportAllInterruptedBy(folder, signal);
  const Snapshot after = treeOf(folder);
  // SIGKILL cannot be caught, so the export has no chance to remove its temporaries; the other
  // three signals give it that chance.
  if (signal == SIGKILL) {
    EXPECT_EQ(stopped.killedBy, SIGKILL);
    // Only temporaries are new; a later export recognises and removes them.
    EXPECT_EQ(withoutTemporaries(after), before);
    EXPECT_GT(temporariesIn(after), 0);
    const RunResult later =
        runToolsIn(folder.path(), {"export", "--all", ".", "--to", "tif", "--into", "gis", "--force"});
    EXPECT_EQ(later.exitStatus, 0) << later.standardError;
    EXPECT_NE(later.standardError.find("by a process that was killed"), std::string::npos) << later.standardError;
    EXPECT_EQ(temporariesIn(treeOf(folder)), 0);
    // The bytes must now differ, which shows that the later export really replaced the earlier
    // file and did not merely tidy up.
    EXPECT_NE(folder.read("gis/REALIZ01.tif"), before.at("gis/REALIZ01.tif"));
  } else {
    EXPECT_EQ(stopped.killedBy, 0);
    // The shell's convention for an end by signal: 130 for SIGINT (2), 143 for SIGTERM (15), 129
    // for SIGHUP (1). killedBy is 0 because the tool has to catch the signal and exit by itself.
    EXPECT_EQ(stopped.exitStatus, 128 + signal) << stopped.standardError;
    EXPECT_NE(stopped.standardError.find("received"), std::string::npos) << stopped.standardError;
    EXPECT_EQ(temporariesIn(after), 0);
    EXPECT_EQ(after, before) << "the stopped export changed the folder";
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, ExportSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         [](const auto& info) {
                           // Test names must be unique, and default stands for SIGKILL, so a
                           // signal added to the list needs a case of its own.
                           switch (info.param) {
                             case SIGINT:
                               return std::string("SIGINT");
                             case SIGTERM:
                               return std::string("SIGTERM");
                             case SIGHUP:
                               return std::string("SIGHUP");
                             default:
                               return std::string("SIGKILL");
                           }
                         });

TEST(ParallelWork, ThreadsThatCannotStartLeaveTheWorkToThoseThatCould) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space; an address-space limit cannot apply";
#else
  // Room for one thread's stack at most: every index is still done once, by the
  // threads that started or by the calling one.
  for (const std::int64_t extra : {std::int64_t{1} << 20, std::int64_t{12} << 20}) {
    // The limit is set in a child, because a lowered hard limit cannot in general be raised again
    // and would bind every later test in this process.
    const ChildAnswer answer = answerInChild([extra] {
      std::vector<std::atomic<int> > done(200);
      // The limit is relative to what the process already maps, so 1 MiB or 12 MiB is what remains
      // for thread stacks and all else.
      const auto bytes = static_cast<rlim_t>(addressSpaceInUse() + extra);
      const rlimit limit{bytes, bytes};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) return std::string("no limit");
      tools::forEachIndexInParallel(done.size(), 8, [&](std::size_t i) { ++done[i]; });
      for (const std::atomic<int>& count : done) {
        // 0 would mean an index lost with a thread that did not start, 2 an index done twice.
        if (count != 1) return std::string("an index done ") + std::to_string(count.load()) + " times";
      }
      return std::string("every index once");
    });
    EXPECT_TRUE(answer.exitedCleanly) << answer.status << " " << answer.text;
    EXPECT_EQ(answer.text, "every index once") << extra;
  }
#endif
}

}  // namespace
}  // namespace catfield::testing
