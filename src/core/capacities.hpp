#pragma once

#include <cstdint>

namespace catfield {

// Capacities of the data model. Every input is checked against them when it is read,
// so no array sized by them is ever indexed beyond its end.
inline constexpr int MAX_CATEGORIES = 20;
inline constexpr int MAX_LAG = 200;
inline constexpr int MAX_GRID_SIDE = 500;
inline constexpr int MAX_CELLS = MAX_GRID_SIDE * MAX_GRID_SIDE;
inline constexpr int MAX_REALIZATIONS = 200;
inline constexpr int MAX_NUMBERED_FILES = 99;

// The largest search radius whose window keeps every lag within MAX_LAG:
// the corner of a window of radius 142 lies at sqrt(2) * 141 = 199.4 cells.
inline constexpr int MAX_SEARCH_RADIUS = 142;

// A quadrant can hold R(R - 1) candidates; for the largest radius that is 20022.
inline constexpr int QUADRANT_CAPACITY = MAX_SEARCH_RADIUS * (MAX_SEARCH_RADIUS - 1);

// Marks an unsampled cell in the sample file (with 0) and the NODATA_value of every grid.
inline constexpr std::int32_t NODATA_VALUE = -9999;

}  // namespace catfield
