#pragma once

#include <cstdint>
#include <string>

#include "core/capacities.hpp"

namespace catfield::tools {

// Refuses a grid catfield would not accept, naming the limits. Throws RunError naming `path`.
void checkGridFitsCatfield(std::int64_t columns, std::int64_t rows, const std::string& path);

// Refuses work whose storage would not fit the memory of this machine (its physical
// memory, or the process's address-space limit when lower), before anything is read or
// written: a clear refusal beats being killed halfway through. Throws RunError naming `path`.
void checkMemoryFor(std::int64_t cells, std::int64_t bytesPerCell, const std::string& path);

// Refuses more classes (categories) than catfield accepts. Throws RunError naming `path`.
void checkCategoryCountFitsCatfield(int categoryCount, const std::string& path);

}  // namespace catfield::tools
