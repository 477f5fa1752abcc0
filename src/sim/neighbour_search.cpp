// The nearest informed cell of each quadrant: the scan of the list, the index, the search of its bits.
// SPDX-License-Identifier: MIT
#include "sim/neighbour_search.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/huge_pages.hpp"
#include "core/lags.hpp"

namespace catfield {

int findQuadrantNeighbours(Cell current, const CellList& informedCells, int searchRadius,
                           QuadrantNeighbours& neighbours) {
  // Comparing exact integer squared distances picks the same cell as comparing their
  // square roots: roots of distinct integers this small never round to the same double.
  std::array<std::int64_t, 4> bestDistance{};
  std::array<bool, 4> found{};
  for (int position = 1; position <= informedCells.count; ++position) {
    const Cell& cell = informedCells.at(position);
    const int dx = cell.column - current.column;
    const int dy = cell.row - current.row;
    // |dx| >= R rather than dx <= -R: -R overflows for the lowest radius, which is allowed.
    if (std::abs(dx) >= searchRadius || std::abs(dy) >= searchRadius) {
      continue;
    }
    const int quadrant = quadrantOf(dx, dy);
    // Offsets reach 99999 cells: their squares need 64 bits.
    const std::int64_t distance = std::int64_t{dx} * dx + std::int64_t{dy} * dy;
    // Strictly less: among equal distances the earlier entry of the list stays.
    if (!found[quadrant] || distance < bestDistance[quadrant]) {
      found[quadrant] = true;
      bestDistance[quadrant] = distance;
      neighbours[quadrant].column = cell.column;
      neighbours[quadrant].row = cell.row;
    }
  }
  int neighbourCount = 0;
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    neighbours[quadrant].present = found[quadrant];
    neighbourCount += found[quadrant] ? 1 : 0;
  }
  return neighbourCount;
}

std::size_t indexRowBitsWords(int columns, int rows) {
  const auto stride = static_cast<std::size_t>((columns + 63) / 64 + 2);
  return (static_cast<std::size_t>(rows) + 2 * INDEX_PAD_ROWS) * stride;
}

void resetInformedIndex(InformedIndex& index, int columns, int rows, int threads) {
  index.columns = columns;
  index.rows = rows;
  index.rowWords = (columns + 63) / 64;
  index.rowStride = index.rowWords + 2;
  assignOnHugePages(index.positions, static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows),
                    std::int32_t{0}, threads);
  assignOnHugePages(index.rowBits, indexRowBitsWords(columns, rows), std::uint64_t{0});
}

void clearInformedIndex(InformedIndex& index) {
  std::fill(index.positions.begin(), index.positions.end(), 0);
  std::fill(index.rowBits.begin(), index.rowBits.end(), 0);
}

void markInformedBit(InformedIndex& index, Cell cell) {
  const auto column = static_cast<std::size_t>(cell.column - 1);
  const auto row = static_cast<std::size_t>(cell.row - 1);
  index.rowBits[(INDEX_PAD_ROWS + row) * static_cast<std::size_t>(index.rowStride) + 1 + column / 64] |=
      std::uint64_t{1} << (column % 64);
}

void markInformed(InformedIndex& index, Cell cell, std::int32_t position) {
  index.positions[static_cast<std::size_t>(cell.row - 1) * static_cast<std::size_t>(index.columns) +
                  static_cast<std::size_t>(cell.column - 1)] = position;
  markInformedBit(index, cell);
}

