// The command line of catfield-tools: its commands, their options and the exit statuses.
// SPDX-License-Identifier: MIT
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check/check_command.hpp"
#include "common/tool_error.hpp"
#include "common/tool_stop.hpp"
#include "core/run_error.hpp"
#include "core/shared_names.hpp"
#include "core/stop_request.hpp"
#include "export/grid_export.hpp"
#include "gis/import_command.hpp"
#include "report/report_command.hpp"
#include "transitions/transitions_command.hpp"
#include "transitions/transitions_json.hpp"

using namespace catfield;
using namespace catfield::tools;

namespace {

// Reads the command line into one options struct per command, runs the command that was given and
// turns the outcome into an exit status. The add functions register the commands and bind each
// option by reference to a struct that main owns, so the parse fills the structs and they must
// outlive it. Text that needs stricter reading goes through wholeSeed, oneOfTheWords or a
// callback, all of which run during the parse. main answers an unknown word and an empty command
// line itself, before the parser sees them. Only after a successful parse does a run function get
// its struct, and the handlers at the end map exceptions to statuses.
constexpr int EXIT_INPUT_ERROR = 1;
// CLI11 has a separate code for each kind of parse error; main folds them all into this one.
constexpr int EXIT_USAGE_ERROR = 2;

// A seed is written as a whole number without a sign, exponent or fraction, within the
// range of its type: CLI11 alone would wrap -1 and round 1e23 into some other seed.
template <typename Number>
CLI::Validator wholeSeed() {
  // By CLI11's convention an empty result accepts the text and any other result is the error
  // shown. The text itself is left as typed.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // Number sets the upper bound: 2147483647 for int, 18446744073709551615 for std::uint64_t.
        Number value{};
        const char* end = text.data() + text.size();
        // from_chars skips no blanks and stops at the first character that is not part of a whole
        // number: "12.5" stops at the point and "1e23" at the e, so stop differs from end. Digits
        // beyond the type's range set error instead.
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        // The empty text is tested first, so that text[0] is read only when there is a character.
        // The minus needs its own test because from_chars accepts "-1" for a signed Number.
        if (text.empty() || text[0] == '-' || text[0] == '+' || error != std::errc() || stop != end) {
          return "the seed must be a whole number in 0.." + std::to_string(std::numeric_limits<Number>::max()) +
                 ", not " + text;
        }
        return {};
      },
      "SEED");
}

// An option that takes one of a few words: its help and its error name the words alone,
// where CLI11's own transformer would show the enum's numbers too.
template <typename Value>
CLI::Validator oneOfTheWords(const std::vector<std::pair<std::string, Value>>& words) {
  // The words joined for people, used both in the help and in the error message.
  std::string list;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The last word gets " or " before it, the ones between get a comma: asc, png and tif become
    // "asc, png or tif", and two words would become "a or b".
    list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i].first;
  }
  // The lambda keeps copies of words and list, because the option holds the validator long after
  // this function has returned and the caller's vector may be a temporary.
  return CLI::Validator(
      [words, list](std::string& text) -> std::string {
        // Words must match exactly, capitals included. A number typed by the user matches no word
        // and is refused, although numbers are what the matched words turn into.
        for (const auto& [word, value] : words) {
          if (text == word) {
            // CLI11 converts this number to the enum afterwards. The validator must therefore be
            // attached with transform(), which keeps the changed text; check() would work on a
            // copy and leave the word in place.
            text = std::to_string(static_cast<int>(value));
            return {};
          }
        }
        return "\"" + text + "\" is not one of the accepted words: " + list;
      },
      "one of: " + list);
}

