#include "sim/conditional_distribution.hpp"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sim/random_path.hpp"


namespace catfield {

namespace {

// The cumulative weights S(1..N) into `cumulative`; returns S(N). The present neighbour
// of the lowest quadrant is the from-neighbour. To-neighbours' factors T(k, c, h) are
// read from `transposed` (where they lie contiguous in k) when it is given, else from
// the table itself, where they step by N; the values are the same.
double accumulateWeights(const QuadrantNeighbours& neighbours, const TransitionTable& transitions,
                         const TransitionTable* transposed, int categoryCount,
                         ConditionalTable& cumulative) {
  int fromQuadrant = 0;
  while (fromQuadrant < 4 && neighbours[fromQuadrant].present == 0) ++fromQuadrant;
  const QuadrantNeighbour& from = neighbours[fromQuadrant];

  // A neighbour whose category is outside 1..N, or whose lag no record filled, gives a
  // zero factor for every k, so every weight is zero.
  const auto inTable = [categoryCount](const QuadrantNeighbour& neighbour, const TransitionTable& table) {
    return neighbour.category >= 1 && neighbour.category <= categoryCount ? table.matrix(neighbour.lag) : nullptr;
  };
  // T(cF, k, hF) for k = 1..N lies contiguous.
  const float* fromMatrix = inTable(from, transitions);
  bool possible = fromMatrix != nullptr;
  const float* fromRow = possible ? fromMatrix + transitions.offset(from.category, 1) : nullptr;
  const float* toColumns[3] = {};
  int toCount = 0;
  for (int quadrant = fromQuadrant + 1; quadrant < 4 && possible; ++quadrant) {
    const QuadrantNeighbour& to = neighbours[quadrant];
    if (to.present == 0) continue;
    if (transposed != nullptr) {
      const float* matrix = inTable(to, *transposed);
      possible = matrix != nullptr;
      if (possible) toColumns[toCount++] = matrix + transposed->offset(to.category, 1);
    } else {
      const float* matrix = inTable(to, transitions);
      possible = matrix != nullptr;
      if (possible) toColumns[toCount++] = matrix + transitions.offset(1, to.category);
    }
  }
  if (!possible) {
    for (int k = 0; k < categoryCount; ++k) cumulative[static_cast<std::size_t>(k)] = 0.0;
    return 0.0;
  }

  const std::size_t stride = transposed != nullptr ? 1 : static_cast<std::size_t>(categoryCount);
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
  TransitionTable transposed = transitions;
  const int n = transitions.categoryCount;
  const std::size_t size = transitions.matrixSize();
  for (std::size_t slot = 0; size > 0 && slot < transitions.values.size() / size; ++slot) {
    const float* source = &transitions.values[slot * size];
    float* target = &transposed.values[slot * size];
    for (int from = 1; from <= n; ++from)
      for (int to = 1; to <= n; ++to) target[transitions.offset(to, from)] = source[transitions.offset(from, to)];
  }
  return transposed;
}

void buildConditionalTable(const QuadrantNeighbours& neighbours, const TransitionTable& transitions,
                           int categoryCount, ConditionalTable& table) {
  const double total = accumulateWeights(neighbours, transitions, nullptr, categoryCount, table);
  for (int k = 0; k < categoryCount; ++k) {
    table[static_cast<std::size_t>(k)] = total > 0.0 ? table[static_cast<std::size_t>(k)] / total : 0.0;
  }
}

namespace {

// S(k) = w(1) + ... + w(k) into sums[0..n), where w(k) = T(cF, k, hF) T(k, c1, h1) ...
// with the factors multiplied left to right in double and the sum formed in ascending k;
// returns S(N). With SSE2 four weights at a time in two lanes of double each, every lane
// doing exactly the scalar operations, so that every product is the scalar product's
// double; the last n % 4 one by one.
template <int ToCount>
inline double formRunningSums(const float* from, const float* const* to, std::size_t n, double* sums) {
  std::size_t k = 0;
  double total = 0.0;
#if defined(__SSE2__)
  for (; k + 4 <= n; k += 4) {
    const __m128 fromFour = _mm_loadu_ps(from + k);
    __m128d low = _mm_cvtps_pd(fromFour);
    __m128d high = _mm_cvtps_pd(_mm_movehl_ps(fromFour, fromFour));
    for (int t = 0; t < ToCount; ++t) {
      const __m128 toFour = _mm_loadu_ps(to[t] + k);
      low = _mm_mul_pd(low, _mm_cvtps_pd(toFour));
      high = _mm_mul_pd(high, _mm_cvtps_pd(_mm_movehl_ps(toFour, toFour)));
    }
    total += _mm_cvtsd_f64(low);
    sums[k] = total;
    total += _mm_cvtsd_f64(_mm_unpackhi_pd(low, low));
    sums[k + 1] = total;
    total += _mm_cvtsd_f64(high);
    sums[k + 2] = total;
    total += _mm_cvtsd_f64(_mm_unpackhi_pd(high, high));
    sums[k + 3] = total;
  }
#endif
  for (; k < n; ++k) {
    double w = static_cast<double>(from[k]);
    for (int t = 0; t < ToCount; ++t) w = w * static_cast<double>(to[t][k]);
    total += w;
    sums[k] = total;
  }
  return total;
}

// The number of values[0..n) below `threshold`.
inline std::size_t countBelow(const double* values, std::size_t n, double threshold) {
  std::size_t k = 0;
  std::size_t count = 0;
#if defined(__SSE2__)
  // A true comparison is all ones, -1 as an integer: subtracting it counts one.
  // Four values a step, into two counts, so that the loop's own work is halved.
  __m128i counts = _mm_setzero_si128();
  __m128i moreCounts = _mm_setzero_si128();
  const __m128d limit = _mm_set1_pd(threshold);
  for (; k + 4 <= n; k += 4) {
    counts = _mm_sub_epi64(counts, _mm_castpd_si128(_mm_cmplt_pd(_mm_loadu_pd(values + k), limit)));
    moreCounts = _mm_sub_epi64(moreCounts, _mm_castpd_si128(_mm_cmplt_pd(_mm_loadu_pd(values + k + 2), limit)));
  }
  if (k + 2 <= n) {
    counts = _mm_sub_epi64(counts, _mm_castpd_si128(_mm_cmplt_pd(_mm_loadu_pd(values + k), limit)));
    k += 2;
  }
  counts = _mm_add_epi64(counts, moreCounts);
  count = static_cast<std::size_t>(_mm_cvtsi128_si64(counts) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(counts, counts)));
#endif
  for (; k < n; ++k) count += values[k] < threshold ? 1 : 0;
  return count;
}

}  // namespace

int drawFromNeighbours(const QuadrantNeighbours& neighbours, double categoryUniform,
                       int categoryCount, const TransitionTable& transitions,
                       const TransitionTable& transposed, bool factorsFinite) {
  int fromQuadrant = 0;
  while (neighbours[static_cast<std::size_t>(fromQuadrant)].present == 0) ++fromQuadrant;
  const auto inRange = [categoryCount](const QuadrantNeighbour& neighbour) {
    return neighbour.category >= 1 && neighbour.category <= categoryCount;
  };
  // A neighbour whose category is outside 1..N, or whose lag no record filled, makes
  // every weight zero.
  const QuadrantNeighbour& from = neighbours[static_cast<std::size_t>(fromQuadrant)];
  const float* fromMatrix = inRange(from) ? transitions.matrix(from.lag) : nullptr;
  const float* toColumns[3] = {};
  int toCount = 0;
  bool possible = fromMatrix != nullptr;
  for (int quadrant = fromQuadrant + 1; quadrant < 4 && possible; ++quadrant) {
    const QuadrantNeighbour& to = neighbours[static_cast<std::size_t>(quadrant)];
    if (to.present == 0) continue;
    const float* matrix = inRange(to) ? transposed.matrix(to.lag) : nullptr;
    possible = matrix != nullptr;
    if (possible) toColumns[toCount++] = matrix + transposed.offset(to.category, 1);
  }
  if (!possible) return categoryUniform <= 0.0 ? 1 : categoryCount + 1;  // every P(k) is 0

  const auto n = static_cast<std::size_t>(categoryCount);
  const float* fromRow = fromMatrix + transitions.offset(from.category, 1);
  ConditionalTable cumulative;
  double total = 0.0;
  switch (toCount) {
    case 0: total = formRunningSums<0>(fromRow, toColumns, n, cumulative.data()); break;
    case 1: total = formRunningSums<1>(fromRow, toColumns, n, cumulative.data()); break;
    case 2: total = formRunningSums<2>(fromRow, toColumns, n, cumulative.data()); break;
    default: total = formRunningSums<3>(fromRow, toColumns, n, cumulative.data()); break;
  }
  if (!(total > 0.0)) return categoryUniform <= 0.0 ? 1 : categoryCount + 1;  // every P(k) is 0
  const auto selects = [&](std::size_t k) { return cumulative[k] / total >= categoryUniform; };
  if (!factorsFinite) {
    for (std::size_t k = 0; k < n; ++k) {
      if (selects(k)) return static_cast<int>(k) + 1;
    }
    return categoryCount + 1;
  }
  // The number of partial sums below u S(N) is the answer up to the rounding of the
  // product and the quotients; the exact test settles it from there.
  const double threshold = categoryUniform * total;
  std::size_t k = countBelow(cumulative.data(), n, threshold);
  // Since the test is false below the answer and true from it on, any start is
  // corrected by walking down while the k below selects, or up until k selects.
  if (k == n || selects(k)) {
    while (k > 0 && selects(k - 1)) --k;
  } else {
    do ++k;
    while (k < n && !selects(k));
  }
  return static_cast<int>(k) + 1;  // N + 1 when no k selects
}

bool hasFiniteNonNegativeEntries(const TransitionTable& transitions) {
  return std::all_of(transitions.values.begin(), transitions.values.end(),
                     [](float value) { return std::isfinite(value) && value >= 0.0F; });
}

std::int32_t LagTable::lagOfSquaredDistance(std::int64_t squaredDistance) {
  // neighbourLag's rounding, on the same double: the squared distance is exact in double.
  return static_cast<std::int32_t>(std::sqrt(static_cast<double>(squaredDistance)) + 0.5);
}

LagTable makeLagTable(int searchRadius, int columns, int rows) {
  LagTable table;
  if (searchRadius <= 1) return table;
  // The largest offsets of the window clipped to the grid.
  const std::int64_t reachX = std::min<std::int64_t>(searchRadius - 1, columns - 1);
  const std::int64_t reachY = std::min<std::int64_t>(searchRadius - 1, rows - 1);
  const std::int64_t largest = reachX * reachX + reachY * reachY;
  const auto entries = static_cast<std::size_t>(std::min<std::int64_t>(largest + 1, LAG_TABLE_MAX_ENTRIES));
  table.lagBySquaredDistance.assign(entries, 0);
  // The lag depends on the squared distance alone; squared distances that no offset has
  // are never looked up.
  for (std::int64_t dx = 0; dx <= reachX && dx * dx < static_cast<std::int64_t>(entries); ++dx) {
    for (std::int64_t dy = 0; dy <= reachY && dx * dx + dy * dy < static_cast<std::int64_t>(entries); ++dy) {
      const std::int32_t lag = neighbourLag(static_cast<int>(dx), static_cast<int>(dy), 0, 0);
      table.lagBySquaredDistance[static_cast<std::size_t>(dx * dx + dy * dy)] =
          static_cast<std::uint16_t>(lag <= MAX_LAG_INDEX ? lag : 0);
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
