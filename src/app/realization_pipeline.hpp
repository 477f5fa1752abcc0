// The run's prepared inputs and the pipeline that simulates realizations on worker threads, handed over in order.
// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/grid_types.hpp"
#include "core/process_memory.hpp"
#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"
#include "input/study_area_mask.hpp"
#include "output/aggregation.hpp"
#include "sim/fast_pass.hpp"

namespace catfield {

// What a run reads and what every realization is made from.
struct RunInputs {
  RunParameters parameters;
  TransitionTable transitions;
  SampleGrid samples;
  std::optional<StudyAreaMask> mask;
  SampleCellLists sampleLists;
  FastPassTables tables;
  std::int32_t firstState = 0;  // the generator state after its first step from the seed
  // Whether the workers compose each realization's file text (a run that writes files,
  // where the text is small enough); a run in memory composes none.
  bool composeFiles = true;
  // What the run's results take besides the aggregates (a run in memory returns its
  // summaries as arrays), planned with the rest of the run's memory.
  std::int64_t resultBytes = 0;
  // The threads the run's realizations may run on together (planned by workerCountFor):
  // a realization runs on threadsForRealization of them, at most passThreadLimit, which
  // the memory plan may lower; the summaries are composed on summaryThreads.
  int threadBudget = 1;
  int passThreadLimit = MAX_PASS_THREADS;
  int summaryThreads = 1;

  const StudyAreaMask* maskOrNull() const { return mask ? &*mask : nullptr; }
};

// Everything derived from the inputs the same way on every rank: the cell lists, the
// draw's tables and the generator's first state. Unless they are kept, the values as
// read are released as soon as what is made from them is.
void prepareInputs(RunInputs& inputs, bool keepReadValues);
// The sample values and the transition values as read, once the cell lists and the
// draw's tables are made from them: the run's peak memory is lower without them.
void releaseReadValues(RunInputs& inputs);

// The warning for sample values outside the study area, or empty when there are none.
std::string ignoredSamplesWarning(const RunInputs& inputs);
// The warning when no realization was valid.
std::string noValidRealizationWarning();

// One realization in the making: simulated by a worker, then taken by the calling thread
// in realization order.
struct RealizationSlot {
  FastPassWorkspace workspace;
  std::string fileText;  // the realization file, when the worker composed it
  int realizationIndex = 0;
  // The threads the realization was simulated on, and those its file and its counting may
  // use once the slot is taken: the calling thread and as many as the passes of the ready
  // slots (this one's and those of later realizations waiting to be taken) started and
  // ended.
  int passThreads = 1;
  int threads = 1;
  bool sized = false;  // the workspace is made for the run's sample area
  bool ready = false;
};

// Whether a worker composes a realization's file text (true when it is small enough).
bool workerComposesFile(const RunInputs& inputs);
ByteGridView realizationOf(const RunInputs& inputs, const RealizationSlot& slot);
// A slot with its workspace, touched first on `threads` threads; sizeSlot gives a slot made
// without one its workspace.
std::unique_ptr<RealizationSlot> makeSlot(const RunInputs& inputs, int threads = 1);
void sizeSlot(const RunInputs& inputs, RealizationSlot& slot, int threads);
// Simulates realization r into the slot (and composes its file text where it should), on
// `threads` threads (passThreadsFor).
void produceRealization(const RunInputs& inputs, int realizationIndex, RealizationSlot& slot, int threads = 1);

// The realizations this rank produces: first, first + stride, ... up to the count. A run
// of one rank produces them all; with P ranks, rank p produces p + 1, p + 1 + P, ...
struct LocalRealizations {
  int first = 1;
  int stride = 1;
  int count = 0;  // the run's realizationCount, at least 0
  int localCount() const { return count < first ? 0 : (count - first) / stride + 1; }
  int realization(int localIndex) const { return first + localIndex * stride; }
};

// The threads local realization j runs on when `workers` workers produce them in rounds
// (worker w the local realizations w, w + workers, ...): the run's thread budget shared
// by the realizations of j's round, so that the realizations of a last, short round use
// the threads the finished workers leave. The realizations are the same for any choice.
int threadsForRealization(const RunInputs& inputs, const LocalRealizations& local, int workers, int localIndex);

// The number of workers for the run: `threadCount` (0: every processor; more than the
// processors the process may run on is capped there; less than 0 is an input error), at
// most one per local realization. Sets inputs.threadBudget to that count, which
// threadsForRealization shares out. Every thread the run starts is in the memory plan,
// with its stack, its allocator's arena and its buffers: where the memory the process
// may use does not hold them, a realization gets fewer threads (inputs.passThreadLimit),
// then the run fewer workers, and the summaries fewer threads (inputs.summaryThreads);
// every choice gives the same bytes. Ends the run before any output when one worker on
// one thread does not fit. `onWorkerThreads`: the realizations run on worker threads
// even where there is one worker (the calling thread waits meanwhile).
int workerCountFor(RunInputs& inputs, int threadCount, const LocalRealizations& local, bool onWorkerThreads = true);
// The same plan against the given limits.
int planWorkers(RunInputs& inputs, int threadCount, const LocalRealizations& local, bool onWorkerThreads,
                const MemoryLimits& limits);

// The run's aggregates, their counts touched first on the summaries' planned threads
// (inputs.summaryThreads): no realization runs yet, and the plan holds that many.
RunAggregates makeAggregates(const RunInputs& inputs);

// Worker w produces the local realizations w, w + T, ... into its own slot, each once the
// calling thread has consumed the one before; the calling thread takes the slots in turn,
// so files, aggregates and console lines stay in realization order. The workers see the
// stop request of the thread that made the pipeline.
class RealizationPipeline {
 public:
  RealizationPipeline(const RunInputs& inputs, int threadCount, LocalRealizations local);
  ~RealizationPipeline();
  RealizationPipeline(const RealizationPipeline&) = delete;
  RealizationPipeline& operator=(const RealizationPipeline&) = delete;

  // Waits for local realization j and returns its slot; release() hands the slot back.
  // `whileWaiting` runs every few milliseconds meanwhile (it may throw).
  RealizationSlot& take(int localIndex, const std::function<void()>& whileWaiting = {});
  void release(RealizationSlot& slot);

 private:
  void work(int worker);
  void stopWorkers();

  const RunInputs& inputs_;
  LocalRealizations local_;
  const std::atomic<bool>* stopFlag_;
  std::vector<std::unique_ptr<RealizationSlot>> slots_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::exception_ptr failure_;
};

// Produces every local realization on `threadCount` workers (already planned) and hands
// each to `consume` on the calling thread, in realization order. With one worker and no
// `whileWaiting`, the calling thread simulates them itself.
void produceRealizations(const RunInputs& inputs, int threadCount, const LocalRealizations& local,
                         const std::function<void(RealizationSlot&)>& consume,
                         const std::function<void()>& whileWaiting = {});

}  // namespace catfield
