// Times the fast pass alone on the inputs of a run folder, the same realization over and
// over, and prints the best and mean pass time with a digest of the realization, so that
// a change to the pass can be measured and shown to leave the realization unchanged.
//
//   catfield_bench --inputs capacity DIR && catfield_pass_bench DIR [passes]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"
#include "sim/fast_pass.hpp"

using namespace catfield;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: catfield_pass_bench RUN_FOLDER [passes]\n");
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
  FastPassWorkspace workspace = makeFastPassWorkspace(samples.sampleColumns, samples.sampleRows, parameters.searchRadius);
  double best = 1e30;
  double total = 0.0;
  std::uint64_t digest = 0;
  for (int pass = 0; pass < passes; ++pass) {
    CongruentialGenerator generator{parameters.seed};
    const auto start = std::chrono::steady_clock::now();
    fastSimulationPass(parameters, tables, lists, generator, workspace);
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
  return 0;
}
