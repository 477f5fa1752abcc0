// Both draws from the neighbours: the reference's normalised table and the located draw.
// SPDX-License-Identifier: MIT
#include "sim/conditional_distribution.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/vector_kernels.hpp"

#if defined(CATFIELD_SSE2_KERNELS)
#include <emmintrin.h>
#endif

namespace catfield {

int drawCategory(const double* cumulative, int categoryCount, double u) {
  for (int k = 1; k <= categoryCount; ++k) {
    if (cumulative[k - 1] >= u) return k;
  }
  return categoryCount + 1;
}

namespace {

// The cumulative weights S(1..N) into `cumulative`; returns S(N). The present neighbour
// of the lowest quadrant is the from-neighbour.
double accumulateWeights(const QuadrantNeighbours& neighbours, const TransitionTable& transitions, int categoryCount,
                         ConditionalTable& cumulative) {
  int fromQuadrant = 0;
  while (fromQuadrant < 4 && !neighbours[fromQuadrant].present) ++fromQuadrant;
  const QuadrantNeighbour& from = neighbours[fromQuadrant];

  // A neighbour whose category is outside 1..N, or whose lag no record filled, gives a
  // zero factor for every k, so every weight is zero.
  const auto inTable = [categoryCount, &transitions](const QuadrantNeighbour& neighbour) {
    return neighbour.category >= 1 && neighbour.category <= categoryCount ? transitions.matrix(neighbour.lag) : nullptr;
  };
  // T(cF, k, hF) for k = 1..N lies contiguous; T(k, c, h) steps by N.
  const float* fromMatrix = inTable(from);
  bool possible = fromMatrix != nullptr;
  const float* fromRow = possible ? fromMatrix + transitions.offset(from.category, 1) : nullptr;
  const float* toColumns[3] = {};
  int toCount = 0;
  for (int quadrant = fromQuadrant + 1; quadrant < 4 && possible; ++quadrant) {
    const QuadrantNeighbour& to = neighbours[quadrant];
    if (!to.present) continue;
    const float* matrix = inTable(to);
    possible = matrix != nullptr;
    if (possible) toColumns[toCount++] = matrix + transitions.offset(1, to.category);
  }
  if (!possible) {
    for (int k = 0; k < categoryCount; ++k) cumulative[static_cast<std::size_t>(k)] = 0.0;
    return 0.0;
  }

  const auto stride = static_cast<std::size_t>(categoryCount);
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
        weights[k] =
            static_cast<double>(fromRow[k]) * static_cast<double>(t0[k * stride]) * static_cast<double>(t1[k * stride]);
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

void buildConditionalTable(const QuadrantNeighbours& neighbours, const TransitionTable& transitions, int categoryCount,
                           ConditionalTable& table) {
  const double total = accumulateWeights(neighbours, transitions, categoryCount, table);
  for (int k = 0; k < categoryCount; ++k) {
    table[static_cast<std::size_t>(k)] = total > 0.0 ? table[static_cast<std::size_t>(k)] / total : 0.0;
  }
}

DrawTables makeDrawTables(const TransitionTable& transitions) {
  DrawTables tables;
  const int n = transitions.categoryCount;
  const auto categories = static_cast<std::size_t>(std::max(n, 0));
  tables.categoryCount = n;
  tables.factorsFinite = hasFiniteNonNegativeEntries(transitions);
  tables.rowStride = (categories + 1) / 2 * 2;
  tables.matrixStride = (categories + 1) * tables.rowStride;
  const std::size_t pairSize = 2 * tables.matrixStride;
  const std::size_t size = transitions.matrixSize();
  const std::size_t slots = size > 0 ? transitions.values.size() / size : 0;
  // The ones, then the pair of zeros that lag 0 and every lag without a record share,
  // then the pair of slot s at the (s + 1)-th place after it.
  const std::size_t zeroPair = tables.rowStride;
  tables.values.assign(zeroPair + pairSize * (slots + 1), 0.0);
  std::fill_n(tables.values.begin(), categories, 1.0);
  tables.pairOfLag.assign(std::max<std::size_t>(transitions.slotOfLag.size(), 1), zeroPair);
  tables.lagCount = static_cast<std::uint32_t>(tables.pairOfLag.size());
  for (std::size_t lag = 1; lag < transitions.slotOfLag.size(); ++lag) {
    const std::int32_t slot = transitions.slotOfLag[lag];
    if (slot == 0) continue;
    const std::size_t pair = zeroPair + pairSize * static_cast<std::size_t>(slot);
    tables.pairOfLag[lag] = pair;
    const float* matrix = &transitions.values[static_cast<std::size_t>(slot - 1) * size];
    for (int c = 1; c <= n; ++c) {
      for (int k = 1; k <= n; ++k) {
        const auto at = static_cast<std::size_t>(c) * tables.rowStride + static_cast<std::size_t>(k - 1);
        tables.values[pair + at] = static_cast<double>(matrix[transitions.offset(c, k)]);
        tables.values[pair + tables.matrixStride + at] = static_cast<double>(matrix[transitions.offset(k, c)]);
      }
    }
  }
  return tables;
}

namespace {

// w(k + 1) = rows[0][k] rows[1][k] rows[2][k] rows[3][k], the factors multiplied left to
// right in double; with SSE2 also w(k + 1) and w(k + 2) in two lanes, each lane doing
// exactly the scalar operations.
inline double weightAt(const double* const* rows, std::size_t k) {
  return rows[0][k] * rows[1][k] * rows[2][k] * rows[3][k];
}
#if defined(CATFIELD_SSE2_KERNELS)
inline __m128d weightPairAt(const double* const* rows, std::size_t k) {
  __m128d w = _mm_load_pd(rows[0] + k);
  w = _mm_mul_pd(w, _mm_load_pd(rows[1] + k));
  w = _mm_mul_pd(w, _mm_load_pd(rows[2] + k));
  return _mm_mul_pd(w, _mm_load_pd(rows[3] + k));
}
#endif

// S(k) = w(1) + ... + w(k) into sums[1..n] and S(0) = 0 into sums[0]; returns S(N), the
// sum formed in ascending k. With SSE2 two weights at a time. Every row holds whole lanes
// (zeros past N), so the last odd k may be formed in a lane of its own.
inline double formRunningSums(const double* const* rows, std::size_t n, double* sums) {
  sums[0] = 0.0;
  double total = 0.0;
  std::size_t k = 0;
#if defined(CATFIELD_SSE2_KERNELS)
  static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16, "the rows are read as aligned lanes");
  // The running sum in the low lane of a register: adding the low lanes leaves the high
  // lane alone, which is then never read.
  __m128d running = _mm_setzero_pd();
  const auto addPair = [&](std::size_t at) {
    const __m128d w = weightPairAt(rows, at);
    running = _mm_add_sd(running, w);
    _mm_store_sd(sums + at + 1, running);
    running = _mm_add_sd(running, _mm_unpackhi_pd(w, w));
    _mm_store_sd(sums + at + 2, running);
  };
  for (; k + 4 <= n; k += 4) {
    addPair(k);
    addPair(k + 2);
  }
  if (k + 2 <= n) {
    addPair(k);
    k += 2;
  }
  total = _mm_cvtsd_f64(running);
#endif
  for (; k < n; ++k) {
    total += weightAt(rows, k);
    sums[k + 1] = total;
  }
  return total;
}

// The number of values[0..n) below `threshold`.
inline std::size_t countBelow(const double* values, std::size_t n, double threshold) {
  std::size_t k = 0;
  std::size_t count = 0;
#if defined(CATFIELD_SSE2_KERNELS)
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

// A(k), sums of w(1..k) in another order than S(k), with a shorter chain of dependent
// additions, into approx[k + 1] for k = 1..N, and A(0) = 0 into approx[0] and approx[1];
// returns A(N). The weights are formed as formRunningSums forms them, two at a time; one
// lane sums the weights of odd k, the other those of even k, and A(k) adds the two lane
// sums that cover 1..k. The entries past approx[N + 1], up to two past the last pair,
// are +inf.
inline double formApproximateSums(const double* const* rows, std::size_t n, double* approx) {
#if defined(CATFIELD_SSE2_KERNELS)
  __m128d lanes = _mm_setzero_pd();  // (sum over odd k, sum over even k) so far
  _mm_store_pd(approx, lanes);
  const auto addPair = [&](std::size_t k) {
    const __m128d w = weightPairAt(rows, k);
    const __m128d before = lanes;
    lanes = _mm_add_pd(lanes, w);
    // (A(k + 1), A(k + 2)) = (odd sum + even sum before, odd sum + even sum).
    const __m128d odd = _mm_unpacklo_pd(lanes, lanes);
    const __m128d even = _mm_shuffle_pd(before, lanes, 3);
    _mm_store_pd(approx + k + 2, _mm_add_pd(odd, even));
  };
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    addPair(k);
    addPair(k + 2);
  }
  for (; k < n; k += 2) addPair(k);  // the last one to three k, in whole lanes
  // The lane past an odd N is no category, nor the two lanes after the last pair, so
  // that the entries can be counted four at a time.
  const double none = std::numeric_limits<double>::infinity();
  if (n % 2 != 0) approx[n + 2] = none;
  _mm_store_pd(approx + 2 + k, _mm_set1_pd(none));
  return _mm_cvtsd_f64(_mm_add_sd(lanes, _mm_unpackhi_pd(lanes, lanes)));
#else
  double odd = 0.0;
  double even = 0.0;
  approx[0] = 0.0;
  approx[1] = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double w = weightAt(rows, k);
    if (k % 2 == 0) {
      odd += w;
    } else {
      even += w;
    }
    approx[k + 2] = odd + even;
  }
  const double none = std::numeric_limits<double>::infinity();
  for (std::size_t k = n; k < (n + 1) / 2 * 2 + 2; ++k) approx[k + 2] = none;
  return odd + even;
#endif
}

// Margins around t' = u A(N) outside which comparing A(k) with t' decides P(k) >= u,
// P(k) being fl(S(k) / S(N)) on the sequential sums.
//
// Every weight is finite and not negative. A sum of m such terms in any order of
// additions is within g E of their exact sum E, where g = (m - 1) e / (1 - (m - 1) e),
// e = 2^-53; with m <= 99 (N <= 98 weights and the zero of an odd N's last lane),
// g < 2^-46, for S(k) and A(k) alike. Let t' = fl(u A(N)) >= 2^-400, so that t' =
// u A(N) (1 + d) with |d| <= e, and u is normal (every weight is below 2^512, so
// A(N) < 2^521).
// (a) hi' = fl(t' (1 + 2^-40)). A(k) >= hi' gives S(k) >= A(k) (1 - g) / (1 + g) >=
//     t' (1 + 2^-40)(1 - e)(1 - g) / (1 + g), while u S(N) <= u A(N) (1 + g) / (1 - g)
//     <= t' (1 + g) / ((1 - g)(1 - e)); as (1 + 2^-40)(1 - e)^2 (1 - g)^2 > (1 + g)^2,
//     S(k) >= u S(N), so P(k) >= u.
// (b) lo' = fl(t' (1 - 2^-40)). A(k) <= lo' gives S(k) <= t' (1 - 2^-40)(1 + e)(1 + g)
//     / (1 - g), while u S(N) >= t' (1 - g) / ((1 + g)(1 + e)); as (1 - 2^-40)(1 + e)^2
//     (1 + g)^2 < (1 - g)^2 (1 - 2e), S(k) <= u (1 - 2e) S(N): S(k) / S(N) is at most
//     the double below u, which is at least u (1 - 2e) since u is normal, so P(k) < u.
constexpr double APPROXIMATE_ABOVE = 1.0 + 0x1p-40;
constexpr double APPROXIMATE_BELOW = 1.0 - 0x1p-40;

// Margins around t = u S(N) outside which comparing S(k) with t decides P(k) >= u.
//
// Let T = S(N) > 0 and q = S(k) / T exactly, so P(k) = fl(q). With every table entry
// finite and not negative, every weight is a product of at most four floats below 2^128
// and N <= 98, so T < 2^520. Let t = fl(u T) with t >= 2^-400. Then u T lies in the
// normal range and t = u T (1 + d) with |d| <= e = 2^-53, and u >= t / (T (1 + e)) >
// 2^-921 is normal too, so the double below u, u-, is at least u (1 - 2e).
// (a) hi = fl(t (1 + 8e)) >= t (1 + 8e)(1 - e) and u T <= t / (1 - e); since
//     (1 + 8e)(1 - e)^2 > 1, S(k) >= hi gives S(k) >= u T, q >= u and, rounding being
//     monotone and u a double, P(k) >= u.
// (b) lo = fl(t (1 - 8e)) <= t (1 - 8e)(1 + e) and u T >= t / (1 + e); since
//     (1 - 8e)(1 + e)^2 < 1 - 2e, S(k) <= lo gives q < u (1 - 2e) <= u-, so P(k) <= u- < u.
constexpr double CERTAIN_ABOVE = 1.0 + 0x1p-50;
constexpr double CERTAIN_BELOW = 1.0 - 0x1p-50;

// What both proofs assume, checked when the program is built. The inequalities are
// evaluated in long double, whose significand holds every term of the order of e (in
// double, where 1 + e rounds to 1, they still hold).
constexpr int SUM_TERMS_AT_MOST = 99;  // m: N weights and the zero of an odd N's last lane
static_assert(MAX_CATEGORIES + 1 <= SUM_TERMS_AT_MOST, "the margins bound the error of sums of at most 99 terms");
constexpr long double UNIT_ROUNDOFF = 0x1p-53L;    // e
constexpr long double SUM_ERROR_BOUND = 0x1p-46L;  // g
static_assert((SUM_TERMS_AT_MOST - 1) * UNIT_ROUNDOFF / (1 - (SUM_TERMS_AT_MOST - 1) * UNIT_ROUNDOFF) <
              SUM_ERROR_BOUND);
constexpr bool approximateMarginsHold() {
  const long double e = UNIT_ROUNDOFF;
  const long double g = SUM_ERROR_BOUND;
  const long double above = APPROXIMATE_ABOVE;
  const long double below = APPROXIMATE_BELOW;
  return above * (1 - e) * (1 - e) * (1 - g) * (1 - g) > (1 + g) * (1 + g) &&
         below * (1 + e) * (1 + e) * (1 + g) * (1 + g) < (1 - g) * (1 - g) * (1 - 2 * e);
}
static_assert(approximateMarginsHold(), "(a) and (b) of the located draw's margins");
constexpr bool certainMarginsHold() {
  const long double e = UNIT_ROUNDOFF;
  return static_cast<long double>(CERTAIN_ABOVE) * (1 - e) * (1 - e) > 1 &&
         static_cast<long double>(CERTAIN_BELOW) * (1 + e) * (1 + e) < 1 - 2 * e;
}
static_assert(certainMarginsHold(), "(a) and (b) of the sequential draw's margins");
constexpr double SMALLEST_CERTIFIED_THRESHOLD = 0x1p-400;

// The draw on the sequential sums S(k), the reference's own.
int drawFromSequentialSums(const double* const* rows, int n, double categoryUniform, bool factorsFinite) {
  // sums[k] = S(k) for k = 0..N.
  alignas(16) double sums[MAX_CATEGORIES + 1];
  const double total = formRunningSums(rows, static_cast<std::size_t>(n), sums);
  // Every P(k) is 0: a zero factor (an unknown category or lag included) or a zero total.
  if (!(total > 0.0)) return categoryUniform <= 0.0 ? 1 : n + 1;
  const auto selects = [&](int k) { return sums[k] / total >= categoryUniform; };
  if (!factorsFinite) {
    for (int k = 1; k <= n; ++k) {
      if (selects(k)) return k;
    }
    return n + 1;
  }
  // P cannot decrease with k. S(0) = 0 is below a positive t, so the count of sums below
  // t is the k that t points to; the margins certify it when S(k) and S(k - 1) lie
  // outside them.
  const double threshold = categoryUniform * total;
  int k = static_cast<int>(countBelow(sums, static_cast<std::size_t>(n) + 1, threshold));
  if (threshold >= SMALLEST_CERTIFIED_THRESHOLD && k <= n && sums[k] >= threshold * CERTAIN_ABOVE &&
      sums[k - 1] <= threshold * CERTAIN_BELOW) {
    return k;
  }
  // Otherwise the exact test settles it: false below the answer and true from it on, so
  // any start is corrected by walking down while the k below selects, or up until k
  // selects.
  k = std::clamp(k, 1, n);
  if (selects(k)) {
    while (k > 1 && selects(k - 1)) --k;
  } else {
    do ++k;
    while (k <= n && !selects(k));
  }
  return k;  // N + 1 when no k selects
}

}  // namespace

int drawFromNeighbours(const QuadrantNeighbours& neighbours, double categoryUniform, const DrawTables& tables) {
  // The factor rows: the from-neighbour's (the present neighbour of the lowest quadrant),
  // then the to-neighbours' in quadrant order. Every quadrant after the from-neighbour's
  // gives its to-row, or ones when it has no neighbour, and ones fill the rest: a factor
  // of 1 changes no product. Quadrant 1 mostly has a neighbour; otherwise the to-rows
  // after the from-neighbour's move down.
  const double* const ones = tables.ones();
  const auto toFactors = [&](const QuadrantNeighbour& to) {
    const double* row = tables.toRow(to.category, to.lag);
    return to.present ? row : ones;
  };
  const auto fromFactors = [&](const QuadrantNeighbour& from) { return tables.fromRow(from.category, from.lag); };
  const double* rows[4] = {nullptr, toFactors(neighbours[1]), toFactors(neighbours[2]), toFactors(neighbours[3])};
  if (neighbours[0].present) {
    rows[0] = fromFactors(neighbours[0]);
  } else {
    std::size_t fromQuadrant = 1;
    while (!neighbours[fromQuadrant].present) ++fromQuadrant;
    rows[0] = fromFactors(neighbours[fromQuadrant]);
    for (std::size_t slot = 1; slot < 4; ++slot) {
      rows[slot] = fromQuadrant + slot < 4 ? rows[fromQuadrant + slot] : ones;
    }
  }

  const int n = tables.categoryCount;
  if (tables.factorsFinite) {
    // P cannot decrease with k, nor A. The count of A(1..N) below t' is one less than
    // the k that t' points to; the margins certify it when A(k) and A(k - 1) lie outside
    // them, which they miss only when t' falls within about 2^-40 t' of a partial sum.
    alignas(16) double approx[MAX_CATEGORIES + 4];
    const double total = formApproximateSums(rows, static_cast<std::size_t>(n), approx);
    // Every P(k) is 0: a zero factor (an unknown category or lag included) or a zero
    // total; a sum of weights that are not negative is 0 only when every weight is.
    if (!(total > 0.0)) return categoryUniform <= 0.0 ? 1 : n + 1;
    const double threshold = categoryUniform * total;
    const std::size_t entries = (static_cast<std::size_t>(n) + 3) / 4 * 4;
    const int k = static_cast<int>(countBelow(approx + 2, entries, threshold)) + 1;
    if (threshold >= SMALLEST_CERTIFIED_THRESHOLD && k <= n && approx[k + 1] >= threshold * APPROXIMATE_ABOVE &&
        approx[k] <= threshold * APPROXIMATE_BELOW) {
      return k;
    }
  }
  return drawFromSequentialSums(rows, n, categoryUniform, tables.factorsFinite);
}

bool hasFiniteNonNegativeEntries(const TransitionTable& transitions) {
  return std::all_of(transitions.values.begin(), transitions.values.end(),
                     [](float value) { return std::isfinite(value) && value >= 0.0F; });
}

int drawConditionalCategory(QuadrantNeighbours& neighbours, Cell currentCell, double categoryUniform,
                            const CategoryGrid& realizationGrid, int categoryCount,
                            const TransitionTable& transitions) {
  for (QuadrantNeighbour& neighbour : neighbours) {
    if (!neighbour.present) continue;
    neighbour.category = realizationGrid.at(neighbour.column, neighbour.row);
    neighbour.lag = neighbourLag(neighbour.column, neighbour.row, currentCell.column, currentCell.row);
  }
  ConditionalTable table{};
  buildConditionalTable(neighbours, transitions, categoryCount, table);
  return drawCategory(table.data(), categoryCount, categoryUniform);
}

}  // namespace catfield
