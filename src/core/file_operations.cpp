// The file operations of the run, relative to the run's folder, and their fault seam.
// SPDX-License-Identifier: MIT
#include "core/file_operations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/run_error.hpp"

namespace catfield {

namespace {
std::atomic<long> operationsSoFar{0};
std::atomic<long> failingOperation{0};
std::atomic<int> failingError{0};
// The folder that relative names are resolved in, on this thread.
thread_local int folderDescriptor = AT_FDCWD;

// Counts the operation; true when it is the one that is to fail.
bool injectFault() {
  const long number = operationsSoFar.fetch_add(1, std::memory_order_relaxed) + 1;
  if (number != failingOperation.load(std::memory_order_relaxed)) return false;
  errno = failingError.load(std::memory_order_relaxed);
  return true;
}
}  // namespace

void failNthFileOperation(long n, int error) {
  failingError = error;
  failingOperation = n;
  operationsSoFar = 0;
}

long fileOperationsSoFar() { return operationsSoFar.load(); }

namespace fileops {
int open(const char* path, int flags, mode_t mode) {
  return injectFault() ? -1 : ::openat(folderDescriptor, path, flags, mode);
}
ssize_t write(int descriptor, const void* data, std::size_t size) {
  return injectFault() ? -1 : ::write(descriptor, data, size);
}
ssize_t read(int descriptor, void* data, std::size_t size) {
  return injectFault() ? -1 : ::read(descriptor, data, size);
}
int close(int descriptor) {
  if (injectFault()) {
    // A failed close still releases the descriptor, as the system's does.
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return -1;
  }
  return ::close(descriptor);
}
int fsync(int descriptor) { return injectFault() ? -1 : ::fsync(descriptor); }
int ftruncate(int descriptor, off_t length) { return injectFault() ? -1 : ::ftruncate(descriptor, length); }
int link(const char* existing, const char* created) {
  return injectFault() ? -1 : ::linkat(folderDescriptor, existing, folderDescriptor, created, 0);
}
int rename(const char* from, const char* to) {
  return injectFault() ? -1 : ::renameat(folderDescriptor, from, folderDescriptor, to);
}
int unlink(const char* path) { return injectFault() ? -1 : ::unlinkat(folderDescriptor, path, 0); }
int lstat(const char* path, struct stat* info) { return ::fstatat(folderDescriptor, path, info, AT_SYMLINK_NOFOLLOW); }
}  // namespace fileops

ScopedRunFolder::ScopedRunFolder(const std::string& folder) : previous_(folderDescriptor) {
  if (folder.empty()) return;
  descriptor_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor_ < 0) {
    const int error = errno;
    throw RunError("opening", folder, 0, "the folder cannot be opened", std::strerror(error));
  }
  folderDescriptor = descriptor_;
}

ScopedRunFolder::~ScopedRunFolder() {
  folderDescriptor = previous_;
  if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace catfield
