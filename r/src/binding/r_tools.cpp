// The R package's calls into catfield-tools' own code: import, the estimate, check, and the readers of a run's files.
// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "check/check_command.hpp"
#include "check/check_report.hpp"
#include "check/check_result.hpp"
#include "common/atomic_file.hpp"
#include "common/captured_stream.hpp"
#include "common/georef.hpp"
#include "common/grid_files.hpp"
#include "common/run_folder.hpp"
#include "common/tool_error.hpp"
#include "core/processor_count.hpp"
#include "core/shared_names.hpp"
#include "core/stop_request.hpp"
#include "gis/import_command.hpp"
#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"
#include "input/study_area_mask.hpp"
#include "r_binding.hpp"
#include "transitions/transitions_command.hpp"
#include "transitions/transitions_json.hpp"

using namespace catfield::r;
using namespace catfield::tools;

namespace {

// A command's standard output and error and its error, for the R code, which turns the
// warning lines of standard error into R warnings and the error into a condition.
template <typename Command>
Rcpp::List runCommand(Command command) {
  // Both streams are captured before the command starts, so what it prints goes into the returned
  // list. An exception other than the two caught below passes through to the entry point's
  // END_RCPP, which turns it into an R error.
  CapturedStream out(STDOUT_FILENO);
  CapturedStream err(STDERR_FILENO);
  // Stays R's NULL when the command returns normally, so the R code tells success from failure by
  // this element alone.
  Rcpp::RObject error;
  try {
    command();
  } catch (const UsageError& usage) {
    // A refused option becomes an input error, while a RunError goes through errorList, so the R
    // code can tell the two kinds apart.
    error = inputErrorList(usage.what());
  } catch (const catfield::RunError& runError) {
    error = errorList(runError, "catfield");
  }
  // finish runs after the catch blocks, so the text printed before a failure is returned together
  // with the error.
  const std::string outText = out.finish();
  const std::string errText = err.finish();
  return Rcpp::List::create(Rcpp::Named("out") = outText, Rcpp::Named("err") = errText, Rcpp::Named("error") = error);
}

// The same for a command that may take long (the import, the estimate and its calibration):
// it runs on a thread of its own under the run's stop request while R's thread looks for a
// user interrupt, which its stop checks then see as a signal. The command calls nothing of
// R, and R's thread writes nothing while the standard streams are captured: it only looks
// for the interrupt. What a stopped command wrote lies in the caller's temporary folder.
template <typename Command>
Rcpp::List runWatchedCommand(Command command) {
  CapturedStream out(STDOUT_FILENO);
  CapturedStream err(STDERR_FILENO);
  WatchedRun watched;
  // Carries the refusal's text out of the command's thread as a plain C++ string. The R list is
  // built from it further down, on R's thread, because R's API may not be called from another
  // thread.
  std::optional<std::string> usage;
  // The lambda catches only UsageError. Any other exception leaves it for watched.run, whose
  // return value is the error reported here.
  Rcpp::RObject error = watched.run([&] {
    // Set up inside the lambda, so the stop flag is in force on the command's own thread and for
    // no longer than the command runs.
    const catfield::ScopedStopFlag stopRequest(&watched.stop);
    try {
      command();
    } catch (const UsageError& refusal) {
      usage = refusal.what();
    }
  });
  // A refusal replaces whatever watched.run returned, since the lambda swallowed that exception
  // and the run looked normal from outside.
  if (usage) error = inputErrorList(*usage);
  const std::string outText = out.finish();
  const std::string errText = err.finish();
  return Rcpp::List::create(Rcpp::Named("out") = outText, Rcpp::Named("err") = errText, Rcpp::Named("error") = error,
                            Rcpp::Named("interrupted") = watched.interrupted);
}

// An option left out of the list and one given as NULL both give nullopt. The name is looked up
// first because indexing an Rcpp list by a name it lacks throws.
template <typename T>
std::optional<T> optionalOf(const Rcpp::List& list, const char* name) {
  if (!list.containsElementNamed(name) || Rf_isNull(list[name])) return std::nullopt;
  return Rcpp::as<T>(list[name]);
}

// isReal decides which of the grid's two vectors is handed over: reals as an R numeric vector,
// otherwise categories as an integer vector. The values stay flat in the grid's own order, and
// columns and rows go along so that the R code can give them a shape.
Rcpp::List gridList(const LoadedGrid& grid) {
  SEXP values = grid.isReal ? static_cast<SEXP>(Rcpp::NumericVector(grid.reals.begin(), grid.reals.end()))
                            : static_cast<SEXP>(Rcpp::IntegerVector(grid.categories.begin(), grid.categories.end()));
  return Rcpp::List::create(Rcpp::Named("columns") = grid.columns, Rcpp::Named("rows") = grid.rows,
                            Rcpp::Named("values") = values);
}

}  // namespace

