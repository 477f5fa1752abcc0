// The tools' tests' fixtures: executables run in a folder with their streams captured, a small finished run.
// SPDX-License-Identifier: MIT
#include "tool_runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// Starts a program in a chosen folder, waits for it and hands back its exit status and both output
// streams as text. The streams pass through two temporary files, which are read once the child has
// ended and then deleted. Their names differ only by process id, so calls within one process must
// follow one another, while separate test processes keep apart. On top of this, a helper fills a
// scratch folder with small inputs and runs catfield there.
extern char** environ;

namespace catfield::testing {
namespace {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

RunResult runProgramIn(const std::filesystem::path& folder, const std::string& program,
                       const std::vector<std::string>& arguments) {
  // The streams go to files outside the folder, so the folder holds only what the
  // program wrote.
  const std::filesystem::path outPath =
      std::filesystem::temp_directory_path() / ("catfield-tools-out-" + std::to_string(::getpid()));
  const std::filesystem::path errPath =
      std::filesystem::temp_directory_path() / ("catfield-tools-err-" + std::to_string(::getpid()));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // The pointers lead into the strings of words, so words must be complete before this loop and
  // must outlive the spawn. A null pointer ends the list.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  RunResult result;
  if (posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gets -1, which no normal exit gives, since those lie in 0 to 255.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  result.standardOutput = readAll(outPath);
  result.standardError = readAll(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return result;
}

RunResult runToolsIn(const std::filesystem::path& folder, const std::vector<std::string>& arguments) {
  return runProgramIn(folder, CATFIELD_TOOLS_EXECUTABLE, arguments);
}

}  // namespace catfield::testing

namespace catfield::testing {

void makeSmallRun(const ScratchFolder& folder) {
  folder.write("PARAMETERS.TXT", "3 7 4\n12 8 10\n1 2\n0.5 0.3 0.2\n1 0.8 0.1 0.1 0.2 0.7 0.1 0.25 0.25 0.5\n");
  std::string samples = "12 8\n0 0\n";
  for (int row = 1; row <= 8; ++row) {
    for (int column = 1; column <= 12; ++column) {
      // Row 4, column 5 gives 20 + 15 = 35, a multiple of 7, so it is sampled, with category 1 +
      // (1 + 1) % 3 = 3. In all, 14 of the 96 cells are sampled and the others hold 0.
      const bool sampled = (row * 5 + column * 3) % 7 == 0;
      samples += std::to_string(sampled ? 1 + (column / 5 + row / 4) % 3 : 0) + (column < 12 ? " " : "\n");
    }
  }
  folder.write("SAMPLES.TXT", samples);
  const RunResult run = runCatfieldIn(folder.path());
  // A fatal failure returns from this function only; the calling test goes on.
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
}

}  // namespace catfield::testing
