// The texts the transitions command writes: PARAMETERS.TXT with floats in nine digits, the per-lag table.
#include "transitions/parameter_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace catfield::tools {
namespace {

// catfield stores every probability in single precision, so the value is rounded to
// float first and then written with enough digits to name that float exactly.
void appendProbability(std::string& out, double value) {
  char text[32];
  // The longest text this format gives for a float, such as -1.23456789e-38, has 15 characters, so
  // 32 bytes hold it with its terminator. A value of 0.1 becomes the float nearest to it and is
  // written as 0.100000001.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(static_cast<float>(value)));
  out += text;
}

// The switch names its sources one by one, and the empty text after it is reached only by a value
// outside them.
const char* sourceText(LagSource source) {
  switch (source) {
    case LagSource::Data:
      return "data";
    case LagSource::Model:
      return "model";
    case LagSource::Blend:
      return "blend of data and model";
    case LagSource::DataWithProportionRows:
      return "data, proportions for rows without pairs";
  }
  return "";
}

}  // namespace

// Categories and lags count from 1 while the proportions vector counts from 0, hence the k - 1.
// With maxLag below 1 the text is the proportions line alone.
std::string formatProportionsAndMatrices(const TransitionEstimate& estimate) {
  std::string out;
  for (int k = 1; k <= estimate.categoryCount; ++k) {
    if (k > 1) out += ' ';
    appendProbability(out, estimate.proportions[static_cast<std::size_t>(k - 1)]);
  }
  out += '\n';
  for (int lag = 1; lag <= estimate.maxLag; ++lag) {
    out += std::to_string(lag);
    out += '\n';
    for (int from = 1; from <= estimate.categoryCount; ++from) {
      for (int to = 1; to <= estimate.categoryCount; ++to) {
        if (to > 1) out += ' ';
        appendProbability(out, estimate.at(from, to, lag));
      }
      out += '\n';
    }
  }
  return out;
}

// The numbers carry no labels, so a reader can tell them apart only by position. Moving or adding
// one here changes the meaning of those that follow.
std::string formatParameterFile(const TransitionEstimate& estimate, const RunSettings& settings) {
  std::string out;
  out += std::to_string(estimate.categoryCount) + ' ' + std::to_string(settings.seed) + ' ' +
         std::to_string(settings.realizations) + '\n';
  out += std::to_string(settings.outputColumns) + ' ' + std::to_string(settings.outputRows) + ' ' +
         std::to_string(settings.cellSize) + '\n';
  out += std::to_string(estimate.maxLag) + ' ' + std::to_string(settings.searchRadius) + '\n';
  out += formatProportionsAndMatrices(estimate);
  return out;
}

std::string formatLagTable(const TransitionEstimate& estimate, const PairCounts& pairs,
                           const std::string& proportionsSource, const MeanLengthFit* fit) {
  std::vector<int> zerosByLag(static_cast<std::size_t>(std::max(estimate.maxLag, 0)), 0);
  // zeroEntries walks lags 1..estimate.maxLag, so each lag - 1 falls inside the vector, and it
  // leaves out rows without pairs, which therefore add nothing to the zeros column.
  for (const ZeroEntry& zero : zeroEntries(estimate, pairs)) ++zerosByLag[static_cast<std::size_t>(zero.lag - 1)];
  std::string out = "  lag       pairs  zeros  source\n";
  char line[160];
  for (int lag = 1; lag <= estimate.maxLag; ++lag) {
    const auto i = static_cast<std::size_t>(lag - 1);
    std::string source = sourceText(estimate.sources[i]);
    // For a blend, dataWeights holds the smallest weight among the rows of the lag, so the figure
    // printed is that of the row with the fewest pairs.
    if (estimate.sources[i] == LagSource::Blend) {
      std::snprintf(line, sizeof line, " (data weight of the thinnest row %.2f)", estimate.dataWeights[i]);
      source += line;
    }
    // The widths 5, 11 and 6 match the header above, so a change to one needs the same change to
    // the other.
    std::snprintf(line, sizeof line, "%5d %11lld %6d  %s\n", lag, static_cast<long long>(pairs.lagTotal(lag)),
                  zerosByLag[i], source.c_str());
    out += line;
  }
  out += "proportions: " + proportionsSource + "\n";
  // estimateTransitions fills meanLengths only when the model took part, so a purely empirical run
  // ends with the proportions line.
  if (!estimate.meanLengths.empty()) {
    out +=
        "mean lengths of the model (cells; l_k = -1 / r_kk of its rate matrix), each fitted over lags 1..H (H the"
        " longest lag with a pair of the category's own cells) from at least " +
        std::to_string(MIN_SAME_CLASS_PAIRS) +
        " such pairs and --min-pairs pairs in all, and at least 1 cell;"
        " or else the fallback:\n";
    for (std::size_t k = 0; k < estimate.meanLengths.size(); ++k) {
      const LengthOrigin origin = fit != nullptr && k < fit->origins.size() ? fit->origins[k] : LengthOrigin::Given;
      std::snprintf(line, sizeof line, "  %zu=%.4g (%s", k + 1, estimate.meanLengths[k],
                    origin == LengthOrigin::Fitted  ? "fitted"
                    : origin == LengthOrigin::Given ? "given"
                                                    : "fallback");
      out += line;
      if (fit != nullptr && k < fit->fitLags.size()) {
        // fitLags is 0 when no lag holds a pair of the category's own cells. A category that fell
        // back for too few pairs at all lags has it set to maxLag instead, and so takes the first
        // form even with 0 own pairs.
        if (fit->fitLags[k] > 0) {
          std::snprintf(line, sizeof line, "; lags 1..%d: %lld pairs, %lld of its own cells", fit->fitLags[k],
                        fit->fromPairs[k], fit->sameClassPairs[k]);
        } else {
          std::snprintf(line, sizeof line, "; no pair of its own cells at lags 1..%d", estimate.maxLag);
        }
        out += line;
      }
      out += ")\n";
    }
  }
  return out;
}

}  // namespace catfield::tools