namespace {

// A range [low, high] of bit indices of a row, as word indices and the masks of its
// first and last words; the same for every row that a quadrant searches.
struct BitRange {
  int firstWord, lastWord;
  std::uint64_t firstMask, lastMask;
};

inline BitRange bitRange(int low, int high) {
  // low and high are never negative: they are columns of the area less one.
  const auto lowBit = static_cast<unsigned>(low);
  const auto highBit = static_cast<unsigned>(high);
  BitRange range{static_cast<int>(lowBit / 64), static_cast<int>(highBit / 64), ~std::uint64_t{0} << (lowBit % 64),
                 ~std::uint64_t{0} >> (63 - highBit % 64)};
  if (range.firstWord == range.lastWord) range.firstMask = range.lastMask = range.firstMask & range.lastMask;
  return range;
}

// Lowest and highest set bit of a row within the range; -1 if none.
inline int firstSetBit(const std::uint64_t* words, const BitRange& range) {
  std::uint64_t bits = words[range.firstWord] & range.firstMask;
  int word = range.firstWord;
  while (bits == 0) {
    if (++word > range.lastWord) return -1;
    bits = words[word] & (word == range.lastWord ? range.lastMask : ~std::uint64_t{0});
  }
  return word * 64 + std::countr_zero(bits);
}

inline int lastSetBit(const std::uint64_t* words, const BitRange& range) {
  std::uint64_t bits = words[range.lastWord] & range.lastMask;
  int word = range.lastWord;
  while (bits == 0) {
    if (--word < range.firstWord) return -1;
    bits = words[word] & (word == range.firstWord ? range.firstMask : ~std::uint64_t{0});
  }
  return word * 64 + 63 - std::countl_zero(bits);
}

// One quadrant's part of the window: columns [firstColumn, lastColumn], rows from the
// current row + firstRowOffset outward in direction rowStep for rowCount rows.
struct QuadrantArea {
  int firstColumn, lastColumn;
  int firstRowOffset, rowStep, rowCount;
  int nearestDx;  // the smallest |dx| in the quadrant: 1 where it excludes dx = 0
};

// NearLow: the quadrant's columns lie right of the current one, so a row's nearest
// candidate is its lowest informed column; otherwise its highest. Positions in
// informedCells are looked up only on a tie in distance, which is rare.
template <bool NearLow>
bool searchQuadrant(const InformedIndex& index, Cell current, const QuadrantArea& area, QuadrantNeighbour& neighbour) {
  if (area.firstColumn > area.lastColumn || area.rowCount <= 0) return false;
  constexpr std::int64_t NOTHING = std::numeric_limits<std::int64_t>::max();  // above any d^2
  std::int64_t bestDistance = NOTHING;
  int bestColumn = 0;
  int bestRow = 0;
  const BitRange range = bitRange(area.firstColumn - 1, area.lastColumn - 1);
  const std::uint64_t* rowWords = index.rowStart(current.row);
  const std::ptrdiff_t wordsPerRow = index.rowStride;
  const std::int64_t nearestDx2 = std::int64_t{area.nearestDx} * area.nearestDx;
  std::int64_t dy = area.firstRowOffset;
  for (int i = 0; i < area.rowCount; ++i, dy += area.rowStep) {
    // No cell of this row or a later one can be nearer than dy^2 + nearestDx^2.
    if (dy * dy + nearestDx2 > bestDistance) break;
    const std::uint64_t* words = rowWords + dy * wordsPerRow;
    const int bit = NearLow ? firstSetBit(words, range) : lastSetBit(words, range);
    if (bit < 0) continue;
    const std::int64_t dx = bit + 1 - current.column;
    const std::int64_t distance = dx * dx + dy * dy;
    if (distance > bestDistance) continue;
    if (distance == bestDistance &&
        index.position(bit + 1, current.row + static_cast<int>(dy)) > index.position(bestColumn, bestRow)) {
      continue;
    }
    bestDistance = distance;
    bestColumn = bit + 1;
    bestRow = current.row + static_cast<int>(dy);
  }
  if (bestDistance == NOTHING) return false;
  neighbour.column = bestColumn;
  neighbour.row = bestRow;
  return true;
}

// The cells within NEAR_REACH of the current one in both directions, as bit
// (dy + NEAR_REACH) * NEAR_SIDE + dx + NEAR_REACH of one word. Every offset of a quadrant
// with d^2 <= NEAR_LAST_DISTANCE lies in that square, so the quadrant's nearest cell is
// found there whenever one is informed.
constexpr int NEAR_REACH = 3;
constexpr int NEAR_SIDE = 2 * NEAR_REACH + 1;
constexpr int NEAR_LAST_DISTANCE = 10;
constexpr int nearBit(int dx, int dy) { return (dy + NEAR_REACH) * NEAR_SIDE + dx + NEAR_REACH; }
static_assert(NEAR_SIDE * NEAR_SIDE <= 64, "the square's occupancy is one word");
static_assert((NEAR_REACH + 1) * (NEAR_REACH + 1) > NEAR_LAST_DISTANCE,
              "every offset up to NEAR_LAST_DISTANCE lies inside the square");

// NEAR_OFFSETS[nearBit(dx, dy)] = {dx, dy}.
constexpr std::array<std::array<std::int8_t, 2>, NEAR_SIDE* NEAR_SIDE> NEAR_OFFSETS = [] {
  std::array<std::array<std::int8_t, 2>, NEAR_SIDE * NEAR_SIDE> offsets{};
  for (int dy = -NEAR_REACH; dy <= NEAR_REACH; ++dy)
    for (int dx = -NEAR_REACH; dx <= NEAR_REACH; ++dx)
      offsets[static_cast<std::size_t>(nearBit(dx, dy))] = {static_cast<std::int8_t>(dx), static_cast<std::int8_t>(dy)};
  return offsets;
}();

// A quadrant's cells of the square with d^2 <= NEAR_LAST_DISTANCE, taken in ascending bit
// order, lie in a few runs of consecutive bits (one per row of the square). Gathered run
// after run they form a small index, and NEAR_CHOICES[q][index] names the quadrant's nearest
// cell for every set of informed cells: no branch on the cells is needed to find it.
constexpr int NEAR_QUADRANT_CELLS = 9;  // cells of each quadrant up to NEAR_LAST_DISTANCE
struct NearRun {
  int firstBit = 0;
  int length = 0;
};
struct NearQuadrant {
  std::array<int, NEAR_QUADRANT_CELLS> cellBits{};  // ascending
  std::array<NearRun, NEAR_SIDE> runs{};
  int runCount = 0;
};

constexpr bool inNearQuadrant(int quadrant, int dx, int dy) {
  return !(dx == 0 && dy == 0) && quadrantOf(dx, dy) == quadrant && dx * dx + dy * dy <= NEAR_LAST_DISTANCE;
}

constexpr std::array<NearQuadrant, 4> NEAR_QUADRANTS = [] {
  std::array<NearQuadrant, 4> quadrants{};
  for (int q = 0; q < 4; ++q) {
    NearQuadrant& quadrant = quadrants[static_cast<std::size_t>(q)];
    int cells = 0;
    for (int bit = 0; bit < NEAR_SIDE * NEAR_SIDE; ++bit) {
      const auto [dx, dy] = NEAR_OFFSETS[static_cast<std::size_t>(bit)];
      if (!inNearQuadrant(q, dx, dy)) continue;
      quadrant.cellBits[static_cast<std::size_t>(cells++)] = bit;
      NearRun* last =
          quadrant.runCount == 0 ? nullptr : &quadrant.runs[static_cast<std::size_t>(quadrant.runCount - 1)];
      if (last != nullptr && last->firstBit + last->length == bit) {
        ++last->length;
      } else {
        quadrant.runs[static_cast<std::size_t>(quadrant.runCount++)] = {bit, 1};
      }
    }
  }
  return quadrants;
}();

// A choice: the bit of the nearest cell, the bit of a second cell at the same distance
// (the earlier in informedCells is the neighbour), or none within NEAR_LAST_DISTANCE.
constexpr std::uint16_t NEAR_NONE = 1U << 15;
constexpr std::uint16_t NEAR_TIE = 1U << 14;

// Whether every quadrant holds NEAR_QUADRANT_CELLS cells of the square, and no distance
// more than two of them: a choice names at most two cells.
constexpr bool nearQuadrantsAsClaimed() {
  for (const NearQuadrant& quadrant : NEAR_QUADRANTS) {
    int cells = 0;
    for (int distance = 1; distance <= NEAR_LAST_DISTANCE; ++distance) {
      int atDistance = 0;
      for (int bit = 0; bit < NEAR_SIDE * NEAR_SIDE; ++bit) {
        const auto [dx, dy] = NEAR_OFFSETS[static_cast<std::size_t>(bit)];
        bool inQuadrant = false;
        for (const int cellBit : quadrant.cellBits) inQuadrant = inQuadrant || cellBit == bit;
        atDistance += inQuadrant && dx * dx + dy * dy == distance ? 1 : 0;
      }
      if (atDistance > 2) return false;
      cells += atDistance;
    }
    if (cells != NEAR_QUADRANT_CELLS) return false;
  }
  return true;
}
static_assert(nearQuadrantsAsClaimed(), "a quadrant's square holds nine cells, at most two at one distance");
constexpr std::uint16_t nearChoice(int quadrant, unsigned cellSet) {
  const NearQuadrant& cells = NEAR_QUADRANTS[static_cast<std::size_t>(quadrant)];
  int nearest = -1;
  int second = -1;
  int nearestDistance = NEAR_LAST_DISTANCE + 1;
  for (int i = 0; i < NEAR_QUADRANT_CELLS; ++i) {
    if (((cellSet >> i) & 1U) == 0) continue;
    const int bit = cells.cellBits[static_cast<std::size_t>(i)];
    const auto [dx, dy] = NEAR_OFFSETS[static_cast<std::size_t>(bit)];
    const int distance = dx * dx + dy * dy;
    if (distance < nearestDistance) {
      nearestDistance = distance;
      nearest = bit;
      second = -1;
    } else if (distance == nearestDistance) {
      second = bit;  // no distance of the square has more than two cells in a quadrant
    }
  }
  if (nearest < 0) return NEAR_NONE;
  return static_cast<std::uint16_t>(nearest | (second < 0 ? 0 : (second << 6) | NEAR_TIE));
}

constexpr std::array<std::array<std::uint16_t, 1U << NEAR_QUADRANT_CELLS>, 4> NEAR_CHOICES = [] {
  std::array<std::array<std::uint16_t, 1U << NEAR_QUADRANT_CELLS>, 4> choices{};
  for (int q = 0; q < 4; ++q) {
    for (unsigned set = 0; set < (1U << NEAR_QUADRANT_CELLS); ++set) {
      choices[static_cast<std::size_t>(q)][set] = nearChoice(q, set);
    }
  }
  return choices;
}();

// The quadrant's cells of the occupancy as the index of NEAR_CHOICES.
template <int Quadrant>
inline unsigned nearCellSet(std::uint64_t occupancy) {
  constexpr NearQuadrant cells = NEAR_QUADRANTS[Quadrant];
  unsigned set = 0;
  int placed = 0;
  [&]<std::size_t... R>(std::index_sequence<R...>) {
    ((R < static_cast<std::size_t>(cells.runCount)
          ? (set |= static_cast<unsigned>((occupancy >> cells.runs[R].firstBit) & ((1U << cells.runs[R].length) - 1))
                    << placed,
             placed += cells.runs[R].length, 0)
          : 0),
     ...);
  }
  (std::make_index_sequence<NEAR_SIDE>{});
  return set;
}

// The occupancy of the square around `current`, which must lie inside the grid.
inline std::uint64_t nearOccupancy(const InformedIndex& index, Cell current) {
  const auto first = static_cast<unsigned>(current.column - 1 - NEAR_REACH);  // 0-based first column
  constexpr std::uint64_t SIDE_MASK = (std::uint64_t{1} << NEAR_SIDE) - 1;
  std::uint64_t occupancy = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Bit b of a row lies in byte b / 8 at bit b % 8, so the eight bytes from the square's
    // first byte hold its row shifted by first % 8 (at most 7 + NEAR_SIDE bits). The read
    // ends at most seven bytes past the row's last word, in the empty word after it.
    const auto* bytes = reinterpret_cast<const unsigned char*>(index.rowStart(current.row - NEAR_REACH)) + first / 8;
    const unsigned shift = first % 8;
    for (int y = 0; y < NEAR_SIDE; ++y, bytes += static_cast<std::size_t>(index.rowStride) * 8) {
      std::uint64_t bits;
      std::memcpy(&bits, bytes, sizeof bits);
      occupancy |= ((bits >> shift) & SIDE_MASK) << (y * NEAR_SIDE);
    }
  } else {
    const unsigned shift = first % 64;
    const std::uint64_t* words = index.rowStart(current.row - NEAR_REACH) + first / 64;
    for (int y = 0; y < NEAR_SIDE; ++y, words += index.rowStride) {
      // The next word supplies the bits past the end of this one (the empty word after the
      // row's last one), and the bits it adds beyond the square are masked off.
      // (next << 1) << (63 - shift) is next << (64 - shift) without a shift by 64.
      const std::uint64_t bits = (words[0] >> shift) | ((words[1] << 1) << (63 - shift));
      occupancy |= (bits & SIDE_MASK) << (y * NEAR_SIDE);
    }
  }
  return occupancy;
}

