#include "sim/random_path.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define CATFIELD_X86_DISPATCH 1
#endif

#include "core/stop_request.hpp"
#include "sim/conditional_distribution.hpp"
#include "sim/neighbour_search.hpp"

namespace catfield {

MarginalCumulative formMarginalCumulative(const RunParameters& parameters) {
  MarginalCumulative cumulative{};
  const int n = parameters.categoryCount;
  double sum = 0.0;
  for (int k = 1; k <= n; ++k) {
    sum += static_cast<double>(parameters.proportions[k - 1]);
    cumulative[k - 1] = sum;
  }
  const double total = sum;
  for (int k = 1; k <= n; ++k) cumulative[k - 1] /= total;
  return cumulative;
}

namespace {
bool insideStudyArea(const StudyAreaMask* mask, int column, int row) {
  return mask == nullptr || mask->contains(column, row);
}
}  // namespace

int buildCellLists(const SampleGrid& samples, const StudyAreaMask* mask, CellList& informedCells,
                   CellList& pendingCells) {
  const auto cells = static_cast<std::size_t>(samples.cellCount());
  if (informedCells.entries.size() < cells) informedCells.entries.resize(cells);
  if (pendingCells.entries.size() < cells) pendingCells.entries.resize(cells);
  informedCells.count = 0;
  pendingCells.count = 0;
  for (int row = 1; row <= samples.sampleRows; ++row) {
    for (int column = 1; column <= samples.sampleColumns; ++column) {
      if (!insideStudyArea(mask, column, row)) continue;
      if (isUninformedValue(samples.sampleValue(column, row))) {
        pendingCells.append({column, row});
      } else {
        informedCells.append({column, row});
      }
    }
  }
  return informedCells.count + pendingCells.count;
}

SampleCellLists buildSampleCellLists(const SampleGrid& samples, const StudyAreaMask* mask) {
  SampleCellLists lists;
  const auto columns = static_cast<std::size_t>(samples.sampleColumns);
  lists.pendingWords.assign((static_cast<std::size_t>(samples.cellCount()) + 63) / 64, 0);
  std::int64_t informed = 0;
  for (int row = 1; row <= samples.sampleRows; ++row) {
    for (int column = 1; column <= samples.sampleColumns; ++column) {
      const bool uninformed = isUninformedValue(samples.sampleValue(column, row));
      if (!insideStudyArea(mask, column, row)) {
        if (!uninformed) ++lists.ignoredSamples;
        continue;
      }
      if (uninformed) {
        const std::size_t scan = static_cast<std::size_t>(row - 1) * columns + static_cast<std::size_t>(column - 1);
        lists.pendingWords[scan / 64] |= std::uint64_t{1} << (scan % 64);
        ++lists.pendingCount;
      } else {
        ++informed;
      }
    }
  }
  lists.informedCells = CellList(static_cast<std::size_t>(informed));
  lists.informedCategories.reserve(static_cast<std::size_t>(informed));
  for (int row = 1; row <= samples.sampleRows; ++row) {
    for (int column = 1; column <= samples.sampleColumns; ++column) {
      const std::int32_t value = samples.sampleValue(column, row);
      if (!insideStudyArea(mask, column, row) || isUninformedValue(value)) continue;
      lists.informedCells.append({column, row});
      // Informed sample values are categories 1..N: checked when the samples are read.
      lists.informedCategories.push_back(static_cast<std::uint8_t>(value));
    }
  }
  lists.totalCells = lists.informedCells.count + lists.pendingCount;
  return lists;
}

void copySamplesToGrid(const SampleGrid& samples, const StudyAreaMask* mask, CategoryGrid& realizationGrid) {
  if (realizationGrid.columns != samples.sampleColumns || realizationGrid.rows != samples.sampleRows) {
    realizationGrid = CategoryGrid(samples.sampleColumns, samples.sampleRows);
  }
  std::copy(samples.values.begin(), samples.values.end(), realizationGrid.cells.begin());
  if (mask == nullptr) return;
  for (std::size_t i = 0; i < realizationGrid.cells.size(); ++i) {
    if (mask->inside[i] == 0) realizationGrid.cells[i] = 0;
  }
}

namespace {
void removePendingCell(CellList& pendingCells, Cell cell) {
  int position = 1;
  while (!(pendingCells.at(position) == cell)) ++position;
  for (int p = position; p < pendingCells.count; ++p) pendingCells.at(p) = pendingCells.at(p + 1);
  --pendingCells.count;
}
}  // namespace

FastPassTables makeFastPassTables(const RunParameters& parameters, const TransitionTable& transitions,
                                  int sampleColumns, int sampleRows) {
  return FastPassTables{makeLagTable(parameters.searchRadius, sampleColumns, sampleRows), makeDrawTables(transitions)};
}

namespace {

constexpr std::size_t CACHE_LINE = 64;

// The sizes of the levels above the groups for `words` words: entries per level, lowest
// first, each a whole number of nodes.
std::vector<std::size_t> levelSizes(std::size_t words) {
  std::vector<std::size_t> sizes;
  std::size_t below = (words + PENDING_GROUP_WORDS - 1) / PENDING_GROUP_WORDS;  // groups
  do {
    const std::size_t nodes = (below + PENDING_FANOUT - 1) / PENDING_FANOUT;
    sizes.push_back(nodes * PENDING_FANOUT);
    below = nodes;
  } while (below > 1);
  return sizes;
}

// Words padded to whole nodes of the lowest level, so that every group exists.
std::size_t paddedWordCount(std::size_t words) { return levelSizes(words).front() * PENDING_GROUP_WORDS; }

// The first element of a vector on a cache-line boundary (the vector has a line to spare).
template <typename T>
std::size_t lineOffset(const std::vector<T>& values) {
  const auto address = reinterpret_cast<std::uintptr_t>(values.data());
  return ((CACHE_LINE - address % CACHE_LINE) % CACHE_LINE) / sizeof(T);
}

// The child of a node that holds the k-th position, and k made the rank within that child.
// The entries are running counts, so the child is the number of entries below k and the
// positions before it are counted by the entry before it (none for the first child). The
// entries from the child on are then lowered by one. The count before the child is taken
// from the loaded entries or read before the stores, so that the rank never waits for the
// stores to forward; and it is masked rather than tested, so that no branch depends on k.
inline int takeFromGroup(std::int16_t* counts, int& k) {
#if defined(__SSE2__)
  // Entries at least k are above k - 1: their compare gives all ones, that is -1.
  const __m128i limit = _mm_set1_epi16(static_cast<std::int16_t>(k - 1));
  auto* lines = reinterpret_cast<__m128i*>(counts);
  const __m128i e0 = _mm_load_si128(lines), e1 = _mm_load_si128(lines + 1);
  const __m128i e2 = _mm_load_si128(lines + 2), e3 = _mm_load_si128(lines + 3);
  const __m128i a0 = _mm_cmpgt_epi16(e0, limit), a1 = _mm_cmpgt_epi16(e1, limit);
  const __m128i a2 = _mm_cmpgt_epi16(e2, limit), a3 = _mm_cmpgt_epi16(e3, limit);
  // One bit per entry, set from the child on; entry 32 stands for the group's end.
  const auto low = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a0, a1)));
  const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a2, a3)));
  const int child = std::countr_zero((std::uint64_t{high} << 16 | low) | std::uint64_t{1} << 32);
  // The largest entry below k (0 for the first child): entries are not negative and do not
  // decrease, so it is the one before the child.
  __m128i before = _mm_max_epi16(_mm_max_epi16(_mm_andnot_si128(a0, e0), _mm_andnot_si128(a1, e1)),
                                 _mm_max_epi16(_mm_andnot_si128(a2, e2), _mm_andnot_si128(a3, e3)));
  before = _mm_max_epi16(before, _mm_shuffle_epi32(before, 0x4E));
  before = _mm_max_epi16(before, _mm_shuffle_epi32(before, 0xB1));
  before = _mm_max_epi16(before, _mm_shufflelo_epi16(before, 0xB1));
  k -= _mm_cvtsi128_si32(before) & 0xFFFF;
  _mm_store_si128(lines, _mm_add_epi16(e0, a0));
  _mm_store_si128(lines + 1, _mm_add_epi16(e1, a1));
  _mm_store_si128(lines + 2, _mm_add_epi16(e2, a2));
  _mm_store_si128(lines + 3, _mm_add_epi16(e3, a3));
  return child;
