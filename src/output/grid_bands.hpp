// Grid files composed in bands of rows on several threads, each band in its own bounded buffer, written in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output/output_file.hpp"

namespace catfield {

// A grid file open for writing whose rows all take `rowBytes` bytes: the header of
// columns x rows, then appendRows(text, first, last) appends rows first..last to text.
// appendRows is called on several threads at once, for different rows.
struct BandedGridFile {
  OutputFile* file = nullptr;
  int columns = 0;
  int rows = 0;
  std::int32_t cellSize = 0;
  std::size_t rowBytes = 0;
  std::function<void(std::string& text, int firstRow, int lastRow)> appendRows;
};

// How far writeGridBands got: files [0, completeFiles) hold their whole text and are
// synced to the disk. The file completeFiles, where there is one, failed with `error` (a
// system error number), or with 0 when a stop was requested before it was complete;
// the files after it may be incomplete.
struct GridBandsOutcome {
  std::size_t completeFiles = 0;
  int error = 0;
};

// Writes each file's text, the bytes composeGridText gives, into its descriptor on up
// to `threads` threads, the calling one among them. The rows are composed in bands of a
// few megabytes, several bands of a file at once; each file's bands are written in row
// order, so every write goes through the file operations as a plain sequential write.
// A failure in a file ends the work on the files after it, not on those before it.
// Closing and publishing stay with the caller, in order.
GridBandsOutcome writeGridBands(const std::vector<BandedGridFile>& files, int threads);

}  // namespace catfield
