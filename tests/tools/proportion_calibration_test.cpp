// Tests of the calibration that makes the program's realizations cover the target proportions.
#include "transitions/proportion_calibration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "catfield/catfield.hpp"
#include "test_support.hpp"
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
  const TransitionEstimate same = weightedTables(e, {1.0, 1.0, 1.0});
  for (std::size_t i = 0; i < e.probabilities.size(); ++i) EXPECT_DOUBLE_EQ(same.probabilities[i], e.probabilities[i]);

  const TransitionEstimate w = weightedTables(e, {1.0, 2.0, 0.5});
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

// Samples of three categories on a lattice, the third rare and scattered: the sequential
// draw of its tables as estimated gives it far more than its share of the samples.
std::string latticeSamples() {
  const int side = 40;
  std::string text = std::to_string(side) + " " + std::to_string(side) + "\n0 0\n";
  for (int row = 1; row <= side; ++row) {
    for (int column = 1; column <= side; ++column) {
      int value = 0;
      if (row % 4 == 1 && column % 4 == 1) {
        const int i = (row / 4) * 10 + column / 4;
        value = i % 13 == 0 ? 3 : (column < 20 ? 1 : 2);
      }
      text += (column > 1 ? " " : "") + std::to_string(value);
    }
    text += "\n";
  }
  return text;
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
  for (const testing::ScratchFolder* folder : {&plain, &matched}) {
    folder->write("SAMPLES.TXT", latticeSamples());
    TransitionsOptions options;
    options.input = (folder->path() / "SAMPLES.TXT").string();
    options.searchRadius = 8;
    options.realizations = 10;
    options.seed = 7;
    options.parameterFile = (folder->path() / "PARAMETERS.TXT").string();
    options.matchProportions = folder == &matched;
    runTransitions(options);
  }
  const std::vector<double> targets = proportionsLine((matched.path() / "PARAMETERS.TXT").string());
  ASSERT_EQ(targets, proportionsLine((plain.path() / "PARAMETERS.TXT").string()));
  ASSERT_EQ(targets.size(), 3U);

  // The fixture shows the fault: as estimated, the rare category is off by more than the tolerance.
  const std::vector<double> before = programShares(plain.path().string());
  EXPECT_GT(std::abs(before[2] - targets[2]), shareTolerance(targets[2])) << before[2] << " " << targets[2];
  const std::vector<double> after = programShares(matched.path().string());
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_LE(std::abs(after[k] - targets[k]), shareTolerance(targets[k]))
        << "category " << k + 1 << ": " << after[k] << " against " << targets[k];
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
  EXPECT_FALSE(result.stopReason.empty());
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

}  // namespace
}  // namespace catfield::tools
