// Times reading a run folder's SAMPLES.TXT once, in a fresh process, on a given number of threads.
// SPDX-License-Identifier: MIT
//
//   catfield_read_bench DIR [threads]
//
// Once per process: the storage's first touch is what the threads share, and a second read
// in the same process may find its pages already given by the system. Prints the time and a
// checksum of the values, so that the values can be seen to be the same on any threads.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/processor_count.hpp"
#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"

using namespace catfield;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: catfield_read_bench RUN_FOLDER [threads]\n");
    return 2;
  }
  std::filesystem::current_path(argv[1]);
  const int threads = argc > 2 ? std::atoi(argv[2]) : availableProcessorCount();
  RunParameters parameters;
  TransitionTable transitions;
  readParameters(parameters, transitions);
  SampleGrid samples;
  const auto start = std::chrono::steady_clock::now();
  readSamples(parameters.categoryCount, samples, threads);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::uint64_t checksum = 0;
  for (const std::int32_t value : samples.values) checksum = checksum * 31 + static_cast<std::uint32_t>(value);
  std::printf("SAMPLES.TXT of %d x %d cells read on %d threads in %.1f ms  (checksum %016llx)\n", samples.sampleColumns,
              samples.sampleRows, threads, took.count(), static_cast<unsigned long long>(checksum));
  return 0;
}
