// The pending set: a bitset of the cells still to visit under a tree of running counts.
// SPDX-License-Identifier: MIT
#include "sim/pending_set.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "core/capacities.hpp"
#include "core/huge_pages.hpp"
#include "core/processor_features.hpp"
#include "core/vector_kernels.hpp"

#if defined(CATFIELD_SSE2_KERNELS)
#include <emmintrin.h>
#endif
#if defined(CATFIELD_X86_DISPATCH)
#include <immintrin.h>
#endif

namespace catfield {

namespace {

// Where the processor offers them, the descents use AVX2 and the clearing of bits BMI2.
const ProcessorFeatures PROCESSOR = detectProcessorFeatures();

constexpr std::size_t CACHE_LINE = 64;
// A group and a node are one cache line each: the kernels load them as four SSE2 or two
// AVX2 vectors. A group's running counts, up to 64 PENDING_GROUP_WORDS, fit 16 bits;
// a position, word * 64 + bit, fits 32 bits.
static_assert(PENDING_GROUP_WORDS * sizeof(std::int16_t) == CACHE_LINE);
static_assert(PENDING_FANOUT * sizeof(std::int32_t) == CACHE_LINE);
static_assert(PENDING_GROUP_WORDS * 64 <= INT16_MAX);
static_assert(MAX_SAMPLE_CELLS <= UINT32_MAX);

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
#if defined(CATFIELD_SSE2_KERNELS)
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
#if defined(CATFIELD_SSE2_KERNELS)
  const __m128i limit = _mm_set1_epi32(k - 1);
  auto* lines = reinterpret_cast<__m128i*>(counts);
  const __m128i e0 = _mm_load_si128(lines), e1 = _mm_load_si128(lines + 1);
  const __m128i e2 = _mm_load_si128(lines + 2), e3 = _mm_load_si128(lines + 3);
  const __m128i a0 = _mm_cmpgt_epi32(e0, limit), a1 = _mm_cmpgt_epi32(e1, limit);
  const __m128i a2 = _mm_cmpgt_epi32(e2, limit), a3 = _mm_cmpgt_epi32(e3, limit);
  const auto mask =
      static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3))));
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

void sizePendingSet(PendingSet& pending, std::size_t wordCount) {
  const std::size_t words = paddedWordCount(wordCount);
  const std::vector<std::size_t> sizes = levelSizes(wordCount);
  if (pending.words.size() != words) assignOnHugePages(pending.words, words, std::uint64_t{0});
  // A line to spare, so that every node can start on a line.
  const std::size_t groupEntries = words + CACHE_LINE / sizeof(std::int16_t);
  if (pending.groupCounts.size() != groupEntries) assignOnHugePages(pending.groupCounts, groupEntries, std::int16_t{0});
  pending.groupOffset = lineOffset(pending.groupCounts);
  pending.levelStarts.assign(sizes.size() + 1, 0);
  for (std::size_t level = 0; level < sizes.size(); ++level) {
    pending.levelStarts[level + 1] = pending.levelStarts[level] + sizes[level];
  }
  const std::size_t levelEntries = pending.levelStarts.back() + CACHE_LINE / sizeof(std::int32_t);
  if (pending.levelCounts.size() != levelEntries) assignOnHugePages(pending.levelCounts, levelEntries, std::int32_t{0});
  pending.levelOffset = lineOffset(pending.levelCounts);
}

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

}  // namespace catfield
