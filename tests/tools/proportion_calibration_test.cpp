// Tests of the calibration that makes the program's realizations cover the target proportions.
// SPDX-License-Identifier: MIT
#include "transitions/proportion_calibration.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "catfield/catfield.hpp"
#include "check/check_result.hpp"
#include "core/stop_request.hpp"
#include "test_support.hpp"
#include "tool_runner.hpp"
#include "transitions/transitions_command.hpp"

namespace catfield::tools {
namespace {

TEST(ProportionCalibration, ToleranceIsAPointOrFifteenPercent) {
  struct Case {
    double target, tolerance;
  };
  const Case cases[] = {{0.0, 0.01}, {0.05, 0.01}, {0.2, 0.03}, {0.6, 0.09}, {1.0, 0.15}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(shareTolerance(c.target), c.tolerance) << c.target;
}

// A 2-lag, 3-category estimate with a zero and a row of zeros.
TransitionEstimate smallEstimate() {
  TransitionEstimate e;
  e.categoryCount = 3;
  e.maxLag = 2;
  e.proportions = {0.5, 0.3, 0.2};
  e.probabilities = {
      0.8, 0.2, 0.0, 0.1, 0.7, 0.2, 0.3, 0.3, 0.4,  // lag 1
      0.6, 0.3, 0.1, 0.0, 0.0, 0.0, 0.2, 0.2, 0.6,  // lag 2, from 2 all zero
  };
  e.sources = {LagSource::Data, LagSource::Data};
  return e;
}

TEST(ProportionCalibration, ColumnWeightsKeepRowsStochasticAndZerosZero) {
  const TransitionEstimate e = smallEstimate();
  const TransitionEstimate same = weightedTables(e, {1.0, 1.0, 1.0}, 4);
  for (std::size_t i = 0; i < e.probabilities.size(); ++i) EXPECT_DOUBLE_EQ(same.probabilities[i], e.probabilities[i]);

  const TransitionEstimate w = weightedTables(e, {1.0, 2.0, 0.5}, 4);
  // Row 1 at lag 1: 0.8, 0.4, 0 over 1.2.
  EXPECT_DOUBLE_EQ(w.at(1, 1, 1), 0.8 / 1.2);
  EXPECT_DOUBLE_EQ(w.at(1, 2, 1), 0.4 / 1.2);
  EXPECT_EQ(w.at(1, 3, 1), 0.0);
  for (int lag = 1; lag <= 2; ++lag) {
    for (int from = 1; from <= 3; ++from) {
      double sum = 0.0;
      for (int to = 1; to <= 3; ++to) sum += w.at(from, to, lag);
      if (lag == 2 && from == 2) {
        EXPECT_EQ(sum, 0.0);  // nothing to move in a row of zeros
      } else {
        EXPECT_NEAR(sum, 1.0, 1e-15) << "row " << from << " lag " << lag;
      }
    }
  }
  EXPECT_EQ(w.proportions, e.proportions);
}

// A weight acts fully at lag 1 and fades over 4 lags to none at lag 5: lag 3 takes its
// square root, and lags 5 and beyond stay as estimated, to the bit.
TEST(ProportionCalibration, WeightsFadeOverTheShortLags) {
  TransitionEstimate e = smallEstimate();
  e.maxLag = 6;
  const std::vector<double> lag1(e.probabilities.begin(), e.probabilities.begin() + 9);
  e.probabilities.clear();
  for (int lag = 1; lag <= 6; ++lag) e.probabilities.insert(e.probabilities.end(), lag1.begin(), lag1.end());
  e.sources.assign(6, LagSource::Data);
  const TransitionEstimate w = weightedTables(e, {1.0, 4.0, 0.25}, 4);
  struct Case {
    int lag;
    double power;
  };
  const Case cases[] = {{1, 1.0}, {2, 0.75}, {3, 0.5}, {4, 0.25}};
  for (const Case& c : cases) {
    // Row 2: 0.1, 0.7, 0.2 with weights 1, 4^p, 0.25^p.
    const double sum = 0.1 + 0.7 * std::pow(4.0, c.power) + 0.2 * std::pow(0.25, c.power);
    EXPECT_DOUBLE_EQ(w.at(2, 2, c.lag), 0.7 * std::pow(4.0, c.power) / sum) << "lag " << c.lag;
    EXPECT_DOUBLE_EQ(w.at(2, 3, c.lag), 0.2 * std::pow(0.25, c.power) / sum) << "lag " << c.lag;
  }
  for (int lag = 5; lag <= 6; ++lag) {
    for (int from = 1; from <= 3; ++from) {
      for (int to = 1; to <= 3; ++to) EXPECT_EQ(w.at(from, to, lag), e.at(from, to, lag));
    }
  }
}

// The weights fade over twice the lags at which the categories persist: up to the first
// lag whose diagonal, weighted by the proportions, is at most 0.8.
TEST(ProportionCalibration, TheFadeFollowsThePersistenceOfTheCategories) {
  TransitionEstimate e;
  e.categoryCount = 2;
  const auto withDiagonals = [&](const std::vector<double>& first, const std::vector<double>& second,
                                 const std::vector<double>& proportions) {
    e.maxLag = static_cast<int>(first.size());
    e.proportions = proportions;
    e.probabilities.clear();
    for (std::size_t lag = 0; lag < first.size(); ++lag) {
      e.probabilities.insert(e.probabilities.end(), {first[lag], 1.0 - first[lag], 1.0 - second[lag], second[lag]});
    }
    e.sources.assign(first.size(), LagSource::Data);
    return fadeLags(e);
  };
  // Mean diagonals 0.95, 0.875, 0.775: the third lag is the first at 0.8 or below.
  EXPECT_EQ(withDiagonals({0.95, 0.85, 0.65, 0.6}, {0.95, 0.9, 0.9, 0.9}, {0.5, 0.5}), 6);
  // The proportions weigh the diagonals: category 1 alone counts.
  EXPECT_EQ(withDiagonals({0.95, 0.85, 0.7, 0.6}, {0.1, 0.1, 0.1, 0.1}, {1.0, 0.0}), 6);
  EXPECT_EQ(withDiagonals({0.95, 0.85, 0.7, 0.6}, {0.1, 0.1, 0.1, 0.1}, {0.0, 2.0}), 2);
  // Categories that persist beyond the last lag: the weights fade over twice the tables.
  EXPECT_EQ(withDiagonals({0.99, 0.98, 0.97, 0.96}, {0.99, 0.98, 0.97, 0.96}, {0.5, 0.5}), 8);
}

// The bundled example's samples: at radius 8 the tables as estimated give category 4
// about 20 % of the grid against a target of 14 %.
std::string exampleSamples() {
  std::ifstream file(std::string(CATFIELD_EXAMPLES_DIR) + "/SAMPLES.TXT", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// transitions on the example's samples at radius 8, writing PARAMETERS.TXT into `folder`.
void estimateInto(const testing::ScratchFolder& folder, bool match) {
  folder.write("SAMPLES.TXT", exampleSamples());
  TransitionsOptions options;
  options.input = (folder.path() / "SAMPLES.TXT").string();
  options.searchRadius = 8;
  options.realizations = 10;
  options.seed = 12345;
  options.parameterFile = (folder.path() / "PARAMETERS.TXT").string();
  options.matchProportions = match;
  runTransitions(options);
}

// The shares the program gives for the parameter file in `folder`: the library's run of
// the files read back, over the whole grid.
std::vector<double> programShares(const std::string& folder) {
  const catfield::Inputs inputs = catfield::readInputs(folder);
  const catfield::Summaries summaries = catfield::simulate(inputs);
  return {summaries.averageShares.begin(), summaries.averageShares.end()};
}

std::vector<double> proportionsLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  for (int i = 0; i < 4; ++i) std::getline(file, line);
  std::vector<double> values;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t used = 0;
    values.push_back(std::stod(line.substr(at), &used));
    at += used;
  }
  return values;
}

TEST(ProportionCalibration, TheProgramOnTheCalibratedFileCoversTheTargets) {
  const testing::ScratchFolder plain;
  const testing::ScratchFolder matched;
  estimateInto(plain, false);
  estimateInto(matched, true);
  const std::vector<double> targets = proportionsLine((matched.path() / "PARAMETERS.TXT").string());
  ASSERT_EQ(targets, proportionsLine((plain.path() / "PARAMETERS.TXT").string()));
  ASSERT_EQ(targets.size(), 4U);

  // The fixture shows the fault: as estimated, category 4 is off by more than the tolerance.
  const std::vector<double> before = programShares(plain.path().string());
  EXPECT_GT(std::abs(before[3] - targets[3]), shareTolerance(targets[3])) << before[3] << " " << targets[3];
  const std::vector<double> after = programShares(matched.path().string());
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_LE(std::abs(after[k] - targets[k]), shareTolerance(targets[k]))
        << "category " << k + 1 << ": " << after[k] << " against " << targets[k];
  }
}

// The mean shares inside the study area over the valid realizations of the program's run
// of the files in `folder`.
std::vector<double> studyAreaShares(const std::string& folder) {
  const catfield::Inputs inputs = catfield::readInputs(folder);
  const int n = inputs.parameters.categoryCount;
  std::vector<double> shares(static_cast<std::size_t>(n), 0.0);
  int valid = 0;
  catfield::RunOptions options;
  options.onRealization = [&](const catfield::RealizationView& view) {
    if (!view.valid) return;
    ++valid;
    std::vector<long long> counts(static_cast<std::size_t>(n) + 1, 0);
    long long inside = 0;
    for (std::size_t i = 0; i < inputs.mask.size(); ++i) {
      if (inputs.mask[i] == 0) continue;
      ++inside;
      if (view.cells[i] >= 1 && view.cells[i] <= n) ++counts[static_cast<std::size_t>(view.cells[i])];
    }
    for (int k = 1; k <= n; ++k) {
      shares[static_cast<std::size_t>(k - 1)] += static_cast<double>(counts[static_cast<std::size_t>(k)]) / inside;
    }
  };
  catfield::simulate(inputs, options);
  for (double& share : shares) share /= valid;
  return shares;
}

// The floodplain example: 20 samples in a strip of 878 cells, where a category's share
// rises with a column weight on every lag (against the response that holds elsewhere) and
// category 3 covers 35 % against 30 % +- 4.5 as estimated at radius 8 with seed 12345.
// The weights on the short lags move it the same way as on the denser surveys.
TEST(ProportionCalibration, ASmallSparselySampledStudyAreaIsMatchedToo) {
  const std::string examples = CATFIELD_EXAMPLES_DIR;
  std::ifstream maskFile(examples + "/floodplain/MASK.TXT", std::ios::binary);
  const std::string maskText{std::istreambuf_iterator<char>(maskFile), std::istreambuf_iterator<char>()};
  // Both files: columns and rows, a line of two values, then the cells rows outer.
  std::istringstream maskValues(maskText);
  std::istringstream sampleValues(exampleSamples());
  int columns = 0, rows = 0, a = 0, b = 0;
  maskValues >> columns >> rows >> a >> b;
  sampleValues >> columns >> rows >> a >> b;
  std::string samplesInside = std::to_string(columns) + " " + std::to_string(rows) + "\n0 0\n";
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      int inside = 0, sample = 0;
      maskValues >> inside;
      sampleValues >> sample;
      samplesInside += std::to_string(inside != 0 ? sample : 0) + (column + 1 < columns ? " " : "\n");
    }
  }
  for (const bool match : {false, true}) {
    const testing::ScratchFolder folder;
    folder.write("SAMPLES.TXT", samplesInside);
    folder.write("MASK.TXT", maskText);
    TransitionsOptions options;
    options.input = (folder.path() / "SAMPLES.TXT").string();
    options.searchRadius = 8;
    options.realizations = 10;
    options.seed = 12345;
    options.parameterFile = (folder.path() / "PARAMETERS.TXT").string();
    options.matchProportions = match;
    runTransitions(options);
    const std::vector<double> targets = proportionsLine(*options.parameterFile);
    const std::vector<double> shares = studyAreaShares(folder.path().string());
    ASSERT_EQ(shares.size(), 4U);
    double sum = 0.0;
    for (const double target : targets) sum += target;
    bool within = true;
    for (std::size_t k = 0; k < 4; ++k) {
      within = within && std::abs(shares[k] - targets[k] / sum) <= shareTolerance(targets[k] / sum);
    }
    EXPECT_EQ(within, match) << "category 3 covers " << shares[2] << " against " << targets[2] / sum;
  }
}

