#include "app/run_driver.hpp"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/grid_types.hpp"
#include "core/process_memory.hpp"
#include "core/run_error.hpp"
#include "core/stop_request.hpp"
#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"
#include "input/study_area_mask.hpp"
#include "output/aggregation.hpp"
#include "output/numbered_files.hpp"
#include "output/proportions_report.hpp"
#include "output/text_rendering.hpp"
#include "sim/congruential_generator.hpp"
#include "sim/random_path.hpp"

namespace catfield {

int availableProcessorCount() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0) return std::max(1, CPU_COUNT(&mask));
  return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

namespace {

void writeConsole(std::FILE* console, const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), console) != text.size() || std::fflush(console) != 0) {
    throw RunError("writing", "the standard output", 0, "the console cannot be written",
                   std::strerror(errno));
  }
}

struct RunInputs {
  RunParameters parameters;
  TransitionTable transitions;
  SampleGrid samples;
  std::optional<StudyAreaMask> mask;
  SampleCellLists sampleLists;
  FastPassTables tables;
  std::int32_t firstState = 0;  // the generator state after its first step from the seed

  const StudyAreaMask* maskOrNull() const { return mask ? &*mask : nullptr; }
};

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

// One realization in the making: simulated by a worker, then written, accumulated and
// announced by the main thread in realization order.
struct RealizationSlot {
  FastPassWorkspace workspace;
  std::string fileText;  // the realization file, when the worker composed it
  int realizationIndex = 0;
  bool ready = false;
};

// A realization file up to this size is composed by the worker that made it, beside its
// workspace; a larger one is composed in pieces while it is written.
constexpr std::int64_t WORKER_TEXT_BYTES = std::int64_t{8} << 20;

bool workerComposesFile(const RunParameters& p) {
  return realizationFileBytes(p.outputColumns, p.outputRows) <= WORKER_TEXT_BYTES;
}

ByteGridView realizationOf(const RunInputs& inputs, const RealizationSlot& slot) {
  return {slot.workspace.categories.data(), inputs.samples.sampleColumns, inputs.samples.sampleRows};
}

std::unique_ptr<RealizationSlot> makeSlot(const RunInputs& inputs) {
  auto slot = std::make_unique<RealizationSlot>();
  slot->workspace = makeFastPassWorkspace(inputs.samples.sampleColumns, inputs.samples.sampleRows,
                                          inputs.parameters.searchRadius);
  return slot;
}

void produceRealization(const RunInputs& inputs, int realizationIndex, RealizationSlot& slot) {
  CongruentialGenerator generator{realizationStartState(inputs, realizationIndex)};
  fastSimulationPass(inputs.parameters, inputs.transitions, inputs.tables, inputs.sampleLists, generator,
                     slot.workspace);
  slot.realizationIndex = realizationIndex;
  const RunParameters& p = inputs.parameters;
  if (workerComposesFile(p)) {
    slot.fileText.clear();
    renderRealizationText(slot.fileText, realizationOf(inputs, slot), p.outputColumns, p.outputRows, p.cellSize);
  }
}

// Takes a produced realization through its file, the aggregates and its progress line.
void consumeRealization(const RunInputs& inputs, const RealizationSlot& slot, RunAggregates& aggregates,
                        std::FILE* console, std::string& line) {
  const RunParameters& p = inputs.parameters;
  const ByteGridView realization = realizationOf(inputs, slot);
  if (workerComposesFile(p)) {
    writeRealizationText(slot.fileText);
  } else {
    writeRealizationFile(realization, p.outputColumns, p.outputRows, p.cellSize);
  }
  accumulateRealization(aggregates, realization, slot.realizationIndex);
  line.clear();
  writeFreeFormatLine(line, " REALIZATION", slot.realizationIndex, LineForm::Console);
  writeConsole(console, line);
}

// The stack of a worker thread, which its address space holds besides the workspace.
constexpr std::int64_t WORKER_STACK_BYTES = std::int64_t{8} << 20;
// The main thread's buffers for composing files in pieces.
constexpr std::int64_t PIECE_BUFFER_BYTES = std::int64_t{16} << 20;

