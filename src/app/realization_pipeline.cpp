// The run's prepared inputs and the pipeline of realizations: workers simulate, the calling thread takes them in order.
#include "app/realization_pipeline.hpp"

#include <algorithm>
#include <chrono>

#include "core/congruential_generator.hpp"
#include "core/process_memory.hpp"
#include "core/processor_count.hpp"
#include "core/run_error.hpp"
#include "core/stop_request.hpp"
#include "output/numbered_files.hpp"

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

// The stack of a worker thread, which its address space holds besides the workspace.
constexpr std::int64_t WORKER_STACK_BYTES = std::int64_t{8} << 20;
// The calling thread's buffers for composing files in pieces.
constexpr std::int64_t PIECE_BUFFER_BYTES = std::int64_t{16} << 20;

// The number of workers the memory the process may use holds (at most `wanted`); ends
// the run when not even one fits.
int plannedWorkerCount(const RunInputs& inputs, int wanted) {
  const RunParameters& p = inputs.parameters;
  const std::int64_t shared =
      runAggregatesBytes(p.categoryCount, p.outputColumns, p.outputRows, inputs.samples.sampleColumns,
                         inputs.samples.sampleRows, p.realizationCount) +
      PIECE_BUFFER_BYTES + inputs.resultBytes;
  const std::int64_t perWorker =
      fastPassWorkspaceBytes(inputs.samples.sampleColumns, inputs.samples.sampleRows, p.searchRadius) +
      WORKER_STACK_BYTES + (workerComposesFile(inputs) ? realizationFileBytes(p.outputColumns, p.outputRows) : 0);
  const AvailableMemory available = availableMemory(readMemoryLimits());
  const int workers = workersThatFit(shared, perWorker, std::max(wanted, 1), available);
  if (workers == 0) {
    throw RunError("starting", "the run", 0,
                   "it needs " + describeBytes(shared + perWorker) + " of memory (" + describeBytes(shared) +
                       " for the summaries and " + describeBytes(perWorker) + " for one realization) but only " +
                       describeBytes(*available.bytes) + " are available, limited by " + available.limitedBy);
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

std::unique_ptr<RealizationSlot> makeSlot(const RunInputs& inputs) {
  auto slot = std::make_unique<RealizationSlot>();
  slot->workspace =
      makeFastPassWorkspace(inputs.samples.sampleColumns, inputs.samples.sampleRows, inputs.parameters.searchRadius);
  return slot;
}

void produceRealization(const RunInputs& inputs, int realizationIndex, RealizationSlot& slot, int threads) {
  CongruentialGenerator generator{realizationStartState(inputs, realizationIndex)};
  setPassThreads(slot.workspace, threads);
  fastSimulationPass(inputs.parameters, inputs.tables, inputs.sampleLists, generator, slot.workspace);
  slot.realizationIndex = realizationIndex;
  const RunParameters& p = inputs.parameters;
  if (workerComposesFile(inputs)) {
    slot.fileText.clear();
    renderRealizationText(slot.fileText, realizationOf(inputs, slot), p.outputColumns, p.outputRows, p.cellSize);
  }
}

int workerCountFor(RunInputs& inputs, int threadCount, const LocalRealizations& local) {
  if (threadCount <= 0) threadCount = availableProcessorCount();
  const int workers = plannedWorkerCount(inputs, std::min(threadCount, std::max(local.localCount(), 1)));
  inputs.threadBudget = threadCount;
  return workers;
}

int threadsForRealization(const RunInputs& inputs, const LocalRealizations& local, int workers, int localIndex) {
  workers = std::max(workers, 1);
  const int round = localIndex / workers;
  const int running = std::min(workers, local.localCount() - round * workers);
  return std::clamp(inputs.threadBudget / std::max(running, 1), 1, MAX_PASS_THREADS);
}

RunAggregates makeAggregates(const RunInputs& inputs) {
  const RunParameters& p = inputs.parameters;
  return makeRunAggregates(p.categoryCount, p.outputColumns, p.outputRows, inputs.samples.sampleColumns,
                           inputs.samples.sampleRows, p.realizationCount, inputs.sampleLists.totalCells,
                           inputs.maskOrNull());
}

RealizationPipeline::RealizationPipeline(const RunInputs& inputs, int threadCount, LocalRealizations local)
    : inputs_(inputs),
      local_(local),
      stopFlag_(currentStopFlag()),
      slots_(static_cast<std::size_t>(std::max(threadCount, 1))) {
  for (auto& slot : slots_) slot = makeSlot(inputs);
  for (int worker = 0; worker < static_cast<int>(slots_.size()); ++worker) {
    threads_.emplace_back([this, worker] { work(worker); });
  }
}

RealizationPipeline::~RealizationPipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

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
    auto slot = makeSlot(inputs);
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