// Quadrant q's nearest cell when it lies in the square; of two at the same distance the
// one earlier in informedCells.
template <int Quadrant>
inline bool nearestInSquare(const InformedIndex& index, Cell current, std::uint64_t occupancy,
                            QuadrantNeighbour& neighbour) {
  const std::uint16_t choice = NEAR_CHOICES[Quadrant][nearCellSet<Quadrant>(occupancy)];
  if (choice & NEAR_NONE) return false;
  auto bit = static_cast<std::size_t>(choice & 63U);
  if (choice & NEAR_TIE) {
    const auto other = static_cast<std::size_t>((choice >> 6) & 63U);
    const auto positionOf = [&](std::size_t b) {
      return index.position(current.column + NEAR_OFFSETS[b][0], current.row + NEAR_OFFSETS[b][1]);
    };
    if (positionOf(other) < positionOf(bit)) bit = other;
  }
  neighbour.column = current.column + NEAR_OFFSETS[bit][0];
  neighbour.row = current.row + NEAR_OFFSETS[bit][1];
  neighbour.present = true;
  return true;
}

// A probe of a quadrant's first K rows: the rows |dy| = 0..K - 1 for Quadrants 1 and 3,
// whose cells have |dx| >= 1 in the current row, and |dy| = 1..K for Quadrants 2 and 4,
// whose cells may have dx = 0. Each row is read as a window of at least 57 cells to the
// quadrant's side (an unaligned read of eight bytes; the empty words either side of a row
// and the empty rows above and below the area keep it inside rowBits), and only the
// window's nearest cell can matter, since a row's candidates lie at distinct distances.
// Every cell of the quadrant that is not read lies at d^2 >= K^2 + 1, respectively
// d^2 >= (K + 1)^2, or at dx^2 >= 57^2; so when the nearest cell read lies at d^2 <=
// probeBound, no other cell of the quadrant is nearer or as near, and it is the
// quadrant's neighbour. Two rows can hold cells at the same distance only at the
// distances PROBE_TIE_DISTANCES marks, and then the positions in informedCells decide.
// The windows are read as little-endian words.
// The rows are read without a branch on the cells: the best so far is a key with d^2 above
// bit 16, the row (dy + K) at bits 8 to 15 and |dx| below, and the smallest key wins.
constexpr int probeBound(int quadrant, int k) { return quadrant % 2 == 0 ? k * k : (k + 1) * (k + 1) - 1; }