// The number of workers the memory the process may use holds (at most `wanted`); ends
// the run when not even one fits.
int plannedWorkerCount(const RunInputs& inputs, int wanted) {
  const RunParameters& p = inputs.parameters;
  const std::int64_t shared = runAggregatesBytes(p.categoryCount, p.outputColumns, p.outputRows,
                                                 inputs.samples.sampleColumns, inputs.samples.sampleRows,
                                                 p.realizationCount) +
                              PIECE_BUFFER_BYTES;
  const std::int64_t perWorker =
      fastPassWorkspaceBytes(inputs.samples.sampleColumns, inputs.samples.sampleRows, p.searchRadius) +
      WORKER_STACK_BYTES + (workerComposesFile(p) ? realizationFileBytes(p.outputColumns, p.outputRows) : 0);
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

// Worker w produces realizations w + 1, w + 1 + T, ... into its own slot, each once the
// main thread has consumed the one before; the main thread takes the slots in turn, so
// files, aggregates and console lines stay in realization order.
class RealizationPipeline {
 public:
  RealizationPipeline(const RunInputs& inputs, int threadCount)
      : inputs_(inputs), slots_(static_cast<std::size_t>(threadCount)) {
    for (auto& slot : slots_) slot = makeSlot(inputs);
    for (int worker = 0; worker < threadCount; ++worker) {
      threads_.emplace_back([this, worker] { work(worker); });
    }
  }

  ~RealizationPipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  RealizationPipeline(const RealizationPipeline&) = delete;
  RealizationPipeline& operator=(const RealizationPipeline&) = delete;

  // Waits for realization r and returns its slot; release() hands the slot back.
  RealizationSlot& take(int realizationIndex) {
    RealizationSlot& slot = slotFor(realizationIndex);
    std::unique_lock<std::mutex> lock(mutex_);
    // A signal that asks the run to stop is looked at while waiting: the workers notice
    // it too, but may be in the middle of a long realization.
    while (!changed_.wait_for(lock, std::chrono::milliseconds(20), [&] {
      return failure_ || stopSignal() != 0 || (slot.ready && slot.realizationIndex == realizationIndex);
    })) {
    }
    if (stopSignal() != 0) {
      lock.unlock();
      throwIfStopRequested();
    }
    if (failure_) std::rethrow_exception(failure_);
    return slot;
  }

  void release(RealizationSlot& slot) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.ready = false;
    }
    changed_.notify_all();
  }

 private:
  RealizationSlot& slotFor(int realizationIndex) {
    return *slots_[static_cast<std::size_t>(realizationIndex - 1) % slots_.size()];
  }

  void work(int worker) {
    const int count = inputs_.parameters.realizationCount;
    const int stride = static_cast<int>(slots_.size());
    RealizationSlot& slot = *slots_[static_cast<std::size_t>(worker)];
    try {
      for (int r = worker + 1; r <= count; r += stride) {
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [&] { return stopping_ || !slot.ready; });
          if (stopping_) return;
        }
        throwIfStopRequested();
        produceRealization(inputs_, r, slot);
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

  const RunInputs& inputs_;
  std::vector<std::unique_ptr<RealizationSlot>> slots_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::exception_ptr failure_;
};

}  // namespace

namespace {

void simulateAndSummarise(std::FILE* console, std::FILE* warnings, int threadCount) {
  auto inputs = std::make_unique<RunInputs>();
  RunParameters& parameters = inputs->parameters;
  readParameters(parameters, inputs->transitions);
  readSamples(parameters.categoryCount, inputs->samples);
  inputs->mask = readMaskIfPresent(inputs->samples.sampleColumns, inputs->samples.sampleRows);
  inputs->sampleLists = buildSampleCellLists(inputs->samples, inputs->maskOrNull());
  if (inputs->sampleLists.ignoredSamples > 0) {
    std::fprintf(warnings, "catfield: warning: %lld sample value%s outside the study area of MASK.TXT %s ignored\n",
                 static_cast<long long>(inputs->sampleLists.ignoredSamples),
                 inputs->sampleLists.ignoredSamples == 1 ? "" : "s",
                 inputs->sampleLists.ignoredSamples == 1 ? "is" : "are");
  }
  inputs->tables = makeFastPassTables(parameters, inputs->transitions, inputs->samples.sampleColumns,
                                      inputs->samples.sampleRows);
  inputs->firstState = firstGeneratorState(parameters.seed);

  const int realizationCount = std::max(parameters.realizationCount, 0);
  if (threadCount <= 0) threadCount = availableProcessorCount();
  threadCount = plannedWorkerCount(*inputs, std::min(threadCount, std::max(realizationCount, 1)));
  RunAggregates aggregates = makeRunAggregates(
      parameters.categoryCount, parameters.outputColumns, parameters.outputRows, inputs->samples.sampleColumns,
      inputs->samples.sampleRows, parameters.realizationCount, inputs->sampleLists.totalCells, inputs->maskOrNull());
  std::string line;

  if (threadCount <= 1) {
    if (realizationCount > 0) {
      auto slot = makeSlot(*inputs);
      for (int r = 1; r <= realizationCount; ++r) {
        throwIfStopRequested();
        produceRealization(*inputs, r, *slot);
        consumeRealization(*inputs, *slot, aggregates, console, line);
      }
    }
  } else {
    RealizationPipeline pipeline(*inputs, threadCount);
    for (int r = 1; r <= realizationCount; ++r) {
      RealizationSlot& slot = pipeline.take(r);
      consumeRealization(*inputs, slot, aggregates, console, line);
      pipeline.release(slot);
    }
  }

  throwIfStopRequested();
  if (aggregates.validCount == 0) {
    std::fputs(
        "catfield: warning: no realization was valid; the probability maps, OPCON.TXT, "
        "maxprob.TXT and the averages of proportions.txt carry no information\n",
        warnings);
  }
  finishAggregation(aggregates, parameters.outputColumns, parameters.outputRows, parameters.cellSize);
  writeProportionsReport(aggregates);
  writeConsole(console, STOP_MESSAGE);
}

}  // namespace

void runCatfield(std::FILE* console, std::FILE* warnings, int threadCount) {
  try {
    simulateAndSummarise(console, warnings, threadCount);
  } catch (const std::bad_alloc&) {
    // Every file in the making has been removed while the stack unwound.
    throw RunError("allocating", "memory", 0,
                   "the run ran out of memory; no file was left half-written");
  }
}

}  // namespace catfield
