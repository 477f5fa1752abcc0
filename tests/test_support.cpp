// What the tests share: scratch folders, runs of the real executable under limits, memory streams.
// SPDX-License-Identifier: MIT
#include "test_support.hpp"

#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace catfield::testing {

namespace fs = std::filesystem;

// mkdtemp replaces the X's in the pattern in place and creates the folder, so tests running at the
// same time get separate ones.
ScratchFolder::ScratchFolder() {
  std::string pattern = (fs::temp_directory_path() / "catfield-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Binary mode stores the bytes as given, line ends included. An earlier file of that name is
// replaced.
void ScratchFolder::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(path_ / name, std::ios::binary);
  out << bytes;
}

// A file that cannot be opened reads as an empty string; use exists to tell it from an empty file.
std::string ScratchFolder::read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ScratchFolder::exists(const std::string& name) const { return fs::exists(path_ / name); }

// Lists one level only: a subfolder appears as "<dir>" without its contents. The map orders
// entries by name, so snapshots compare equal whatever order the system lists them in.
std::map<std::string, std::string> ScratchFolder::snapshot() const {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(path_)) {
    const std::string name = entry.path().filename().string();
    entries[name] = entry.is_directory() ? std::string("<dir>") : read(name);
  }
  return entries;
}

// The working directory belongs to the whole process, so threads share this change. Declare the
// object after the ScratchFolder it enters, so that the old directory is restored before the
// folder is removed.
WorkingDirectory::WorkingDirectory(const fs::path& path) : previous_(fs::current_path()) { fs::current_path(path); }

WorkingDirectory::~WorkingDirectory() { fs::current_path(previous_); }

