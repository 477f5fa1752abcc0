// The library's run: inputs as values checked by the program's readers, a run in memory, and the files of a result.
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "app/realization_pipeline.hpp"
#include "catfield/catfield.hpp"
#include "core/capacities.hpp"
#include "core/file_operations.hpp"
#include "core/lags.hpp"
#include "core/processor_count.hpp"
#include "core/run_error.hpp"
#include "core/stop_request.hpp"
#include "input/free_format_reader.hpp"
#include "input/parameter_file_writer.hpp"
#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"
#include "input/study_area_mask.hpp"
#include "output/aggregation.hpp"
#include "output/file_publishing.hpp"
#include "output/grid_bands.hpp"
#include "output/grid_layout.hpp"
#include "output/numbered_files.hpp"
#include "output/output_errors.hpp"
#include "output/output_file.hpp"
#include "output/proportions_report.hpp"
#include "output/text_rendering.hpp"

namespace catfield {

namespace {

// Stands in error messages where a file name would be, for inputs that were passed as values.
constexpr const char* IN_MEMORY = "the inputs";

[[noreturn]] void failInputs(const std::string& message) {
  throw RunError(ErrorKind::Input, "checking", IN_MEMORY, 0, message);
}

void appendIntegers(std::string& text, std::initializer_list<long long> values) {
  // The separator is empty only before the first value, so {3, 7, 10} gives "3 7 10" and a
  // newline, with no space at either end.
  const char* separator = "";
  for (long long value : values) {
    text += separator;
    text += std::to_string(value);
    separator = " ";
  }
  text += '\n';
}

// The extents that the value vectors must match; checked here only where the readers
// would otherwise read values across the rows and report them confusingly.
void checkSizes(const Inputs& inputs) {
  const Parameters& p = inputs.parameters;
  const int n = p.categoryCount;
  // A category count out of range says nothing about the right sizes, so the comparison is skipped
  // for it. Within range it prevents shifts: with 3 categories and 2 proportions, the reader would
  // take the first matrix's lag as the third proportion.
  if (n >= 1 && n <= MAX_CATEGORIES) {
    if (p.proportions.size() != static_cast<std::size_t>(n)) {
      failInputs("there are " + std::to_string(p.proportions.size()) + " proportions for " + std::to_string(n) +
                 " categories; there must be one per category");
    }
    for (const auto& [lag, matrix] : p.transitions) {
      // Each matrix is stored flat, so its size must be the square of the category count: 9 values
      // for 3 categories.
      if (matrix.size() != static_cast<std::size_t>(n) * static_cast<std::size_t>(n)) {
        failInputs("the transition matrix of lag " + std::to_string(lag) + " holds " + std::to_string(matrix.size()) +
                   " values; it must hold " + std::to_string(n) + " x " + std::to_string(n));
      }
    }
  }
  // The product is formed in 64 bits because two valid int extents can exceed 32 bits: 100000 x
  // 100000 is 10000000000.
  const long long cells = static_cast<long long>(inputs.sampleColumns) * inputs.sampleRows;
  if (inputs.sampleColumns >= 1 && inputs.sampleRows >= 1 && cells <= MAX_SAMPLE_CELLS) {
    if (inputs.samples.size() != static_cast<std::size_t>(cells)) {
      failInputs("the sample grid of " + std::to_string(inputs.sampleColumns) + " x " +
                 std::to_string(inputs.sampleRows) + " cells holds " + std::to_string(inputs.samples.size()) +
                 " values; it must hold one per cell");
    }
    // An empty mask means that there is none, so only a mask with values is measured against the
    // grid.
    if (!inputs.mask.empty() && inputs.mask.size() != static_cast<std::size_t>(cells)) {
      failInputs("the mask holds " + std::to_string(inputs.mask.size()) + " values for a sample grid of " +
                 std::to_string(cells) + " cells; it must hold one per cell");
    }
  }
}

// The layout of SAMPLES.TXT and MASK.TXT: the extents, two ignored integers, a row a line.
template <typename Value>
std::string gridText(int columns, int rows, const std::vector<Value>& values) {
  std::string text;
  appendIntegers(text, {columns, rows});
  appendIntegers(text, {0, 0});
  // Two characters per value, a digit and its separator, which is exact for one-digit values;
  // longer numbers make the string grow as needed.
  text.reserve(text.size() + values.size() * 2);
  // Kept at 1 or more for the remainder below, since this text is also made for extents that the
  // reader has yet to judge.
  const auto width = static_cast<std::size_t>(std::max(columns, 1));
  for (std::size_t i = 0; i < values.size(); ++i) {
    text += std::to_string(static_cast<long long>(values[i]));
    // With 3 columns the third, sixth and ninth values end a line, and the others are followed by
    // a space.
    text += (i + 1) % width == 0 ? '\n' : ' ';
  }
  return text;
}

// Reads `text` as the file `name` with the program's reader.
template <typename Read>
void readText(const std::string& text, const std::string& name, Read read) {
  // The stream reads the string's own memory, so text must outlive it. Mode "rb" never writes,
  // which makes the const_cast harmless. The length is at least 1 because fmemopen may refuse 0;
  // for an empty string that one byte is the terminating null. The deleter closes the stream when
  // a reader throws too.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(
      ::fmemopen(const_cast<char*>(text.data()), std::max<std::size_t>(text.size(), 1), "rb"), &std::fclose);
  // A stream that cannot be opened is treated as a lack of memory, which simulate reports as a
  // RunError.
  if (!stream) throw std::bad_alloc();
  FreeFormatReader reader(stream.get(), name);
  read(reader);
}

// The inputs as the run holds them, made by the program's readers from the text that
// writeInputs would write: the same checks, the same messages.
void parseInputs(const Inputs& inputs, RunInputs& run, int readThreads = availableProcessorCount()) {
  checkSizes(inputs);
  readText(formatParameterFile(inputs.parameters), PARAMETERS_FILE,
           [&](FreeFormatReader& reader) { readParametersFrom(reader, run.parameters, run.transitions); });
  readText(gridText(inputs.sampleColumns, inputs.sampleRows, inputs.samples), SAMPLES_FILE,
           [&](FreeFormatReader& reader) {
             readSamplesFrom(reader, run.parameters.categoryCount, run.samples, readThreads);
           });
  if (!inputs.mask.empty()) {
    StudyAreaMask mask;
    readText(gridText(inputs.sampleColumns, inputs.sampleRows, inputs.mask), MASK_FILE, [&](FreeFormatReader& reader) {
      readMaskFrom(reader, run.samples.sampleColumns, run.samples.sampleRows, mask);
    });
    run.mask = std::move(mask);
  }
}

// The lags as a reader counts them: "1 to 5, 7 and 9 to 11".
std::string describeLags(const std::vector<int>& lags) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < lags.size();) {
    std::size_t last = i;
    while (last + 1 < lags.size() && lags[last + 1] == lags[last] + 1) ++last;
    parts.push_back(last == i ? std::to_string(lags[i])
                              : std::to_string(lags[i]) + " to " + std::to_string(lags[last]));
    i = last + 1;
  }
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text.empty() ? "none" : text;
}

