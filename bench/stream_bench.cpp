// A simple memory bandwidth figure for this machine: streaming copy and triad, and random reads of single lines.
// SPDX-License-Identifier: MIT
//
//   catfield_stream_bench [threads] [megabytes per array]
//
// Each figure is the best of five repetitions. The bytes counted are those the loop
// reads and writes (a write is counted once, although the line is read before it is
// written); the random reads count one 64-byte line per read, which is what the memory
// delivers for it. The fast pass walks its per-cell state at random, so the random figure
// is the nearer bound for it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs body(thread, first, last) over [0, count) split evenly among `threads` threads,
// `repeats` times, and returns the best wall time.
double bestOf(int threads, std::size_t count, int repeats,
              const std::function<void(int, std::size_t, std::size_t)>& body) {
  double best = 1e30;
  for (int repeat = 0; repeat < repeats; ++repeat) {
    std::vector<std::thread> workers;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < threads; ++t) {
      const std::size_t first = count * static_cast<std::size_t>(t) / static_cast<std::size_t>(threads);
      const std::size_t last = count * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(threads);
      workers.emplace_back(body, t, first, last);
    }
    for (std::thread& worker : workers) worker.join();
    best = std::min(best, seconds(std::chrono::steady_clock::now() - start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const std::size_t megabytes = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 256;
  const std::size_t count = megabytes * (std::size_t{1} << 20) / sizeof(double);
  std::vector<double> a(count, 1.0), b(count, 2.0), c(count, 0.5);
  // Pages are touched by the thread that uses them in the timed loops as well.
  bestOf(threads, count, 1,
         [&](int, std::size_t first, std::size_t last) { std::fill(a.data() + first, a.data() + last, 1.0); });

  const double copy = bestOf(threads, count, 5, [&](int, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) a[i] = b[i];
  });
  const double triad = bestOf(threads, count, 5, [&](int, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) a[i] = b[i] + 3.0 * c[i];
  });

  // Independent random reads: each thread reads `reads` lines picked by its own
  // generator over the whole of b, so that many misses are in flight at once.
  const std::size_t reads = std::size_t{1} << 24;
  std::vector<double> sums(static_cast<std::size_t>(threads), 0.0);
  const double random = bestOf(threads, reads, 5, [&](int t, std::size_t first, std::size_t last) {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(t + 1);
    double sum = 0.0;
    for (std::size_t i = first; i < last; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      sum += b[(state >> 20) % count];
    }
    sums[static_cast<std::size_t>(t)] = sum;
  });

  const double arrayBytes = static_cast<double>(count * sizeof(double));
  std::printf("threads %d, arrays of %zu MB\n", threads, megabytes);
  std::printf("copy   %7.2f GB/s\n", 2.0 * arrayBytes / copy / 1e9);
  std::printf("triad  %7.2f GB/s\n", 3.0 * arrayBytes / triad / 1e9);
  std::printf("random %7.2f GB/s in lines, %.3g reads/s (checksum %.0f)\n",
              static_cast<double>(reads) * 64.0 / random / 1e9, static_cast<double>(reads) / random, sums[0]);
  return 0;
}
