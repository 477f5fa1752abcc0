// The run's prepared inputs and the pipeline of realizations: workers simulate, the calling thread takes them in order.
// SPDX-License-Identifier: MIT
#include "app/realization_pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/congruential_generator.hpp"
#include "core/process_memory.hpp"
#include "core/processor_count.hpp"
#include "core/run_error.hpp"
#include "core/stop_request.hpp"
#include "output/grid_layout.hpp"

namespace catfield {

namespace {

// The generator state at the start of realization r. Every realization consumes
// exactly two values per pending cell, so realization r starts 2 S (r - 1) steps after
// the seed; an accepted seed's first state is non-negative, and from there a jump
// ahead computes the state directly.
std::int32_t realizationStartState(const RunInputs& inputs, int realizationIndex) {
  const auto pendingCount = static_cast<std::uint64_t>(inputs.sampleLists.pendingCount);
  if (realizationIndex == 1 || pendingCount == 0) return inputs.parameters.seed;
  const std::uint64_t steps = 2 * pendingCount * static_cast<std::uint64_t>(realizationIndex - 1);
  return generatorStateAfter(inputs.firstState, steps - 1);
}

// A realization file up to this size is composed by the worker that made it, beside its
// workspace; a larger one is composed in pieces while it is written.
constexpr std::int64_t WORKER_TEXT_BYTES = std::int64_t{8} << 20;

// The calling thread's buffers for composing files in pieces.
constexpr std::int64_t PIECE_BUFFER_BYTES = std::int64_t{16} << 20;

// What summarising takes on each of its threads: the buffers of the bands in the making.
constexpr std::int64_t SUMMARY_THREAD_BYTES = std::int64_t{4} << 20;

// The realizations in flight at once and the threads each gets: those of a full round
// and those of the last, short one.
struct RoundShape {
  int running = 0;
  int threadsEach = 1;
};

int threadsEach(const RunInputs& inputs, int running) {
  return std::clamp(inputs.threadBudget / std::max(running, 1), 1, inputs.passThreadLimit);
}

std::vector<RoundShape> roundShapes(const RunInputs& inputs, const LocalRealizations& local, int workers) {
  const int count = local.localCount();
  std::vector<RoundShape> shapes;
  if (count == 0) return shapes;
  const int full = std::min(workers, count);
  shapes.push_back({full, threadsEach(inputs, full)});
  if (const int last = count % workers; count > workers && last != 0)
    shapes.push_back({last, threadsEach(inputs, last)});
  return shapes;
}

// The need of the realizations with `workers` workers at inputs.passThreadLimit: the
// aggregates and the results, each worker's workspace and text, and the rings and
// stacks of the threads of the round that has most.
struct RealizationsNeed {
  MemoryNeed need;
  std::int64_t shared = 0;  // besides the workers
  int threads = 0;          // started besides the calling thread, at most at once
};

RealizationsNeed realizationsNeed(const RunInputs& inputs, const LocalRealizations& local, int workers,
                                  bool onWorkerThreads, int spareArenas) {
  const RunParameters& p = inputs.parameters;
  const int columns = inputs.samples.sampleColumns;
  const int rows = inputs.samples.sampleRows;
  RealizationsNeed plan;
  plan.shared = runAggregatesBytes(p.categoryCount, p.outputColumns, p.outputRows, columns, rows, p.realizationCount) +
                PIECE_BUFFER_BYTES + inputs.resultBytes;
  const std::int64_t perWorker = fastPassWorkspaceBytes(columns, rows, p.searchRadius) +
                                 (workerComposesFile(inputs) ? realizationFileBytes(p.outputColumns, p.outputRows) : 0);
  std::int64_t passBytes = 0;
  int helpers = 0;
  for (const RoundShape& round : roundShapes(inputs, local, workers)) {
    passBytes =
        std::max(passBytes, round.running * fastPassThreadBytes(columns, rows, passThreadsFor(round.threadsEach)));
    helpers = std::max(helpers, round.running * (round.threadsEach - 1));
  }
  // A large realization is written in bands on as many threads as the passes of the
  // ready slots had (RealizationSlot::threads, which takes no more threads than they
  // did), each band in a buffer of its own as the summaries' are.
  if (inputs.composeFiles && !workerComposesFile(inputs) && inputs.threadBudget > 1) {
    plan.shared += inputs.threadBudget * SUMMARY_THREAD_BYTES;
  }
  plan.threads = helpers + (onWorkerThreads || workers > 1 ? workers : 0);
  plan.need.bytes = plan.shared + workers * perWorker + passBytes;
  plan.need.stackBytes = plan.threads * threadStackBytes();
  plan.need.reservedBytes = std::max(plan.threads - spareArenas, 0) * THREAD_ARENA_BYTES;
  return plan;
}

// The need of the summaries on `threads` threads, after the realizations' threads, whose
// arenas the summaries' threads take again.
MemoryNeed summariesNeed(const RunInputs& inputs, int threads, int realizationThreads, int spareArenas) {
  const RunParameters& p = inputs.parameters;
  MemoryNeed need;
  need.bytes = runAggregatesBytes(p.categoryCount, p.outputColumns, p.outputRows, inputs.samples.sampleColumns,
                                  inputs.samples.sampleRows, p.realizationCount) +
               inputs.resultBytes + threads * SUMMARY_THREAD_BYTES;
  need.stackBytes = (threads - 1) * threadStackBytes();
  need.reservedBytes = std::max(std::max(threads - 1, realizationThreads) - spareArenas, 0) * THREAD_ARENA_BYTES;
  return need;
}

// The most workers (up to `wanted`), and for them the most threads per realization, that
// the memory the process may use holds; then the most threads for the summaries. Ends the
// run when one worker on one thread does not fit.
int plannedWorkerCount(RunInputs& inputs, const LocalRealizations& local, int wanted, bool onWorkerThreads,
                       const MemoryLimits& limits) {
  int workers = std::max(wanted, 1);
  const int mostPassThreads = std::clamp(inputs.threadBudget, 1, MAX_PASS_THREADS);
  RealizationsNeed plan;
  for (;; --workers) {
    std::optional<ExceededLimit> exceeded;
    for (inputs.passThreadLimit = mostPassThreads;; --inputs.passThreadLimit) {
      plan = realizationsNeed(inputs, local, workers, onWorkerThreads, limits.spareArenas);
      exceeded = exceededLimit(limits, plan.need);
      if (!exceeded || inputs.passThreadLimit == 1) break;
    }
    if (!exceeded) break;
    if (workers == 1) {
      throw RunError("starting", "the run", 0,
                     "it needs " + describeBytes(exceeded->needed) + " of memory (" + describeBytes(plan.shared) +
                         " for the summaries and " + describeBytes(exceeded->needed - plan.shared) +
                         " for one realization) but only " + describeBytes(exceeded->available) +
                         " are available, limited by " + exceeded->limitedBy);
    }
  }
  for (inputs.summaryThreads = std::max(inputs.threadBudget, 1); inputs.summaryThreads > 1; --inputs.summaryThreads) {
    if (!exceededLimit(limits, summariesNeed(inputs, inputs.summaryThreads, plan.threads, limits.spareArenas))) break;
  }
  return workers;
}

void releaseSampleValues(RunInputs& inputs) { std::vector<std::int32_t>().swap(inputs.samples.values); }
void releaseTransitionValues(RunInputs& inputs) { std::vector<float>().swap(inputs.transitions.values); }

}  // namespace

void releaseReadValues(RunInputs& inputs) {
  releaseSampleValues(inputs);
  releaseTransitionValues(inputs);
}

void prepareInputs(RunInputs& inputs, bool keepReadValues) {
  inputs.sampleLists = buildSampleCellLists(inputs.samples, inputs.maskOrNull());
  if (!keepReadValues) releaseSampleValues(inputs);
  inputs.tables = makeFastPassTables(inputs.parameters, inputs.transitions, inputs.samples.sampleColumns,
                                     inputs.samples.sampleRows);
  if (!keepReadValues) releaseTransitionValues(inputs);
  inputs.firstState = firstGeneratorState(inputs.parameters.seed);
}

std::string ignoredSamplesWarning(const RunInputs& inputs) {
  const std::int64_t ignored = inputs.sampleLists.ignoredSamples;
  if (ignored <= 0) return {};
  return std::to_string(ignored) + " sample value" + (ignored == 1 ? "" : "s") +
         " outside the study area of MASK.TXT " + (ignored == 1 ? "is" : "are") + " ignored";
}

std::string noValidRealizationWarning() {
  return "no realization was valid; the probability maps, OPCON.TXT, maxprob.TXT and the averages of "
         "proportions.txt carry no information";
}

bool workerComposesFile(const RunInputs& inputs) {
  const RunParameters& p = inputs.parameters;
  return inputs.composeFiles && realizationFileBytes(p.outputColumns, p.outputRows) <= WORKER_TEXT_BYTES;
}

ByteGridView realizationOf(const RunInputs& inputs, const RealizationSlot& slot) {
  return {slot.workspace.categories.data(), inputs.samples.sampleColumns, inputs.samples.sampleRows};
}

void sizeSlot(const RunInputs& inputs, RealizationSlot& slot, int threads) {
  if (slot.sized) return;
  slot.workspace = makeFastPassWorkspace(inputs.samples.sampleColumns, inputs.samples.sampleRows,
                                         inputs.parameters.searchRadius, threads);
  slot.sized = true;
}

std::unique_ptr<RealizationSlot> makeSlot(const RunInputs& inputs, int threads) {
  auto slot = std::make_unique<RealizationSlot>();
  sizeSlot(inputs, *slot, threads);
  return slot;
}

void produceRealization(const RunInputs& inputs, int realizationIndex, RealizationSlot& slot, int threads) {
  CongruentialGenerator generator{realizationStartState(inputs, realizationIndex)};
  fastSimulationPass(inputs.parameters, inputs.tables, inputs.sampleLists, generator, slot.workspace,
                     passThreadsFor(threads));
  slot.realizationIndex = realizationIndex;
  slot.passThreads = std::max(threads, 1);
  slot.threads = slot.passThreads;
  const RunParameters& p = inputs.parameters;
  if (workerComposesFile(inputs)) {
    slot.fileText.clear();
    renderRealizationText(slot.fileText, realizationOf(inputs, slot), p.outputColumns, p.outputRows, p.cellSize);
  }
}

int workerCountFor(RunInputs& inputs, int threadCount, const LocalRealizations& local, bool onWorkerThreads) {
  return planWorkers(inputs, threadCount, local, onWorkerThreads, readMemoryLimits());
}

int planWorkers(RunInputs& inputs, int threadCount, const LocalRealizations& local, bool onWorkerThreads,
                const MemoryLimits& limits) {
  if (threadCount < 0) {
    throw RunError(
        ErrorKind::Input, "checking", "the run's options", 0,
        "the thread count " + std::to_string(threadCount) + " is not a number of threads (0 asks for every processor)");
  }
  // More threads than processors would only wait for one another, each with its stack and
  // its arena.
  const int processors = availableProcessorCount();
  inputs.threadBudget = threadCount == 0 ? processors : std::min(threadCount, processors);
  return plannedWorkerCount(inputs, local, std::min(inputs.threadBudget, std::max(local.localCount(), 1)),
                            onWorkerThreads, limits);
}

int threadsForRealization(const RunInputs& inputs, const LocalRealizations& local, int workers, int localIndex) {
  workers = std::max(workers, 1);
  const int round = localIndex / workers;
  return threadsEach(inputs, std::min(workers, local.localCount() - round * workers));
}

RunAggregates makeAggregates(const RunInputs& inputs) {
  const RunParameters& p = inputs.parameters;
  return makeRunAggregates(p.categoryCount, p.outputColumns, p.outputRows, inputs.samples.sampleColumns,
                           inputs.samples.sampleRows, p.realizationCount, inputs.sampleLists.totalCells,
                           inputs.maskOrNull(), inputs.summaryThreads);
}

RealizationPipeline::RealizationPipeline(const RunInputs& inputs, int threadCount, LocalRealizations local)
    : inputs_(inputs),
      local_(local),
      stopFlag_(currentStopFlag()),
      slots_(static_cast<std::size_t>(std::max(threadCount, 1))) {
  // Each worker sizes its own slot, on the threads of its first realization, so that the
  // workspaces are touched first side by side.
  for (auto& slot : slots_) slot = std::make_unique<RealizationSlot>();
  // A worker that cannot be started (the process's threads ran short, beyond what the
  // plan can see) leaves the realizations to the workers that could: those stop, and as
  // many start again, each from its first realization. The realizations are the same.
  for (;;) {
    try {
      for (int worker = 0; worker < static_cast<int>(slots_.size()); ++worker) {
        threads_.emplace_back([this, worker] { work(worker); });
      }
      return;
    } catch (const std::system_error& error) {
      const std::size_t started = threads_.size();
      stopWorkers();
      if (started == 0) {
        throw RunError(ErrorKind::Memory, "starting", "the run", 0,
                       std::string("no thread for the realizations can be started: ") + error.what());
      }
      slots_.resize(started);
      for (auto& slot : slots_) slot->ready = false;
      stopping_ = false;
      failure_ = nullptr;
    }
  }
}

void RealizationPipeline::stopWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

RealizationPipeline::~RealizationPipeline() { stopWorkers(); }

RealizationSlot& RealizationPipeline::take(int localIndex, const std::function<void()>& whileWaiting) {
  RealizationSlot& slot = *slots_[static_cast<std::size_t>(localIndex) % slots_.size()];
  const int realizationIndex = local_.realization(localIndex);
  std::unique_lock<std::mutex> lock(mutex_);
  // A stop request is looked at while waiting: the workers notice it too, but may be in
  // the middle of a long realization.
  while (!changed_.wait_for(lock, std::chrono::milliseconds(20), [&] {
    return failure_ || stopRequested() || (slot.ready && slot.realizationIndex == realizationIndex);
  })) {
    lock.unlock();
    if (whileWaiting) whileWaiting();
    lock.lock();
  }
  if (stopRequested()) {
    lock.unlock();
    throwIfStopRequested();
  }
  if (failure_) std::rethrow_exception(failure_);
  // The workers of the other ready slots wait until theirs are taken, after this one, and
  // the helpers of every ready slot's pass have ended: as many may be started for this
  // one, so that no more threads run at once than while the passes ran.
  int ended = 0;
  for (const auto& other : slots_) ended += other->ready ? other->passThreads - 1 : 0;
  slot.threads = std::clamp(1 + ended, 1, std::max(inputs_.threadBudget, 1));
  return slot;
}

void RealizationPipeline::release(RealizationSlot& slot) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot.ready = false;
  }
  changed_.notify_all();
}

