// What a command writes on one of the standard streams, caught for a caller that shows it in its own way.
// SPDX-License-Identifier: MIT
#include "common/captured_stream.hpp"

#include <unistd.h>

#include <iostream>
#include <stdexcept>

namespace catfield::tools {
namespace {

void flushAll() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

}  // namespace

CapturedStream::CapturedStream(int descriptor) : descriptor_(descriptor) {
  flushAll();
  file_ = std::tmpfile();
  if (file_ == nullptr) throw std::runtime_error("cannot create a temporary file for a command's output");
  saved_ = ::dup(descriptor_);
  ::dup2(::fileno(file_), descriptor_);
}

CapturedStream::~CapturedStream() {
  restore();
  std::fclose(file_);
}

std::string CapturedStream::finish() {
  restore();
  std::string text;
  std::rewind(file_);
  char block[4096];
  for (std::size_t read; (read = std::fread(block, 1, sizeof block, file_)) > 0;) text.append(block, read);
  return text;
}

void CapturedStream::restore() {
  if (saved_ < 0) return;
  flushAll();
  ::dup2(saved_, descriptor_);
  ::close(saved_);
  saved_ = -1;
}

}  // namespace catfield::tools
