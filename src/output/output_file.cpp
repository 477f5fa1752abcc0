#include "output/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/run_error.hpp"

namespace catfield {

namespace {
constexpr std::size_t FLUSH_SIZE = std::size_t{4} << 20;  // the pieces in which files are written
}

bool fileExists(const std::string& name) {
  struct stat info {};
  return ::lstat(name.c_str(), &info) == 0;
}

OutputFile::OutputFile(int descriptor, std::string name, bool truncateOnFirstWrite)
    : descriptor_(descriptor), name_(std::move(name)), truncateOnFirstWrite_(truncateOnFirstWrite) {
  buffer_.reserve(FLUSH_SIZE + (FLUSH_SIZE >> 2));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : descriptor_(other.descriptor_),
      name_(std::move(other.name_)),
      buffer_(std::move(other.buffer_)),
      truncateOnFirstWrite_(other.truncateOnFirstWrite_),
      completed_(other.completed_) {
  other.descriptor_ = -1;
  other.completed_ = true;
}

OutputFile::~OutputFile() {
  if (completed_) return;
  if (descriptor_ >= 0) ::close(descriptor_);
  ::unlink(name_.c_str());
}

OutputFile OutputFile::createNewFile(const std::string& name) {
  const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    const int error = errno;
    throw RunError("opening", name, 0,
                   error == EEXIST ? "the file exists already and is not overwritten"
                                   : "the file cannot be created",
                   std::strerror(error));
  }
  return OutputFile(descriptor, name, false);
}

OutputFile OutputFile::openOrCreateFile(const std::string& name) {
  int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0 && errno == EEXIST) descriptor = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
  if (descriptor < 0) {
    throw RunError("opening", name, 0, "the file cannot be opened for writing",
                   std::strerror(errno));
  }
  return OutputFile(descriptor, name, true);
}

void OutputFile::failWriting(int error) {
  throw RunError("writing", name_, 0, "the file cannot be written; it has been removed",
                 std::strerror(error));
}

void OutputFile::writeBuffer() {
  if (truncateOnFirstWrite_) {
    if (::ftruncate(descriptor_, 0) != 0) failWriting(errno);
    truncateOnFirstWrite_ = false;
  }
  const char* data = buffer_.data();
  std::size_t remaining = buffer_.size();
  while (remaining > 0) {
    const ssize_t written = ::write(descriptor_, data, remaining);
    if (written < 0) {
      if (errno == EINTR) continue;
      failWriting(errno);
    }
    data += written;
    remaining -= static_cast<std::size_t>(written);
  }
  buffer_.clear();
}

void OutputFile::flushIfLarge() {
  if (buffer_.size() >= FLUSH_SIZE) writeBuffer();
}

void OutputFile::close() {
  writeBuffer();
  const int descriptor = descriptor_;
  descriptor_ = -1;
  if (::close(descriptor) != 0) failWriting(errno);
  completed_ = true;
}

}  // namespace catfield
