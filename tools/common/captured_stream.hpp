// What a command writes on one of the standard streams, caught for a caller that shows it in its own way.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>

namespace catfield::tools {

// Catches what is written on `descriptor` (1 or 2) from the file descriptor up, so that
// stdio and iostream writes are both caught, until finish() or the end of the object. The
// caller sees that nothing else writes on that descriptor meanwhile (the Python and R
// bindings hold their interpreter while a command runs).
class CapturedStream {
 public:
  explicit CapturedStream(int descriptor);
  ~CapturedStream();
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  // Puts the descriptor back and returns what was written on it.
  std::string finish();

 private:
  void restore();

  int descriptor_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

}  // namespace catfield::tools