#else
  int child = 0;
  while (counts[child] < k) ++child;
  k -= counts[(child - 1) & (PENDING_GROUP_WORDS - 1)] & -static_cast<int>(child != 0);
  for (int j = child; j < PENDING_GROUP_WORDS; ++j) --counts[j];
  return child;
#endif
}

inline int takeFromNode(std::int32_t* counts, int& k) {
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi32(k - 1);
  auto* lines = reinterpret_cast<__m128i*>(counts);
  const __m128i e0 = _mm_load_si128(lines), e1 = _mm_load_si128(lines + 1);
  const __m128i e2 = _mm_load_si128(lines + 2), e3 = _mm_load_si128(lines + 3);
  const __m128i a0 = _mm_cmpgt_epi32(e0, limit), a1 = _mm_cmpgt_epi32(e1, limit);
  const __m128i a2 = _mm_cmpgt_epi32(e2, limit), a3 = _mm_cmpgt_epi32(e3, limit);
  const auto mask = static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3))));
  const int child = std::countr_zero(mask | std::uint32_t{1} << PENDING_FANOUT);
  k -= counts[(child - 1) & (PENDING_FANOUT - 1)] & -static_cast<int>(child != 0);
  _mm_store_si128(lines, _mm_add_epi32(e0, a0));
  _mm_store_si128(lines + 1, _mm_add_epi32(e1, a1));
  _mm_store_si128(lines + 2, _mm_add_epi32(e2, a2));
  _mm_store_si128(lines + 3, _mm_add_epi32(e3, a3));
  return child;
