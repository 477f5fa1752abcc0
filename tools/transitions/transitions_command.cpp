// The transitions command: a grid's transitions estimated, then written with the lag table on standard error.
// SPDX-License-Identifier: MIT
#include "transitions/transitions_command.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "common/atomic_file.hpp"
#include "common/grid_files.hpp"
#include "common/tool_error.hpp"
#include "core/capacities.hpp"
#include "core/lags.hpp"
#include "core/run_error.hpp"
#include "gis/training_raster.hpp"
#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"
#include "input/study_area_mask.hpp"
#include "transitions/pair_counts.hpp"
#include "transitions/parameter_writer.hpp"
#include "transitions/proportion_calibration.hpp"
#include "transitions/transitions_json.hpp"

namespace catfield::tools {
namespace {

// The warnings and notes the command writes on standard error as it goes, kept for its JSON.
struct Remarks {
  std::vector<std::string> warnings;
  std::vector<std::string> notes;

  // Prints at once, so the text stands in its place among the other lines on standard error, and
  // keeps a copy for the JSON.
  void warn(const std::string& text) {
    std::fprintf(stderr, "warning: %s\n", text.c_str());
    warnings.push_back(text);
  }
  void note(const std::string& text) {
    std::fprintf(stderr, "note: %s\n", text.c_str());
    notes.push_back(text);
  }
};

// Two passes: the first, into no buffer, measures the text, the second writes it into a string of
// that size. The attribute lets the compiler check the arguments against the format.
[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  // The first pass uses up its argument list, so the second needs a copy taken beforehand.
  std::va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  // One byte more than the text, for the terminating zero that vsnprintf writes; the resize below
  // drops it again. A negative length, which reports an encoding error, counts as 0 and ends in an
  // empty string.
  std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(text.size() - 1);
  return text;
}

// The largest value serves as the count, so a grid that holds just 1 and 4 gets four categories, 2
// and 3 among them with no cells.
int derivedCategoryCount(const LoadedGrid& grid, const std::string& path) {
  const int largest = largestCategoryIn(grid);
  if (largest == 0) {
    throw RunError("reading", path, 0,
                   "the grid holds no informed cell (no value 1.." + std::string(MAX_CATEGORIES_TEXT) + ")");
  }
  return largest;
}

// Takes the whole text or throws. The numbers go straight into the caller's variables, so after a
// throw these may already be changed.
void parseOutputSize(const std::string& text, int& columns, int& rows) {
  int used = 0;
  // %n stores how many characters were read and does not count in the result of sscanf. For
  // "100x80m" two numbers match but used is 6 against a size of 7, so the tail is refused.
  if (std::sscanf(text.c_str(), "%dx%d%n", &columns, &rows, &used) != 2 || used != static_cast<int>(text.size())) {
    throw UsageError("--output-size: expected COLUMNSxROWS, such as 100x80, not \"" + text + "\"");
  }
  if (columns < 1 || columns > MAX_GRID_SIDE || rows < 1 || rows > MAX_GRID_SIDE) {
    throw UsageError("--output-size: columns and rows must lie in 1.." + std::string(MAX_GRID_SIDE_TEXT));
  }
}

// Keeps the trailing slash so that a file name can be appended directly: "data/grid.txt" gives
// "data/". A bare name gives an empty string, and the result then stays relative to the working
// directory.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// True for a directory too, and false when stat fails for whatever reason, not just for a missing
// file.
bool exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// The mask has the extents of the sample grid: those of the grid itself when it is in
// the samples layout, else those of SAMPLES.TXT beside it, else the grid's own.
std::optional<StudyAreaMask> readMaskFor(const TransitionsOptions& options, const LoadedGrid& grid) {
  const std::string folder = directoryOf(options.input);
  const std::string path = options.maskFile ? *options.maskFile : folder + MASK_FILE;
  // A mask named by the user must be there, whereas the default one beside the grid may be missing
  // without an error here.
  if (options.maskFile && !exists(path)) throw RunError("opening", path, 0, "no such file (given with --mask)");
  int columns = grid.columns;
  int rows = grid.rows;
  if (looksLikeCatfieldGrid(options.input) && exists(folder + SAMPLES_FILE)) {
    // Just the extents of the samples are used here; the cells that get estimated remain those of
    // the grid passed in.
    const LoadedGrid samples = readSampleFile(folder + SAMPLES_FILE, MAX_CATEGORIES);
    columns = samples.columns;
    rows = samples.rows;
  }
  return readMaskIfPresent(columns, rows, path);
}

// Why category i + 1 took the fallback, in the words of the warning.
std::string fallbackReasonText(const MeanLengthFit& fit, std::size_t i, int maxLag, long long minPairs) {
  // A fitLags of 0 means that no lag entered the fit, so the text then names the full range up to
  // maxLag.
  const std::string lags = "lags 1.." + std::to_string(fit.fitLags[i] > 0 ? fit.fitLags[i] : maxLag);
  char text[64];
  switch (fit.reasons[i]) {
    case FallbackReason::FewSameClassPairs:
      return fit.sameClassPairs[i] == 0
                 ? "has no pair of its own cells at lags 1.." + std::to_string(maxLag) +
                       ", so no mean length can be fitted"
                 : "has " + std::to_string(fit.sameClassPairs[i]) + " pairs of its own cells over " + lags +
                       ", fewer than the " + std::to_string(MIN_SAME_CLASS_PAIRS) + " a fit needs";
    case FallbackReason::FewPairs:
      return "has " + std::to_string(fit.fromPairs[i]) + " pairs over " + lags + ", fewer than --min-pairs " +
             std::to_string(minPairs) + ", too few to fit a mean length";
    case FallbackReason::BelowOneCell:
      std::snprintf(text, sizeof text, "%.3g", fit.rejectedLengths[i]);
      return std::string("fits a mean length of ") + text +
             " cells, less than one cell, which no class that occurs has";
    case FallbackReason::NeverFalls:
    // None shares the last text but does not come up: the caller asks just for categories whose
    // origin is Fallback.
    case FallbackReason::None:
      break;
  }
  return "has auto-transitions that never fall, so no mean length fits them";
}

// Zeros in rows with pairs make a configuration that needs them undrawable.
void reportZeroEntries(const TransitionEstimate& estimate, const PairCounts& pairs, ModelChoice choice,
                       Remarks& remarks) {
  const std::vector<ZeroEntry> zeros = zeroEntries(estimate, pairs);
  if (zeros.empty()) return;
  // The value the simulation gives a cell it cannot draw: with 4 categories it is 5.
  const int invalid = estimate.categoryCount + 1;
  // Raw counts can leave many zeros, so they get one summary instead of a line each. The choice
  // passed in is the one in effect, which is Empirical also when another was asked for but the
  // model was not needed.
  if (choice == ModelChoice::Empirical) {
    remarks.warn(
        formatted("%zu transition probabilities are 0 in rows with pairs (the zeros column above); a cell whose"
                  " neighbours need one of them is drawn as %d, which makes the realization invalid;"
                  " --model auto blends the model in",
                  zeros.size(), invalid));
    return;
  }
  // With the model blended in, a zero is left only where the model has one too: few.
  for (const ZeroEntry& z : zeros) {
    // The cast matches %lld, since std::int64_t is plain long on some platforms.
    remarks.warn(formatted("T(%d, %d, %d) = 0 in a row of %lld pairs; a configuration needing it gives %d", z.from,
                           z.to, z.lag, static_cast<long long>(z.rowPairs), invalid));
  }
}

}  // namespace

// Given values are kept as they are, and what they leave of 1 is spread over the others by share.
// With shares 0.5, 0.3, 0.2 and 0.6 given for category 1, the rest of 0.4 is split over 0.5 into
// 0.24 and 0.16. Keys of given must lie in 1..shares.size(); the command checks that before it
// calls.
std::vector<double> chooseProportions(const std::vector<double>& shares, const std::map<int, double>& given) {
  double givenSum = 0.0;
  double otherShares = 0.0;
  for (std::size_t k = 0; k < shares.size(); ++k) {
    const auto found = given.find(static_cast<int>(k + 1));
    if (found != given.end()) {
      givenSum += found->second;
    } else {
      otherShares += shares[k];
    }
  }
  // Decimal fractions rarely add up to exactly 1 in binary, so a small excess or shortfall is
  // accepted.
  constexpr double TOLERANCE = 1e-6;
  if (givenSum > 1.0 + TOLERANCE) {
    throw UsageError("--proportions: the given proportions sum to " + std::to_string(givenSum) + ", more than 1");
  }
  // Keys are distinct and in range, so equal sizes mean that no category is left to take up a
  // shortfall.
  if (given.size() == shares.size() && std::abs(givenSum - 1.0) > TOLERANCE) {
    throw UsageError("--proportions: every category is given, and they sum to " + std::to_string(givenSum) + ", not 1");
  }
  std::vector<double> proportions(shares.size(), 0.0);
  // A sum just above 1 but within the tolerance would otherwise leave a negative rest.
  const double rest = std::max(0.0, 1.0 - givenSum);
  for (std::size_t k = 0; k < shares.size(); ++k) {
    const auto found = given.find(static_cast<int>(k + 1));
    if (found != given.end()) {
      proportions[k] = found->second;
    } else if (otherShares > 0.0) {
      proportions[k] = rest * shares[k] / otherShares;
    } else {
      // The categories not given have no cells to weigh them by, so they split the rest evenly:
      // shares 1, 0, 0 with 0.8 given for category 1 yield 0.1 for each of the others. The divisor
      // is at least 1, as this branch is reached for a category that is not given.
      proportions[k] = rest / static_cast<double>(shares.size() - given.size());
    }
  }
  return proportions;
}

// With neither a JSON file nor a string to fill, writeJson below returns before it formats
// anything.
void runTransitions(const TransitionsOptions& options) { runTransitions(options, std::nullopt); }

namespace {

// The command, its JSON written to `jsonFile` or, with `jsonText`, given there instead.
void runTransitionsWithJson(const TransitionsOptions& options, const std::optional<std::string>& jsonFile,
                            std::string* jsonText) {
  // Options that can be judged without the grid are checked first, so a mistake in them costs no
  // reading or counting. Checks that need the grid's size or category count follow once it is
  // loaded.
  if (options.categories && (*options.categories < 1 || *options.categories > MAX_CATEGORIES)) {
    throw UsageError("--categories: must lie in 1.." + std::string(MAX_CATEGORIES_TEXT));
  }
  if (options.searchRadius &&
      (*options.searchRadius < MIN_ESTIMATE_SEARCH_RADIUS || *options.searchRadius > MAX_ESTIMATE_SEARCH_RADIUS)) {
    throw UsageError("--search-radius: must lie in " + std::string(MIN_ESTIMATE_SEARCH_RADIUS_TEXT) + ".." +
                     std::string(MAX_ESTIMATE_SEARCH_RADIUS_TEXT) +
                     ", so that the window holds a lag and every lag stays within " + std::string(MAX_LAG_INDEX_TEXT));
  }
  if (options.maxLag && (*options.maxLag < 1 || *options.maxLag > MAX_LAG_INDEX)) {
    throw UsageError("--max-lag: must lie in 1.." + std::string(MAX_LAG_INDEX_TEXT));
  }
  // maxLag below is taken from one of the two, and the search radius is dereferenced when
  // --max-lag is absent.
  if (!options.maxLag && !options.searchRadius) throw UsageError("give --max-lag or --search-radius");
  // The settings of the parameter file dereference searchRadius without a further test and rely on
  // this check.
  if (options.parameterFile && !options.searchRadius) {
    throw UsageError("--write-parameters needs --search-radius, which the parameter file holds");
  }
  if (options.minPairs < 1) throw UsageError("--min-pairs: must be at least 1");
  if (options.matchProportions && !options.searchRadius) {
    throw UsageError("--match-proportions needs --search-radius, the radius of the run it calibrates");
  }
  if (options.parameterFile) {
    if (firstGeneratorState(options.seed) < 0) throw UsageError("--seed: catfield does not accept this seed");
    if (options.realizations < 1 || options.realizations > MAX_REALIZATIONS) {
      throw UsageError("--realizations: must lie in 1.." + std::string(MAX_REALIZATIONS_TEXT));
    }
    // Refuse before the work, not after it.
    refuseToReplace(*options.parameterFile, options.force);
  }
  if (jsonFile) {
    // The JSON is written last, so with one shared path it would end up in place of the parameter
    // file.
    if (options.parameterFile && sameFile(*jsonFile, *options.parameterFile)) {
      throw UsageError("--json: " + *jsonFile + " is the file of --write-parameters; give another");
    }
    refuseToReplace(*jsonFile, options.force);
  }
  Remarks remarks;
  const int maxLag = options.maxLag ? *options.maxLag : largestLagInWindow(*options.searchRadius);
  // A shorter --max-lag is allowed and just noted: with a window reaching lag 12 and --max-lag 8,
  // the note names lags 9..12.
  if (options.searchRadius && maxLag < largestLagInWindow(*options.searchRadius)) {
    remarks.note(formatted("lags %d..%d of the search window get no matrix", maxLag + 1,
                           largestLagInWindow(*options.searchRadius)));
  }

  if (options.declusterSize && *options.declusterSize < 1)
    throw UsageError("--decluster: the block size must be at least 1 cell");
  if (options.declusterSize && !options.proportions.empty()) {
    throw UsageError("--decluster and --proportions both set the proportions; give one of them");
  }
  // Written as a negated range so that NaN, for which both comparisons are false, is refused as
  // well. The upper bound also keeps the rounded value within int: 2147483646.9 still rounds to
  // 2147483647.
  if (options.cellSize && !(*options.cellSize > 0.0 && *options.cellSize < 2147483647.0)) {
    char given[32];
    std::snprintf(given, sizeof given, "%g", *options.cellSize);
    throw UsageError(std::string("--cell-size: ") + given +
                     " is not in the range catfield's parameter file holds (above 0, below 2147483647)");
  }

  // Without --categories the largest count supported is the limit while reading, and the actual
  // count is derived from the grid afterwards.
  LoadedGrid grid = readTrainingGrid(options.input, options.categories.value_or(MAX_CATEGORIES), options.classFile);
  const std::optional<StudyAreaMask> mask = readMaskFor(options, grid);
  // The mask comes before the category count, the pairs and the proportions, so that cells outside
  // the area enter none of them. A category found only out there does not raise the derived count.
  if (mask) clearOutsideArea(grid, mask->columns, mask->rows, &*mask);
  const int categoryCount = options.categories ? *options.categories : derivedCategoryCount(grid, options.input);
  if (options.declusterSize && *options.declusterSize > std::max(grid.columns, grid.rows)) {
    throw UsageError("--decluster: " + std::to_string(*options.declusterSize) + " is not in 1.." +
                     std::to_string(std::max(grid.columns, grid.rows)) +
                     " (a block is at most the grid's larger side)");
  }
  // Looping over pointers to the two maps lets the message tell by address which option the
  // category came from. chooseProportions relies on this range check.
  for (const auto* given : {&options.meanLengths, &options.proportions}) {
    for (const auto& [category, value] : *given) {
      if (category < 1 || category > categoryCount) {
        throw UsageError(std::string(given == &options.meanLengths ? "--mean-length" : "--proportions") +
                         ": category " + std::to_string(category) + " is not in 1.." + std::to_string(categoryCount));
      }
    }
  }

  const PairCounts pairs = countPairs(grid, categoryCount, maxLag);
  std::string proportionsSource = "the shares of the informed cells";
  std::vector<double> proportions = categoryProportions(grid, categoryCount);
  if (options.declusterSize) {
    proportions = declusteredProportions(grid, categoryCount, *options.declusterSize);
    proportionsSource = "declustered shares (blocks of " + std::to_string(*options.declusterSize) + " x " +
                        std::to_string(*options.declusterSize) + " cells)";
  } else if (!options.proportions.empty()) {
    proportions = chooseProportions(proportions, options.proportions);
    // The keys are distinct and were checked against 1..categoryCount, so a full-sized map names
    // every category.
    proportionsSource = options.proportions.size() == static_cast<std::size_t>(categoryCount)
                            ? "given with --proportions"
                            : "given with --proportions, the others in proportion to their shares";
  }
  std::vector<double> lengths;
  std::vector<LengthOrigin> origins;
  std::optional<MeanLengthFit> fitted;
  const bool useModel = modelNeeded(pairs, options.model);
  if (useModel) {
    for (int k = 1; k <= categoryCount; ++k) {
      // The rates divide by 1 - p_k, which would be 0 here. This happens, for example, when just
      // category 2 occurs: the derived count is 2 and the proportions are 0 and 1.
      if (proportions[static_cast<std::size_t>(k - 1)] >= 1.0) {
        throw RunError(
            "reading", options.input, 0,
            "only category " + std::to_string(k) + " occurs, so the model has no transitions; use --model empirical");
      }
    }
    const MeanLengthFit fit = fitMeanLengths(pairs, proportions, options.minPairs, options.meanLengths);
    lengths = fit.lengths;
    origins = fit.origins;
    // Tells which of the two fallback rules of fitMeanLengths applied, so that the warning can
    // name it; a given length counts as much as a fitted one.
    const bool anyFit =
        std::any_of(origins.begin(), origins.end(), [](LengthOrigin o) { return o != LengthOrigin::Fallback; });
    const std::string fallback = anyFit ? "the other categories' lengths scaled by the proportions"
                                        : "half the largest lag, as no category gives a length";
    for (int k = 1; k <= categoryCount; ++k) {
      const auto i = static_cast<std::size_t>(k - 1);
      if (origins[i] != LengthOrigin::Fallback) continue;
      remarks.warn(formatted("category %d %s; using %.4g cells (%s); set it with --mean-length %d=VALUE", k,
                             fallbackReasonText(fit, i, maxLag, options.minPairs).c_str(), lengths[i], fallback.c_str(),
                             k));
    }
    // Kept outside this block because the lag table and the JSON account take a pointer to it;
    // left empty, it gives them a null pointer.
    fitted = fit;
  }
  // When the model is not needed, lengths is empty, so the choice must drop to Empirical, the one
  // that does without them.
  const TransitionEstimate estimate = estimateTransitions(
      pairs, proportions, lengths, useModel ? options.model : ModelChoice::Empirical, options.minPairs);
  // Must come before the zero entries are reported, since that warning refers to the zeros column
  // above it.
  std::cerr << formatLagTable(estimate, pairs, proportionsSource, fitted ? &*fitted : nullptr);
  reportZeroEntries(estimate, pairs, useModel ? options.model : ModelChoice::Empirical, remarks);
  // The JSON file comes last, once what it describes is written.
  const auto writeJson = [&](const TransitionEstimate& written) {
    if (!jsonFile && jsonText == nullptr) return;
    EstimateAccount account;
    account.model = options.model;
    account.modelUsed = useModel;
    account.searchRadius = options.searchRadius;
    account.proportionsSource = proportionsSource;
    account.fit = fitted ? &*fitted : nullptr;
    account.matchProportions = options.matchProportions;
    // Copied when the lambda runs, not when it is defined, so remarks added in between, such as
    // the note on a rounded cell size, are included.
    account.warnings = remarks.warnings;
    account.notes = remarks.notes;
    // Both tables go in: the estimate as made, and the one written, which differs from it when the
    // proportions were matched.
    std::string text = formatEstimateJson(estimate, written, pairs, account);
    if (jsonText != nullptr) {
      *jsonText = std::move(text);
    } else {
      writeFileAtomically(*jsonFile, text, options.force);
    }
  };

  // With no parameter file there are no output settings, so calibration uses the grid's own
  // extents and a cell size of 1.
  if (!options.parameterFile) {
    const TransitionEstimate written = options.matchProportions
                                           ? calibratedTables(estimate, options, grid, mask, grid.columns, grid.rows, 1)
                                           : estimate;
    std::cout << formatProportionsAndMatrices(written);
    // Buffered output can fail as late as the flush, on a full disk for instance, so the stream is
    // tested after it and before any JSON is written.
    std::cout.flush();
    if (!std::cout) throw RunError("writing", "standard output", 0, "cannot write the transitions");
    writeJson(written);
    return;
  }
  RunSettings settings;
  settings.seed = options.seed;
  settings.realizations = options.realizations;
  settings.outputColumns = grid.columns;
  settings.outputRows = grid.rows;
  // Replaces both defaults taken from the grid, or throws.
  if (options.outputSize) parseOutputSize(*options.outputSize, settings.outputColumns, settings.outputRows);
  // Halves round up, and a cell size below one half still names a cell of 1.
  settings.cellSize = options.cellSize ? std::max(1, static_cast<int>(std::floor(*options.cellSize + 0.5)))
                                       : (grid.cellSize > 0 ? grid.cellSize : 1);
  // The note appears when rounding changed the value: 2.5 becomes 3, and 0.3 becomes 1, while 2.0
  // passes silently.
  if (options.cellSize && static_cast<double>(settings.cellSize) != *options.cellSize) {
    remarks.note(formatted("catfield's headers hold whole cell sizes; the parameter file gets %d for --cell-size %g",
                           settings.cellSize, *options.cellSize));
  }
  settings.searchRadius = *options.searchRadius;
  // Calibrated for the output extents and cell size of the run, which may differ from those of the
  // input grid.
  const TransitionEstimate written = options.matchProportions
                                         ? calibratedTables(estimate, options, grid, mask, settings.outputColumns,
                                                            settings.outputRows, settings.cellSize)
                                         : estimate;
  // If this throws, the JSON is not written, so no account is left of a parameter file that was
  // never finished.
  writeFileAtomically(*options.parameterFile, formatParameterFile(written, settings), options.force);
  writeJson(written);
}

}  // namespace

void runTransitions(const TransitionsOptions& options, const std::optional<std::string>& jsonFile) {
  runTransitionsWithJson(options, jsonFile, nullptr);
}

// Only the JSON is returned; the table and remarks still go to standard error, and the transitions
// to standard output or the parameter file.
std::string runTransitionsGivingJson(const TransitionsOptions& options) {
  std::string text;
  runTransitionsWithJson(options, std::nullopt, &text);
  return text;
}

}  // namespace catfield::tools
