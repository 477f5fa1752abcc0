#include "sim/conditional_distribution.hpp"

#include "sim/random_path.hpp"

namespace catfield {

namespace {
double transitionFactor(const TransitionTable& transitions, int from, int to, int lag,
                        int categoryCount) {
  if (from < 1 || from > categoryCount || to < 1 || to > categoryCount || lag < 1 || lag > MAX_LAG) {
    return 0.0;
  }
  return static_cast<double>(transitions.at(from, to, lag));
}
}  // namespace

void buildConditionalTable(const QuadrantNeighbours& neighbours, const TransitionTable& transitions,
                           int categoryCount, ConditionalTable& table) {
  int fromQuadrant = 0;
  while (fromQuadrant < 4 && neighbours[fromQuadrant].present == 0) ++fromQuadrant;
  const QuadrantNeighbour& from = neighbours[fromQuadrant];

  double cumulative = 0.0;
  for (int k = 1; k <= categoryCount; ++k) {
    // Factors multiplied in double from left to right, to-neighbours in quadrant order.
    double weight = transitionFactor(transitions, from.category, k, from.lag, categoryCount);
    for (int quadrant = fromQuadrant + 1; quadrant < 4; ++quadrant) {
      const QuadrantNeighbour& to = neighbours[quadrant];
      if (to.present == 0) continue;
      weight *= transitionFactor(transitions, k, to.category, to.lag, categoryCount);
    }
    cumulative += weight;
    table[k - 1] = cumulative;
  }
  const double total = cumulative;
  for (int k = 1; k <= categoryCount; ++k) {
    table[k - 1] = total > 0.0 ? table[k - 1] / total : 0.0;
  }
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
