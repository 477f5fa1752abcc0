// The run in a folder: inputs read from its files, realizations and summaries written to them, on one or many ranks.
// SPDX-License-Identifier: MIT
#include "app/run_driver.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/rank_transport.hpp"
#include "app/realization_pipeline.hpp"
#include "catfield/run.hpp"
#include "core/congruential_generator.hpp"
#include "core/file_operations.hpp"
#include "core/grid_types.hpp"
#include "core/process_memory.hpp"
#include "core/processor_count.hpp"
#include "core/run_error.hpp"
#include "core/shared_names.hpp"
#include "core/stop_request.hpp"
#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"
#include "input/study_area_mask.hpp"
#include "output/aggregation.hpp"
#include "output/grid_bands.hpp"
#include "output/numbered_files.hpp"
#include "output/output_errors.hpp"
#include "output/proportions_report.hpp"
#include "output/text_rendering.hpp"
#include "sim/fast_pass.hpp"

namespace catfield {

namespace {

void writeConsole(std::FILE* console, const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), console) != text.size() || std::fflush(console) != 0) {
    throw RunError("writing", "the standard output", 0, "the console cannot be written", std::strerror(errno));
  }
}

// The aggregates of a run that writes the folder's files, knowing the numbered files that
// were there before it, for the report of an earlier run's summaries.
RunAggregates makeFolderAggregates(const RunInputs& inputs) {
  RunAggregates aggregates = makeAggregates(inputs);
  aggregates.numberedFilesBefore = existingNumberedFiles();
  return aggregates;
}

// The progress line of realization r.
void announceRealization(std::FILE* console, std::string& line, int realizationIndex) {
  if (console == nullptr) return;
  line.clear();
  // The line's text is its leading blank and the word that readers of the console look for.
  static const std::string text = " " + std::string(REALIZATION_CONSOLE_WORD);
  writeFreeFormatLine(line, text, realizationIndex, LineForm::Console);
  writeConsole(console, line);
}

void warn(std::FILE* warnings, const std::string& text) {
  if (warnings != nullptr && !text.empty()) std::fprintf(warnings, "catfield: warning: %s\n", text.c_str());
}

// Takes a produced realization through its file, the aggregates and its progress line.
void consumeRealization(const RunInputs& inputs, const RealizationSlot& slot, RunAggregates& aggregates,
                        std::FILE* console, std::string& line) {
  const RunParameters& p = inputs.parameters;
  const ByteGridView realization = realizationOf(inputs, slot);
  writingOutputs([&] {
    if (workerComposesFile(inputs)) {
      writeRealizationText(slot.fileText);
    } else {
      writeRealizationFile(realization, p.outputColumns, p.outputRows, p.cellSize, slot.threads);
    }
  });
  accumulateRealization(aggregates, realization, slot.realizationIndex, slot.threads);
  announceRealization(console, line, slot.realizationIndex);
}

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

// `threadCount`: the run's thread budget (0: every processor), which the reading of the
// samples keeps to as well.
std::unique_ptr<RunInputs> readInputs(std::FILE* warnings, bool keepReadValues, int threadCount) {
  auto inputs = std::make_unique<RunInputs>();
  readParameters(inputs->parameters, inputs->transitions);
  const int processors = availableProcessorCount();
  readSamples(inputs->parameters.categoryCount, inputs->samples,
              threadCount > 0 ? std::min(threadCount, processors) : processors);
  inputs->mask = readMaskIfPresent(inputs->samples.sampleColumns, inputs->samples.sampleRows);
  prepareInputs(*inputs, keepReadValues);
  warn(warnings, ignoredSamplesWarning(*inputs));
  return inputs;
}