#else
  int child = 0;
  while (counts[child] < k) ++child;
  k -= counts[(child - 1) & (PENDING_FANOUT - 1)] & -static_cast<int>(child != 0);
  for (int j = child; j < PENDING_FANOUT; ++j) --counts[j];
  return child;
#endif
}

// BYTE_SELECT[byte][j]: the index of the (j + 1)-th set bit of the byte.
constexpr std::array<std::array<std::uint8_t, 8>, 256> BYTE_SELECT = [] {
  std::array<std::array<std::uint8_t, 8>, 256> select{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    int j = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (byte & (1U << bit)) select[byte][static_cast<std::size_t>(j++)] = static_cast<std::uint8_t>(bit);
    }
  }
  return select;
}();

// The index of the k-th set bit (1 <= k <= set bits) of a word, without branches: the
// set bits of every byte are summed in parallel, their running sums formed by one
// product, and the byte that holds the k-th bit is the number of running sums below k.
inline int selectInWord(std::uint64_t bits, int k) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  std::uint64_t counts = bits - ((bits >> 1) & 0x5555555555555555ULL);
  counts = (counts & 0x3333333333333333ULL) + ((counts >> 2) & 0x3333333333333333ULL);
  counts = (counts + (counts >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  const std::uint64_t running = counts * ONES;  // byte i: set bits of bytes 0..i, at most 64
  // The high bit of byte i is set where running(i) <= k - 1: no byte borrows, since every
  // byte of the left operand is at least 128 and every running sum at most 64.
  const std::uint64_t atMost = ((static_cast<std::uint64_t>(k - 1) * ONES) | HIGHS) - running;
  const auto byte = static_cast<int>((((atMost & HIGHS) >> 7) * ONES) >> 56);  // bytes before the k-th bit
  const int shift = byte * 8;
  // The running sum of the byte before (0 for the first), from the sums moved up a byte.
  const int before = static_cast<int>(((running << 8) >> shift) & 0xFFU);
  return shift + BYTE_SELECT[(bits >> shift) & 0xFFU][static_cast<std::size_t>(k - 1 - before)];
}

}  // namespace

std::int64_t pendingSetBytes(std::int64_t positions) {
  const auto words = static_cast<std::size_t>((positions + 63) / 64);
  std::size_t levelEntries = 0;
  for (const std::size_t size : levelSizes(words)) levelEntries += size;
  return static_cast<std::int64_t>(paddedWordCount(words) * (sizeof(std::uint64_t) + sizeof(std::int16_t)) +
                                   levelEntries * sizeof(std::int32_t) + 2 * CACHE_LINE +
                                   (levelSizes(words).size() + 1) * sizeof(std::size_t));
}

namespace {

// Sizes the vectors for `wordCount` words of positions and places the nodes on lines;
// allocates only when the sizes change.
void sizePendingSet(PendingSet& pending, std::size_t wordCount) {
  const std::size_t words = paddedWordCount(wordCount);
  const std::vector<std::size_t> sizes = levelSizes(wordCount);
  if (pending.words.size() != words) pending.words.assign(words, 0);
  // A line to spare, so that every node can start on a line.
  const std::size_t groupEntries = words + CACHE_LINE / sizeof(std::int16_t);
  if (pending.groupCounts.size() != groupEntries) pending.groupCounts.assign(groupEntries, 0);
  pending.groupOffset = lineOffset(pending.groupCounts);
  pending.levelStarts.assign(sizes.size() + 1, 0);
  for (std::size_t level = 0; level < sizes.size(); ++level) {
    pending.levelStarts[level + 1] = pending.levelStarts[level] + sizes[level];
  }
  const std::size_t levelEntries = pending.levelStarts.back() + CACHE_LINE / sizeof(std::int32_t);
  if (pending.levelCounts.size() != levelEntries) pending.levelCounts.assign(levelEntries, 0);
  pending.levelOffset = lineOffset(pending.levelCounts);
}

}  // namespace

