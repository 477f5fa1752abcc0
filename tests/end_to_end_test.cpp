// Runs the real executable in fresh folders and compares whole output files.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/resource.h>

#include "app/run_driver.hpp"
#include "core/processor_count.hpp"
#include "output/text_rendering.hpp"
#include "test_support.hpp"

namespace catfield {
namespace {

using testing::crlfLines;
using testing::runCatfieldIn;
using testing::ScratchFolder;

// Runs the whole program on small inputs and compares exit status, console text and output files
// byte for byte. A typical test writes PARAMETERS.TXT and SAMPLES.TXT to a scratch folder, calls
// runCatfieldIn and reads the results back. Expected maps are put together from the six grid lines
// made here and the rows from crlfLines. Snapshots of a folder before and after a run show what
// was kept, changed or added. Where the thread count matters, the driver is called inside this
// process, or the processors are narrowed, and the results are compared with each other.
std::string header(int columns, int rows, int cellSize) {
  char text[200];
  std::snprintf(text, sizeof text,
                "ncols%4d\r\nnrows%4d\r\nxllcorner   0\r\nyllcorner   0\r\ncellsize%4d\r\n"
                "NODATA_value   -9999\r\n",
                columns, rows, cellSize);
  return text;
}

// Entries of an earlier run must come out of a run byte for byte as they went in.
void expectKept(const std::map<std::string, std::string>& before, const ScratchFolder& folder) {
  const auto after = folder.snapshot();
  for (const auto& [name, bytes] : before) {
    // A completed run writes proportions.txt anew instead of numbering or refusing it, so its
    // bytes may change. Files found in the later snapshot alone are not looked at.
    if (name == "proportions.txt") continue;
    // This has to come before after.at(name), which throws for a missing name. A failed ASSERT
    // returns from this helper but not from the test that called it.
    ASSERT_TRUE(after.count(name)) << name << " disappeared";
    EXPECT_EQ(after.at(name), bytes) << name << " changed";
  }
}

TEST(EndToEnd, ThreeByTwoExampleWritesEveryOutput) {
  ScratchFolder folder;
  // The values are the category count, seed and number of realizations; columns, rows and cell
  // size; the number of transition records and the search radius; then one proportion per
  // category. Radius 1 leaves no neighbouring cell in the window, so the draws here rest on the
  // proportions.
  folder.write("PARAMETERS.TXT", "2 1 1\r\n3 2 10\r\n0 1\r\n0.25 0.75\r\n");
  // These lines end in LF and the last one has no line end, while PARAMETERS.TXT above uses CRLF:
  // the readers must take both, and the outputs use CRLF either way.
  folder.write("SAMPLES.TXT", "3 2\n0 0\n0 0 0\n0 0 0");
  const auto result = runCatfieldIn(folder.path());
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(result.standardOutput, " REALIZATION          1\r\nStop - Program terminated.\r\n");
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(folder.read("REALIZ01.TXT"), header(3, 2, 10) + crlfLines({"   1 1 2", "   2 1 2"}));
  EXPECT_EQ(folder.read("PROBAB01.TXT"),
            header(3, 2, 10) + crlfLines({"  1.0000  1.0000   .0000", "   .0000  1.0000   .0000"}));
  EXPECT_EQ(folder.read("PROBAB02.TXT"),
            header(3, 2, 10) + crlfLines({"   .0000   .0000  1.0000", "  1.0000   .0000  1.0000"}));
  EXPECT_EQ(folder.read("OPCON.TXT"), header(3, 2, 10) + crlfLines({"   1 1 2", "   2 1 2"}));
  EXPECT_EQ(folder.read("maxprob.TXT"),
            header(3, 2, 10) + crlfLines({"  1.0000  1.0000  1.0000", "  1.0000  1.0000  1.0000"}));
  // The realization holds three cells of each category out of six, hence .5000 twice. With a
  // single valid realization the TT line repeats its shares.
  EXPECT_EQ(folder.read("proportions.txt"),
            crlfLines({"   1   .5000   .5000", "TT   .5000   .5000", " Valid:           1"}));
}

TEST(EndToEnd, SecondRunTakesTheNextFreeNumbersAndKeepsTheFirstRunsFiles) {
  ScratchFolder folder;
  folder.write("PARAMETERS.TXT", "2 3 2\n1 1 1\n0 1\n0.5 0.5\n");
  folder.write("SAMPLES.TXT", "1 1\n0 0\n0\n");
  ASSERT_EQ(runCatfieldIn(folder.path()).exitStatus, 0);
  // OPCON.TXT and maxprob.TXT carry no number, and a run stops when it meets an existing one, so
  // both must go before a second run can finish.
  std::filesystem::remove(folder.path() / "OPCON.TXT");
  std::filesystem::remove(folder.path() / "maxprob.TXT");
  std::filesystem::remove(folder.path() / "PROBAB01.TXT");  // a gap to fill first
  // Taken after the removals, so that expectKept demands just the files that the second run really
  // finds.
  const auto before = folder.snapshot();
  const auto result = runCatfieldIn(folder.path());
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  expectKept(before, folder);
  // Seed 3 draws category 1 then 2, so the two categories tie at 0.5 and the tie keeps 1.
  EXPECT_EQ(folder.read("REALIZ03.TXT"), header(1, 1, 1) + crlfLines({"   1"}));
  EXPECT_EQ(folder.read("REALIZ04.TXT"), header(1, 1, 1) + crlfLines({"   2"}));
  // The number in a map's name is the next free one, not the category. Category 1 fills the gap at
  // 01, and category 2 has to pass the kept PROBAB02.TXT and take 03.
  EXPECT_EQ(folder.read("PROBAB01.TXT"), header(1, 1, 1) + crlfLines({"   .5000"}));
  EXPECT_EQ(folder.read("PROBAB03.TXT"), header(1, 1, 1) + crlfLines({"   .5000"}));
  EXPECT_EQ(folder.read("OPCON.TXT"), header(1, 1, 1) + crlfLines({"   1"}));
  EXPECT_EQ(folder.read("maxprob.TXT"), header(1, 1, 1) + crlfLines({"   .5000"}));
  // Numbering starts again at 1 in the report, although these realizations are in REALIZ03.TXT and
  // REALIZ04.TXT. TT is their mean: (1 + 0) / 2 = .5000 for both categories.
  EXPECT_EQ(folder.read("proportions.txt"),
            crlfLines({"   1  1.0000   .0000", "   2   .0000  1.0000", "TT   .5000   .5000", " Valid:           2"}));
}

TEST(EndToEnd, OutputAreaLargerThanTheSamplesWithCategoryTwenty) {
  ScratchFolder folder;
  // The form 20*1 repeats a value: twenty proportions of 1, one for each category.
  folder.write("PARAMETERS.TXT", "20 1 2\n3 2 1000\n0 1\n20*1\n");
  folder.write("SAMPLES.TXT", "2 1\n0 0\n20 5\n");
  const auto result = runCatfieldIn(folder.path());
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  // Both sample cells are informed, so nothing is left to draw and the two realizations are equal.
  // The four output cells beyond the 2 x 1 sample area are written as 0.
  const std::string cells = crlfLines({"  20 5 0", "   0 0 0"});
  EXPECT_EQ(folder.read("REALIZ01.TXT"), header(3, 2, 1000) + cells);
  EXPECT_EQ(folder.read("REALIZ02.TXT"), header(3, 2, 1000) + cells);
  // In the cells beyond the samples every category has probability zero. That tie keeps category 1
  // here, and maxprob.TXT shows .0000 for the same cells.
  EXPECT_EQ(folder.read("OPCON.TXT"), header(3, 2, 1000) + crlfLines({"  20 5 1", "   1 1 1"}));
  EXPECT_EQ(folder.read("maxprob.TXT"),
            header(3, 2, 1000) + crlfLines({"  1.0000  1.0000   .0000", "   .0000   .0000   .0000"}));
  EXPECT_EQ(folder.read("PROBAB20.TXT"),
            header(3, 2, 1000) + crlfLines({"  1.0000   .0000   .0000", "   .0000   .0000   .0000"}));
  // Shares are of the two sample cells, not of the six output cells.
  EXPECT_NE(folder.read("proportions.txt").find(" Valid:           2\r\n"), std::string::npos);
  // Category 5 fills one of two sample cells, .5000, and category 6 none. Shares taken over the
  // six output cells would give .1667.
  EXPECT_NE(folder.read("proportions.txt").find("   .5000   .0000"), std::string::npos);
}

TEST(EndToEnd, NoValidRealizationStillCompletesWithZeros) {
  ScratchFolder folder;
  // The one sample cell's neighbour meets an all-zero matrix: every draw gives 3.
  folder.write("PARAMETERS.TXT", "2 1 2\n2 1 5\n1 2\n0.5 0.5\n1 4*0\n");
  folder.write("SAMPLES.TXT", "2 1\n0 0\n1 0\n");
  const auto result = runCatfieldIn(folder.path());
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  // Having no valid realization is reported on standard error but is not a failure: the exit
  // status stays 0 and the summaries are still written.
  EXPECT_NE(result.standardError.find("no realization was valid"), std::string::npos);
  EXPECT_EQ(result.standardOutput,
            " REALIZATION          1\r\n REALIZATION          2\r\nStop - Program terminated.\r\n");
  // 3 is one above the category count and marks a failed draw. The map is written with it, but the
  // realization does not count as valid.
  EXPECT_EQ(folder.read("REALIZ01.TXT"), header(2, 1, 5) + crlfLines({"   1 3"}));
  // Even the sample cell, which is category 1 in both maps, gets .0000, because neither
  // realization enters the counts. The shares in proportions.txt must likewise come out as zero
  // although there is nothing to divide by.
  EXPECT_EQ(folder.read("PROBAB01.TXT"), header(2, 1, 5) + crlfLines({"   .0000   .0000"}));
  EXPECT_EQ(folder.read("OPCON.TXT"), header(2, 1, 5) + crlfLines({"   1 1"}));
  EXPECT_EQ(folder.read("maxprob.TXT"), header(2, 1, 5) + crlfLines({"   .0000   .0000"}));
  EXPECT_EQ(folder.read("proportions.txt"),
            crlfLines({"   1   .0000   .0000", "   2   .0000   .0000", "TT   .0000   .0000", " Valid:           0"}));
}

TEST(EndToEnd, NoRealizationAtAll) {
  ScratchFolder folder;
  // Zero realizations and a negative column count are both accepted. The extents of the output
  // area are independent of the 1 x 1 sample grid written below.
  folder.write("PARAMETERS.TXT", "1 1 0\n-3 2 1\n0 1\n1\n");
  folder.write("SAMPLES.TXT", "1 1\n0 0\n0\n");
  const auto result = runCatfieldIn(folder.path());
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(result.standardOutput, "Stop - Program terminated.\r\n");
  EXPECT_FALSE(folder.exists("REALIZ01.TXT"));
  // The header repeats -3 as given. Without columns the body is one empty line, not one for each
  // of the two rows.
  EXPECT_EQ(folder.read("OPCON.TXT"), header(-3, 2, 1) + "\r\n");
  EXPECT_EQ(folder.read("PROBAB01.TXT"), header(-3, 2, 1) + "\r\n");
  EXPECT_EQ(folder.read("proportions.txt"), crlfLines({"TT   .0000", " Valid:           0"}));
}

// The realizations and probability maps are written before OPCON.TXT, and maxprob.TXT after it. A
// run that meets an existing OPCON.TXT therefore leaves its numbered files behind, but no later
// summary.
TEST(EndToEnd, ExistingOpconStopsTheRunAfterTheMaps) {
  ScratchFolder folder;
  folder.write("PARAMETERS.TXT", "2 1 1\n3 2 10\n0 1\n0.25 0.75\n");
  folder.write("SAMPLES.TXT", "3 2\n0 0\n0 0 0\n0 0 0\n");
  folder.write("OPCON.TXT", "earlier\n");
  folder.write("proportions.txt", "earlier report\n");
  const auto before = folder.snapshot();
  const auto result = runCatfieldIn(folder.path());
  EXPECT_EQ(result.exitStatus, 1);
  // The closing "Stop - Program terminated." line is missing, since it belongs to a completed run.
  EXPECT_EQ(result.standardOutput, " REALIZATION          1\r\n");
  EXPECT_NE(result.standardError.find("OPCON.TXT"), std::string::npos);
  expectKept(before, folder);
  // Checked on its own because expectKept passes over proportions.txt: a stopped run must leave
  // the earlier report alone.
  EXPECT_EQ(folder.read("proportions.txt"), "earlier report\n");
  EXPECT_TRUE(folder.exists("REALIZ01.TXT"));
  EXPECT_TRUE(folder.exists("PROBAB02.TXT"));
  EXPECT_FALSE(folder.exists("maxprob.TXT"));
}

// A second run in a folder takes the next free numbers and then meets the first run's
// summaries: its report says so and names what it added, which stays.
TEST(EndToEnd, SecondRunStoppedByTheFirstRunsSummariesNamesWhatItAdded) {
  // The first run leaves REALIZ01 to 03 and PROBAB01 to 02. With REALIZ02 and PROBAB01 removed,
  // the second run's three realizations take 02, 04 and 05 and its two maps 01 and 03. The report
  // joins consecutive numbers with "to" and lists the rest singly. With just OPCON.TXT removed,
  // the run writes that file and stops one step later, at maxprob.TXT, so OPCON.TXT joins the
  // list.
  const struct {
    const char* name;
    std::vector<const char*> removedAfterFirstRun;
    const char* stoppedAt;
    const char* added;
  } cases[] = {
      {"whole first run",
       {},
       "OPCON.TXT",
       "this run added REALIZ04.TXT to REALIZ06.TXT and PROBAB03.TXT to PROBAB04.TXT,"},
      {"gaps filled first",
       {"REALIZ02.TXT", "PROBAB01.TXT"},
       "OPCON.TXT",
       "this run added REALIZ02.TXT, REALIZ04.TXT to REALIZ05.TXT, PROBAB01.TXT and PROBAB03.TXT,"},
      {"only maxprob.TXT left",
       {"OPCON.TXT"},
       "maxprob.TXT",
       "this run added REALIZ04.TXT to REALIZ06.TXT, PROBAB03.TXT to PROBAB04.TXT and OPCON.TXT,"},
  };
  for (const auto& c : cases) {
    ScratchFolder folder;
    folder.write("PARAMETERS.TXT", "2 1 3\n3 2 10\n0 1\n0.25 0.75\n");
    folder.write("SAMPLES.TXT", "3 2\n0 0\n0 0 0\n0 0 0\n");
    ASSERT_EQ(runCatfieldIn(folder.path()).exitStatus, 0) << c.name;
    for (const char* name : c.removedAfterFirstRun) std::filesystem::remove(folder.path() / name);
    const auto result = runCatfieldIn(folder.path());
    EXPECT_EQ(result.exitStatus, 1) << c.name;
    const std::string& report = result.standardError;
    EXPECT_NE(report.find(std::string("error opening ") + c.stoppedAt), std::string::npos) << c.name << "\n" << report;
    EXPECT_NE(report.find("the folder already held a run's outputs"), std::string::npos) << c.name << "\n" << report;
    EXPECT_NE(report.find(c.added), std::string::npos) << c.name << "\n" << report;
  }
}

TEST(EndToEnd, InputErrorsStopBeforeAnyOutput) {
  const struct {
    const char* parameters;  // nullptr: the file is missing
    const char* samples;
    // Text that the message must contain, to lead the user to the fault: the file name for a
    // missing input, the line for 20.0 where a whole number is expected, the cell for sample value
    // 7 with two categories.
    const char* fragment;
  } cases[] = {
      {"2 1 1\n3 2 10\n0 1\n0.25 0.75\n", nullptr, "SAMPLES.TXT"},
      {nullptr, "1 1\n0 0\n0\n", "PARAMETERS.TXT"},
      {"20.0 1 1\n", "1 1\n0 0\n0\n", "line 1"},
      {"2 1 1\n3 2 10\n0 1\n0.25 0.75\n", "2 1\n0 0\n1 7\n", "column 2, row 1"},
  };
  for (const auto& c : cases) {
    ScratchFolder folder;
    if (c.parameters) folder.write("PARAMETERS.TXT", c.parameters);
    if (c.samples) folder.write("SAMPLES.TXT", c.samples);
    const auto result = runCatfieldIn(folder.path());
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_NE(result.standardError.find(c.fragment), std::string::npos) << result.standardError;
    const auto entries = folder.snapshot();
    EXPECT_EQ(entries.size(), 2U);  // the two inputs, a missing one created empty
    // Together with the size of two, this proves that the folder holds exactly the two inputs and
    // no output.
    for (const auto& [name, bytes] : entries) {
      EXPECT_TRUE(name == "PARAMETERS.TXT" || name == "SAMPLES.TXT") << name;
    }
    if (!c.parameters || !c.samples) {
      EXPECT_NE(result.standardError.find("created empty"), std::string::npos);
    }
  }
}

// A file that cannot be opened yields an empty string and no error, so a wrong examples folder
// shows up only in the checks that follow.
std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(EndToEnd, BytesDoNotDependOnTheNumberOfThreads) {
  const std::string parameters = readWhole(std::filesystem::path(CATFIELD_EXAMPLES_DIR) / "PARAMETERS.TXT");
  const std::string samples = readWhole(std::filesystem::path(CATFIELD_EXAMPLES_DIR) / "SAMPLES.TXT");
  std::map<std::string, std::string> first;
  std::string firstConsole;
  // One thread has to come first: its snapshot and console text are the reference for the other
  // counts.
  for (int threads : {1, 2, 3, 7}) {
    ScratchFolder folder;
    folder.write("PARAMETERS.TXT", parameters);
    folder.write("SAMPLES.TXT", samples);
    std::FILE* console = std::tmpfile();
    {
      // runCatfield is given no folder, so the working directory of this process is set to the
      // scratch folder, for this block alone.
      testing::WorkingDirectory here(folder.path());
      runCatfield(console, stderr, threads);
    }
    // The stream has just been written, and C requires a repositioning before it is read. The text
    // compared is at most the first 4096 bytes.
    std::rewind(console);
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), console));
    std::fclose(console);
    if (threads == 1) {
      first = folder.snapshot();
      firstConsole = text;
      // Two inputs, ten realizations, four probability maps and the three summaries OPCON.TXT,
      // maxprob.TXT and proportions.txt.
      EXPECT_EQ(first.size(), 2U + 10 + 4 + 3);
      continue;
    }
    EXPECT_EQ(text, firstConsole) << threads << " threads";
    EXPECT_TRUE(folder.snapshot() == first) << threads << " threads";
  }
}

