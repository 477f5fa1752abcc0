// Writes the folder of a finished run of any size in catfield's own layouts, so that the
// SPDX-License-Identifier: MIT
// report can be timed on grids larger than a run of this build may simulate:
//   write_large_run FOLDER [SIDE [CATEGORIES [REALIZATIONS]]]
// Each realization is a smooth random field cut into categories by its quantiles; the
// probability maps, OPCON.TXT, maxprob.TXT and proportions.txt are formed from them as
// catfield forms them. PARAMETERS.TXT and SAMPLES.TXT are written only within this
// build's capacities (the parameter file names at most MAX_GRID_SIDE cells a side).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/capacities.hpp"

namespace {

// Builds the output folder of a run from synthetic realizations instead of a simulation. Each
// realization is made, written and dropped in turn, while main adds it to per-cell category counts
// and per-realization totals; the probability maps, the most frequent category and the shares are
// then derived from these. Of the grids themselves just the first is kept, as the source of the
// sample values. One seeded generator supplies the waves first and the sample choice last, so the
// order of the draws fixes the output. A failed write ends the program at once.
void writeFile(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

std::string header(int side) {
  return "ncols " + std::to_string(side) + "\r\nnrows " + std::to_string(side) +
         "\r\nxllcorner   0\r\nyllcorner   0\r\ncellsize  10\r\nNODATA_value -9999\r\n";
}

// A probability as catfield renders it: 8 characters, 4 decimals, no leading zero.
std::string probabilityField(double value) {
  // 0.3333 is first printed as "  0.3333" and becomes "   .3333"; 1 stays "  1.0000".
  char text[16];
  std::snprintf(text, sizeof text, "%8.4f", value);
  std::string field = text;
  const std::size_t zero = field.find("0.");
  // The zero is dropped just when it stands alone before the point. In "10.0000" the match follows
  // a 1, so the number is left whole. Replacing it by a space keeps the width.
  if (zero != std::string::npos && (zero == 0 || field[zero - 1] == ' ')) field.replace(zero, 1, " ");
  return field.substr(field.size() - 8);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [SIDE [CATEGORIES [REALIZATIONS]]]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const int side = argc > 2 ? std::atoi(argv[2]) : 4000;
  const int n = argc > 3 ? std::atoi(argv[3]) : 3;
  const int realizations = argc > 4 ? std::atoi(argv[4]) : 10;
  // Widened before multiplying, since a side of 50000 gives 2.5 billion cells, more than an int
  // holds.
  const std::size_t cells = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
  std::mt19937 random(20261222);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);

  // One block of cells per category: the count of category k in a cell is at (k - 1) * cells +
  // cell. A byte counts to 255, which bounds the number of realizations.
  std::vector<std::uint8_t> counts(cells * static_cast<std::size_t>(n), 0);
  std::vector<std::uint8_t> first(cells, 0);
  std::vector<long long> categoryCells(static_cast<std::size_t>(realizations) * static_cast<std::size_t>(n), 0);
  std::vector<double> field(cells);
  for (int r = 1; r <= realizations; ++r) {
    // Twelve plane waves of random direction, wavelength 40 to 400 cells and phase.
    struct Wave {
      double kx, ky, phase;
    };
    std::vector<Wave> waves;
    for (int w = 0; w < 12; ++w) {
      const double angle = 2 * M_PI * uniform(random);
      // The wave number is 2 pi over the wavelength: a draw of 0 gives 40 cells, one near 1 almost
      // 400.
      const double k = 2 * M_PI / (40.0 + 360.0 * uniform(random));
      waves.push_back({k * std::cos(angle), k * std::sin(angle), 2 * M_PI * uniform(random)});
    }
    for (int row = 0; row < side; ++row) {
      for (int column = 0; column < side; ++column) {
        double v = 0.0;
        for (const Wave& w : waves) v += std::sin(w.kx * column + w.ky * row + w.phase);
        field[static_cast<std::size_t>(row) * side + column] = v;
      }
    }
    // Sorting at most 200000 values bounds the cost on large grids. They are the first cells in
    // row order, 50 rows at side 4000, so the shares over the whole grid are equal just roughly.
    std::vector<double> sorted(field.begin(), field.begin() + std::min<std::size_t>(cells, 200000));
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> cuts;
    // n categories need n - 1 cuts. With three categories and 200000 values these are the sorted
    // values at 66666 and 133333.
    for (int k = 1; k < n; ++k) cuts.push_back(sorted[sorted.size() * static_cast<std::size_t>(k) / n]);
    std::string text = header(side);
    // A row takes two leading spaces, two characters per cell and the line end, 2 * side + 4 in
    // all.
    text.reserve(text.size() + static_cast<std::size_t>(side) * (2 * side + 4));
    for (int row = 0; row < side; ++row) {
      text += "  ";
      for (int column = 0; column < side; ++column) {
        const std::size_t cell = static_cast<std::size_t>(row) * side + column;
        // Counts the cuts at or below the value, so a value equal to a cut falls in the upper
        // category. With cuts -1 and 1, a value of 0 gives category 2.
        const int category =
            1 + static_cast<int>(std::upper_bound(cuts.begin(), cuts.end(), field[cell]) - cuts.begin());
        ++counts[static_cast<std::size_t>(category - 1) * cells + cell];
        ++categoryCells[static_cast<std::size_t>(r - 1) * n + category - 1];
        if (r == 1) first[cell] = static_cast<std::uint8_t>(category);
        text += ' ';
        // A category is written as one digit, so this layout holds categories 1 to 9.
        text += static_cast<char>('0' + category);
      }
      text += "\r\n";
    }
    char name[32];
    std::snprintf(name, sizeof name, "/REALIZ%02d.TXT", r);
    writeFile(folder + name, text);
  }

  std::vector<std::string> fields;
  // A cell's count can take just realizations + 1 values, so their texts are formed once and
  // looked up per cell. Ten realizations give .0000, .1000 and so on up to 1.0000.
  for (int c = 0; c <= realizations; ++c) fields.push_back(probabilityField(static_cast<double>(c) / realizations));
  std::string opcon = header(side);
  std::string maxprob = header(side);
  for (int k = 1; k <= n; ++k) {
    std::string text = header(side);
    for (int row = 0; row < side; ++row) {
      for (int column = 0; column < side; ++column) {
        text += fields[counts[static_cast<std::size_t>(k - 1) * cells + static_cast<std::size_t>(row) * side + column]];
      }
      text += "\r\n";
    }
    char name[32];
    std::snprintf(name, sizeof name, "/PROBAB%02d.TXT", k);
    writeFile(folder + name, text);
  }
  for (int row = 0; row < side; ++row) {
    opcon += "  ";
    for (int column = 0; column < side; ++column) {
      const std::size_t cell = static_cast<std::size_t>(row) * side + column;
      int best = 1;
      for (int k = 2; k <= n; ++k) {
        // The strict comparison leaves a tie with the lowest category: counts of 4, 4 and 2 give
        // category 1.
        if (counts[static_cast<std::size_t>(k - 1) * cells + cell] >
            counts[static_cast<std::size_t>(best - 1) * cells + cell])
          best = k;
      }
      opcon += ' ';
      opcon += static_cast<char>('0' + best);
      // Reads the count of the same category written to OPCON, so the two maps agree in each cell.
      maxprob += fields[counts[static_cast<std::size_t>(best - 1) * cells + cell]];
    }
    opcon += "\r\n";
    maxprob += "\r\n";
  }
  writeFile(folder + "/OPCON.TXT", opcon);
  writeFile(folder + "/maxprob.TXT", maxprob);

  std::string shares;
  std::vector<double> sums(static_cast<std::size_t>(n), 0.0);
  for (int r = 1; r <= realizations; ++r) {
    char index[8];
    std::snprintf(index, sizeof index, "%4d", r);
    shares += index;
    for (int k = 1; k <= n; ++k) {
      // The totals are stored by realization, n to a row; dividing by all cells makes the shares
      // of a row sum to 1 before rounding.
      const double share = static_cast<double>(categoryCells[static_cast<std::size_t>(r - 1) * n + k - 1]) / cells;
      sums[static_cast<std::size_t>(k - 1)] += share;
      shares += probabilityField(share);
    }
    shares += "\r\n";
  }
  // The closing row holds the mean share of each category over the realizations.
  shares += "TT";
  for (int k = 1; k <= n; ++k) shares += probabilityField(sums[static_cast<std::size_t>(k - 1)] / realizations);
  char valid[32];
  // Begins with a line end because the row of means above has none yet.
  std::snprintf(valid, sizeof valid, "\r\n Valid:%12d\r\n", realizations);
  writeFile(folder + "/proportions.txt", shares + valid);

  // The run settings within this build's capacities: search radius 8, lags 1..10.
  const int extent = std::min(side, catfield::MAX_GRID_SIDE);
  std::string parameters = std::to_string(n) + " 12345 " + std::to_string(realizations) + "\n" +
                           std::to_string(extent) + " " + std::to_string(extent) + " 10\n10 8\n";
  for (int k = 1; k <= n; ++k) parameters += (k > 1 ? " " : "") + std::to_string(1.0 / n);
  parameters += "\n";
  for (int lag = 1; lag <= 10; ++lag) {
    parameters += std::to_string(lag) + "\n";
    // The chance of staying falls from near 1 towards 1/n as the lag grows. For n = 3 and lag 1 it
    // is 0.3333 + 0.6667 * 0.9835 = 0.9890, which leaves 0.0055 for each other category.
    const double stay = 1.0 / n + (1.0 - 1.0 / n) * std::exp(-lag / 60.0);
    for (int a = 1; a <= n; ++a) {
      // The rest is split evenly over the other n - 1 categories. With one category a always
      // equals b, so the division by n - 1 is not reached.
      for (int b = 1; b <= n; ++b)
        parameters += (b > 1 ? " " : "") + std::to_string(a == b ? stay : (1.0 - stay) / (n - 1));
      parameters += "\n";
    }
  }
  writeFile(folder + "/PARAMETERS.TXT", parameters);
  // The parameter file is clipped to the limit, but samples are written just when the whole grid
  // fits.
  if (side <= catfield::MAX_GRID_SIDE) {
    std::string samples = std::to_string(side) + " " + std::to_string(side) + "\n0 0\n";
    for (int row = 0; row < side; ++row) {
      for (int column = 0; column < side; ++column) {
        const std::size_t cell = static_cast<std::size_t>(row) * side + column;
        // About one cell in a thousand takes its category from the first realization, so the
        // samples agree with REALIZ01.TXT; the others are 0. The draw is made for each cell,
        // sampled or not.
        samples += (column > 0 ? " " : "") + std::to_string(uniform(random) < 0.001 ? first[cell] : 0);
      }
      samples += "\n";
    }
    writeFile(folder + "/SAMPLES.TXT", samples);
  }
  return 0;
}
