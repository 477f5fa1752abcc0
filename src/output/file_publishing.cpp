// Publishing finished files under their final names: temporaries, fsync, exclusive link or replacing rename.
// SPDX-License-Identifier: MIT
#include "output/file_publishing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "core/file_operations.hpp"
#include "core/run_error.hpp"
#include "core/stop_request.hpp"

namespace catfield {

namespace {
// A long write is cut up so that callers can act between pieces: `addText` looks for a stop
// request before each one. `copyInto` uses the same size for its buffer.
constexpr std::size_t PIECE_SIZE = std::size_t{4} << 20;  // copies and long writes go in pieces of this size
// Atomic, so that threads of one process draw different numbers; the process id in the name keeps
// processes apart.
std::atomic<unsigned> temporaryCount{0};

// Errors that mean a hard link cannot be made at this place, though an exclusive copy may still
// work. Other errors, EEXIST above all, must not lead to a copy and go back to the caller of
// `linkOrCopy`.
bool linksUnsupported(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EXDEV;
}

// Keeps the slash, so a bare name can be appended: "out/a.txt" gives "out/", and "a.txt" gives an
// empty string.
std::string folderPrefixOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// `lstat` does not follow symbolic links, so a link to an empty file does not count. An empty
// regular file may be replaced even without --force.
bool isEmptyRegularFile(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

// With `lstat` a dangling symbolic link counts as an entry too, since it occupies the name.
bool entryExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Copies `source` into the new file `copy`; 0 or the first error met.
int copyInto(int source, int copy) {
  std::vector<char> piece(PIECE_SIZE);
  for (;;) {
    const ssize_t count = fileops::read(source, piece.data(), piece.size());
    if (count == 0) return 0;
    if (count < 0) {
      // A signal that interrupts the read before any data came is no failure; the same read is
      // made again.
      if (errno == EINTR) continue;
      return errno;
    }
    if (const int error = writeWhole(copy, piece.data(), static_cast<std::size_t>(count)); error != 0) return error;
  }
}

std::string folderOfTarget(const std::string& target) {
  const std::string prefix = folderPrefixOf(target);
  return prefix.empty() ? std::string(".") : prefix.substr(0, prefix.size() - 1);
}
}  // namespace

// The name lies in the folder of `besideName`, so that a later link or rename stays within one
// folder. For "out/a.txt" in process 123 the first name is "out/", the prefix, then "123-0.tmp".
// `removeAbandonedTemporaries` parses this form, so the two must change together.
std::string temporaryNameBeside(const std::string& besideName) {
  return folderPrefixOf(besideName) + TEMPORARY_PREFIX + std::to_string(::getpid()) + "-" +
         std::to_string(temporaryCount.fetch_add(1)) + ".tmp";
}

int createTemporaryFile(const std::string& forName, std::string& temporary) {
  for (;;) {
    temporary = temporaryNameBeside(forName);
    // O_EXCL makes the call fail on a name already taken instead of opening somebody else's file;
    // the loop then draws the next number.
    const int descriptor = fileops::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor >= 0) return descriptor;
    if (errno == EEXIST) continue;  // left by a killed process that had this number
    // Saved before the strings of the error are built, since those calls may change errno.
    const int error = errno;
    throw RunError("opening", forName, 0, "the file cannot be created", std::strerror(error));
  }
}

// Returns 0 or the errno of the failed write. One write may take fewer bytes than asked, so the
// loop moves on by what was taken until nothing is left.
int writeWhole(int descriptor, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = fileops::write(descriptor, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

// Gives `target` the content of `existing` without replacing anything: both the link and the
// exclusive creation fail with EEXIST when the name is taken. The second member of the result is
// true only when this call had created the target and then failed to complete it.
LinkResult linkOrCopy(const std::string& existing, const std::string& target) {
  if (fileops::link(existing.c_str(), target.c_str()) == 0) return {};
  if (!linksUnsupported(errno)) return {errno, false};
  // No hard links here: the target is created exclusively and the text copied in.
  const int copy = fileops::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (copy < 0) return {errno, false};
  int error = 0;
  const int source = fileops::open(existing.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) {
    error = errno;
  } else {
    error = copyInto(source, copy);
    fileops::close(source);
  }
  if (error == 0 && fileops::fsync(copy) != 0) error = errno;
  // Closing can report a write error that came late, so it counts, but an earlier error takes
  // precedence.
  if (fileops::close(copy) != 0 && error == 0) error = errno;
  if (error == 0) return {};
  fileops::unlink(target.c_str());  // created here, and unfinished
  return {error, true};
}

std::vector<std::string> removeAbandonedTemporaries(const std::string& folder) {
  std::vector<std::string> removed;
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return removed;
  const std::size_t prefixLength = std::strlen(TEMPORARY_PREFIX);
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefixLength, TEMPORARY_PREFIX) != 0) continue;
    // The bound keeps the multiplication from overflowing. A longer run of digits ends the loop on
    // a digit, so the test for '-' below skips the name.
    long long pid = 0;
    std::size_t at = prefixLength;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && pid < (1LL << 40))
      pid = pid * 10 + (name[at++] - '0');
    if (at == prefixLength || at >= name.size() || name[at] != '-') continue;
    // A process that still runs (or that this one may not signal) may still need it.
    if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code failed;
    // `remove_all`, because a temporary may be a folder made by `temporaryFolderBeside`.
    std::filesystem::remove_all(std::filesystem::path(folder) / name, failed);
    if (!failed) removed.push_back(name);
  }
  ::closedir(directory);
  return removed;
}

