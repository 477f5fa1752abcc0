// A grid file's writer: its rows composed in pieces on one thread, or in bands on several, and written in order.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/grid_types.hpp"
#include "output/grid_layout.hpp"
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

// How far writeGridBands got: `complete` when the file holds its whole text; otherwise
// a write failed with `error` (a system error number), or with 0 a stop was requested
// before the text was complete.
struct GridBandsOutcome {
  bool complete = false;
  int error = 0;
};

// Writes the file's text, the bytes composeGridText gives, into its descriptor on up to
// `threads` threads, the calling one among them (fewer where no more can be started).
// The rows are composed in bands of about a megabyte, several at once, and the bands are
// written in row order, so the file gets one plain sequential write per band whatever the
// number of threads. Syncing, closing and publishing stay with the caller.
GridBandsOutcome writeGridBands(const BandedGridFile& file, int threads);

// Writes the whole text of `file` and closes it, which puts it under its name. On one
// thread the rows are composed one at a time and written in pieces; on several, in bands
// (writeGridBands). Either way the file holds the same bytes, and is the only one the
// writer has open, so what a folder keeps after a failure does not depend on the threads.
// A stop request or a failed write ends it with the file removed.
void writeGridFile(const BandedGridFile& file, int threads);

// Writes the realization over columns 1..columns, rows 1..rows to the first free
// REALIZnn.TXT (renderRealizationText's bytes) on `threads` threads; with no free name
// nothing is written.
void writeRealizationFile(ByteGridView realization, int columns, int rows, int cellSize, int threads = 1);
// Writes a realization file's text, already composed, to the first free REALIZnn.TXT;
// nothing when there is none.
void writeRealizationText(const std::string& text);

}  // namespace catfield
