// The number of processors this process may run on, from its CPU affinity mask.
// SPDX-License-Identifier: MIT
#include "core/processor_count.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace catfield {

namespace {
std::atomic<int> processorCountOverride{0};  // 0: none
}  // namespace

int availableProcessorCount() {
  if (const int count = processorCountOverride.load(std::memory_order_relaxed); count > 0) return count;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0) return std::max(1, CPU_COUNT(&mask));
  return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

ScopedProcessorCount::ScopedProcessorCount(int count)
    : previous_(processorCountOverride.exchange(std::max(count, 1), std::memory_order_relaxed)) {}

ScopedProcessorCount::~ScopedProcessorCount() { processorCountOverride.store(previous_, std::memory_order_relaxed); }

}  // namespace catfield