// Transition tables that leave out a lag the neighbours can have: a cell with such a
// neighbour cannot be drawn, and every realization that meets one is invalid. Every lag from 1 to that of the window's
// corner, clipped to the sample grid, occurs (the distances to a row's cells step by less than one). The run in a
// folder reads such tables as the program always has; a grid with no cell to simulate draws none.
void checkLagsReachRadius(const RunInputs& run) {
  const RunParameters& p = run.parameters;
  const SampleGrid& samples = run.samples;
  if (p.searchRadius <= 1 || samples.sampleColumns < 1 || samples.sampleRows < 1) return;
  const std::int64_t reach = std::int64_t{p.searchRadius} - 1;
  const std::int64_t dx = std::min<std::int64_t>(reach, samples.sampleColumns - 1);
  const std::int64_t dy = std::min<std::int64_t>(reach, samples.sampleRows - 1);
  const int largest = std::min(lagOfSquaredDistance(dx * dx + dy * dy), MAX_LAG_INDEX);
  std::vector<int> held;
  std::vector<int> missing;
  for (int lag = 1; lag <= MAX_LAG_INDEX; ++lag) {
    const bool has = run.transitions.matrix(lag) != nullptr;
    if (has) held.push_back(lag);
    if (!has && lag <= largest) missing.push_back(lag);
  }
  if (missing.empty()) return;
  bool anyToSimulate = false;
  for (int row = 1; row <= samples.sampleRows && !anyToSimulate; ++row) {
    for (int column = 1; column <= samples.sampleColumns && !anyToSimulate; ++column) {
      const std::int32_t value = samples.sampleValue(column, row);
      anyToSimulate = (value == 0 || value == NODATA_VALUE) && (!run.mask || run.mask->contains(column, row));
    }
  }
  if (!anyToSimulate) return;
  failInputs("the search radius of " + std::to_string(p.searchRadius) + " reaches neighbours at lags 1 to " +
             std::to_string(largest) + " on this sample grid, and the transition tables hold lags " +
             describeLags(held) + ": " + (missing.size() == 1 ? "lag " : "lags ") + describeLags(missing) +
             (missing.size() == 1 ? " has" : " have") +
             " no table, so no cell with a neighbour that far could be drawn");
}

