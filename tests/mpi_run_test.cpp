// The same run on 1, 2 and 3 ranks of an MPI launcher writes the bytes of a run alone.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace catfield {
namespace {

using testing::RunResult;
using testing::ScratchFolder;
using Snapshot = std::map<std::string, std::string>;

// mpirun starting `ranks` copies of catfield; with `rankZeroFileBlocks`, rank 0 alone runs
// under that file-size limit (in blocks of 512 bytes): the launcher's own shared-memory
// files must not meet it.
std::vector<std::string> mpirunCommand(int ranks, int rankZeroFileBlocks = 0) {
  // More ranks than the machine has slots are refused by Open MPI unless it may oversubscribe, so
  // three ranks start on a small machine too.
  std::vector<std::string> command = {MPIRUN_EXECUTABLE, "--oversubscribe", "-n", std::to_string(ranks)};
  // Open MPI's mpirun refuses to start as root, as tests in a container often do, unless told that
  // it may.
  if (::geteuid() == 0) command.push_back("--allow-run-as-root");
  if (rankZeroFileBlocks > 0) {
    // Each rank starts as a shell that sets its own limit and then becomes catfield through exec.
    // An ignored signal stays ignored across exec, so a write past the limit fails with "File too
    // large" and can be reported, where SIGXFSZ would end the process by default.
    command.insert(command.end(), {"/bin/sh", "-c",
                                   "trap '' XFSZ; if [ \"$OMPI_COMM_WORLD_RANK\" = 0 ]; then ulimit -f " +
                                       std::to_string(rankZeroFileBlocks) + "; fi; exec " + CATFIELD_EXECUTABLE});
  } else {
    command.push_back(CATFIELD_EXECUTABLE);
  }
  return command;
}

// The exit status is that of the launcher, the process started here, and not of one rank.
RunResult runUnderMpi(const std::filesystem::path& folder, int ranks, int rankZeroFileBlocks = 0) {
  testing::RunningCatfield running = testing::startProgram(folder, mpirunCommand(ranks, rankZeroFileBlocks));
  return testing::waitForCatfield(running);
}

// The launcher may add lines of its own on the standard error stream when a run fails;
// catfield's own lines start with its name.
std::string catfieldLines(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::string kept;
  while (std::getline(lines, line)) {
    // A search backwards from position 0 can match only at the start of the line, so the name
    // further along a launcher's line does not count. Each kept line ends in a newline, even if
    // the last one had none.
    if (line.rfind("catfield: ", 0) == 0) kept += line + "\n";
  }
  return kept;
}

// The text of a PARAMETERS.TXT with one transition matrix for each lag from 1 to twice the radius.
// With 3 categories a matrix has 0.7 on its diagonal and 0.15 elsewhere, so each row sums to 1.
std::string markovParameters(int categories, int realizations, int columns, int rows, int radius) {
  std::ostringstream out;
  out << categories << " 99 " << realizations << "\n"
      << columns << ' ' << rows << " 10\n"
      << 2 * radius << ' ' << radius << "\n"
      << categories << "*1\n";
  for (int h = 1; h <= 2 * radius; ++h) {
    out << h;
    for (int from = 1; from <= categories; ++from)
      for (int to = 1; to <= categories; ++to) out << ' ' << (from == to ? 0.7 : 0.3 / (categories - 1));
    out << '\n';
  }
  return out.str();
}

// A sample grid fixed by its arguments alone, so that every folder of a comparison gets the same
// bytes. About one cell in 23 holds a category and the others 0: in row 1, column 8 gives 13 + 56
// = 69 = 3 * 23, and with 3 categories its value is 1 + 8 % 3 = 3.
std::string sparseSamples(int columns, int rows, int categories) {
  std::ostringstream out;
  out << columns << ' ' << rows << "\n0 0\n";
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column)
      out << ((row * 13 + column * 7) % 23 == 0 ? 1 + column % categories : 0) << ' ';
    out << '\n';
  }
  return out.str();
}

// The preparation runs once for the run alone and again for each rank count, so it must put the
// same files into each folder.
struct MpiCase {
  const char* name;
  std::function<void(const ScratchFolder&)> prepare;
};

