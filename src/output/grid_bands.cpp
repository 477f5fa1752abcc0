// A grid file's writer: its rows composed in pieces on one thread, or in bands on several, and written in order.
// SPDX-License-Identifier: MIT
#include "output/grid_bands.hpp"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/stop_request.hpp"
#include "output/file_publishing.hpp"
#include "output/grid_layout.hpp"
#include "output/numbered_files.hpp"
#include "output/text_rendering.hpp"

namespace catfield {

namespace {

// The text of a band: large enough that a write is cheap against composing it, small
// enough that a buffer per thread adds nothing noticeable to the run's memory.
constexpr std::size_t BAND_BYTES = std::size_t{1} << 20;

class BandWriter {
 public:
  explicit BandWriter(const BandedGridFile& file)
      : file_(file), rowsPerBand_(std::max<std::size_t>(1, BAND_BYTES / std::max<std::size_t>(file.rowBytes, 1))) {
    writeGridHeader(header_, file.columns, file.rows, file.cellSize);
    const bool empty = file.columns <= 0 || file.rows <= 0;
    const auto rows = static_cast<std::size_t>(empty ? 0 : file.rows);
    bands_ = empty ? 1 : (rows + rowsPerBand_ - 1) / rowsPerBand_;
    largestBand_ = header_.size() + LINE_END.size() + std::min(rowsPerBand_, rows) * file.rowBytes;
  }

  std::size_t bandCount() const { return bands_; }

  void work() {
    std::string text;
    text.reserve(largestBand_);
    for (;;) {
      const std::size_t band = next_.fetch_add(1);
      if (band >= bands_ || ended()) return;
      if (stopRequested()) {
        end();
        return;
      }
      compose(band, text);
      std::unique_lock<std::mutex> lock(mutex_);
      // Only the band whose turn it is touches the file, so the write needs no lock.
      changed_.wait(lock, [&] { return written_ == band || ended_; });
      if (ended_) return;
      lock.unlock();
      const int descriptor = file_.file->descriptor();
      const int error = writeWhole(descriptor, text.data(), text.size());
      if (error == 0) startWriteback(descriptor, writtenBytes_, text.size());
      lock.lock();
      if (error == 0) {
        ++written_;
        writtenBytes_ += text.size();
      } else {
        error_ = error;
        ended_ = true;
      }
      lock.unlock();
      changed_.notify_all();
      if (error != 0) return;
    }
  }

  // Ends the work of every thread, as a stop or a failure that is no write's does.
  void end() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
  }

  GridBandsOutcome outcome() const { return {written_ == bands_, error_}; }

 private:
  // Starts putting a band on the disk while the next ones are composed, so that the sync
  // before the file takes its name finds little left to do. Only a hint: it changes
  // nothing the file holds, and a failure is met again by that sync.
  static void startWriteback(int descriptor, std::size_t offset, std::size_t size) {
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(descriptor, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
#else
    static_cast<void>(descriptor);
    static_cast<void>(offset);
    static_cast<void>(size);
#endif
  }

  bool ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }

  void compose(std::size_t band, std::string& text) const {
    text.clear();
    if (band == 0) text = header_;
    if (file_.columns <= 0 || file_.rows <= 0) {
      text += LINE_END;
      return;
    }
    const auto first = static_cast<int>(band * rowsPerBand_ + 1);
    const auto last = static_cast<int>(std::min((band + 1) * rowsPerBand_, static_cast<std::size_t>(file_.rows)));
    file_.appendRows(text, first, last);
  }

  const BandedGridFile& file_;
  const std::size_t rowsPerBand_;
  std::string header_;
  std::size_t bands_ = 0;
  std::size_t largestBand_ = 0;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t written_ = 0;  // the bands written so far, all before the others
  std::size_t writtenBytes_ = 0;
  int error_ = 0;
  bool ended_ = false;
};

}  // namespace

GridBandsOutcome writeGridBands(const BandedGridFile& file, int threads) {
  BandWriter writer(file);
  const std::size_t helpers =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), writer.bandCount()) - 1;
  std::mutex failureMutex;
  std::exception_ptr failure;
  const auto work = [&] {
    try {
      writer.work();
    } catch (...) {
      // Out of memory while composing: every thread ends and the caller rethrows it.
      std::lock_guard<std::mutex> lock(failureMutex);
      if (!failure) failure = std::current_exception();
      writer.end();
    }
  };
  const std::atomic<bool>* stopFlag = currentStopFlag();
  std::vector<std::thread> threadsStarted;
  threadsStarted.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      threadsStarted.emplace_back([&work, stopFlag] {
        const ScopedStopFlag stop(stopFlag);
        work();
      });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones started share the bands, with the same bytes
    }
  }
  work();
  for (std::thread& thread : threadsStarted) thread.join();
  if (failure) std::rethrow_exception(failure);
  return writer.outcome();
}

void writeGridFile(const BandedGridFile& file, int threads) {
  OutputFile& output = *file.file;
  if (threads <= 1) {
    composeGridText(
        output.buffer(), file.columns, file.rows, file.cellSize,
        [&](std::string& text, int row) { file.appendRows(text, row, row); }, [&output] { output.flushIfLarge(); });
  } else {
    const GridBandsOutcome outcome = writeGridBands(file, threads);
    if (!outcome.complete) {
      if (outcome.error != 0) output.failWriting(outcome.error);
      throwIfStopRequested();
      // The work ended short of the text, and no stop is asked for any more: an
      // incomplete file never takes its name.
      output.failWriting(EIO);
    }
  }
  output.close();
}

void writeRealizationFile(ByteGridView realization, int columns, int rows, int cellSize, int threads) {
  std::optional<OutputFile> file = OutputFile::createNumberedFile(REALIZATION_PREFIX);
  if (!file) return;
  writeGridFile({&*file, columns, rows, cellSize, categoryRowBytes(columns),
                 [&](std::string& text, int first, int last) {
                   for (int row = first; row <= last; ++row) appendByteGridRow(text, realization, row, columns);
                 }},
                threads);
}

void writeRealizationText(const std::string& text) {
  std::optional<OutputFile> file = OutputFile::createNumberedFile(REALIZATION_PREFIX);
  if (!file) return;
  file->buffer() = text;
  file->close();
}

}  // namespace catfield