// The command line's flag is the option: the same file as the calibrated estimate in
// process, and not the plain one.
TEST(ProportionCalibration, TheCommandLineFlagWritesTheCalibratedFile) {
  const testing::ScratchFolder plain;
  const testing::ScratchFolder matched;
  estimateInto(plain, false);
  estimateInto(matched, true);
  const testing::ScratchFolder command;
  command.write("SAMPLES.TXT", exampleSamples());
  const testing::RunResult result = testing::runToolsIn(
      command.path(), {"transitions", "SAMPLES.TXT", "--search-radius", "8", "--realizations", "10", "--seed", "12345",
                       "--write-parameters", "PARAMETERS.TXT", "--match-proportions"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const std::string written = command.read("PARAMETERS.TXT");
  EXPECT_EQ(written, matched.read("PARAMETERS.TXT"));
  EXPECT_NE(written, plain.read("PARAMETERS.TXT"));
}

// A caller's stop request (the packages' Ctrl-C) reaches the calibration's runs, which end
// with the stop's error.
TEST(ProportionCalibration, ACallersStopRequestEndsTheRounds) {
  CalibrationRun run;
  run.sampleColumns = 4;
  run.sampleRows = 2;
  run.samples = {1, 0, 0, 2, 0, 3, 0, 0};
  run.outputColumns = 4;
  run.outputRows = 2;
  run.searchRadius = 3;
  run.realizations = 2;
  const std::atomic<bool> stop{true};
  const ScopedStopFlag scoped(&stop);
  try {
    matchProportions(smallEstimate(), run);
    FAIL() << "the calibration went on after the stop request";
  } catch (const RunError& error) {
    EXPECT_EQ(error.kind, ErrorKind::Stopped) << error.what();
  }
}

TEST(ProportionCalibration, CheckNamesEveryShareBeyondTheTolerance) {
  struct Case {
    double target, mean;
    bool named;
  };
  // Tolerances: 1 point below a target of 6.67 %, 15 % of the target above it.
  const Case cases[] = {{0.05, 0.0599, false}, {0.05, 0.0601, true}, {0.05, 0.0399, true}, {0.2, 0.229, false},
                        {0.2, 0.231, true},    {0.2, 0.169, true},   {0.0, 0.009, false},  {0.0, 0.011, true}};
  for (const Case& c : cases) {
    const std::vector<ShareMiss> misses =
        proportionsOffTargetOf({0.5, c.target}, {Spread{3, 0.5, 0.5, 0.5}, Spread{3, c.mean, c.mean, c.mean}});
    ASSERT_EQ(misses.size(), c.named ? 1U : 0U) << c.target << " " << c.mean;
    if (c.named) {
      EXPECT_EQ(misses.front().category, 2);
      EXPECT_DOUBLE_EQ(misses.front().tolerance, shareTolerance(c.target));
    }
  }
  EXPECT_TRUE(proportionsOffTargetOf({0.5, 0.5}, {Spread{3, 0.5, 0.5, 0.5}, Spread{}}).empty());
  EXPECT_EQ(shareMissText({3, 0.077, 0.147, 0.01155}, {"", "", "clay (code 3)"}),
            "category 3 clay (code 3) covers 14.70 % of the realizations on average, 7.00 points off its target of"
            " 7.70 %, beyond the tolerance of 1.16 points");
}

// The example's run as estimated: check names category 4 in its table and JSON;
// after the calibration it names none.
TEST(ProportionCalibration, CheckNamesTheDriftThatTheCalibrationRemoves) {
  for (const bool match : {false, true}) {
    const testing::ScratchFolder run;
    estimateInto(run, match);
    ASSERT_EQ(testing::runCatfieldIn(run.path(), 2).exitStatus, 0);
    const testing::RunResult check = testing::runToolsIn(run.path(), {"check", "--json", "check.json"});
    ASSERT_EQ(check.exitStatus, 0) << check.standardError;
    const std::string json = run.read("check.json");
    if (match) {
      EXPECT_EQ(check.standardOutput.find("off target:"), std::string::npos) << check.standardOutput;
      EXPECT_NE(json.find("\"proportionsOffTarget\": []"), std::string::npos);
    } else {
      EXPECT_NE(check.standardOutput.find("\noff target: category 4 covers "), std::string::npos)
          << check.standardOutput;
      EXPECT_NE(json.find("{\"category\": 4, \"target\": 0.14"), std::string::npos) << json;
    }
  }
}

// Where nothing is left to simulate, no weight moves a share: the calibration stops, says
// why, and writes the tables as estimated.
TEST(ProportionCalibration, AnUnreachableTargetStopsWithTheReasonAndTheEstimate) {
  TransitionEstimate e = smallEstimate();
  e.probabilities = {0.8, 0.2, 0.0, 0.1, 0.7, 0.2, 0.3, 0.3, 0.4, 0.6, 0.3, 0.1, 0.3, 0.4, 0.3, 0.2, 0.2, 0.6};
  CalibrationRun run;
  run.sampleColumns = 4;
  run.sampleRows = 2;
  run.samples = {1, 1, 1, 1, 1, 1, 2, 3};  // every cell a sample: 75 % category 1
  run.outputColumns = 4;
  run.outputRows = 2;
  run.searchRadius = 3;
  run.realizations = 2;
  run.maxRounds = 3;
  const CalibrationResult result = matchProportions(e, run);
  EXPECT_FALSE(result.withinTolerance);
  EXPECT_NE(result.stopReason.find("3 rounds are used up"), std::string::npos) << result.stopReason;
  ASSERT_EQ(result.rounds.size(), 3U);
  EXPECT_EQ(result.bestRound, 0);
  EXPECT_EQ(result.estimate.probabilities, e.probabilities);
  EXPECT_DOUBLE_EQ(result.rounds[0].shares[0], 0.75);
  const std::string report = formatCalibrationReport(result);
  EXPECT_NE(report.find("warning: match proportions: category 1 covers 75.00 % against its target of 50.00 %"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("warning: match proportions stopped: " + result.stopReason), std::string::npos) << report;
}

// Tables whose run already covers the targets are written as estimated after one round.
TEST(ProportionCalibration, TablesAlreadyWithinTheToleranceStayAsEstimated) {
  TransitionEstimate e = smallEstimate();
  e.probabilities = {0.8, 0.2, 0.0, 0.1, 0.7, 0.2, 0.3, 0.3, 0.4, 0.6, 0.3, 0.1, 0.3, 0.4, 0.3, 0.2, 0.2, 0.6};
  e.proportions = {0.5, 0.25, 0.25};
  CalibrationRun run;
  run.sampleColumns = 4;
  run.sampleRows = 1;
  run.samples = {1, 2, 3, 1};
  run.outputColumns = 4;
  run.outputRows = 1;
  run.searchRadius = 3;
  run.realizations = 2;
  const CalibrationResult result = matchProportions(e, run);
  EXPECT_TRUE(result.withinTolerance);
  EXPECT_EQ(result.rounds.size(), 1U);
  EXPECT_EQ(result.estimate.probabilities, e.probabilities);
  EXPECT_NE(formatCalibrationReport(result).find("they are written unchanged"), std::string::npos);
}

}  // namespace
}  // namespace catfield::tools