TEST(EndToEnd, ThreadCountFollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the lowest processor already in the mask. Processor 0 cannot be assumed, because this
  // process may not be allowed to run on it.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  // EXPECT rather than ASSERT, so that a wrong count still reaches the call below that restores
  // the mask. Otherwise later tests in this process would run on one processor.
  EXPECT_EQ(availableProcessorCount(), 1);
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(availableProcessorCount(), CPU_COUNT(&saved));
}

TEST(EndToEnd, RunsOnASingleProcessorOfTheAffinityMask) {
  ScratchFolder single;
  ScratchFolder all;
  for (const ScratchFolder* folder : {&single, &all}) {
    folder->write("PARAMETERS.TXT", readWhole(std::filesystem::path(CATFIELD_EXAMPLES_DIR) / "PARAMETERS.TXT"));
    folder->write("SAMPLES.TXT", readWhole(std::filesystem::path(CATFIELD_EXAMPLES_DIR) / "SAMPLES.TXT"));
  }
  const auto one = runCatfieldIn(single.path(), 1);
  const auto many = runCatfieldIn(all.path());
  ASSERT_EQ(one.exitStatus, 0) << one.standardError;
  ASSERT_EQ(many.exitStatus, 0) << many.standardError;
  EXPECT_EQ(one.standardOutput, many.standardOutput);
  EXPECT_TRUE(single.snapshot() == all.snapshot());
}