// The way back from parseInputs: turns what the readers produce into the library's plain values.
// readInputs ends with it.
Inputs publicInputs(const RunParameters& p, const TransitionTable& transitions, const SampleGrid& samples,
                    const std::optional<StudyAreaMask>& mask) {
  Inputs inputs;
  Parameters& q = inputs.parameters;
  q.categoryCount = p.categoryCount;
  q.seed = p.seed;
  q.realizationCount = p.realizationCount;
  q.outputColumns = p.outputColumns;
  q.outputRows = p.outputRows;
  q.cellSize = p.cellSize;
  q.searchRadius = p.searchRadius;
  // Only the first categoryCount entries are taken, so the result has the one proportion per
  // category that checkSizes asks for.
  q.proportions.assign(p.proportions.begin(), p.proportions.begin() + p.categoryCount);
  // slotOfLag is indexed by lag and the walk starts at lag 1. A lag without a matrix yields null
  // and gets no entry, so the map holds just the lags that are present.
  for (std::size_t lag = 1; lag < transitions.slotOfLag.size(); ++lag) {
    const float* matrix = transitions.matrix(static_cast<int>(lag));
    if (matrix != nullptr) q.transitions[static_cast<int>(lag)].assign(matrix, matrix + transitions.matrixSize());
  }
  inputs.sampleColumns = samples.sampleColumns;
  inputs.sampleRows = samples.sampleRows;
  inputs.samples = samples.values;
  // Without a mask the vector stays empty, the form that parseInputs and writeInputFiles take as
  // no mask.
  if (mask) inputs.mask = mask->inside;
  return inputs;
}

// Runs `work`, turning a failure to get memory, or to start a thread (which the system
// refuses when the process's memory or threads run short), into the run's memory error.
template <typename Work>
auto withinMemory(Work work) -> decltype(work()) {
  const auto outOfMemory = [] { return RunError("allocating", "memory", 0, "the run ran out of memory"); };
  try {
    return work();
  } catch (const std::bad_alloc&) {
    throw outOfMemory();
  } catch (const std::system_error& error) {
    if (error.code() != std::errc::resource_unavailable_try_again) throw;
    throw outOfMemory();
  }
}

