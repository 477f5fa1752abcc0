// The scan of a run folder, and the reader of proportions.txt.
// SPDX-License-Identifier: MIT
#include "common/run_folder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "core/capacities.hpp"
#include "core/run_error.hpp"
#include "input/free_format_reader.hpp"
#include "output/grid_fields.hpp"
#include "output/numbered_files.hpp"

namespace catfield::tools {

// Gathers what a run folder holds: its parameters, the names of its output files and, if present,
// the report of proportions. The scan fills one RunFolder step by step, then refuses a folder
// without outputs, and last compares counts and modification times to refuse one that mixes
// several runs. That comparison relies on the fields filled before it, so it has to stay at the
// end. The file readers can also be called on their own, and they report faults as RunError with
// the path.
bool isFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string joinPath(const std::string& folder, const std::string& name) {
  return folder.empty() || folder == "." ? name : folder + "/" + name;
}

namespace {

// Probes each possible number instead of listing the directory, so the names come out in ascending
// order and a gap in the numbering does not end the search. Numbers below 10 get a leading zero: 7
// with the prefix REALIZ looks for REALIZ07.TXT.
std::vector<std::string> numberedFiles(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  for (int number = 1; number <= MAX_NUMBERED_FILES; ++number) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%02d.TXT", prefix.c_str(), number);
    if (isFile(joinPath(folder, name))) names.emplace_back(name);
  }
  return names;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Fixed fields of 8 from `start`; a field of asterisks (a share too wide) reads as NaN.
std::vector<double> readShareFields(const std::string& path, int lineNumber, const std::string& line,
                                    std::size_t start) {
  std::vector<double> values;
  for (std::size_t at = start; at < line.size(); at += 8) {
    const std::string field = trimmed(line.substr(at, 8));
    float value = 0.0F;
    // The asterisks are tested before the parser, which would otherwise be handed text that is no
    // number. An empty field also has no character other than an asterisk, so it is excluded here
    // and left to the parser.
    if (!field.empty() && field.find_first_not_of('*') == std::string::npos) {
      values.push_back(std::nan(""));
    } else if (parseRealValue(field, value)) {
      values.push_back(value);
    } else {
      throw RunError("reading", path, lineNumber, "not a share: " + quoteInputText(field));
    }
  }
  return values;
}

// Where the index of a share line ends. It fills a field of 4, or is written in full when
// its text is longer, with the shares' fields of REAL_FIELD_WIDTH right after it. An index
// in full runs fewer than REAL_FIELD_WIDTH characters past the field of 4, so what the
// line's length beyond that field leaves over a whole number of shares is the rest of it.
std::size_t shareIndexWidth(const std::string& line) {
  constexpr std::size_t FIELD = 4;
  constexpr auto SHARE = static_cast<std::size_t>(REAL_FIELD_WIDTH);
  static_assert(MAX_REALIZATIONS_TEXT.size() < FIELD + SHARE, "an index in full must stay shorter than a share field");
  if (line.size() <= FIELD) return FIELD;
  // With shares 8 wide, a five-digit index and three shares make 5 + 24 = 29 characters; (29 - 4)
  // % 8 = 1, so the index is 5 wide. A padded index with three shares makes 28, leaves 0 over and
  // stays at 4.
  const std::size_t width = FIELD + (line.size() - FIELD) % SHARE;
  const bool allDigits = std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(width),
                                     [](char c) { return c >= '0' && c <= '9'; });
  // The length can also be off because of a stray trailing blank. A padded index then has blanks
  // among its first characters, fails the digit test and keeps the field of 4.
  return allDigits ? width : FIELD;
}

}  // namespace

// Sorts the lines by how they begin: TT for the averages, Valid: for the count, and anything else
// must be a realization's index with its shares. Blank lines are skipped but still counted, so
// that reported line numbers match the file.
ProportionsReport readProportionsReport(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RunError("opening", path, 0, "cannot open the file", std::strerror(errno));
  ProportionsReport report;
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    // The file is opened in binary, so a CRLF ending leaves its carriage return on the line; left
    // there, it would lengthen the line and upset the widths computed from it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (trimmed(line).empty()) continue;
    if (line.rfind("TT", 0) == 0) {
      report.averages = readShareFields(path, lineNumber, line, 2);
    } else if (trimmed(line).rfind("Valid:", 0) == 0) {
      std::int32_t valid = 0;
      const std::string text = trimmed(trimmed(line).substr(6));
      if (!parseIntegerValue(text, valid))
        throw RunError("reading", path, lineNumber, "not a count: " + quoteInputText(text));
      // Stays unset when the file has no such line, which scanRunFolder takes as the mark of a
      // report cut short.
      report.validCount = valid;
    } else {
      std::int32_t index = 0;
      const std::size_t width = shareIndexWidth(line);
      if (line.size() < width || !parseIntegerValue(trimmed(line.substr(0, width)), index)) {
        throw RunError("reading", path, lineNumber, "not a share line: " + quoteInputText(line));
      }
      report.realizations.push_back({index, readShareFields(path, lineNumber, line, width)});
    }
  }
  return report;
}

void readParameterFile(const std::string& path, RunParameters& parameters, TransitionTable& transitions) {
  std::FILE* raw = std::fopen(path.c_str(), "rb");
  if (raw == nullptr) throw RunError("opening", path, 0, "cannot open the file", std::strerror(errno));
  // Owns the stream from here on, so it is closed even when the reader throws. It is declared
  // before the reader and therefore outlives it.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(raw, &std::fclose);
  FreeFormatReader reader(stream.get(), path);
  readParametersFrom(reader, parameters, transitions);
}

