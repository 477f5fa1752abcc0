// check run on run folders: its table, its JSON and its warnings.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/grid_files.hpp"
#include "test_support.hpp"
#include "tool_runner.hpp"

namespace catfield::testing {
namespace {

// Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an empty
// string rather than an error, so callers have to check the content where it matters.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A JSON number or null, as the check writes it; NaN for null.
double jsonValue(const std::string& text) { return text == "null" ? std::nan("") : std::strtod(text.c_str(), nullptr); }

// NaN in a field stands for null in the JSON. The model and samples values can be missing one by
// one, while mean, min and max are missing together, when "realizations" is null.
struct TransiogramEntry {
  double model, samples, mean, min, max;
};

// The omnidirectional entries of the JSON by (from, to, lag). Each entry stands on a
// line of its own, the directional ones with a "direction" key first.
std::map<std::array<int, 3>, TransiogramEntry> transiogramEntries(const std::string& json) {
  // Group 6 is the whole "realizations" value, and groups 7 to 9 take part only when it is an
  // object. The pattern depends on the key order and spacing of the JSON, so a change in how check
  // writes these lines shows up as missing entries, not as a parse error.
  static const std::regex ENTRY(
      R"(^\{"from": (\d+), "to": (\d+), "lag": (\d+), "model": ([^,]+), "samples": ([^,]+), "realizations": )"
      R"((null|\{"mean": ([^,]+), "min": ([^,]+), "max": ([^}]+)\})\}$)");
  std::map<std::array<int, 3>, TransiogramEntry> entries;
  std::istringstream lines(json);
  std::string line;
  while (std::getline(lines, line)) {
    // Entries are separated by commas and the last one has none; dropping the comma lets one
    // pattern match them all.
    if (!line.empty() && line.back() == ',') line.pop_back();
    std::smatch m;
    if (!std::regex_match(line, m, ENTRY)) continue;
    // The unmatched groups 7 to 9 would be empty strings, which strtod reads as 0, so a null has
    // to be turned into NaN here.
    const bool none = m[6] == "null";
    // A repeated key overwrites the earlier entry, so the map's size counts distinct (from, to,
    // lag) triples and not matching lines.
    entries[{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])}] = {
        jsonValue(m[4]), jsonValue(m[5]), none ? std::nan("") : jsonValue(m[7]), none ? std::nan("") : jsonValue(m[8]),
        none ? std::nan("") : jsonValue(m[9])};
  }
  return entries;
}

// A table cell: 4 decimals, or "-" for no value.
void expectSameAsTable(const std::string& cell, double value, const std::string& where) {
  // A dash and a null have to go together. The opposite mismatch, a number in the table against a
  // null in the JSON, fails in the other branch, because no difference from NaN is within the
  // tolerance.
  if (cell == "-") {
    EXPECT_TRUE(std::isnan(value)) << where << ": table has none, JSON " << value;
  } else {
    // Half a unit of the fourth decimal is the most that rounding can move a value: 2/3 is shown
    // as 0.6667, off by about 0.000033. The extra 1e-12 absorbs floating-point error in a value
    // right at the half.
    EXPECT_NEAR(std::strtod(cell.c_str(), nullptr), value, 0.5e-4 + 1e-12) << where;
  }
}