// Empty text means that there is nothing to report, so callers can pass on the result of a warning
// function without testing it.
void warn(const WarningHandler& handler, const std::string& text) {
  if (handler && !text.empty()) handler(text);
}

// The bytes of the summaries of such a run: per output cell N probabilities, the most
// probable category and its probability; per realization its validity and N shares.
std::int64_t summariesBytes(const RunParameters& p) {
  // Computed in 64 bits, with negative extents counted as zero. For 3 categories, 100 x 50 cells
  // and 10 realizations it is 5000 x 17 + 10 x 13 = 85130 bytes. The terms follow the vectors that
  // summariesOf fills, so a new vector there belongs here too.
  const std::int64_t cells = static_cast<std::int64_t>(std::max(p.outputColumns, 0)) * std::max(p.outputRows, 0);
  const std::int64_t n = std::max(p.categoryCount, 0);
  const std::int64_t realizations = std::max(p.realizationCount, 0);
  return cells * (n * 4 + 1 + 4) + realizations * (1 + n * 4);
}

Summaries summariesOf(const RunAggregates& aggregates, const std::vector<std::uint8_t>& valid) {
  Summaries s;
  const int n = aggregates.categoryCount;
  s.categoryCount = n;
  s.columns = aggregates.outputColumns;
  s.rows = aggregates.outputRows;
  s.realizationCount = aggregates.realizationCount;
  s.validCount = aggregates.validCount;
  const auto cells = static_cast<std::size_t>(s.columns) * static_cast<std::size_t>(s.rows);
  // One full grid per category, laid end to end. Category 2 in column 3 of row 2 of a grid with 4
  // columns and 2 rows is at index 1 x 8 + 6 = 14. writeResultFiles relies on this layout.
  s.probabilities.resize(cells * static_cast<std::size_t>(n));
  s.mostProbable.resize(cells);
  s.maxProbability.resize(cells);
  // Counts cells row by row from 0, while the aggregate functions take rows, columns and
  // categories that start at 1.
  std::size_t at = 0;
  for (int row = 1; row <= s.rows; ++row) {
    for (int column = 1; column <= s.columns; ++column, ++at) {
      for (int k = 1; k <= n; ++k) {
        s.probabilities[static_cast<std::size_t>(k - 1) * cells + at] = cellProbability(aggregates, k, column, row);
      }
      const CellSummary summary = cellSummary(aggregates, column, row);
      s.mostProbable[at] = static_cast<std::uint8_t>(summary.category);
      s.maxProbability[at] = summary.probability;
    }
  }
  s.valid = valid;
  s.shares = aggregates.shares;
  const auto averages = averageShares(aggregates.shares.data(), aggregates.realizationCount, n, aggregates.validCount);
  // Keeps the first n averages, one for each category of this run.
  s.averageShares.assign(averages.begin(), averages.begin() + n);
  return s;
}

void writeInputFiles(const Inputs& inputs, const std::string& folder) {
  const ScopedRunFolder inFolder(folder);
  const auto write = [](const std::string& name, const std::string& text) {
    OutputFile file = OutputFile::openOrCreateFile(name);
    file.buffer() = text;
    file.close();
  };
  write(PARAMETERS_FILE, formatParameterFile(inputs.parameters));
  write(SAMPLES_FILE, gridText(inputs.sampleColumns, inputs.sampleRows, inputs.samples));
  if (!inputs.mask.empty()) {
    write(MASK_FILE, gridText(inputs.sampleColumns, inputs.sampleRows, inputs.mask));
  } else if (fileExists(MASK_FILE) && fileops::unlink(MASK_FILE.c_str()) != 0) {
    const int error = errno;
    throw RunError(ErrorKind::Output, "writing", MASK_FILE, 0,
                   "the mask of earlier inputs cannot be removed, so the folder does not hold these inputs",
                   std::strerror(error));
  }
}

[[noreturn]] void failResult(const std::string& message) {
  throw RunError(ErrorKind::Input, "checking", "the result", 0, message);
}

