// The R package's runs: inputs to and from R lists, a run in memory and the program's run in a folder.
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "r_binding.hpp"

using namespace catfield::r;

namespace {

// Grids cross as vectors in the library's order (rows outer, row 0 the files' first),
// which is terra's order of cells; the R code gives users matrices.
catfield::Inputs inputsOf(const Rcpp::List& list) {
  catfield::Inputs inputs;
  inputs.sampleColumns = Rcpp::as<int>(list["columns"]);
  inputs.sampleRows = Rcpp::as<int>(list["rows"]);
  inputs.samples = Rcpp::as<std::vector<std::int32_t>>(list["samples"]);
  if (!Rf_isNull(list["mask"])) {
    const Rcpp::IntegerVector mask(list["mask"]);
    inputs.mask.assign(mask.begin(), mask.end());
  }
  catfield::Parameters& parameters = inputs.parameters;
  parameters.seed = Rcpp::as<int>(list["seed"]);
  parameters.realizationCount = Rcpp::as<int>(list["realizations"]);
  parameters.outputColumns = Rcpp::as<int>(list["output_columns"]);
  parameters.outputRows = Rcpp::as<int>(list["output_rows"]);
  parameters.cellSize = Rcpp::as<int>(list["cell_size"]);
  parameters.searchRadius = Rcpp::as<int>(list["search_radius"]);
  parameters.proportions = Rcpp::as<std::vector<float>>(list["proportions"]);
  parameters.categoryCount = static_cast<int>(parameters.proportions.size());
  const Rcpp::IntegerVector lags(list["lags"]);
  const Rcpp::List tables(list["transitions"]);
  for (R_xlen_t i = 0; i < lags.size(); ++i) {
    parameters.transitions[lags[i]] = Rcpp::as<std::vector<float>>(tables[i]);
  }
  return inputs;
}

Rcpp::List listOf(const catfield::Inputs& inputs) {
  const catfield::Parameters& parameters = inputs.parameters;
  Rcpp::IntegerVector lags;
  Rcpp::List tables;
  for (const auto& [lag, matrix] : parameters.transitions) {
    lags.push_back(lag);
    tables.push_back(Rcpp::NumericVector(matrix.begin(), matrix.end()));
  }
  SEXP mask = R_NilValue;
  if (!inputs.mask.empty()) mask = Rcpp::IntegerVector(inputs.mask.begin(), inputs.mask.end());
  return Rcpp::List::create(
      Rcpp::Named("samples") = Rcpp::IntegerVector(inputs.samples.begin(), inputs.samples.end()),
      Rcpp::Named("columns") = inputs.sampleColumns, Rcpp::Named("rows") = inputs.sampleRows,
      Rcpp::Named("mask") = mask, Rcpp::Named("seed") = parameters.seed,
      Rcpp::Named("realizations") = parameters.realizationCount,
      Rcpp::Named("output_columns") = parameters.outputColumns, Rcpp::Named("output_rows") = parameters.outputRows,
      Rcpp::Named("cell_size") = parameters.cellSize, Rcpp::Named("search_radius") = parameters.searchRadius,
      Rcpp::Named("proportions") = Rcpp::NumericVector(parameters.proportions.begin(), parameters.proportions.end()),
      Rcpp::Named("lags") = lags, Rcpp::Named("transitions") = tables);
}

int threadCount(SEXP threads) { return Rf_isNull(threads) ? 0 : Rcpp::as<int>(threads); }

// The run in memory, with the check that its tables reach every lag of the search window on
// a thread beside it rather than before it: the run checks the inputs itself first, and the
// check costs a good part of a small run. A refusal stops the run and is the error the caller
// hears, with no warning of the stopped run, as though the check had come first.
void simulateCheckingReach(const catfield::Inputs& inputs, catfield::RunOptions& options, WatchedRun& watched,
                           catfield::Summaries& summaries) {
  std::exception_ptr refusal;
  const auto check = [&] {
    try {
      catfield::checkTablesReachRadius(inputs);
    } catch (...) {
      refusal = std::current_exception();
      watched.stop.store(true);
    }
  };
  std::optional<std::thread> checker;
  try {
    checker.emplace(check);
  } catch (const std::system_error&) {
    check();  // no thread to be had: the check first
    if (refusal) std::rethrow_exception(refusal);
  }
  std::exception_ptr runError;
  try {
    summaries = catfield::simulate(inputs, options);
  } catch (...) {
    runError = std::current_exception();
  }
  if (checker) checker->join();
  if (refusal) {
    watched.warnings.buffer.take();
    std::rethrow_exception(refusal);
  }
  if (runError) std::rethrow_exception(runError);
}

Rcpp::List outcome(SEXP error, WatchedRun& watched, SEXP value = R_NilValue) {
  return Rcpp::List::create(Rcpp::Named("error") = error, Rcpp::Named("interrupted") = watched.interrupted,
                            Rcpp::Named("warnings") = watched.warningTexts(), Rcpp::Named("value") = value);
}

}  // namespace

