// Publishing finished files under their final names: temporaries, fsync, exclusive link or replacing rename.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace catfield {

// The prefix of the temporary files (and folders) under which outputs are written before
// they are complete: "catfield-unfinished-<process>-<count>.tmp". No output name matches
// it; one left behind by a process that was killed can be deleted.
inline constexpr const char* TEMPORARY_PREFIX = "catfield-unfinished-";

// A new temporary name in the folder of `besideName` (the working directory for a plain
// name), unique within this process; the process number makes it unique among processes.
std::string temporaryNameBeside(const std::string& besideName);

// Creates a temporary file beside `forName` and returns its descriptor, its name in
// `temporary`. Throws RunError naming `forName`.
int createTemporaryFile(const std::string& forName, std::string& temporary);

// Writes all of `data`, retrying interrupted writes; 0, or the system's error number.
int writeWhole(int descriptor, const char* data, std::size_t size);

// The result of linkOrCopy: error 0 when the target exists complete. `whileCopying`
// says that the target had been created and the copy into it failed; it is removed then.
struct LinkResult {
  int error = 0;
  bool whileCopying = false;
};

// Gives the complete file `existing` the further name `target`, which must not exist:
// a hard link, or where the file system has none an exclusively created copy, synced.
// `existing` keeps its name either way.
LinkResult linkOrCopy(const std::string& existing, const std::string& target);

// Removes the temporaries (files and folders) of TEMPORARY_PREFIX in `folder` that were
// left by processes of this machine that no longer run; returns the names removed.
std::vector<std::string> removeAbandonedTemporaries(const std::string& folder);

// Files that appear together or not at all: each is first written in full under a
// temporary name beside its target and synced; publish() then puts every one under its
// name (and removes the targets to be removed). Should any step fail, or a stop be
// requested before the first file is put in place, every target is put back as it was
// and the RunError says that its folder is unchanged. Without `replace`, existing
// targets other than empty files are refused before anything is written. Temporaries
// not published are removed when the set goes.
class FileSet {
 public:
  explicit FileSet(bool replace) : replace_(replace) {}
  FileSet(const FileSet&) = delete;
  FileSet& operator=(const FileSet&) = delete;
  ~FileSet();

  // Fails with RunError, naming the target and --force, when it exists and may not be replaced.
  void refuseExisting(const std::string& target) const;
  // Writes `text` to a temporary for `target` now.
  void addText(const std::string& target, const std::string& text);
  // A file already complete under `path` (a name of this set's temporary folder) for `target`.
  void addFile(const std::string& target, const std::string& path);
  // `target` is removed when the set is published, where it exists.
  void addRemoval(const std::string& target);
  // A new folder of temporary name beside `target`, removed with everything in it when
  // the set goes; files made in it are added with addFile.
  std::string temporaryFolderBeside(const std::string& target);

  void publish();

 private:
  struct Entry {
    std::string target;
    std::string temporary;  // empty for a removal
    std::string backup;     // the earlier file's further name while publishing, or empty
    bool existed = false;
  };
  // Undoes the first `done` entries' steps; the targets that could not be put back, or empty.
  std::string putBack(std::size_t done);

  bool replace_;
  bool published_ = false;
  std::vector<Entry> entries_;
  std::vector<std::string> folders_;
};

}  // namespace catfield
