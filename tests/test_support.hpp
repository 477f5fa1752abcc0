// What the tests share: scratch folders, runs of the real executable under limits, memory streams.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace catfield::testing {

// A fresh temporary folder, removed with everything in it when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Every entry of the folder with its bytes (directories as "<dir>").
  std::map<std::string, std::string> snapshot() const;

 private:
  std::filesystem::path path_;
};

// Makes the process work in a folder for the object's lifetime.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& path);
  ~WorkingDirectory();

 private:
  std::filesystem::path previous_;
};

struct RunResult {
  int exitStatus = -1;
  int killedBy = 0;  // the signal that ended the process, or 0
  std::string standardOutput;
  std::string standardError;
};

// Runs the catfield executable with no arguments in `folder`; with `processors` above
// 0 the child may run only on that many of the processors the test may use.
RunResult runCatfieldIn(const std::filesystem::path& folder, int processors = 0);

// A read-only stream over the bytes of `text`, closed when the object goes.
class MemoryStream {
 public:
  explicit MemoryStream(const std::string& text);
  ~MemoryStream();
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  std::FILE* get() const { return stream_; }

 private:
  std::string text_;
  std::FILE* stream_ = nullptr;
};

// Joins lines, each followed by CR LF.
std::string crlfLines(std::initializer_list<std::string> lines);

// Runs the catfield executable with no arguments in `folder`, with no file it writes
// allowed to grow beyond `fileSizeLimit` bytes (RLIMIT_FSIZE, with SIGXFSZ ignored, so
// a write past the limit fails with EFBIG; the limit binds root too). The standard
// streams go through pipes, which the limit does not bind.
RunResult runCatfieldWithFileSizeLimit(const std::filesystem::path& folder, std::uint64_t fileSizeLimit);
// The same with any resource limit (setrlimit's resource and value).
RunResult runCatfieldWithResourceLimit(const std::filesystem::path& folder, int resource, std::uint64_t limitValue);

// A catfield process started in a folder, its standard streams readable through pipes.
struct RunningCatfield {
  int pid = -1;
  int standardOutput = -1;
  int standardError = -1;
};
// Starts catfield in `folder`, with a resource limit when `resource` is not negative.
RunningCatfield startCatfield(const std::filesystem::path& folder, int resource = -1, std::uint64_t limitValue = 0);
// Starts any program (command[0] a path) in `folder` the same way.
RunningCatfield startProgram(const std::filesystem::path& folder, const std::vector<std::string>& command,
                             int resource = -1, std::uint64_t limitValue = 0);
// Reads both streams to their end and waits for the process.
RunResult waitForCatfield(RunningCatfield& running);

// Whether the process has ended; it stays for waitForCatfield to collect.
bool hasEnded(const RunningCatfield& running);

// Waits until `folder` holds an entry whose name `wanted` accepts, or until the process has
// ended (it stays for waitForCatfield to collect); true when such an entry came. A run
// publishes every file complete under its final name, so the entry marks a point of the
// run's own progress, whatever the machine's speed. The process's streams are not read
// meanwhile: it suits a process that writes less than a pipe holds before the entry comes.
bool waitForEntry(const RunningCatfield& running, const std::filesystem::path& folder,
                  const std::function<bool(const std::string&)>& wanted);

// What a forked child gave back: the text `work` returned, or a line saying what it threw,
// and whether the child then exited with status 0 (it did not crash or abort).
struct ChildAnswer {
  std::string text;
  bool exitedCleanly = false;
  int status = 0;  // as waitpid gives it
};
// Runs `work` in a forked child of this process, which may set limits on itself first
// (they bind the child only), and returns what it gave back through a pipe.
ChildAnswer answerInChild(const std::function<std::string()>& work);

// The bytes of address space this process takes now; `addressSpaceInUse() + extra` as
// RLIMIT_AS lets it take only `extra` more.
std::int64_t addressSpaceInUse();

}  // namespace catfield::testing