// Binds everything to options except the JSON file, which travels in its own optional and stays
// empty unless --json is given.
void addTransitionsCommand(CLI::App& app, TransitionsOptions& options, std::optional<std::string>& jsonFile) {
  CLI::App* command = app.add_subcommand("transitions", "Estimate transition probabilities by lag from a grid");
  // The footer has two endings, so that a build without GDAL does not promise rasters it cannot
  // read. The same switch picks the help of the grid argument further down.
  command->footer(
      "Examples:\n"
      "  catfield-tools transitions SAMPLES.TXT --search-radius 20 > matrices.txt\n"
      "  catfield-tools transitions OPCON.TXT --max-lag 30 --model empirical\n"
      "  catfield-tools transitions SAMPLES.TXT --search-radius 20 --mean-length 2=6.5 \\\n"
      "      --write-parameters PARAMETERS.TXT --seed 7 --realizations 20 --output-size 100x80\n"
#if CATFIELD_HAVE_GDAL
      "  catfield-tools transitions landcover.tif --classes classes.csv --search-radius 20\n"
      "The grid is the training image: a SAMPLES.TXT-layout file, a category grid catfield wrote, or any other\n"
      "raster GDAL reads (GeoTIFF, an ASCII grid, ERDAS Imagine, netCDF, PNG...), whose band 1 holds class codes\n"
      "that become categories as import makes them (in increasing order, or by --classes); its NODATA cells are\n"
      "uninformed. A file laid out as catfield's grids are, a field of fixed width per cell, is read as one."
#else
      "The grid is the training image: a SAMPLES.TXT-layout file or a category grid catfield wrote. GIS\n"
      "rasters need a catfield-tools built with GDAL (install libgdal-dev and build again)."
#endif
  );
#if CATFIELD_HAVE_GDAL
  // The word "below" points to the raster paragraph of the footer; change the two texts together.
  const char* gridHelp = "SAMPLES.TXT-layout file, category grid catfield wrote, or any raster GDAL reads (below)";
#else
  const char* gridHelp = "SAMPLES.TXT-layout file, or a category grid catfield wrote";
#endif
  // A command line without the grid fails in the parse, so runTransitions is not reached without
  // one.
  command->add_option("grid", options.input, gridHelp)->required();
  command->add_option("--categories", options.categories, "Number of categories N (default: the largest in the grid)");
  command->add_option("--max-lag", options.maxLag, "Largest lag L (default: the largest lag of --search-radius)");
  command->add_option("--search-radius", options.searchRadius, "catfield's search radius");
  // default_str changes only what the help prints. Without --model the value is the one
  // options.model was initialised with, so that initial value and the word given here have to
  // agree.
  command->add_option("--model", options.model, "empirical, markov or auto")
      ->transform(oneOfTheWords<ModelChoice>({{std::string(EMPIRICAL_MODEL_WORD), ModelChoice::Empirical},
                                              {std::string(MARKOV_MODEL_WORD), ModelChoice::Markov},
                                              {std::string(AUTO_MODEL_WORD), ModelChoice::Auto}}))
      ->default_str(std::string(AUTO_MODEL_WORD));
  // capture_default_str reads options.minPairs at this moment for the help, so a default has to be
  // in the struct before the command is registered. With k = 10 and n = 30 the blend in the help
  // is 3/4 data and 1/4 model.
  command
      ->add_option("--min-pairs", options.minPairs,
                   "auto: k of the blend (n T_data + k T_model) / (n + k) of a row with n pairs; also the fewest pairs "
                   "for a fitted mean length")
      ->capture_default_str();
  // A callback instead of a bound variable, since each item has to be split into a category and a
  // length. Values of repeated options arrive together in one vector.
  command->add_option_function<std::vector<std::string>>(
      "--mean-length",
      [&options](const std::vector<std::string>& items) {
        for (const std::string& item : items) {
          int category = 0;
          double length = 0.0;
          int used = 0;
          // "%n" stores how many characters were read and does not count in the result, so 2 means
          // that both numbers were found. "2=6.5" uses 5 of 5 characters and passes; "2=6.5x" uses
          // 5 of 6 and fails. The negated comparison also refuses NaN, which length <= 0.0 would
          // let through.
          if (std::sscanf(item.c_str(), "%d=%lf%n", &category, &length, &used) != 2 ||
              used != static_cast<int>(item.size()) || !(length > 0.0)) {
            // CLI::ValidationError is a CLI::ParseError, so the handler around app.parse in main
            // reports it and the status is that of a usage error.
            throw CLI::ValidationError("--mean-length",
                                       "expected CATEGORY=LENGTH with a positive length, not \"" + item + "\"");
          }
          // A later item for the same category replaces the earlier one.
          options.meanLengths[category] = length;
        }
      },
      "Mean length of a category in cells, as CATEGORY=LENGTH (repeatable)");
  // Same scheme as --mean-length, but with a range closed at both ends.
  command->add_option_function<std::vector<std::string>>(
      "--proportions",
      [&options](const std::vector<std::string>& items) {
        for (const std::string& item : items) {
          int category = 0;
          double share = 0.0;
          int used = 0;
          // 0 and 1 are both accepted, so a category can be given no share at all. Each item is
          // judged alone; the sum over the categories plays no part here.
          if (std::sscanf(item.c_str(), "%d=%lf%n", &category, &share, &used) != 2 ||
              used != static_cast<int>(item.size()) || !(share >= 0.0 && share <= 1.0)) {
            throw CLI::ValidationError("--proportions",
                                       "expected CATEGORY=SHARE with a share in 0..1, not \"" + item + "\"");
          }
          options.proportions[category] = share;
        }
      },
      "Proportions as CATEGORY=SHARE ... (the others share the rest by their sample shares)");
  command->add_flag("--match-proportions", options.matchProportions,
                    "Calibrate the tables with runs of the simulation on the same samples, mask, seed and "
                    "realizations until every category's mean share lies within max(1 %, 15 % of its target)");
  command->add_option("--decluster", options.declusterSize,
                      "Proportions from samples weighted by cell declustering in blocks of SIZE x SIZE cells");
  command->add_option("--mask", options.maskFile,
                      "Study-area mask (default: MASK.TXT beside the grid, if there is one)");
  command->add_option("--write-parameters", options.parameterFile, "Write a complete PARAMETERS.TXT to this file");
  command->add_option("--json", jsonFile,
                      "Write the estimate as JSON to this file: tables by lag, mean lengths, proportions, warnings");
  // An int seed, so the largest accepted is 2147483647, while the seed of import has 64 bits.
  // check() runs the validator before CLI11 converts the text.
  command->add_option("--seed", options.seed, "Seed for the parameter file")
      ->capture_default_str()
      ->check(wholeSeed<int>());
  command->add_option("--realizations", options.realizations, "Realizations for the parameter file")
      ->capture_default_str();
  command->add_option("--output-size", options.outputSize, "COLUMNSxROWS of the output area (default: the grid's)");
  // Read by hand so that the error can speak of map units; options.cellSize is left untouched
  // unless the option is given.
  command->add_option_function<std::string>(
      "--cell-size",
      [&options](const std::string& text) {
        char* end = nullptr;
        const double size = std::strtod(text.c_str(), &end);
        // strtod leaves end at the first character it cannot use, so "12.5m" is refused at the m.
        // Zero, negative sizes and NaN fail the last comparison.
        if (text.empty() || end != text.c_str() + text.size() || !(size > 0.0)) {
          throw CLI::ValidationError("--cell-size", "expected a positive number of map units, not \"" + text + "\"");
        }
        options.cellSize = size;
      },
      "Cell size in map units, such as 12.5 (the parameter file gets it rounded; default: the grid's, or 1)");
  command->add_option("--classes", options.classFile,
                      "A GIS raster as the grid: CSV of code, category, name (default: codes in increasing order)");
  command->add_flag("--force", options.force, "Replace an existing file");
}

