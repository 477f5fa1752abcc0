// Large arrays on huge pages where the system gives them on request, and touched first on several threads.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/threads_for_pieces.hpp"

namespace catfield {

// The size of the pages asked for: the common huge page of x86-64 and AArch64.
inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

// Asks for the whole huge pages within [data, data + bytes) to be backed by huge pages
// when first touched. Only advice: nothing a program reads changes, and a system that
// gives none (or where the advice is unknown) keeps the ordinary pages.
inline void adviseHugePages(const void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
  const std::uintptr_t end = (start + bytes) & ~(HUGE_PAGE_BYTES - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  static_cast<void>(data);
  static_cast<void>(bytes);
#endif
}

// Touches [data, data + bytes) for the first time on up to `threads` threads, the calling
// one among them, in pieces of whole huge pages: the system's first touch of fresh memory
// (its pages found, zeroed, and on a virtual machine given by the host) is far slower than
// writing memory already touched, and runs side by side on several processors. Where no
// further thread can be started the calling thread touches the rest.
inline void touchOnThreads(void* data, std::size_t bytes, int threads) {
  constexpr std::size_t LEAST_PIECE = std::size_t{8} << 20;
  const std::size_t pieces = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)),
                                                   std::max<std::size_t>(bytes / LEAST_PIECE, 1));
  const std::size_t piece = (bytes / pieces + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
  auto* bytesAt = static_cast<unsigned char*>(data);
  const auto touch = [bytesAt, bytes, piece](std::size_t index) {
    const std::size_t first = index * piece;
    if (first < bytes) std::memset(bytesAt + first, 0, std::min(piece, bytes - first));
  };
  runPiecesOnThreads(static_cast<int>(pieces), [&touch](int index) { touch(static_cast<std::size_t>(index)); });
}

// Gives `values` `count` copies of `value`, asking for huge pages for a new array before
// any of it is touched, and touching a new array first on `threads` threads. The random
// reads of a pass over a large grid each find their page in the TLB far more often, and
// its first touch takes one fault for 512 pages.
template <typename T>
void assignOnHugePages(std::vector<T>& values, std::size_t count, const T& value, int threads = 1) {
  static_assert(std::is_trivially_copyable_v<T>, "the storage is touched before its values are assigned");
  if (values.capacity() < count) {
    std::vector<T>().swap(values);
    values.reserve(count);
    adviseHugePages(values.data(), count * sizeof(T));
    if (threads > 1) touchOnThreads(values.data(), count * sizeof(T), threads);
  }
  values.assign(count, value);
}

}  // namespace catfield
