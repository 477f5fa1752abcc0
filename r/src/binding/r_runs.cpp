// The R package's runs: inputs to and from R lists, a run in memory and the program's run in a folder.
// SPDX-License-Identifier: MIT
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "r_binding.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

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

// What a run in memory keeps for the R code to take into terra's rasters a block at a time:
// the probabilities in the library's single precision and the kept realizations as
// categories, a byte a cell, so that no whole R copy of either exists beside terra's.
struct RunLayers {
  catfield::Summaries summaries;
  std::vector<unsigned char> inside;       // the study area over the output area
  std::vector<std::uint8_t> realizations;  // kept ones, each over the output area, one after another
  std::vector<int> codes;                  // by category
  std::size_t cellsEach = 0;
  std::vector<bool> probabilityTaken;  // by category
  std::vector<bool> realizationTaken;  // by realization

  int codeOf(int category) const {
    const int n = static_cast<int>(codes.size());
    return category >= 1 && category <= n ? codes[static_cast<std::size_t>(category - 1)] : NA_INTEGER;
  }
};

// Hands the whole pages of a layer that R has taken back to the system while the rest of its
// vector lives on: the vector's memory is its own alone, and the layer is never read again
// (a page read after this would be zeros), so that the layers taken so far cost nothing
// beside the raster that receives them.
void releaseTakenPages(const void* data, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + bytes) / page * page;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// Layer `index` of `count` may be taken once.
void takeOnce(std::vector<bool>& taken, std::size_t index, std::size_t count, const char* what) {
  if (taken.empty()) taken.assign(count, false);
  if (index >= count) Rcpp::stop(std::string("the run has no such ") + what);
  if (taken[index]) Rcpp::stop(std::string("the run's ") + what + " was taken already");
  taken[index] = true;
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
// maps, NA where a cell has no class: outside the study area, or a failed draw. The most
// probable map and the maximum probability come back as R vectors; the probabilities and the
// kept realizations stay in a RunLayers, which the R code empties into terra's rasters a block
// at a time. The kept realizations are copied there once each, by the thread that hands them
// over, which writes only into that memory and calls nothing of R.
SEXP cf_simulate_(SEXP inputsList, SEXP threads, SEXP keep, SEXP progress, SEXP codesVector) {
  BEGIN_RCPP
  const catfield::Inputs inputs = inputsOf(Rcpp::List(inputsList));
  const catfield::Parameters& parameters = inputs.parameters;
  const int columns = std::max(parameters.outputColumns, 0);
  const int rows = std::max(parameters.outputRows, 0);
  const std::size_t cellsEach = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  const bool keepRealizations = Rcpp::as<bool>(keep);
  const Rcpp::IntegerVector codeValues(codesVector);
  const int n = parameters.categoryCount;
  if (static_cast<int>(codeValues.size()) != n) Rcpp::stop("codes must give one code per category");
  Rcpp::XPtr<RunLayers> layers(new RunLayers);
  layers->codes.assign(codeValues.begin(), codeValues.end());
  layers->cellsEach = cellsEach;
  if (keepRealizations) {
    layers->realizations.resize(cellsEach * static_cast<std::size_t>(std::max(parameters.realizationCount, 0)));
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
    std::uint8_t* kept = layers->realizations.data();
    options.onRealization = [kept, columns, rows, cellsEach](const catfield::RealizationView& view) {
      const std::vector<std::uint8_t> cells = catfield::outputAreaCells(view, columns, rows);
      std::copy(cells.begin(), cells.end(), kept + static_cast<std::size_t>(view.index - 1) * cellsEach);
    };
  }
  catfield::Summaries& summaries = layers->summaries;
  const Rcpp::RObject error = watched.run([&] { simulateCheckingReach(inputs, options, watched, summaries); });
  if (!error.isNULL() || watched.interrupted) return outcome(error, watched);
#ifdef __GLIBC__
  // What the run's threads freed goes back to the system before the rasters are made from
  // its layers, rather than staying in the allocator's arenas beside them.
  ::malloc_trim(0);
#endif

  // NA outside the study area: beyond the sample grid, or outside its mask.
  const std::size_t cells = static_cast<std::size_t>(summaries.columns) * static_cast<std::size_t>(summaries.rows);
  std::vector<unsigned char>& inside = layers->inside;
  inside.assign(cells, 0);
  for (int row = 0; row < std::min(summaries.rows, inputs.sampleRows); ++row) {
    for (int column = 0; column < std::min(summaries.columns, inputs.sampleColumns); ++column) {
      const std::size_t sample = static_cast<std::size_t>(row) * inputs.sampleColumns + column;
      inside[static_cast<std::size_t>(row) * summaries.columns + column] =
          inputs.mask.empty() || inputs.mask[sample] != 0;
    }
  }
  Rcpp::IntegerVector mostProbable(static_cast<R_xlen_t>(cells));
  Rcpp::NumericVector maxProbability(static_cast<R_xlen_t>(cells));
  for (std::size_t i = 0; i < cells; ++i) {
    mostProbable[i] = inside[i] ? layers->codeOf(summaries.mostProbable[i]) : NA_INTEGER;
    maxProbability[i] = inside[i] ? static_cast<double>(summaries.maxProbability[i]) : NA_REAL;
  }
  std::vector<std::uint8_t>().swap(summaries.mostProbable);
  std::vector<float>().swap(summaries.maxProbability);
  Rcpp::LogicalVector valid(summaries.valid.begin(), summaries.valid.end());
  Rcpp::List value = Rcpp::List::create(
      Rcpp::Named("columns") = summaries.columns, Rcpp::Named("rows") = summaries.rows, Rcpp::Named("categories") = n,
      Rcpp::Named("layers") = layers, Rcpp::Named("most_probable") = mostProbable,
      Rcpp::Named("max_probability") = maxProbability, Rcpp::Named("valid") = valid,
      Rcpp::Named("shares") = Rcpp::NumericVector(summaries.shares.begin(), summaries.shares.end()),
      Rcpp::Named("average_shares") =
          Rcpp::NumericVector(summaries.averageShares.begin(), summaries.averageShares.end()),
      Rcpp::Named("kept") = keepRealizations);
  return outcome(R_NilValue, watched, value);
  END_RCPP
}

// Layers `first` to `first + count - 1` of a run in memory as a matrix of cells (in terra's
// order) x layers: classes' probabilities (kind 0: NA outside the study area), or kept
// realizations' codes (kind 1: NA where a cell has no class).
SEXP cf_run_layers_(SEXP layersPointer, SEXP kind, SEXP first, SEXP count) {
  BEGIN_RCPP
  const Rcpp::XPtr<RunLayers> layers(layersPointer);
  const std::size_t cells = layers->cellsEach;
  const int from = Rcpp::as<int>(first);
  const int size = Rcpp::as<int>(count);
  if (from < 1 || size < 1) Rcpp::stop("the run has no such layers");
  const bool probabilities = Rcpp::as<int>(kind) == 0;
  const std::size_t stored = probabilities ? layers->summaries.probabilities.size() : layers->realizations.size();
  for (int k = from; k < from + size; ++k) {
    takeOnce(probabilities ? layers->probabilityTaken : layers->realizationTaken, static_cast<std::size_t>(k - 1),
             cells > 0 ? stored / cells : 0, probabilities ? "class" : "realization");
  }
  const std::size_t start = static_cast<std::size_t>(from - 1) * cells;
  const std::size_t total = static_cast<std::size_t>(size) * cells;
  if (probabilities) {
    const float* in = layers->summaries.probabilities.data() + start;
    const unsigned char* inside = layers->inside.data();
    Rcpp::NumericMatrix values(static_cast<int>(cells), size);
    double* out = REAL(values);
    for (std::size_t k = 0; k < total; k += cells) {
      for (std::size_t i = 0; i < cells; ++i) out[k + i] = inside[i] ? static_cast<double>(in[k + i]) : NA_REAL;
    }
    releaseTakenPages(in, total * sizeof(float));
    return values;
  }
  const std::uint8_t* in = layers->realizations.data() + start;
  Rcpp::IntegerMatrix values(static_cast<int>(cells), size);
  int* out = INTEGER(values);
  for (std::size_t i = 0; i < total; ++i) out[i] = layers->codeOf(in[i]);
  releaseTakenPages(in, total);
  return values;
  END_RCPP
}

// Frees a run's layers once they are in terra's rasters, rather than when R collects them.
SEXP cf_release_run_layers_(SEXP layersPointer) {
  BEGIN_RCPP
  const Rcpp::XPtr<RunLayers> layers(layersPointer);
  *layers = RunLayers();
  return R_NilValue;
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