TEST(EndToEnd, MoreRealizationsThanFileNamesAllCountInTheSummaries) {
  // 300 realizations: files for the first 99, and two-byte counts in the summaries. Cell
  // (2, 1) is drawn from even proportions; cell (1, 1) is a sample of category 1.
  ScratchFolder folder;
  folder.write("PARAMETERS.TXT", "2 12345 300\n2 1 10\n0 1\n0.5 0.5\n");
  folder.write("SAMPLES.TXT", "2 1\n0 0\n1 0\n");
  const auto result = runCatfieldIn(folder.path());
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const std::string proportions = folder.read("proportions.txt");
  std::istringstream lines(proportions);
  std::string line;
  int categoryOne = 0;
  for (int r = 1; r <= 300; ++r) {
    ASSERT_TRUE(std::getline(lines, line));
    char index[8];
    std::snprintf(index, sizeof index, "%4d", r);
    ASSERT_EQ(line.substr(0, 4), index);
    // After the four-character index come fields of eight. The share of category 1 is 1.0000 when
    // cell (2, 1) was drawn as 1 like its neighbour, and .5000 when it was drawn as 2. The report
    // thus tells the draw of every realization, including the 201 that have no file.
    const bool one = line.substr(4, 8) == "  1.0000";
    ASSERT_TRUE(one || line.substr(4, 16) == "   .5000   .5000") << line;
    categoryOne += one ? 1 : 0;
    if (r <= 99) {
      char name[16];
      std::snprintf(name, sizeof name, "REALIZ%02d.TXT", r);
      EXPECT_EQ(folder.read(name), header(2, 1, 10) + crlfLines({one ? "   1 1" : "   1 2"})) << name;
    }
  }
  EXPECT_FALSE(folder.exists("REALIZ100.TXT"));
  EXPECT_NE(proportions.find(" Valid:         300\r\n"), std::string::npos);
  // Even odds give about 150 of 300, with a standard deviation near 8.7, so the bounds lie more
  // than five deviations away. The seed is fixed, so the count does not vary between runs.
  EXPECT_GT(categoryOne, 100);
  EXPECT_LT(categoryOne, 200);
  // Divided as a float and rendered with the program's own formatter, so that rounding in the
  // fourth decimal agrees with the file.
  const std::string probability = formatFixedField(static_cast<float>(categoryOne) / 300.0F, 8, 4);
  // Cell (1, 1) counts in all 300 realizations. A count held in one byte would wrap to 44 and
  // print .1467 instead of 1.0000.
  EXPECT_EQ(folder.read("PROBAB01.TXT"), header(2, 1, 10) + crlfLines({"  1.0000" + probability}));
  // Exactly 150 would be a tie, which keeps category 1, hence >= and not >.
  EXPECT_EQ(folder.read("OPCON.TXT"), header(2, 1, 10) + crlfLines({categoryOne >= 150 ? "   1 1" : "   1 2"}));
}