FileSet::~FileSet() {
  if (!published_) {
    for (const Entry& entry : entries_) {
      if (!entry.temporary.empty()) fileops::unlink(entry.temporary.c_str());
    }
  }
  // The folders go whether or not the set was published. The error code overload keeps a failed
  // removal from throwing a filesystem error out of the destructor.
  for (const std::string& folder : folders_) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
}

// An early check, before any text is written. `publish` repeats it, because a file may appear in
// between.
void FileSet::refuseExisting(const std::string& target) const {
  if (!replace_ && entryExists(target) && !isEmptyRegularFile(target)) {
    throw RunError("writing", target, 0, "the file exists; pass --force to replace it");
  }
}

namespace {
// A RunError for a set that was not published, saying that its folder stays as it was.
[[noreturn]] void failUnchanged(const char* operation, const std::string& target, const std::string& what, int error,
                                const std::string& afterwards = "the folder is unchanged") {
  throw RunError(operation, target, 0, what + "; " + afterwards, error != 0 ? std::strerror(error) : std::string());
}

void throwIfStoppedUnchanged(const std::string& target) {
  if (!stopRequested()) return;
  const int signal = stopSignal();
  RunError error("stopping", target, 0,
                 (signal != 0 ? std::string(stopSignalName(signal)) + " received" : std::string("stop requested")) +
                     " before the file was complete; " + folderOfTarget(target) + " is unchanged");
  // The shell convention for an end by signal: SIGINT, 2, gives 130. A stop without a signal gives
  // 1.
  error.exitStatus = signal != 0 ? 128 + signal : 1;
  throw error;
}
}  // namespace

void FileSet::addText(const std::string& target, const std::string& text) {
  refuseExisting(target);
  throwIfStoppedUnchanged(target);
  Entry entry;
  entry.target = target;
  int descriptor = -1;
  try {
    descriptor = createTemporaryFile(target, entry.temporary);
  } catch (const RunError& error) {
    throw RunError(error.operation, target, 0, error.message + "; the folder is unchanged", error.reason);
  }
  // Recorded before the writing starts, so that the destructor removes the temporary if a later
  // step throws.
  entries_.push_back(entry);
  int error = 0;
  // A text of 10 MiB goes in pieces of 4, 4 and 2 MiB.
  for (std::size_t done = 0; error == 0 && done < text.size(); done += PIECE_SIZE) {
    throwIfStoppedUnchanged(target);
    error = writeWhole(descriptor, text.data() + done, std::min(PIECE_SIZE, text.size() - done));
  }
  if (error == 0 && fileops::fsync(descriptor) != 0) error = errno;
  if (fileops::close(descriptor) != 0 && error == 0) error = errno;
  if (error != 0) failUnchanged("writing", target, "the file cannot be written", error);
}

// The set takes over the file at `path`: publishing moves it to `target`, and the destructor of an
// unpublished set deletes it.
void FileSet::addFile(const std::string& target, const std::string& path) {
  refuseExisting(target);
  entries_.push_back({target, path, {}, false});
  const int descriptor = fileops::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) failUnchanged("writing", target, "the finished file cannot be opened", errno);
  // The file was written elsewhere, so its data is flushed to disk here, before it can get its
  // final name.
  int error = fileops::fsync(descriptor) == 0 ? 0 : errno;
  if (fileops::close(descriptor) != 0 && error == 0) error = errno;
  if (error != 0) failUnchanged("writing", target, "the file cannot be written", error);
}

// The empty temporary name is what marks a removal for `publish`.
void FileSet::addRemoval(const std::string& target) { entries_.push_back({target, {}, {}, false}); }

// The folder lives as long as the set, so files made in it must be published before the set is
// destroyed.
std::string FileSet::temporaryFolderBeside(const std::string& target) {
  for (;;) {
    const std::string name = temporaryNameBeside(target);
    if (::mkdir(name.c_str(), 0777) == 0) {
      folders_.push_back(name);
      return name;
    }
    if (errno != EEXIST) failUnchanged("writing", target, "a temporary folder cannot be made beside it", errno);
  }
}

