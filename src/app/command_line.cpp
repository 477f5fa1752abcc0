// The program's arguments: none for a run, or a request for the help or the version.
// SPDX-License-Identifier: MIT
#include "app/command_line.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/capacities.hpp"
#include "core/run_error.hpp"
#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"
#include "input/study_area_mask.hpp"
#include "output/aggregation.hpp"
#include "output/numbered_files.hpp"
#include "output/proportions_report.hpp"

namespace catfield {

namespace {

// The help text states this status as a literal 2, so the two must be changed together.
constexpr int EXIT_USAGE = 2;
// Opens the help and also follows the refusal message. It ends its own line, so the text after it
// starts on a new one.
constexpr const char* USAGE = "usage: catfield [--help | --version]\n";

// One row of a table in the help: the file's name and the description printed beside it.
struct FileLine {
  std::string name;
  std::string what;
};

// The files under the names the run itself uses, each with a line on what it holds.
std::string fileTable(const std::vector<FileLine>& files) {
  std::string text;
  for (const FileLine& file : files) {
    std::string name = "  " + file.name;
    // Pads the name so that descriptions start after 19 characters. "  MASK.TXT" has 10 characters
    // and gets 9 spaces. A name too long for the column is not cut: with the indent at 20
    // characters, it grows to 21, which leaves one space before the description.
    name.resize(std::max<std::size_t>(name.size() + 1, 19), ' ');
    text += name + file.what + "\n";
  }
  return text;
}

// File names and the highest number come from the constants the run uses, so renaming a file there
// changes the help too. The sentences around them are fixed text and must be kept in step with the
// run's behaviour by hand.
std::string helpText() {
  return std::string(USAGE) +
         "\n"
         "Simulates a categorical field on a grid. Started without arguments, catfield works in the\n"
         "current folder. It reads\n" +
         fileTable({
             {PARAMETERS_FILE, "the run's settings, the proportions and the transition matrices by lag"},
             {SAMPLES_FILE, "the grid of sampled categories (0 or -9999: a cell to simulate)"},
             {MASK_FILE, "optional: the study area (1 inside, 0 outside)"},
         }) +
         "and writes into the same folder\n" +
         fileTable({
             {REALIZATION_PREFIX + "nn.TXT",
              "each realization, under the first free number from 01 to " + std::string(MAX_NUMBERED_FILES_TEXT)},
             {PROBABILITY_PREFIX + "nn.TXT", "each category's probability over the valid realizations"},
             {MOST_PROBABLE_FILE, "the most probable category of each cell"},
             {MAX_PROBABILITY_FILE, "that category's probability"},
             {PROPORTIONS_FILE, "each category's share in every realization and on average"},
         }) +
         PROPORTIONS_FILE + " is replaced; no other file is overwritten: an existing " + MOST_PROBABLE_FILE + " or\n" +
         MAX_PROBABILITY_FILE +
         " ends the run with an error once the realizations and probability maps are\n"
         "written. A missing " +
         PARAMETERS_FILE + " or " + SAMPLES_FILE +
         " is created empty.\n"
         "The progress lines and the stop message go to the standard output, warnings and error\n"
         "reports to the standard error stream.\n"
         "\n"
         "Exit status: 0 after a complete run, 1 after an error report, 2 for an argument it does not\n"
         "take, 128 + the signal's number when SIGINT, SIGTERM or SIGHUP stopped the run.\n"
         "\n"
         "  -h, --help       print this help\n"
         "  --version        print the version\n"
         "\n"
         "The inputs' format, the outputs' layouts, the companion tools and the library: README.md at\n"
         "the root of catfield's source tree.\n";
}

// A null stream is skipped, so a caller without an output or error stream still gets the right
// status.
void show(std::FILE* stream, const std::string& text) {
  if (stream != nullptr) std::fputs(text.c_str(), stream);
}

}  // namespace

// An empty result tells the caller that there was nothing to answer and the run may start. A
// number means the command line has been dealt with and is the exit status to end with.
std::optional<int> answerCommandLine(int argc, const char* const* argv, const char* version, std::FILE* out,
                                     std::FILE* errors) {
  // Also covers an argc of 0, so argv[1] is read only when it exists.
  if (argc <= 1) return std::nullopt;
  const std::string first = argv[1];
  // The request has to stand alone. "--help --version" has an argc of 3, matches neither test and
  // is refused below as 2 arguments.
  if (argc == 2 && (first == "--help" || first == "-h")) {
    show(out, helpText());
    return 0;
  }
  if (argc == 2 && first == "--version") {
    show(out, std::string("catfield ") + version + "\n");
    return 0;
  }
  // An argument is shown quoted, so that no control byte of it reaches the terminal.
  const std::string refusal =
      argc == 2 ? "catfield: unknown argument " + quoteInputText(first) + "\n"
                : "catfield: " + std::to_string(argc - 1) + " arguments; it takes --help or --version alone, or none\n";
  // The refusal goes to the error stream, so standard output holds only text that was asked for.
  show(errors, refusal + USAGE +
                   "Without arguments catfield runs in the current folder; catfield --help says what it reads "
                   "and writes.\n");
  return EXIT_USAGE;
}

}  // namespace catfield