namespace {
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace

// Runs the executable in the folder and blocks until it ends. With processors above 0 the child is
// tied to at most that many; otherwise its affinity stays as inherited. Status 127 means that the
// child could not be set up or started.
RunResult runCatfieldIn(const fs::path& folder, int processors) {
  // The streams go to files beside the folder, so the folder holds only the run's files.
  const fs::path outPath = folder.string() + ".stdout";
  const fs::path errPath = folder.string() + ".stderr";
  const pid_t child = ::fork();
  if (child == 0) {
    // _exit skips the exit handlers and the flushing of buffers that the child inherited from the
    // test process.
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    if (processors > 0) {
      cpu_set_t allowed;
      cpu_set_t chosen;
      CPU_ZERO(&chosen);
      if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) ::_exit(127);
      // Processors are picked from those already allowed, as the machine may not grant the lowest
      // ones. With 2, 3 and 5 allowed and two wanted, 2 and 3 are chosen; if fewer are allowed
      // than wanted, all of them are.
      int left = processors;
      for (int cpu = 0; cpu < CPU_SETSIZE && left > 0; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
          CPU_SET(cpu, &chosen);
          --left;
        }
      }
      if (::sched_setaffinity(0, sizeof chosen, &chosen) != 0) ::_exit(127);
    }
    std::FILE* out = std::fopen(outPath.c_str(), "wb");
    std::FILE* err = std::fopen(errPath.c_str(), "wb");
    if (out == nullptr || err == nullptr) ::_exit(127);
    ::dup2(::fileno(out), STDOUT_FILENO);
    ::dup2(::fileno(err), STDERR_FILENO);
    ::execl(CATFIELD_EXECUTABLE, "catfield", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  RunResult result;
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.standardOutput = slurp(outPath);
  result.standardError = slurp(errPath);
  // These files lie beside the folder, so removing a ScratchFolder would not take them along.
  fs::remove(outPath);
  fs::remove(errPath);
  return result;
}

// fmemopen reads straight from the buffer it is given, so the text is kept in a member that lives
// as long as the stream.
MemoryStream::MemoryStream(const std::string& text) : text_(text) {
  // fmemopen needs a non-empty buffer; an empty text reads as a stream at its end.
  stream_ = text_.empty() ? std::fopen("/dev/null", "rb") : ::fmemopen(text_.data(), text_.size(), "rb");
  if (stream_ == nullptr) throw std::runtime_error("cannot open a memory stream");
}

MemoryStream::~MemoryStream() { std::fclose(stream_); }

// Every line gets its CR LF, the last one included.
std::string crlfLines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// startProgram ignores SIGXFSZ, so a write beyond the limit fails with an error the program can
// report instead of killing it.
RunResult runCatfieldWithFileSizeLimit(const fs::path& folder, std::uint64_t fileSizeLimit) {
  return runCatfieldWithResourceLimit(folder, RLIMIT_FSIZE, fileSizeLimit);
}

RunResult runCatfieldWithResourceLimit(const fs::path& folder, int resource, std::uint64_t limitValue) {
  RunningCatfield running = startCatfield(folder, resource, limitValue);
  return waitForCatfield(running);
}

RunningCatfield startCatfield(const fs::path& folder, int resource, std::uint64_t limitValue) {
  return startProgram(folder, {CATFIELD_EXECUTABLE}, resource, limitValue);
}

// Returns while the program is still running. The caller must hand the result to waitForCatfield,
// which closes both pipes and collects the process. The first word of the command must be a path,
// since execv does not search PATH.
RunningCatfield startProgram(const fs::path& folder, const std::vector<std::string>& command, int resource,
                             std::uint64_t limitValue) {
  int outPipe[2];
  int errPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    // The copies on standard output and error stay open. The originals would otherwise pass to the
    // program and count against a limit of open files.
    for (int descriptor : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) ::close(descriptor);
    // An ignored signal stays ignored across execv, so this also holds in the program started.
    std::signal(SIGXFSZ, SIG_IGN);
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    // A negative resource means no limit. Setting the soft and hard limits alike keeps an
    // unprivileged program from raising its own.
    if (resource >= 0) {
      const struct rlimit limit = {static_cast<rlim_t>(limitValue), static_cast<rlim_t>(limitValue)};
      if (::setrlimit(resource, &limit) != 0) ::_exit(127);
    }
    std::vector<char*> arguments;
    for (const std::string& word : command) arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);
    ::execv(arguments[0], arguments.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The parent's write ends are closed by now; if one stayed open, waitForCatfield would never see
  // the end of that pipe.
  return RunningCatfield{child, outPipe[0], errPipe[0]};
}

// Reads both pipes to their end, then collects the process. Call it once per process, as the
// descriptors in running are closed afterwards.
RunResult waitForCatfield(RunningCatfield& running) {
  RunResult result;
  // Both pipes are drained together, so a child filling one cannot block on it.
  struct pollfd streams[2] = {{running.standardOutput, POLLIN, 0}, {running.standardError, POLLIN, 0}};
  std::string* texts[2] = {&result.standardOutput, &result.standardError};
  int open = 2;
  while (open > 0) {
    if (::poll(streams, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t count = ::read(streams[i].fd, chunk, sizeof chunk);
      if (count > 0) {
        texts[i]->append(chunk, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        ::close(streams[i].fd);
        // poll passes over negative descriptors, so the finished stream is left out while the
        // other is still read.
        streams[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(running.pid, &status, 0);
  // A program ended by a signal has exit status -1 and its signal in killedBy; one that exited has
  // killedBy 0.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.killedBy = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

// With WNOHANG, waitid also returns 0 when nothing has ended. The zeroed info then keeps si_pid at
// 0, so the comparison tells the cases apart.
bool hasEnded(const RunningCatfield& running) {
  // WNOWAIT leaves the ended process to waitForCatfield.
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == running.pid;
}

// Polls the folder until an entry name satisfies wanted, and gives false only once the process has
// ended without one.
bool waitForEntry(const RunningCatfield& running, const fs::path& folder,
                  const std::function<bool(const std::string&)>& wanted) {
  const auto present = [&] {
    std::error_code error;
    // Entries may come and go while the folder is listed (temporaries renamed into place).
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
      if (wanted(entry->path().filename().string())) return true;
    }
    return false;
  };
  for (;;) {
    if (present()) return true;
    // The entry may have appeared between the listing above and the end of the process, so the
    // folder is listed once more.
    if (hasEnded(running)) return present();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// Runs work in a forked child and brings its text back through a pipe, so limits or other
// process-wide changes made there do not touch the test process. An exception comes back as text,
// and the child still exits with 0.
ChildAnswer answerInChild(const std::function<std::string()>& work) {
  ChildAnswer answer;
  int channel[2];
  if (::pipe(channel) != 0) {
    answer.text = "no pipe";
    return answer;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    std::string text;
    try {
      text = work();
    } catch (const std::exception& error) {
      text = std::string("threw: ") + error.what();
    } catch (...) {
      text = "threw something else";
    }
    // write may take only part of the text, so the loop goes on from where it stopped. A failure
    // ends the child with 3, which the parent sees as not clean.
    for (std::size_t written = 0; written < text.size();) {
      const ssize_t count = ::write(channel[1], text.data() + written, text.size() - written);
      if (count <= 0) ::_exit(3);
      written += static_cast<std::size_t>(count);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  char piece[4096];
  // The pipe is emptied before waitpid: a child with more text than the pipe holds would otherwise
  // block in write while the parent waits for it.
  for (ssize_t count; (count = ::read(channel[0], piece, sizeof piece)) != 0;) {
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) break;
    answer.text.append(piece, static_cast<std::size_t>(count));
  }
  ::close(channel[0]);
  if (child > 0 && ::waitpid(child, &answer.status, 0) == child) {
    answer.exitedCleanly = WIFEXITED(answer.status) && WEXITSTATUS(answer.status) == 0;
  }
  return answer;
}

// The first number in statm is the process's total virtual size in pages: 1000 pages of 4096 bytes
// give 4096000. If the file cannot be read, the result is 0.
std::int64_t addressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t pages = 0;
  statm >> pages;
  return pages * ::sysconf(_SC_PAGESIZE);
}

}  // namespace catfield::testing
