// Output files that appear under their names only when complete, and the buffered text written into them.
// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

#include "output/file_publishing.hpp"

namespace catfield {

// True when an entry of that name exists in the working directory: a file, a
// directory, or any other entry (a link is not followed).
bool fileExists(const std::string& name);

// An output file open for writing, and the text destination of the grid and report
// writers: text is appended to buffer() and written out in large pieces. Every write
// and the close are checked; a failure throws RunError naming the file, and a signal
// that asks the run to stop is noticed between pieces.
//
// A file made by createNewFile or createNumberedFile is written under a temporary name,
// flushed to the disk and then hard-linked to its final name, so that it appears there
// only complete; the link fails on an existing name, so no existing entry is ever
// replaced. Where the file system has no hard links, the final name is created
// exclusively and the text copied into it. A file destroyed before close() has
// completed it leaves nothing behind that this run created.
class OutputFile {
 public:
  // A file to appear under `name`; fails when an entry of that name exists.
  static OutputFile createNewFile(const std::string& name);
  // A file of the numbered family `prefix` (prefix01.TXT .. prefix99.TXT): it takes the
  // first free name when it is complete, and the next free one should another process
  // take that name first. None when all 99 names are taken.
  static std::optional<OutputFile> createNumberedFile(const std::string& prefix);
  // proportions.txt and the like: when `name` is a regular file or absent, the text is
  // written to a temporary and renamed over it when complete, so the old content stays
  // intact until then. Any other entry (a symbolic link, a device, a FIFO) is opened and
  // written through, its old content (of a regular file behind a link) discarded at the
  // first write, and it is never removed.
  static OutputFile openOrCreateFile(const std::string& name);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  std::string& buffer() { return buffer_; }
  // The descriptor, for text written past the buffer (see writeGridBands); such writes
  // must be over before close().
  int descriptor() const { return descriptor_; }
  // Ends the file as a failed write of its text does: nothing is left under its name.
  [[noreturn]] void failWriting(int error);
  // Writes the buffered text out once it has grown large.
  void flushIfLarge();
  // Writes everything out, closes the file and gives it its final name.
  void close();

  // The final name (for a numbered file, the name it expects to take).
  const std::string& name() const { return name_; }

 private:
  enum class Publish { Link, LinkNumbered, Rename, WriteThrough };
  OutputFile(int descriptor, std::string name, std::string temporary, Publish publish, std::string prefix);
  void writeBuffer();
  void publish();
  // Links (or copies) the temporary under `target`; false with the error when it fails.
  bool linkUnder(const std::string& target, int& error);
  [[noreturn]] void fail(const char* operation, const std::string& what, int error);
  void discard() noexcept;

  int descriptor_ = -1;
  std::string name_;
  std::string temporary_;  // empty for a file written through
  Publish publish_ = Publish::Link;
  std::string prefix_;
  std::string buffer_;
  bool truncateOnFirstWrite_ = false;
  bool completed_ = false;
};

}  // namespace catfield