TEST(MpiRun, EveryRankCountWritesTheBytesOfARunAlone) {
  const std::vector<MpiCase> cases = {
      {"files of an earlier run: the first free names",
       [](const ScratchFolder& f) {
         f.write("PARAMETERS.TXT", markovParameters(3, 7, 20, 15, 4));
         f.write("SAMPLES.TXT", sparseSamples(20, 15, 3));
         f.write("REALIZ01.TXT", "earlier\r\n");
         // With 01 and 03 taken and 02 free, the free names do not follow one another, and the
         // ranks together must still arrive at the names that a run alone picks.
         f.write("REALIZ03.TXT", "earlier\r\n");
         f.write("PROBAB02.TXT", "earlier\r\n");
         f.write("proportions.txt", std::string(4000, 'x'));
       }},
      {"the 99-name cap",
       [](const ScratchFolder& f) {
         f.write("PARAMETERS.TXT", markovParameters(2, 6, 10, 10, 3));
         f.write("SAMPLES.TXT", sparseSamples(10, 10, 2));
         // Only 98 and 99 stay free below the cap, fewer than the 6 realizations asked for.
         for (int n = 1; n <= 97; ++n) {
           char name[16];
           std::snprintf(name, sizeof name, "REALIZ%02d.TXT", n);
           f.write(name, "earlier\r\n");
         }
       }},
      {"OPCON.TXT there before",
       [](const ScratchFolder& f) {
         f.write("PARAMETERS.TXT", markovParameters(2, 5, 10, 10, 3));
         f.write("SAMPLES.TXT", sparseSamples(10, 10, 2));
         f.write("OPCON.TXT", "earlier\r\n");
       }},
      {"no valid realization",
       [](const ScratchFolder& f) {
         // The 0 on the third line is the number of transition matrices, so none follows the
         // proportions.
         f.write("PARAMETERS.TXT", "2 5 4\n8 8 10\n0 3\n0.5 0.5\n");
         f.write("SAMPLES.TXT", sparseSamples(8, 8, 2));
       }},
      {"300 realizations",
       [](const ScratchFolder& f) {
         f.write("PARAMETERS.TXT", markovParameters(3, 300, 6, 5, 3));
         f.write("SAMPLES.TXT", sparseSamples(6, 5, 3));
       }},
      {"a grid wider than 500 cells, with a mask",
       [](const ScratchFolder& f) {
         f.write("PARAMETERS.TXT", markovParameters(4, 5, 610, 12, 5));
         f.write("SAMPLES.TXT", sparseSamples(620, 12, 4));
         // The mask is as wide as the samples, 620 columns, while the output area has 610. The
         // runs of ones and zeros add up to 620 in each row, from 300 and 320 in row 0 to 520 and
         // 100 in row 11, so the edge moves from row to row.
         std::string mask = "620 12\n0 0\n";
         for (int row = 0; row < 12; ++row)
           mask += std::to_string(300 + row * 20) + "*1 " + std::to_string(320 - row * 20) + "*0\n";
         f.write("MASK.TXT", mask);
       }},
  };
  for (const MpiCase& c : cases) {
    ScratchFolder alone;
    c.prepare(alone);
    const RunResult expected = testing::runCatfieldIn(alone.path());
    for (int ranks : {1, 2, 3}) {
      const std::string label = std::string(c.name) + ", " + std::to_string(ranks) + " ranks";
      // Each rank count needs a fresh folder: the files of the run before would change the names
      // that are free.
      ScratchFolder folder;
      c.prepare(folder);
      const RunResult result = runUnderMpi(folder.path(), ranks);
      // Only success or failure is compared, since the launcher may turn a rank's failure into a
      // status of its own.
      EXPECT_EQ(result.exitStatus == 0, expected.exitStatus == 0) << label << "\n" << result.standardError;
      EXPECT_EQ(result.standardOutput, expected.standardOutput) << label;
      EXPECT_EQ(catfieldLines(result.standardError), expected.standardError) << label;
      EXPECT_EQ(folder.snapshot(), alone.snapshot()) << label;
    }
  }
}

TEST(MpiRun, AnInputErrorAndAnOutputErrorEndEveryRankWithOneReport) {
  {
    ScratchFolder folder;
    folder.write("PARAMETERS.TXT", "99 1 1\n");
    folder.write("SAMPLES.TXT", "2 2\n0 0\n0 0\n0 0\n");
    const auto before = folder.snapshot();
    const RunResult result = runUnderMpi(folder.path(), 3);
    EXPECT_NE(result.exitStatus, 0);
    // The comparison is with the whole text, so a second rank repeating the report would fail it.
    EXPECT_EQ(catfieldLines(result.standardError),
              "catfield: error reading PARAMETERS.TXT, line 1: categoryCount 99 is not allowed (1 to 98)\n");
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(folder.snapshot(), before);
  }
  {
    // A realization file is 2008 bytes and a probability map 7296: with 3584 bytes allowed,
    // the first map cannot be finished.
    ScratchFolder reference;
    reference.write("PARAMETERS.TXT", markovParameters(3, 9, 30, 30, 4));
    reference.write("SAMPLES.TXT", sparseSamples(30, 30, 3));
    ASSERT_EQ(testing::runCatfieldIn(reference.path()).exitStatus, 0);
    // The snapshot holds the two input files as well, so the loop over the other folder finds them
    // here too.
    const Snapshot complete = reference.snapshot();
    ScratchFolder folder;
    folder.write("PARAMETERS.TXT", markovParameters(3, 9, 30, 30, 4));
    folder.write("SAMPLES.TXT", sparseSamples(30, 30, 3));
    // 7 blocks of 512 bytes are the 3584 bytes allowed.
    const RunResult result = runUnderMpi(folder.path(), 3, 7);
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_EQ(catfieldLines(result.standardError),
              "catfield: error writing PROBAB01.TXT: the file cannot be written; nothing was left under its name\n"
              "catfield: reason: File too large\n")
        << result.standardError;
    // The ninth realization is the last, so the run got past the realizations before the map
    // failed.
    EXPECT_TRUE(folder.exists("REALIZ09.TXT"));
    // Files may be missing after the failure, but one that is there must be whole; a leftover
    // temporary would fail as an unexpected name.
    for (const auto& [name, bytes] : folder.snapshot()) {
      ASSERT_TRUE(complete.count(name)) << "unexpected " << name;
      EXPECT_EQ(bytes, complete.at(name)) << name;
    }
  }
}

