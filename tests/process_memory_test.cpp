// The memory limit that binds, the workers that fit under it, the limits and the arenas read from this process.
// SPDX-License-Identifier: MIT
#include "core/process_memory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace catfield {
namespace {

TEST(ProcessMemory, TheSmallestLimitBindsAndTheWorkersThatFitFollow) {
  MemoryLimits limits;
  EXPECT_FALSE(availableMemory(limits).bytes.has_value());
  EXPECT_EQ(workersThatFit(1000, 100, 15, availableMemory(limits)), 15);  // nothing limits

  limits.systemAvailable = 2000;
  limits.cgroupLeft = 1650;
  limits.addressSpaceLeft = 5000;
  const AvailableMemory available = availableMemory(limits);
  EXPECT_EQ(available.bytes, 1650);
  EXPECT_NE(available.limitedBy.find("cgroup"), std::string::npos);
  const struct {
    std::int64_t shared, perWorker;
    int wanted, expected;
  } cases[] = {
      {1000, 100, 15, 6},  // 650 left: six workers of 100
      {1000, 100, 4, 4},   // fewer wanted than fit
      {1000, 650, 15, 1},  // exactly one
      {1000, 651, 15, 0},  // not even one
      {2000, 1, 15, 0},    // the shared part alone is too much
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workersThatFit(c.shared, c.perWorker, c.wanted, available), c.expected) << c.shared << " " << c.perWorker;
  }
  limits.dataSegmentLeft = -5;  // already past a limit
  EXPECT_EQ(availableMemory(limits).bytes, 0);
}

TEST(ProcessMemory, ReadsTheLimitsOfThisProcess) {
  // This machine reports its available memory; a figure far beyond any real machine, or
  // none at all, would mean /proc/meminfo was misread.
  const MemoryLimits limits = readMemoryLimits();
  ASSERT_TRUE(limits.systemAvailable.has_value());
  EXPECT_GT(*limits.systemAvailable, 0);
  EXPECT_LT(*limits.systemAvailable, std::int64_t{1} << 50);
}

TEST(ProcessMemory, CountsTheArenasThatThreadsLeaveForLaterOnes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocator has no arenas of the C library's";
#endif
  // Four threads alive at once, each allocating, take four arenas, which outlive them;
  // one of them may be the one this thread took.
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&started] {
      void* volatile block = std::malloc(4096);
      ++started;
      while (started.load() < 4) std::this_thread::yield();
      std::free(block);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GE(readMemoryLimits().spareArenas, 3);
}

}  // namespace
}  // namespace catfield
