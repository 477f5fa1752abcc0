// Work shared out over threads by index, each index once, the first exception rethrown.
// SPDX-License-Identifier: MIT
#include "common/parallel_work.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/progress_bar.hpp"

namespace catfield::tools {

void forEachIndexInParallel(std::size_t count, int threads, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr firstError;
  std::mutex errorMutex;
  const auto drain = [&]() {
    for (std::size_t i = next++; i < count && !failed; i = next++) {
      try {
        work(i);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(errorMutex);
        if (!firstError) firstError = std::current_exception();
        failed = true;
      }
    }
  };
  // The calling thread only waits, so that every bar drawn on it stays its own.
  const std::size_t workers = std::min(count, static_cast<std::size_t>(std::max(threads, 1)));
  std::vector<std::thread> pool;
  pool.reserve(workers);
  try {
    for (std::size_t t = 0; t < workers; ++t) {
      pool.emplace_back([&]() {
        silenceProgressBarsOnThisThread();
        drain();
      });
    }
  } catch (const std::system_error&) {
    // No more threads to be had: those started share the work, or this thread does it.
    if (pool.empty()) drain();
  }
  for (std::thread& thread : pool) thread.join();
  if (firstError) std::rethrow_exception(firstError);
}

}  // namespace catfield::tools
