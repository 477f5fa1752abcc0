#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/capacities.hpp"
#include "core/grid_types.hpp"

namespace catfield {

inline const std::string MOST_PROBABLE_FILE = "OPCON.TXT";
inline const std::string MAX_PROBABILITY_FILE = "maxprob.TXT";

// The aggregates of the valid realizations over the output area.
//
// Per cell and category the number of valid realizations in which the cell held the
// category. It is at most MAX_REALIZATIONS, so a byte holds it; the probabilities are
// formed from it as single-precision quotients at the end, which gives the same values
// as summing single-precision ones and dividing in place.
struct RunAggregates {
  int categoryCount = 0;
  int outputColumns = 0;  // the output area, clipped to at least 0
  int outputRows = 0;
  int validCount = 0;
  std::vector<std::uint8_t> categoryCounts;  // (category, row, column), category outermost
  // realizationShares[(r - 1) * MAX_CATEGORIES + (k - 1)]: cells of category k in
  // realization r (a count, exact in single precision); divided into shares at the end.
  std::vector<float> realizationShares;
  // Working storage of the summary step: one category's probabilities, the most
  // probable category and its probability per cell.
  std::vector<float> probabilityLayer;
  CategoryGrid mostProbableCategory;
  std::vector<float> maxProbability;

  std::size_t cellIndex(int column, int row) const {
    return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(outputColumns) +
           static_cast<std::size_t>(column - 1);
  }
  std::size_t countIndex(int category, int column, int row) const {
    return static_cast<std::size_t>(category - 1) * static_cast<std::size_t>(outputColumns) *
               static_cast<std::size_t>(outputRows) +
           cellIndex(column, row);
  }
  float& share(int realization, int category) {
    return realizationShares[static_cast<std::size_t>(realization - 1) * MAX_CATEGORIES +
                             static_cast<std::size_t>(category - 1)];
  }
};

static_assert(MAX_REALIZATIONS <= 255, "a byte must hold a cell's count of valid realizations");

// Allocates the aggregates for the output area and N, all zero.
RunAggregates makeRunAggregates(int categoryCount, int outputColumns, int outputRows);

// Resets the realization's share row, tests the realization for validity over the
// output area (a value above N anywhere makes it invalid) and adds a valid one to the
// counts and to its share row. Returns whether it was valid.
bool accumulateRealization(RunAggregates& aggregates, const CategoryGrid& realizationGrid,
                           int realizationIndex);

// The probability of a category at a cell: count / validCount rounded to single
// precision, or 0 when no realization was valid.
float cellProbability(const RunAggregates& aggregates, int category, int column, int row);

// Writes one PROBABnn.TXT per category in increasing order, then OPCON.TXT (most
// probable category, ties to the lowest) and maxprob.TXT (its probability), both
// created new: an existing one ends the run with an error.
// The headers carry the output area as the parameters give it, even when it is empty
// or negative.
void finishAggregation(RunAggregates& aggregates, int outputColumns, int outputRows, int cellSize);

}  // namespace catfield