// Runs check once and compares its two outputs, so a number formatted or picked differently for
// the table and the JSON is caught. Whether the numbers themselves are right is left to the direct
// count in BundledExampleCheck.
TEST(CheckCommand, TheJsonHoldsTheNumbersOfTheTable) {
  const ScratchFolder run;
  ASSERT_NO_FATAL_FAILURE(makeSmallRun(run));
  const RunResult result = runToolsIn(run.path(), {"check", "--json", "check.json"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const std::string json = run.read("check.json");
  EXPECT_NE(json.find("\"categories\": 3,"), std::string::npos);
  EXPECT_NE(json.find("\"maxLag\": 1,"), std::string::npos);  // radius 2: the corner (1, 1) at lag 1
  EXPECT_NE(json.find("\"validRealizations\": "), std::string::npos);
  const auto entries = transiogramEntries(json);
  // Three categories give 3 x 3 ordered pairs, each at the single lag 1.
  ASSERT_EQ(entries.size(), 9U);

  // Table rows: from to lag model samples mean min max, then the directional means.
  static const std::regex ROW(
      R"(^\s*(\d+)\s+(\d+)\s+(\d+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+\S+\s+\S+\s+\S+\s+\S+\s*$)");
  // Reading starts at the transiogram heading, which leaves the proportions table out. Were the
  // heading absent, substr would throw and the test would fail.
  std::istringstream lines(result.standardOutput.substr(result.standardOutput.find("Transiograms")));
  std::string line;
  int rows = 0;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, ROW)) continue;
    const std::array<int, 3> key = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
    // Checked first because at() throws on an unknown key; this way the failure shows the table
    // line.
    ASSERT_EQ(entries.count(key), 1U) << line;
    const TransiogramEntry& e = entries.at(key);
    expectSameAsTable(m[4], e.model, line + " model");
    expectSameAsTable(m[5], e.samples, line + " samples");
    expectSameAsTable(m[6], e.mean, line + " mean");
    expectSameAsTable(m[7], e.min, line + " min");
    expectSameAsTable(m[8], e.max, line + " max");
    ++rows;
  }
  // Lines that do not fit ROW are skipped silently, so without this count a changed table layout
  // would let the test pass with nothing compared.
  EXPECT_EQ(rows, 9);

  // The proportions, in both.
  static const std::regex PROPORTION(
      R"(\{"category": (\d+), "target": ([^,]+), "samples": ([^,]+), "realizations": \{"mean": ([^,]+), "min": ([^,]+), "max": ([^}]+)\}\})");
  int proportions = 0;
  for (std::sregex_iterator it(json.begin(), json.end(), PROPORTION), end; it != end; ++it) {
    const std::smatch& m = *it;
    // The table row is looked up by its category number at the start of a line, followed by
    // exactly five values before the line end; transiogram rows have more columns.
    const std::regex tableRow("\\n\\s*" + m[1].str() + R"(\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\n)");
    std::smatch t;
    ASSERT_TRUE(std::regex_search(result.standardOutput, t, tableRow)) << m[1];
    // JSON group 1 is the category, so its values are groups 2 to 6 and table column i matches
    // group i + 1.
    for (int i = 1; i <= 5; ++i) expectSameAsTable(t[i], jsonValue(m[i + 1]), "proportion " + m[1].str());
    ++proportions;
  }
  EXPECT_EQ(proportions, 3);
}

// Each realization's T(a, b, 1) counted here cell by cell: the eight offsets within
// distance 1.5 are exactly those of lag 1.
std::vector<double> lagOneTransitions(const tools::LoadedGrid& grid, int n, const std::vector<std::uint8_t>* inside) {
  // An n x n table in row order: the pair from a to b lies at (a - 1) * n + (b - 1), with
  // categories counted from 1.
  std::vector<double> pairs(static_cast<std::size_t>(n * n), 0.0);
  // Columns and rows count from 1. A cell outside the mask reads as 0, which the range tests below
  // drop both as the start and as the end of a pair, so a pair needs both of its cells inside.
  const auto value = [&](int column, int row) -> int {
    const std::size_t cell = static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(grid.columns) +
                             static_cast<std::size_t>(column - 1);
    if (inside != nullptr && (*inside)[cell] == 0) return 0;
    return grid.categories[cell];
  };
  for (int row = 1; row <= grid.rows; ++row) {
    for (int column = 1; column <= grid.columns; ++column) {
      const int a = value(column, row);
      if (a < 1 || a > n) continue;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          // The cell itself is no pair, and the bounds have to be tested before value() indexes
          // the grid.
          if ((dx == 0 && dy == 0) || column + dx < 1 || column + dx > grid.columns || row + dy < 1 ||
              row + dy > grid.rows)
            continue;
          const int b = value(column + dx, row + dy);
          // Pairs are ordered: two neighbouring cells are met once from each side. The row 1 1 2
          // thus gives 1-1 twice, 1-2 once and 2-1 once.
          if (b >= 1 && b <= n) pairs[static_cast<std::size_t>((a - 1) * n + (b - 1))] += 1.0;
        }
      }
    }
  }
  // A category without any pair keeps NaN in its whole row, so that the caller can leave it out of
  // the mean instead of averaging in a zero.
  std::vector<double> transitions(pairs.size(), std::nan(""));
  for (int a = 1; a <= n; ++a) {
    double from = 0.0;
    for (int b = 1; b <= n; ++b) from += pairs[static_cast<std::size_t>((a - 1) * n + (b - 1))];
    if (from == 0.0) continue;
    for (int b = 1; b <= n; ++b) {
      // Each row is divided by its own sum, so the transitions from one category add up to 1. In
      // the row 1 1 2, category 1 has 2/3 to itself and 1/3 to category 2.
      transitions[static_cast<std::size_t>((a - 1) * n + (b - 1))] =
          pairs[static_cast<std::size_t>((a - 1) * n + (b - 1))] / from;
    }
  }
  return transitions;
}

