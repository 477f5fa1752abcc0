// A written PARAMETERS.TXT read back through catfield's own reader, every value the same float.
// SPDX-License-Identifier: MIT
#include "transitions/parameter_writer.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "catfield/inputs.hpp"
#include "input/parameter_file_writer.hpp"
#include "input/run_parameters.hpp"
#include "test_support.hpp"

namespace catfield::tools {
namespace {

// Values that need all nine digits, or an exponent, to come back as the same float.
TransitionEstimate awkwardEstimate(int categories, int lags) {
  // The probabilities are appended to a flat list, so the loops must nest as estimate.at(from, to,
  // lag) finds them: lag outermost, then from, then to.
  TransitionEstimate estimate;
  estimate.categoryCount = categories;
  estimate.maxLag = lags;
  // The proportions are chosen for their digits, not as real shares: twenty of them add up to
  // about 6.67.
  for (int k = 1; k <= categories; ++k) estimate.proportions.push_back(1.0 / 3.0 + 1e-7 * k);
  estimate.sources.assign(static_cast<std::size_t>(lags), LagSource::Data);
  for (int lag = 1; lag <= lags; ++lag) {
    for (int from = 1; from <= categories; ++from) {
      for (int to = 1; to <= categories; ++to) {
        // At lag 1 the diagonal is 1 - 1/3 = 0.667, and the entry towards category 2 is 1/14 plus
        // about 1.2e-9. The tiny term changes with the lag.
        const double value = (to == from) ? 1.0 - 1.0 / (lag + 2.0) : 1.234567891e-9 * lag + 1.0 / (7.0 * to);
        estimate.probabilities.push_back(value);
      }
    }
  }
  return estimate;
}

TEST(ParameterFile, ReadsBackThroughCatfieldsOwnReader) {
  struct Case {
    int categories, lags;
  };
  // From the smallest table, with a single probability, to 20 x 20 x 200 = 80,000 of them.
  for (const Case c : {Case{1, 1}, Case{2, 3}, Case{20, 200}}) {
    const TransitionEstimate estimate = awkwardEstimate(c.categories, c.lags);
    RunSettings settings;
    settings.seed = 7;
    settings.realizations = 12;
    settings.outputColumns = 50;
    settings.outputRows = 40;
    settings.cellSize = 25;
    settings.searchRadius = 143;  // a window that reaches lag 201, so every record is kept
    // The text goes from writer to reader in memory. The file name given to the reader opens
    // nothing here.
    const testing::MemoryStream stream(formatParameterFile(estimate, settings));
    FreeFormatReader reader(stream.get(), "PARAMETERS.TXT");
    RunParameters parameters;
    auto transitions = std::make_unique<TransitionTable>();
    readParametersFrom(reader, parameters, *transitions);

    EXPECT_EQ(parameters.categoryCount, c.categories);
    EXPECT_EQ(parameters.seed, 7);
    EXPECT_EQ(parameters.realizationCount, 12);
    EXPECT_EQ(parameters.outputColumns, 50);
    EXPECT_EQ(parameters.outputRows, 40);
    EXPECT_EQ(parameters.cellSize, 25);
    EXPECT_EQ(parameters.lagTableCount, c.lags);
    EXPECT_EQ(parameters.searchRadius, 143);
    for (int k = 1; k <= c.categories; ++k) {
      // An exact comparison, as EXPECT_FLOAT_EQ would let a difference of a few units in the last
      // place pass. The estimate holds doubles, so it is narrowed to float first.
      EXPECT_EQ(parameters.proportions[static_cast<std::size_t>(k - 1)],
                static_cast<float>(estimate.proportions[static_cast<std::size_t>(k - 1)]));
    }
    // Differences are counted and checked once, so a broken format gives one failure per case
    // instead of up to 80,000.
    int mismatches = 0;
    for (int lag = 1; lag <= c.lags; ++lag) {
      for (int from = 1; from <= c.categories; ++from) {
        for (int to = 1; to <= c.categories; ++to) {
          mismatches += transitions->at(from, to, lag) != static_cast<float>(estimate.at(from, to, lag)) ? 1 : 0;
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << c.categories << " categories";
  }
}

// The estimate's file is the library's writer's file of the same values in single
// precision: one layout, whichever layer writes it.
TEST(ParameterFile, IsTheLibrarysFileOfTheSameValues) {
  const TransitionEstimate estimate = awkwardEstimate(3, 4);
  RunSettings settings;
  settings.seed = 5;
  settings.realizations = 2;
  settings.outputColumns = 9;
  settings.outputRows = 8;
  settings.cellSize = 30;
  settings.searchRadius = 4;
  Parameters parameters;
  parameters.categoryCount = 3;
  parameters.seed = 5;
  parameters.realizationCount = 2;
  parameters.outputColumns = 9;
  parameters.outputRows = 8;
  parameters.cellSize = 30;
  parameters.searchRadius = 4;
  for (const double share : estimate.proportions) parameters.proportions.push_back(static_cast<float>(share));
  for (int lag = 1; lag <= 4; ++lag) {
    for (int from = 1; from <= 3; ++from) {
      for (int to = 1; to <= 3; ++to) {
        parameters.transitions[lag].push_back(static_cast<float>(estimate.at(from, to, lag)));
      }
    }
  }
  const std::string file = formatParameterFile(estimate, settings);
  EXPECT_EQ(file, catfield::formatParameterFile(parameters));
  // Without the settings, standard output gets the same records.
  EXPECT_EQ(formatProportionsAndMatrices(estimate),
            file.substr(file.find('\n', file.find('\n', file.find('\n') + 1) + 1) + 1));
}

}  // namespace
}  // namespace catfield::tools
