#include "core/file_operations.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace catfield {

namespace {
std::atomic<long> operationsSoFar{0};
std::atomic<long> failingOperation{0};
std::atomic<int> failingError{0};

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
int open(const char* path, int flags, mode_t mode) { return injectFault() ? -1 : ::open(path, flags, mode); }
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
int link(const char* existing, const char* created) { return injectFault() ? -1 : ::link(existing, created); }
int rename(const char* from, const char* to) { return injectFault() ? -1 : ::rename(from, to); }
int unlink(const char* path) { return injectFault() ? -1 : ::unlink(path); }
}  // namespace fileops

}  // namespace catfield