// The files are written from the arrays without further bounds, so each must have the
// length a run of these parameters gives it; checked before the first file is made, so
// that a refused result leaves the folder as it was.
void checkResult(const Parameters& p, const std::vector<std::vector<std::uint8_t>>& realizations,
                 const Summaries& summaries) {
  const int n = p.categoryCount;
  // The proportions report holds the averages of at most MAX_CATEGORIES categories.
  if (n < 1 || n > MAX_CATEGORIES) {
    failResult("categoryCount " + std::to_string(n) + " is not allowed; a run has 1 to " +
               std::string(MAX_CATEGORIES_TEXT) + " categories");
  }
  const int columns = std::max(p.outputColumns, 0);
  const int rows = std::max(p.outputRows, 0);
  const int realizationCount = std::max(p.realizationCount, 0);
  const auto cells = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  if (summaries.columns != columns || summaries.rows != rows || summaries.categoryCount != n) {
    failResult("the summaries cover " + std::to_string(summaries.columns) + " x " + std::to_string(summaries.rows) +
               " cells of " + std::to_string(summaries.categoryCount) + " categories, the parameters " +
               std::to_string(columns) + " x " + std::to_string(rows) + " of " + std::to_string(n));
  }
  if (summaries.realizationCount != realizationCount ||
      realizations.size() != static_cast<std::size_t>(realizationCount)) {
    failResult("the summaries are of " + std::to_string(summaries.realizationCount) + " realizations and " +
               std::to_string(realizations.size()) + " are given; the parameters ask for " +
               std::to_string(realizationCount));
  }
  for (std::size_t r = 0; r < realizations.size(); ++r) {
    if (realizations[r].size() != cells) {
      failResult("realization " + std::to_string(r + 1) + " holds " + std::to_string(realizations[r].size()) +
                 " cells; the output area has " + std::to_string(cells));
    }
  }
  const auto categories = static_cast<std::size_t>(n);
  const auto perRealization = static_cast<std::size_t>(realizationCount);
  const struct {
    const char* name;
    std::size_t size;
    std::size_t expected;
  } arrays[] = {
      {"probabilities", summaries.probabilities.size(), cells * categories},
      {"mostProbable", summaries.mostProbable.size(), cells},
      {"maxProbability", summaries.maxProbability.size(), cells},
      {"valid", summaries.valid.size(), perRealization},
      {"shares", summaries.shares.size(), perRealization * categories},
      {"averageShares", summaries.averageShares.size(), categories},
  };
  for (const auto& array : arrays) {
    if (array.size != array.expected) {
      failResult("the summaries' " + std::string(array.name) + " hold " + std::to_string(array.size) + " values; " +
                 std::to_string(n) + " categories over " + std::to_string(columns) + " x " + std::to_string(rows) +
                 " cells and " + std::to_string(realizationCount) + " realizations give " +
                 std::to_string(array.expected));
    }
  }
  int validFlags = 0;
  for (const std::uint8_t flag : summaries.valid) {
    if (flag > 1) failResult("a realization's valid flag is " + std::to_string(flag) + "; it must be 0 or 1");
    validFlags += flag;
  }
  if (summaries.validCount != validFlags) {
    failResult("the summaries count " + std::to_string(summaries.validCount) + " valid realizations, their flags " +
               std::to_string(validFlags));
  }
}

