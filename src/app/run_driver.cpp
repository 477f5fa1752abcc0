#include "app/run_driver.hpp"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/rank_transport.hpp"
#include "core/congruential_generator.hpp"
#include "core/grid_types.hpp"
#include "core/process_memory.hpp"
#include "core/processor_count.hpp"
#include "core/run_error.hpp"
#include "core/stop_request.hpp"
#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"
#include "input/study_area_mask.hpp"
#include "output/aggregation.hpp"
#include "output/numbered_files.hpp"
#include "output/proportions_report.hpp"
#include "output/text_rendering.hpp"
#include "sim/fast_pass.hpp"

namespace catfield {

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
  fastSimulationPass(inputs.parameters, inputs.tables, inputs.sampleLists, generator,
                     slot.workspace);
  slot.realizationIndex = realizationIndex;
  const RunParameters& p = inputs.parameters;
  if (workerComposesFile(p)) {
    slot.fileText.clear();
    renderRealizationText(slot.fileText, realizationOf(inputs, slot), p.outputColumns, p.outputRows, p.cellSize);
  }
}

// The progress line of realization r.
void announceRealization(std::FILE* console, std::string& line, int realizationIndex) {
  line.clear();
  writeFreeFormatLine(line, " REALIZATION", realizationIndex, LineForm::Console);
  writeConsole(console, line);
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
  announceRealization(console, line, slot.realizationIndex);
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

// The realizations this rank produces: first, first + stride, ... up to the count. A run
// of one rank produces them all; with P ranks, rank p produces p + 1, p + 1 + P, ...
struct LocalRealizations {
  int first = 1;
  int stride = 1;
  int count = 0;  // the run's realizationCount, at least 0
  int localCount() const { return count < first ? 0 : (count - first) / stride + 1; }
  int realization(int localIndex) const { return first + localIndex * stride; }
};

// Worker w produces the local realizations w, w + T, ... into its own slot, each once the
// main thread has consumed the one before; the main thread takes the slots in turn, so
// files, aggregates and console lines stay in realization order.
class RealizationPipeline {
 public:
  RealizationPipeline(const RunInputs& inputs, int threadCount, LocalRealizations local)
      : inputs_(inputs), local_(local), slots_(static_cast<std::size_t>(std::max(threadCount, 1))) {
    for (auto& slot : slots_) slot = makeSlot(inputs);
    for (int worker = 0; worker < static_cast<int>(slots_.size()); ++worker) {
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

  // Waits for local realization j and returns its slot; release() hands the slot back.
  // `whileWaiting` runs every few milliseconds meanwhile (it may throw).
  template <typename WhileWaiting>
  RealizationSlot& take(int localIndex, WhileWaiting whileWaiting) {
    RealizationSlot& slot = *slots_[static_cast<std::size_t>(localIndex) % slots_.size()];
    const int realizationIndex = local_.realization(localIndex);
    std::unique_lock<std::mutex> lock(mutex_);
    // A signal that asks the run to stop is looked at while waiting: the workers notice
    // it too, but may be in the middle of a long realization.
    while (!changed_.wait_for(lock, std::chrono::milliseconds(20), [&] {
      return failure_ || stopSignal() != 0 || (slot.ready && slot.realizationIndex == realizationIndex);
    })) {
      lock.unlock();
      whileWaiting();
      lock.lock();
    }
    if (stopSignal() != 0) {
      lock.unlock();
      throwIfStopRequested();
    }
    if (failure_) std::rethrow_exception(failure_);
    return slot;
  }
  RealizationSlot& take(int localIndex) {
    return take(localIndex, [] {});
  }

  void release(RealizationSlot& slot) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.ready = false;
    }
    changed_.notify_all();
  }

 private:
  void work(int worker) {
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
        produceRealization(inputs_, local_.realization(j), slot);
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
  LocalRealizations local_;
  std::vector<std::unique_ptr<RealizationSlot>> slots_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::exception_ptr failure_;
};

// The inputs as rank 0 read them, packed for the other ranks.
class Packer {
 public:
  template <typename T>
  void put(const T& value) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    data.insert(data.end(), bytes, bytes + sizeof(T));
  }
  template <typename T>
  void putVector(const std::vector<T>& values) {
    put(static_cast<std::uint64_t>(values.size()));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(values.data());
    data.insert(data.end(), bytes, bytes + values.size() * sizeof(T));
  }
  std::vector<std::uint8_t> data;
};

class Unpacker {
 public:
  explicit Unpacker(const std::vector<std::uint8_t>& data) : data_(data) {}
  template <typename T>
  void get(T& value) {
    std::memcpy(&value, data_.data() + at_, sizeof(T));
    at_ += sizeof(T);
  }
  template <typename T>
  void getVector(std::vector<T>& values) {
    std::uint64_t size = 0;
    get(size);
    values.resize(size);
    std::memcpy(values.data(), data_.data() + at_, size * sizeof(T));
    at_ += size * sizeof(T);
  }

 private:
  const std::vector<std::uint8_t>& data_;
  std::size_t at_ = 0;
};

std::vector<std::uint8_t> packInputs(const RunInputs& inputs) {
  Packer packer;
  packer.put(inputs.parameters);
  packer.put(inputs.transitions.categoryCount);
  packer.putVector(inputs.transitions.slotOfLag);
  packer.putVector(inputs.transitions.values);
  const SampleGrid& samples = inputs.samples;
  packer.put(samples.sampleColumns);
  packer.put(samples.sampleRows);
  packer.putVector(samples.values);
  packer.put(static_cast<std::uint8_t>(inputs.mask ? 1 : 0));
  if (inputs.mask) {
    packer.put(inputs.mask->insideCount);
    packer.putVector(inputs.mask->inside);
  }
  return std::move(packer.data);
}

void unpackInputs(const std::vector<std::uint8_t>& data, RunInputs& inputs) {
  Unpacker unpacker(data);
  unpacker.get(inputs.parameters);
  unpacker.get(inputs.transitions.categoryCount);
  unpacker.getVector(inputs.transitions.slotOfLag);
  unpacker.getVector(inputs.transitions.values);
  SampleGrid& samples = inputs.samples;
  unpacker.get(samples.sampleColumns);
  unpacker.get(samples.sampleRows);
  unpacker.getVector(samples.values);
  std::uint8_t hasMask = 0;
  unpacker.get(hasMask);
  if (hasMask != 0) {
    StudyAreaMask mask;
    mask.columns = samples.sampleColumns;
    mask.rows = samples.sampleRows;
    unpacker.get(mask.insideCount);
    unpacker.getVector(mask.inside);
    inputs.mask = std::move(mask);
  }
}

// The sample values and the transition values as read, once the cell lists and the
// draw's tables are made from them (and rank 0 has packed the inputs for the other ranks):
// the run's peak memory is lower without them.
void releaseSampleValues(RunInputs& inputs) { std::vector<std::int32_t>().swap(inputs.samples.values); }
void releaseTransitionValues(RunInputs& inputs) { std::vector<float>().swap(inputs.transitions.values); }
void releaseReadValues(RunInputs& inputs) {
  releaseSampleValues(inputs);
  releaseTransitionValues(inputs);
}

// Everything every rank derives from the inputs the same way. Unless they are kept, the
// values as read are released as soon as what is made from them is.
void prepareInputs(RunInputs& inputs, bool keepReadValues) {
  inputs.sampleLists = buildSampleCellLists(inputs.samples, inputs.maskOrNull());
  if (!keepReadValues) releaseSampleValues(inputs);
  inputs.tables = makeFastPassTables(inputs.parameters, inputs.transitions, inputs.samples.sampleColumns,
                                     inputs.samples.sampleRows);
  if (!keepReadValues) releaseTransitionValues(inputs);
  inputs.firstState = firstGeneratorState(inputs.parameters.seed);
}

std::unique_ptr<RunInputs> readInputs(std::FILE* warnings, bool keepReadValues) {
  auto inputs = std::make_unique<RunInputs>();
  readParameters(inputs->parameters, inputs->transitions);
  readSamples(inputs->parameters.categoryCount, inputs->samples);
  inputs->mask = readMaskIfPresent(inputs->samples.sampleColumns, inputs->samples.sampleRows);
  prepareInputs(*inputs, keepReadValues);
  if (inputs->sampleLists.ignoredSamples > 0) {
    std::fprintf(warnings, "catfield: warning: %lld sample value%s outside the study area of MASK.TXT %s ignored\n",
                 static_cast<long long>(inputs->sampleLists.ignoredSamples),
                 inputs->sampleLists.ignoredSamples == 1 ? "" : "s",
                 inputs->sampleLists.ignoredSamples == 1 ? "is" : "are");
  }
  return inputs;
}

int workerCountFor(const RunInputs& inputs, int threadCount, const LocalRealizations& local) {
  if (threadCount <= 0) threadCount = availableProcessorCount();
  return plannedWorkerCount(inputs, std::min(threadCount, std::max(local.localCount(), 1)));
}

RunAggregates makeAggregates(const RunInputs& inputs) {
  const RunParameters& p = inputs.parameters;
  return makeRunAggregates(p.categoryCount, p.outputColumns, p.outputRows, inputs.samples.sampleColumns,
                           inputs.samples.sampleRows, p.realizationCount, inputs.sampleLists.totalCells,
                           inputs.maskOrNull());
}

// The summaries after the last realization, on rank 0. The draw's tables are needed no
// more then, and are released before the summaries' buffers are allocated.
void summarise(RunInputs& inputs, const RunAggregates& aggregates, std::FILE* console, std::FILE* warnings) {
  inputs.tables = FastPassTables{};
  const RunParameters& parameters = inputs.parameters;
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

// A run on one rank: every realization here.
void runAlone(RunInputs& inputs, std::FILE* console, std::FILE* warnings, int threadCount) {
  const LocalRealizations local{1, 1, std::max(inputs.parameters.realizationCount, 0)};
  threadCount = workerCountFor(inputs, threadCount, local);
  RunAggregates aggregates = makeAggregates(inputs);
  std::string line;
  if (threadCount <= 1) {
    if (local.localCount() > 0) {
      auto slot = makeSlot(inputs);
      for (int r = 1; r <= local.count; ++r) {
        throwIfStopRequested();
        produceRealization(inputs, r, *slot);
        consumeRealization(inputs, *slot, aggregates, console, line);
      }
    }
  } else {
    RealizationPipeline pipeline(inputs, threadCount, local);
    for (int r = 1; r <= local.count; ++r) {
      RealizationSlot& slot = pipeline.take(r - 1);
      consumeRealization(inputs, slot, aggregates, console, line);
      pipeline.release(slot);
    }
  }
  summarise(inputs, aggregates, console, warnings);
}

// What an owner sends rank 0 about a realization before its cells: whether it is valid
// and its shares.
std::vector<std::uint8_t> packSummary(const RunAggregates& aggregates, int realizationIndex, bool valid) {
  Packer packer;
  packer.put(static_cast<std::uint8_t>(valid ? 1 : 0));
  const auto n = static_cast<std::size_t>(aggregates.categoryCount);
  const float* shares = aggregates.shareRow(realizationIndex);
  for (std::size_t k = 0; k < n; ++k) packer.put(shares[k]);
  return std::move(packer.data);
}

// A failure on a rank other than 0, as a message: rank 0 reports it as its own.
std::vector<std::uint8_t> packFailure(const RunError& error) {
  const std::string text = error.operation + '\0' + error.file + '\0' + error.message + '\0' + error.reason;
  return {text.begin(), text.end()};
}

RunError unpackFailure(const std::vector<std::uint8_t>& data, int rank) {
  std::vector<std::string> fields(1);
  for (std::uint8_t byte : data) {
    if (byte == 0) {
      fields.emplace_back();
    } else {
      fields.back() += static_cast<char>(byte);
    }
  }
  fields.resize(4);
  return RunError(fields[0], fields[1], 0, fields[2] + " (on rank " + std::to_string(rank) + ")", fields[3]);
}

// Rank 0 looks for another rank's failure while it waits.
void throwIfAnotherRankFailed() {
  int sender = 0;
  std::size_t size = 0;
  if (!messageWaiting(-1, TAG_FAILURE, sender, size)) return;
  std::vector<std::uint8_t> data(size);
  receiveBytes(sender, TAG_FAILURE, data.data(), size);
  throw unpackFailure(data, sender);
}

// Waits for a message, looking at signals and, on rank 0, at other ranks' failures.
std::size_t waitForMessage(int from, int tag, const std::function<void()>& whileWaiting) {
  int sender = 0;
  std::size_t size = 0;
  while (!messageWaiting(from, tag, sender, size)) {
    throwIfStopRequested();
    whileWaiting();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return size;
}

void tellEveryRank(const RankTransport& transport, std::int32_t status) {
  for (int rank = 1; rank < transport.size; ++rank) sendBytes(rank, TAG_END, &status, sizeof status);
}

// Every rank's counts of its valid realizations, summed into rank 0's.
void sumCounts(const RankTransport& transport, RunAggregates& aggregates) {
  sumCountsOnRankZero(transport, aggregates.counts.data(),
                      aggregates.counts.size() / static_cast<std::size_t>(aggregates.countBytes), aggregates.countBytes);
}

// Rank 0 of several: realization r comes from rank (r - 1) mod P. Its own share it
// simulates as a run alone does; for every other realization it asks the owner, in
// realization order, for its validity and shares and, when it gets a file, its cells,
// so that it holds at most one realization of another rank at a time.
void runAsRankZero(const RankTransport& transport, RunInputs& inputs, std::FILE* console, std::FILE* warnings,
                   int threadCount) {
  const int ranks = transport.size;
  const int count = std::max(inputs.parameters.realizationCount, 0);
  const LocalRealizations local{1, ranks, count};
  threadCount = workerCountFor(inputs, threadCount, local);
  RunAggregates aggregates = makeAggregates(inputs);
  const RunParameters& p = inputs.parameters;
  const auto n = static_cast<std::size_t>(p.categoryCount);
  std::vector<std::uint8_t> cells;
  std::vector<std::uint8_t> summary;
  std::vector<float> shares(n);
  std::string line;
  {
    RealizationPipeline pipeline(inputs, threadCount, local);
    for (int r = 1; r <= count; ++r) {
      const int owner = (r - 1) % ranks;
      if (owner == 0) {
        RealizationSlot& slot = pipeline.take((r - 1) / ranks, throwIfAnotherRankFailed);
        consumeRealization(inputs, slot, aggregates, console, line);
        pipeline.release(slot);
        continue;
      }
      const std::int32_t request[2] = {r, findFreeNumberedName(REALIZATION_PREFIX) ? 1 : 0};
      sendBytes(owner, TAG_REQUEST, request, sizeof request);
      summary.resize(waitForMessage(owner, TAG_SUMMARY, throwIfAnotherRankFailed));
      receiveBytes(owner, TAG_SUMMARY, summary.data(), summary.size());
      if (request[1] != 0) {
        cells.resize(static_cast<std::size_t>(inputs.samples.cellCount()));
        waitForMessage(owner, TAG_CELLS, throwIfAnotherRankFailed);
        receiveBytes(owner, TAG_CELLS, cells.data(), cells.size());
        writeRealizationFile(ByteGridView{cells.data(), inputs.samples.sampleColumns, inputs.samples.sampleRows},
                             p.outputColumns, p.outputRows, p.cellSize);
      }
      std::memcpy(shares.data(), summary.data() + 1, n * sizeof(float));
      recordRealization(aggregates, r, summary[0] != 0, shares.data());
      announceRealization(console, line, r);
    }
  }
  tellEveryRank(transport, 0);
  sumCounts(transport, aggregates);
  summarise(inputs, aggregates, console, warnings);
}

// Another rank: simulates its share, answers rank 0's requests in order, and adds its
// valid realizations' counts to the sums at the end. It opens nothing in the folder.
void runAsOtherRank(const RankTransport& transport, const RunInputs& inputs, int threadCount) {
  const int count = std::max(inputs.parameters.realizationCount, 0);
  const LocalRealizations local{transport.rank + 1, transport.size, count};
  RunAggregates aggregates = makeAggregates(inputs);
  bool ended = false;  // rank 0 has said to go on to the sums
  // Rank 0's word at the end: go on to the sums, or stop (an error there).
  const auto receiveEnd = [&] {
    std::int32_t endStatus = 0;
    receiveBytes(0, TAG_END, &endStatus, sizeof endStatus);
    if (endStatus != 0) throw RunError("stopping", "the run", 0, "rank 0 ended the run");
    ended = true;
  };
  const auto stopWhenRankZeroEnds = [&] {
    int sender = 0;
    std::size_t size = 0;
    if (messageWaiting(0, TAG_END, sender, size)) receiveEnd();
  };
  if (local.localCount() > 0) {
    threadCount = workerCountFor(inputs, threadCount, local);
    RealizationPipeline pipeline(inputs, threadCount, local);
    for (int j = 0; j < local.localCount(); ++j) {
      const int r = local.realization(j);
      RealizationSlot& slot = pipeline.take(j, stopWhenRankZeroEnds);
      const ByteGridView realization = realizationOf(inputs, slot);
      const bool valid = accumulateRealization(aggregates, realization, r);
      waitForMessage(0, TAG_REQUEST, stopWhenRankZeroEnds);
      std::int32_t request[2] = {0, 0};
      receiveBytes(0, TAG_REQUEST, request, sizeof request);
      if (request[0] != r) throw RunError("stopping", "the run", 0, "rank 0 asked for another realization");
      const std::vector<std::uint8_t> summary = packSummary(aggregates, r, valid);
      sendBytes(0, TAG_SUMMARY, summary.data(), summary.size());
      if (request[1] != 0) sendBytes(0, TAG_CELLS, slot.workspace.categories.data(), slot.workspace.categories.size());
      pipeline.release(slot);
    }
  }
  if (!ended) {
    waitForMessage(0, TAG_END, [] {});
    receiveEnd();
  }
  sumCounts(transport, aggregates);
}

void runOnRanks(const RankTransport& transport, std::FILE* console, std::FILE* warnings, int threadCount) {
  if (transport.size <= 1) {
    runAlone(*readInputs(warnings, false), console, warnings, threadCount);
    return;
  }
  // Rank 0 reads the inputs and reports their errors; every rank learns whether to go on.
  std::unique_ptr<RunInputs> inputs;
  std::vector<std::uint8_t> packed;
  std::optional<RunError> readingError;
  if (transport.rank == 0) {
    try {
      inputs = readInputs(warnings, true);
      packed = packInputs(*inputs);
      releaseReadValues(*inputs);
    } catch (const RunError& error) {
      readingError = error;
      packed.clear();
    }
  }
  broadcastBytes(transport, packed);
  if (packed.empty()) {
    if (readingError) throw *readingError;
    throw RunError("stopping", "the run", 0, "rank 0 could not read the inputs");
  }
  if (transport.rank == 0) {
    try {
      runAsRankZero(transport, *inputs, console, warnings, threadCount);
    } catch (const RunError& error) {
      // The other ranks stop too; one that no longer listens is ended by the launcher
      // when this process leaves. A signal has reached every rank through the launcher
      // already, and may mean that a rank has died: nothing is sent then.
      if (error.exitStatus == 1) tellEveryRank(transport, 1);
      throw;
    }
    return;
  }
  inputs = std::make_unique<RunInputs>();
  unpackInputs(packed, *inputs);
  prepareInputs(*inputs, false);
  try {
    runAsOtherRank(transport, *inputs, threadCount);
  } catch (const RunError& error) {
    if (error.exitStatus == 1 && error.operation != "stopping") {
      const std::vector<std::uint8_t> failure = packFailure(error);
      sendBytes(0, TAG_FAILURE, failure.data(), failure.size());
    }
    throw;
  }
}

}  // namespace

void runCatfield(std::FILE* console, std::FILE* warnings, int threadCount, const RankTransport& transport) {
  try {
    runOnRanks(transport, console, warnings, threadCount);
  } catch (const std::bad_alloc&) {
    // Every file in the making has been removed while the stack unwound.
    RunError error("allocating", "memory", 0, "the run ran out of memory; no file was left half-written");
    if (transport.rank != 0) {
      const std::vector<std::uint8_t> failure = packFailure(error);
      sendBytes(0, TAG_FAILURE, failure.data(), failure.size());
    }
    throw error;
  }
}

void runCatfield(std::FILE* console, std::FILE* warnings, int threadCount) {
  runCatfield(console, warnings, threadCount, RankTransport{});
}

}  // namespace catfield
