// The memory this process may still take, under whichever of its limits binds, in bytes and in workers.
// SPDX-License-Identifier: MIT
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
  // The allocator's arenas that the process holds already besides the main one and the
  // calling thread's (where it is not the main thread): arenas outlive their threads, and a new thread takes a free one
  // before it reserves another, so their space is in use already and is not needed again.
  int spareArenas = 0;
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

// What a plan of the run takes of the limits: `bytes` of memory it writes; `stackBytes`
// of threads' stacks, which take address space and count in the data segment, though
// mostly never touched; and `reservedBytes` of address space reserved and never written
// (the allocator's arena of each thread).
struct MemoryNeed {
  std::int64_t bytes = 0;
  std::int64_t stackBytes = 0;
  std::int64_t reservedBytes = 0;
};

// A limit that a need does not fit: what the need takes of it, what is left of it, and
// its name. Of several, the one with the least left.
struct ExceededLimit {
  std::int64_t needed = 0;
  std::int64_t available = 0;
  std::string limitedBy;
};
std::optional<ExceededLimit> exceededLimit(const MemoryLimits& limits, const MemoryNeed& need);

// The address space a thread's stack takes: the default stack size of a new thread and
// its guard.
std::int64_t threadStackBytes();
// The address space the allocator may reserve for a thread: every thread that allocates
// or frees gets an arena of its own, a 64 MiB heap carved out of a 128 MiB reservation.
// Arenas outlive their threads and are taken again by later ones.
inline constexpr std::int64_t THREAD_ARENA_BYTES = std::int64_t{128} << 20;

// A byte count for a report, in MiB with one decimal.
std::string describeBytes(std::int64_t bytes);

}  // namespace catfield
