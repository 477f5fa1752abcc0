// Runs the real executable under a file-size limit, so that a write fails inside each
// SPDX-License-Identifier: MIT
// kind of output file in turn, and checks that nothing is lost: the run reports the file
// and ends with status 1 without the stop message, the unfinished file is gone, every
// file closed before it is complete, and the files of an earlier run are untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/run_driver.hpp"
#include "test_support.hpp"

namespace catfield {
namespace {

using testing::runCatfieldIn;
using testing::runCatfieldWithFileSizeLimit;
using testing::ScratchFolder;

using Snapshot = std::map<std::string, std::string>;

// Ten realizations of a 3 x 2 area with two categories: a realization file and OPCON.TXT
// take 108 bytes, a probability map and maxprob.TXT 140, proportions.txt 261. The
// limits below come from the sizes of an unlimited run, not from these figures.
constexpr const char* PARAMETERS = "2 1 10\n3 2 10\n0 1\n0.25 0.75\n";
constexpr const char* SAMPLES = "3 2\n0 0\n0 0 0\n0 0 0\n";

std::string numberedName(const char* prefix, int number) {
  char name[16];
  std::snprintf(name, sizeof name, "%s%02d.TXT", prefix, number);
  return name;
}

// A file of an earlier run, with bytes that no run of this input writes.
std::string earlierBytes(const std::string& name) { return "earlier run: " + name + "\r\n"; }

void putEarlierFile(const ScratchFolder& folder, const std::string& name) { folder.write(name, earlierBytes(name)); }

void putAllNumbered(const ScratchFolder& folder, const char* prefix) {
  for (int number = 1; number <= 99; ++number) putEarlierFile(folder, numberedName(prefix, number));
}

// The order in which a run writes its files: realization files, probability maps (each
// family in increasing numbers, as the first free number is taken each time), OPCON.TXT,
// maxprob.TXT, proportions.txt.
int writeRank(const std::string& name) {
  if (name.rfind("REALIZ", 0) == 0) return 0;
  if (name.rfind("PROBAB", 0) == 0) return 1;
  if (name == "OPCON.TXT") return 2;
  if (name == "maxprob.TXT") return 3;
  return 4;
}

std::vector<std::string> writtenInOrder(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : after) {
    if (!before.count(name) || name == "proportions.txt") names.push_back(name);
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return writeRank(a) < writeRank(b); });
  return names;
}

struct FailureCase {
  const char* name;
  const char* failingFile;  // a name, or the prefix of a numbered family
  std::function<void(const ScratchFolder&)> earlierRun;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class WriteFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WriteFailure, LosesNothing) {
  const FailureCase& c = GetParam();
  const auto prepare = [&](const ScratchFolder& folder) {
    folder.write("PARAMETERS.TXT", PARAMETERS);
    folder.write("SAMPLES.TXT", SAMPLES);
    if (c.earlierRun) c.earlierRun(folder);
  };

  ScratchFolder unlimited;
  prepare(unlimited);
  const Snapshot before = unlimited.snapshot();
  const auto complete = runCatfieldIn(unlimited.path());
  ASSERT_EQ(complete.exitStatus, 0) << complete.standardError;
  const Snapshot full = unlimited.snapshot();
  const std::vector<std::string> order = writtenInOrder(before, full);

  const auto failing = std::find_if(order.begin(), order.end(),
                                    [&](const std::string& name) { return name.rfind(c.failingFile, 0) == 0; });
  ASSERT_NE(failing, order.end()) << "the run writes no " << c.failingFile;
  std::size_t largestBefore = 0;
  std::size_t completedRealizations = 0;
  for (auto it = order.begin(); it != failing; ++it) {
    largestBefore = std::max(largestBefore, full.at(*it).size());
    completedRealizations += writeRank(*it) == 0;
  }
  const std::size_t failingSize = full.at(*failing).size();
  ASSERT_LT(largestBefore, failingSize) << "no limit lets the earlier files through but not " << *failing;

  // The progress lines of the realizations finished before the failure, no stop message.
  std::string expectedOutput = complete.standardOutput;
  ASSERT_GE(expectedOutput.size(), std::string(STOP_MESSAGE).size());
  expectedOutput.resize(expectedOutput.size() - std::string(STOP_MESSAGE).size());
  if (writeRank(*failing) == 0) {
    const std::string line = " REALIZATION          1\r\n";
    expectedOutput.resize(completedRealizations * line.size());
  }

  // The first byte that does not fit, one in the middle, and the last byte of the file.
  const std::set<std::size_t> limits = {largestBefore, (largestBefore + failingSize) / 2, failingSize - 1};
  for (const std::size_t limit : limits) {
    SCOPED_TRACE("file-size limit " + std::to_string(limit) + ", failing in " + *failing);
    ScratchFolder folder;
    prepare(folder);
    const auto result = runCatfieldWithFileSizeLimit(folder.path(), limit);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.standardError.find("writing " + *failing), std::string::npos) << result.standardError;
    EXPECT_EQ(result.standardOutput, expectedOutput);

    const Snapshot after = folder.snapshot();
    // An earlier proportions.txt stays as it was: the new one is renamed over it only
    // when complete. Nothing else of the failing file is left.
    Snapshot expected = before;
    for (auto it = order.begin(); it != failing; ++it) expected[*it] = full.at(*it);
    if (!before.count(*failing)) EXPECT_FALSE(after.count(*failing)) << *failing << " stayed behind unfinished";
    for (const auto& [name, bytes] : expected) {
      ASSERT_TRUE(after.count(name)) << name << " is missing";
      EXPECT_EQ(after.at(name), bytes) << name << " differs";
    }
    for (const auto& [name, bytes] : after) EXPECT_TRUE(expected.count(name)) << "unexpected " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryKindOfOutput, WriteFailure,
    ::testing::Values(
        // REALIZ01.TXT and REALIZ03.TXT of an earlier run: the first new file is REALIZ02.TXT.
        FailureCase{"RealizationFile", "REALIZ",
                    [](const ScratchFolder& f) {
                      putEarlierFile(f, "REALIZ01.TXT");
                      putEarlierFile(f, "REALIZ03.TXT");
                      putEarlierFile(f, "proportions.txt");
                    }},
        FailureCase{"ProbabilityMap", "PROBAB", [](const ScratchFolder& f) { putEarlierFile(f, "PROBAB02.TXT"); }},
        // OPCON.TXT is as long as a realization file, and maxprob.TXT as a probability map:
        // the failure reaches them first when every numbered name is taken by an earlier run.
        FailureCase{"MostProbableCategory", "OPCON.TXT",
                    [](const ScratchFolder& f) {
                      putAllNumbered(f, "REALIZ");
                      putAllNumbered(f, "PROBAB");
                    }},
        FailureCase{"MaximumProbability", "maxprob.TXT", [](const ScratchFolder& f) { putAllNumbered(f, "PROBAB"); }},
        FailureCase{"NewProportionsReport", "proportions.txt", nullptr},
        FailureCase{"ReplacedProportionsReport", "proportions.txt",
                    [](const ScratchFolder& f) { f.write("proportions.txt", std::string(5000, 'x') + "\r\n"); }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace catfield
