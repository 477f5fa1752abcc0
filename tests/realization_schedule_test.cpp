// How a run's threads are shared out between the realizations of each round of its workers, as memory allows.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/realization_pipeline.hpp"
#include "catfield/run.hpp"
#include "core/processor_count.hpp"
#include "core/run_error.hpp"
#include "test_support.hpp"

namespace catfield {
namespace {

TEST(RealizationSchedule, TheLastShortRoundGetsTheThreadsTheFinishedWorkersLeave) {
  const struct {
    int budget, workers, count, localIndex, threads;
  } cases[] = {
      {15, 15, 20, 0, 1},   // a full round: one thread each
      {15, 15, 20, 14, 1},  //
      {15, 15, 20, 15, 3},  // 5 realizations left for 15 threads
      {15, 15, 20, 19, 3},  //
      {15, 1, 1, 0, 12},    // one realization: as many threads as one takes
      {15, 3, 3, 2, 5},     //
      {8, 4, 4, 0, 2},      //
      {7, 7, 10, 7, 2},     // 3 left for 7 threads
      {3, 3, 10, 9, 3},     // the tenth alone
      {1, 1, 5, 4, 1},      // one thread: always one
      {4, 4, 2, 1, 2},      // fewer realizations than workers
  };
  for (const auto& c : cases) {
    RunInputs inputs;
    inputs.threadBudget = c.budget;
    const LocalRealizations local{1, 1, c.count};
    EXPECT_EQ(threadsForRealization(inputs, local, c.workers, c.localIndex), c.threads)
        << c.budget << " threads, " << c.workers << " workers, " << c.count << " realizations, #" << c.localIndex;
  }
}

TEST(RealizationSchedule, APassUsesAtMostItsThreadsAndSearchesInEpochsFromFive) {
  int previousSearchThreads = 1;
  for (int threads = 0; threads <= MAX_PASS_THREADS + 2; ++threads) {
    const PassThreads chosen = passThreadsFor(threads);
    const int used = 1 + (chosen.pathOnOwnThread ? 1 : 0) + (chosen.drawsOnOwnThread ? chosen.drawThreads : 0) +
                     chosen.searchThreads - 1;
    EXPECT_EQ(used, std::clamp(threads == 4 ? 3 : threads, 1, MAX_PASS_THREADS)) << threads << " threads";
    EXPECT_EQ(chosen.searchThreads > 1, threads >= 5) << threads << " threads";
    EXPECT_GE(chosen.searchThreads, previousSearchThreads) << threads << " threads";
    if (chosen.searchThreads > 1) EXPECT_GE(chosen.searchThreads, 2 * chosen.drawThreads) << threads;
    previousSearchThreads = chosen.searchThreads;
  }
}

// A run's prepared inputs as the plan reads them: a sample grid of `side` x `side`, as
// large an output area, 5 categories.
RunInputs inputsOfSide(int side, int realizations) {
  RunInputs inputs;
  inputs.parameters.categoryCount = 5;
  inputs.parameters.realizationCount = realizations;
  inputs.parameters.outputColumns = inputs.parameters.outputRows = side;
  inputs.parameters.cellSize = 10;
  inputs.parameters.searchRadius = 50;
  inputs.samples.sampleColumns = inputs.samples.sampleRows = side;
  return inputs;
}

TEST(MemoryPlan, ABudgetAboveTheProcessorsIsCappedAndANegativeOneIsAnInputError) {
  const ScopedProcessorCount processors(6);
  const MemoryLimits unlimited;
  const struct {
    int threads, realizations, budget, workers;
  } cases[] = {
      {0, 20, 6, 6},        // every processor
      {1000000, 20, 6, 6},  // far more than there are: capped
      {7, 3, 6, 3},         // a worker per realization at most
      {4, 20, 4, 4},
  };
  for (const auto& c : cases) {
    RunInputs inputs = inputsOfSide(100, c.realizations);
    const LocalRealizations local{1, 1, c.realizations};
    EXPECT_EQ(planWorkers(inputs, c.threads, local, true, unlimited), c.workers) << c.threads;
    EXPECT_EQ(inputs.threadBudget, c.budget) << c.threads;
    EXPECT_EQ(inputs.summaryThreads, c.budget) << c.threads;
  }
  RunInputs inputs = inputsOfSide(100, 3);
  try {
    planWorkers(inputs, -1, LocalRealizations{1, 1, 3}, true, unlimited);
    ADD_FAILURE() << "a negative thread count was taken";
  } catch (const RunError& error) {
    EXPECT_EQ(error.kind, ErrorKind::Input) << error.what();
  }
}

TEST(MemoryPlan, LessAddressSpaceGivesFewerThreadsPerRealizationThenFewerWorkers) {
  // Each thread started takes its stack and may take an arena of the allocator: a
  // plan with more threads than the address space holds could only fail halfway, or
  // by chance. Swept from every thread to a refusal, the plan never gains threads as
  // the space shrinks, and ends on one worker of one thread.
  const ScopedProcessorCount processors(15);
  for (const int realizations : {1, 4, 20}) {
    int previousWorkers = 0;
    int previousLimit = 0;
    bool refused = false;
    for (std::int64_t mib = 4000; mib >= 0; mib -= 8) {
      RunInputs inputs = inputsOfSide(2000, realizations);
      MemoryLimits limits;
      limits.addressSpaceLeft = mib << 20;
      const std::string what = std::to_string(realizations) + " realizations, " + std::to_string(mib) + " MiB";
      int workers = 0;
      try {
        workers = planWorkers(inputs, 15, LocalRealizations{1, 1, realizations}, true, limits);
      } catch (const RunError& error) {
        EXPECT_EQ(error.kind, ErrorKind::Memory) << what;
        refused = true;
        continue;
      }
      ASSERT_FALSE(refused) << "a plan below a refusal: " << what;
      if (mib == 4000) {
        EXPECT_EQ(workers, std::min(realizations, 15)) << what;
      } else {
        EXPECT_LE(workers, previousWorkers) << what;
        if (workers == previousWorkers) EXPECT_LE(inputs.passThreadLimit, previousLimit) << what;
      }
      EXPECT_GE(inputs.summaryThreads, 1) << what;
      previousWorkers = workers;
      previousLimit = inputs.passThreadLimit;
    }
    EXPECT_TRUE(refused) << realizations << " realizations: a run of 2000 x 2000 cells needs some memory";
    EXPECT_EQ(previousWorkers, 1) << realizations << " realizations";
    EXPECT_EQ(previousLimit, 1) << realizations << " realizations";
  }
  // The arenas that earlier threads left are taken again, not reserved anew: a run after
  // another in the same process gets no fewer threads.
  for (const std::int64_t mib : {300, 600, 1200}) {
    RunInputs fresh = inputsOfSide(2000, 1);
    RunInputs after = inputsOfSide(2000, 1);
    MemoryLimits limits;
    limits.addressSpaceLeft = mib << 20;
    planWorkers(fresh, 15, LocalRealizations{1, 1, 1}, true, limits);
    // What the first run's threads left in the address space, and their arenas to reuse.
    limits.addressSpaceLeft = *limits.addressSpaceLeft - (fresh.passThreadLimit * (THREAD_ARENA_BYTES / 2));
    limits.spareArenas = fresh.passThreadLimit;
    planWorkers(after, 15, LocalRealizations{1, 1, 1}, true, limits);
    EXPECT_GE(after.passThreadLimit, fresh.passThreadLimit) << mib << " MiB";
  }
}

// Writes a run of `side` x `side` cells, 5 categories, radius 50, about 0.2 % sampled.
void writeRunInputs(const testing::ScratchFolder& folder, int side, int realizations) {
  std::string parameters = "5 606 " + std::to_string(realizations) + "\n" + std::to_string(side) + " " +
                           std::to_string(side) + " 10\n8 50\n0.2 0.2 0.2 0.2 0.2\n";
  for (int lag = 1; lag <= 8; ++lag) {
    parameters += std::to_string(lag);
    for (int from = 0; from < 5; ++from) {
      for (int to = 0; to < 5; ++to) parameters += from == to ? " 0.6" : " 0.1";
      parameters += "\n";
    }
  }
  folder.write("PARAMETERS.TXT", parameters);
  std::mt19937 random(11);
  std::string samples = std::to_string(side) + " " + std::to_string(side) + "\n0 0\n";
  for (int row = 0; row < side; ++row) {
    for (int column = 0; column < side; ++column) {
      samples += random() % 500 == 0 ? std::to_string(1 + random() % 5) + " " : "0 ";
    }
    samples += "\n";
  }
  folder.write("SAMPLES.TXT", samples);
}

// A run under an address-space limit happens in a fresh process: this test binary again,
// started with LIMITED_RUN_VARIABLE set to the extra bytes and the folder. A fresh one,
// since a forked child would take again the allocator's arenas of the threads this
// process has run, and so need none of its own. It runs the folder through the library
// on 12 threads and exits 0, or 1 with the report on its standard error for the memory
// refusal, before the tests' main.
constexpr const char* LIMITED_RUN_VARIABLE = "CATFIELD_TEST_LIMITED_RUN";

[[maybe_unused]] const bool limitedRunDone = [] {
  const char* request = std::getenv(LIMITED_RUN_VARIABLE);
  if (request == nullptr) return false;
  char* folder = nullptr;
  const std::int64_t extraBytes = std::strtoll(request, &folder, 10);
  const rlimit limit{static_cast<rlim_t>(testing::addressSpaceInUse() + extraBytes),
                     static_cast<rlim_t>(testing::addressSpaceInUse() + extraBytes)};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
  const ScopedProcessorCount processors(12);
  FolderRunOptions options;
  options.threads = 12;
  try {
    runFolder(folder + 1, options);
  } catch (const RunError& error) {
    std::fputs(error.report("catfield").c_str(), stderr);
    ::_exit(error.kind == ErrorKind::Memory ? 1 : 2);
  }
  ::_exit(0);
}();

// Its exit status, or the signal that ended it, and its report.
struct LimitedRun {
  int exitStatus = -1;
  int signal = 0;
  std::string report;
};

LimitedRun runUnderAddressSpaceLimit(const std::filesystem::path& folder, std::int64_t extraBytes) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {};
  const std::string request = std::to_string(extraBytes) + " " + folder.string();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    ::dup2(pipeEnds[1], STDERR_FILENO);
    ::setenv(LIMITED_RUN_VARIABLE, request.c_str(), 1);
    ::execl("/proc/self/exe", "catfield_tests", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  LimitedRun run;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) run.report.append(buffer, got);
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

TEST(MemoryPlan, EveryAddressSpaceLimitGivesOneOutcomeAndNeverAborts) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space; an address-space limit cannot apply";
#else
  // One realization on all of 12 threads, and four that share them; under limits from
  // too little for one realization to room for every thread, each run either gives the
  // bytes of an unlimited run or is refused before any output, with one report, twice
  // alike. Before the threads were in the plan, such limits gave either outcome or an
  // abort, at random.
  for (const int realizations : {1, 4}) {
    testing::ScratchFolder reference;
    writeRunInputs(reference, 300, realizations);
    {
      const ScopedProcessorCount processors(12);
      FolderRunOptions options;
      options.threads = 12;
      runFolder(reference.path().string(), options);
    }
    const std::map<std::string, std::string> expected = reference.snapshot();
    bool succeeded = false;
    for (const std::int64_t mib : {2, 24, 64, 160, 400, 900, 2000}) {
      std::string firstReport;
      for (int attempt = 0; attempt < 2; ++attempt) {
        testing::ScratchFolder folder;
        writeRunInputs(folder, 300, realizations);
        const std::map<std::string, std::string> inputs = folder.snapshot();
        const LimitedRun run = runUnderAddressSpaceLimit(folder.path(), mib << 20);
        const std::string what = std::to_string(realizations) + " realizations, " + std::to_string(mib) +
                                 " MiB more, attempt " + std::to_string(attempt + 1) + ": " + run.report;
        ASSERT_EQ(run.signal, 0) << what;
        ASSERT_TRUE(run.exitStatus == 0 || run.exitStatus == 1) << what;
        if (run.exitStatus == 0) {
          EXPECT_EQ(folder.snapshot(), expected) << what;
          succeeded = true;
        } else {
          EXPECT_FALSE(succeeded) << "refused with more memory than a run that succeeded: " << what;
          EXPECT_EQ(run.report.rfind("catfield: error starting the run: it needs ", 0), 0U) << what;
          EXPECT_EQ(folder.snapshot(), inputs) << what;
        }
        if (attempt == 0) {
          firstReport = std::to_string(run.exitStatus) + run.report.substr(0, run.report.find(" but only"));
        } else {
          EXPECT_EQ(std::to_string(run.exitStatus) + run.report.substr(0, run.report.find(" but only")), firstReport)
              << what;
        }
      }
    }
    EXPECT_TRUE(succeeded) << realizations << " realizations: 2000 MiB more hold the run";
  }
#endif
}

}  // namespace
}  // namespace catfield
