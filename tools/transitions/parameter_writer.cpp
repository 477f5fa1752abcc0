// The texts the transitions command writes: its estimate as the parameter file's records, the per-lag table.
// SPDX-License-Identifier: MIT
#include "transitions/parameter_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/json_text.hpp"
#include "core/shared_names.hpp"
#include "input/parameter_file_writer.hpp"

namespace catfield::tools {
namespace {

// The estimate's values as the parameter file holds them: single precision, rounded once.
Parameters tableValuesOf(const TransitionEstimate& estimate) {
  Parameters parameters;
  parameters.categoryCount = estimate.categoryCount;
  // Categories run from 1 while the estimate's proportions are stored from 0, hence the k - 1.
  for (int k = 1; k <= estimate.categoryCount; ++k) {
    parameters.proportions.push_back(static_cast<float>(estimate.proportions[static_cast<std::size_t>(k - 1)]));
  }
  for (int lag = 1; lag <= estimate.maxLag; ++lag) {
    // The tables are keyed by the lag itself, not by lag - 1 as the estimate's per-lag vectors
    // are. Each is filled row by row, so entry (from, to) lands at (from - 1) * categoryCount + to
    // - 1: with 3 categories, from 2 to 3 is element 5.
    std::vector<float>& matrix = parameters.transitions[lag];
    for (int from = 1; from <= estimate.categoryCount; ++from) {
      for (int to = 1; to <= estimate.categoryCount; ++to)
        matrix.push_back(static_cast<float>(estimate.at(from, to, lag)));
    }
  }
  return parameters;
}

// The wording for readers of the lag table; sourceWord holds the words for scripts. The switch has
// no default, so a new LagSource value yields an empty text until it gets a case in both
// functions.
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

// The word of a lag's source in the JSON.
const char* sourceWord(LagSource source) {
  switch (source) {
    case LagSource::Data:
      return "data";
    case LagSource::Model:
      return "model";
    case LagSource::Blend:
      return "blend";
    case LagSource::DataWithProportionRows:
      return "dataWithProportionRows";
  }
  return "";
}

// The origin word for the JSON. formatLagTable spells the same three words in a conditional of its
// own, so a change here has to be repeated there.
const char* originWord(LengthOrigin origin) {
  switch (origin) {
    case LengthOrigin::Fitted:
      return "fitted";
    case LengthOrigin::Given:
      return "given";
    case LengthOrigin::Fallback:
      return "fallback";
  }
  return "";
}

// Auto leaves the switch and shares the final return with any value that has no case.
std::string modelWord(ModelChoice choice) {
  switch (choice) {
    case ModelChoice::Empirical:
      return std::string(EMPIRICAL_MODEL_WORD);
    case ModelChoice::Markov:
      return std::string(MARKOV_MODEL_WORD);
    case ModelChoice::Auto:
      break;
  }
  return std::string(AUTO_MODEL_WORD);
}

// A JSON array of strings, with the separator put before each element but the first, so an empty
// list gives [] and no trailing comma can arise.
std::string jsonTexts(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i > 0 ? ", " : "") + jsonString(texts[i]);
  return out + "]";
}

}  // namespace

// The tables come from tableValuesOf, as in formatProportionsAndMatrices, so both outputs round
// alike. The settings are copied as they are, without a check.
Parameters parameterValuesOf(const TransitionEstimate& estimate, const RunSettings& settings) {
  Parameters parameters = tableValuesOf(estimate);
  parameters.seed = settings.seed;
  parameters.realizationCount = settings.realizations;
  parameters.outputColumns = settings.outputColumns;
  parameters.outputRows = settings.outputRows;
  parameters.cellSize = settings.cellSize;
  parameters.searchRadius = settings.searchRadius;
  return parameters;
}

std::string formatProportionsAndMatrices(const TransitionEstimate& estimate) {
  const Parameters parameters = tableValuesOf(estimate);
  std::string out;
  appendProportionsAndTables(out, parameters.categoryCount, parameters.proportions, parameters.transitions);
  return out;
}