// The first row a quadrant's probe reads and the step to the next.
constexpr int probeFirstDy(int quadrant) { return quadrant == 0 || quadrant == 2 ? 0 : quadrant == 1 ? -1 : 1; }
constexpr int probeRowStep(int quadrant) { return quadrant < 2 ? -1 : 1; }

// Bit d of word d / 64: squared distance d has offsets in two rows that a probe of
// Quadrants 1 and 3 (parity 0) or of Quadrants 2 and 4 (parity 1) reads.
template <int K>
constexpr std::array<std::array<std::uint64_t, ((K + 1) * (K + 1)) / 64 + 1>, 2> PROBE_TIE_DISTANCES = [] {
  std::array<std::array<std::uint64_t, ((K + 1) * (K + 1)) / 64 + 1>, 2> ties{};
  for (int parity = 0; parity < 2; ++parity) {
    const int firstRow = parity == 0 ? 0 : 1;
    const int firstColumn = parity == 0 ? 1 : 0;
    for (int d = 0; d <= probeBound(parity, K); ++d) {
      int rows = 0;
      for (int dy = firstRow; dy < firstRow + K; ++dy) {
        for (int dx = firstColumn; dx * dx + dy * dy <= d; ++dx) rows += dx * dx + dy * dy == d ? 1 : 0;
      }
      if (rows >= 2)
        ties[static_cast<std::size_t>(parity)][static_cast<std::size_t>(d / 64)] |= std::uint64_t{1} << (d % 64);
    }
  }
  return ties;
}();