// Undoes a publication in which the first `done` entries had been carried out, and returns the
// targets that could not be restored. With `done` 2 of 3 entries, entries 0 and 1 are treated as
// changed, while entry 2 only loses its backup name.
std::string FileSet::putBack(std::size_t done) {
  std::string problems;
  // The test comes before the decrement, so the unsigned index runs 2, 1, 0 for three entries and
  // does not wrap.
  for (std::size_t i = entries_.size(); i-- > 0;) {
    Entry& entry = entries_[i];
    bool restored = true;
    if (i < done && entry.existed) {
      restored = fileops::rename(entry.backup.c_str(), entry.target.c_str()) == 0;
    } else if (i < done && !entry.temporary.empty()) {
      restored = fileops::unlink(entry.target.c_str()) == 0;
    } else if (!entry.backup.empty()) {
      fileops::unlink(entry.backup.c_str());  // the earlier file is still in place
    }
    if (!restored) {
      // A backup that could not be renamed back stays on disk, and the message tells the user
      // where.
      problems += (problems.empty() ? "" : ", ") + entry.target +
                  (entry.existed ? " (its earlier content is kept as " + entry.backup + ")" : "");
    }
    entry.backup.clear();
  }
  return problems;
}

// Works in three passes: keep a second name for each earlier file, carry out the entries in order,
// then remove the leftover names. Nothing under a final name changes before the first pass has
// succeeded for the whole set.
void FileSet::publish() {
  if (published_ || entries_.empty()) return;
  const std::string& first = entries_.front().target;
  throwIfStoppedUnchanged(first);
  // A step that fails puts back what the earlier ones did, so the set appears whole or not at all.
  const auto fail = [this](std::size_t done, const std::string& target, const std::string& what, int error) {
    // Both ways out of this lambda throw, so the code after a call of `fail` is not reached.
    const std::string problems = putBack(done);
    if (!problems.empty()) {
      failUnchanged("writing", target, what, error, "the folder could not be put back as it was: " + problems);
    }
    failUnchanged("writing", target, what, error);
  };
  // The earlier files get a further name first, so that each can be put back.
  for (Entry& entry : entries_) {
    entry.existed = entryExists(entry.target);
    if (!entry.existed) continue;
    if (!replace_ && !isEmptyRegularFile(entry.target)) {
      fail(0, entry.target, "the file exists (it appeared meanwhile); pass --force to replace it", 0);
    }
    const std::string backup = temporaryNameBeside(entry.target);
    // A hard link leaves the earlier file under its own name as well, so the target does not
    // vanish while its backup is made.
    const LinkResult kept = linkOrCopy(entry.target, backup);
    if (kept.error != 0) fail(0, entry.target, "its earlier content cannot be kept aside", kept.error);
    entry.backup = backup;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    if (entry.temporary.empty()) {
      if (entry.existed && fileops::unlink(entry.target.c_str()) != 0) {
        // Passing `i` says that the entries before this one were carried out and this one was not.
        fail(i, entry.target, "the earlier file cannot be removed", errno);
      }
    } else if (entry.existed || replace_) {
      // The rename replaces the earlier file in one step, so a reader finds either the old or the
      // new content.
      if (fileops::rename(entry.temporary.c_str(), entry.target.c_str()) != 0) {
        fail(i, entry.target, "the file cannot be put in place", errno);
      }
      entry.temporary.clear();
    } else {
      // A link, unlike a rename, fails when the target exists, so a file that appeared after the
      // first pass is not overwritten.
      const LinkResult linked = linkOrCopy(entry.temporary, entry.target);
      if (linked.error == EEXIST)
        fail(i, entry.target, "the file exists (it appeared meanwhile); pass --force to replace it", 0);
      if (linked.error != 0) fail(i, entry.target, "the file cannot be put in place", linked.error);
    }
  }
  // Set before the cleanup: from here on a failure concerns only leftover names and no longer
  // undoes the files.
  published_ = true;
  // Every file is in place; the further names go.
  std::optional<RunError> kept;
  for (Entry& entry : entries_) {
    // The names still set are the backups and those temporaries that were linked or copied, not
    // renamed. The first failure is kept and thrown after the loop, so the other names are still
    // removed.
    for (std::string* name : {&entry.backup, &entry.temporary}) {
      if (name->empty()) continue;
      if (fileops::unlink(name->c_str()) != 0 && !kept) {
        kept = RunError("writing", entry.target, 0,
                        "the files are in place, but the temporary name " + *name + " cannot be removed",
                        std::strerror(errno));
      }
      name->clear();
    }
  }
  if (kept) throw *kept;
}

}  // namespace catfield
