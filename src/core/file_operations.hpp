// The system calls through which the run reads and writes its files, and the fault seam of the tests.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

struct stat;

namespace catfield {

// The system calls through which the run opens, writes, publishes and removes its files.
// They behave exactly like the calls they are named after; the one difference is the
// fault seam below, through which the tests make any one of them fail.
namespace fileops {
int open(const char* path, int flags, mode_t mode = 0);
ssize_t write(int descriptor, const void* data, std::size_t size);
ssize_t read(int descriptor, void* data, std::size_t size);
int close(int descriptor);
int fsync(int descriptor);
int ftruncate(int descriptor, off_t length);
int link(const char* existing, const char* created);
int rename(const char* from, const char* to);
int unlink(const char* path);
// Not counted by the fault seam: it changes nothing.
int lstat(const char* path, struct stat* info);
}  // namespace fileops

// Relative names given to the calls above are resolved in the working directory, or, on a
// thread that holds a ScopedRunFolder, in its folder, so that runs in different folders
// can go on side by side in one process.
class ScopedRunFolder {
 public:
  // An empty name keeps the folder the thread had.
  explicit ScopedRunFolder(const std::string& folder);
  ~ScopedRunFolder();
  ScopedRunFolder(const ScopedRunFolder&) = delete;
  ScopedRunFolder& operator=(const ScopedRunFolder&) = delete;

 private:
  int descriptor_ = -1;
  int previous_;
};

// Fault seam: the n-th file operation from now (n >= 1) fails with `error` and sets errno,
// as the system would; n = 0 lets every operation through again. Counting starts anew
// with each call.
void failNthFileOperation(long n, int error);
// The file operations performed since the last failNthFileOperation (or program start).
long fileOperationsSoFar();

}  // namespace catfield