// The text starts with four numbers, of which only columns and rows are used; the cells follow row
// by row. That is the order of LoadedGrid::categories, so one index serves both. Cells missing at
// the end read as 0, which counts as outside.
std::vector<std::uint8_t> maskCells(const std::string& text) {
  std::istringstream in(text);
  int columns = 0, rows = 0, ignored = 0;
  in >> columns >> rows >> ignored >> ignored;
  std::vector<std::uint8_t> cells(static_cast<std::size_t>(columns * rows));
  for (auto& cell : cells) {
    int v = 0;
    in >> v;
    cell = static_cast<std::uint8_t>(v);
  }
  return cells;
}

// The parameter says whether the floodplain mask is put into the run folder.
class BundledExampleCheck : public ::testing::TestWithParam<bool> {};

// Simulates the bundled example, runs check on it, and recomputes the lag-1 mean, minimum and
// maximum of each category pair from the realization files alone. Only the grid reader is shared
// with the tools, so the counting is independent of theirs.
TEST_P(BundledExampleCheck, LagOneValuesAgreeWithADirectCount) {
  const bool withMask = GetParam();
  const std::filesystem::path examples = std::filesystem::path(CATFIELD_EXAMPLES_DIR);
  const ScratchFolder run;
  std::string parameters = readText(examples / "PARAMETERS.TXT");
  // The replacement below works by position, on the first ten characters, so the line has to be
  // exactly the one expected.
  ASSERT_EQ(parameters.rfind("4 12345 10\n", 0), 0U) << "the example's first line changed";
  // Raises the number of realizations from 10 to 30, the number of files the loop below reads.
  parameters.replace(0, 10, "4 12345 30");
  run.write("PARAMETERS.TXT", parameters);
  run.write("SAMPLES.TXT", readText(examples / "SAMPLES.TXT"));
  std::vector<std::uint8_t> inside;
  if (withMask) {
    run.write("MASK.TXT", readText(examples / "floodplain" / "MASK.TXT"));
    // Stays empty without a mask, and the code below takes an empty vector to mean that all cells
    // count.
    inside = maskCells(run.read("MASK.TXT"));
  }
  const RunResult simulation = runCatfieldIn(run.path());
  ASSERT_EQ(simulation.exitStatus, 0) << simulation.standardError;
  const RunResult result = runToolsIn(run.path(), {"check", "--json", "check.json"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const std::string json = run.read("check.json");
  const auto entries = transiogramEntries(json);
  // Sixteen category pairs at each of ten lags, 160 entries.
  ASSERT_EQ(entries.size(), 4U * 4U * 10U);

  const int n = 4;
  std::vector<std::vector<double>> values(static_cast<std::size_t>(n * n));
  int valid = 0;
  for (int r = 1; r <= 30; ++r) {
    char name[16];
    std::snprintf(name, sizeof name, "REALIZ%02d.TXT", r);
    const tools::LoadedGrid grid = tools::readCatfieldGrid((run.path() / name).string());
    bool isValid = true;
    for (std::size_t cell = 0; cell < grid.categories.size(); ++cell) {
      // A category above n makes the whole realization invalid, but only where the cell is inside
      // the mask; cells outside it are not judged.
      if (grid.categories[cell] > n && (inside.empty() || inside[cell] != 0)) isValid = false;
    }
    if (!isValid) continue;
    ++valid;
    const std::vector<double> t = lagOneTransitions(grid, n, inside.empty() ? nullptr : &inside);
    // Each list gets one transition per valid realization, in file order. NaN is stored too and
    // skipped when the statistics are taken.
    for (std::size_t i = 0; i < t.size(); ++i) values[i].push_back(t[i]);
  }
  EXPECT_NE(json.find("\"validRealizations\": " + std::to_string(valid) + ","), std::string::npos);
  for (int a = 1; a <= n; ++a) {
    for (int b = 1; b <= n; ++b) {
      const std::vector<double>& v = values[static_cast<std::size_t>((a - 1) * n + (b - 1))];
      double sum = 0.0, low = 0.0, high = 0.0;
      int count = 0;
      for (const double x : v) {
        if (std::isnan(x)) continue;
        // The first number sets both limits; starting from the initial 0 would pull every minimum
        // down to 0.
        low = count == 0 ? x : std::min(low, x);
        high = count == 0 ? x : std::max(high, x);
        sum += x;
        ++count;
      }
      const TransiogramEntry& e = entries.at({a, b, 1});
      ASSERT_GT(count, 0);
      // The mean gives each realization the same weight, however many pairs it has: transitions of
      // 0.5 and 0.25 average to 0.375. The comparison is exact, and a floating-point sum can
      // change with the order of its terms, so the values are added here in the order of the
      // realization numbers.
      EXPECT_EQ(e.mean, sum / count) << a << "->" << b;
      EXPECT_EQ(e.min, low) << a << "->" << b;
      EXPECT_EQ(e.max, high) << a << "->" << b;
    }
  }
}

// Bool() yields false and true, so the same test runs once without the mask and once with it.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutMask, BundledExampleCheck, ::testing::Bool());

TEST(CheckCommand, ResultsDoNotDependOnTheNumberOfThreads) {
  const ScratchFolder run;
  ASSERT_NO_FATAL_FAILURE(makeSmallRun(run));
  const RunResult one = runToolsIn(run.path(), {"check", "--threads", "1", "--max-lag", "6", "--json", "one.json"});
  const RunResult two = runToolsIn(run.path(), {"check", "--threads", "2", "--max-lag", "6", "--json", "two.json"});
  ASSERT_EQ(one.exitStatus, 0) << one.standardError;
  ASSERT_EQ(two.exitStatus, 0) << two.standardError;
  // Whole outputs are compared byte for byte. The JSON carries more digits than the table's four
  // decimals, so a sum that depended on how the work was split would show there first.
  EXPECT_EQ(one.standardOutput, two.standardOutput);
  EXPECT_EQ(run.read("one.json"), run.read("two.json"));
}

// A bad option value ends with status 2, a problem with the files of the folder with status 1.
// SAMPLES.TXT already exists, so naming it as the JSON output is refused with a hint at --force.
TEST(CheckCommand, ErrorsNameTheMissingInputOrTheOption) {
  struct Case {
    std::vector<std::string> arguments;
    std::string removed;  // a file of the run taken away first
    int status;
    std::string inError;
  };
  const std::vector<Case> cases = {
      {{"check", "--max-lag", "0"}, "", 2, "--max-lag"},
      {{"check", "--threads", "0"}, "", 2, "--threads"},
      {{"check", "--json", "SAMPLES.TXT"}, "", 1, "--force"},
      {{"check"}, "PARAMETERS.TXT", 1, "PARAMETERS.TXT"},
  };
  for (const Case& c : cases) {
    // Each case gets its own run, because one of them deletes an input that the others need.
    const ScratchFolder run;
    ASSERT_NO_FATAL_FAILURE(makeSmallRun(run));
    if (!c.removed.empty()) std::filesystem::remove(run.path() / c.removed);
    const RunResult result = runToolsIn(run.path(), c.arguments);
    EXPECT_EQ(result.exitStatus, c.status) << c.arguments.back() << "\n" << result.standardError;
    EXPECT_NE(result.standardError.find(c.inError), std::string::npos) << result.standardError;
    // An error leaves standard output empty, so a caller that pipes the table never receives part
    // of one.
    EXPECT_EQ(result.standardOutput, "");
  }
}

TEST(CheckCommand, InvalidRealizationsAreLeftOutAndTheModelsZerosListed) {
  // T(1, 2, 1) = 0; REALIZ02 holds a 3 (N + 1) and is invalid. In REALIZ01 the lag-1 pairs
  // are 1-1 and 1-2, so T(1, 1, 1) = 2/3 from it alone.
  const std::string header =
      "ncols 3\r\nnrows 1\r\nxllcorner   0\r\nyllcorner   0\r\ncellsize   1\r\nNODATA_value -9999\r\n";
  const ScratchFolder run;
  // The last line is lag 1 followed by the 2 x 2 model row by row: 1 and 0 from category 1, 0.5
  // and 0.5 from category 2. The realizations are written by hand, so no simulation is run and the
  // expected values can be worked out on paper.
  run.write("PARAMETERS.TXT", "2 1 2\n3 1 1\n1 2\n0.5 0.5\n1 1 0 0.5 0.5\n");
  run.write("SAMPLES.TXT", "3 1\n0 0\n1 0 2\n");
  run.write("REALIZ01.TXT", header + "   1 1 2\r\n");
  run.write("REALIZ02.TXT", header + "   1 3 2\r\n");
  const RunResult result = runToolsIn(run.path(), {"check", "--json", "check.json"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const std::string json = run.read("check.json");
  for (const char* piece : {"\"validRealizations\": 1,", "\"invalidShare\": 0.5,",
                            "\"invalidFiles\": [\"REALIZ02.TXT\"],", "{\"from\": 1, \"to\": 2, \"lags\": [1]}"}) {
    EXPECT_NE(json.find(piece), std::string::npos) << piece << "\n" << json;
  }
  const auto entries = transiogramEntries(json);
  // The 1-1 neighbours count from both sides and 1-2 once, which makes 2 of 3. With one valid
  // file, mean and minimum are the same number.
  EXPECT_EQ(entries.at({1, 1, 1}).mean, 2.0 / 3.0);
  EXPECT_EQ(entries.at({1, 1, 1}).min, 2.0 / 3.0);
  // The only cell of category 2 has one neighbour, a 1.
  EXPECT_EQ(entries.at({2, 1, 1}).mean, 1.0);
  EXPECT_EQ(entries.at({1, 2, 1}).model, 0.0);
  EXPECT_TRUE(std::isnan(entries.at({1, 1, 1}).samples));  // the two samples are 2 apart
  EXPECT_NE(result.standardOutput.find("1 of 2 realizations valid (50.0 % invalid)"), std::string::npos);
  EXPECT_NE(result.standardOutput.find("invalid (left out below): REALIZ02.TXT"), std::string::npos);
  EXPECT_NE(result.standardOutput.find("T(1, 2) at lags 1\n"), std::string::npos) << result.standardOutput;
}

// No SAMPLES.TXT is written, so the sample values have to be null, and the realization is measured
// over its full width although PARAMETERS.TXT gives 500 columns.
TEST(CheckCommand, WithoutSamplesTheWholeRealizationCounts) {
  // 600 x 2 cells, wider than a run of this build may be: the last 100 columns hold 2.
  std::string grid = "ncols 600\r\nnrows 2\r\nxllcorner   0\r\nyllcorner   0\r\ncellsize   1\r\nNODATA_value -9999\r\n";
  for (int row = 0; row < 2; ++row) {
    grid += "  ";
    for (int column = 1; column <= 600; ++column) grid += column > 500 ? " 2" : " 1";
    grid += "\r\n";
  }
  const ScratchFolder run;
  run.write("PARAMETERS.TXT", "2 1 1\n500 2 1\n1 2\n0.5 0.5\n1 0.9 0.1 0.1 0.9\n");
  run.write("REALIZ01.TXT", grid);
  const RunResult result = runToolsIn(run.path(), {"check", "--json", "check.json"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const std::string json = run.read("check.json");
  // 100 of 600 columns is 1/6. Had only the first 500 columns been read, category 2 would have no
  // cell at all.
  EXPECT_NE(json.find("{\"category\": 2, \"target\": 0.5, \"samples\": null, \"realizations\": {\"mean\": "
                      "0.16666666666666666,"),
            std::string::npos)
      << json;
  // Runs of 100 cells of category 2 along each row, 2 cells along each column.
  EXPECT_TRUE(
      std::regex_search(json, std::regex(R"("category": 2, "direction": "rows", "model": [^,]+, "samples": null, )"
                                         R"("realizations": \{"mean": 100,)")));
  // These runs touch the grid's edge at both ends and still count at their full length of 2.
  EXPECT_TRUE(
      std::regex_search(json, std::regex(R"("category": 2, "direction": "columns", "model": [^,]+, "samples": null, )"
                                         R"("realizations": \{"mean": 2,)")));
}

// Samples on a lattice every 4 cells of two broad classes, and a third class at three
// points 28 and more cells apart: within lag 10 it has pairs to the others but none with
// itself, as a class surveyed at a few far points has.
std::string sparseClassSamples() {
  // The lattice takes rows and columns 1, 5, ... 57, which makes 15 x 15 = 225 samples; the other
  // cells stay 0, meaning no sample.
  constexpr int SIDE = 60;
  std::vector<int> cells(SIDE * SIDE, 0);
  for (int row = 1; row <= SIDE; row += 4) {
    for (int column = 1; column <= SIDE; column += 4) {
      // The slow sine and cosine waves give patches several samples wide, so both classes have
      // plenty of pairs with themselves at short lags.
      cells[static_cast<std::size_t>((row - 1) * SIDE + column - 1)] =
          std::sin(column / 9.0) + std::cos(row / 11.0) > 0.0 ? 1 : 2;
    }
  }
  // The three points lie on the lattice, so they replace samples and add none: category 3 holds 3
  // of 225, the 1.33 % that the collapse test expects as its target. Moving a point off the
  // lattice would change that share.
  for (const auto& [column, row] : {std::pair{9, 9}, {33, 29}, {53, 57}}) {
    cells[static_cast<std::size_t>((row - 1) * SIDE + column - 1)] = 3;
  }
  std::string text = std::to_string(SIDE) + " " + std::to_string(SIDE) + "\n0 0\n";
  for (int row = 1; row <= SIDE; ++row) {
    for (int column = 1; column <= SIDE; ++column)
      text += std::to_string(cells[static_cast<std::size_t>((row - 1) * SIDE + column - 1)]) + " ";
    text += "\n";
  }
  return text;
}

// The sparse class takes the fallback, named with its reason and how to set it; the
// length it would have had from its zero auto-transitions makes it all but vanish from
// the realizations, which check names.
TEST(CheckCommand, ASparseClassFallsBackAndItsCollapseIsNamed) {
  // The first call only reports its fit. The second sets the mean length of category 3 by hand and
  // writes the parameters that the simulation and check then use.
  const ScratchFolder run;
  run.write("SAMPLES.TXT", sparseClassSamples());
  RunResult fitted = runToolsIn(run.path(), {"transitions", "SAMPLES.TXT", "--search-radius", "8"});
  ASSERT_EQ(fitted.exitStatus, 0) << fitted.standardError;
  std::smatch m;
  // The warning has to name the category, the lags searched, the value used and the option that
  // sets it, all on one line, since the dot in the pattern does not match a line break. The
  // captured value is looked for again in the fit summary below.
  ASSERT_TRUE(std::regex_search(
      fitted.standardError, m,
      std::regex(R"(warning: category 3 has no pair of its own cells at lags 1\.\.10, )"
                 R"(so no mean length can be fitted; using ([0-9.]+) cells .*--mean-length 3=VALUE)")))
      << fitted.standardError;
  EXPECT_GE(std::stod(m[1]), 1.0);
  EXPECT_NE(fitted.standardError.find("3=" + m[1].str() + " (fallback; no pair of its own cells at lags 1..10)"),
            std::string::npos)
      << fitted.standardError;
  // Categories 1 and 2 have pairs of their own, so a warning about either would mean the fallback
  // is applied too widely.
  for (const int k : {1, 2}) {
    EXPECT_EQ(fitted.standardError.find("warning: category " + std::to_string(k)), std::string::npos)
        << fitted.standardError;
  }

  // A mean length of 0.05 cells is far below one cell, so the class can hardly continue from a
  // cell to its neighbour.
  const RunResult written =
      runToolsIn(run.path(), {"transitions", "SAMPLES.TXT", "--search-radius", "8", "--mean-length", "3=0.05",
                              "--realizations", "10", "--write-parameters", "PARAMETERS.TXT"});
  ASSERT_EQ(written.exitStatus, 0) << written.standardError;
  ASSERT_EQ(runCatfieldIn(run.path(), 2).exitStatus, 0);
  const RunResult check = runToolsIn(run.path(), {"check", "--json", "check.json"});
  ASSERT_EQ(check.exitStatus, 0) << check.standardError;
  EXPECT_TRUE(std::regex_search(check.standardOutput,
                                std::regex(R"(\nwarning: category 3 covers [0-9.]+ % of the realizations on average, )"
                                           R"(below half its target of 1\.33 %\n)")))
      << check.standardOutput;
  EXPECT_NE(run.read("check.json").find("\"proportionWarnings\": [\"category 3 covers"), std::string::npos);
}

// A second run in the folder of a first one stops at its OPCON.TXT after adding
// realizations and maps; a run's inputs changed after it ran. check, report and export
// refuse to mix what they find, name the files and the way out, and write nothing.
TEST(CheckCommand, FoldersOfMoreThanOneRunAreRefusedByEveryCommand) {
  // Each fragment has to appear in the message of all three commands, so they must describe the
  // same folder in the same words.
  struct Case {
    const char* name;
    bool secondRun;
    bool inputsChanged;
    std::vector<std::string> fragments;
  };
  const std::vector<Case> cases = {
      {"second run stopped",
       true,
       false,
       {"4 probability maps for the 2 categories of PARAMETERS.TXT: PROBAB03.TXT to PROBAB04.TXT are beyond them",
        "6 realization files for the 3 realizations proportions.txt counts: REALIZ04.TXT to REALIZ06.TXT are beyond "
        "them"}},
      {"inputs changed",
       false,
       true,
       {"REALIZ01.TXT to REALIZ03.TXT, PROBAB01.TXT to PROBAB02.TXT, OPCON.TXT and maxprob.TXT are older than "
        "SAMPLES.TXT"}},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"check"}, {"report"}, {"export", "--all", ".", "--to", "asc"}};
  for (const Case& c : cases) {
    const ScratchFolder run;
    run.write("PARAMETERS.TXT", "2 1 3\n3 2 10\n0 1\n0.25 0.75\n");
    run.write("SAMPLES.TXT", "3 2\n0 0\n0 0 0\n0 0 0\n");
    ASSERT_EQ(runCatfieldIn(run.path()).exitStatus, 0) << c.name;
    // Status 1 is expected here: the second run has to stop part way for the folder to hold the
    // mixture. By then three more realizations and two more probability maps stand beside the
    // first run's, hence the 6 and 4 in the fragments.
    if (c.secondRun) ASSERT_EQ(runCatfieldIn(run.path()).exitStatus, 1) << c.name;
    if (c.inputsChanged) {
      run.write("SAMPLES.TXT", "3 2\n0 0\n1 0 0\n0 0 0\n");
      // Later than the outputs beyond the file system's clock tick, which may hold both.
      const std::filesystem::path samples = run.path() / "SAMPLES.TXT";
      std::filesystem::last_write_time(samples, std::filesystem::last_write_time(samples) + std::chrono::seconds(2));
    }
    // Taken after the set-up, so that it holds the mixed folder as the commands find it.
    const auto before = run.snapshot();
    for (const std::vector<std::string>& command : commands) {
      const RunResult result = runToolsIn(run.path(), command);
      EXPECT_EQ(result.exitStatus, 1) << c.name << ", " << command.front() << "\n" << result.standardError;
      EXPECT_NE(result.standardError.find("holds the outputs of more than one run"), std::string::npos)
          << c.name << ", " << command.front() << "\n"
          << result.standardError;
      for (const std::string& fragment : c.fragments) {
        EXPECT_NE(result.standardError.find(fragment), std::string::npos) << c.name << ", " << command.front() << "\n"
                                                                          << result.standardError;
      }
      EXPECT_NE(result.standardError.find("keep one run in the folder"), std::string::npos) << result.standardError;
      // The snapshot compares names and bytes, so a new file and an overwritten one are both
      // noticed. It also lets the three commands share one folder, each starting from the same
      // state.
      EXPECT_EQ(run.snapshot(), before) << c.name << ", " << command.front();
    }
  }
}

}  // namespace
}  // namespace catfield::testing
