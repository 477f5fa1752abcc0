// Feeds arbitrary bytes to the readers of both input files, as PARAMETERS.TXT and
// SPDX-License-Identifier: MIT
// SAMPLES.TXT. The bytes are split at the first line "=SAMPLES=": what stands before it
// is the parameter file, what follows it the sample file (empty without such a line).
//
// A RunError is the expected end of bad input. Beyond not crashing, the readers must
// leave only values within the checked limits when they succeed, and every report must
// be one line of printable text that names the file being read. Inputs that pass with a
// small sample area are simulated once by the reference pass, which must keep every
// sampled cell and give every other cell a category 1..N, or N+1 for a failed draw, and
// by the fast pass, drawing at once and one step later, which must give the same
// realization, the same order of informed cells and the same generator state.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/congruential_generator.hpp"
#include "core/run_error.hpp"
#include "fuzz_support.hpp"
#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"
#include "sim/fast_pass.hpp"
#include "sim/reference_pass.hpp"

// The checks scan whole tables; without coverage hooks they cost little, and libFuzzer's
// guidance stays on the reading code.
#define CATFIELD_NO_COVERAGE __attribute__((no_sanitize("coverage"), noinline))

namespace catfield {
namespace {

using fuzzing::ByteStream;
using fuzzing::propertyFailed;

constexpr std::string_view SAMPLES_MARKER = "=SAMPLES=\n";

void checkReport(const RunError& error, const std::string& expectedFile, std::string_view text) {
  if (error.file != expectedFile) propertyFailed("report names another file:", error.file);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  if (error.line < 0 || static_cast<std::size_t>(error.line) > lines) {
    propertyFailed("report names a line outside the file:", std::to_string(error.line));
  }
  const std::string report = error.report();
  if (report.size() > 400) propertyFailed("report is too long:", report.substr(0, 400));
  std::size_t newlines = 0;
  for (unsigned char c : report) {
    if (c == '\n')
      ++newlines;
    else if (c < 0x20 || c >= 0x7f)
      propertyFailed("report holds a control byte:", report);
  }
  if (newlines != 1 || report.back() != '\n') propertyFailed("report is not one line:", report);
}

CATFIELD_NO_COVERAGE bool withinSingleRange(float value) {
  return std::isfinite(value) && std::fabs(value) <= 3.4028234663852886e38;
}

CATFIELD_NO_COVERAGE void checkParameters(const RunParameters& p, const TransitionTable& t) {
  const int n = p.categoryCount;
  if (n < 1 || n > MAX_CATEGORIES) propertyFailed("categoryCount accepted:", std::to_string(n));
  if (p.seed < 0 || firstGeneratorState(p.seed) < 0) {
    propertyFailed("seed accepted:", std::to_string(p.seed));
  }
  if (p.realizationCount > MAX_REALIZATIONS || p.outputColumns > MAX_GRID_SIDE || p.outputRows > MAX_GRID_SIDE) {
    propertyFailed("count or extent accepted beyond its limit", {});
  }
  double sum = 0.0;
  for (int k = 1; k <= MAX_CATEGORIES; ++k) {
    const float value = p.proportions[static_cast<std::size_t>(k - 1)];
    if (!withinSingleRange(value)) propertyFailed("proportion out of range", {});
    if (k > n && value != 0.0F) propertyFailed("proportion set beyond N", {});
    if (k <= n) sum += value;
  }
  if (!(sum > 0.0)) propertyFailed("proportions summing to 0 or less accepted", {});
  if (t.categoryCount != n) propertyFailed("transition table sized for another N", {});
  if (t.largestLag() > largestLagInWindow(p.searchRadius)) propertyFailed("lag kept beyond the window", {});
  if (t.values.size() != static_cast<std::size_t>(std::count_if(t.slotOfLag.begin(), t.slotOfLag.end(),
                                                                [](std::int32_t slot) { return slot != 0; })) *
                             t.matrixSize()) {
    propertyFailed("transition storage does not match its lags", {});
  }
  for (const float value : t.values) {
    if (!withinSingleRange(value)) propertyFailed("transition out of range", {});
  }
}

CATFIELD_NO_COVERAGE void checkSamples(const SampleGrid& s, int n) {
  if (s.sampleColumns < 1 || s.sampleColumns > MAX_GRID_SIDE || s.sampleRows < 1 || s.sampleRows > MAX_GRID_SIDE ||
      s.cellCount() > MAX_SAMPLE_CELLS) {
    propertyFailed("sample extent accepted beyond its limit", {});
  }
  if (s.values.size() != static_cast<std::size_t>(s.cellCount())) propertyFailed("sample grid of another size", {});
  for (const std::int32_t value : s.values) {
    if (!isUninformedValue(value) && (value < 1 || value > n)) {
      propertyFailed("sample value accepted:", std::to_string(value));
    }
  }
}

CATFIELD_NO_COVERAGE void checkRealization(const SampleGrid& s, const CategoryGrid& grid, int n) {
  for (int row = 1; row <= s.sampleRows; ++row) {
    for (int column = 1; column <= s.sampleColumns; ++column) {
      const std::int32_t value = grid.at(column, row);
      const std::int32_t sample = s.sampleValue(column, row);
      if (!isUninformedValue(sample) ? value != sample : (value < 1 || value > n + 1)) {
        propertyFailed("simulated cell holds", std::to_string(value));
      }
    }
  }
}

// Small enough that one realization costs about as much as reading the input.
constexpr int SIMULATED_CELLS_AT_MOST = 64;
// A sample header may promise any grid up to 2^31 - 1 cells, and the rows that follow
// may be a slash each; larger grids are left out so that one input stays within the
// fuzzer's memory and time limits.
constexpr std::int64_t READ_CELLS_AT_MOST = std::int64_t{1} << 20;

// The fast pass against the reference pass's realization: every cell, every entry of
// the informed list and the generator state after the pass.
CATFIELD_NO_COVERAGE void checkFastPass(const RunParameters& parameters, const TransitionTable& transitions,
                                        const SampleGrid& samples, const CategoryGrid& grid,
                                        const CellList& informedCells, std::int32_t generatorState) {
  const SampleCellLists lists = buildSampleCellLists(samples);
  const FastPassTables tables = makeFastPassTables(parameters, transitions, samples.sampleColumns, samples.sampleRows);
  FastPassWorkspace workspace =
      makeFastPassWorkspace(samples.sampleColumns, samples.sampleRows, parameters.searchRadius);
  for (const bool drawLater : {false, true}) {
    workspace.drawLater = drawLater;
    CongruentialGenerator generator{parameters.seed};
    fastSimulationPass(parameters, tables, lists, generator, workspace);
    const char* pass = drawLater ? "fast pass drawing later:" : "fast pass:";
    if (generator.state != generatorState) propertyFailed(pass, "another generator state at the end");
    if (workspace.informedCount != informedCells.count) propertyFailed(pass, "another count of informed cells");
    const auto failAt = [pass](const char* what, int column, int row) {
      propertyFailed(pass, std::string(what) + " at " + std::to_string(column) + "," + std::to_string(row));
    };
    for (int row = 1; row <= samples.sampleRows; ++row) {
      for (int column = 1; column <= samples.sampleColumns; ++column) {
        const std::size_t scan = grid.index(column, row);
        if (workspace.categories[scan] != grid.cells[scan]) failAt("another category", column, row);
        const std::int32_t position = workspace.index.position(column, row);
        if (position < 1 || position > informedCells.count || !(informedCells.at(position) == Cell{column, row})) {
          failAt("another place in the informed list", column, row);
        }
      }
    }
  }
}

void simulateOnce(const RunParameters& parameters, const TransitionTable& transitions, const SampleGrid& samples) {
  static CategoryGrid& grid = *new CategoryGrid;
  static CellList& informedCells = *new CellList;
  static CellList& pendingCells = *new CellList;
  CongruentialGenerator generator{parameters.seed};
  copySamplesToGrid(samples, nullptr, grid);
  buildCellLists(samples, nullptr, informedCells, pendingCells);
  referenceSimulationPass(parameters, transitions, generator, grid, informedCells, pendingCells);
  checkRealization(samples, grid, parameters.categoryCount);
  checkFastPass(parameters, transitions, samples, grid, informedCells, generator.state);
}

// The extents that the sample text's first group gives, or 0 when it does not read.
CATFIELD_NO_COVERAGE std::int64_t promisedCells(const std::string& text) {
  try {
    ByteStream stream{text};
    FreeFormatReader reader(stream.get(), SAMPLES_FILE);
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    reader.beginGroup();
    reader.readInteger(columns);
    reader.readInteger(rows);
    return std::int64_t{columns} * rows;
  } catch (const RunError&) {
    return 0;
  }
}

}  // namespace
}  // namespace catfield

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace catfield;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string_view parametersText = bytes;
  std::string_view samplesText;
  std::size_t marker = bytes.rfind(SAMPLES_MARKER, 0) == 0 ? 0 : std::string_view::npos;
  if (marker == std::string_view::npos) {
    const std::size_t found = bytes.find(std::string("\n") + std::string(SAMPLES_MARKER));
    if (found != std::string_view::npos) marker = found + 1;
  }
  if (marker != std::string_view::npos) {
    parametersText = bytes.substr(0, marker);
    samplesText = bytes.substr(marker + SAMPLES_MARKER.size());
  }

  // The records start all zero for every input, as at program start: a null value keeps
  // what a field holds, so state left by an earlier input would make findings impossible
  // to reproduce. They are cleared rather than allocated anew, which is much faster.
  TransitionTable transitions;
  SampleGrid samples;
  RunParameters parameters;
  try {
    ByteStream stream{std::string(parametersText)};
    FreeFormatReader reader(stream.get(), PARAMETERS_FILE);
    readParametersFrom(reader, parameters, transitions);
  } catch (const RunError& error) {
    checkReport(error, PARAMETERS_FILE, parametersText);
    return 0;
  }
  checkParameters(parameters, transitions);

  if (promisedCells(std::string(samplesText)) > READ_CELLS_AT_MOST) return 0;
  try {
    ByteStream stream{std::string(samplesText)};
    FreeFormatReader reader(stream.get(), SAMPLES_FILE);
    readSamplesFrom(reader, parameters.categoryCount, samples);
  } catch (const RunError& error) {
    checkReport(error, SAMPLES_FILE, samplesText);
    return 0;
  }
  checkSamples(samples, parameters.categoryCount);
  if (samples.cellCount() <= SIMULATED_CELLS_AT_MOST) {
    simulateOnce(parameters, transitions, samples);
  }
  return 0;
}
