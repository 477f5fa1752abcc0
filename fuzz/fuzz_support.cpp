// What the fuzz targets share: a stream over an input's bytes, the end of the process on a failed property.
// SPDX-License-Identifier: MIT
#include "fuzz_support.hpp"

#include <cstdlib>

namespace catfield::fuzzing {

ByteStream::ByteStream(std::string bytes) : bytes_(std::move(bytes)) {
  // fmemopen refuses an empty buffer.
  stream_ = bytes_.empty() ? std::fopen("/dev/null", "rb") : ::fmemopen(bytes_.data(), bytes_.size(), "rb");
  if (stream_ == nullptr) propertyFailed("cannot open a memory stream", {});
}

ByteStream::~ByteStream() { std::fclose(stream_); }

void propertyFailed(const char* what, const std::string& detail) {
  std::fprintf(stderr, "property failed: %s %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace catfield::fuzzing
