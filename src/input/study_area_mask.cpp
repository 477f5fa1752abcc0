// Reads and checks MASK.TXT against the sample grid, where the file exists.
// SPDX-License-Identifier: MIT
#include "input/study_area_mask.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/file_operations.hpp"
#include "core/run_error.hpp"

namespace catfield {

// Takes the extents first, then a two-value header, then one group per row, so each mask row must
// start on a new line. A throw can leave `mask` partly filled.
void readMaskFrom(FreeFormatReader& reader, int sampleColumns, int sampleRows, StudyAreaMask& mask) {
  reader.beginGroup();
  reader.readInteger(mask.columns);
  reader.readInteger(mask.rows);
  // Taken after the second read, so a wrong column count is also reported on the line of the row
  // count.
  const int extentLine = reader.valueLine();
  reader.endGroup();
  if (mask.columns != sampleColumns || mask.rows != sampleRows) {
    throw RunError("reading", reader.fileName(), extentLine,
                   "the mask is " + std::to_string(mask.columns) + " x " + std::to_string(mask.rows) +
                       " cells (columns x rows) but SAMPLES.TXT is " + std::to_string(sampleColumns) + " x " +
                       std::to_string(sampleRows) + "; they must be the same");
  }
  // Both header values land in one variable and are dropped, but they must still parse as
  // integers.
  std::int32_t ignored = 0;
  reader.beginGroup();
  reader.readInteger(ignored);
  reader.readInteger(ignored);
  reader.endGroup();

  const auto columns = static_cast<std::size_t>(sampleColumns);
  mask.inside.assign(columns * static_cast<std::size_t>(sampleRows), 0);
  mask.insideCount = 0;
  for (int row = 1; row <= sampleRows; ++row) {
    reader.beginGroup();
    for (int column = 1; column <= sampleColumns; ++column) {
      // Starts at 0 for each cell because a null value or a slash leaves the target as it is: with
      // four columns, `1 1/` gives 1 1 0 0.
      std::int32_t value = 0;
      reader.readInteger(value);
      if (value != 0 && value != 1) {
        throw RunError("reading", reader.fileName(), reader.valueLine(),
                       "mask value " + std::to_string(value) + " at column " + std::to_string(column) + ", row " +
                           std::to_string(row) + " is not allowed (1 inside the study area, 0 outside)");
      }
      // Rows are outer: with 4 columns, column 3 of row 2 goes to index 1 * 4 + 2 = 6.
      mask.inside[static_cast<std::size_t>(row - 1) * columns + static_cast<std::size_t>(column - 1)] =
          static_cast<std::uint8_t>(value);
      // The value is 0 or 1 here, so adding it counts the inside cells.
      mask.insideCount += value;
    }
    reader.endGroup();
  }
  if (mask.insideCount == 0) {
    throw RunError("reading", reader.fileName(), 0,
                   "the mask holds no cell of the study area (every value is 0); at least one must be 1");
  }
}

std::optional<StudyAreaMask> readMaskIfPresent(int sampleColumns, int sampleRows, const std::string& path) {
  const int descriptor = fileops::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    // Only a missing file means "no mask"; unlike InputFile, nothing is created in its place.
    if (errno == ENOENT) return std::nullopt;
    throw RunError("opening", path, 0, "the file cannot be opened", std::strerror(errno));
  }
  struct stat info {};
  // Opening a directory read-only succeeds, so it has to be caught here.
  if (::fstat(descriptor, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(descriptor);
    throw RunError("opening", path, 0, "the name is a directory, not a file");
  }
  // Closes the file on return and when reading throws. A null stream runs no deleter, so the
  // descriptor is then closed by hand.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(::fdopen(descriptor, "rb"), &std::fclose);
  if (!stream) {
    // Saved first, since `close` may change errno.
    const int error = errno;
    ::close(descriptor);
    throw RunError("opening", path, 0, "the file cannot be opened", std::strerror(error));
  }
  FreeFormatReader reader(stream.get(), path);
  StudyAreaMask mask;
  readMaskFrom(reader, sampleColumns, sampleRows, mask);
  return mask;
}

}  // namespace catfield