// Neither positional is required, because --all names a whole folder in place of a single grid.
// The parser accepts any mixture of these options; it checks only the single values.
void addExportCommand(CLI::App& app, ExportOptions& options) {
  CLI::App* command = app.add_subcommand(
      "export", "Convert a grid catfield wrote to an ASCII grid, a PNG, a GeoTIFF or another GDAL format");
  command->footer(
      "Examples:\n"
      "  catfield-tools export OPCON.TXT --to asc opcon.asc\n"
      "  catfield-tools export PROBAB02.TXT --to png probab02.png\n"
      "  catfield-tools export OPCON.TXT --to png opcon.png --legend\n"
      "  catfield-tools export REALIZ01.TXT --to png realiz01.png --categories 3 --force\n"
      "  catfield-tools export REALIZ01.TXT --to tif realiz01.tif\n"
      "  catfield-tools export OPCON.TXT --to tif opcon.tif --codes --cog\n"
      "  catfield-tools export --all run --to tif --into run/gis\n"
      "GeoTIFF and other GDAL formats (--to tif, --format, --cog; built with GDAL):\n"
      "  placed by catfield.georef beside the grid (or --georef FILE); without one, at 0, 0 with the header's cell\n"
      "  size and no coordinate system. Category grids (REALIZnn, OPCON, samples) are Byte with a colour table,\n"
      "  category names and an attribute table (VALUE, CODE, CATEGORY, NAME, RED, GREEN, BLUE): 1..N, NODATA 0 for\n"
      "  cells outside the sample area, outside MASK.TXT's study area or 0 in the file, N + 1 for a failed draw.\n"
      "  With --codes the cells hold the classes' codes: Byte when they lie in 1..254, UInt16 in 1..65534 (NODATA 0,\n"
      "  failed draw the largest code + 1), else Int32 (NODATA -2147483648, failed draw 2147483647). Probability grids "
      "(PROBABnn,\n"
      "  maxprob) are Float32 with NODATA -9999 in the same places. GeoTIFF keeps the names and the table in the\n"
      "  .aux.xml file beside it: move both together.");
  // Positionals are filled in the order they are registered, this one before output. In "export
  // OPCON.TXT --to asc opcon.asc" the first free word is the grid and the second the file to
  // write.
  command->add_option("grid", options.input, "REALIZnn.TXT, PROBABnn.TXT, OPCON.TXT, maxprob.TXT or a samples file");
  // Attached with transform() because oneOfTheWords replaces the word by the number of its
  // ExportFormat.
  command->add_option("--to", options.format, "asc, png or tif (GeoTIFF)")
      ->transform(oneOfTheWords<ExportFormat>(
          {{"asc", ExportFormat::AsciiGrid}, {"png", ExportFormat::Png}, {"tif", ExportFormat::GdalRaster}}));
  command->add_option("output", options.output, "File to write");
  command->add_option("--format", options.driver,
                      "Any GDAL raster driver that can write files (GTiff, COG, HFA, netCDF...)");
  command->add_flag("--cog", options.cog,
                    "Cloud Optimized GeoTIFF, overviews by MODE (categories) or AVERAGE (probabilities)");
  command->add_flag("--codes", options.codes, "Cells hold the classes' codes from catfield.georef instead of 1..N");
  command->add_flag("--legend", options.legend,
                    "png: a title, the legend (class colours and names, or the colour bar) and a scale bar beside "
                    "the map");
  command->add_option("--georef", options.georefFile, "Georeference file (default: catfield.georef beside the grid)");
  // The folder is looked up during the parse, so a missing one is a usage error with status 2 and
  // not an input error with status 1. The same holds for the other folder options.
  command->add_option("--all", options.allFolder, "Convert every grid output of the run in this folder")
      ->check(CLI::ExistingDirectory);
  command->add_option("--into", options.into, "--all: folder to write into (default: the run folder)")
      ->check(CLI::ExistingDirectory);
  command->add_option(
      "--categories", options.categories,
      "Number of categories N; png: larger values get the out-of-range colour (default: the largest in "
      "1..20); tif: N + 1 is a failed draw (default: PARAMETERS.TXT or catfield.georef beside the grid)");
  command->add_option("--cell-size", options.cellSize, "asc: cell size, instead of the grid's header");
  // The help shows the value that options.targetPixels holds when the command is registered.
  command
      ->add_option("--pixels", options.targetPixels,
                   "png: longer side at most this many pixels (whole pixels per cell)")
      ->capture_default_str();
  command->add_flag("--force", options.force, "Replace an existing file");
}

