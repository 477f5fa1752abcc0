// What catfield accepts of an imported grid, and the memory an import may take.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

#include "core/capacities.hpp"

namespace catfield::tools {

// The memory an import takes per cell of its grid: the code (4 bytes) and its validity
// (1), the category (4) and the mask (1) made from them, and about 3 characters of
// SAMPLES.TXT and 2 of MASK.TXT.
inline constexpr std::int64_t IMPORT_BYTES_PER_CELL = 15;

// Refuses a grid catfield would not accept, naming the limits. Throws RunError naming `path`.
void checkGridFitsCatfield(std::int64_t columns, std::int64_t rows, const std::string& path);

// Refuses work whose storage would not fit the memory this process may still take (the
// address-space and data-segment limits, the memory cgroup, the system's available
// memory), before anything is read or written: a clear refusal beats being killed
// halfway through. Throws RunError naming `path`.
void checkMemoryFor(std::int64_t cells, std::int64_t bytesPerCell, const std::string& path);

// Refuses more classes (categories) than catfield accepts. Throws RunError naming `path`.
void checkCategoryCountFitsCatfield(int categoryCount, const std::string& path);

}  // namespace catfield::tools
