#pragma once

#include <array>

#include "app/capacities.hpp"
#include "app/grid_types.hpp"
#include "input/run_parameters.hpp"
#include "sim/neighbour_search.hpp"

namespace catfield {

// P(1..N) at indices 0..N-1: normalised cumulative weights of the candidate categories.
using ConditionalTable = std::array<double, MAX_CATEGORIES>;

// Fills P from the present neighbours (category and lag filled in). The present
// neighbour of the lowest quadrant is the from-neighbour: its factor is
// T(cF, k, hF); every other present neighbour contributes T(k, c, h). A category
// outside 1..N or a lag outside 1..MAX_LAG gives a zero factor.
void buildConditionalTable(const QuadrantNeighbours& neighbours, const TransitionTable& transitions,
                           int categoryCount, ConditionalTable& table);

// Fills in the category and lag of every present neighbour, builds the table and draws
// the category (1..N, or N + 1 when every weight is zero and u is above 0).
int drawConditionalCategory(QuadrantNeighbours& neighbours, int neighbourCount, Cell currentCell,
                            double categoryUniform, const CategoryGrid& realizationGrid,
                            int categoryCount, const TransitionTable& transitions);

}  // namespace catfield
