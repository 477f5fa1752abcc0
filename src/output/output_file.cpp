// Output files that appear under their names only when complete, and the buffered text written into them.
// SPDX-License-Identifier: MIT
#include "output/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/file_operations.hpp"
#include "core/run_error.hpp"
#include "core/stop_request.hpp"
#include "output/file_publishing.hpp"
#include "output/numbered_files.hpp"

namespace catfield {

namespace {
// Collects text in a buffer and writes it to a descriptor in pieces of at least this size, except
// for the last. Unless the entry is written through, the descriptor belongs to a temporary file,
// and the final name appears only in close(). The factory functions choose the name and the way of
// publishing; the caller then fills the buffer, calls flushIfLarge() between additions and ends
// with close(). An object destroyed before that discards its temporary.
constexpr std::size_t FLUSH_SIZE = std::size_t{4} << 20;  // the pieces in which files are written
}  // namespace

bool fileExists(const std::string& name) {
  struct stat info {};
  // lstat does not follow links, so a symbolic link pointing nowhere still counts as an entry. A
  // failure for whatever reason reads as absent.
  return fileops::lstat(name.c_str(), &info) == 0;
}

OutputFile::OutputFile(int descriptor, std::string name, std::string temporary, Publish publish, std::string prefix)
    : descriptor_(descriptor),
      name_(std::move(name)),
      temporary_(std::move(temporary)),
      publish_(publish),
      prefix_(std::move(prefix)),
      truncateOnFirstWrite_(publish == Publish::WriteThrough) {
  try {
    buffer_.reserve(FLUSH_SIZE + (FLUSH_SIZE >> 2));
    setFileInProgress(name_);
  } catch (...) {
    // No destructor runs for an object whose constructor throws: the temporary goes here.
    discard();
    throw;
  }
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : descriptor_(other.descriptor_),
      name_(std::move(other.name_)),
      temporary_(std::move(other.temporary_)),
      publish_(other.publish_),
      prefix_(std::move(other.prefix_)),
      buffer_(std::move(other.buffer_)),
      truncateOnFirstWrite_(other.truncateOnFirstWrite_),
      completed_(other.completed_) {
  // The moved-from object must own nothing: otherwise its destructor would close the descriptor
  // and delete the temporary that the new object is using.
  other.descriptor_ = -1;
  other.temporary_.clear();
  other.completed_ = true;
}

OutputFile::~OutputFile() {
  if (!completed_) discard();
}

void OutputFile::discard() noexcept {
  if (descriptor_ >= 0) fileops::close(descriptor_);
  descriptor_ = -1;
  // Only the temporary is this run's: an entry written through was there before.
  if (!temporary_.empty()) fileops::unlink(temporary_.c_str());
  temporary_.clear();
  // Makes the destructor skip a second discard after fail() has already done it.
  completed_ = true;
  setFileInProgress({});
}

OutputFile OutputFile::createNewFile(const std::string& name) {
  // An early refusal, before any text is composed. An entry that appears later is still caught by
  // the exclusive link in publish().
  if (fileExists(name)) {
    throw RunError("opening", name, 0, "the file exists already and is not overwritten", std::strerror(EEXIST));
  }
  std::string temporary;
  const int descriptor = createTemporaryFile(name, temporary);
  return OutputFile(descriptor, name, temporary, Publish::Link, {});
}

std::optional<OutputFile> OutputFile::createNumberedFile(const std::string& prefix) {
  const std::optional<std::string> name = findFreeNumberedName(prefix);
  if (!name) return std::nullopt;
  std::string temporary;
  const int descriptor = createTemporaryFile(*name, temporary);
  return OutputFile(descriptor, *name, temporary, Publish::LinkNumbered, prefix);
}

OutputFile OutputFile::openOrCreateFile(const std::string& name) {
  struct stat info {};
  // Only a missing entry or a regular file is replaced by renaming. A symbolic link, device or
  // FIFO is written through instead, since a rename would put a plain file in its place.
  const bool replaceable = fileops::lstat(name.c_str(), &info) != 0 ? errno == ENOENT : S_ISREG(info.st_mode);
  if (replaceable) {
    std::string temporary;
    const int descriptor = createTemporaryFile(name, temporary);
    return OutputFile(descriptor, name, temporary, Publish::Rename, {});
  }
  // Opened without truncation, so the earlier content stays until the first write.
  const int descriptor = fileops::open(name.c_str(), O_WRONLY | O_CLOEXEC);
  if (descriptor < 0) {
    throw RunError("opening", name, 0, "the file cannot be opened for writing", std::strerror(errno));
  }
  return OutputFile(descriptor, name, {}, Publish::WriteThrough, {});
}

void OutputFile::fail(const char* operation, const std::string& what, int error) {
  // `error` was passed by value, so the system calls made while discarding cannot change the
  // number reported.
  discard();
  throw RunError(operation, name_, 0, what, std::strerror(error));
}

void OutputFile::writeBuffer() {
  // A stop throws without discarding here; the destructor removes the temporary as the exception
  // passes.
  throwIfStopRequested();
  if (truncateOnFirstWrite_) {
    // Only a regular file behind the name can be cut; a device or a FIFO has nothing to cut.
    struct stat info {};
    if (::fstat(descriptor_, &info) == 0 && S_ISREG(info.st_mode) && fileops::ftruncate(descriptor_, 0) != 0) {
      fail("writing", "the file cannot be written", errno);
    }
    // Cut once only, or a second piece would erase the first. close() comes through here even with
    // an empty buffer, so an empty text still empties the file.
    truncateOnFirstWrite_ = false;
  }
  if (const int error = writeWhole(descriptor_, buffer_.data(), buffer_.size()); error != 0) failWriting(error);
  buffer_.clear();
}

void OutputFile::failWriting(int error) {
  fail(
      "writing",
      temporary_.empty() ? "the file cannot be written" : "the file cannot be written; nothing was left under its name",
      error);
}

void OutputFile::flushIfLarge() {
  if (buffer_.size() >= FLUSH_SIZE) writeBuffer();
}

bool OutputFile::linkUnder(const std::string& target, int& error) {
  const LinkResult linked = linkOrCopy(temporary_, target);
  // A failed copy is thrown at once, whatever its number, so publish() cannot take it for a name
  // already in use and try another.
  if (linked.whileCopying) fail("writing", "the file cannot be written; nothing was left under its name", linked.error);
  error = linked.error;
  return error == 0;
}

void OutputFile::publish() {
  switch (publish_) {
    case Publish::WriteThrough:
      return;
    case Publish::Rename:
      if (fileops::rename(temporary_.c_str(), name_.c_str()) != 0) {
        fail("writing", "the file cannot be replaced; its earlier content is kept", errno);
      }
      // The rename has used up the temporary name, so there is nothing left to unlink.
      temporary_.clear();
      return;
    case Publish::Link: {
      int error = 0;
      if (!linkUnder(name_, error)) {
        fail("opening",
             error == EEXIST ? "the file exists already and is not overwritten" : "the file cannot be created", error);
      }
      break;
    }
    case Publish::LinkNumbered:
      for (;;) {
        int error = 0;
        if (linkUnder(name_, error)) break;
        // Only a taken name is worth another try. If REALIZ03.TXT was taken meanwhile, the search
        // starts again from 01 and may give REALIZ04.TXT, which is then tried in the same way.
        if (error != EEXIST) fail("opening", "the file cannot be created", error);
        // Another process took the name after it was found free: the next free one.
        const std::optional<std::string> next = findFreeNumberedName(prefix_);
        if (!next) {
          discard();  // every name is taken now: as when none was free to begin with
          return;
        }
        name_ = *next;
      }
      break;
  }
  // The file is complete under its final name; the temporary name goes.
  if (fileops::unlink(temporary_.c_str()) != 0) {
    const int error = errno;
    const std::string temporary = temporary_;
    // Cleared and marked complete before the throw, so that the destructor does not treat a
    // published file as unfinished; the copy above keeps the name for the message.
    temporary_.clear();
    completed_ = true;
    setFileInProgress({});
    throw RunError("writing", name_, 0,
                   "the file is complete, but its temporary name " + temporary + " cannot be removed",
                   std::strerror(error));
  }
  temporary_.clear();
}

void OutputFile::close() {
  writeBuffer();
  // The text reaches the disk before the name does, so that no crash can leave a name
  // on an incomplete file.
  if (!temporary_.empty() && fileops::fsync(descriptor_) != 0) {
    fail("writing", "the file cannot be written; nothing was left under its name", errno);
  }
  const int descriptor = descriptor_;
  // Given up before closing, so that fail() does not close the same number again; by then another
  // thread might have been given it.
  descriptor_ = -1;
  if (fileops::close(descriptor) != 0) {
    fail("writing",
         temporary_.empty() ? "the file cannot be written"
                            : "the file cannot be written; nothing was left under its name",
         errno);
  }
  // The last point at which a stop keeps the final name from appearing; publish() itself does not
  // check for one.
  throwIfStopRequested();
  publish();
  // Set only after publish() returns, so that an exception before this leaves the cleaning up to
  // the destructor.
  completed_ = true;
  setFileInProgress({});
}

}  // namespace catfield