void resetPendingSet(PendingSet& pending, const std::vector<std::uint64_t>& initialWords) {
  sizePendingSet(pending, initialWords.size());
  const std::size_t words = pending.words.size();
  const std::size_t levelCount = pending.levelStarts.size() - 1;
  std::copy(initialWords.begin(), initialWords.end(), pending.words.begin());
  std::fill(pending.words.begin() + static_cast<std::ptrdiff_t>(initialWords.size()), pending.words.end(), 0);

  // Each group's running counts over its words, then each level's over the totals of
  // the nodes below (a node's total is its last running count).
  std::int16_t* groups = pending.groupCounts.data() + pending.groupOffset;
  std::int32_t* levels = pending.levelCounts.data() + pending.levelOffset;
  for (std::size_t group = 0; group * PENDING_GROUP_WORDS < words; ++group) {
    int running = 0;
    for (std::size_t w = group * PENDING_GROUP_WORDS; w < (group + 1) * PENDING_GROUP_WORDS; ++w) {
      running += std::popcount(pending.words[w]);
      groups[w] = static_cast<std::int16_t>(running);
    }
  }
  for (std::size_t level = 0; level < levelCount; ++level) {
    std::int32_t* entries = levels + pending.levelStarts[level];
    const std::size_t size = pending.levelStarts[level + 1] - pending.levelStarts[level];
    std::int64_t running = 0;
    for (std::size_t i = 0; i < size; ++i) {
      if (i % PENDING_FANOUT == 0) running = 0;
      if (level == 0) {
        running += i * PENDING_GROUP_WORDS < words ? groups[(i + 1) * PENDING_GROUP_WORDS - 1] : 0;
      } else {
        const std::int32_t* below = levels + pending.levelStarts[level - 1];
        const std::size_t belowSize = pending.levelStarts[level] - pending.levelStarts[level - 1];
        running += (i + 1) * PENDING_FANOUT <= belowSize ? below[(i + 1) * PENDING_FANOUT - 1] : 0;
      }
      entries[i] = static_cast<std::int32_t>(running);
    }
  }
}

