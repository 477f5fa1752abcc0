#include "transitions/parameter_writer.hpp"

#include <cmath>
#include <cstdio>

namespace catfield::tools {
namespace {

// catfield stores every probability in single precision, so the value is rounded to
// float first and then written with enough digits to name that float exactly.
void appendProbability(std::string& out, double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(static_cast<float>(value)));
  out += text;
}

const char* sourceText(LagSource source) {
  switch (source) {
    case LagSource::Data: return "data";
    case LagSource::Model: return "model";
    case LagSource::DataWithModelRows: return "data, model for the rows with few pairs";
    case LagSource::DataWithProportionRows: return "data, proportions for rows without pairs";
  }
  return "";
}

}  // namespace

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

std::string formatLagTable(const TransitionEstimate& estimate, const PairCounts& pairs) {
  std::string out = "  lag       pairs  source\n";
  char line[128];
  for (int lag = 1; lag <= estimate.maxLag; ++lag) {
    std::snprintf(line, sizeof line, "%5d %11lld  %s\n", lag, static_cast<long long>(pairs.lagTotal(lag)),
                  sourceText(estimate.sources[static_cast<std::size_t>(lag - 1)]));
    out += line;
  }
  if (!estimate.meanLengths.empty()) {
    out += "mean lengths:";
    for (const double length : estimate.meanLengths) {
      std::snprintf(line, sizeof line, " %.4g", length);
      out += line;
    }
    out += '\n';
  }
  return out;
}

}  // namespace catfield::tools