extern "C" {

// Every option is converted to a C++ value here, on R's thread, before the import starts. The
// command runs on another thread and must not touch the R list, so a new option has to be read
// above the runWatchedCommand call as well.
SEXP cf_import_(SEXP optionsList) {
  BEGIN_RCPP
  const Rcpp::List list(optionsList);
  ImportOptions options;
  options.source = Rcpp::as<std::string>(list["source"]);
  options.folder = Rcpp::as<std::string>(list["folder"]);
  options.field = optionalOf<std::string>(list, "field");
  options.classFile = optionalOf<std::string>(list, "classes");
  options.maskSource = optionalOf<std::string>(list, "mask");
  options.sampleFraction = optionalOf<double>(list, "sample_fraction");
  // The seed comes as a double because R's integers have only 32 bits; a double holds whole
  // numbers exactly up to 2^53. Without a seed it is 1.
  options.seed = static_cast<std::uint64_t>(optionalOf<double>(list, "seed").value_or(1.0));
  options.like = optionalOf<std::string>(list, "like");
  options.force = true;
  // The lambda holds options by reference. That works because runWatchedCommand returns the
  // command's outcome, so this frame outlives the command.
  return runWatchedCommand([&] { runImport(options); });
  END_RCPP
}

// Works like cf_import_: the R list is unpacked completely on R's thread, then the estimate runs
// on its own thread with C++ values only. The entries read with plain Rcpp::as are required, and a
// missing one ends the call with an R error before anything is captured.
SEXP cf_transitions_(SEXP optionsList) {
  BEGIN_RCPP
  const Rcpp::List list(optionsList);
  TransitionsOptions options;
  options.input = Rcpp::as<std::string>(list["input"]);
  options.parameterFile = Rcpp::as<std::string>(list["parameter_file"]);
  options.searchRadius = Rcpp::as<int>(list["search_radius"]);
  const std::string model = Rcpp::as<std::string>(list["model"]);
  // Only the two shared words select a fixed model. Every other word gives Auto without an error,
  // so a new model needs a branch of its own here.
  options.model = model == catfield::MARKOV_MODEL_WORD      ? ModelChoice::Markov
                  : model == catfield::EMPIRICAL_MODEL_WORD ? ModelChoice::Empirical
                                                            : ModelChoice::Auto;
  options.seed = Rcpp::as<int>(list["seed"]);
  options.realizations = Rcpp::as<int>(list["realizations"]);
  options.maskFile = optionalOf<std::string>(list, "mask_file");
  options.categories = optionalOf<int>(list, "categories");
  options.cellSize = optionalOf<double>(list, "cell_size");
  // Passed as a double for the same reason as a large seed, and cut to a whole number: 45.9
  // becomes 45. The default is 30 pairs.
  options.minPairs = static_cast<long long>(optionalOf<double>(list, "min_pairs").value_or(30.0));
  // The lengths carry their category numbers in the attribute "categories", one for each length in
  // the same order. Lengths 12.5 and 40 with categories 2 and 5 set meanLengths[2] to 12.5 and
  // meanLengths[5] to 40. If a category occurs twice, the later value stays.
  if (list.containsElementNamed("mean_lengths") && !Rf_isNull(list["mean_lengths"])) {
    const Rcpp::NumericVector lengths(list["mean_lengths"]);
    const Rcpp::IntegerVector categories(lengths.attr("categories"));
    for (R_xlen_t i = 0; i < lengths.size(); ++i) options.meanLengths[categories[i]] = lengths[i];
  }
  // The same layout as the mean lengths: each share goes under the category number at its position
  // in the attribute.
  if (list.containsElementNamed("proportions") && !Rf_isNull(list["proportions"])) {
    const Rcpp::NumericVector shares(list["proportions"]);
    const Rcpp::IntegerVector categories(shares.attr("categories"));
    for (R_xlen_t i = 0; i < shares.size(); ++i) options.proportions[categories[i]] = shares[i];
  }
  options.matchProportions = optionalOf<bool>(list, "match_proportions").value_or(false);
  options.force = true;
  // Without json_file this is nullopt, which runTransitions receives as it is.
  const std::optional<std::string> json = optionalOf<std::string>(list, "json_file");
  return runWatchedCommand([&] { runTransitions(options, json); });
  END_RCPP
}

// check's comparison of realizations held in memory (categories, N + 1 for a failed draw, 0
// outside the study area; `count` grids of columns x rows, one after another, each in
// terra's order of cells) with the model and samples of the run folder `folder`, as the
// JSON that check writes.
SEXP cf_check_memory_(SEXP folder, SEXP cells, SEXP size, SEXP maxLag, SEXP threads) {
  BEGIN_RCPP
  const std::string path = Rcpp::as<std::string>(folder);
  // An integer vector from R is wrapped, not copied, so the realizations exist once here until
  // they are sliced into grids below.
  const Rcpp::IntegerVector values(cells);
  const Rcpp::IntegerVector extents(size);  // columns, rows, count
  const std::optional<int> lags = Rf_isNull(maxLag) ? std::nullopt : std::optional<int>(Rcpp::as<int>(maxLag));
  // 0 stands for "not given" and is replaced by the processor count further down, as is a negative
  // number.
  const int threadCount = Rf_isNull(threads) ? 0 : Rcpp::as<int>(threads);
  // Filled as the last step of the command. If the command fails earlier it stays empty, and the
  // caller gets an empty "json" beside the error.
  std::string json;
  // runCommand calls the lambda directly on R's thread, so it may read the R vectors. The outcome
  // therefore has no "interrupted" element.
  Rcpp::List outcome = runCommand([&] {
    CheckInputs inputs;
    // inputs keeps a bare pointer to this table, so the table has to live until computeCheckResult
    // is done.
    auto transitions = std::make_unique<catfield::TransitionTable>();
    // The parameters are read first because the later steps depend on them: the default lag uses
    // the search radius, the sample reader and the names use the category count, and each
    // realization takes its cell size.
    readParameterFile(joinPath(path, catfield::PARAMETERS_FILE), inputs.parameters, *transitions);
    inputs.transitions = transitions.get();
    // Only a lag the caller gave is tested. The exception is caught in runCommand and comes back
    // as an input error.
    if (lags && (*lags < 1 || *lags > catfield::inputLimits().lagIndex)) {
      throw UsageError("max_lag must lie in 1.." + std::to_string(catfield::inputLimits().lagIndex));
    }
    inputs.maxLag = lags ? *lags : defaultMaxLag(inputs.parameters.searchRadius);
    inputs.threads = threadCount > 0 ? threadCount : catfield::availableProcessorCount();
    const LoadedGrid samples = readSampleFile(joinPath(path, catfield::SAMPLES_FILE), inputs.parameters.categoryCount);
    // A run folder may have no mask. The pointer in inputs is then null.
    const std::optional<catfield::StudyAreaMask> mask =
        catfield::readMaskIfPresent(samples.columns, samples.rows, joinPath(path, catfield::MASK_FILE));
    std::vector<LoadedGrid> realizations(static_cast<std::size_t>(extents[2]));
    // Both factors are widened before multiplying, since the product can pass the range of int:
    // 50000 x 50000 is 2500000000 cells.
    const std::size_t cellsEach = static_cast<std::size_t>(extents[0]) * static_cast<std::size_t>(extents[1]);
    for (std::size_t i = 0; i < realizations.size(); ++i) {
      LoadedGrid& grid = realizations[i];
      grid.columns = extents[0];
      grid.rows = extents[1];
      grid.cellSize = inputs.parameters.cellSize;
      // Copies one grid's stretch of the flat vector. With 3 columns and 2 rows each grid has 6
      // cells, so i = 1 takes the values at 6 to 11. The vector must hold columns x rows x count
      // values.
      grid.categories.assign(values.begin() + static_cast<R_xlen_t>(i * cellsEach),
                             values.begin() + static_cast<R_xlen_t>((i + 1) * cellsEach));
      char name[32];
      // These grids have no files, so a label counted from 1 takes the place of the file name. The
      // labels must stay in the order of the realizations.
      std::snprintf(name, sizeof name, "realization %zu", i + 1);
      inputs.realizationFiles.push_back(name);
    }
    // inputs only points to the samples, the mask and the realizations, which are locals of this
    // lambda. The comparison and its formatting are therefore both finished before the lambda
    // returns.
    inputs.samples = &samples;
    inputs.mask = mask ? &*mask : nullptr;
    inputs.categoryNames = categoryNamesOfFolder(path, inputs.parameters.categoryCount);
    inputs.realizations = &realizations;
    json = formatCheckJson(computeCheckResult(inputs));
  });
  // The list from runCommand has no such element yet; assigning by name appends it.
  outcome["json"] = json;
  return outcome;
  END_RCPP
}

// Grid files the program wrote, read side by side on every processor, in the order of the paths.
SEXP cf_read_grids_(SEXP paths) {
  BEGIN_RCPP
  const std::vector<std::string> names = Rcpp::as<std::vector<std::string>>(paths);
  std::vector<LoadedGrid> grids;
  try {
    // hardware_concurrency may return 0 when the number is unknown, so at least one thread is
    // asked for.
    grids = readCatfieldGrids(names, static_cast<int>(std::max(1U, std::thread::hardware_concurrency())));
  } catch (const catfield::RunError& error) {
    // The readers answer with a list holding either "error" or "value", so the R code has to look
    // at which name is there.
    return Rcpp::List::create(Rcpp::Named("error") = errorList(error));
  } catch (const UsageError& error) {
    return Rcpp::List::create(Rcpp::Named("error") = inputErrorList(error.what()));
  }
  // The R vectors are built only after the reading is over, in a plain loop on R's thread.
  Rcpp::List values(grids.size());
  for (std::size_t i = 0; i < grids.size(); ++i) values[i] = gridList(grids[i]);
  return Rcpp::List::create(Rcpp::Named("value") = values);
  END_RCPP
}

// A grid in the SAMPLES.TXT layout (MASK.TXT has it too), with the program's reader.
SEXP cf_read_sample_grid_(SEXP path, SEXP categoryLimit) {
  BEGIN_RCPP
  try {
    // The arguments are converted inside the try block, but only a RunError becomes an "error"
    // element. A failed conversion goes on to END_RCPP and ends as an R error.
    return Rcpp::List::create(Rcpp::Named("value") =
                                  gridList(readSampleFile(Rcpp::as<std::string>(path), Rcpp::as<int>(categoryLimit))));
  } catch (const catfield::RunError& error) {
    return Rcpp::List::create(Rcpp::Named("error") = errorList(error));
  }
  END_RCPP
}

// The shares come back as one flat vector, realization after realization. For two realizations of
// three categories, the first three values belong to the first and the next three to the second,
// so the R code must fill a matrix by row.
SEXP cf_read_proportions_(SEXP path) {
  BEGIN_RCPP
  ProportionsReport report;
  try {
    report = readProportionsReport(Rcpp::as<std::string>(path));
  } catch (const catfield::RunError& error) {
    return Rcpp::List::create(Rcpp::Named("error") = errorList(error));
  }
  Rcpp::IntegerVector numbers;
  Rcpp::NumericVector shares;
  for (const ShareLine& line : report.realizations) {
    numbers.push_back(line.realization);
    for (const double share : line.shares) shares.push_back(share);
  }
  // valid_count is NULL when the report gives no count, which keeps that case apart from a count
  // of 0.
  return Rcpp::List::create(
      Rcpp::Named("value") = Rcpp::List::create(
          Rcpp::Named("realization") = numbers, Rcpp::Named("shares") = shares,
          Rcpp::Named("averages") = report.averages,
          Rcpp::Named("valid_count") = report.validCount ? Rcpp::wrap(*report.validCount) : R_NilValue));
  END_RCPP
}

// Each class is spread over four vectors of equal length, which become the columns of a data
// frame. cf_write_georef_ takes the same element and column names, so a change to one needs the
// same change in the other.
SEXP cf_read_georef_(SEXP path) {
  BEGIN_RCPP
  Georeference georef;
  try {
    georef = readGeoreference(Rcpp::as<std::string>(path));
  } catch (const catfield::RunError& error) {
    return Rcpp::List::create(Rcpp::Named("error") = errorList(error));
  }
  Rcpp::NumericVector codes;
  Rcpp::IntegerVector categories;
  Rcpp::CharacterVector names;
  Rcpp::CharacterVector colours;
  for (const GeoClass& geoClass : georef.classes) {
    // Codes are widened to double because a 64-bit code may not fit R's integer type. They stay
    // exact up to 2^53.
    codes.push_back(static_cast<double>(geoClass.code));
    categories.push_back(geoClass.category);
    names.push_back(geoClass.name);
    // A class without a colour has an empty string in C++ and NA in R; the writer turns NA back
    // into the empty string.
    colours.push_back(geoClass.colour.empty() ? NA_STRING : Rcpp::String(geoClass.colour));
  }
  Rcpp::DataFrame classes = Rcpp::DataFrame::create(Rcpp::Named("code") = codes, Rcpp::Named("category") = categories,
                                                    Rcpp::Named("name") = names, Rcpp::Named("colour") = colours,
                                                    Rcpp::Named("stringsAsFactors") = false);
  return Rcpp::List::create(Rcpp::Named("value") = Rcpp::List::create(
                                Rcpp::Named("crs") = georef.crsWkt, Rcpp::Named("origin_x") = georef.originX,
                                Rcpp::Named("origin_y") = georef.originY, Rcpp::Named("cell_width") = georef.cellWidth,
                                Rcpp::Named("cell_height") = georef.cellHeight, Rcpp::Named("columns") = georef.columns,
                                Rcpp::Named("rows") = georef.rows, Rcpp::Named("classes") = classes,
                                Rcpp::Named("source") = georef.sourceFile));
  END_RCPP
}

// The list is unpacked before the streams are captured, so a missing or unsuitable element ends as
// an R error. Refusals from formatting, parsing or writing come back in the outcome's "error".
SEXP cf_write_georef_(SEXP georefList, SEXP path) {
  BEGIN_RCPP
  const Rcpp::List list(georefList);
  Georeference georef;
  georef.crsWkt = Rcpp::as<std::string>(list["crs"]);
  georef.originX = Rcpp::as<double>(list["origin_x"]);
  georef.originY = Rcpp::as<double>(list["origin_y"]);
  georef.cellWidth = Rcpp::as<double>(list["cell_width"]);
  georef.cellHeight = Rcpp::as<double>(list["cell_height"]);
  georef.columns = Rcpp::as<int>(list["columns"]);
  georef.rows = Rcpp::as<int>(list["rows"]);
  georef.sourceFile = Rcpp::as<std::string>(list["source"]);
  const Rcpp::DataFrame classes(list["classes"]);
  const Rcpp::NumericVector codes(classes["code"]);
  const Rcpp::IntegerVector categories(classes["category"]);
  const Rcpp::CharacterVector names(classes["name"]);
  const Rcpp::CharacterVector colours(classes["colour"]);
  // The number of codes sets the number of classes, and the other three columns are read at the
  // same index.
  for (R_xlen_t i = 0; i < codes.size(); ++i) {
    georef.classes.push_back({static_cast<std::int64_t>(codes[i]), categories[i], Rcpp::as<std::string>(names[i]),
                              colours[i] == NA_STRING ? std::string() : Rcpp::as<std::string>(colours[i])});
  }
  return runCommand([&] {
    // The order matters: the text is formatted, parsed as a trial and only then written. If the
    // parser throws, the write is not reached and the target path is left as it was.
    const std::string text = formatGeoreference(georef);
    // The same checks as a file that is read, so that what is written reads back.
    parseGeoreference(text, "the georeference");
    writeFileAtomically(Rcpp::as<std::string>(path), text, true);
  });
  END_RCPP
}

}  // extern "C"