// The offset |dx| of the nearest cell in a row's window: bit i of the window is the cell i
// columns to the quadrant's side. An empty window gives 63, farther than a probe accepts.
template <int Quadrant>
inline int probeRowDx(const unsigned char* rowBytes, unsigned bit) {
  std::uint64_t window;
  if constexpr (Quadrant == 0 || Quadrant == 3) {
    std::memcpy(&window, rowBytes + bit / 8, sizeof window);
    window >>= bit % 8;  // bit 0: the current column
    if constexpr (Quadrant == 0) window &= ~std::uint64_t{1};
    return std::countr_zero(window | std::uint64_t{1} << 63);
  } else {
    std::memcpy(&window, rowBytes + bit / 8 - 7, sizeof window);
    window <<= 7 - bit % 8;  // bit 63: the current column
    if constexpr (Quadrant == 2) window &= ~(std::uint64_t{1} << 63);
    return std::countl_zero(window | 1U);
  }
}

// The reach must be at least K: then every cell the probe accepts lies inside the window,
// since a cell beyond the reach lies at d^2 >= (K + 1)^2, beyond probeBound.
template <int Quadrant, int K>
bool probeQuadrant(const InformedIndex& index, Cell current, QuadrantNeighbour& neighbour) {
  static_assert(K <= INDEX_PAD_ROWS, "the rows read must lie inside rowBits");
  const auto bit = static_cast<unsigned>(current.column - 1);
  constexpr int FIRST = probeFirstDy(Quadrant);
  constexpr int STEP = probeRowStep(Quadrant);
  const std::ptrdiff_t stepBytes = static_cast<std::ptrdiff_t>(index.rowStride) * 8 * STEP;
  const auto* first = reinterpret_cast<const unsigned char*>(index.rowStart(current.row + FIRST));
  std::array<std::uint32_t, K> keys;
  [&]<int... I>(std::integer_sequence<int, I...>) {
    ((keys[I] =
          [&] {
            const int dx = probeRowDx<Quadrant>(first + I * stepBytes, bit);
            constexpr int DY = FIRST + I * STEP;
            return static_cast<std::uint32_t>(dx * dx + DY * DY) << 16 | static_cast<std::uint32_t>(DY + K) << 8 |
                   static_cast<std::uint32_t>(dx);
          }()),
     ...);
  }
  (std::make_integer_sequence<int, K>{});
  const std::uint32_t best = *std::min_element(keys.begin(), keys.end());
  const auto distance = static_cast<int>(best >> 16);
  if (distance > probeBound(Quadrant, K)) return false;
  constexpr int SIGN = Quadrant == 0 || Quadrant == 3 ? 1 : -1;
  const auto offsetsOf = [](std::uint32_t key) {
    return std::array<int, 2>{SIGN * static_cast<int>(key & 0xFFU), static_cast<int>((key >> 8) & 0xFFU) - K};
  };
  auto [dx, dy] = offsetsOf(best);
  const auto& ties = PROBE_TIE_DISTANCES<K>[Quadrant % 2];
  if ((ties[static_cast<std::size_t>(distance / 64)] >> (distance % 64)) & 1U) {
    // Another row may hold a cell at the same distance: of those that do, the earliest
    // in informedCells.
    unsigned atDistance = 0;
    for (int i = 0; i < K; ++i)
      atDistance |=
          static_cast<unsigned>((keys[static_cast<std::size_t>(i)] >> 16) == static_cast<std::uint32_t>(distance)) << i;
    if ((atDistance & (atDistance - 1)) != 0) {
      std::int32_t earliest = std::numeric_limits<std::int32_t>::max();
      for (; atDistance != 0; atDistance &= atDistance - 1) {
        const auto [rowDx, rowDy] = offsetsOf(keys[static_cast<std::size_t>(std::countr_zero(atDistance))]);
        const std::int32_t position = index.position(current.column + rowDx, current.row + rowDy);
        if (position < earliest) {
          earliest = position;
          dx = rowDx;
          dy = rowDy;
        }
      }
    }
  }
  neighbour.present = true;
  neighbour.column = current.column + dx;
  neighbour.row = current.row + dy;
  return true;
}

}  // namespace