namespace {

#if defined(CATFIELD_X86_DISPATCH)
// What the processor running the program offers beyond the baseline, found once.
struct ProcessorFeatures {
  bool wideVectors = false;  // AVX2
  // BMI2 with pdep done in hardware: the processors of AMD families 15h and 17h have the
  // instruction but take tens to hundreds of cycles for it.
  bool fastDeposit = false;
};
const ProcessorFeatures PROCESSOR = [] {
  __builtin_cpu_init();
  ProcessorFeatures features;
  features.wideVectors = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
  features.fastDeposit =
      __builtin_cpu_supports("bmi2") && !__builtin_cpu_is("amdfam15h") && !__builtin_cpu_is("amdfam17h");
  return features;
}();
#endif

// The steps of a node and of a group, with the baseline vectors.
struct BaselineSteps {
  // The top node, which every take passes through.
  static void root(std::int32_t* counts, PendingSpot* spots, int count) {
    for (int j = 0; j < count; ++j) spots[j].word = static_cast<std::uint32_t>(takeFromNode(counts, spots[j].rank));
  }
  static int node(std::int32_t* counts, int& k) { return takeFromNode(counts, k); }
  static int group(std::int16_t* counts, int& k) { return takeFromGroup(counts, k); }
};

#if defined(CATFIELD_X86_DISPATCH)
// The same steps with AVX2: a node or a group is two vectors.
struct WideSteps {
  // Lowers the entries of a node from the child that holds the k-th position on, and
  // makes k the rank within that child; returns the child.
  __attribute__((target("avx2,bmi"))) static int lower(__m256i& e0, __m256i& e1, int& k) {
    const __m256i limit = _mm256_set1_epi32(k - 1);
    const __m256i a0 = _mm256_cmpgt_epi32(e0, limit), a1 = _mm256_cmpgt_epi32(e1, limit);
    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(a0))) |
                      static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(a1))) << 8;
    const int child = std::countr_zero(mask | std::uint32_t{1} << PENDING_FANOUT);
    // The largest entry below k (0 for the first child): entries are not negative and do
    // not decrease, so it is the one before the child.
    const __m256i below = _mm256_max_epi32(_mm256_andnot_si256(a0, e0), _mm256_andnot_si256(a1, e1));
    __m128i before = _mm_max_epi32(_mm256_castsi256_si128(below), _mm256_extracti128_si256(below, 1));
    before = _mm_max_epi32(before, _mm_shuffle_epi32(before, 0x4E));
    before = _mm_max_epi32(before, _mm_shuffle_epi32(before, 0xB1));
    k -= _mm_cvtsi128_si32(before);
    e0 = _mm256_add_epi32(e0, a0);
    e1 = _mm256_add_epi32(e1, a1);
    return child;
  }
  // The top node is kept in registers over the batch.
  __attribute__((target("avx2,bmi"))) static void root(std::int32_t* counts, PendingSpot* spots, int count) {
    auto* halves = reinterpret_cast<__m256i*>(counts);
    __m256i e0 = _mm256_load_si256(halves), e1 = _mm256_load_si256(halves + 1);
    for (int j = 0; j < count; ++j) spots[j].word = static_cast<std::uint32_t>(lower(e0, e1, spots[j].rank));
    _mm256_store_si256(halves, e0);
    _mm256_store_si256(halves + 1, e1);
  }
  __attribute__((target("avx2,bmi"))) static int node(std::int32_t* counts, int& k) {
    auto* halves = reinterpret_cast<__m256i*>(counts);
    __m256i e0 = _mm256_load_si256(halves), e1 = _mm256_load_si256(halves + 1);
    const int child = lower(e0, e1, k);
    _mm256_store_si256(halves, e0);
    _mm256_store_si256(halves + 1, e1);
    return child;
  }
  __attribute__((target("avx2,bmi"))) static int group(std::int16_t* counts, int& k) {
    const __m256i limit = _mm256_set1_epi16(static_cast<std::int16_t>(k - 1));
    auto* halves = reinterpret_cast<__m256i*>(counts);
    const __m256i e0 = _mm256_load_si256(halves), e1 = _mm256_load_si256(halves + 1);
    const __m256i a0 = _mm256_cmpgt_epi16(e0, limit), a1 = _mm256_cmpgt_epi16(e1, limit);
    // Two bits per entry; the group's last entry is at least k, so the mask is not empty.
    const std::uint64_t mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(a0)) |
                               std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(a1))} << 32;
    const int child = std::countr_zero(mask | std::uint64_t{1} << 63) / 2;
    k -= counts[(child - 1) & (PENDING_GROUP_WORDS - 1)] & -static_cast<int>(child != 0);
    _mm256_store_si256(halves, _mm256_add_epi16(e0, a0));
    _mm256_store_si256(halves + 1, _mm256_add_epi16(e1, a1));
    return child;
  }
};
#endif

template <typename Steps>
[[gnu::always_inline]] inline void lowerPendingCountsWith(PendingSet& pending, PendingSpot* spots, int count) {
  // Level by level, so that the descents of the batch overlap: a take depends on the
  // earlier ones only where they passed through the same node, and at every node the
  // takes still come in order. The word of a spot holds its node until the groups.
  std::int32_t* levels = pending.levelCounts.data() + pending.levelOffset;
  const std::size_t top = pending.levelStarts.size() - 2;
  Steps::root(levels + pending.levelStarts[top], spots, count);
  for (std::size_t level = top; level-- > 0;) {
    std::int32_t* nodes = levels + pending.levelStarts[level];
    for (int j = 0; j < count; ++j) {
      const std::uint32_t node = spots[j].word;
      const int child = Steps::node(nodes + std::size_t{node} * PENDING_FANOUT, spots[j].rank);
      spots[j].word = node * PENDING_FANOUT + static_cast<std::uint32_t>(child);
    }
  }
  std::int16_t* groups = pending.groupCounts.data() + pending.groupOffset;
  for (int j = 0; j < count; ++j) {
    const std::uint32_t node = spots[j].word;
    const int child = Steps::group(groups + std::size_t{node} * PENDING_GROUP_WORDS, spots[j].rank);
    spots[j].word = node * PENDING_GROUP_WORDS + static_cast<std::uint32_t>(child);
  }
}

#if defined(CATFIELD_X86_DISPATCH)
__attribute__((target("avx2,bmi"))) void lowerPendingCountsWide(PendingSet& pending, PendingSpot* spots, int count) {
  lowerPendingCountsWith<WideSteps>(pending, spots, count);
}