std::string formatParameterFile(const TransitionEstimate& estimate, const RunSettings& settings) {
  // The qualifier picks the library's writer, which takes the finished Parameters, rather than the
  // function of the same name defined here.
  return catfield::formatParameterFile(parameterValuesOf(estimate, settings));
}

// Sources, weights, zeros and mean lengths are read from `estimate`, proportions and matrices from
// `written`. The lag loop runs to the estimate's maxLag and indexes both, so the two must agree in
// category count and in lags.
std::string formatEstimateJson(const TransitionEstimate& estimate, const TransitionEstimate& written,
                               const PairCounts& pairs, const EstimateAccount& account) {
  const int n = written.categoryCount;
  std::string out = "{\n";
  out += "\"categories\": " + std::to_string(n) + ",\n";
  out += "\"maxLag\": " + std::to_string(written.maxLag) + ",\n";
  out += "\"searchRadius\": " + (account.searchRadius ? std::to_string(*account.searchRadius) : "null") + ",\n";
  out += "\"model\": " + jsonString(modelWord(account.model)) + ",\n";
  // The std::string is needed because the literal and the conditional are both plain character
  // pointers, which cannot be added.
  out += std::string("\"modelUsed\": ") + (account.modelUsed ? "true" : "false") + ",\n";
  out += std::string("\"matchProportions\": ") + (account.matchProportions ? "true" : "false") + ",\n";
  out += "\"proportionsSource\": " + jsonString(account.proportionsSource) + ",\n";
  out += "\"proportions\": [";
  for (int k = 1; k <= n; ++k) {
    // Cast to float just as tableValuesOf does, so the JSON shows the rounded value and not the
    // double behind it.
    out += std::string(k > 1 ? ", " : "") + "{\"category\": " + std::to_string(k) +
           ", \"proportion\": " + jsonSingle(static_cast<float>(written.proportions[static_cast<std::size_t>(k - 1)])) +
           "}";
  }
  out += "],\n\"meanLengths\": [";
  for (std::size_t i = 0; i < estimate.meanLengths.size(); ++i) {
    const MeanLengthFit* fit = account.fit;
    // A length without a fit, or beyond the end of the fit's origins, is reported as given.
    const LengthOrigin origin = fit != nullptr && i < fit->origins.size() ? fit->origins[i] : LengthOrigin::Given;
    out += std::string(i > 0 ? ",\n" : "\n") + "{\"category\": " + std::to_string(i + 1) +
           ", \"length\": " + jsonNumber(estimate.meanLengths[i]) + ", \"origin\": " + jsonString(originWord(origin));
    // Without a fit these three keys are left out rather than written as zero. Only the length of
    // fitLags is tested, so fromPairs and sameClassPairs must be as long.
    if (fit != nullptr && i < fit->fitLags.size()) {
      // The lags and pairs the fit looked at, also for a length that fell back.
      out += ", \"fitLags\": " + std::to_string(fit->fitLags[i]) + ", \"pairs\": " + std::to_string(fit->fromPairs[i]) +
             ", \"sameClassPairs\": " + std::to_string(fit->sameClassPairs[i]);
    }
    out += "}";
  }
  out += estimate.meanLengths.empty() ? "],\n" : "\n],\n";
  // The max keeps a negative maxLag from turning into a huge unsigned size. Zeros are then tallied
  // by lag - 1: entries at lags 1, 1 and 3 with maxLag 3 give 2, 0, 1. They are those of
  // `estimate`, so they need not match the zeros visible in the matrices of `written`.
  std::vector<int> zerosByLag(static_cast<std::size_t>(std::max(estimate.maxLag, 0)), 0);
  for (const ZeroEntry& zero : zeroEntries(estimate, pairs)) ++zerosByLag[static_cast<std::size_t>(zero.lag - 1)];
  out += "\"lags\": [";
  for (int lag = 1; lag <= estimate.maxLag; ++lag) {
    const auto i = static_cast<std::size_t>(lag - 1);
    out += std::string(lag > 1 ? ",\n" : "\n") + "{\"lag\": " + std::to_string(lag) +
           ", \"pairs\": " + std::to_string(static_cast<long long>(pairs.lagTotal(lag))) +
           ", \"zeros\": " + std::to_string(zerosByLag[i]) +
           ", \"source\": " + jsonString(sourceWord(estimate.sources[i]));
    // Present for blended lags only; a reader of the JSON has to look at the source before
    // expecting this key.
    if (estimate.sources[i] == LagSource::Blend) out += ", \"dataWeight\": " + jsonNumber(estimate.dataWeights[i]);
    out += ", \"matrix\": [";
    // One inner array per from-category, so two categories give [[1 to 1, 1 to 2], [2 to 1, 2 to
    // 2]].
    for (int from = 1; from <= n; ++from) {
      out += from > 1 ? ", [" : "[";
      for (int to = 1; to <= n; ++to) {
        out += (to > 1 ? ", " : "") + jsonSingle(static_cast<float>(written.at(from, to, lag)));
      }
      out += "]";
    }
    out += "]}";
  }
  out += estimate.maxLag > 0 ? "\n],\n" : "],\n";
  out += "\"warnings\": " + jsonTexts(account.warnings) + ",\n";
  out += "\"notes\": " + jsonTexts(account.notes) + "\n";
  return out + "}\n";
}

