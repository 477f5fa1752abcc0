// What the fuzz targets share: a stream over an input's bytes, the end of the process on a failed property.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>

namespace catfield::fuzzing {

// A read-only stream over a copy of some bytes, closed when the object goes. An empty
// text reads as a stream that is at its end at once.
class ByteStream {
 public:
  explicit ByteStream(std::string bytes);
  ~ByteStream();
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
  std::FILE* get() const { return stream_; }

 private:
  std::string bytes_;
  std::FILE* stream_ = nullptr;
};

// Ends the process with a message when a property of the reading code does not hold,
// so that libFuzzer records the input as a finding.
[[noreturn]] void propertyFailed(const char* what, const std::string& detail);

}  // namespace catfield::fuzzing
