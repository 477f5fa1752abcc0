// Times the fast pass alone on the inputs of a run folder, the same realization over and
// SPDX-License-Identifier: MIT
// over, and prints the best and mean pass time with a digest of the realization, so that
// a change to the pass can be measured and shown to leave the realization unchanged.
//
//   catfield_bench --inputs capacity DIR && catfield_pass_bench DIR [passes] [path-thread] [draw-thread]
//       [draw-threads=K] [search-threads=K] [threads=T]
//
// With path-thread the path is taken on a thread of its own, with draw-thread the draws;
// with both, search-threads=K searches in epochs on K threads, the calling one included.
// threads=T takes the threads a run gives a realization on T threads (passThreadsFor).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"
#include "sim/fast_pass.hpp"
#include "sim/pending_set.hpp"
#include "sim/random_path.hpp"

using namespace catfield;

namespace {

// The path alone: the generator's two values per step and the takes from the pending
// set, in batches as the pass takes them, with no search and no draw. The pass's time
// less this is what the search and the draw cost.
double pathSeconds(const RunParameters& parameters, const SampleCellLists& lists, PendingSet& pending,
                   std::uint32_t& checksum) {
  CongruentialGenerator generator{parameters.seed};
  constexpr int BATCH = PATH_LOOKAHEAD / 2;
  std::array<PendingSpot, BATCH> spots;
  std::array<std::uint32_t, BATCH> scans;
  const auto start = std::chrono::steady_clock::now();
  resetPendingSet(pending, lists.pendingWords);
  const int steps = lists.pendingCount;
  std::uint32_t sum = 0;
  for (int first = 0; first < steps; first += BATCH) {
    const int count = std::min(BATCH, steps - first);
    for (int i = 0; i < count; ++i) {
      const auto pathUniform = static_cast<float>(nextUniform(generator, GENERATOR_BIT_COUNT));
      spots[static_cast<std::size_t>(i)].rank = drawnIndexFor(steps - first - i, pathUniform);
      sum += static_cast<std::uint32_t>(nextUniform(generator, GENERATOR_BIT_COUNT) * 1024.0);
    }
    lowerPendingCounts(pending, spots.data(), count);
    clearPendingBits(pending, spots.data(), count, scans.data());
    for (int i = 0; i < count; ++i) sum += scans[static_cast<std::size_t>(i)];
  }
  checksum = sum;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The generator alone: the path's two values per step and the rank each path value
// gives, with no pending set. The path thread can go no faster than this.
double generatorSeconds(const RunParameters& parameters, int steps, std::uint32_t& checksum) {
  CongruentialGenerator generator{parameters.seed};
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t sum = 0;
  for (int step = 0; step < steps; ++step) {
    const auto pathUniform = static_cast<float>(nextUniform(generator, GENERATOR_BIT_COUNT));
    sum += static_cast<std::uint32_t>(drawnIndexFor(steps - step, pathUniform));
    sum += static_cast<std::uint32_t>(nextUniform(generator, GENERATOR_BIT_COUNT) * 1024.0);
  }
  checksum = sum;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: catfield_pass_bench RUN_FOLDER [passes] [path-thread] [draw-thread] [draw-threads=K] "
                 "[search-threads=K] [threads=T]\n");
    return 2;
  }
  const int passes = argc > 2 ? std::atoi(argv[2]) : 20;
  std::filesystem::current_path(argv[1]);
  RunParameters parameters;
  TransitionTable transitions;
  SampleGrid samples;
  readParameters(parameters, transitions);
  readSamples(parameters.categoryCount, samples);
  const SampleCellLists lists = buildSampleCellLists(samples);
  const FastPassTables tables = makeFastPassTables(parameters, transitions, samples.sampleColumns, samples.sampleRows);
  FastPassWorkspace workspace =
      makeFastPassWorkspace(samples.sampleColumns, samples.sampleRows, parameters.searchRadius);
  PassThreads threads;
  for (int i = 3; i < argc; ++i) {
    threads.pathOnOwnThread = threads.pathOnOwnThread || std::string(argv[i]) == "path-thread";
    threads.drawsOnOwnThread = threads.drawsOnOwnThread || std::string(argv[i]) == "draw-thread";
    if (std::string(argv[i]).rfind("draw-threads=", 0) == 0) {
      threads.drawsOnOwnThread = true;
      threads.drawThreads = std::atoi(argv[i] + 13);
    }
    if (std::string(argv[i]).rfind("search-threads=", 0) == 0) threads.searchThreads = std::atoi(argv[i] + 15);
    // The threads a run gives a realization on T threads.
    if (std::string(argv[i]).rfind("threads=", 0) == 0) threads = passThreadsFor(std::atoi(argv[i] + 8));
  }
  double best = 1e30;
  double total = 0.0;
  std::uint64_t digest = 0;
  for (int pass = 0; pass < passes; ++pass) {
    CongruentialGenerator generator{parameters.seed};
    const auto start = std::chrono::steady_clock::now();
    fastSimulationPass(parameters, tables, lists, generator, workspace, threads);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
    total += seconds;
    // FNV-1a over the categories: the same for every pass of the same realization.
    std::uint64_t hash = 1469598103934665603ULL;
    for (const std::uint8_t category : workspace.categories) hash = (hash ^ category) * 1099511628211ULL;
    if (pass > 0 && hash != digest) {
      std::fprintf(stderr, "pass %d gave another realization\n", pass);
      return 1;
    }
    digest = hash;
  }
  const double cells = static_cast<double>(lists.pendingCount);
  std::printf("cells %.0f  best %.2f ms (%.3g cells/s)  mean %.2f ms  digest %016llx\n", cells, best * 1e3,
              cells / best, total / passes * 1e3, static_cast<unsigned long long>(digest));
  double bestPath = 1e30;
  std::uint32_t checksum = 0;
  for (int pass = 0; pass < std::min(passes, 5); ++pass) {
    bestPath = std::min(bestPath, pathSeconds(parameters, lists, workspace.pending, checksum));
  }
  std::printf("path alone (generator and pending set) best %.2f ms, %.0f %% of the pass  (checksum %08x)\n",
              bestPath * 1e3, 100.0 * bestPath / best, checksum);
  double bestGenerator = 1e30;
  for (int pass = 0; pass < std::min(passes, 5); ++pass) {
    bestGenerator = std::min(bestGenerator, generatorSeconds(parameters, lists.pendingCount, checksum));
  }
  std::printf("generator alone (two values and a rank per step) best %.2f ms, %.0f %% of the path  (checksum %08x)\n",
              bestGenerator * 1e3, 100.0 * bestGenerator / bestPath, checksum);
  return 0;
}
