#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/run_error.hpp"
#include "gis/grid_export.hpp"
#include "report/report_command.hpp"
#include "check/check_command.hpp"
#include "common/tool_error.hpp"
#include "transitions/transitions_command.hpp"

using namespace catfield;
using namespace catfield::tools;

namespace {

constexpr int EXIT_INPUT_ERROR = 1;
constexpr int EXIT_USAGE_ERROR = 2;

void addTransitionsCommand(CLI::App& app, TransitionsOptions& options) {
  CLI::App* command = app.add_subcommand("transitions", "Estimate transition probabilities by lag from a grid");
  command->footer(
      "Examples:\n"
      "  catfield-tools transitions SAMPLES.TXT --search-radius 20 > matrices.txt\n"
      "  catfield-tools transitions OPCON.TXT --max-lag 30 --model empirical\n"
      "  catfield-tools transitions SAMPLES.TXT --search-radius 20 --mean-length 2=6.5 \\\n"
      "      --write-parameters PARAMETERS.TXT --seed 7 --realizations 20 --output-size 100x80");
  command->add_option("grid", options.input, "SAMPLES.TXT-layout file, or a category grid catfield wrote")
      ->required();
  command->add_option("--categories", options.categories, "Number of categories N (default: the largest in the grid)");
  command->add_option("--max-lag", options.maxLag, "Largest lag L (default: the largest lag of --search-radius)");
  command->add_option("--search-radius", options.searchRadius, "catfield's search radius");
  command->add_option("--model", options.model, "empirical, markov or auto")
      ->transform(CLI::CheckedTransformer(std::map<std::string, ModelChoice>{{"empirical", ModelChoice::Empirical},
                                                                              {"markov", ModelChoice::Markov},
                                                                              {"auto", ModelChoice::Auto}}))
      ->default_str("auto");
  command->add_option("--min-pairs", options.minPairs,
                      "auto: k of the blend (n T_data + k T_model) / (n + k) of a row with n pairs; also the fewest pairs for a fitted mean length")
      ->capture_default_str();
  command->add_option_function<std::vector<std::string>>(
      "--mean-length",
      [&options](const std::vector<std::string>& items) {
        for (const std::string& item : items) {
          int category = 0;
          double length = 0.0;
          int used = 0;
          if (std::sscanf(item.c_str(), "%d=%lf%n", &category, &length, &used) != 2 ||
              used != static_cast<int>(item.size()) || !(length > 0.0)) {
            throw CLI::ValidationError("--mean-length", "expected CATEGORY=LENGTH with a positive length, not \"" + item + "\"");
          }
          options.meanLengths[category] = length;
        }
      },
      "Mean length of a category in cells, as CATEGORY=LENGTH (repeatable)");
  command->add_option_function<std::vector<std::string>>(
      "--proportions",
      [&options](const std::vector<std::string>& items) {
        for (const std::string& item : items) {
          int category = 0;
          double share = 0.0;
          int used = 0;
          if (std::sscanf(item.c_str(), "%d=%lf%n", &category, &share, &used) != 2 ||
              used != static_cast<int>(item.size()) || !(share >= 0.0 && share <= 1.0)) {
            throw CLI::ValidationError("--proportions", "expected CATEGORY=SHARE with a share in 0..1, not \"" + item + "\"");
          }
          options.proportions[category] = share;
        }
      },
      "Proportions as CATEGORY=SHARE ... (the others share the rest by their sample shares)");
  command->add_option("--decluster", options.declusterSize,
                      "Proportions from samples weighted by cell declustering in blocks of SIZE x SIZE cells");
  command->add_option("--mask", options.maskFile, "Study-area mask (default: MASK.TXT beside the grid, if there is one)");
  command->add_option("--write-parameters", options.parameterFile, "Write a complete PARAMETERS.TXT to this file");
  command->add_option("--seed", options.seed, "Seed for the parameter file")->capture_default_str();
  command->add_option("--realizations", options.realizations, "Realizations for the parameter file")
      ->capture_default_str();
  command->add_option("--output-size", options.outputSize, "COLUMNSxROWS of the output area (default: the grid's)");
  command->add_option_function<std::string>(
      "--cell-size",
      [&options](const std::string& text) {
        char* end = nullptr;
        const double size = std::strtod(text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size() || !(size > 0.0)) {
          throw CLI::ValidationError("--cell-size", "expected a positive number of map units, not \"" + text + "\"");
        }
        options.cellSize = size;
      },
      "Cell size in map units, such as 12.5 (the parameter file gets it rounded; default: the grid's, or 1)");
  command->add_flag("--force", options.force, "Replace an existing file");
}

void addExportCommand(CLI::App& app, ExportOptions& options) {
  CLI::App* command = app.add_subcommand("export", "Convert a grid catfield wrote to a standard ASCII grid or a PNG");
  command->footer(
      "Examples:\n"
      "  catfield-tools export OPCON.TXT --to asc opcon.asc\n"
      "  catfield-tools export PROBAB02.TXT --to png probab02.png\n"
      "  catfield-tools export REALIZ01.TXT --to png realiz01.png --categories 3 --force");
  command->add_option("grid", options.input, "REALIZnn.TXT, PROBABnn.TXT, OPCON.TXT, maxprob.TXT or a samples file")
      ->required();
  command->add_option("--to", options.format, "asc or png")
      ->required()
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, ExportFormat>{{"asc", ExportFormat::AsciiGrid}, {"png", ExportFormat::Png}}));
  command->add_option("output", options.output, "File to write")->required();
  command->add_option("--categories", options.categories,
                      "png: number of categories N; larger values get the out-of-range colour (default: the largest in 1..20)");
  command->add_option("--cell-size", options.cellSize, "asc: cell size, instead of the grid's header");
  command->add_option("--pixels", options.targetPixels, "png: longer side at most this many pixels (whole pixels per cell)")
      ->capture_default_str();
  command->add_flag("--force", options.force, "Replace an existing file");
}

