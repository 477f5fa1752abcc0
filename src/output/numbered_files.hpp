#pragma once

#include <optional>
#include <string>

#include "core/grid_types.hpp"
#include "output/grid_layout.hpp"

namespace catfield {

inline const std::string REALIZATION_PREFIX = "REALIZ";
inline const std::string PROBABILITY_PREFIX = "PROBAB";

// The first of prefix01.TXT .. prefix99.TXT for which no entry exists, or none when
// all 99 exist. Every call searches again from 01.
std::optional<std::string> findFreeNumberedName(const std::string& prefix);

// The whole text of a realization file, appended to `text`: the header, then the grid
// over columns 1..columns, rows 1..rows in the integer row layout.
void renderRealizationText(std::string& text, const CategoryGrid& grid, int columns, int rows,
                           int cellSize);

// Writes the grid over columns 1..columns, rows 1..rows to the first free REALIZnn.TXT
// (header, then the integer row layout). With no free name nothing is written.
void writeRealizationFile(const CategoryGrid& grid, int columns, int rows, int cellSize);

// Writes a single-precision grid to the first free PROBABnn.TXT (header, then the real
// row layout). With no free name nothing is written.
void writeProbabilityFile(RealGridView grid, int columns, int rows, int cellSize);

// Writes the text of a whole grid file, already composed, to the first free name of the
// family; nothing when there is none.
void writeNumberedFile(const std::string& prefix, const std::string& text);

}  // namespace catfield
