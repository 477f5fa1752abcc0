// The draw of a category from its neighbours, for the reference pass and the fast pass.
// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/capacities.hpp"
#include "core/grid_types.hpp"
#include "core/transition_table.hpp"
#include "sim/neighbour_search.hpp"

namespace catfield {

// P(1..N) at indices 0..N-1: normalised cumulative weights of the candidate categories.
using ConditionalTable = std::array<double, MAX_CATEGORIES>;

// The smallest k in 1..N with cumulative[k - 1] >= u (an equal value selects), or
// N + 1 when there is none.
int drawCategory(const double* cumulative, int categoryCount, double u);

// Fills P from the present neighbours (category and lag filled in). The present
// neighbour of the lowest quadrant is the from-neighbour: its factor is
// T(cF, k, hF); every other present neighbour contributes T(k, c, h). A category
// outside 1..N or a lag that no matrix record filled gives a zero factor.
void buildConditionalTable(const QuadrantNeighbours& neighbours, const TransitionTable& transitions, int categoryCount,
                           ConditionalTable& table);

// Every transition matrix once more, for the draw of the fast pass: widened to double,
// as the weights use them, and laid out so that the factors of a neighbour over the
// candidate k lie contiguous whatever its role. The matrices of a lag are a pair, the
// from-matrix (row c holds T(c, k, h) over k) and the to-matrix (row c holds T(k, c, h)
// over k); each has N + 1 rows of `rowStride` entries, where row 0 and the entries past
// k = N are zeros. A category outside 1..N is read as 0 and a lag that no record filled
// as lag 0, whose pair is all zeros: a zero factor for every k, as in the table. The
// pairs take about four times the bytes of the table's floats.
struct DrawTables {
  int categoryCount = 0;
  bool factorsFinite = false;          // every transition value finite and not negative
  std::size_t rowStride = 0;           // N rounded up to even, so that rows hold whole lanes
  std::size_t matrixStride = 0;        // (N + 1) rowStride
  std::vector<std::size_t> pairOfLag;  // pairOfLag[lag]: offset of the lag's pair in `values`
  std::uint32_t lagCount = 0;          // pairOfLag.size()
  std::vector<double> values;          // ones over k = 1..N first, then the pairs
  const double* ones() const { return values.data(); }
  // Row c of the lag's from-matrix: T(c, k, h) over k, the factors of a from-neighbour.
  const double* fromRow(std::int32_t category, std::int32_t lag) const { return pairRow(category, lag); }
  // Row c of the lag's to-matrix: T(k, c, h) over k, the factors of a to-neighbour.
  const double* toRow(std::int32_t category, std::int32_t lag) const { return pairRow(category, lag) + matrixStride; }
  // Row c of the from-matrix of the lag's pair, the category and lag clamped as above.
  const double* pairRow(std::int32_t category, std::int32_t lag) const {
    const auto lagAt = static_cast<std::uint32_t>(lag);
    const auto categoryAt = static_cast<std::uint32_t>(category);
    const std::uint32_t lagIndex = lagAt < lagCount ? lagAt : 0U;
    const std::uint32_t rowIndex = categoryAt <= static_cast<std::uint32_t>(categoryCount) ? categoryAt : 0U;
    return values.data() + pairOfLag[lagIndex] + rowIndex * rowStride;
  }
};
DrawTables makeDrawTables(const TransitionTable& transitions);

// The draw of the fast pass, for neighbours whose category and lag are filled in: the
// same weights in the same order as buildConditionalTable, and P(k) = S(k) / S(N)
// formed only where the draw looks, which gives drawCategory's answer on the whole
// table. When every entry of the tables is finite and not negative, P cannot decrease
// with k: the draw locates k on sums formed with a shorter chain of additions and keeps
// it when margins prove that the sequential sums give the same k, else it draws on the
// sequential sums, from the k that u S(N) points to. Otherwise it scans k upwards.
int drawFromNeighbours(const QuadrantNeighbours& neighbours, double categoryUniform, const DrawTables& tables);

// Whether every entry of the table is a finite number that is not negative.
bool hasFiniteNonNegativeEntries(const TransitionTable& transitions);

// Fills in the category and lag of every present neighbour, builds the table and draws
// the category (1..N, or N + 1 when every weight is zero and u is above 0).
int drawConditionalCategory(QuadrantNeighbours& neighbours, Cell currentCell, double categoryUniform,
                            const CategoryGrid& realizationGrid, int categoryCount, const TransitionTable& transitions);

}  // namespace catfield
