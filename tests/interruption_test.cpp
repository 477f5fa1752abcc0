// Whatever stops a run (a failing system call, a signal, a kill, a second run in the same
// SPDX-License-Identifier: MIT
// folder), no file under a final name is incomplete and nothing of an earlier run is lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/run_driver.hpp"
#include "core/file_operations.hpp"
#include "core/run_error.hpp"
#include "output/output_file.hpp"
#include "test_support.hpp"

namespace catfield {
namespace {

using testing::RunResult;
using testing::ScratchFolder;
using Snapshot = std::map<std::string, std::string>;

bool isTemporary(const std::string& name) {
  static const std::regex pattern("catfield-unfinished-[0-9]+-[0-9]+\\.tmp");
  return std::regex_match(name, pattern);
}

// Inputs of a run with N categories on a side x side grid, a few percent sampled, with
// transition matrices for every lag of the window (a Markov chain that tends to the
// proportions), so that every realization is valid.
void writeInputs(const ScratchFolder& folder, int categories, int side, int realizations) {
  std::ostringstream parameters;
  const int radius = 6;
  const int lags = 8;
  parameters << categories << " 4242 " << realizations << "\n"
             << side << ' ' << side << " 10\n"
             << lags << ' ' << radius << "\n"
             << categories << "*1\n";
  for (int h = 1; h <= lags; ++h) {
    const double ah = std::pow(0.8, h);
    parameters << h;
    for (int from = 1; from <= categories; ++from)
      for (int to = 1; to <= categories; ++to) parameters << ' ' << (from == to ? ah : 0.0) + (1.0 - ah) / categories;
    parameters << '\n';
  }
  std::ostringstream samples;
  samples << side << ' ' << side << "\n0 0\n";
  for (int row = 0; row < side; ++row) {
    for (int column = 0; column < side; ++column)
      samples << ((row * 31 + column * 17) % 29 == 0 ? 1 + (row + column) % categories : 0) << ' ';
    samples << '\n';
  }
  folder.write("PARAMETERS.TXT", parameters.str());
  folder.write("SAMPLES.TXT", samples.str());
}

// The outputs of a run (every entry but the inputs), from a snapshot.
Snapshot outputsOf(Snapshot entries) {
  entries.erase("PARAMETERS.TXT");
  entries.erase("SAMPLES.TXT");
  return entries;
}

// Every entry under a final name is one of the reference run's files, byte for byte;
// returns the temporaries found.
int expectOnlyCompleteFiles(const Snapshot& outputs, const Snapshot& reference, const std::string& label) {
  int temporaries = 0;
  for (const auto& [name, bytes] : outputs) {
    if (isTemporary(name)) {
      ++temporaries;
      continue;
    }
    if (!reference.count(name)) {
      ADD_FAILURE() << label << ": unexpected " << name;
      continue;
    }
    EXPECT_EQ(bytes, reference.at(name)) << label << ": " << name << " is incomplete or wrong";
  }
  return temporaries;
}

// A run in this process (so that the fault seam reaches it), on two threads; returns the
// error it ended with, if any.
std::optional<RunError> runHere(const ScratchFolder& folder) {
  testing::WorkingDirectory here(folder.path());
  std::FILE* console = std::tmpfile();
  std::FILE* warnings = std::tmpfile();
  std::optional<RunError> failure;
  try {
    runCatfield(console, warnings, 2);
  } catch (const RunError& error) {
    failure = error;
  }
  std::fclose(console);
  std::fclose(warnings);
  return failure;
}

TEST(FaultInjection, EveryFileOperationOfARunFailingInTurnLosesNothing) {
  // An earlier run left REALIZ01.TXT, PROBAB02.TXT and proportions.txt.
  const auto prepare = [](const ScratchFolder& folder) {
    writeInputs(folder, 3, 12, 3);
    folder.write("REALIZ01.TXT", "an earlier realization\r\n");
    folder.write("PROBAB02.TXT", "an earlier map\r\n");
    folder.write("proportions.txt", "an earlier report\r\n");
  };
  ScratchFolder referenceFolder;
  prepare(referenceFolder);
  const Snapshot before = referenceFolder.snapshot();
  failNthFileOperation(0, 0);
  ASSERT_FALSE(runHere(referenceFolder).has_value());
  const long operations = fileOperationsSoFar();
  const Snapshot reference = referenceFolder.snapshot();
  ASSERT_GT(operations, 40);

  std::printf("file operations of the run, each failed in turn: %ld\n", operations);
  for (long n = 1; n <= operations; ++n) {
    const int error = n % 2 == 0 ? EIO : ENOSPC;
    const std::string label = "operation " + std::to_string(n) + " of " + std::to_string(operations);
    ScratchFolder folder;
    prepare(folder);
    failNthFileOperation(n, error);
    const std::optional<RunError> failure = runHere(folder);
    failNthFileOperation(0, 0);
    ASSERT_TRUE(failure.has_value()) << label << " failed and the run went on";
    EXPECT_EQ(failure->exitStatus, 1) << label;
    EXPECT_FALSE(failure->file.empty()) << label;
    EXPECT_NE(failure->report().find(failure->file), std::string::npos) << label;
    EXPECT_NE(failure->report().find(std::strerror(error)), std::string::npos) << label << ": " << failure->report();

    const Snapshot after = folder.snapshot();
    for (const auto& [name, bytes] : before) {
      ASSERT_TRUE(after.count(name)) << label << ": " << name << " of the earlier run is gone";
      // proportions.txt is the earlier report until the new one is complete.
      if (name == "proportions.txt" && after.at(name) == reference.at(name)) continue;
      EXPECT_EQ(after.at(name), bytes) << label << ": " << name << " of the earlier run changed";
    }
    Snapshot created = after;
    for (const auto& [name, bytes] : before) created.erase(name);
    const int temporaries = expectOnlyCompleteFiles(created, reference, label);
    // Only a failure to remove a temporary name can leave one, beside its complete file.
    const bool temporaryKept = failure->message.find("temporary name") != std::string::npos;
    EXPECT_EQ(temporaries, temporaryKept ? 1 : 0) << label << ": " << failure->report();
  }
}

// A run of 30 realizations, then 20 maps of 160 x 160 cells.
void writeSlowInputs(const ScratchFolder& folder) { writeInputs(folder, 20, 160, 30); }

// The outputs of an undisturbed run.
Snapshot referenceOfSlowRun() {
  ScratchFolder folder;
  writeSlowInputs(folder);
  const RunResult result = testing::runCatfieldIn(folder.path());
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  return outputsOf(folder.snapshot());
}

// A moment of the slow run taken from its own progress, so that the moments fall where
// they are meant to on a machine of any speed however busy: once the file `after` has
// appeared (none: at once), and then, with `thenATemporary`, once the next file has been
// begun under a temporary name.
struct Moment {
  const char* after = nullptr;
  bool thenATemporary = false;
};

// From before the inputs are read, through the realizations, between two files and in the
// middle of one, to the summaries begun, published one by one and nearly all written.
const Moment SLOW_RUN_MOMENTS[] = {{},
                                   {"REALIZ01.TXT"},
                                   {"REALIZ04.TXT", true},
                                   {"REALIZ08.TXT"},
                                   {"REALIZ12.TXT", true},
                                   {"REALIZ16.TXT"},
                                   {"REALIZ20.TXT", true},
                                   {"REALIZ24.TXT"},
                                   {"REALIZ28.TXT", true},
                                   {"REALIZ30.TXT", true},
                                   {"PROBAB01.TXT", true},
                                   {"maxprob.TXT"}};

std::string describe(const Moment& moment) {
  if (moment.after == nullptr) return "at once";
  return std::string("once ") + moment.after + " is there" + (moment.thenATemporary ? " and the next is begun" : "");
}

// Waits for the moment of a run started in `folder`; a run that ends first ends the wait.
void waitForMoment(const testing::RunningCatfield& running, const ScratchFolder& folder, const Moment& moment) {
  if (moment.after == nullptr) return;
  const std::string after = moment.after;
  if (!testing::waitForEntry(running, folder.path(), [&](const std::string& name) { return name == after; })) return;
  // The files are published in order, so `after` has left no temporary and one now is of a later file.
  if (moment.thenATemporary) testing::waitForEntry(running, folder.path(), isTemporary);
}

const char* nameOf(int signal) {
  return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "SIGKILL";
}

TEST(Signals, AStoppedRunLeavesOnlyCompleteFilesAndTheNextRunTakesTheNextNumbers) {
  const Snapshot reference = referenceOfSlowRun();
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  int moments = 0;
  int stopped = 0;
  for (const Moment& moment : SLOW_RUN_MOMENTS) {
    const int signal = signals[moments++ % 3];
    const std::string label = std::string(nameOf(signal)) + " " + describe(moment);
    ScratchFolder folder;
    writeSlowInputs(folder);
    testing::RunningCatfield running = testing::startCatfield(folder.path());
    waitForMoment(running, folder, moment);
    ::kill(running.pid, signal);
    const RunResult result = testing::waitForCatfield(running);
    const Snapshot outputs = outputsOf(folder.snapshot());
    if (result.exitStatus == 0) {
      EXPECT_EQ(outputs, reference) << label << ": the run finished first";
      continue;
    }
    if (result.killedBy == signal) {
      // Delivered before the program had set up its handlers.
      EXPECT_TRUE(outputs.empty()) << label;
      continue;
    }
    ++stopped;
    EXPECT_EQ(result.exitStatus, 128 + signal) << label << "\n" << result.standardError;
    EXPECT_EQ(
        result.standardError.rfind(std::string("catfield: error stopping the run: ") + nameOf(signal) + " received", 0),
        0U)
        << label << "\n"
        << result.standardError;
    EXPECT_EQ(std::count(result.standardError.begin(), result.standardError.end(), '\n'), 1) << result.standardError;
    EXPECT_EQ(result.standardOutput.find("Stop"), std::string::npos) << label;
    EXPECT_EQ(expectOnlyCompleteFiles(outputs, reference, label), 0) << label;

    // A second run (after the user has cleared the summaries of the first) completes,
    // its files taking the numbers after those of the stopped run.
    int realizations = 0;
    int maps = 0;
    for (const auto& [name, bytes] : outputs) {
      realizations += name.rfind("REALIZ", 0) == 0;
      maps += name.rfind("PROBAB", 0) == 0;
    }
    std::filesystem::remove(folder.path() / "OPCON.TXT");
    std::filesystem::remove(folder.path() / "maxprob.TXT");
    const RunResult second = testing::runCatfieldIn(folder.path());
    ASSERT_EQ(second.exitStatus, 0) << label << "\n" << second.standardError;
    char name[16];
    std::snprintf(name, sizeof name, "REALIZ%02d.TXT", realizations + 1);
    EXPECT_EQ(folder.read(name), reference.at("REALIZ01.TXT")) << label << ": " << name;
    std::snprintf(name, sizeof name, "PROBAB%02d.TXT", maps + 1);
    EXPECT_EQ(folder.read(name), reference.at("PROBAB01.TXT")) << label << ": " << name;
    EXPECT_EQ(folder.read("proportions.txt"), reference.at("proportions.txt")) << label;
  }
  std::printf("runs stopped by a signal: %d of %d\n", stopped, moments);
  // Every moment but the first and the last falls inside the run, whatever the machine's
  // speed: a run could finish first only if the test went without a processor for the
  // rest of it between seeing a file and sending the signal.
  EXPECT_GE(stopped, 6);
}

TEST(Signals, AKilledRunLeavesOnlyCompleteFilesAndRecognisableTemporaries) {
  const Snapshot reference = referenceOfSlowRun();
  int temporariesSeen = 0;
  for (const Moment& moment : SLOW_RUN_MOMENTS) {
    const std::string label = "SIGKILL " + describe(moment);
    ScratchFolder folder;
    writeSlowInputs(folder);
    testing::RunningCatfield running = testing::startCatfield(folder.path());
    waitForMoment(running, folder, moment);
    ::kill(running.pid, SIGKILL);
    testing::waitForCatfield(running);
    temporariesSeen += expectOnlyCompleteFiles(outputsOf(folder.snapshot()), reference, label);
    // A later run neither counts nor touches the temporaries.
    const Snapshot left = folder.snapshot();
    std::filesystem::remove(folder.path() / "OPCON.TXT");
    std::filesystem::remove(folder.path() / "maxprob.TXT");
    ASSERT_EQ(testing::runCatfieldIn(folder.path()).exitStatus, 0) << label;
    const Snapshot after = folder.snapshot();
    for (const auto& [name, bytes] : left) {
      if (isTemporary(name)) EXPECT_EQ(after.at(name), bytes) << label << ": " << name;
    }
  }
  std::printf("temporaries left by the kills: %d\n", temporariesSeen);
}

TEST(ProportionsReport, ALinkIsWrittenThroughAndNeverRemoved) {
  ScratchFolder folder;
  writeInputs(folder, 2, 6, 2);
  std::filesystem::create_symlink("/dev/full", folder.path() / "proportions.txt");
  const RunResult result = testing::runCatfieldIn(folder.path());
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.standardError.find("writing proportions.txt"), std::string::npos) << result.standardError;
  EXPECT_TRUE(std::filesystem::is_symlink(folder.path() / "proportions.txt"));
  EXPECT_EQ(std::filesystem::read_symlink(folder.path() / "proportions.txt"), "/dev/full");

