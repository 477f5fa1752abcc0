// Refusals of work whose storage would not fit the memory this process may still take.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

namespace catfield::tools {

// Throws RunError naming `file`, what needs the memory, how much it needs and how much is
// available (and what limits it) when `bytes` exceed what the process may still take:
// the address-space and data-segment limits, the memory cgroup and the system's
// available memory, as catfield measures them before its own run.
void refuseUnlessMemoryFits(std::int64_t bytes, const std::string& what, const std::string& file);

}  // namespace catfield::tools