TEST(EndToEnd, ARunThatDoesNotFitInTheMemoryItMayUseIsRefusedBeforeAnyOutput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space; an address-space limit cannot apply";
#else
  // Inputs of a few kilobytes that ask for 98 categories over 2000 x 2000 cells: the
  // summaries alone need 392 MB, four times the limit.
  ScratchFolder folder;
  folder.write("PARAMETERS.TXT", "98 1 3\n2000 2000 10\n0 1\n98*1\n");
  std::string samples = "2000 2000\n0 0\n";
  // Seven bytes describe a row of 2000 zeros, so about 14 kB of text stands for four million
  // cells.
  for (int row = 0; row < 2000; ++row) samples += "2000*0\n";
  folder.write("SAMPLES.TXT", samples);
  const auto before = folder.snapshot();
  const auto result = testing::runCatfieldWithResourceLimit(folder.path(), RLIMIT_AS, std::uint64_t{100} << 20);
  EXPECT_EQ(result.exitStatus, 1) << result.standardError;
  EXPECT_EQ(result.standardOutput, "");
  // rfind with position 0 can match at the start only, which makes this a prefix test.
  EXPECT_EQ(result.standardError.rfind("catfield: error starting the run: it needs ", 0), 0U) << result.standardError;
  EXPECT_NE(result.standardError.find("MiB are available, limited by the address-space limit (RLIMIT_AS)"),
            std::string::npos)
      << result.standardError;
  // The first line end is also the last character, so the message is a single line. An empty text
  // would pass here, with npos on both sides, but it fails the prefix check above.
  EXPECT_EQ(result.standardError.find('\n'), result.standardError.size() - 1);
  EXPECT_EQ(folder.snapshot(), before);
#endif
}

