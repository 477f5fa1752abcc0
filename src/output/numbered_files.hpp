// The numbered output files: their free names, and the realization files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/grid_types.hpp"
#include "output/grid_layout.hpp"

namespace catfield {

inline const std::string REALIZATION_PREFIX = "REALIZ";
inline const std::string PROBABILITY_PREFIX = "PROBAB";

// The first of prefix01.TXT .. prefix99.TXT for which no entry exists, or none when
// all 99 exist. Every call searches again from 01.
std::optional<std::string> findFreeNumberedName(const std::string& prefix);
// The first `count` free names of the family in increasing numbers, fewer when fewer are
// free: the names that `count` files made one after the other would take.
std::vector<std::string> findFreeNumberedNames(const std::string& prefix, int count);

// The entries of the numbered families REALIZnn.TXT and PROBABnn.TXT that exist, in
// family and number order.
std::vector<std::string> existingNumberedFiles();

// `names` (numbered files in family and number order, any other name after them) for a
// report: consecutive numbers of a family as a range, "REALIZ11.TXT to REALIZ20.TXT and
// PROBAB06.TXT".
std::string describeNumberedFiles(const std::vector<std::string>& names);

// Writes the realization over columns 1..columns, rows 1..rows to the first free
// REALIZnn.TXT (header, then the integer row layout), composed and written in pieces;
// cells beyond the realization's extents show 0. With no free name nothing is written.
void writeRealizationFile(ByteGridView realization, int columns, int rows, int cellSize);

// The bytes of such a realization file.
std::int64_t realizationFileBytes(int columns, int rows);
// The whole text of such a realization file, composed at once (for files small enough to
// be composed away from the thread that writes them).
void renderRealizationText(std::string& text, ByteGridView realization, int columns, int rows, int cellSize);
// Writes a realization file's text, already composed, to the first free REALIZnn.TXT;
// nothing when there is none.
void writeRealizationText(const std::string& text);

}  // namespace catfield
