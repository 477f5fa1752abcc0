// The sample cells in scan order, informed and pending, from which every realization starts.
// SPDX-License-Identifier: MIT
#include "sim/sample_cell_lists.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <utility>
#include <vector>

#include "sim/random_path.hpp"

namespace catfield {

SampleCellLists buildSampleCellLists(const SampleGrid& samples, const StudyAreaMask* mask) {
  SampleCellLists lists;
  const auto cells = static_cast<std::size_t>(std::max<std::int64_t>(samples.cellCount(), 0));
  const auto columns = static_cast<std::size_t>(samples.sampleColumns);
  const std::size_t words = (cells + 63) / 64;
  lists.pendingWords.assign(words, 0);
  // One pass over the values, 64 scan positions at a time, without a branch on a cell:
  // which cells are pending and which are informed samples of the study area. The informed
  // ones, few in most runs, are then listed from their bits, in scan order as before; only
  // the words that hold any are kept, so that a sparse grid's list takes next to nothing
  // (a bit per cell, freed, would leave the allocator keeping later blocks of that size).
  std::vector<std::pair<std::size_t, std::uint64_t>> informedWords;
  const std::int32_t* values = samples.values.data();
  const std::uint8_t* inside = mask != nullptr ? mask->inside.data() : nullptr;
  std::int64_t pending = 0;
  std::int64_t informed = 0;
  for (std::size_t word = 0; word < words; ++word) {
    const std::size_t first = word * 64;
    const std::size_t count = std::min<std::size_t>(64, cells - first);
    std::uint64_t uninformedBits = 0;
    std::uint64_t insideBits = 0;
    for (std::size_t i = 0; i < count; ++i) {
      uninformedBits |= static_cast<std::uint64_t>(isUninformedValue(values[first + i])) << i;
      insideBits |= static_cast<std::uint64_t>(inside == nullptr || inside[first + i] != 0) << i;
    }
    const std::uint64_t inWord = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
    lists.pendingWords[word] = insideBits & uninformedBits;
    const std::uint64_t informedBits = insideBits & ~uninformedBits & inWord;
    if (informedBits != 0) informedWords.emplace_back(word, informedBits);
    pending += std::popcount(lists.pendingWords[word]);
    informed += std::popcount(informedBits);
    lists.ignoredSamples += std::popcount(~insideBits & ~uninformedBits & inWord);
  }
  lists.pendingCount = static_cast<int>(pending);
  lists.informedCells = CellList(static_cast<std::size_t>(informed));
  lists.informedCategories.reserve(static_cast<std::size_t>(informed));
  for (const auto& [word, informedBits] : informedWords) {
    for (std::uint64_t bits = informedBits; bits != 0; bits &= bits - 1) {
      const std::size_t scan = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      lists.informedCells.append({static_cast<int>(scan % columns) + 1, static_cast<int>(scan / columns) + 1});
      // Informed sample values are categories 1..N: checked when the samples are read.
      lists.informedCategories.push_back(static_cast<std::uint8_t>(values[scan]));
    }
  }
  lists.totalCells = lists.informedCells.count + lists.pendingCount;
  return lists;
}

}  // namespace catfield