void addReportCommand(CLI::App& app, ReportOptions& options) {
  CLI::App* command = app.add_subcommand("report", "Write report.html with maps of a run's outputs");
  command->footer(
      "Examples:\n"
      "  catfield-tools report                 (the run in the current folder)\n"
      "  catfield-tools report runs/first --force\n"
      "Writes FOLDER/report.html and its images in FOLDER/report/; open the page in a browser.");
  command->add_option("folder", options.folder, "Folder of the run (default: the current one)")
      ->check(CLI::ExistingDirectory);
  command->add_flag("--force", options.force, "Replace an existing report");
}

void addCheckCommand(CLI::App& app, CheckOptions& options) {
  CLI::App* command = app.add_subcommand("check", "Compare a run's realizations with its model and samples");
  command->footer(
      "Examples:\n"
      "  catfield-tools check                  (the run in the current folder)\n"
      "  catfield-tools check runs/first --max-lag 20 --json check.json\n"
      "Prints proportions, mean lengths and transiograms of the model, the samples and the\n"
      "valid realizations; --json writes every number for other programs.");
  command->add_option("folder", options.folder, "Folder of the run (default: the current one)")
      ->check(CLI::ExistingDirectory);
  command->add_option("--max-lag", options.maxLag, "Largest lag L (default: the largest lag of the search radius)");
  command->add_option("--json", options.jsonFile, "Write every number as JSON to this file");
  command->add_option("--threads", options.threads, "Threads (default: every processor the process may use)");
  command->add_flag("--force", options.force, "Replace an existing JSON file");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Companion tools of catfield: transition tables from data, run reports, grid export"};
  app.footer(
      "Examples:\n"
      "  catfield-tools transitions SAMPLES.TXT --search-radius 20 --write-parameters PARAMETERS.TXT\n"
      "  catfield-tools report\n"
      "  catfield-tools check --json check.json\n"
      "  catfield-tools export OPCON.TXT --to asc opcon.asc\n"
      "Run 'catfield-tools COMMAND --help' for the options and examples of a command.\n"
      "Exit status: 0 done, 1 an error in an input or output file, 2 a usage error.");
  app.require_subcommand(1);
  TransitionsOptions transitions;
  addTransitionsCommand(app, transitions);
  ExportOptions exportOptions;
  addExportCommand(app, exportOptions);
  ReportOptions reportOptions;
  addReportCommand(app, reportOptions);
  CheckOptions checkOptions;
  addCheckCommand(app, checkOptions);

  // CLI11 would only say that a command is missing; name the word it did not know.
  if (argc > 1 && argv[1][0] != '-') {
    try {
      app.get_subcommand(argv[1]);
    } catch (const CLI::OptionNotFound&) {
      std::cerr << "catfield-tools: unknown command \"" << argv[1] << "\"\n"
                << "Run with --help for the commands.\n";
      return EXIT_USAGE_ERROR;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? 0 : EXIT_USAGE_ERROR;
  }

  try {
    if (app.got_subcommand("transitions")) runTransitions(transitions);
    if (app.got_subcommand("export")) runExport(exportOptions);
    if (app.got_subcommand("report")) runReport(reportOptions);
    if (app.got_subcommand("check")) runCheck(checkOptions);
  } catch (const UsageError& error) {
    std::cerr << "catfield-tools: " << error.what() << '\n';
    return EXIT_USAGE_ERROR;
  } catch (const RunError& error) {
    std::cerr << error.report("catfield-tools");
    return EXIT_INPUT_ERROR;
  } catch (const std::exception& error) {
    std::cerr << "catfield-tools: " << error.what() << '\n';
    return EXIT_INPUT_ERROR;
  }
  return 0;
}
