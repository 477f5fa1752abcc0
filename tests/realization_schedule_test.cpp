// How a run's threads are shared out between the realizations of each round of its workers.
#include <gtest/gtest.h>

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
      {15, 1, 1, 0, 3},     // one realization: as many threads as one takes
      {15, 3, 3, 2, 3},     //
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

}  // namespace
}  // namespace catfield
