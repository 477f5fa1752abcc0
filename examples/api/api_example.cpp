// api_example FOLDER: the cells of each category in every realization of the run in FOLDER, simulated in memory.
// SPDX-License-Identifier: MIT
#include <catfield/catfield.hpp>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: api_example FOLDER\n", stderr);
    return 2;
  }
  try {
    const catfield::Inputs inputs = catfield::readInputs(argv[1]);
    const int n = inputs.parameters.categoryCount;
    catfield::RunOptions options;  // every processor; the results do not depend on it
    options.warning = [](const std::string& text) { std::fprintf(stderr, "api_example: warning: %s\n", text.c_str()); };
    options.onRealization = [n](const catfield::RealizationView& realization) {
      // A cell outside the study area holds 0 and a failed draw N + 1: neither is counted.
      std::vector<long long> counts(static_cast<std::size_t>(n) + 2, 0);
      const auto cells = static_cast<std::size_t>(realization.columns) * static_cast<std::size_t>(realization.rows);
      for (std::size_t i = 0; i < cells; ++i) ++counts[realization.cells[i]];
      std::printf("realization %d:", realization.index);
      for (int k = 1; k <= n; ++k) std::printf(" %lld", counts[static_cast<std::size_t>(k)]);
      std::printf("\n");
    };
    catfield::simulate(inputs, options);
  } catch (const catfield::RunError& error) {
    std::fputs(error.report("api_example").c_str(), stderr);
    return 1;
  }
  return 0;
}
