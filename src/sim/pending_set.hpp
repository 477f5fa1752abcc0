// The pending set: a bitset of the cells still to visit under a tree of running counts.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace catfield {

// The order-keeping pending list as a set of scan positions ((row - 1) * columns +
// column - 1 over the sample area): a bitset under a tree of running counts in nodes of
// one cache line each. Groups of PENDING_GROUP_WORDS words have, per word, the set bits
// of the group up to and including that word (16-bit); above them every level has, for
// each node of the level below, the running count over its node of PENDING_FANOUT
// (32-bit), up to a single node. The k-th remaining position is found by counting, at
// each level, the entries of one node below k, and removed by lowering the entries from
// there on: one cache line per level, no dependent branch. It is exactly the entry
// that the search-and-shift list holds at position k, since that list keeps its
// remaining entries in scan order.
inline constexpr int PENDING_GROUP_WORDS = 32;
inline constexpr int PENDING_FANOUT = 16;
struct PendingSet {
  std::vector<std::uint64_t> words;       // padded with empty words to whole nodes
  std::vector<std::int16_t> groupCounts;  // one per word, from groupOffset
  std::vector<std::int32_t> levelCounts;  // every level above, lowest first, from levelOffset
  std::vector<std::size_t> levelStarts;   // where each level begins, relative to levelOffset
  std::size_t groupOffset = 0;            // the first entry on a cache-line boundary
  std::size_t levelOffset = 0;
};
// Sizes the vectors for `wordCount` words of positions and places the nodes on cache
// lines; allocates only when the sizes change.
void sizePendingSet(PendingSet& pending, std::size_t wordCount);
// The set of every scan position whose bit is set in `initialWords`.
void resetPendingSet(PendingSet& pending, const std::vector<std::uint64_t>& initialWords);
// Returns the k-th remaining scan position (1 <= k <= remaining) and removes it.
int takePending(PendingSet& pending, int k);
// takePending in two halves, for a batch of takes: the first finds, for each take in
// turn, the word of its k-th remaining position and the position's rank among the word's
// set bits, and lowers the counts; the second clears those bits in the same order and
// gives the positions. Where the processor offers them, they use AVX2 and BMI2 (found
// when the program starts, see detectProcessorFeatures); the baseline ones use SSE2 at
// most, whatever the processor.
struct PendingSpot {
  std::uint32_t word;
  std::int32_t rank;  // 1..64; k on entry to lowerPendingCounts
};
void lowerPendingCounts(PendingSet& pending, PendingSpot* spots, int count);
void clearPendingBits(PendingSet& pending, const PendingSpot* spots, int count, std::uint32_t* positions);
void lowerPendingCountsBaseline(PendingSet& pending, PendingSpot* spots, int count);
void clearPendingBitsBaseline(PendingSet& pending, const PendingSpot* spots, int count, std::uint32_t* positions);

// The bytes a pending set over `positions` scan positions takes.
std::int64_t pendingSetBytes(std::int64_t positions);

}  // namespace catfield