int linearScanLimit(int searchRadius, int columns, int rows) {
  if (searchRadius <= 1) return 0;
  const std::int64_t reach = std::min<std::int64_t>(searchRadius - 1, std::max(columns, rows));
  return static_cast<int>(std::min<std::int64_t>(2 * reach, std::int64_t{columns} * rows));
}

int findQuadrantNeighboursIndexed(Cell current, const CellList& informedCells, int informedCount,
                                  const InformedIndex& index, int searchRadius, QuadrantNeighbours& neighbours) {
  // A radius of 1 or less (down to the lowest integer) has no cell in its window; while
  // the list is short a scan of it is cheaper than a search of the rows.
  if (searchRadius <= 1 || informedCount < linearScanLimit(searchRadius, index.columns, index.rows)) {
    return findQuadrantNeighbours(current, informedCells, searchRadius, neighbours);
  }
  // The window holds |dx|, |dy| <= reach; clipped to the grid where the rows are
  // searched, so a radius far beyond the grid costs nothing.
  const int reach = searchRadius - 1;
  const int c = current.column;
  const int r = current.row;
  // A quadrant's part of the window clipped to the sample area. Formed only when its rows
  // are searched: the clipping depends on the cell, and a branch on it would be
  // mispredicted on many cells that need no search of rows.
  const auto areaOf = [&](auto quadrant) -> QuadrantArea {
    const int right = std::min(reach, index.columns - c);
    const int left = std::min(reach, c - 1);
    const int down = std::min(reach, index.rows - r);
    const int up = std::min(reach, r - 1);
    switch (decltype(quadrant)::value) {
      case 0:
        return {c + 1, c + right, 0, -1, up + 1, 1};  // dx >= 1, dy <= 0
      case 1:
        return {c - left, c, -1, -1, up, 0};  // dx <= 0, dy <= -1
      case 2:
        return {c - left, c - 1, 0, 1, down + 1, 1};  // dx <= -1, dy >= 0
      default:
        return {c, c + right, 1, 1, down, 0};  // dx >= 0, dy >= 1
    }
  };
  using Q1 = std::integral_constant<int, 0>;
  using Q2 = std::integral_constant<int, 1>;
  using Q3 = std::integral_constant<int, 2>;
  using Q4 = std::integral_constant<int, 3>;
  // Quadrants 1 and 4 lie to the right of the current column, where a row's nearest
  // candidate is its lowest informed column.
  const auto searchRows = [&](auto quadrant, QuadrantNeighbour& neighbour) {
    constexpr int Q = decltype(quadrant)::value;
    neighbour.present = searchQuadrant < Q == 0 || Q == 3 > (index, current, areaOf(quadrant), neighbour);
    return neighbour.present ? 1 : 0;
  };
  const std::int64_t areaCells = std::int64_t{index.columns} * index.rows;
  // Once a sixteenth of the area is informed, a quadrant's nearest cell lies within
  // NEAR_REACH often enough for the square to be read first; its occupancy is read once
  // for all four quadrants, where the square lies inside both the window and the grid.
  if (reach >= NEAR_REACH && c > NEAR_REACH && c <= index.columns - NEAR_REACH && r > NEAR_REACH &&
      r <= index.rows - NEAR_REACH && std::int64_t{informedCount} * 16 >= areaCells) {
    const std::uint64_t occupancy = nearOccupancy(index, current);
    const auto near = [&](auto quadrant) {
      constexpr int Q = decltype(quadrant)::value;
      QuadrantNeighbour& neighbour = neighbours[Q];
      if (nearestInSquare<Q>(index, current, occupancy, neighbour)) return 1;
      // Nothing informed up to NEAR_LAST_DISTANCE: a probe of the quadrant's first rows,
      // then the search of the rows, which find the same nearest cell beyond it.
      if constexpr (std::endian::native == std::endian::little) {
        if (reach >= 8 && probeQuadrant<Q, 8>(index, current, neighbour)) return 1;
      }
      return searchRows(quadrant, neighbour);
    };
    return near(Q1{}) + near(Q2{}) + near(Q3{}) + near(Q4{});
  }
  // Each quadrant holds exactly one cell at distance 1, on its half-axis; when that
  // cell is informed it is the quadrant's neighbour, and nothing else need be searched.
  const auto informedAt = [&index](int column, int row) {
    const auto bit = static_cast<unsigned>(column - 1);
    return (index.rowStart(row)[bit / 64] >> (bit % 64)) & 1U;
  };
  // From one informed cell in 128 on, a quadrant's first eight rows hold its neighbour
  // often enough for a probe of them to pay before the search of the rows.
  const bool probeFirst = reach >= 8 && std::int64_t{informedCount} * 128 >= areaCells;
  const auto search = [&](auto quadrant, int axisColumn, int axisRow, bool axisInArea) {
    constexpr int Q = decltype(quadrant)::value;
    QuadrantNeighbour& neighbour = neighbours[Q];
    if (axisInArea && informedAt(axisColumn, axisRow) != 0) {
      neighbour.present = true;
      neighbour.column = axisColumn;
      neighbour.row = axisRow;
      return 1;
    }
    if constexpr (std::endian::native == std::endian::little) {
      if (probeFirst && probeQuadrant<Q, 8>(index, current, neighbour)) return 1;
    }
    return searchRows(quadrant, neighbour);
  };
  return search(Q1{}, c + 1, r, c < index.columns) + search(Q2{}, c, r - 1, r > 1) + search(Q3{}, c - 1, r, c > 1) +
         search(Q4{}, c, r + 1, r < index.rows);
}

std::int32_t neighbourLag(int neighbourColumn, int neighbourRow, int cellColumn, int cellRow) {
  const std::int64_t dRow = std::int64_t{neighbourRow} - cellRow;
  const std::int64_t dColumn = std::int64_t{neighbourColumn} - cellColumn;
  return lagOfSquaredDistance(dRow * dRow + dColumn * dColumn);
}

}  // namespace catfield
