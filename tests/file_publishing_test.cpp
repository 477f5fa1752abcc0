// Sets of files that appear together or not at all, and the publishing calls under them.
// SPDX-License-Identifier: MIT
#include "output/file_publishing.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/file_operations.hpp"
#include "core/run_error.hpp"
#include "core/stop_request.hpp"
#include "test_support.hpp"

namespace catfield {
namespace {

// The stop request a case may set, as a caller or a signal would.
std::atomic<bool> stopRequest{false};

using testing::ScratchFolder;
using Files = std::map<std::string, std::string>;

struct SetCase {
  const char* name;
  bool replace;
  Files before;
  Files added;
  std::vector<std::string> removed;
  std::function<void(const ScratchFolder&)> beforePublishing;  // another process at work, or a fault
  std::string refusal;                                         // empty: the set is published
  int exitStatus = 1;
  Files after;  // when published
};

std::vector<SetCase> setCases() {
  return {
      {"NewFiles", false, {}, {{"a", "new a"}, {"b", "new b"}}, {}, nullptr, "", 1, {{"a", "new a"}, {"b", "new b"}}},
      {"ExistingFileWithoutReplace", false, {{"a", "old"}}, {{"a", "new"}}, {}, nullptr, "pass --force"},
      {"EmptyFileWithoutReplace", false, {{"a", ""}}, {{"a", "new"}}, {}, nullptr, "", 1, {{"a", "new"}}},
      {"ReplacedAndRemoved",
       true,
       {{"a", "old a"}, {"b", "old b"}, {"m", "old mask"}},
       {{"a", "new a"}, {"b", "new b"}},
       {"m", "absent"},
       nullptr,
       "",
       1,
       {{"a", "new a"}, {"b", "new b"}}},
      {"TargetAppearingMeanwhile",
       false,
       {},
       {{"a", "new a"}, {"b", "new b"}},
       {},
       [](const ScratchFolder& folder) { folder.write("b", "another process's b"); },
       "appeared meanwhile"},
      {"StopBeforePublishing",
       true,
       {{"a", "old a"}},
       {{"a", "new a"}, {"b", "new b"}},
       {},
       [](const ScratchFolder&) { stopRequest = true; },
       "stop requested",
       1},
      {"CopiedWhereLinksFail",
       false,
       {},
       {{"a", "new a"}},
       {},
       [](const ScratchFolder&) { failNthFileOperation(1, EXDEV); },
       "",
       1,
       {{"a", "new a"}}},
  };
}

void PrintTo(const SetCase& c, std::ostream* out) { *out << c.name; }

class FileSets : public ::testing::TestWithParam<SetCase> {};

TEST_P(FileSets, AppearWholeOrLeaveTheFolderAsItWas) {
  const SetCase& c = GetParam();
  const ScratchFolder folder;
  for (const auto& [name, bytes] : c.before) folder.write(name, bytes);
  const auto before = folder.snapshot();
  const auto pathOf = [&folder](const std::string& name) { return (folder.path() / name).string(); };
  std::optional<RunError> failure;
  stopRequest = false;
  const ScopedStopFlag stop(&stopRequest);
  try {
    FileSet files(c.replace);
    for (const auto& [name, bytes] : c.added) files.addText(pathOf(name), bytes);
    for (const std::string& name : c.removed) files.addRemoval(pathOf(name));
    if (c.beforePublishing) c.beforePublishing(folder);
    files.publish();
  } catch (const RunError& error) {
    failure = error;
  }
  failNthFileOperation(0, 0);
  stopRequest = false;
  auto after = folder.snapshot();
  if (c.refusal.empty()) {
    ASSERT_FALSE(failure) << failure->report();
    EXPECT_EQ(after, c.after);
    return;
  }
  ASSERT_TRUE(failure) << "published against the refusal: " << c.refusal;
  EXPECT_NE(failure->report().find(c.refusal), std::string::npos) << failure->report();
  EXPECT_EQ(failure->exitStatus, c.exitStatus);
  // What another process put there meanwhile stays; everything else is as it was.
  if (c.beforePublishing && !c.before.count("b") && after.count("b")) after.erase("b");
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileSets, ::testing::ValuesIn(setCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A killed process's temporaries go; those of this process and of running ones stay.
TEST(AbandonedTemporaries, OnlyThoseOfEndedProcessesAreRemoved) {
  const ScratchFolder folder;
  const std::string ownName = temporaryNameBeside((folder.path() / "x").string());
  const std::string own = std::filesystem::path(ownName).filename().string();
  const std::string running = std::string(TEMPORARY_PREFIX) + "1-0.tmp";  // process 1 runs as long as the system
  // Beyond any process number the system hands out, so no process of that number runs.
  const std::string ended = std::string(TEMPORARY_PREFIX) + "999999999-3.tmp";
  const std::string endedFolder = std::string(TEMPORARY_PREFIX) + "999999998-0.tmp";
  for (const std::string& name :
       {own, running, ended, std::string("catfield-unfinished-x.tmp"), std::string("REALIZ01.TXT")}) {
    folder.write(name, "text");
  }
  std::filesystem::create_directory(folder.path() / endedFolder);
  folder.write(endedFolder + "/staged.tif", "text");
  const std::vector<std::string> removed = removeAbandonedTemporaries(folder.path().string());
  EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()), (std::set<std::string>{ended, endedFolder}));
  EXPECT_EQ(folder.snapshot().size(), 4U);  // the five files less the ended process's
  EXPECT_FALSE(folder.exists(ended));
  EXPECT_TRUE(folder.exists(own) && folder.exists(running));
}

}  // namespace
}  // namespace catfield
