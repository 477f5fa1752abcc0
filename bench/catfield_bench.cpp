// Benchmark of whole runs and of the fast pass against the straightforward one.
// SPDX-License-Identifier: MIT
// Inputs are generated deterministically; every workload checks its own results.
//
//   catfield_bench [dense-500] [capacity] [small-many] [regional-4000] [many-1000]
//                                                 (these five by default)
//   catfield_bench national-10000                 (by hand only: 10000 x 10000 cells)
//   catfield_bench single-6000                    (by hand only: one realization of 6000 x 6000)
//   catfield_bench capacity:20 --threads 1        (another realization count; one thread count)
//   catfield_bench --inputs regional-4000 DIR     (only write a workload's inputs into DIR)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/run_driver.hpp"
#include "core/processor_count.hpp"
#include "core/run_error.hpp"
#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"
#include "sim/fast_pass.hpp"
#include "sim/reference_pass.hpp"

namespace fs = std::filesystem;
using namespace catfield;

namespace {

// Measures catfield on generated inputs, either as one fast pass timed in this process against the
// reference pass, or as whole runs in child processes. A Workload gives the grid size, sampling
// density and realization count, from which the two text generators build the input files with
// fixed seeds, so runs of one workload read the same bytes and their results can be compared
// exactly. main picks the workloads, sends dense-500 to denseComparison and the others to
// wholeRuns, and turns their combined verdict into the exit status. The folder must hold both
// input files before a pass or child starts, because the readers find them through the current
// directory.
struct Workload {
  std::string name;
  int side = 0;
  double sampledShare = 0.0;
  int categories = 0;
  int radius = 0;
  int lastLag = 0;
  int realizations = 0;
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Transition matrices of a continuous-lag Markov chain with the given proportions:
// T(h) = a^h I + (1 - a^h) 1 p^T, whose rows sum to 1 and tend to the proportions.
std::string parametersText(const Workload& w, int seed) {
  std::ostringstream out;
  std::vector<double> p(static_cast<std::size_t>(w.categories));
  double sum = 0.0;
  // Weights cycle through 1, 2, 3, 4 and are then divided by their sum. Five categories get 1, 2,
  // 3, 4, 1 with sum 11, so the first proportion is 1/11 and the fourth 4/11.
  for (int k = 0; k < w.categories; ++k) sum += (p[static_cast<std::size_t>(k)] = 1.0 + (k % 4));
  for (double& v : p) v /= sum;
  out << w.categories << ' ' << seed << ' ' << w.realizations << '\n'
      << w.side << ' ' << w.side << " 10\n"
      << w.lastLag << ' ' << w.radius << '\n';
  for (double v : p) out << v << ' ';
  out << '\n';
  for (int h = 1; h <= w.lastLag; ++h) {
    const double ah = std::pow(0.9, h);
    out << h;
    for (int from = 0; from < w.categories; ++from) {
      for (int to = 0; to < w.categories; ++to) {
        // The diagonal carries the extra a^h. At h = 1 with five categories, staying in the first
        // costs 0.9 + 0.1/11 = 0.909 and moving to the second 0.1 * 2/11 = 0.018. The stream
        // prints six significant digits, so the written rows sum to 1 up to that rounding.
        out << ' ' << (from == to ? ah : 0.0) + (1.0 - ah) * p[static_cast<std::size_t>(to)];
      }
      out << '\n';
    }
  }
  return out.str();
}

std::string samplesText(const Workload& w, std::uint32_t seed) {
  // One roll is drawn per cell and a category just for sampled cells, so adding or reordering
  // draws changes all that follow. The distributions are left to the standard library, so the
  // files repeat for the same library.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> roll(0.0, 1.0);
  // Categories start at 1 because 0 marks an unsampled cell.
  std::uniform_int_distribution<int> category(1, w.categories);
  std::ostringstream out;
  out << w.side << ' ' << w.side << "\n0 0\n";
  // Runs of unsampled cells are written as repeat counts (r*0), which keeps the files of
  // the large workloads small.
  for (int row = 0; row < w.side; ++row) {
    // The count restarts with each row, so a repeat count does not reach across a line end.
    int zeros = 0;
    for (int column = 0; column < w.side; ++column) {
      if (roll(random) < w.sampledShare) {
        // The pending run must go out before the category, or the columns would shift. Three empty
        // cells, a 2 and two empty cells become "3*0 2 2*0".
        if (zeros > 0) out << zeros << "*0 ";
        zeros = 0;
        out << category(random) << ' ';
      } else {
        ++zeros;
      }
    }
    if (zeros > 0) out << zeros << "*0";
    out << '\n';
  }
  return out.str();
}

// The temporary stream closes at the end of the statement, so the text has left its buffer before
// a reader or a child opens the file.
void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every file of the folder with a 64-bit FNV-1a digest of its bytes: the benchmark keeps
// digests, not contents, so that the children it forks inherit no large memory.
std::map<std::string, std::uint64_t> snapshot(const fs::path& folder) {
  // The map is ordered by name, so two snapshots compare equal whatever order the directory lists
  // its files in.
  std::map<std::string, std::uint64_t> entries;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::uint64_t digest = 14695981039346656037ULL;
    char buffer[1 << 16];
    // The last, short read sets the stream's fail state but still delivers bytes, which gcount()
    // reports. A file of 70000 bytes gives 65536 and then 4464; the next read gives 0 and ends the
    // loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      for (std::streamsize i = 0; i < in.gcount(); ++i) {
        // The cast keeps bytes above 127 from being sign-extended, which would flip the upper bits
        // of the digest.
        digest = (digest ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ULL;
      }
    }
    // The key is the bare file name, since the folder itself differs between thread counts.
    entries[entry.path().filename().string()] = digest;
  }
  return entries;
}

