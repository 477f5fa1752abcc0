// The one writer of the parameter file: its bytes, and every value read back as the same float.
// SPDX-License-Identifier: MIT
#include "input/parameter_file_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "catfield/catfield.hpp"
#include "input/run_parameters.hpp"
#include "test_support.hpp"

namespace catfield {
namespace {

Parameters twoCategories() {
  Parameters p;
  p.categoryCount = 2;
  p.seed = 7;
  p.realizationCount = 3;
  p.outputColumns = 4;
  p.outputRows = 3;
  p.cellSize = 10;
  p.searchRadius = 3;
  p.proportions = {0.75F, 0.25F};
  p.transitions[1] = {0.875F, 0.125F, 0.25F, 0.75F};
  p.transitions[2] = {0.5F, 0.5F, 0.25F, 0.75F};
  return p;
}

TEST(ParameterFileWriter, WritesTheLayoutOfTheTutorialsFiles) {
  struct Case {
    const char* what;
    void (*change)(Parameters&);
    const char* bytes;
  };
  const Case cases[] = {
      {"two categories, lags 1 and 2", [](Parameters&) {},
       "2 7 3\n4 3 10\n2 3\n0.75 0.25\n1\n0.875 0.125\n0.25 0.75\n2\n0.5 0.5\n0.25 0.75\n"},
      {"lags with a gap: the count is of the records",
       [](Parameters& p) {
         p.transitions.erase(2);
         p.transitions[5] = {1.0F, 0.0F, 0.0F, 1.0F};
       },
       "2 7 3\n4 3 10\n2 3\n0.75 0.25\n1\n0.875 0.125\n0.25 0.75\n5\n1 0\n0 1\n"},
      {"no lag at all", [](Parameters& p) { p.transitions.clear(); }, "2 7 3\n4 3 10\n0 3\n0.75 0.25\n"},
      {"nine digits where a float needs them",
       [](Parameters& p) {
         p.categoryCount = 1;
         p.proportions = {1.0F / 3.0F};
         p.transitions = {{1, {1e-10F}}};
       },
       "1 7 3\n4 3 10\n1 3\n0.333333343\n1\n1.00000001e-10\n"},
      {"negative settings as given", [](Parameters& p) { p.outputColumns = -3; },
       "2 7 3\n-3 3 10\n2 3\n0.75 0.25\n1\n0.875 0.125\n0.25 0.75\n2\n0.5 0.5\n0.25 0.75\n"},
      // Only a check of inputs in memory writes these, for the reader to name the fault.
      {"a short matrix ends its row",
       [](Parameters& p) {
         p.transitions = {{1, {0.5F, 0.5F, 0.25F}}, {2, {}}};
       },
       "2 7 3\n4 3 10\n2 3\n0.75 0.25\n1\n0.5 0.5\n0.25\n2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parameters p = twoCategories();
    c.change(p);
    EXPECT_EQ(formatParameterFile(p), c.bytes);
  }
}

// The library's inputs go through the same writer: the file is these bytes.
TEST(ParameterFileWriter, IsTheFileTheLibraryWrites) {
  Inputs inputs;
  inputs.parameters = twoCategories();
  inputs.sampleColumns = 4;
  inputs.sampleRows = 3;
  inputs.samples.assign(12, 0);
  inputs.samples[5] = 2;
  testing::ScratchFolder folder;
  writeInputs(inputs, folder.path().string());
  EXPECT_EQ(folder.read("PARAMETERS.TXT"),
            "2 7 3\n4 3 10\n2 3\n0.75 0.25\n1\n0.875 0.125\n0.25 0.75\n2\n0.5 0.5\n0.25 0.75\n");
}

// Drawn values across the binades of [0, 1], the smallest subnormal and the float just
// below 1 among them, come back from the program's reader as the same floats.
TEST(ParameterFileWriter, EveryValueReadsBackAsTheSameFloat) {
  std::mt19937 draw(20270102);
  for (const int n : {1, 3, 17}) {
    SCOPED_TRACE(n);
    Parameters p = twoCategories();
    p.categoryCount = n;
    p.searchRadius = 7;  // a window that reaches lag 8, so every record is kept
    p.proportions.assign(static_cast<std::size_t>(n), 0.0F);
    p.transitions.clear();
    std::uniform_int_distribution<int> exponent(-149, 0);
    std::uniform_real_distribution<float> fraction(1.0F, 2.0F);
    const auto value = [&] { return std::ldexp(fraction(draw), exponent(draw)) / 2.0F; };
    for (float& proportion : p.proportions) proportion = value();
    p.proportions[0] = 0.99999994F;
    for (int lag = 1; lag <= 8; ++lag) {
      std::vector<float>& matrix = p.transitions[lag];
      for (int i = 0; i < n * n; ++i) matrix.push_back(value());
      matrix.back() = 1.40129846e-45F;
    }
    const testing::MemoryStream stream(formatParameterFile(p));
    FreeFormatReader reader(stream.get(), PARAMETERS_FILE);
    RunParameters back;
    auto transitions = std::make_unique<TransitionTable>();
    readParametersFrom(reader, back, *transitions);
    for (int k = 1; k <= n; ++k) EXPECT_EQ(back.proportions[k - 1], p.proportions[k - 1]) << "category " << k;
    int mismatches = 0;
    for (const auto& [lag, matrix] : p.transitions) {
      for (int from = 1; from <= n; ++from) {
        for (int to = 1; to <= n; ++to) {
          mismatches += transitions->at(from, to, lag) != matrix[(from - 1) * n + (to - 1)] ? 1 : 0;
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

}  // namespace
}  // namespace catfield
