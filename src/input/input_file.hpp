// An input file open for reading, created empty first when it is missing.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>

namespace catfield {

// An input file open for reading, closed when the object goes. A missing file is
// created empty first, so that reading it meets the end of the file at once; the
// object remembers that, for the report.
class InputFile {
 public:
  explicit InputFile(const std::string& name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::FILE* stream() const { return stream_; }
  // The note for the end-of-file report: empty unless the file was missing.
  std::string endOfFileNote() const;

 private:
  std::FILE* stream_ = nullptr;
  bool createdEmpty_ = false;
};

}  // namespace catfield