std::string formatLagTable(const TransitionEstimate& estimate, const PairCounts& pairs,
                           const std::string& proportionsSource, const MeanLengthFit* fit) {
  std::vector<int> zerosByLag(static_cast<std::size_t>(std::max(estimate.maxLag, 0)), 0);
  for (const ZeroEntry& zero : zeroEntries(estimate, pairs)) ++zerosByLag[static_cast<std::size_t>(zero.lag - 1)];
  std::string out = "  lag       pairs  zeros  source\n";
  // Shared by every snprintf below, which cuts off what does not fit, the newline included. The
  // longest usual row, a blended lag, takes 89 characters; check the size again when lengthening a
  // source text.
  char line[160];
  for (int lag = 1; lag <= estimate.maxLag; ++lag) {
    const auto i = static_cast<std::size_t>(lag - 1);
    std::string source = sourceText(estimate.sources[i]);
    if (estimate.sources[i] == LagSource::Blend) {
      // The weight is appended to `source` at once, because the next snprintf overwrites `line`.
      std::snprintf(line, sizeof line, " (data weight of the thinnest row %.2f)", estimate.dataWeights[i]);
      source += line;
    }
    // The cast matches %lld, since std::int64_t is plain long on some platforms.
    std::snprintf(line, sizeof line, "%5d %11lld %6d  %s\n", lag, static_cast<long long>(pairs.lagTotal(lag)),
                  zerosByLag[i], source.c_str());
    out += line;
  }
  out += "proportions: " + proportionsSource + "\n";
  // Without mean lengths the text ends at the proportions line.
  if (!estimate.meanLengths.empty()) {
    out +=
        "mean lengths of the model (cells; l_k = -1 / r_kk of its rate matrix), each fitted over lags 1..H (H the"
        " longest lag with a pair of the category's own cells) from at least " +
        std::to_string(MIN_SAME_CLASS_PAIRS) +
        " such pairs and --min-pairs pairs in all, and at least 1 cell;"
        " or else the fallback:\n";
    for (std::size_t k = 0; k < estimate.meanLengths.size(); ++k) {
      const LengthOrigin origin = fit != nullptr && k < fit->origins.size() ? fit->origins[k] : LengthOrigin::Given;
      // The bracket stays open so that the details of the fit can follow inside it, as in "2=4.5
      // (fitted; lags 1..6: 900 pairs, 400 of its own cells)"; it is closed after them.
      std::snprintf(line, sizeof line, "  %zu=%.4g (%s", k + 1, estimate.meanLengths[k],
                    origin == LengthOrigin::Fitted  ? "fitted"
                    : origin == LengthOrigin::Given ? "given"
                                                    : "fallback");
      out += line;
      if (fit != nullptr && k < fit->fitLags.size()) {
        if (fit->fitLags[k] > 0) {
          std::snprintf(line, sizeof line, "; lags 1..%d: %lld pairs, %lld of its own cells", fit->fitLags[k],
                        fit->fromPairs[k], fit->sameClassPairs[k]);
        } else {
          // With fitLags at 0 there is no fitted range to name, so the message gives the whole
          // range of the estimate instead.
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
