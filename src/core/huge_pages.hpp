// Large arrays asked for on huge pages, where the system gives them on request: fewer page faults and TLB misses.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Gives `values` `count` copies of `value`, asking for huge pages for a new array before
// any of it is touched. The random reads of a pass over a large grid each find their page
// in the TLB far more often, and its first touch takes one fault for 512 pages.
template <typename T>
void assignOnHugePages(std::vector<T>& values, std::size_t count, const T& value) {
  if (values.capacity() < count) {
    std::vector<T>().swap(values);
    values.reserve(count);
    adviseHugePages(values.data(), count * sizeof(T));
  }
  values.assign(count, value);
}

}  // namespace catfield