// With BMI2 the k-th set bit of a word is the lowest bit of the word's set bits
// deposited into 1 << (k - 1).
__attribute__((target("bmi,bmi2"))) void clearPendingBitsWithDeposit(PendingSet& pending, const PendingSpot* spots,
                                                                      int count, std::uint32_t* positions) {
  for (int j = 0; j < count; ++j) {
    std::uint64_t& word = pending.words[spots[j].word];
    const auto bit = static_cast<std::uint32_t>(_tzcnt_u64(_pdep_u64(std::uint64_t{1} << (spots[j].rank - 1), word)));
    word &= ~(std::uint64_t{1} << bit);
    positions[j] = spots[j].word * 64 + bit;
  }
}
#endif

}  // namespace

void lowerPendingCountsBaseline(PendingSet& pending, PendingSpot* spots, int count) {
  lowerPendingCountsWith<BaselineSteps>(pending, spots, count);
}

void lowerPendingCounts(PendingSet& pending, PendingSpot* spots, int count) {
#if defined(CATFIELD_X86_DISPATCH)
  if (PROCESSOR.wideVectors) return lowerPendingCountsWide(pending, spots, count);
#endif
  lowerPendingCountsBaseline(pending, spots, count);
}

void clearPendingBitsBaseline(PendingSet& pending, const PendingSpot* spots, int count, std::uint32_t* positions) {
  for (int j = 0; j < count; ++j) {
    std::uint64_t& word = pending.words[spots[j].word];
    const int bit = selectInWord(word, spots[j].rank);
    word &= ~(std::uint64_t{1} << bit);
    positions[j] = spots[j].word * 64 + static_cast<std::uint32_t>(bit);
  }
}

void clearPendingBits(PendingSet& pending, const PendingSpot* spots, int count, std::uint32_t* positions) {
#if defined(CATFIELD_X86_DISPATCH)
  if (PROCESSOR.fastDeposit) return clearPendingBitsWithDeposit(pending, spots, count, positions);
#endif
  clearPendingBitsBaseline(pending, spots, count, positions);
}

int takePending(PendingSet& pending, int k) {
  PendingSpot spot{0, k};
  lowerPendingCounts(pending, &spot, 1);
  std::uint32_t position = 0;
  clearPendingBits(pending, &spot, 1, &position);
  return static_cast<int>(position);
}

FastPassWorkspace makeFastPassWorkspace(int sampleColumns, int sampleRows, int searchRadius) {
  FastPassWorkspace workspace;
  const auto cells = static_cast<std::size_t>(sampleColumns) * static_cast<std::size_t>(sampleRows);
  workspace.informedCells = CellList(static_cast<std::size_t>(linearScanLimit(searchRadius, sampleColumns, sampleRows)));
  resetInformedIndex(workspace.index, sampleColumns, sampleRows);
  workspace.categories.assign(cells, 0);
  workspace.drawLater = cells > DRAW_LATER_FROM_CELLS;
  sizePendingSet(workspace.pending, (cells + 63) / 64);
  return workspace;
}

std::int64_t fastPassWorkspaceBytes(int sampleColumns, int sampleRows, int searchRadius) {
  const std::int64_t cells = std::int64_t{sampleColumns} * sampleRows;
  const auto rowBitsWords = static_cast<std::int64_t>(indexRowBitsWords(sampleColumns, sampleRows));
  return cells * (sizeof(std::int32_t) + sizeof(std::uint8_t)) + rowBitsWords * 8 + pendingSetBytes(cells) +
         std::int64_t{linearScanLimit(searchRadius, sampleColumns, sampleRows)} * static_cast<std::int64_t>(sizeof(Cell));
}

