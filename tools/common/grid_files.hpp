// The tools' readers of catfield's grid files and of grids in the samples layout.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/study_area_mask.hpp"

namespace catfield::tools {

// A grid as the tools hold it: row-major from row 1 (the first grid line of the file),
// column 1 first. Integer grids fill `categories`, real grids fill `reals`.
struct LoadedGrid {
  int columns = 0;
  int rows = 0;
  int cellSize = 1;
  bool isReal = false;
  std::vector<std::int32_t> categories;
  std::vector<float> reals;

  std::int32_t category(int column, int row) const {
    return categories[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns) +
                      static_cast<std::size_t>(column - 1)];
  }
  float real(int column, int row) const {
    return reals[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns) +
                 static_cast<std::size_t>(column - 1)];
  }
};

// A field of asterisks (a value too wide for its field) reads as this marker in an
// integer grid; it is never a category. A real field of asterisks reads as NaN.
inline constexpr std::int32_t OVERFLOW_FIELD_VALUE = -9999;

// Reads a grid file that catfield writes (REALIZnn.TXT, OPCON.TXT, PROBABnn.TXT,
// maxprob.TXT) by field width: the six header lines, then integer rows (two blanks,
// fields of 2) or real rows (fields of 8), told apart by the length of the rows.
// Adjacent values may touch, so the rows are never split at blanks. Throws RunError
// naming the file and line on any fault.
LoadedGrid readCatfieldGrid(const std::string& path);
// The same from the file's text; `path` names it in the reports.
LoadedGrid parseCatfieldGrid(const std::string& text, const std::string& path);

// Reads a grid in the SAMPLES.TXT layout with catfield's own free-format reader and
// checks (values 0, -9999 or 1..categoryLimit).
LoadedGrid readSampleFile(const std::string& path, int categoryLimit = 20);

// readCatfieldGrid for every path, on up to `threads` threads; the grids in the order
// of the paths.
std::vector<LoadedGrid> readCatfieldGrids(const std::vector<std::string>& paths, int threads);

// Sets every cell outside the area to 0: beyond `columns` x `rows` (the sample grid)
// and, with a mask, outside it.
void clearOutsideArea(LoadedGrid& grid, int columns, int rows, const StudyAreaMask* mask);

// True when the file starts with the word "ncols", as every grid catfield writes does.
bool looksLikeCatfieldGrid(const std::string& path);
// The first group of a file in the SAMPLES.TXT layout (SAMPLES.TXT, MASK.TXT): its columns
// and rows, read with the program's reader and its errors.
void readSampleLayoutExtents(const std::string& path, int& columns, int& rows);
// Whether a file that looks like a catfield grid has its layout too: the header's extent,
// and a first row of exactly the width of that many category or probability fields.
// Another program's ASCII grid begins the same way but lays its values out freely.
bool hasCatfieldGridLayout(const std::string& path);

// Either of the two above, chosen by the first word of the file; a grid of
// probabilities is refused.
LoadedGrid readCategoryGrid(const std::string& path, int categoryLimit = 20);

// The largest category (1..MAX_CATEGORIES) an integer grid holds, 0 when it holds none.
int largestCategoryIn(const LoadedGrid& grid);

}  // namespace catfield::tools
