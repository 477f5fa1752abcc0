// The memory this process may still take, under whichever of its limits binds, in bytes and in workers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace catfield {

// What limits the memory this process may still take, each where it applies: the
// address-space and data-segment limits less what the process uses of them, the memory
// cgroup's limit less its current use, and the system's available memory.
struct MemoryLimits {
  std::optional<std::int64_t> addressSpaceLeft;
  std::optional<std::int64_t> dataSegmentLeft;
  std::optional<std::int64_t> cgroupLeft;
  std::optional<std::int64_t> systemAvailable;
};

MemoryLimits readMemoryLimits();

// The smallest of the limits that apply, and which one it is; none when nothing limits.
struct AvailableMemory {
  std::optional<std::int64_t> bytes;
  std::string limitedBy;
};
AvailableMemory availableMemory(const MemoryLimits& limits);

// How many workers fit: up to `wantedWorkers`, each needing `perWorkerBytes` on top of
// `sharedBytes`; 0 when not even one fits.
int workersThatFit(std::int64_t sharedBytes, std::int64_t perWorkerBytes, int wantedWorkers,
                   const AvailableMemory& available);

// A byte count for a report, in MiB with one decimal.
std::string describeBytes(std::int64_t bytes);

}  // namespace catfield