void fastSimulationPass(const RunParameters& parameters, const FastPassTables& tables,
                        const SampleCellLists& sampleLists, CongruentialGenerator& generator,
                        FastPassWorkspace& workspace) {
  const MarginalCumulative marginal = formMarginalCumulative(parameters);
  CellList& informedCells = workspace.informedCells;
  const auto listCapacity = static_cast<int>(informedCells.entries.size());
  InformedIndex& index = workspace.index;
  const int columns = index.columns;
  const auto scanOf = [columns](Cell cell) {
    return static_cast<std::size_t>(cell.row - 1) * static_cast<std::size_t>(columns) +
           static_cast<std::size_t>(cell.column - 1);
  };
  std::vector<std::uint8_t>& categories = workspace.categories;
  std::fill(categories.begin(), categories.end(), 0);
  clearInformedIndex(index);
  informedCells.count = 0;
  workspace.informedCount = 0;
  const auto inform = [&](Cell cell) {
    ++workspace.informedCount;
    if (workspace.informedCount <= listCapacity) informedCells.append(cell);
    markInformed(index, cell, workspace.informedCount);
  };
  for (int position = 1; position <= sampleLists.informedCells.count; ++position) {
    const Cell cell = sampleLists.informedCells.at(position);
    inform(cell);
    categories[scanOf(cell)] = sampleLists.informedCategories[static_cast<std::size_t>(position - 1)];
  }
  const int steps = sampleLists.pendingCount;
  resetPendingSet(workspace.pending, sampleLists.pendingWords);
  const LagTable& lags = tables.lags;

  // The path and both uniforms of a step do not depend on the field, so the steps are
  // taken from the pending set PATH_LOOKAHEAD steps ahead of the search and the draw,
  // and the cache lines that the step will read and write are requested when it is
  // taken. The generator is still called in the same order: the path value of a step,
  // then its category value, then the next step's path value.
  struct AheadStep {
    std::uint32_t scan;
    std::int32_t column, row;
    double categoryUniform;
  };
  std::array<AheadStep, PATH_LOOKAHEAD> ahead;
  const auto rowStride = static_cast<std::size_t>(index.rowStride);
  // Puts a step taken from the pending set in its slot and requests the lines it uses.
  const auto place = [&](int step, std::uint32_t scan) {
    const std::uint32_t row = scan / static_cast<std::uint32_t>(columns);
    const std::uint32_t column = scan - row * static_cast<std::uint32_t>(columns);
    AheadStep& slot = ahead[static_cast<std::size_t>(step) % PATH_LOOKAHEAD];
    slot.scan = scan;
    slot.column = static_cast<std::int32_t>(column) + 1;
    slot.row = static_cast<std::int32_t>(row) + 1;
    // The cell's own category and position, and the occupancy and categories of the rows
    // next to it, where its nearest neighbours most often lie. A prefetch never faults;
    // the addresses are formed as integers, since those of the rows next to an edge row
    // lie outside the arrays.
    const auto prefetch = [](const void* base, std::int64_t byteOffset, auto forWriting) {
      __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(base) +
                                                       static_cast<std::uintptr_t>(byteOffset)),
                         decltype(forWriting)::value);
    };
    using Read = std::integral_constant<int, 0>;
    using Write = std::integral_constant<int, 1>;
    const auto rowBytes = static_cast<std::int64_t>(rowStride * sizeof(std::uint64_t));
    const std::uint64_t* bits = index.rowStart(static_cast<int>(row) + 1) + column / 64;
    prefetch(categories.data(), scan, Write{});
    prefetch(index.positions.data(), std::int64_t{scan} * 4, Write{});
    prefetch(bits, 0, Read{});
    prefetch(bits, -rowBytes, Read{});
    prefetch(bits, rowBytes, Read{});
    prefetch(categories.data(), std::int64_t{scan} - columns, Read{});
    prefetch(categories.data(), std::int64_t{scan} + columns, Read{});
  };
  // The steps first..last-1 are taken together: their path values are drawn, the counts
  // of the pending set are lowered for all of them, and their bits are then cleared in
  // step order, so that the descents and the loads of the words overlap.
  constexpr int BATCH = PATH_LOOKAHEAD / 2;
  std::array<PendingSpot, BATCH> spots;
  std::array<std::uint32_t, BATCH> scans;
  const auto takeSteps = [&](int first, int last) {
    for (int step = first; step < last; ++step) {
      const auto pathUniform = static_cast<float>(nextUniform(generator, GENERATOR_BIT_COUNT));
      spots[static_cast<std::size_t>(step - first)].rank = drawnIndexFor(steps - step, pathUniform);
      ahead[static_cast<std::size_t>(step) % PATH_LOOKAHEAD].categoryUniform = nextUniform(generator, GENERATOR_BIT_COUNT);
    }
    lowerPendingCounts(workspace.pending, spots.data(), last - first);
    clearPendingBits(workspace.pending, spots.data(), last - first, scans.data());
    for (int step = first; step < last; ++step) place(step, scans[static_cast<std::size_t>(step - first)]);
  };
  // The steps are taken in batches: in a loop that does nothing else, the processor
  // overlaps the cache misses of several descents of the pending set and the requests
  // of several steps, which it cannot across the search and draw of a cell.
  for (int first = 0; first < std::min(steps, PATH_LOOKAHEAD); first += BATCH) {
    takeSteps(first, std::min(steps, first + BATCH));
  }
  // With workspace.drawLater a step's draw is made one step later, after the next cell's
  // search: a cell is informed (for the searches that follow) as soon as its own search
  // is done, and the lines of its neighbours' categories are requested then, so that
  // their cache misses overlap the next search instead of holding up the draw. The draws
  // keep their order, and a draw reads only categories drawn before it: a cell's
  // neighbours were informed before it, so drawn by the time its own draw comes.
  struct Draw {
    QuadrantNeighbours neighbours;
    int neighbourCount = 0;
    Cell cell;
    std::uint32_t scan = 0;
    double categoryUniform = 0.0;
  };
  std::array<Draw, 2> draws{};
  const auto drawAndStore = [&](Draw& draw) {
    int category = 0;
    if (draw.neighbourCount == 0) {
      category = drawCategory(marginal.data(), parameters.categoryCount, draw.categoryUniform);
    } else {
      for (QuadrantNeighbour& neighbour : draw.neighbours) {
        if (neighbour.present == 0) continue;
        const std::int64_t dx = neighbour.column - draw.cell.column;
        const std::int64_t dy = neighbour.row - draw.cell.row;
        neighbour.category = categories[scanOf({neighbour.column, neighbour.row})];
        neighbour.lag = lags.lag(dx * dx + dy * dy);
      }
      category = drawFromNeighbours(draw.neighbours, draw.categoryUniform, tables.draw);
    }
    categories[draw.scan] = static_cast<std::uint8_t>(category);
  };
  const auto simulate = [&](auto drawLater) {
    for (int step = 0; step < steps; ++step) {
      // A realization in the making is abandoned when a signal asks the run to stop.
      if ((step & 0xFFFF) == 0xFFFF) throwIfStopRequested();
      const AheadStep current = ahead[static_cast<std::size_t>(step) % PATH_LOOKAHEAD];
      if (step % BATCH == BATCH - 1) {
        // Slots up to this step's are free once its own is copied out.
        const int first = step + 1 + BATCH;
        if (first < steps) takeSteps(first, std::min(steps, first + BATCH));
      }
      Draw& draw = draws[decltype(drawLater)::value ? static_cast<std::size_t>(step) % 2 : 0];
      draw.cell = {current.column, current.row};
      draw.scan = current.scan;
      draw.categoryUniform = current.categoryUniform;
      draw.neighbourCount = findQuadrantNeighboursIndexed(draw.cell, informedCells, workspace.informedCount, index,
                                                          parameters.searchRadius, draw.neighbours);
      if constexpr (decltype(drawLater)::value) {
        inform(draw.cell);
        for (const QuadrantNeighbour& neighbour : draw.neighbours) {
          if (neighbour.present != 0) __builtin_prefetch(&categories[scanOf({neighbour.column, neighbour.row})]);
        }
        if (step > 0) drawAndStore(draws[static_cast<std::size_t>(step - 1) % 2]);
      } else {
        drawAndStore(draw);
        inform(draw.cell);
      }
    }
    if (decltype(drawLater)::value && steps > 0) drawAndStore(draws[static_cast<std::size_t>(steps - 1) % 2]);
  };
  if (workspace.drawLater) {
    simulate(std::true_type{});
  } else {
    simulate(std::false_type{});
  }
}