// One command for two kinds of source, raster and points. Options whose help starts with "Points:"
// are accepted for a raster too, as the parser does not relate options to each other.
void addImportCommand(CLI::App& app, ImportOptions& options) {
  CLI::App* command = app.add_subcommand(
      "import",
      "Make SAMPLES.TXT, catfield.georef and MASK.TXT from a GIS raster of class codes or from points (GDAL)");
  command->footer(
      "Examples:\n"
      "  catfield-tools import landcover.tif run\n"
      "  catfield-tools import landcover.tif run --classes classes.csv --sample 0.02 --seed 7\n"
      "  catfield-tools import samples.csv run --field soil --like landcover.tif\n"
      "  catfield-tools import samples.gpkg run --field soil --extent 500000 4645500 506000 4650000 --cell-size 30\n"
      "A SOURCE with --field is read as points by OGR (CSV with X/Y, EASTING/NORTHING, LON/LAT or WKT columns,\n"
      "GeoPackage, shapefile...); without --field it is read as a raster by GDAL, band 1 holding class codes.\n"
      "Codes become categories 1..N in increasing order (or by --classes, a CSV of code, category, name); text\n"
      "class values become categories in alphabetical order. A raster's NODATA cells go into MASK.TXT as 0\n"
      "(unless --no-mask). Several points in one cell take the most frequent class, a tie going to the lower\n"
      "category. Refused: rotated grids, grids beyond catfield's limits, codes missing from --classes.");
  // Registered before folder, so the first free word is the source: "import landcover.tif run"
  // reads landcover.tif and writes into run.
  command->add_option("source", options.source, "Raster of class codes, or points (with --field)")->required();
  command->add_option("folder", options.folder, "Folder to write into (default: the current one)")
      ->check(CLI::ExistingDirectory);
  command->add_option("--field", options.field, "Points: the field holding each point's class (code or name)");
  command->add_option("--classes", options.classFile, "CSV of code, category, name; listed codes only");
  command->add_flag("--no-mask", options.noMask, "Write no MASK.TXT; NODATA cells are simulated like others");
  command->add_option("--mask", options.maskSource,
                      "Study area: a raster (its valid cells) or polygons (cells whose centre lies inside)");
  command->add_option("--sample", options.sampleFraction, "Keep this share (0..1] of the informed cells, at random");
  // The full 64 bits are open to this seed, and the validator's type has to match that of the
  // option's variable, or the range in its message would be wrong.
  command->add_option("--seed", options.seed, "Seed of --sample")
      ->capture_default_str()
      ->check(wholeSeed<std::uint64_t>());
  command->add_option("--like", options.like, "Points: the grid of this raster (and its NODATA as the study area)");
  // Exactly four values follow the option: with fewer the parse fails, and a fifth word is not
  // taken as part of the extent. They are kept in the order typed, XMIN YMIN XMAX YMAX.
  command->add_option("--extent", options.extent, "Points: the grid's XMIN YMIN XMAX YMAX")->expected(4);
  command->add_option("--cell-size", options.cellSize, "Points: the grid's cell size, with --extent");
  command->add_option(
      "--crs", options.crs,
      "The points' coordinate system where their file names none (EPSG:32633, WKT...); with --extent, the grid's");
  command->add_option("--proportions", options.proportionsFile,
                      "Also write the shares of the informed cells by category to this CSV file");
  command->add_flag("--force", options.force, "Replace existing files");
}

