#include "sim/conditional_distribution.hpp"

#include "sim/random_path.hpp"


namespace catfield {

namespace {
bool inTable(int category, int lag, int categoryCount) {
  return category >= 1 && category <= categoryCount && lag >= 1 && lag <= MAX_LAG;
}
}  // namespace

namespace {

// The cumulative weights S(1..N) into `cumulative`; returns S(N). The present neighbour
// of the lowest quadrant is the from-neighbour. To-neighbours' factors T(k, c, h) are
// read from `transposed` (where they lie contiguous in k) when it is given, else from
// the table itself, where they step by MAX_CATEGORIES; the values are the same.
double accumulateWeights(const QuadrantNeighbours& neighbours, const TransitionTable& transitions,
                         const TransitionTable* transposed, int categoryCount,
                         ConditionalTable& cumulative) {
  int fromQuadrant = 0;
  while (fromQuadrant < 4 && neighbours[fromQuadrant].present == 0) ++fromQuadrant;
  const QuadrantNeighbour& from = neighbours[fromQuadrant];

  // A neighbour whose category or lag has no entry in the table gives a zero factor
  // for every k, so every weight is zero.
  bool possible = inTable(from.category, from.lag, categoryCount);
  // T(cF, k, hF) for k = 1..N lies contiguous.
  const float* fromRow =
      possible ? &transitions.values[TransitionTable::index(from.category, 1, from.lag)] : nullptr;
  const float* toColumns[3] = {};
  int toCount = 0;
  for (int quadrant = fromQuadrant + 1; quadrant < 4; ++quadrant) {
    const QuadrantNeighbour& to = neighbours[quadrant];
    if (to.present == 0) continue;
    possible = possible && inTable(to.category, to.lag, categoryCount);
    if (!possible) continue;
    toColumns[toCount++] =
        transposed != nullptr ? &transposed->values[TransitionTable::index(to.category, 1, to.lag)]
                              : &transitions.values[TransitionTable::index(1, to.category, to.lag)];
  }
  if (!possible) {
    for (int k = 0; k < categoryCount; ++k) cumulative[static_cast<std::size_t>(k)] = 0.0;
    return 0.0;
  }

  const std::size_t stride = transposed != nullptr ? 1 : MAX_CATEGORIES;
  // The weights first, one loop per number of to-neighbours (factors multiplied in
  // double from left to right, to-neighbours in quadrant order), then their running sum
  // over k in ascending order.
  ConditionalTable& weights = cumulative;
  const float* t0 = toColumns[0];
  const float* t1 = toColumns[1];
  const float* t2 = toColumns[2];
  const auto n = static_cast<std::size_t>(categoryCount);
  switch (toCount) {
    case 0:
      for (std::size_t k = 0; k < n; ++k) weights[k] = static_cast<double>(fromRow[k]);
      break;
    case 1:
      for (std::size_t k = 0; k < n; ++k) {
        weights[k] = static_cast<double>(fromRow[k]) * static_cast<double>(t0[k * stride]);
      }
      break;
    case 2:
      for (std::size_t k = 0; k < n; ++k) {
        weights[k] = static_cast<double>(fromRow[k]) * static_cast<double>(t0[k * stride]) *
                     static_cast<double>(t1[k * stride]);
      }
      break;
    default:
      for (std::size_t k = 0; k < n; ++k) {
        weights[k] = static_cast<double>(fromRow[k]) * static_cast<double>(t0[k * stride]) *
                     static_cast<double>(t1[k * stride]) * static_cast<double>(t2[k * stride]);
      }
      break;
  }
  double sum = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    sum += weights[k];
    cumulative[k] = sum;
  }
  return sum;
}

}  // namespace

TransitionTable transposeTransitions(const TransitionTable& transitions) {
  TransitionTable transposed;
  for (int lag = 1; lag <= MAX_LAG; ++lag)
    for (int from = 1; from <= MAX_CATEGORIES; ++from)
      for (int to = 1; to <= MAX_CATEGORIES; ++to) transposed.at(to, from, lag) = transitions.at(from, to, lag);
  return transposed;
}

void buildConditionalTable(const QuadrantNeighbours& neighbours, const TransitionTable& transitions,
                           int categoryCount, ConditionalTable& table) {
  const double total = accumulateWeights(neighbours, transitions, nullptr, categoryCount, table);
  for (int k = 0; k < categoryCount; ++k) {
    table[static_cast<std::size_t>(k)] = total > 0.0 ? table[static_cast<std::size_t>(k)] / total : 0.0;
  }
}

int drawFromNeighbours(const QuadrantNeighbours& neighbours, double categoryUniform,
                       int categoryCount, const TransitionTable& transitions,
                       const TransitionTable& transposed) {
  ConditionalTable cumulative;
  const double total = accumulateWeights(neighbours, transitions, &transposed, categoryCount, cumulative);
  if (!(total > 0.0)) return categoryUniform <= 0.0 ? 1 : categoryCount + 1;  // every P(k) is 0
  for (int k = 0; k < categoryCount; ++k) {
    if (cumulative[static_cast<std::size_t>(k)] / total >= categoryUniform) return k + 1;
  }
  return categoryCount + 1;
}

LagTable makeLagTable() {
  constexpr int window = MAX_SEARCH_RADIUS - 1;
  LagTable table;
  table.lagBySquaredDistance.assign(2 * window * window + 1, 0);
  // The lag depends on the squared distance alone; squared distances that no offset of
  // the window has are never looked up.
  for (int dx = 0; dx <= window; ++dx) {
    for (int dy = 0; dy <= window; ++dy) {
      table.lagBySquaredDistance[static_cast<std::size_t>(dx * dx + dy * dy)] =
          static_cast<std::uint8_t>(neighbourLag(dx, dy, 0, 0));
    }
  }
  return table;
}

int drawConditionalCategory(QuadrantNeighbours& neighbours, int /*neighbourCount*/,
                            Cell currentCell, double categoryUniform,
                            const CategoryGrid& realizationGrid, int categoryCount,
                            const TransitionTable& transitions) {
  for (QuadrantNeighbour& neighbour : neighbours) {
    if (neighbour.present == 0) continue;
    neighbour.category = realizationGrid.at(neighbour.column, neighbour.row);
    neighbour.lag =
        neighbourLag(neighbour.column, neighbour.row, currentCell.column, currentCell.row);
  }
  ConditionalTable table{};
  buildConditionalTable(neighbours, transitions, categoryCount, table);
  return drawCategory(table.data(), categoryCount, categoryUniform);
}

}  // namespace catfield