// The result's files are written complete into a staging folder beside their targets and
// then published together, so that the folder holds either the whole result or, should
// anything fail or a stop come, exactly what it held before. Names are taken as the
// program takes them: the first free numbered names (a realization or category without
// one gets no file), and OPCON.TXT and maxprob.TXT only where no entry has them yet.
void writeResultFiles(const std::string& folder, const Parameters& p,
                      const std::vector<std::vector<std::uint8_t>>& realizations, const Summaries& summaries) {
  std::vector<std::string> realizationNames;
  std::vector<std::string> probabilityNames;
  {
    const ScopedRunFolder inFolder(folder);
    for (const std::string& name : {MOST_PROBABLE_FILE, MAX_PROBABILITY_FILE}) {
      if (fileExists(name)) {
        throw RunError(ErrorKind::Output, "opening", name, 0,
                       "the file exists already and is not overwritten; the folder is unchanged",
                       std::strerror(EEXIST));
      }
    }
    realizationNames = findFreeNumberedNames(REALIZATION_PREFIX, static_cast<int>(realizations.size()));
    probabilityNames = findFreeNumberedNames(PROBABILITY_PREFIX, p.categoryCount);
  }
  // The file set works on paths from the working directory.
  const auto inFolder = [&folder](const std::string& name) {
    return folder.empty() || folder == "." ? name : folder + "/" + name;
  };
  const int columns = std::max(p.outputColumns, 0);
  const int rows = std::max(p.outputRows, 0);

  // The names were checked just now; replacing lets proportions.txt be replaced as the
  // program replaces it, and keeps each earlier file aside until the set is in place.
  FileSet set(true);
  const std::string staging = set.temporaryFolderBeside(inFolder(PROPORTIONS_FILE));
  const auto staged = [&](const std::string& name, std::size_t rowBytes, const auto& appendRows) {
    const std::string path = staging + "/" + name;
    OutputFile file = OutputFile::createNewFile(path);
    writeGridFile({&file, p.outputColumns, p.outputRows, p.cellSize, rowBytes, appendRows}, 1);
    set.addFile(inFolder(name), path);
  };
  for (std::size_t r = 0; r < realizationNames.size(); ++r) {
    const ByteGridView realization{realizations[r].data(), columns, rows};
    staged(realizationNames[r], categoryRowBytes(columns), [&](std::string& text, int first, int last) {
      for (int row = first; row <= last; ++row) appendByteGridRow(text, realization, row, columns);
    });
  }
  // The summary files in the order and the bytes of the program's, from the arrays.
  const SummaryArrays arrays{columns, rows, summaries.probabilities.data(), summaries.mostProbable.data(),
                             summaries.maxProbability.data()};
  for (const SummaryFile& summary : summaryFiles(p.categoryCount)) {
    const bool map = summary.kind == SummaryKind::ProbabilityMap;
    if (map && static_cast<std::size_t>(summary.category) > probabilityNames.size()) continue;
    staged(map ? probabilityNames[static_cast<std::size_t>(summary.category - 1)] : summaryFileName(summary),
           summaryRowBytes(summary, columns),
           [&](std::string& text, int first, int last) { appendSummaryRows(text, summary, arrays, first, last); });
  }
  {
    const ScopedRunFolder inStaging(staging);
    writeProportionsReport(summaries.shares.data(), summaries.realizationCount, summaries.categoryCount,
                           summaries.validCount);
  }
  set.addFile(inFolder(PROPORTIONS_FILE), staging + "/" + PROPORTIONS_FILE);
  set.publish();
}

}  // namespace

// The samples reader needs the category count and the mask reader the sample extents, so the three
// files are read in this order. A folder without a mask gives an empty mask vector.
Inputs readInputs(const std::string& folder) {
  const ScopedRunFolder inFolder(folder);
  RunParameters parameters;
  TransitionTable transitions;
  SampleGrid samples;
  readParameters(parameters, transitions);
  readSamples(parameters.categoryCount, samples);
  const std::optional<StudyAreaMask> mask = readMaskIfPresent(samples.sampleColumns, samples.sampleRows);
  return publicInputs(parameters, transitions, samples, mask);
}

InputLimits inputLimits() { return {MAX_CATEGORIES, MAX_GRID_SIDE, MAX_REALIZATIONS, MAX_LAG_INDEX}; }

// Parses into a run that is thrown away: a normal return means that the readers accepted the
// inputs, and a refusal arrives as their exception.
void checkInputs(const Inputs& inputs) {
  RunInputs run;
  parseInputs(inputs, run);
}

