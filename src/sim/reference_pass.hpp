// The reference pass: the straightforward simulation that the fast pass must match.
// SPDX-License-Identifier: MIT
#pragma once

#include "core/congruential_generator.hpp"
#include "core/grid_types.hpp"
#include "core/transition_table.hpp"
#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"
#include "input/study_area_mask.hpp"

namespace catfield {

// Rebuilds both lists from the sample grid in scan order (rows outer, columns inner):
// a value other than 0 and NODATA_VALUE is informed, the others are pending. With a
// mask, a cell outside the study area is in neither list. Returns totalCells, the
// number of cells in the two lists.
int buildCellLists(const SampleGrid& samples, const StudyAreaMask* mask, CellList& informedCells,
                   CellList& pendingCells);

// Sizes the grid to the sample area and copies the sample values into it, every value as
// read; with a mask, a cell outside the study area gets 0.
void copySamplesToGrid(const SampleGrid& samples, const StudyAreaMask* mask, CategoryGrid& realizationGrid);

// Draws every pending cell in the order the generator gives, with a linear scan of
// informedCells for the neighbours and a search-and-shift removal from pendingCells.
// Two generator calls per cell, the path value first.
void referenceSimulationPass(const RunParameters& parameters, const TransitionTable& transitions,
                             CongruentialGenerator& generator, CategoryGrid& realizationGrid, CellList& informedCells,
                             CellList& pendingCells);

}  // namespace catfield
