// An input file open for reading, created empty first when it is missing.
// SPDX-License-Identifier: MIT
#include "input/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/file_operations.hpp"
#include "core/run_error.hpp"

namespace catfield {

InputFile::InputFile(const std::string& name) {
  int fd = fileops::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // A missing input is created empty; the first group then meets the end of the file.
    const int created = fileops::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (created < 0) {
      throw RunError("opening", name, 0, "the file is missing and cannot be created", std::strerror(errno));
    }
    fileops::close(created);
    createdEmpty_ = true;
    fd = fileops::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    throw RunError("opening", name, 0, "the file cannot be opened", std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    throw RunError("opening", name, 0, "the name is a directory, not a file");
  }
  stream_ = ::fdopen(fd, "rb");
  if (stream_ == nullptr) {
    const int error = errno;
    ::close(fd);
    throw RunError("opening", name, 0, "the file cannot be opened", std::strerror(error));
  }
}

InputFile::~InputFile() {
  if (stream_ != nullptr) std::fclose(stream_);
}

std::string InputFile::endOfFileNote() const {
  return createdEmpty_ ? "the file was missing and has been created empty" : std::string();
}

}  // namespace catfield
