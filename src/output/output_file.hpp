#pragma once

#include <string>

namespace catfield {

// True when an entry of that name exists in the working directory: a file, a
// directory, or any other entry (a link is not followed).
bool fileExists(const std::string& name);

// An output file open for writing, and the text destination of the grid and report
// writers: text is appended to buffer() and written out in large pieces. A file that
// is destroyed before close() has completed it is removed, so that no unfinished
// output stays behind. Every write and the close are checked; a failure throws
// RunError naming the file.
class OutputFile {
 public:
  // Creates a new, empty file; fails when an entry of that name exists.
  static OutputFile createNewFile(const std::string& name);
  // Opens an existing file or creates it; the old content is discarded when the first
  // text is written, so after close() the file holds exactly what was written here.
  static OutputFile openOrCreateFile(const std::string& name);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  std::string& buffer() { return buffer_; }
  // Writes the buffered text out once it has grown large.
  void flushIfLarge();
  // Writes everything out and closes the file.
  void close();

  const std::string& name() const { return name_; }

 private:
  OutputFile(int descriptor, std::string name, bool truncateOnFirstWrite);
  void writeBuffer();
  [[noreturn]] void failWriting(int error);

  int descriptor_ = -1;
  std::string name_;
  std::string buffer_;
  bool truncateOnFirstWrite_ = false;
  bool completed_ = false;
};

}  // namespace catfield