// The program answers --help and --version and refuses every other argument before it
// touches the folder: no input is created, and inputs beside it are not run.
TEST(EndToEnd, ArgumentsAreAnsweredOrRefusedWithoutTouchingTheFolder) {
  const std::string usage =
      "usage: catfield [--help | --version]\n"
      "Without arguments catfield runs in the current folder; catfield --help says what it reads and writes.\n";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string standardError;  // exactly
  };
  // Options match exactly, so other letter case or a single dash is refused, and an empty argument
  // is not the same as none. Two options are refused even if each is valid alone. The escape byte
  // must come back as the visible text \x1B, so that the terminal does not act on it. Refusals
  // exit with 2, apart from the 1 of a failed run.
  const std::vector<Case> cases = {
      {{"--help"}, 0, ""},
      {{"-h"}, 0, ""},
      {{"--version"}, 0, ""},
      {{"--frobnicate"}, 2, "catfield: unknown argument \"--frobnicate\"\n" + usage},
      {{"PARAMETERS.TXT"}, 2, "catfield: unknown argument \"PARAMETERS.TXT\"\n" + usage},
      {{"--HELP"}, 2, "catfield: unknown argument \"--HELP\"\n" + usage},
      {{"-version"}, 2, "catfield: unknown argument \"-version\"\n" + usage},
      {{""}, 2, "catfield: unknown argument \"\"\n" + usage},
      {{"\x1b[2J"}, 2, "catfield: unknown argument \"\\x1B[2J\"\n" + usage},
      {{"--help", "--version"}, 2, "catfield: 2 arguments; it takes --help or --version alone, or none\n" + usage},
      {{"--version", "--version"}, 2, "catfield: 2 arguments; it takes --help or --version alone, or none\n" + usage},
  };
  std::string help;
  for (const Case& c : cases) {
    std::string line = "catfield";
    for (const std::string& word : c.arguments) line += " '" + word + "'";
    // Once in an empty folder, where a run would create PARAMETERS.TXT, and once beside
    // inputs that a run would simulate.
    for (const bool withInputs : {false, true}) {
      ScratchFolder folder;
      if (withInputs) {
        folder.write("PARAMETERS.TXT", "2 1 1\n3 2 10\n0 1\n0.25 0.75\n");
        folder.write("SAMPLES.TXT", "3 2\n0 0\n0 0 0\n0 0 0\n");
      }
      const auto before = folder.snapshot();
      // Each argument is an element of its own, so the empty one reaches the program as an
      // argument. The quoted text in line serves the failure messages only.
      std::vector<std::string> command = {CATFIELD_EXECUTABLE};
      command.insert(command.end(), c.arguments.begin(), c.arguments.end());
      testing::RunningCatfield running = testing::startProgram(folder.path(), command);
      const auto result = testing::waitForCatfield(running);
      EXPECT_EQ(result.exitStatus, c.status) << line;
      EXPECT_EQ(result.standardError, c.standardError) << line;
      EXPECT_EQ(folder.snapshot(), before) << line;
      if (c.status != 0) {
        EXPECT_EQ(result.standardOutput, "") << line;
      } else if (c.arguments[0] == "--version") {
        EXPECT_EQ(result.standardOutput, std::string("catfield ") + CATFIELD_VERSION + "\n") << line;
      } else {
        // The first help text becomes the reference. The later runs, with -h and beside inputs,
        // must print the same bytes.
        if (help.empty()) help = result.standardOutput;
        EXPECT_EQ(result.standardOutput, help) << line << ": -h and --help differ";
      }
    }
  }
  // The help names every file the run reads or writes, and where to read on.
  EXPECT_EQ(help.rfind(usage.substr(0, usage.find('\n') + 1), 0), 0U) << help;
  // The blanks around a file name make it match as a separate word, not as part of a longer name.
  for (const char* piece : {" PARAMETERS.TXT ", " SAMPLES.TXT ", " MASK.TXT ", " REALIZnn.TXT ", " PROBABnn.TXT ",
                            " OPCON.TXT ", " maxprob.TXT ", " proportions.txt ", "README.md"}) {
    EXPECT_NE(help.find(piece), std::string::npos) << piece << " is not in the help:\n" << help;
  }
}

}  // namespace
}  // namespace catfield