int categoryCountOfParameters(const std::string& path) {
  RunParameters parameters;
  auto transitions = std::make_unique<TransitionTable>();
  readParameterFile(path, parameters, *transitions);
  return parameters.categoryCount;
}

namespace {

// The modification time of the entry at `path`, or none when there is none.
std::optional<struct timespec> modificationTime(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return status.st_mtim;
}

bool earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

// Makes three independent tests and returns one phrase for each that finds something; an empty
// result means no sign was found. A test whose input is absent is passed over.
std::vector<std::string> signsOfSeveralRuns(const RunFolder& folder) {
  std::vector<std::string> signs;
  const auto listed = [](const std::vector<std::string>& names, std::size_t from) {
    // `from` is a position in the list, not a file number: with 8 categories and 10 maps, the
    // ninth and tenth names are listed. Callers first check that the list is longer than `from`.
    return describeNumberedFiles(
        std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(from), names.end()));
  };
  if (folder.parameters) {
    // A negative count is raised to 0 first, as the conversion to an unsigned type would turn it
    // into a huge number that no list exceeds.
    const auto categories = static_cast<std::size_t>(std::max(folder.parameters->categoryCount, 0));
    if (folder.probabilityFiles.size() > categories) {
      signs.push_back(
          std::to_string(folder.probabilityFiles.size()) + " probability maps for the " + std::to_string(categories) +
          " categories of PARAMETERS.TXT: " + listed(folder.probabilityFiles, categories) + " are beyond them");
    }
  }
  if (folder.proportions && !folder.proportions->realizations.empty()) {
    const std::size_t counted = folder.proportions->realizations.size();
    if (folder.realizationFiles.size() > counted) {
      signs.push_back(
          std::to_string(folder.realizationFiles.size()) + " realization files for the " + std::to_string(counted) +
          " realizations proportions.txt counts: " + listed(folder.realizationFiles, counted) + " are beyond them");
    }
  }
  // Outputs written before an input changed were made from other inputs.
  std::optional<struct timespec> newestInput;
  std::string newestInputName;
  for (const char* input : {"PARAMETERS.TXT", "SAMPLES.TXT", "MASK.TXT"}) {
    const auto time = modificationTime(joinPath(folder.path, input));
    // Inputs that do not exist are skipped, and of two with equal times the first in the list
    // keeps its name.
    if (time && (!newestInput || earlier(*newestInput, *time))) {
      newestInput = time;
      newestInputName = input;
    }
  }
  if (newestInput) {
    std::vector<std::string> older;
    std::vector<std::string> outputs = folder.realizationFiles;
    outputs.insert(outputs.end(), folder.probabilityFiles.begin(), folder.probabilityFiles.end());
    if (folder.hasMostProbable) outputs.emplace_back("OPCON.TXT");
    if (folder.hasMaximumProbability) outputs.emplace_back("maxprob.TXT");
    for (const std::string& name : outputs) {
      const auto time = modificationTime(joinPath(folder.path, name));
      // Only a strictly older output counts, so one with the same time stamp as the newest input
      // is accepted.
      if (time && earlier(*time, *newestInput)) older.push_back(name);
    }
    if (!older.empty()) signs.push_back(describeNumberedFiles(older) + " are older than " + newestInputName);
  }
  return signs;
}

RunFolder scanRunFolder(const std::string& path, bool readProportions) {
  RunFolder folder;
  folder.path = path;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    throw RunError("opening", path, 0, "not a folder", std::strerror(errno));
  }
  const std::string parameterPath = joinPath(path, "PARAMETERS.TXT");
  if (isFile(parameterPath)) {
    RunParameters parameters;
    auto transitions = std::make_unique<TransitionTable>();
    readParameterFile(parameterPath, parameters, *transitions);
    folder.parameters = parameters;
  }
  folder.hasMostProbable = isFile(joinPath(path, "OPCON.TXT"));
  folder.hasMaximumProbability = isFile(joinPath(path, "maxprob.TXT"));
  folder.probabilityFiles = numberedFiles(path, "PROBAB");
  folder.realizationFiles = numberedFiles(path, "REALIZ");
  if (isFile(joinPath(path, "proportions.txt"))) {
    if (readProportions) {
      // Here a report that cannot be read ends the scan with its RunError, since the caller asked
      // for its contents.
      folder.proportions = readProportionsReport(joinPath(path, "proportions.txt"));
    } else {
      // A command that does not show the report reads it only to count the run's
      // realizations for the check of several runs below:
      // one it cannot read, or one cut short before its count of valid realizations, blocks nothing.
      try {
        ProportionsReport report = readProportionsReport(joinPath(path, "proportions.txt"));
        if (report.validCount) folder.proportions = std::move(report);
      } catch (const RunError&) {}
    }
  }
  // A parameter file or a proportions report alone does not make a run folder; at least one grid
  // output must exist.
  if (!folder.hasMostProbable && !folder.hasMaximumProbability && folder.probabilityFiles.empty() &&
      folder.realizationFiles.empty()) {
    throw RunError(
        "reading", path, 0,
        "the folder holds no output of a catfield run (no OPCON.TXT, maxprob.TXT, PROBABnn.TXT or REALIZnn.TXT)");
  }
  const std::vector<std::string> signs = signsOfSeveralRuns(folder);
  if (!signs.empty()) {
    std::string message = "the folder holds the outputs of more than one run, which would be mixed:";
    for (const std::string& sign : signs) message += " " + sign + ";";
    message +=
        " keep one run in the folder (move the other run's files to a folder of their own, or remove them),"
        " or run catfield in an empty folder";
    throw RunError("reading", path, 0, message);
  }
  return folder;
}

}  // namespace catfield::tools