void simulationPass(const RunParameters& parameters, const TransitionTable& transitions,
                    CongruentialGenerator& generator, CategoryGrid& realizationGrid,
                    CellList& informedCells, CellList& pendingCells) {
  const MarginalCumulative marginal = formMarginalCumulative(parameters);
  QuadrantNeighbours neighbours{};
  const int steps = pendingCells.count;
  for (int step = 0; step < steps; ++step) {
    const auto pathUniform = static_cast<float>(nextUniform(generator, GENERATOR_BIT_COUNT));
    const int drawnIndex = drawnIndexFor(pendingCells.count, pathUniform);
    const Cell currentCell = pendingCells.at(drawnIndex);
    const int neighbourCount =
        findQuadrantNeighbours(currentCell, informedCells, parameters.searchRadius, neighbours);
    // Drawn for every cell, after the search and before any distribution is formed.
    const double categoryUniform = nextUniform(generator, GENERATOR_BIT_COUNT);
    const int category =
        neighbourCount == 0
            ? drawCategory(marginal.data(), parameters.categoryCount, categoryUniform)
            : drawConditionalCategory(neighbours, neighbourCount, currentCell, categoryUniform,
                                      realizationGrid, parameters.categoryCount, transitions);
    realizationGrid.at(currentCell.column, currentCell.row) = category;
    informedCells.append(currentCell);
    removePendingCell(pendingCells, currentCell);
  }
}

}  // namespace catfield