// The summaries after the last realization, on rank 0, on the run's whole thread budget
// as the memory plan allows (inputs.summaryThreads): the realizations are over. The draw's tables are needed no
// more then, and are released before the summaries' buffers are allocated.
void summarise(RunInputs& inputs, const RunAggregates& aggregates, std::FILE* console, std::FILE* warnings) {
  inputs.tables = FastPassTables{};
  const RunParameters& parameters = inputs.parameters;
  throwIfStopRequested();
  if (aggregates.validCount == 0) warn(warnings, noValidRealizationWarning());
  writingOutputs([&] {
    finishAggregation(aggregates, parameters.outputColumns, parameters.outputRows, parameters.cellSize,
                      inputs.summaryThreads);
    writeProportionsReport(aggregates);
  });
  if (console != nullptr) writeConsole(console, STOP_MESSAGE);
}

// A run on one rank: every realization here.
void runAlone(RunInputs& inputs, std::FILE* console, std::FILE* warnings, int threadCount, const RunHooks& hooks) {
  const LocalRealizations local{1, 1, std::max(inputs.parameters.realizationCount, 0)};
  threadCount = workerCountFor(inputs, threadCount, local, static_cast<bool>(hooks.whileWaiting));
  RunAggregates aggregates = makeFolderAggregates(inputs);
  std::string line;
  produceRealizations(
      inputs, threadCount, local,
      [&](RealizationSlot& slot) {
        consumeRealization(inputs, slot, aggregates, console, line);
        if (hooks.progress) hooks.progress(slot.realizationIndex, local.count);
      },
      hooks.whileWaiting);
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
                      aggregates.counts.size() / static_cast<std::size_t>(aggregates.countBytes),
                      aggregates.countBytes);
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
  RunAggregates aggregates = makeFolderAggregates(inputs);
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
void runAsOtherRank(const RankTransport& transport, RunInputs& inputs, int threadCount) {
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

void runOnRanks(const RankTransport& transport, std::FILE* console, std::FILE* warnings, int threadCount,
                const RunHooks& hooks) {
  if (transport.size <= 1) {
    runAlone(*readInputs(warnings, false, threadCount), console, warnings, threadCount, hooks);
    return;
  }
  // Rank 0 reads the inputs and reports their errors; every rank learns whether to go on.
  std::unique_ptr<RunInputs> inputs;
  std::vector<std::uint8_t> packed;
  std::optional<RunError> readingError;
  if (transport.rank == 0) {
    try {
      inputs = readInputs(warnings, true, threadCount);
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
    if (error.exitStatus == 1 && error.kind != ErrorKind::Stopped) {
      const std::vector<std::uint8_t> failure = packFailure(error);
      sendBytes(0, TAG_FAILURE, failure.data(), failure.size());
    }
    throw;
  }
}

// The memory error, told to rank 0 from any other rank. Every file in the making has
// been removed while the stack unwound.
[[noreturn]] void throwOutOfMemory(const RankTransport& transport) {
  RunError error("allocating", "memory", 0, "the run ran out of memory; no file was left half-written");
  if (transport.rank != 0) {
    const std::vector<std::uint8_t> failure = packFailure(error);
    sendBytes(0, TAG_FAILURE, failure.data(), failure.size());
  }
  throw error;
}

}  // namespace

void runCatfield(std::FILE* console, std::FILE* warnings, int threadCount, const RankTransport& transport,
                 const RunHooks& hooks) {
  try {
    runOnRanks(transport, console, warnings, threadCount, hooks);
  } catch (const std::bad_alloc&) {
    throwOutOfMemory(transport);
  } catch (const std::system_error& error) {
    // A thread that could not be started for want of memory or of threads.
    if (error.code() != std::errc::resource_unavailable_try_again) throw;
    throwOutOfMemory(transport);
  }
}

void runCatfield(std::FILE* console, std::FILE* warnings, int threadCount) {
  runCatfield(console, warnings, threadCount, RankTransport{});
}

void runFolder(const std::string& folder, const FolderRunOptions& options) {
  const ScopedRunFolder inFolder(folder);
  const ScopedStopFlag stop(options.stop);
  runCatfield(options.console, options.warnings, options.threads, RankTransport{},
              RunHooks{options.progress, options.whileWaiting});
}

}  // namespace catfield