// runReport also reads options.page, which has no option here and so keeps the value it had when
// main created the struct.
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

// All of its options are optional, so a bare "check" is valid and works with the struct's initial
// values.
void addCheckCommand(CLI::App& app, CheckOptions& options) {
  CLI::App* command = app.add_subcommand("check", "Compare a run's realizations with its model and samples");
  command->footer(
      "Examples:\n"
      "  catfield-tools check                  (the run in the current folder)\n"
      "  catfield-tools check runs/first --max-lag 20 --json check.json\n"
      "Prints proportions, mean lengths and transiograms of the model, the samples and the\n"
      "valid realizations; --json writes every number for other programs.");
  // ExistingDirectory judges a folder the user typed; the default is not put through it.
  command->add_option("folder", options.folder, "Folder of the run (default: the current one)")
      ->check(CLI::ExistingDirectory);
  command->add_option("--max-lag", options.maxLag, "Largest lag L (default: the largest lag of the search radius)");
  command->add_option("--json", options.jsonFile, "Write every number as JSON to this file");
  command->add_option("--threads", options.threads, "Threads (default: every processor the process may use)");
  command->add_flag("--force", options.force, "Replace an existing JSON file");
}

}  // namespace

// Status 0 is returned when a command finishes and when help or the version was asked for. 1 and 2
// are the constants above, and a RunError brings a status of its own.
int main(int argc, char** argv) {
  // Before anything is written: a signal then lets the command remove its temporaries.
  installStopSignalHandlers();
  CLI::App app{"Companion tools of catfield: transition tables from data, run reports, grid export, GIS import"};
  app.footer(
      "Examples:\n"
      "  catfield-tools transitions SAMPLES.TXT --search-radius 20 --write-parameters PARAMETERS.TXT\n"
      "  catfield-tools report\n"
      "  catfield-tools check --json check.json\n"
      "  catfield-tools export OPCON.TXT --to asc opcon.asc\n"
      "  catfield-tools import landcover.tif run\n"
      "Run 'catfield-tools COMMAND --help' for the options and examples of a command.\n"
      "Exit status: 0 done, 1 an error in an input or output file, 2 a usage error, 128 + the signal's number\n"
      "when SIGINT, SIGTERM or SIGHUP stopped it (every file is then complete or as it was before).");
  // --version ends the parse with an exception, as --help does, and so returns through the handler
  // for CLI::ParseError.
  app.set_version_flag("--version", std::string("catfield-tools ") + CATFIELD_VERSION);
  // Exactly one command: a bare option list is refused by the parser, and just one of the
  // got_subcommand tests further down can hold.
  app.require_subcommand(1);
  TransitionsOptions transitions;
  std::optional<std::string> transitionsJson;
  // The order of these calls is the order of the commands in the help and in the list printed when
  // no command is given.
  addTransitionsCommand(app, transitions, transitionsJson);
  ExportOptions exportOptions;
  addExportCommand(app, exportOptions);
  ReportOptions reportOptions;
  addReportCommand(app, reportOptions);
  ImportOptions importOptions;
  addImportCommand(app, importOptions);
  CheckOptions checkOptions;
  addCheckCommand(app, checkOptions);

  // CLI11 would only say that a command is missing; name the word it did not know.
  if (argc > 1 && argv[1][0] != '-') {
    try {
      // Called only for its exception; a known command goes on to the parse, which finds it again.
      app.get_subcommand(argv[1]);
    } catch (const CLI::OptionNotFound&) {
      std::cerr << "catfield-tools: unknown command \"" << argv[1] << "\"\n"
                << "Run with --help for the commands.\n";
      return EXIT_USAGE_ERROR;
    }
  }
  // CLI11 would only say that a command is required; name them.
  if (argc == 1) {
    std::cerr << "catfield-tools: give a command:";
    // Without a filter get_subcommands returns the commands already parsed, which are none at this
    // point. The filter that accepts everything yields all registered ones.
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
      std::string name = command->get_name();
      // Pads the name to 12 characters: "transitions" has 11 and gets one blank, "check" gets
      // seven. The maximum keeps resize from cutting a longer name.
      name.resize(std::max<std::size_t>(name.size(), 12), ' ');
      std::cerr << "\n  " << name << command->get_description();
    }
    std::cerr << "\nRun catfield-tools COMMAND --help for its options and examples.\n";
    return EXIT_USAGE_ERROR;
  }
  try {
    // Fills the structs and runs the validators and callbacks; no command has started yet.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // exit prints the help, the version or the error message and returns CLI11's code, which is 0
    // for help and version.
    const int status = app.exit(error);
    return status == 0 ? 0 : EXIT_USAGE_ERROR;
  }

  try {
    // The structs are complete at this point, since a failed parse has already returned.
    if (app.got_subcommand("transitions")) runTransitions(transitions, transitionsJson);
    if (app.got_subcommand("export")) runExport(exportOptions);
    if (app.got_subcommand("report")) runReport(reportOptions);
    if (app.got_subcommand("import")) runImport(importOptions);
    if (app.got_subcommand("check")) runCheck(checkOptions);
    throwIfToolStopped();  // a signal during the last steps: the work is done, but was asked to stop
  } catch (const UsageError& error) {
    // Some misuse shows only once a command looks at its options together; it gets the same status
    // as an error of the parser.
    std::cerr << "catfield-tools: " << error.what() << '\n';
    return EXIT_USAGE_ERROR;
  } catch (const RunError& error) {
    // The report is printed as it is, without a newline added here.
    std::cerr << error.report("catfield-tools");
    return error.exitStatus;
  } catch (const std::exception& error) {
    // The general handler has to stay last: placed earlier, it would catch any class derived from
    // std::exception before its own handler could. Failures such as std::bad_alloc end here with
    // status 1.
    std::cerr << "catfield-tools: " << error.what() << '\n';
    return EXIT_INPUT_ERROR;
  }
  return 0;
}
