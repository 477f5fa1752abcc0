// The kind of the errors raised while output files are created and written.
// SPDX-License-Identifier: MIT
#pragma once

#include "core/run_error.hpp"

namespace catfield {

// Runs `write`, in which output files are created and written: an error opening one of
// them is an output error, though its operation is named as an input file's is.
template <typename Write>
void writingOutputs(Write write) {
  try {
    write();
  } catch (RunError& error) {
    if (error.kind == ErrorKind::Input) error.kind = ErrorKind::Output;
    throw;
  }
}

}  // namespace catfield