  // Through a link to a regular file, the file behind it holds exactly the new report.
  ScratchFolder other;
  writeInputs(other, 2, 6, 2);
  other.write("report-behind-the-link.txt", std::string(3000, 'x'));
  std::filesystem::create_symlink("report-behind-the-link.txt", other.path() / "proportions.txt");
  ASSERT_EQ(testing::runCatfieldIn(other.path()).exitStatus, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(other.path() / "proportions.txt"));
  EXPECT_EQ(other.read("report-behind-the-link.txt").substr(0, 4), "   1");
  EXPECT_EQ(other.read("report-behind-the-link.txt").find('x'), std::string::npos);
}

TEST(ConcurrentRuns, TwoRunsInOneFolderOverwriteNothingAndLeaveEveryFileComplete) {
  ScratchFolder referenceFolder;
  writeInputs(referenceFolder, 4, 60, 30);
  ASSERT_EQ(testing::runCatfieldIn(referenceFolder.path()).exitStatus, 0);
  const Snapshot reference = outputsOf(referenceFolder.snapshot());
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::string label = "attempt " + std::to_string(attempt);
    ScratchFolder folder;
    writeInputs(folder, 4, 60, 30);
    testing::RunningCatfield first = testing::startCatfield(folder.path());
    testing::RunningCatfield second = testing::startCatfield(folder.path());
    const RunResult a = testing::waitForCatfield(first);
    const RunResult b = testing::waitForCatfield(second);
    // Both write every realization and map; the second to reach OPCON.TXT finds the
    // first one's and stops with the error for an existing file.
    EXPECT_EQ((a.exitStatus == 0) + (b.exitStatus == 0), 1) << label << "\n" << a.standardError << b.standardError;
    const RunResult& failed = a.exitStatus == 0 ? b : a;
    EXPECT_NE(failed.standardError.find("OPCON.TXT"), std::string::npos) << label << failed.standardError;
    const Snapshot outputs = outputsOf(folder.snapshot());
    std::map<std::string, int> copies;  // each reference file's bytes: how often they appear
    for (const auto& [name, bytes] : outputs) {
      ASSERT_FALSE(isTemporary(name)) << label << ": " << name;
      const std::string family = name.substr(0, 6);
      if (family == "REALIZ" || family == "PROBAB") {
        const auto match = std::find_if(reference.begin(), reference.end(), [&](const auto& entry) {
          return entry.first.rfind(family, 0) == 0 && entry.second == bytes;
        });
        ASSERT_NE(match, reference.end()) << label << ": " << name << " is no complete file of the run";
        ++copies[match->first];
      } else {
        ASSERT_TRUE(reference.count(name)) << label << ": " << name;
        EXPECT_EQ(bytes, reference.at(name)) << label << ": " << name;
      }
    }
    for (const auto& [name, bytes] : reference) {
      if (name.rfind("REALIZ", 0) == 0 || name.rfind("PROBAB", 0) == 0)
        EXPECT_EQ(copies[name], 2) << label << ": " << name;
    }
  }
}

}  // namespace
}  // namespace catfield