void checkTablesReachRadius(const Inputs& inputs) {
  RunInputs run;
  parseInputs(inputs, run);
  checkLagsReachRadius(run);
}

void writeInputs(const Inputs& inputs, const std::string& folder) {
  // Checks the sizes before the folder is touched. The values themselves are not put through the
  // readers here; checkInputs does that.
  checkSizes(inputs);
  writingOutputs([&] { writeInputFiles(inputs, folder); });
}

void writeRunFiles(const std::string& folder, const Parameters& p,
                   const std::vector<std::vector<std::uint8_t>>& realizations, const Summaries& summaries) {
  checkResult(p, realizations, summaries);
  withinMemory([&] { writingOutputs([&] { writeResultFiles(folder, p, realizations, summaries); }); });
}

// Cuts a realization to the output area, or pads it with zeros where it is smaller. A grid of 5
// columns and 4 rows, asked for as 3 columns and 6 rows, gives the first 3 cells of its 4 rows and
// then two rows of zeros.
std::vector<std::uint8_t> outputAreaCells(const RealizationView& realization, int columns, int rows) {
  columns = std::max(columns, 0);
  rows = std::max(rows, 0);
  std::vector<std::uint8_t> cells(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0);
  const int copiedColumns = std::min(columns, realization.columns);
  // Goes row by row because the two grids can differ in width, so a row starts at a different
  // offset in each.
  for (int row = 0; row < std::min(rows, realization.rows); ++row) {
    std::memcpy(cells.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(columns),
                realization.cells + static_cast<std::size_t>(row) * static_cast<std::size_t>(realization.columns),
                static_cast<std::size_t>(std::max(copiedColumns, 0)));
  }
  return cells;
}

Summaries simulate(const Inputs& inputs, const RunOptions& options) {
  const ScopedStopFlag stop(options.stop);
  return withinMemory([&] {
    RunInputs run;
    // The samples are read on no more threads than the caller gave the run.
    parseInputs(inputs, run,
                options.threads > 0 ? std::min(options.threads, availableProcessorCount()) : availableProcessorCount());
    run.composeFiles = false;
    run.resultBytes = summariesBytes(run.parameters);
    prepareInputs(run, false);
    warn(options.warning, ignoredSamplesWarning(run));
    const RunParameters& p = run.parameters;
    const LocalRealizations local{1, 1, std::max(p.realizationCount, 0)};
    const int threads = workerCountFor(run, options.threads, local, static_cast<bool>(options.whileWaiting));
    RunAggregates aggregates = makeAggregates(run);
    std::vector<std::uint8_t> valid(static_cast<std::size_t>(local.count), 0);
    produceRealizations(
        run, threads, local,
        [&](RealizationSlot& slot) {
          const int r = slot.realizationIndex;
          const bool isValid = accumulateRealization(aggregates, realizationOf(run, slot), r, slot.threads);
          valid[static_cast<std::size_t>(r - 1)] = isValid ? 1 : 0;
          if (options.onRealization) {
            RealizationView view;
            view.index = r;
            view.valid = isValid;
            view.categoryCount = p.categoryCount;
            view.cells = slot.workspace.categories.data();
            view.columns = run.samples.sampleColumns;
            view.rows = run.samples.sampleRows;
            view.shares = aggregates.shareRow(r);
            options.onRealization(view);
          }
          if (options.progress) options.progress(r, local.count);
        },
        options.whileWaiting);
    run.tables = FastPassTables{};
    throwIfStopRequested();
    // In memory the summaries are arrays, not the program's files: the warning names them so.
    if (aggregates.validCount == 0) {
      warn(options.warning,
           "no realization was valid; the probabilities, the most probable categories, their probability and the "
           "average shares carry no information");
    }
    return summariesOf(aggregates, valid);
  });
}

}  // namespace catfield
