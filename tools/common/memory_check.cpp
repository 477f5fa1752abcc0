// Refusals of work whose storage would not fit the memory this process may still take.
// SPDX-License-Identifier: MIT
#include "common/memory_check.hpp"

#include "core/process_memory.hpp"
#include "core/run_error.hpp"

namespace catfield::tools {

void refuseUnlessMemoryFits(std::int64_t bytes, const std::string& what, const std::string& file) {
  const AvailableMemory available = availableMemory(readMemoryLimits());
  if (!available.bytes || bytes <= *available.bytes) return;
  throw RunError("reading", file, 0,
                 what + " needs " + describeBytes(bytes) + " of memory but only " + describeBytes(*available.bytes) +
                     " are available, limited by " + available.limitedBy);
}

}  // namespace catfield::tools