struct RunFigures {
  double wallSeconds = 0.0;
  double peakMegabytes = 0.0;
  // Stays false unless the child exits normally with status 0.
  bool ok = false;
};

// Runs a whole catfield run in a child process, so that its peak memory is its own.
RunFigures runInChild(const fs::path& folder, int threads) {
  // The clock starts before the fork, so the wall time covers starting the child, reading,
  // simulating, writing and exiting.
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  // The directory change stays in the child. It leaves through _exit, which does not flush stdio
  // buffers copied from the parent, so table text still waiting there is not printed twice.
  if (child == 0) {
    fs::current_path(folder);
    // The run's console text is discarded to keep it out of the table; errors still reach stderr.
    std::FILE* console = std::fopen("/dev/null", "wb");
    try {
      runCatfield(console, stderr, threads);
    } catch (const RunError& error) {
      std::fputs(error.report().c_str(), stderr);
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  // wait4 fills this with the usage of this one child, whereas the total over all children would
  // carry the largest peak of earlier runs into later rows.
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  RunFigures figures;
  figures.wallSeconds = seconds(std::chrono::steady_clock::now() - start);
  // Linux gives ru_maxrss in kilobytes, so 2097152 becomes 2048 MB.
  figures.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
  figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return figures;
}

// The column widths match the header that main prints, so the two must be changed together.
void printRow(const std::string& workload, int threads, double wall, double cellsPerSecond, double peakMegabytes,
              const std::string& speedUp) {
  std::printf("| %-14s | %7d | %9.3f | %12.3g | %9.1f | %-28s |\n", workload.c_str(), threads, wall, cellsPerSecond,
              peakMegabytes, speedUp.c_str());
  // Flushing shows each row as soon as its workload ends, even when stdout is a file or pipe.
  std::fflush(stdout);
}

// Returns true when both passes give the same categories and leave their generators in the same
// state. Everything runs in this process, on inputs read once and shared by both passes.
bool denseComparison(const Workload& w) {
  const fs::path folder = fs::temp_directory_path() / "catfield-bench-dense";
  fs::remove_all(folder);
  fs::create_directories(folder);
  writeFile(folder / "PARAMETERS.TXT", parametersText(w, 12345));
  writeFile(folder / "SAMPLES.TXT", samplesText(w, 1));
  // The readers take no path, so the process steps into the folder for the reading and back
  // afterwards.
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  RunParameters parameters;
  TransitionTable transitions;
  SampleGrid samples;
  readParameters(parameters, transitions);
  readSamples(parameters.categoryCount, samples);
  fs::current_path(previous);

  // The fast pass is short enough for the machine's noise to matter: the best of twenty
  // runs of the same realization is taken.
  const SampleCellLists lists = buildSampleCellLists(samples);
  const FastPassTables tables = makeFastPassTables(parameters, transitions, samples.sampleColumns, samples.sampleRows);
  // The workspace is built once and reused by all twenty runs, which keeps its allocation out of
  // the timings.
  FastPassWorkspace workspace =
      makeFastPassWorkspace(samples.sampleColumns, samples.sampleRows, parameters.searchRadius);
  CongruentialGenerator fastGenerator{parameters.seed};
  double fastSeconds = 1e30;
  for (int run = 0; run < 20; ++run) {
    // Restarting from the seed makes each run the same realization. After the loop the workspace
    // and generator hold the last run's result, ready for the comparison below.
    fastGenerator = CongruentialGenerator{parameters.seed};
    const auto start = std::chrono::steady_clock::now();
    fastSimulationPass(parameters, tables, lists, fastGenerator, workspace);
    fastSeconds = std::min(fastSeconds, seconds(std::chrono::steady_clock::now() - start));
  }

  CategoryGrid referenceGrid;
  copySamplesToGrid(samples, nullptr, referenceGrid);
  CellList informed;
  CellList pending;
  buildCellLists(samples, nullptr, informed, pending);
  // Its own generator from the same seed, so the reference pass starts from the same state as the
  // fast one.
  CongruentialGenerator referenceGenerator{parameters.seed};
  const auto start = std::chrono::steady_clock::now();
  referenceSimulationPass(parameters, transitions, referenceGenerator, referenceGrid, informed, pending);
  const double referenceSeconds = seconds(std::chrono::steady_clock::now() - start);

  // The four-iterator form also requires equal lengths. Comparing the generator states catches
  // passes that agree on the cells but end at different points of the random sequence.
  const bool equal = std::equal(workspace.categories.begin(), workspace.categories.end(), referenceGrid.cells.begin(),
                                referenceGrid.cells.end()) &&
                     fastGenerator.state == referenceGenerator.state;
  const double cells = lists.pendingCount;
  char speedUp[64];
  // A reference of 2.0 s against a best of 0.01 s prints as "200x (reference 2.0 s)".
  std::snprintf(speedUp, sizeof speedUp, "%.0fx (reference %.1f s)%s", referenceSeconds / fastSeconds, referenceSeconds,
                equal ? "" : " DIFFER");
  // The peak is given as 0.0 because no child is run here and memory is not measured.
  printRow(w.name, 1, fastSeconds, cells / fastSeconds, 0.0, speedUp);
  fs::remove_all(folder);
  return equal;
}

// Runs the workload once per thread count and returns true if each run succeeds and leaves the
// same files as the first.
bool wholeRuns(const Workload& w, int onlyThreads) {
  const int all = availableProcessorCount();
  std::vector<int> threadCounts = {1};
  if (all > 1) threadCounts.push_back(all);
  // A requested count replaces the whole list. With 8 processors the default is {1, 8}, while
  // --threads 4 gives {4}, which leaves no second run to compare with.
  if (onlyThreads > 0) threadCounts = {onlyThreads};
  std::map<std::string, std::uint64_t> firstOutputs;
  double oneThreadSeconds = 0.0;
  bool identical = true;
  for (int threads : threadCounts) {
    const fs::path folder = fs::temp_directory_path() / ("catfield-bench-" + w.name + "-" + std::to_string(threads));
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The seeds are the same for each thread count, so any difference in the output comes from the
    // run itself.
    writeFile(folder / "PARAMETERS.TXT", parametersText(w, 2024));
    writeFile(folder / "SAMPLES.TXT", samplesText(w, 2));
    const RunFigures figures = runInChild(folder, threads);
    // A failed run ends the workload before the cleanup below, so its folder stays until the next
    // start removes it.
    if (!figures.ok) return false;
    // Taken after the run has been timed, so hashing does not count. The inputs are in the
    // snapshot too and are equal by construction.
    const auto outputs = snapshot(folder);
    std::string note;
    // The first count in the list is the baseline for both bytes and speed, whether or not it is
    // one thread.
    if (threads == threadCounts.front()) {
      firstOutputs = outputs;
      oneThreadSeconds = figures.wallSeconds;
    } else {
      identical = identical && outputs == firstOutputs;
      char text[64];
      std::snprintf(text, sizeof text, "%.2fx over %d thread%s", oneThreadSeconds / figures.wallSeconds,
                    threadCounts.front(), outputs == firstOutputs ? ", same bytes" : ", BYTES DIFFER");
      note = text;
    }
    // Uses the expected unsampled share, not a count of the written cells: capacity gives 500 *
    // 500 * 0.995 * 200 = 49.75 million.
    const double cells = static_cast<double>(w.side) * w.side * (1.0 - w.sampledShare) * w.realizations;
    if (threads > 1) {
      char text[48];
      std::snprintf(text, sizeof text, "; %.3g cells/s/thread", cells / figures.wallSeconds / threads);
      note += text;
    }
    printRow(w.name, threads, figures.wallSeconds, cells / figures.wallSeconds, figures.peakMegabytes, note);
    fs::remove_all(folder);
  }
  return identical;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Workload> workloads = {
      {"dense-500", 500, 0.01, 5, 20, 27, 1},     {"capacity", 500, 0.005, 20, 100, 140, 200},
      {"small-many", 100, 0.02, 4, 10, 13, 200},  {"regional-4000", 4000, 0.001, 5, 50, 70, 20},
      {"many-1000", 200, 0.01, 4, 10, 13, 1000},  {"national-10000", 10000, 0.0001, 5, 30, 42, 3},
      {"single-6000", 6000, 0.001, 5, 50, 70, 1},
  };
  std::map<std::string, int> chosen;  // workload name -> realizations (0: its own)
  int onlyThreads = 0;
  // Handled before the general loop, which would take these words for workload names.
  if (argc == 4 && std::string(argv[1]) == "--inputs") {
    for (const Workload& w : workloads) {
      if (w.name != argv[2]) continue;
      fs::create_directories(argv[3]);
      // The same seeds as in wholeRuns, so the folder holds what a whole run of that workload
      // reads; denseComparison uses others.
      writeFile(fs::path(argv[3]) / "PARAMETERS.TXT", parametersText(w, 2024));
      writeFile(fs::path(argv[3]) / "SAMPLES.TXT", samplesText(w, 2));
      return 0;
    }
    std::fprintf(stderr, "no workload %s\n", argv[2]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--threads" && i + 1 < argc) {
      onlyThreads = std::atoi(argv[++i]);
      continue;
    }
    const std::size_t colon = argument.find(':');
    // "capacity:20" stores 20 under "capacity". Without a colon the whole word is the name and 0
    // keeps the workload's own count.
    chosen[argument.substr(0, colon)] = colon == std::string::npos ? 0 : std::atoi(argument.c_str() + colon + 1);
  }
  std::printf("processors available: %d\n\n", availableProcessorCount());
  std::printf("| workload       | threads | wall (s)  | cells/s      | peak (MB) | notes                        |\n");
  std::printf("|----------------|---------|-----------|--------------|-----------|------------------------------|\n");
  bool ok = true;
  // Each workload is copied, so the override below leaves the constant table alone.
  for (Workload w : workloads) {
    if (!chosen.empty() && chosen.count(w.name) == 0) continue;
    if (chosen.empty() && (w.name == "national-10000" || w.name == "single-6000")) continue;  // run by hand
    // The empty() test must come first: indexing inserts a missing name, and a filled map would
    // make the filter above skip the remaining workloads.
    if (!chosen.empty() && chosen[w.name] > 0) w.realizations = chosen[w.name];
    // ok stands on the right so that a workload still runs after an earlier one has failed.
    ok = (w.name == "dense-500" ? denseComparison(w) : wholeRuns(w, onlyThreads)) && ok;
  }
  if (!ok) std::printf("\nFAILED: results differ\n");
  return ok ? 0 : 1;
}
