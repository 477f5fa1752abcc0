// The pending set against a plain list in scan order, through both sets of kernels.
// SPDX-License-Identifier: MIT
#include "sim/pending_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

namespace catfield {
namespace {

TEST(PendingSet, TakesTheKthRemainingInScanOrder) {
  // Sizes around a word, a group of words (2048 positions) and the nodes above it (32768
  // and 524288 positions), sparse and dense, the last one through three levels; every
  // position is taken where the reference list is short enough to shift. The takes come
  // one by one and in batches of up to 16, through the instructions this processor offers
  // and through the baseline ones.
  const struct {
    int size;
    int keepOneIn;  // a position is pending unless a roll of 0..keepOneIn-1 gives 0
  } cases[] = {{1, 3},       {63, 3},   {64, 3},    {65, 3},     {200, 3},   {1000, 3},   {2047, 3},
               {2048, 1000}, {2049, 3}, {32767, 2}, {32769, 50}, {40000, 3}, {1100000, 3}};
  using Lower = void (*)(PendingSet&, PendingSpot*, int);
  using Clear = void (*)(PendingSet&, const PendingSpot*, int, std::uint32_t*);
  const struct {
    Lower lower;
    Clear clear;
    const char* name;
  } ways[] = {{lowerPendingCounts, clearPendingBits, "dispatched"},
              {lowerPendingCountsBaseline, clearPendingBitsBaseline, "baseline"}};
  for (const auto& way : ways) {
    std::mt19937 random(3);
    for (const auto& c : cases) {
      std::vector<std::uint64_t> words((static_cast<std::size_t>(c.size) + 63) / 64, 0);
      std::vector<int> remaining;
      for (int p = 0; p < c.size; ++p) {
        if (std::uniform_int_distribution<int>(0, c.keepOneIn - 1)(random) == 0) continue;
        words[static_cast<std::size_t>(p / 64)] |= std::uint64_t{1} << (p % 64);
        remaining.push_back(p);
      }
      PendingSet pending;
      resetPendingSet(pending, words);
      const std::size_t last = remaining.size() > 60000 ? remaining.size() - 2000 : 0;
      std::array<PendingSpot, 16> spots{};
      std::array<std::uint32_t, 16> expected{};
      std::array<std::uint32_t, 16> taken{};
      while (remaining.size() > last) {
        const int batch =
            std::min(std::uniform_int_distribution<int>(1, 16)(random), static_cast<int>(remaining.size() - last));
        for (int j = 0; j < batch; ++j) {
          const int k = std::uniform_int_distribution<int>(1, static_cast<int>(remaining.size()))(random);
          spots[static_cast<std::size_t>(j)].rank = k;
          expected[static_cast<std::size_t>(j)] =
              static_cast<std::uint32_t>(remaining[static_cast<std::size_t>(k - 1)]);
          remaining.erase(remaining.begin() + (k - 1));
        }
        way.lower(pending, spots.data(), batch);
        way.clear(pending, spots.data(), batch, taken.data());
        for (int j = 0; j < batch; ++j) {
          ASSERT_EQ(taken[static_cast<std::size_t>(j)], expected[static_cast<std::size_t>(j)])
              << way.name << " " << c.size;
        }
      }
      // The first and the last remaining, the ends of every level's nodes.
      if (!remaining.empty()) {
        ASSERT_EQ(takePending(pending, static_cast<int>(remaining.size())), remaining.back()) << c.size;
        ASSERT_EQ(takePending(pending, 1), remaining.front()) << c.size;
      }
    }
  }
}

}  // namespace
}  // namespace catfield
