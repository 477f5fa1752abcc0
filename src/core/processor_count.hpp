// The number of processors this process may run on, from its CPU affinity mask.
// SPDX-License-Identifier: MIT
#pragma once

namespace catfield {

// The processors this process may run on (its CPU affinity mask), at least 1.
int availableProcessorCount();

// While it lives, availableProcessorCount() answers `count` instead: a run's thread budget
// is capped at the processors, and the tests must reach every thread mode (up to a
// realization's most threads) on a machine of two. One at a time, for the whole process.
class ScopedProcessorCount {
 public:
  explicit ScopedProcessorCount(int count);
  ~ScopedProcessorCount();
  ScopedProcessorCount(const ScopedProcessorCount&) = delete;
  ScopedProcessorCount& operator=(const ScopedProcessorCount&) = delete;

 private:
  int previous_;
};

}  // namespace catfield
