#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/run_error.hpp"

namespace catfield::tools {
namespace {

// The temporary file, removed unless it has been renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) {
    std::string pattern = target + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    descriptor_ = ::mkstemp(name.data());
    if (descriptor_ < 0) throw RunError("writing", target, 0, "cannot create a temporary file beside it", std::strerror(errno));
    name_ = name.data();
    // mkstemp makes the file private; give it the permissions of an ordinary new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(descriptor_, 0666 & ~mask);
  }
  ~TemporaryFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!renamed_) ::unlink(name_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int descriptor() const { return descriptor_; }
  const std::string& name() const { return name_; }
  // Returns 0, or the system's error number: a failed close can be the first report
  // of a failed write.
  int closeFile() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return ::close(descriptor) == 0 ? 0 : errno;
  }
  void markRenamed() { renamed_ = true; }

 private:
  int descriptor_ = -1;
  std::string name_;
  bool renamed_ = false;
};

}  // namespace

bool isEmptyFile(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
}

void refuseToReplace(const std::string& path, bool replace) {
  struct stat status {};
  if (!replace && !isEmptyFile(path) && ::lstat(path.c_str(), &status) == 0) {
    throw RunError("writing", path, 0, "the file exists; pass --force to replace it");
  }
}

void writeFileAtomically(const std::string& path, const std::string& text, bool replace) {
  refuseToReplace(path, replace);
  // An empty file holds nothing to lose (catfield leaves one behind for a missing input).
  replace = replace || isEmptyFile(path);
  TemporaryFile temporary(path);
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(temporary.descriptor(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw RunError("writing", path, 0, "cannot write the file", std::strerror(errno));
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (const int error = temporary.closeFile(); error != 0) {
    throw RunError("writing", path, 0, "cannot write the file", std::strerror(error));
  }
  int renamed = 0;
  bool linked = false;
  if (replace) {
    renamed = ::rename(temporary.name().c_str(), path.c_str());
  } else {
    renamed = ::renameat2(AT_FDCWD, temporary.name().c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    // Some file systems cannot rename without replacing; a hard link refuses to
    // replace as well, and the temporary name is then removed by the destructor.
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
      renamed = ::link(temporary.name().c_str(), path.c_str());
      linked = true;
    }
  }
  if (renamed != 0) {
    if (errno == EEXIST) throw RunError("writing", path, 0, "the file exists; pass --force to replace it");
    throw RunError("writing", path, 0, "cannot move the finished file into place", std::strerror(errno));
  }
  if (!linked) temporary.markRenamed();
}

}  // namespace catfield::tools
