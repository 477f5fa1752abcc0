// The table and the JSON that check writes.
// SPDX-License-Identifier: MIT
#include "check/check_report.hpp"

#include <cmath>
#include <cstdio>

#include "common/json_text.hpp"

namespace catfield::tools {
namespace {

// Turns a finished CheckResult into text twice: as a table for people and as JSON for programs.
// Neither form computes statistics; both walk the same vectors, with categories and lags counted
// from 1 and vectors indexed from 0. A missing value arrives as an empty vector, a NaN or a Spread
// with count 0, and the small helpers turn these into "-" in the table and null in the JSON.
// Curves of the model, samples and realizations are read with one index taken from the model, so
// they must all have its number of categories and lags.
std::string fixed(double value, int decimals = 4) {
  if (!std::isfinite(value)) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// An entry without any finite value becomes a single null in place of the object, so a reader of
// the JSON must test for null before it looks for mean, min or max.
std::string jsonSpread(const Spread& s) {
  if (s.count == 0) return "null";
  return "{\"mean\": " + jsonNumber(s.mean) + ", \"min\": " + jsonNumber(s.min) + ", \"max\": " + jsonNumber(s.max) +
         "}";
}

// Curves stay empty when the run has no samples. The NaN returned then passes through fixed as
// "-", so callers need no branch of their own. The index must come from curves of the same shape.
double valueOr(const TransitionCurves& curves, std::size_t index) {
  return curves.values.empty() ? std::nan("") : curves.values[index];
}

// The counterpart of valueOr for vectors with one entry per category; k counts from 1, so category
// 1 is read from position 0.
double entryOr(const std::vector<double>& values, int k) {
  return values.empty() ? std::nan("") : values[static_cast<std::size_t>(k - 1)];
}

// Lags as ranges: 1-4, 7, 9-10.
std::string lagRanges(const std::vector<int>& lags) {
  // Needs the lags in ascending order. For 1, 2, 3, 4, 7, 9, 10 the inner loop moves j from the 1
  // to the 4 and gives "1-4"; i then jumps to the 7, which stands alone, and the last two give
  // "9-10".
  std::string out;
  for (std::size_t i = 0; i < lags.size();) {
    std::size_t j = i;
    while (j + 1 < lags.size() && lags[j + 1] == lags[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(lags[i]);
    if (j > i) {
      out += '-';
      out += std::to_string(lags[j]);
    }
    i = j + 1;
  }
  return out;
}

// Two blanks and the category's name at the end of a table row, where there are names.
std::string nameAfter(const CheckResult& check, int k) {
  // The names vector may be empty or hold an empty name; both give an empty string, so the row
  // ends after its numbers.
  const auto i = static_cast<std::size_t>(k - 1);
  return i < check.categoryNames.size() && !check.categoryNames[i].empty() ? "  " + check.categoryNames[i] : "";
}

// `, "name": "..."` for a JSON entry of category k, where there are names.
std::string jsonName(const CheckResult& check, int k) {
  // Unlike nameAfter, this tests only that the entry exists: an empty name is still written as an
  // empty string, and the key is absent only when there is no entry for k.
  const auto i = static_cast<std::size_t>(k - 1);
  return i < check.categoryNames.size() ? ", \"name\": " + jsonString(check.categoryNames[i]) : "";
}

// One ordered pair of categories with the lags, ascending, at which the model gives it probability
// zero.
struct ZeroEntries {
  int from;
  int to;
  std::vector<int> lags;
};

// Walks the pairs in the order of from, then to, and keeps only those with at least one zero lag.
// Both output forms use it, so they list the same pairs in the same order.
std::vector<ZeroEntries> zeroModelEntries(const CheckResult& check) {
  std::vector<ZeroEntries> zeros;
  for (int a = 1; a <= check.categoryCount; ++a) {
    for (int b = 1; b <= check.categoryCount; ++b) {
      ZeroEntries entry{a, b, {}};
      for (int lag = 1; lag <= check.maxLag; ++lag) {
        // The exact comparison is intended: normalisedModel yields 0.0 for a zero table entry and
        // for a row without any weight, while a tiny positive probability is still possible and
        // must not be listed.
        if (check.model.at(a, b, lag) == 0.0) entry.lags.push_back(lag);
      }
      if (!entry.lags.empty()) zeros.push_back(entry);
    }
  }
  return zeros;
}

// A fraction from 0 to 1, which the JSON writes as it is and the table multiplies by 100. With 17
// of 20 realizations valid it is 3 / 20 = 0.15, printed as 15.0 %. The cast comes before the
// division, which would otherwise be done in integers and give 0.
double invalidShare(const CheckResult& check) {
  return check.realizationCount > 0
             ? static_cast<double>(check.realizationCount - check.validCount) / check.realizationCount
             : 0.0;
}

}  // namespace

// Rows of fixed width are formatted in one reused buffer and then appended. Text of unknown
// length, such as the folder, file names and category names, is joined to the string directly,
// because snprintf would cut it off at the size of the buffer.
std::string formatCheckTable(const CheckResult& check, const std::string& folder) {
  const int n = check.categoryCount;
  std::string out;
  char line[512];
  out += "Run check of " + folder + "\n";
  std::snprintf(line, sizeof line,
                "%d categories, lags 1..%d, cell size %s, %d of %d realizations valid (%.1f %% invalid)%s\n", n,
                check.maxLag, fixed(check.cellSize, 2).c_str(), check.validCount, check.realizationCount,
                100.0 * invalidShare(check), check.hasMask ? ", inside the study-area mask" : "");
  out += line;
  if (!check.invalidFiles.empty()) {
    out += "invalid (left out below):";
    for (const std::string& name : check.invalidFiles) out += " " + name;
    out += "\n";
  }
  if (!check.hasSamples) out += "no SAMPLES.TXT: no sample values\n";
  if (!check.categoryNames.empty()) {
    out += "categories (catfield.georef):";
    for (int k = 1; k <= n; ++k) out += (k > 1 ? "," : "") + std::string(" ") + categoryLabel(check, k);
    out += "\n";
  }

  out += "\nProportions (target normalised to sum 1; samples: shares of the informed cells)\n";
  out += "category   target  samples     mean      min      max\n";
  for (int k = 1; k <= n; ++k) {
    const Spread& s = check.realizationProportions[static_cast<std::size_t>(k - 1)];
    // The field widths match the heading written above the loop; a change to one needs the same
    // change to the other, or the columns shift.
    std::snprintf(line, sizeof line, "%8d %8s %8s %8s %8s %8s", k,
                  fixed(check.targetProportions[static_cast<std::size_t>(k - 1)]).c_str(),
                  fixed(entryOr(check.sampleProportions, k)).c_str(), fixed(s.mean).c_str(), fixed(s.min).c_str(),
                  fixed(s.max).c_str());
    out += line + nameAfter(check, k) + "\n";
  }

  for (const std::string& warning : check.proportionWarnings) out += "warning: " + warning + "\n";
  for (const ShareMiss& miss : check.proportionsOffTarget) {
    out += "off target: " + shareMissText(miss, check.categoryNames) + "\n";
  }

  out +=
      "\nMean lengths in cells (T(1): implied by the lag-1 matrix of PARAMETERS.TXT, -1 / r_kk of log T(1),\n"
      "which differs from the rate model's length that transitions fits where the data moved the matrix;\n"
      "samples only where at least half the area is sampled)\n";
  out += "category direction     T(1)  samples     mean      min      max\n";
  for (int k = 1; k <= n; ++k) {
    for (const bool rows : {true, false}) {
      // Rows and columns have separate vectors of the same shape, so the direction picks the
      // vector and k the entry in it.
      const Spread& s =
          (rows ? check.realizationLengthRows : check.realizationLengthColumns)[static_cast<std::size_t>(k - 1)];
      std::snprintf(line, sizeof line, "%8d %-9s %8s %8s %8s %8s %8s", k, rows ? "rows" : "columns",
                    fixed(check.modelLengths[static_cast<std::size_t>(k - 1)], 2).c_str(),
                    fixed(entryOr(rows ? check.sampleLengthRows : check.sampleLengthColumns, k), 2).c_str(),
                    fixed(s.mean, 2).c_str(), fixed(s.min, 2).c_str(), fixed(s.max, 2).c_str());
      out += line + nameAfter(check, k) + "\n";
    }
  }

  out += "\nPairs ranked by the largest |realizations' mean - model| over the lags\n";
  out += "rank from   to  largest     mean\n";
  int rank = 0;
  for (const PairDifference& d : check.ranking) {
    // The ranking arrives sorted from computeCheckResult, so the rank is just the position; pairs
    // with equal differences still get different ranks.
    std::snprintf(line, sizeof line, "%4d %4d %4d %8s %8s\n", ++rank, d.from, d.to, fixed(d.largest).c_str(),
                  fixed(d.mean).c_str());
    out += line;
  }

  // With every realization valid no draw has failed, so the section is left out of the table. The
  // JSON lists the zero entries in either case.
  if (check.validCount < check.realizationCount) {
    const std::vector<ZeroEntries> zeros = zeroModelEntries(check);
    out += "\nZero entries of the model (a configuration that needs one is drawn as " + std::to_string(n + 1) + ")\n";
    if (zeros.empty()) out += "none\n";
    for (const ZeroEntries& z : zeros) {
      out += "T(" + std::to_string(z.from) + ", " + std::to_string(z.to) + ") at lags " + lagRanges(z.lags) + "\n";
    }
  }

  out += "\nTransiograms: all directions (model, samples, realizations), and the means along rows and columns\n";
  out += "from   to  lag    model  samples     mean      min      max  rows:smp     mean  cols:smp     mean\n";
  for (int a = 1; a <= n; ++a) {
    for (int b = 1; b <= n; ++b) {
      for (int lag = 1; lag <= check.maxLag; ++lag) {
        // One index serves all curves of this row. With 3 categories and 10 lags the loops write 3
        // x 3 x 10 = 90 rows, grouped by pair so that each curve reads downwards.
        const std::size_t i = check.model.index(a, b, lag);
        const Spread& s = check.realizationsAll[i];
        std::snprintf(line, sizeof line, "%4d %4d %4d %8s %8s %8s %8s %8s  %8s %8s  %8s %8s\n", a, b, lag,
                      fixed(check.model.values[i]).c_str(), fixed(valueOr(check.samplesAll, i)).c_str(),
                      fixed(s.mean).c_str(), fixed(s.min).c_str(), fixed(s.max).c_str(),
                      fixed(valueOr(check.samplesRows, i)).c_str(), fixed(check.realizationsRows[i].mean).c_str(),
                      fixed(valueOr(check.samplesColumns, i)).c_str(),
                      fixed(check.realizationsColumns[i].mean).c_str());
        out += line;
      }
    }
  }
  return out;
}

// The text is assembled by hand, with the separator put before each element except the first, so
// that no array ends in a comma, which JSON forbids. Strings go through jsonString for quoting and
// numbers that may be missing through jsonNumber. The keys are what readers of the file depend on,
// so renaming one breaks them.
std::string formatCheckJson(const CheckResult& check) {
  const int n = check.categoryCount;
  std::string out = "{\n";
  out += "\"categories\": " + std::to_string(n) + ",\n";
  out += "\"maxLag\": " + std::to_string(check.maxLag) + ",\n";
  out += "\"cellSize\": " + jsonNumber(check.cellSize) + ",\n";
  out += "\"realizationFiles\": " + std::to_string(check.realizationCount) + ",\n";
  out += "\"validRealizations\": " + std::to_string(check.validCount) + ",\n";
  out += "\"invalidShare\": " + jsonNumber(invalidShare(check)) + ",\n";
  out += "\"invalidFiles\": [";
  for (std::size_t i = 0; i < check.invalidFiles.size(); ++i)
    out += (i > 0 ? ", " : "") + jsonString(check.invalidFiles[i]);
  out += "],\n";
  out += std::string("\"mask\": ") + (check.hasMask ? "true" : "false") + ",\n";
  out += "\"categoryNames\": [";
  for (std::size_t i = 0; i < check.categoryNames.size(); ++i)
    out += (i > 0 ? ", " : "") + jsonString(check.categoryNames[i]);
  out += "],\n";

  out += "\"transiograms\": [\n";
  // With three nested loops no single counter tells the first element, so a flag does. It has to
  // be set again before each further array that uses it, or that array would begin with a comma.
  bool first = true;
  for (int a = 1; a <= n; ++a) {
    for (int b = 1; b <= n; ++b) {
      for (int lag = 1; lag <= check.maxLag; ++lag) {
        const std::size_t i = check.model.index(a, b, lag);
        out += std::string(first ? "" : ",\n") + "{\"from\": " + std::to_string(a) + ", \"to\": " + std::to_string(b) +
               ", \"lag\": " + std::to_string(lag) + ", \"model\": " + jsonNumber(check.model.values[i]) +
               ", \"samples\": " + jsonNumber(valueOr(check.samplesAll, i)) +
               ", \"realizations\": " + jsonSpread(check.realizationsAll[i]) + "}";
        first = false;
      }
    }
  }
  out += "\n],\n\"directionalTransiograms\": [\n";
  first = true;
  for (const bool rows : {true, false}) {
    // The direction is resolved once per pass; inside, samples, spreads and model share the index
    // i.
    const TransitionCurves& samples = rows ? check.samplesRows : check.samplesColumns;
    const std::vector<Spread>& spreads = rows ? check.realizationsRows : check.realizationsColumns;
    for (int a = 1; a <= n; ++a) {
      for (int b = 1; b <= n; ++b) {
        for (int lag = 1; lag <= check.maxLag; ++lag) {
          const std::size_t i = check.model.index(a, b, lag);
          out += std::string(first ? "" : ",\n") + "{\"direction\": \"" + (rows ? "rows" : "columns") +
                 "\", \"from\": " + std::to_string(a) + ", \"to\": " + std::to_string(b) +
                 ", \"lag\": " + std::to_string(lag) + ", \"model\": " + jsonNumber(check.model.values[i]) +
                 ", \"samples\": " + jsonNumber(valueOr(samples, i)) + ", \"realizations\": " + jsonSpread(spreads[i]) +
                 "}";
          first = false;
        }
      }
    }
  }
  out += "\n],\n\"proportions\": [\n";
  for (int k = 1; k <= n; ++k) {
    out += std::string(k > 1 ? ",\n" : "") + "{\"category\": " + std::to_string(k) +
           ", \"target\": " + jsonNumber(check.targetProportions[static_cast<std::size_t>(k - 1)]) +
           ", \"samples\": " + jsonNumber(entryOr(check.sampleProportions, k)) +
           ", \"realizations\": " + jsonSpread(check.realizationProportions[static_cast<std::size_t>(k - 1)]) +
           jsonName(check, k) + "}";
  }
  out += "\n],\n\"proportionWarnings\": [";
  for (std::size_t i = 0; i < check.proportionWarnings.size(); ++i) {
    out += (i > 0 ? ", " : "") + jsonString(check.proportionWarnings[i]);
  }
  out += "],\n\"proportionsOffTarget\": [";
  for (std::size_t i = 0; i < check.proportionsOffTarget.size(); ++i) {
    // The text is the same sentence that the table prints after "off target:", given beside the
    // numbers it was made from.
    const ShareMiss& miss = check.proportionsOffTarget[i];
    out += std::string(i > 0 ? ", " : "") + "{\"category\": " + std::to_string(miss.category) +
           ", \"target\": " + jsonNumber(miss.target) + ", \"mean\": " + jsonNumber(miss.mean) +
           ", \"tolerance\": " + jsonNumber(miss.tolerance) +
           ", \"text\": " + jsonString(shareMissText(miss, check.categoryNames)) + "}";
  }
  out += "],\n\"meanLengths\": [\n";
  first = true;
  for (int k = 1; k <= n; ++k) {
    // Each category gives two entries, rows before columns, in the order of the table.
    for (const bool rows : {true, false}) {
      out += std::string(first ? "" : ",\n") + "{\"category\": " + std::to_string(k) + ", \"direction\": \"" +
             (rows ? "rows" : "columns") +
             "\", \"model\": " + jsonNumber(check.modelLengths[static_cast<std::size_t>(k - 1)]) +
             ", \"samples\": " + jsonNumber(entryOr(rows ? check.sampleLengthRows : check.sampleLengthColumns, k)) +
             ", \"realizations\": " +
             jsonSpread((rows ? check.realizationLengthRows
                              : check.realizationLengthColumns)[static_cast<std::size_t>(k - 1)]) +
             jsonName(check, k) + "}";
      first = false;
    }
  }
  out += "\n],\n\"differences\": [\n";
  for (std::size_t i = 0; i < check.ranking.size(); ++i) {
    // As in the table, the rank is the position in the sorted list, counted from 1.
    const PairDifference& d = check.ranking[i];
    out += std::string(i > 0 ? ",\n" : "") + "{\"rank\": " + std::to_string(i + 1) +
           ", \"from\": " + std::to_string(d.from) + ", \"to\": " + std::to_string(d.to) +
           ", \"largest\": " + jsonNumber(d.largest) + ", \"mean\": " + jsonNumber(d.mean) + "}";
  }
  out += "\n],\n\"zeroModelEntries\": [\n";
  // Written even when all realizations are valid, since the zeros belong to the model and not to
  // the draws; without any, the array is empty.
  const std::vector<ZeroEntries> zeros = zeroModelEntries(check);
  for (std::size_t i = 0; i < zeros.size(); ++i) {
    out += std::string(i > 0 ? ",\n" : "") + "{\"from\": " + std::to_string(zeros[i].from) +
           ", \"to\": " + std::to_string(zeros[i].to) + ", \"lags\": [";
    for (std::size_t j = 0; j < zeros[i].lags.size(); ++j)
      out += (j > 0 ? ", " : "") + std::to_string(zeros[i].lags[j]);
    out += "]}";
  }
  out += "\n]\n}\n";
  return out;
}

}  // namespace catfield::tools
