// How a run's threads are shared out between the realizations of each round of its workers.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/realization_pipeline.hpp"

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
    FastPassWorkspace workspace;
    setPassThreads(workspace, threads);
    const int used = 1 + (workspace.pathOnOwnThread ? 1 : 0) +
                     (workspace.drawsOnOwnThread ? workspace.drawThreads : 0) + workspace.searchThreads - 1;
    EXPECT_EQ(used, std::clamp(threads == 4 ? 3 : threads, 1, MAX_PASS_THREADS)) << threads << " threads";
    EXPECT_EQ(workspace.searchThreads > 1, threads >= 5) << threads << " threads";
    EXPECT_GE(workspace.searchThreads, previousSearchThreads) << threads << " threads";
    if (workspace.searchThreads > 1) EXPECT_GE(workspace.searchThreads, 2 * workspace.drawThreads) << threads;
    previousSearchThreads = workspace.searchThreads;
  }
}

}  // namespace
}  // namespace catfield
