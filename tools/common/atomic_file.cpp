// Tool output files written whole or not at all, through the publishing code catfield's own outputs use.
// SPDX-License-Identifier: MIT
#include "common/atomic_file.hpp"

#include <cstdio>
#include <filesystem>

#include "core/run_error.hpp"
#include "output/file_publishing.hpp"

namespace catfield::tools {

// Thin wrappers give a tool's output text to a FileSet, which does the checking and publishing,
// and two path helpers support them. A write first clears abandoned temporaries from the target's
// folder, then adds the text and publishes it.
void refuseToReplace(const std::string& path, bool replace) { FileSet(replace).refuseExisting(path); }

void writeFileAtomically(const std::string& path, const std::string& text, bool replace) {
  removeAbandonedTemporariesIn(folderOfPath(path));
  FileSet files(replace);
  files.addText(path, text);
  files.publish();
}

std::string folderOfPath(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  // A plain name such as out.txt has an empty parent path, which names no folder to scan.
  return parent.empty() ? "." : parent;
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code failed;
  const std::filesystem::path first = std::filesystem::weakly_canonical(std::filesystem::absolute(a), failed);
  // If either path cannot be resolved, the texts are compared as given.
  if (failed) return a == b;
  const std::filesystem::path second = std::filesystem::weakly_canonical(std::filesystem::absolute(b), failed);
  return failed ? a == b : first == second;
}

void removeAbandonedTemporariesIn(const std::string& folder) {
  for (const std::string& name : removeAbandonedTemporaries(folder)) {
    std::fprintf(stderr, "note: removed %s, left in %s by a process that was killed\n", name.c_str(), folder.c_str());
  }
}

}  // namespace catfield::tools
