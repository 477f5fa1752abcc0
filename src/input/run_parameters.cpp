#include "input/run_parameters.hpp"

#include "core/run_error.hpp"
#include "input/input_file.hpp"
#include "sim/congruential_generator.hpp"

namespace catfield {

namespace {

[[noreturn]] void failCheck(const FreeFormatReader& reader, int line, const std::string& message) {
  throw RunError("reading", reader.fileName(), line, message);
}

void checkRange(const FreeFormatReader& reader, int line, const char* name, std::int32_t value,
                std::int64_t low, std::int64_t high, const char* allowed) {
  if (value < low || value > high) {
    failCheck(reader, line, std::string(name) + " " + std::to_string(value) + " is not allowed (" +
                                allowed + ")");
  }
}

// Reads a group of integers and remembers the line of each value for the checks.
template <std::size_t Count>
std::array<int, Count> readIntegerGroup(FreeFormatReader& reader,
                                        const std::array<std::int32_t*, Count>& targets) {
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

std::int32_t firstGeneratorState(std::int32_t seed) {
  CongruentialGenerator generator{seed};
  nextUniform(generator, GENERATOR_BIT_COUNT);
  return generator.state;
}

void readParametersFrom(FreeFormatReader& reader, RunParameters& p, TransitionTable& transitions) {
  const auto lines1 = readIntegerGroup<3>(reader, {&p.categoryCount, &p.seed, &p.realizationCount});
  checkRange(reader, lines1[0], "categoryCount", p.categoryCount, 1, MAX_CATEGORIES, "1 to 20");
  if (p.seed < 0 || firstGeneratorState(p.seed) < 0) {
    failCheck(reader, lines1[1],
              "seed " + std::to_string(p.seed) +
                  " would give negative random values; choose a seed from 0 to 2091025");
  }
  checkRange(reader, lines1[2], "realizationCount", p.realizationCount, INT32_MIN,
             MAX_REALIZATIONS, "at most 200");

  const auto lines2 = readIntegerGroup<3>(reader, {&p.outputColumns, &p.outputRows, &p.cellSize});
  checkRange(reader, lines2[0], "outputColumns", p.outputColumns, INT32_MIN, MAX_GRID_SIDE,
             "at most 500");
  checkRange(reader, lines2[1], "outputRows", p.outputRows, INT32_MIN, MAX_GRID_SIDE,
             "at most 500");

  const auto lines3 = readIntegerGroup<2>(reader, {&p.lagTableCount, &p.searchRadius});
  checkRange(reader, lines3[1], "searchRadius", p.searchRadius, INT32_MIN, MAX_SEARCH_RADIUS,
             "at most 142, so that every lag in the window is at most 200");

  const int n = p.categoryCount;
  reader.beginGroup();
  double proportionSum = 0.0;
  for (int k = 1; k <= n; ++k) reader.readReal(p.proportions[k - 1]);
  const int proportionLine = reader.valueLine();
  reader.endGroup();
  for (int k = 1; k <= n; ++k) proportionSum += p.proportions[k - 1];
  if (!(proportionSum > 0.0)) {
    failCheck(reader, proportionLine,
              "the proportions of the categories sum to " + std::to_string(proportionSum) +
                  "; their sum must be above 0");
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
    const bool lagInTable = lagIndex >= 1 && lagIndex <= MAX_LAG;
    for (int from = 1; from <= n; ++from) {
      for (int to = 1; to <= n; ++to) {
        float& value = matrix[static_cast<std::size_t>((from - 1) * n + (to - 1))];
        value = lagInTable ? transitions.at(from, to, lagIndex) : 0.0F;
        reader.readReal(value);
      }
    }
    reader.endGroup();
    checkRange(reader, lagLine, "lag index", lagIndex, 1, MAX_LAG, "1 to 200");
    for (int from = 1; from <= n; ++from) {
      for (int to = 1; to <= n; ++to) {
        transitions.at(from, to, lagIndex) = matrix[static_cast<std::size_t>((from - 1) * n + (to - 1))];
      }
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
