#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/capacities.hpp"
#include "core/grid_types.hpp"
#include "input/run_parameters.hpp"
#include "sim/neighbour_search.hpp"

namespace catfield {

// P(1..N) at indices 0..N-1: normalised cumulative weights of the candidate categories.
using ConditionalTable = std::array<double, MAX_CATEGORIES>;

// Fills P from the present neighbours (category and lag filled in). The present
// neighbour of the lowest quadrant is the from-neighbour: its factor is
// T(cF, k, hF); every other present neighbour contributes T(k, c, h). A category
// outside 1..N or a lag that no matrix record filled gives a zero factor.
void buildConditionalTable(const QuadrantNeighbours& neighbours, const TransitionTable& transitions,
                           int categoryCount, ConditionalTable& table);

// The lag of every squared distance up to a bound: neighbourLag's values, looked up
// instead of computed from a square root. The bound covers the window of the search
// radius clipped to the grid, up to LAG_TABLE_MAX_ENTRIES; farther offsets, which only
// very wide windows reach, have their lag computed.
inline constexpr std::size_t LAG_TABLE_MAX_ENTRIES = std::size_t{1} << 18;
// A lag above MAX_LAG_INDEX has no matrix; the table holds 0 for it, which has none either.
struct LagTable {
  std::vector<std::uint16_t> lagBySquaredDistance;
  std::int32_t lag(std::int64_t squaredDistance) const {
    if (static_cast<std::uint64_t>(squaredDistance) < lagBySquaredDistance.size()) {
      return static_cast<std::int32_t>(lagBySquaredDistance[static_cast<std::size_t>(squaredDistance)]);
    }
    return lagOfSquaredDistance(squaredDistance);
  }
  static std::int32_t lagOfSquaredDistance(std::int64_t squaredDistance);
};
LagTable makeLagTable(int searchRadius, int columns, int rows);

// The draw of the fast pass, for neighbours whose category and lag are filled in: the
// same weights in the same order as buildConditionalTable, and P(k) = S(k) / S(N)
// formed only where the draw looks, which gives drawCategory's answer on the whole
// table. When `factorsFinite` says that every entry of the tables is finite and not
// negative, P(k) >= u holds from the selected k on (the partial sums and their
// quotients by S(N) cannot decrease), so the draw starts from the k that u S(N) points
// to and forms P only next to it; otherwise it scans k upwards.
// `transposed` is transposeTransitions(transitions).
int drawFromNeighbours(const QuadrantNeighbours& neighbours, double categoryUniform,
                       int categoryCount, const TransitionTable& transitions,
                       const TransitionTable& transposed, bool factorsFinite);

// Whether every entry of the table is a finite number that is not negative.
bool hasFiniteNonNegativeEntries(const TransitionTable& transitions);

// The table with from and to swapped: transposed(to, from, lag) = transition(from, to,
// lag), so that the factors of a to-neighbour lie contiguous over the candidate k. It has
// the same lags as the table.
TransitionTable transposeTransitions(const TransitionTable& transitions);

// Fills in the category and lag of every present neighbour, builds the table and draws
// the category (1..N, or N + 1 when every weight is zero and u is above 0).
int drawConditionalCategory(QuadrantNeighbours& neighbours, int neighbourCount, Cell currentCell,
                            double categoryUniform, const CategoryGrid& realizationGrid,
                            int categoryCount, const TransitionTable& transitions);

}  // namespace catfield