void RealizationPipeline::work(int worker) {
  const ScopedStopFlag stop(stopFlag_);
  const int stride = static_cast<int>(slots_.size());
  RealizationSlot& slot = *slots_[static_cast<std::size_t>(worker)];
  try {
    if (worker < local_.localCount()) sizeSlot(inputs_, slot, threadsForRealization(inputs_, local_, stride, worker));
    for (int j = worker; j < local_.localCount(); j += stride) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !slot.ready; });
        if (stopping_) return;
      }
      throwIfStopRequested();
      produceRealization(inputs_, local_.realization(j), slot, threadsForRealization(inputs_, local_, stride, j));
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.ready = true;
      }
      changed_.notify_all();
    }
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    changed_.notify_all();
  }
}

void produceRealizations(const RunInputs& inputs, int threadCount, const LocalRealizations& local,
                         const std::function<void(RealizationSlot&)>& consume,
                         const std::function<void()>& whileWaiting) {
  if (local.localCount() == 0) return;
  // A caller that must be called while the run waits gets the pipeline even with one
  // worker, so that its thread is free for that during a long realization.
  if (threadCount <= 1 && !whileWaiting) {
    auto slot = makeSlot(inputs, threadsForRealization(inputs, local, 1, 0));
    for (int j = 0; j < local.localCount(); ++j) {
      throwIfStopRequested();
      produceRealization(inputs, local.realization(j), *slot, threadsForRealization(inputs, local, 1, j));
      consume(*slot);
    }
    return;
  }
  RealizationPipeline pipeline(inputs, threadCount, local);
  for (int j = 0; j < local.localCount(); ++j) {
    RealizationSlot& slot = pipeline.take(j, whileWaiting);
    consume(slot);
    pipeline.release(slot);
  }
}

}  // namespace catfield