extern "C" {

SEXP cf_read_inputs_(SEXP folder) {
  BEGIN_RCPP
  try {
    return Rcpp::List::create(Rcpp::Named("value") = listOf(catfield::readInputs(Rcpp::as<std::string>(folder))));
  } catch (const catfield::RunError& error) {
    return Rcpp::List::create(Rcpp::Named("error") = errorList(error));
  }
  END_RCPP
}

SEXP cf_write_inputs_(SEXP inputs, SEXP folder) {
  BEGIN_RCPP
  try {
    const catfield::Inputs values = inputsOf(Rcpp::List(inputs));
    catfield::checkInputs(values);
    catfield::writeInputs(values, Rcpp::as<std::string>(folder));
    return Rcpp::List::create();
  } catch (const catfield::RunError& error) {
    return Rcpp::List::create(Rcpp::Named("error") = errorList(error));
  }
  END_RCPP
}

// A run in memory. The classes' codes (`codes`, by category) replace the categories in the
// maps, NA where a cell has no class: outside the study area, or a failed draw. The kept
// realizations go straight into an integer matrix of cells (in terra's order) x realizations
// allocated before the run, so each is copied once, by the thread that hands it over; that
// thread writes only into the matrix's memory and calls nothing of R.
SEXP cf_simulate_(SEXP inputsList, SEXP threads, SEXP keep, SEXP progress, SEXP codesVector) {
  BEGIN_RCPP
  const catfield::Inputs inputs = inputsOf(Rcpp::List(inputsList));
  const catfield::Parameters& parameters = inputs.parameters;
  const int columns = std::max(parameters.outputColumns, 0);
  const int rows = std::max(parameters.outputRows, 0);
  const std::size_t cellsEach = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  const bool keepRealizations = Rcpp::as<bool>(keep);
  const Rcpp::IntegerVector codeValues(codesVector);
  const std::vector<int> codes(codeValues.begin(), codeValues.end());
  const int n = parameters.categoryCount;
  if (static_cast<int>(codes.size()) != n) Rcpp::stop("codes must give one code per category");
  const auto codeOf = [&](int category) { return category >= 1 && category <= n ? codes[category - 1] : NA_INTEGER; };
  Rcpp::RObject realizations;
  int* kept = nullptr;
  if (keepRealizations) {
    Rcpp::IntegerMatrix matrix(static_cast<int>(cellsEach), parameters.realizationCount);
    kept = INTEGER(matrix);
    realizations = matrix;
  }

  WatchedRun watched;
  watched.progress = progress;
  catfield::RunOptions options;
  options.threads = threadCount(threads);
  options.stop = &watched.stop;
  options.warning = [&watched](const std::string& text) {
    const std::string line = "catfield: warning: " + text + "\n";
    watched.warnings.buffer.append(line.data(), line.size());
  };
  options.progress = [&watched](int done, int total) {
    watched.total.store(total);
    watched.done.store(done);
  };
  if (keepRealizations) {
    options.onRealization = [&](const catfield::RealizationView& view) {
      const std::vector<std::uint8_t> cells = catfield::outputAreaCells(view, columns, rows);
      int* layer = kept + static_cast<std::size_t>(view.index - 1) * cellsEach;
      for (std::size_t i = 0; i < cellsEach; ++i) layer[i] = codeOf(cells[i]);
    };
  }
  catfield::Summaries summaries;
  const Rcpp::RObject error = watched.run([&] { simulateCheckingReach(inputs, options, watched, summaries); });
  if (!error.isNULL() || watched.interrupted) return outcome(error, watched);

  // The summaries as R's values, NA outside the study area (beyond the sample grid, or
  // outside its mask), each converted once and its C++ copy freed before the next: the
  // probabilities, one column per category, are the largest.
  const std::size_t cells = static_cast<std::size_t>(summaries.columns) * static_cast<std::size_t>(summaries.rows);
  std::vector<unsigned char> inside(cells, 0);
  for (int row = 0; row < std::min(summaries.rows, inputs.sampleRows); ++row) {
    for (int column = 0; column < std::min(summaries.columns, inputs.sampleColumns); ++column) {
      const std::size_t sample = static_cast<std::size_t>(row) * inputs.sampleColumns + column;
      inside[static_cast<std::size_t>(row) * summaries.columns + column] =
          inputs.mask.empty() || inputs.mask[sample] != 0;
    }
  }
  Rcpp::NumericMatrix probabilities(static_cast<int>(cells), n);
  double* out = REAL(probabilities);
  const float* in = summaries.probabilities.data();
  for (int k = 0; k < n; ++k, out += cells, in += cells) {
    for (std::size_t i = 0; i < cells; ++i) out[i] = inside[i] ? static_cast<double>(in[i]) : NA_REAL;
  }
  std::vector<float>().swap(summaries.probabilities);
  Rcpp::IntegerVector mostProbable(static_cast<R_xlen_t>(cells));
  Rcpp::NumericVector maxProbability(static_cast<R_xlen_t>(cells));
  for (std::size_t i = 0; i < cells; ++i) {
    mostProbable[i] = inside[i] ? codeOf(summaries.mostProbable[i]) : NA_INTEGER;
    maxProbability[i] = inside[i] ? static_cast<double>(summaries.maxProbability[i]) : NA_REAL;
  }
  Rcpp::LogicalVector valid(summaries.valid.begin(), summaries.valid.end());
  Rcpp::List value = Rcpp::List::create(
      Rcpp::Named("columns") = summaries.columns, Rcpp::Named("rows") = summaries.rows, Rcpp::Named("categories") = n,
      Rcpp::Named("probabilities") = probabilities, Rcpp::Named("most_probable") = mostProbable,
      Rcpp::Named("max_probability") = maxProbability, Rcpp::Named("valid") = valid,
      Rcpp::Named("shares") = Rcpp::NumericVector(summaries.shares.begin(), summaries.shares.end()),
      Rcpp::Named("average_shares") =
          Rcpp::NumericVector(summaries.averageShares.begin(), summaries.averageShares.end()),
      Rcpp::Named("realizations") = realizations);
  return outcome(R_NilValue, watched, value);
  END_RCPP
}

// The program's run in the folder: its console to R's output as it comes, its warnings
// handed to R once it has ended.
SEXP cf_run_folder_(SEXP folder, SEXP threads, SEXP console, SEXP progress) {
  BEGIN_RCPP
  const std::string path = Rcpp::as<std::string>(folder);
  WatchedRun watched;
  watched.showConsole = Rcpp::as<bool>(console);
  watched.progress = progress;
  catfield::FolderRunOptions options;
  options.threads = threadCount(threads);
  options.console = watched.showConsole ? watched.console.file : nullptr;
  options.warnings = watched.warnings.file;
  options.stop = &watched.stop;
  options.progress = [&watched](int done, int total) {
    watched.total.store(total);
    watched.done.store(done);
  };
  const Rcpp::RObject error = watched.run([&] { catfield::runFolder(path, options); });
  return outcome(error, watched);
  END_RCPP
}

}  // extern "C"
