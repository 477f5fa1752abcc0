// Grid files composed in bands of rows on several threads, each band in its own bounded buffer, written in order.
#include "output/grid_bands.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/file_operations.hpp"
#include "core/stop_request.hpp"
#include "output/file_publishing.hpp"
#include "output/grid_layout.hpp"
#include "output/text_rendering.hpp"

namespace catfield {

namespace {

// The text of a band: large enough that a write is cheap against composing it, small
// enough that a buffer per thread adds nothing noticeable to the run's memory.
constexpr std::size_t BAND_BYTES = std::size_t{1} << 20;

struct Band {
  std::size_t file = 0;
  std::size_t number = 0;  // within its file, from 0; band 0 carries the header
  int firstRow = 1;
  int lastRow = 0;  // before firstRow for a file of no rows
};

struct FileProgress {
  std::size_t bands = 0;
  std::size_t written = 0;  // the bands written so far, all before the others
  int error = 0;
  std::string header;
};

class BandWriter {
 public:
  explicit BandWriter(const std::vector<BandedGridFile>& files) : files_(files), progress_(files.size()) {
    std::size_t mostBands = 0;
    for (std::size_t f = 0; f < files.size(); ++f) {
      const BandedGridFile& file = files[f];
      FileProgress& progress = progress_[f];
      writeGridHeader(progress.header, file.columns, file.rows, file.cellSize);
      progress.bands = file.columns <= 0 || file.rows <= 0
                           ? 1
                           : (static_cast<std::size_t>(file.rows) + rowsPerBand(f) - 1) / rowsPerBand(f);
      mostBands = std::max(mostBands, progress.bands);
      largestBand_ = std::max(
          largestBand_,
          progress.header.size() + LINE_END.size() +
              std::min<std::size_t>(rowsPerBand(f), static_cast<std::size_t>(std::max(file.rows, 0))) * file.rowBytes);
    }
    // Round by round across the files, so that threads spread over the files rather than
    // queue behind the bands of one.
    for (std::size_t number = 0; number < mostBands; ++number) {
      for (std::size_t f = 0; f < files.size(); ++f) {
        if (number >= progress_[f].bands) continue;
        Band band{f, number, 1, 0};
        if (files[f].columns > 0 && files[f].rows > 0) {
          const std::size_t rows = rowsPerBand(f);
          band.firstRow = static_cast<int>(number * rows + 1);
          band.lastRow =
              static_cast<int>(std::min<std::size_t>((number + 1) * rows, static_cast<std::size_t>(files[f].rows)));
        }
        bands_.push_back(band);
      }
    }
    firstFailed_ = files.size();
  }

  std::size_t bandCount() const { return bands_.size(); }

  void work() {
    std::string text;
    text.reserve(largestBand_);
    for (;;) {
      const std::size_t next = next_.fetch_add(1);
      if (next >= bands_.size() || abandoned()) return;
      const Band& band = bands_[next];
      if (band.file >= firstFailed_.load()) continue;
      if (stopRequested()) {
        abandon();
        return;
      }
      compose(band, text);
      std::unique_lock<std::mutex> lock(mutex_);
      FileProgress& progress = progress_[band.file];
      // Only the band whose turn it is touches its file, so the write needs no lock.
      changed_.wait(lock, [&] { return progress.written == band.number || band.file >= firstFailed_ || abandoned_; });
      if (band.file >= firstFailed_ || abandoned_) continue;
      lock.unlock();
      const int descriptor = files_[band.file].file->descriptor();
      int error = writeWhole(descriptor, text.data(), text.size());
      if (error == 0 && band.number + 1 == progress.bands && fileops::fsync(descriptor) != 0) error = errno;
      lock.lock();
      if (error == 0) {
        ++progress.written;
      } else {
        progress.error = error;
        if (band.file < firstFailed_) firstFailed_ = band.file;
      }
      lock.unlock();
      changed_.notify_all();
    }
  }

  // Ends the work of every thread, as a stop or a failure that is no file's does.
  void abandon() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      abandoned_ = true;
    }
    changed_.notify_all();
  }

  GridBandsOutcome outcome() const {
    for (std::size_t f = 0; f < progress_.size(); ++f) {
      if (progress_[f].written != progress_[f].bands) return {f, progress_[f].error};
    }
    return {progress_.size(), 0};
  }

 private:
  std::size_t rowsPerBand(std::size_t f) const {
    return std::max<std::size_t>(1, BAND_BYTES / std::max<std::size_t>(files_[f].rowBytes, 1));
  }

  bool abandoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return abandoned_;
  }

  void compose(const Band& band, std::string& text) const {
    const BandedGridFile& file = files_[band.file];
    text.clear();
    if (band.number == 0) text = progress_[band.file].header;
    if (file.columns <= 0 || file.rows <= 0) {
      text += LINE_END;
      return;
    }
    file.appendRows(text, band.firstRow, band.lastRow);
  }

  const std::vector<BandedGridFile>& files_;
  std::vector<FileProgress> progress_;
  std::vector<Band> bands_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> firstFailed_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool abandoned_ = false;
  std::size_t largestBand_ = 0;
};

}  // namespace

GridBandsOutcome writeGridBands(const std::vector<BandedGridFile>& files, int threads) {
  BandWriter writer(files);
  const std::size_t helpers = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)),
                                                    std::max<std::size_t>(writer.bandCount(), 1)) -
                              1;
  std::mutex failureMutex;
  std::exception_ptr failure;
  const auto work = [&] {
    try {
      writer.work();
    } catch (...) {
      // Out of memory while composing: every thread ends and the caller rethrows it.
      std::lock_guard<std::mutex> lock(failureMutex);
      if (!failure) failure = std::current_exception();
      writer.abandon();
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
      break;  // no more threads to be had: the ones started share the bands
    }
  }
  work();
  for (std::thread& thread : threadsStarted) thread.join();
  if (failure) std::rethrow_exception(failure);
  return writer.outcome();
}

}  // namespace catfield
