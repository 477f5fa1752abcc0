// Whole runs drawn across what the readers accept give the serial run's bytes at every thread budget.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "catfield/catfield.hpp"
#include "core/processor_count.hpp"
#include "test_support.hpp"

namespace catfield {
namespace {

using testing::ScratchFolder;

// The extremes the readers take for a radius and for an output side.
constexpr int LOWEST_INT = std::numeric_limits<int>::min();
constexpr int LARGEST_INT = std::numeric_limits<int>::max();
// The smallest radius whose square no longer fits an int.
constexpr int SQUARE_BEYOND_INT_RADIUS = 46341;

// Every thread mode of a realization and of the run: one serial; two, the path on a
// thread of its own; three and four, the draws on another; from five, the searches in
// epochs; from seven, the draws shared; budgets that the realizations of a round share
// unevenly; and fifteen, five for each of three realizations.
constexpr int THREAD_BUDGETS[] = {1, 2, 3, 4, 5, 6, 7, 9, 12, 15};
constexpr int MOST_THREADS = 15;

enum class MaskKind { None, Band, RandomCells };

// One whole run. Its input files follow from these fields alone (the values of the
// samples, the matrices and the mask are drawn from `contents`), so a case printed by a
// failure can be pasted into FIXED_CASES to be run again.
struct RunCase {
  const char* origin;
  int columns, rows;    // the sample grid
  int sampledPermille;  // the share of sampled cells: 0 none, 1000 every one
  int outputColumns, outputRows;
  int categories, seed, realizations, cellSize, radius;
  MaskKind mask;
  int maskPercent;    // the band's width or the share of random cells inside
  bool failingDraws;  // some lags without a matrix and zero entries, so that draws fail
  std::uint32_t contents;
  bool mayFail;  // a random mask may hold no cell: the readers refuse it
};

const char* maskName(MaskKind mask) {
  switch (mask) {
    case MaskKind::None:
      return "MaskKind::None";
    case MaskKind::Band:
      return "MaskKind::Band";
    default:
      return "MaskKind::RandomCells";
  }
}

// An int as it is written in FIXED_CASES (-2147483648 is no int literal).
std::string literal(int value) {
  return value == LOWEST_INT ? "LOWEST_INT" : value == LARGEST_INT ? "LARGEST_INT" : std::to_string(value);
}

std::string describe(const RunCase& c) {
  std::ostringstream text;
  text << c.origin << ": samples " << c.columns << " x " << c.rows << " (" << c.sampledPermille
       << " per mille sampled), output " << c.outputColumns << " x " << c.outputRows << ", " << c.categories
       << " categories, seed " << c.seed << ", " << c.realizations << " realizations, radius " << c.radius << "\n  {\""
       << c.origin << "\", " << c.columns << ", " << c.rows << ", " << c.sampledPermille << ", "
       << literal(c.outputColumns) << ", " << literal(c.outputRows) << ", " << c.categories << ", " << c.seed << ", "
       << c.realizations << ", " << c.cellSize << ", " << literal(c.radius) << ", " << maskName(c.mask) << ", "
       << c.maskPercent << ", " << (c.failingDraws ? "true" : "false") << ", " << c.contents << "U, "
       << (c.mayFail ? "true" : "false") << "}";
  return text.str();
}

// The reproductions of faults found earlier, and runs large enough that a realization's
// searches run in many epochs (tens of thousands of pending cells, one or two
// realizations so that a budget of five and more goes to each): these run whatever the
// time allows.
const RunCase FIXED_CASES[] = {
    // A radius of the largest int overflowed the reach of an epoch step's correction: (a)
    // at fifteen threads, five for each of its realizations, and (b) at twelve.
    {"reproduction (a)", 15, 12, 40, 15, 12, 3, 606, 3, 10, LARGEST_INT, MaskKind::None, 0, false, 1, false},
    {"reproduction (b)", 464, 5, 10, 464, 5, 21, 4242, 2, 25, LARGEST_INT, MaskKind::None, 0, false, 2, false},
    {"epochs, no sample", 200, 200, 0, 200, 200, 4, 77, 1, 10, LARGEST_INT, MaskKind::None, 0, false, 3, false},
    {"epochs in a band", 200, 200, 2, 180, 220, 6, 1234, 2, 5, SQUARE_BEYOND_INT_RADIUS, MaskKind::Band, 30, false, 4,
     false},
    {"epochs, shared draws", 240, 180, 5, 240, 180, 30, 2091025, 1, 1, 12, MaskKind::RandomCells, 80, false, 5, false},
    {"epochs, smallest window", 200, 150, 1, 100, 150, 3, 0, 2, 100, 2, MaskKind::None, 0, false, 6, false},
    {"epochs, no window", 180, 160, 0, 200, 0, 5, 31, 1, 10, LOWEST_INT, MaskKind::None, 0, false, 7, false},
    {"epochs, failing draws", 220, 200, 3, 220, 200, 8, 99, 2, 10, 30, MaskKind::None, 0, true, 8, false},
    {"epochs, 98 categories", 160, 140, 20, 160, 140, 98, 5, 1, 10, 3, MaskKind::RandomCells, 90, false, 9, false},
    {"every cell sampled", 60, 50, 1000, 70, 40, 9, 17, 3, 10, 6, MaskKind::None, 0, false, 10, false},
    {"one cell", 1, 1, 0, 3, 2, 2, 1, 5, 10, LARGEST_INT, MaskKind::None, 0, false, 11, false},
    {"negative output", 30, 20, 50, 30, -4, 4, 8, 2, 10, 0, MaskKind::Band, 40, false, 12, false},
    {"lowest output", 25, 25, 100, LOWEST_INT, 25, 3, 8, 1, 10, 5, MaskKind::None, 0, false, 13, false},
};

int uniform(std::mt19937& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

// The largest lag that a neighbour can have: the window's reach clipped to the grid.
int largestUsefulLag(const RunCase& c) {
  if (c.radius <= 1) return 0;
  const std::int64_t reach = std::int64_t{c.radius} - 1;
  const std::int64_t dx = std::min<std::int64_t>(reach, c.columns - 1);
  const std::int64_t dy = std::min<std::int64_t>(reach, c.rows - 1);
  return static_cast<int>(std::sqrt(static_cast<double>(dx * dx + dy * dy)) + 0.5);
}

// `count` values written as runs of repeated copies (r*v), each value drawn by `value`.
template <typename Value>
void appendRuns(std::string& text, std::mt19937& random, int count, Value value) {
  for (int done = 0; done < count;) {
    const int run = std::min(count - done, uniform(random, 1, std::max(1, count / 3)));
    const std::string v = value();
    text += run == 1 ? v : std::to_string(run) + "*" + v;
    text += ' ';
    done += run;
  }
  text += '\n';
}

struct CaseFiles {
  std::string parameters, samples, mask;  // mask empty: no MASK.TXT
};

CaseFiles composeFiles(const RunCase& c) {
  std::mt19937 random(c.contents);
  const int n = c.categories;
  CaseFiles files;
  // Lags to one beyond the largest a neighbour can have, at least one record.
  const int lags = largestUsefulLag(c) + 1;
  std::string records;
  int recordCount = 0;
  const int zeroChance = c.failingDraws ? uniform(random, 1, 4) : 0;
  for (int lag = 1; lag <= lags; ++lag) {
    if (c.failingDraws && lag > 1 && uniform(random, 0, 9) == 0) continue;
    ++recordCount;
    records += std::to_string(lag) + "\n";
    // One line per from-category, each as a few runs of probabilities.
    for (int from = 1; from <= n; ++from) {
      appendRuns(records, random, n, [&] {
        if (uniform(random, 0, 9) < zeroChance) return std::string("0");
        char value[16];
        std::snprintf(value, sizeof value, "%.3f", uniform(random, 1, 1000) / 1000.0);
        return std::string(value);
      });
    }
  }
  files.parameters = std::to_string(n) + " " + std::to_string(c.seed) + " " + std::to_string(c.realizations) + "\n" +
                     std::to_string(c.outputColumns) + " " + std::to_string(c.outputRows) + " " +
                     std::to_string(c.cellSize) + "\n" + std::to_string(recordCount) + " " + std::to_string(c.radius) +
                     "\n";
  appendRuns(files.parameters, random, n, [&] { return std::to_string(uniform(random, 1, 100)); });
  files.parameters += records;

  const std::string extents = std::to_string(c.columns) + " " + std::to_string(c.rows) + "\n0 0\n";
  files.samples = extents;
  for (int row = 1; row <= c.rows; ++row) {
    // A sampled cell is a category; the cells to simulate come as 0 or -9999, in runs.
    for (int column = 1; column <= c.columns;) {
      if (uniform(random, 0, 999) < c.sampledPermille) {
        files.samples += std::to_string(uniform(random, 1, n)) + " ";
        ++column;
        continue;
      }
      int run = 1;
      while (column + run <= c.columns && uniform(random, 0, 999) >= c.sampledPermille) ++run;
      const std::string value = uniform(random, 0, 1) == 0 ? "0" : "-9999";
      files.samples += (run == 1 ? value : std::to_string(run) + "*" + value) + " ";
      column += run;
    }
    files.samples += "\n";
  }

  if (c.mask != MaskKind::None) {
    files.mask = extents;
    for (int row = 1; row <= c.rows; ++row) {
      for (int column = 1; column <= c.columns; ++column) {
        const bool inside = c.mask == MaskKind::Band
                                ? std::abs(column - row * c.columns / c.rows) * 100 <= c.maskPercent * c.columns
                                : uniform(random, 1, 100) <= c.maskPercent;
        files.mask += inside ? "1 " : "0 ";
      }
      files.mask += "\n";
    }
  }
  return files;
}

// A side of the sample grid: single cells, short, middling and a few hundred.
int drawSide(std::mt19937& random) {
  const int bucket = uniform(random, 0, 19);
  if (bucket < 2) return 1;
  if (bucket < 7) return uniform(random, 2, 9);
  if (bucket < 14) return uniform(random, 10, 60);
  return uniform(random, 61, 300);
}

// An output side against the sample grid's: equal, smaller, larger, zero or negative.
int drawOutputSide(std::mt19937& random, int side) {
  const int bucket = uniform(random, 0, 49);
  if (bucket < 15) return side;
  if (bucket < 25) return side > 1 ? uniform(random, 1, side - 1) : side;
  if (bucket < 40) return side + uniform(random, 1, 30);
  if (bucket < 44) return 0;
  if (bucket < 49) return -uniform(random, 1, 5);
  return LOWEST_INT;
}

RunCase drawCase(std::uint32_t seed) {
  std::mt19937 random(seed);
  RunCase c{};
  c.origin = "drawn";
  c.columns = drawSide(random);
  c.rows = drawSide(random);
  // Few cases beyond sixty thousand cells: the drawn cases are many, the fixed ones large.
  while (std::int64_t{c.columns} * c.rows > 60000) c.rows = std::max(1, c.rows / 2);
  const int density = uniform(random, 0, 19);
  c.sampledPermille = density < 3    ? 0
                      : density < 5  ? 1000
                      : density < 10 ? uniform(random, 1, 10)
                      : density < 16 ? uniform(random, 11, 200)
                                     : uniform(random, 201, 999);
  c.outputColumns = drawOutputSide(random, c.columns);
  c.outputRows = drawOutputSide(random, c.rows);
  const int kinds = uniform(random, 0, 9);
  c.categories = kinds < 5 ? uniform(random, 2, 5) : kinds < 8 ? uniform(random, 6, 30) : uniform(random, 31, 98);
  // A probability file per category over the output area: kept to a few megabytes.
  const std::int64_t outputCells =
      std::int64_t{std::max(c.outputColumns, 0)} * std::max(c.outputRows, 0) + c.columns * c.rows;
  while (c.categories > 2 && outputCells * c.categories > 1500000) c.categories /= 2;
  c.seed = uniform(random, 0, 3) == 0 ? uniform(random, 0, 1000) : uniform(random, 0, 2091025);
  c.realizations = uniform(random, 1, 5);
  c.cellSize = uniform(random, 1, 1000);
  const int span = std::max(c.columns, c.rows);
  const auto diagonal = static_cast<int>(std::lround(std::hypot(c.columns, c.rows)));
  const int radii[] = {
      LOWEST_INT, 0, 1, 2, 3, diagonal, span, SQUARE_BEYOND_INT_RADIUS, LARGEST_INT, uniform(random, 4, 30)};
  c.radius = radii[uniform(random, 0, 9)];
  const int masks = uniform(random, 0, 3);
  c.mask = masks < 2 ? MaskKind::None : masks == 2 ? MaskKind::Band : MaskKind::RandomCells;
  c.maskPercent = c.mask == MaskKind::None ? 0 : uniform(random, 1, 100);
  c.failingDraws = uniform(random, 0, 4) == 0;
  c.contents = static_cast<std::uint32_t>(random());
  c.mayFail = true;
  return c;
}

// What a run leaves: every entry of its folder, the console, the warnings and, for a run
// that fails, its report.
struct RunRecord {
  std::map<std::string, std::string> files;
  std::string console, warnings, error;
};

std::string contents(std::FILE* stream) {
  std::string text(static_cast<std::size_t>(std::max(0L, std::ftell(stream))), '\0');
  std::rewind(stream);
  text.resize(std::fread(text.data(), 1, text.size(), stream));
  std::fclose(stream);
  return text;
}

RunRecord runAt(const CaseFiles& files, int threads) {
  const ScratchFolder folder;
  folder.write("PARAMETERS.TXT", files.parameters);
  folder.write("SAMPLES.TXT", files.samples);
  if (!files.mask.empty()) folder.write("MASK.TXT", files.mask);
  std::FILE* console = std::tmpfile();
  std::FILE* warnings = std::tmpfile();
  if (console == nullptr || warnings == nullptr) throw std::runtime_error("tmpfile failed");
  RunRecord record;
  FolderRunOptions options;
  options.threads = threads;
  options.console = console;
  options.warnings = warnings;
  try {
    runFolder(folder.path().string(), options);
  } catch (const RunError& error) {
    record.error = error.report();
  } catch (const std::exception& error) {
    record.error = std::string("not a RunError: ") + error.what();
  }
  record.console = contents(console);
  record.warnings = contents(warnings);
  record.files = folder.snapshot();
  return record;
}

// Where two texts part: the line (from 1) and the sizes.
std::string firstDifference(const std::string& expected, const std::string& actual) {
  const auto parted = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  const auto line = 1 + std::count(expected.begin(), parted.first, '\n');
  return "from line " + std::to_string(line) + " (" + std::to_string(expected.size()) + " bytes serially, " +
         std::to_string(actual.size()) + " here)";
}

// Every stream, report and file in which `actual` is not the serial run's: the streams,
// then the realizations, then the summaries, which follow from the realizations.
std::vector<std::string> differences(const RunRecord& serial, const RunRecord& actual) {
  std::vector<std::string> found;
  const struct {
    const char* what;
    const std::string& expected;
    const std::string& actual;
  } streams[] = {{"the error report", serial.error, actual.error},
                 {"the console", serial.console, actual.console},
                 {"the warnings", serial.warnings, actual.warnings}};
  for (const auto& stream : streams) {
    if (stream.expected != stream.actual) {
      found.push_back(std::string(stream.what) + " differs " + firstDifference(stream.expected, stream.actual) +
                      ":\n    serial: " + stream.expected.substr(0, 300) +
                      "\n    here:   " + stream.actual.substr(0, 300));
    }
  }
  for (const bool realizations : {true, false}) {
    for (const auto& [name, bytes] : serial.files) {
      if ((name.rfind("REALIZ", 0) == 0) != realizations) continue;
      const auto other = actual.files.find(name);
      if (other == actual.files.end()) {
        found.push_back(name + " is missing");
      } else if (other->second != bytes) {
        found.push_back(name + " differs " + firstDifference(bytes, other->second));
      }
    }
  }
  for (const auto& [name, bytes] : actual.files) {
    if (serial.files.count(name) == 0) found.push_back(name + " is not in the serial run's folder");
  }
  return found;
}

struct SweepCount {
  int cases = 0;
  int refused = 0;  // cases whose serial run ends in an error report
  int differingRuns = 0;
};

// Runs the case at every budget and reports each budget whose bytes are not the serial run's.
void checkCase(const RunCase& c, SweepCount& count) {
  const CaseFiles files = composeFiles(c);
  const RunRecord serial = runAt(files, 1);
  ++count.cases;
  if (!serial.error.empty()) {
    ++count.refused;
    EXPECT_TRUE(c.mayFail) << describe(c) << "\nthe serial run fails: " << serial.error;
  }
  for (const int threads : THREAD_BUDGETS) {
    if (threads == 1) continue;
    const std::vector<std::string> found = differences(serial, runAt(files, threads));
    if (found.empty()) continue;
    ++count.differingRuns;
    // The first few name the fault; a realization that differs makes every summary differ.
    constexpr std::size_t LISTED = 8;
    std::string list;
    for (std::size_t i = 0; i < std::min(found.size(), LISTED); ++i) list += "\n  " + found[i];
    if (found.size() > LISTED) list += "\n  and " + std::to_string(found.size() - LISTED) + " more";
    ADD_FAILURE() << describe(c) << "\nthread budget " << threads << " against 1:" << list;
  }
}

// The fixed cases, then cases drawn from seeds 1, 2, ... until `seconds` have passed
// (or `mostDrawn` are done): runs slower than the budget still give their fixed cases.
void sweep(double seconds, int mostDrawn) {
  // Every budget reaches its thread mode on a machine of any size.
  const ScopedProcessorCount processors(MOST_THREADS);
  const auto start = std::chrono::steady_clock::now();
  SweepCount count;
  for (const RunCase& c : FIXED_CASES) checkCase(c, count);
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  for (int seed = 1; seed <= mostDrawn && elapsed() < seconds; ++seed) {
    RunCase c = drawCase(static_cast<std::uint32_t>(seed));
    const std::string origin = "drawn case " + std::to_string(seed);
    c.origin = origin.c_str();
    checkCase(c, count);
    // Enough differences to reproduce from; the rest would only repeat them.
    if (count.differingRuns >= 40) break;
  }
  std::printf("%d cases (%zu fixed), %d of them refused by the readers, in %.1f s; %d runs differed\n", count.cases,
              std::size(FIXED_CASES), count.refused, elapsed(), count.differingRuns);
}

TEST(RunProperties, EveryThreadBudgetGivesTheSerialBytes) { sweep(40.0, 400); }

// The same for as long as CATFIELD_PROPERTY_SWEEP_SECONDS asks, for local runs
// (ctest -L sweep); without it the test is skipped.
TEST(RunProperties, SweepForTheSecondsAsked) {
  const char* seconds = std::getenv("CATFIELD_PROPERTY_SWEEP_SECONDS");
  if (seconds == nullptr || std::atof(seconds) <= 0.0) {
    GTEST_SKIP() << "set CATFIELD_PROPERTY_SWEEP_SECONDS to sweep";
  }
  sweep(std::atof(seconds), std::numeric_limits<int>::max());
}

}  // namespace
}  // namespace catfield
