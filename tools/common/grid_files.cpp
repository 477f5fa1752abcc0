// The tools' readers of catfield's grid files and of grids in the samples layout.
// SPDX-License-Identifier: MIT
#include "common/grid_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

#include "common/parallel_work.hpp"
#include "core/capacities.hpp"
#include "core/run_error.hpp"
#include "input/free_format_reader.hpp"
#include "input/sample_grid.hpp"
#include "output/grid_fields.hpp"

namespace catfield::tools {
namespace {

// Loads grids from two text layouts into one form, LoadedGrid, whose cells lie row by row from the
// top. Catfield's own files have header lines and fields of fixed width; parseCatfieldGrid cuts
// each row at computed offsets and tells categories from probabilities by the length of the first
// row. Files in the samples layout go through FreeFormatReader and SampleGrid. readCategoryGrid
// picks between the two by the first word of the file. Two cheaper probes look at the start of a
// file without loading its cells. Problems in a file are thrown as RunError with the path and,
// where known, the line.
std::string readWholeFile(const std::string& path) {
  // Binary mode keeps the bytes as they are on every platform; splitLines deals with the CR of
  // CRLF files.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RunError("opening", path, 0, "cannot open the file", std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw RunError("reading", path, 0, "cannot read the file", std::strerror(errno));
  return text.str();
}

// Lines without their line ends; a CR before the LF belongs to the line end.
std::vector<std::string_view> splitLines(const std::string& text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a line end still counts; start then moves past the size and ends the
    // loop.
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool isAllAsterisks(std::string_view text) {
  // An empty field is not an overflow, so it is left to the number parser to judge.
  return !text.empty() && text.find_first_not_of('*') == std::string_view::npos;
}

// Tests a prefix, not a whole word, so "ncols1000" matches "ncols". Only the letters A to Z are
// folded, whatever the locale.
bool startsWithWordIgnoringCase(std::string_view line, std::string_view word) {
  if (line.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(line[i]) != lower(word[i])) return false;
  }
  return true;
}

// The header value is whatever follows the word: catfield's fields may touch the word
// (cellsize1000, and ncols1000 in files of earlier versions), stand after a blank
// (ncols 1000) or hold asterisks (cellsize****), so the value is not found by splitting.
// Returns false for asterisks, whose value is lost.
bool readHeaderValue(const std::string& path, const std::vector<std::string_view>& lines, std::size_t index,
                     std::string_view word, std::int32_t& value) {
  if (index >= lines.size()) {
    throw RunError("reading", path, static_cast<int>(index + 1),
                   "the file ends before the header line \"" + std::string(word) + "\"");
  }
  const std::string_view line = lines[index];
  if (!startsWithWordIgnoringCase(line, word)) {
    throw RunError(
        "reading", path, static_cast<int>(index + 1),
        "expected the header word \"" + std::string(word) + "\", found " + quoteInputText(std::string(line)));
  }
  const std::string_view text = trimmed(line.substr(word.size()));
  if (isAllAsterisks(text)) return false;
  if (!parseIntegerValue(text, value)) {
    throw RunError(
        "reading", path, static_cast<int>(index + 1),
        "the value of \"" + std::string(word) + "\" is not an integer: " + quoteInputText(std::string(text)));
  }
  return true;
}

}  // namespace

// Reads the first group, columns before rows, and none of the cells, so it stays quick for large
// files. The results are assigned last: if reading throws, the caller's variables are unchanged.
void readSampleLayoutExtents(const std::string& path, int& columns, int& rows) {
  std::FILE* raw = std::fopen(path.c_str(), "rb");
  if (raw == nullptr) throw RunError("opening", path, 0, "cannot open the file", std::strerror(errno));
  // Closes the file on every way out, exceptions included. Declared before the reader, it is
  // destroyed after it.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(raw, &std::fclose);
  FreeFormatReader reader(stream.get(), path);
  std::int32_t c = 0;
  std::int32_t r = 0;
  reader.beginGroup();
  reader.readInteger(c);
  reader.readInteger(r);
  reader.endGroup();
  columns = c;
  rows = r;
}

// A quick test of the first word alone. A file that cannot be opened or holds no word gives false,
// not an error.
bool looksLikeCatfieldGrid(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string first;
  if (!(in >> first)) return false;
  return startsWithWordIgnoringCase(first, "ncols");
}

// Stricter than looksLikeCatfieldGrid: the first row must also have the length of a fixed-width
// row. This turns away files that share the header words but separate their numbers freely.
bool hasCatfieldGridLayout(const std::string& path) {
  if (!looksLikeCatfieldGrid(path)) return false;
  // The header and the first row tell; the rest of a large grid is not read here.
  std::ifstream in(path, std::ios::binary);
  std::string text;
  std::string line;
  // The bound is inclusive, so one line beyond the header is read: the first grid row.
  for (int read = 0; read <= GRID_HEADER_LINES && std::getline(in, line); ++read) text += line + '\n';
  const std::vector<std::string_view> lines = splitLines(text);
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  try {
    if (!readHeaderValue(path, lines, 0, "ncols", columns) || !readHeaderValue(path, lines, 1, "nrows", rows)) {
      return true;  // an extent of asterisks: catfield's own, and reported as such
    }
  } catch (const RunError&) {
    // The question here is yes or no, so a malformed header means "not this layout" and the error
    // goes no further.
    return false;
  }
  // From here on, a header that fits but has no row to measure counts as catfield's own, which
  // leaves any complaint to parseCatfieldGrid.
  if (columns <= 0 || rows <= 0) return true;
  constexpr auto FIRST_ROW = static_cast<std::size_t>(GRID_HEADER_LINES);
  if (lines.size() <= FIRST_ROW) return true;
  const std::size_t length = lines[FIRST_ROW].size();
  return length == static_cast<std::size_t>(CATEGORY_ROW_INDENT) +
                       static_cast<std::size_t>(CATEGORY_FIELD_WIDTH) * static_cast<std::size_t>(columns) ||
         length == static_cast<std::size_t>(REAL_FIELD_WIDTH) * static_cast<std::size_t>(columns);
}

LoadedGrid readCatfieldGrid(const std::string& path) { return parseCatfieldGrid(readWholeFile(path), path); }

// Checks run from coarse to fine: header, extents, number of lines, length of the first row, then
// each row and field. Nothing is allocated for the cells until the first four have passed.
LoadedGrid parseCatfieldGrid(const std::string& text, const std::string& path) {
  const std::vector<std::string_view> lines = splitLines(text);

  LoadedGrid grid;
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  std::int32_t ignored = 0;
  std::int32_t cellSize = 0;
  if (!readHeaderValue(path, lines, 0, "ncols", columns) || !readHeaderValue(path, lines, 1, "nrows", rows)) {
    // Without the extents no row can be measured, so asterisks are fatal here, unlike in the
    // header lines that follow.
    throw RunError("reading", path, 0, "the grid extent shows as asterisks");
  }
  // The corner and NODATA values are not kept, but their lines must be there with the right words,
  // and a value of asterisks is accepted.
  readHeaderValue(path, lines, 2, "xllcorner", ignored);
  readHeaderValue(path, lines, 3, "yllcorner", ignored);
  // Earlier versions wrote a cell size of 10000 or more as asterisks; 0 marks it unknown.
  if (!readHeaderValue(path, lines, 4, "cellsize", cellSize)) cellSize = 0;
  readHeaderValue(path, lines, 5, "NODATA_value", ignored);

  // Bounds the extents before their product is used as a size for allocation.
  if (columns > MAX_GRID_SIDE || rows > MAX_GRID_SIDE) {
    throw RunError("reading", path, 1, "the grid is larger than 100000 x 100000 cells");
  }
  // Set before the early return, so an empty grid still carries its cell size.
  grid.cellSize = cellSize;
  if (columns <= 0 || rows <= 0) return grid;  // catfield writes one empty line then
  grid.columns = columns;
  grid.rows = rows;

  constexpr auto FIRST_ROW = static_cast<std::size_t>(GRID_HEADER_LINES);
  constexpr auto REAL_WIDTH = static_cast<std::size_t>(REAL_FIELD_WIDTH);
  constexpr auto CATEGORY_WIDTH = static_cast<std::size_t>(CATEGORY_FIELD_WIDTH);
  constexpr auto INDENT = static_cast<std::size_t>(CATEGORY_ROW_INDENT);
  // Must come before lines[FIRST_ROW] is read below. Lines beyond the last row are ignored.
  if (lines.size() < FIRST_ROW + static_cast<std::size_t>(rows)) {
    // The count in the message is guarded because the sizes are unsigned: with fewer lines than
    // the header has, the subtraction would wrap to a huge number.
    throw RunError("reading", path, static_cast<int>(lines.size()),
                   "the file ends after " + std::to_string(lines.size() > FIRST_ROW ? lines.size() - FIRST_ROW : 0) +
                       " of " + std::to_string(rows) + " grid rows");
  }
  const std::size_t integerLength = INDENT + CATEGORY_WIDTH * static_cast<std::size_t>(columns);
  const std::size_t realLength = REAL_WIDTH * static_cast<std::size_t>(columns);
  const std::size_t firstLength = lines[FIRST_ROW].size();
  // The header does not say which kind of grid follows; the row length does. The kind found here
  // holds for the whole file.
  if (firstLength == realLength) {
    grid.isReal = true;
  } else if (firstLength != integerLength) {
    throw RunError("reading", path, static_cast<int>(FIRST_ROW + 1),
                   "a row of " + std::to_string(columns) + " columns has " + std::to_string(integerLength) +
                       " characters (categories) or " + std::to_string(realLength) + " (probabilities), this one " +
                       std::to_string(firstLength));
  }
  const std::size_t cellCount = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  if (grid.isReal)
    grid.reals.resize(cellCount);
  else
    grid.categories.resize(cellCount);

  for (int row = 1; row <= rows; ++row) {
    const std::size_t lineIndex = FIRST_ROW + static_cast<std::size_t>(row - 1);
    const std::string_view line = lines[lineIndex];
    const int lineNumber = static_cast<int>(lineIndex + 1);
    // With the length confirmed, the fixed offsets below stay within the line. A row of the other
    // kind, or one cut short, is caught here.
    if (line.size() != (grid.isReal ? realLength : integerLength)) {
      throw RunError("reading", path, lineNumber,
                     "the row has " + std::to_string(line.size()) + " characters instead of " +
                         std::to_string(grid.isReal ? realLength : integerLength));
    }
    for (int column = 1; column <= columns; ++column) {
      // Rows and columns count from 1, cells from 0: in a grid of 20 columns, row 2, column 3 is
      // cell 1 * 20 + 2 = 22.
      const std::size_t cell =
          static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(column - 1);
      if (grid.isReal) {
        const std::string_view field = line.substr(REAL_WIDTH * static_cast<std::size_t>(column - 1), REAL_WIDTH);
        float value = 0.0F;
        // Tested before parsing, since asterisks mark a number too wide for its field and not a
        // damaged file. NaN keeps such a cell apart from any real probability.
        if (isAllAsterisks(field)) {
          value = std::nanf("");
        } else if (!parseRealValue(trimmed(field), value)) {
          throw RunError(
              "reading", path, lineNumber,
              "column " + std::to_string(column) + " is not a number: " + quoteInputText(std::string(field)));
        }
        grid.reals[cell] = value;
      } else {
        // The indent belongs to the row, so it is checked once, at the first column. Without this,
        // characters standing in it would be dropped unseen.
        if (column == 1 && trimmed(line.substr(0, INDENT)).size() != 0) {
          throw RunError("reading", path, lineNumber, "a category row starts with two blanks");
        }
        const std::string_view field =
            line.substr(INDENT + CATEGORY_WIDTH * static_cast<std::size_t>(column - 1), CATEGORY_WIDTH);
        std::int32_t value = 0;
        if (isAllAsterisks(field)) {
          value = OVERFLOW_FIELD_VALUE;
        } else if (!parseIntegerValue(trimmed(field), value)) {
          throw RunError(
              "reading", path, lineNumber,
              "column " + std::to_string(column) + " is not an integer: " + quoteInputText(std::string(field)));
        }
        grid.categories[cell] = value;
      }
    }
  }
  return grid;
}

// The result has its full size before the work starts and each index writes its own element, so
// the threads need no lock and the grids come back in the order of the paths.
std::vector<LoadedGrid> readCatfieldGrids(const std::vector<std::string>& paths, int threads) {
  std::vector<LoadedGrid> grids(paths.size());
  forEachIndexInParallel(paths.size(), threads, [&](std::size_t i) { grids[i] = readCatfieldGrid(paths[i]); });
  return grids;
}

LoadedGrid readSampleFile(const std::string& path, int categoryLimit) {
  std::FILE* raw = std::fopen(path.c_str(), "rb");
  if (raw == nullptr) throw RunError("opening", path, 0, "cannot open the file", std::strerror(errno));
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(raw, &std::fclose);
  FreeFormatReader reader(stream.get(), path);
  auto samples = std::make_unique<SampleGrid>();
  readSamplesFrom(reader, categoryLimit, *samples);

  LoadedGrid grid;
  // A negative extent becomes 0 and gives an empty grid; cast to size_t unclamped, it would ask
  // for a huge allocation.
  grid.columns = std::max(samples->sampleColumns, 0);
  grid.rows = std::max(samples->sampleRows, 0);
  grid.categories.resize(static_cast<std::size_t>(grid.columns) * static_cast<std::size_t>(grid.rows));
  for (int row = 1; row <= grid.rows; ++row) {
    for (int column = 1; column <= grid.columns; ++column) {
      // Copies from the (column, row) access of SampleGrid, counted from 1, to the row-by-row
      // order that parseCatfieldGrid also uses.
      grid.categories[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(grid.columns) +
                      static_cast<std::size_t>(column - 1)] = samples->sampleValue(column, row);
    }
  }
  return grid;
}

// categoryLimit applies to the samples layout alone; values in a catfield grid are taken as they
// stand.
LoadedGrid readCategoryGrid(const std::string& path, int categoryLimit) {
  LoadedGrid grid = looksLikeCatfieldGrid(path) ? readCatfieldGrid(path) : readSampleFile(path, categoryLimit);
  if (grid.isReal) {
    throw RunError("reading", path, 7, "this is a grid of probabilities, not of categories");
  }
  return grid;
}

// Sets cells beyond columns x rows or outside the mask to 0, a value outside 1..N, and keeps the
// grid's size. It writes to categories, so the grid must be one of categories. A null mask means
// the extents alone decide.
void clearOutsideArea(LoadedGrid& grid, int columns, int rows, const StudyAreaMask* mask) {
  for (int row = 1; row <= grid.rows; ++row) {
    for (int column = 1; column <= grid.columns; ++column) {
      // The order matters: the mask is asked only about cells already known to lie within the
      // given columns and rows.
      const bool inside = column <= columns && row <= rows && (mask == nullptr || mask->contains(column, row));
      if (!inside) {
        grid.categories[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(grid.columns) +
                        static_cast<std::size_t>(column - 1)] = 0;
      }
    }
  }
}

int largestCategoryIn(const LoadedGrid& grid) { return largestCategory(grid.categories); }

}  // namespace catfield::tools
