// Reads and checks the parameter file group by group.
// SPDX-License-Identifier: MIT
#include "input/run_parameters.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "core/congruential_generator.hpp"
#include "core/run_error.hpp"
#include "input/input_file.hpp"

namespace catfield {

namespace {

[[noreturn]] void failCheck(const FreeFormatReader& reader, int line, const std::string& message) {
  throw RunError("reading", reader.fileName(), line, message);
}

void checkRange(const FreeFormatReader& reader, int line, const char* name, std::int32_t value, std::int64_t low,
                std::int64_t high, const std::string& allowed) {
  if (value < low || value > high) {
    failCheck(reader, line, std::string(name) + " " + std::to_string(value) + " is not allowed (" + allowed + ")");
  }
}

std::string fromOneTo(std::string_view limit) { return "1 to " + std::string(limit); }
std::string atMost(std::string_view limit) { return "at most " + std::string(limit); }

// Reads a group of integers and remembers the line of each value for the checks.
template <std::size_t Count>
std::array<int, Count> readIntegerGroup(FreeFormatReader& reader, const std::array<std::int32_t*, Count>& targets) {
  std::array<int, Count> lines{};
  reader.beginGroup();
  for (std::size_t i = 0; i < Count; ++i) {
    reader.readInteger(*targets[i]);
    lines[i] = reader.valueLine();
  }
  reader.endGroup();
  return lines;
}

}  // namespace

void readParametersFrom(FreeFormatReader& reader, RunParameters& p, TransitionTable& transitions) {
  const auto lines1 = readIntegerGroup<3>(reader, {&p.categoryCount, &p.seed, &p.realizationCount});
  checkRange(reader, lines1[0], "categoryCount", p.categoryCount, 1, MAX_CATEGORIES, fromOneTo(MAX_CATEGORIES_TEXT));
  if (p.seed < 0 || firstGeneratorState(p.seed) < 0) {
    failCheck(reader, lines1[1],
              "seed " + std::to_string(p.seed) + " would give negative random values; choose a seed from 0 to 2091025");
  }
  checkRange(reader, lines1[2], "realizationCount", p.realizationCount, INT32_MIN, MAX_REALIZATIONS,
             atMost(MAX_REALIZATIONS_TEXT));

  const auto lines2 = readIntegerGroup<3>(reader, {&p.outputColumns, &p.outputRows, &p.cellSize});
  checkRange(reader, lines2[0], "outputColumns", p.outputColumns, INT32_MIN, MAX_GRID_SIDE, atMost(MAX_GRID_SIDE_TEXT));
  checkRange(reader, lines2[1], "outputRows", p.outputRows, INT32_MIN, MAX_GRID_SIDE, atMost(MAX_GRID_SIDE_TEXT));

  // Any search radius is allowed: the window is clipped to the grid.
  readIntegerGroup<2>(reader, {&p.lagTableCount, &p.searchRadius});
  transitions = TransitionTable(p.categoryCount);
  // A matrix for a lag that no neighbour inside the window can have is read but not kept.
  const int largestUsefulLag = largestLagInWindow(p.searchRadius);

  const int n = p.categoryCount;
  reader.beginGroup();
  double proportionSum = 0.0;
  for (int k = 1; k <= n; ++k) reader.readReal(p.proportions[k - 1]);
  const int proportionLine = reader.valueLine();
  reader.endGroup();
  for (int k = 1; k <= n; ++k) proportionSum += p.proportions[k - 1];
  if (!(proportionSum > 0.0)) {
    failCheck(
        reader, proportionLine,
        "the proportions of the categories sum to " + std::to_string(proportionSum) + "; their sum must be above 0");
  }

  // Each record is read into a copy of the lag slot it names, so that a null value keeps
  // what an earlier record put there; the copy is stored once the lag is known to be valid.
  std::vector<float> matrix(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  std::int32_t previousLag = 0;
  for (std::int32_t record = 1; record <= p.lagTableCount; ++record) {
    std::int32_t lagIndex = previousLag + 1;  // a null lag index continues from the last one
    reader.beginGroup();
    reader.readInteger(lagIndex);
    const int lagLine = reader.valueLine();
    const float* earlier = std::as_const(transitions).matrix(lagIndex);
    for (std::size_t i = 0; i < matrix.size(); ++i) {
      matrix[i] = earlier != nullptr ? earlier[i] : 0.0F;
      reader.readReal(matrix[i]);
    }
    reader.endGroup();
    checkRange(reader, lagLine, "lag index", lagIndex, 1, MAX_LAG_INDEX, fromOneTo(MAX_LAG_INDEX_TEXT));
    if (lagIndex <= largestUsefulLag) {
      std::copy(matrix.begin(), matrix.end(), transitions.fillMatrix(lagIndex));
    }
    previousLag = lagIndex;
  }
}

void readParameters(RunParameters& parameters, TransitionTable& transitions) {
  InputFile file(PARAMETERS_FILE);
  FreeFormatReader reader(file.stream(), PARAMETERS_FILE, file.endOfFileNote());
  readParametersFrom(reader, parameters, transitions);
}

}  // namespace catfield