// The process ids of the launcher's children that run catfield as a rank other than 0.
std::vector<int> otherRanksOf(int launcher) {
  std::vector<int> ranks;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    // Only the entries of /proc whose names are all digits are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string field;
    std::string command;
    int parent = 0;
    // The fields are the process id, the command in parentheses, the state and the parent's id. A
    // process that ended since the listing leaves the command empty and the parent 0, and is
    // passed over.
    stat >> field >> command >> field >> parent;
    if (parent != launcher || command != "(catfield)") continue;
    std::ifstream environment(entry.path() / "environ", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(environment)), std::istreambuf_iterator<char>());
    // The environment is one block of entries separated by null bytes, which the search passes
    // over. Ranks are written without leading zeros, so the text matches rank 0 alone.
    if (text.find("OMPI_COMM_WORLD_RANK=0") == std::string::npos) ranks.push_back(std::stoi(pid));
  }
  return ranks;
}

TEST(MpiRun, ARankKilledInTheMiddleEndsTheRunWithNothingHalfWritten) {
  const std::string parameters = markovParameters(6, 60, 150, 150, 6);
  const std::string samples = sparseSamples(150, 150, 6);
  ScratchFolder reference;
  reference.write("PARAMETERS.TXT", parameters);
  reference.write("SAMPLES.TXT", samples);
  ASSERT_EQ(testing::runCatfieldIn(reference.path()).exitStatus, 0);
  const Snapshot complete = reference.snapshot();

  ScratchFolder folder;
  folder.write("PARAMETERS.TXT", parameters);
  folder.write("SAMPLES.TXT", samples);
  testing::RunningCatfield running = testing::startProgram(folder.path(), mpirunCommand(3));
  // In the middle: once rank 0 has written a few realization files, however long the
  // launcher takes to start the ranks on a busy machine.
  std::vector<int> others;
  // Both conditions must hold, since rank 0's files say nothing of whether the other two were
  // found. The check for an ended run keeps a failed start from looping forever.
  while (!(others.size() == 2 && folder.exists("REALIZ05.TXT")) && !testing::hasEnded(running)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    others = otherRanksOf(running.pid);
  }
  ASSERT_EQ(others.size(), 2U) << "the ranks of the run were not found";
  // The last of the 60 realizations must still be missing, or the kill would come too late to test
  // anything.
  ASSERT_FALSE(folder.exists("REALIZ60.TXT")) << "the run ended before a rank could be killed";
  ::kill(others.front(), SIGKILL);
  const RunResult result = testing::waitForCatfield(running);
  EXPECT_NE(result.exitStatus, 0) << result.standardError;
  // The launcher ends the other ranks with SIGTERM; rank 0 reports that the run stopped.
  const std::string report = catfieldLines(result.standardError);
  // Only the beginning is compared, so the report may go on after it.
  EXPECT_EQ(report.rfind("catfield: error stopping the run: SIGTERM received", 0), 0U) << result.standardError;
  // Every process has ended (the launcher has waited for them), and what is under a final
  // name is complete.
  EXPECT_TRUE(otherRanksOf(running.pid).empty());
  // Which files exist depends on the moment of the kill, so the loop asks only that those present
  // match the complete run.
  for (const auto& [name, bytes] : folder.snapshot()) {
    if (name.rfind("catfield-unfinished-", 0) == 0) continue;  // a rank 0 ended by the launcher
    ASSERT_TRUE(complete.count(name)) << "unexpected " << name;
    EXPECT_EQ(bytes, complete.at(name)) << name;
  }
}

TEST(MpiRun, TheClusterJobScriptIsValidShell) {
  const std::string script = std::string(CATFIELD_EXAMPLES_DIR) + "/slurm/catfield.sbatch";
  ASSERT_TRUE(std::filesystem::exists(script));
  // With -n bash parses the script without running it, so the test needs no cluster.
  const std::string command = "bash -n '" + script + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream file(script);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("#SBATCH --nodes"), std::string::npos);
  EXPECT_NE(text.find("srun catfield"), std::string::npos);
}

}  // namespace
}  // namespace catfield
