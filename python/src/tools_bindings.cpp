// The Python extension's GIS, estimation, check and export functions, each one call into catfield-tools.
// SPDX-License-Identifier: MIT
#include "tools_bindings.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "check/check_command.hpp"
#include "common/atomic_file.hpp"
#include "common/captured_stream.hpp"
#include "common/colour_maps.hpp"
#include "common/georef.hpp"
#include "common/grid_files.hpp"
#include "common/run_folder.hpp"
#include "common/tool_error.hpp"
#include "core/processor_count.hpp"
#include "core/shared_names.hpp"
#include "export/grid_export.hpp"
#include "gis/import_command.hpp"
#include "input/free_format_reader.hpp"
#include "output/grid_layout.hpp"
#include "report/report_command.hpp"
#include "transitions/transitions_json.hpp"

#ifdef CATFIELD_HAVE_GDAL
#include "gis/gdal_dataset.hpp"
#include "gis/gdal_export.hpp"
#endif

namespace py = pybind11;
using namespace catfield::tools;

namespace {

// The standard output and standard error of one command. Lines of standard error that
// are warnings become Python warnings; the rest is returned with standard output.
struct CommandText {
  std::string out;
  std::string err;
};

template <typename Command>
CommandText runCommand(Command command) {
  CapturedStream out(STDOUT_FILENO);
  CapturedStream err(STDERR_FILENO);
  try {
    command();
  } catch (const UsageError& error) {
    out.finish();
    err.finish();
    py::object made = py::module_::import("catfield._errors").attr("_usage_error")(py::str(error.what()));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(made.ptr())), made.ptr());
    throw py::error_already_set();
  }
  CommandText text{out.finish(), err.finish()};
  std::string rest;
  py::object warn = py::module_::import("catfield._errors").attr("_warn_tool_line");
  std::size_t start = 0;
  while (start < text.err.size()) {
    std::size_t end = text.err.find('\n', start);
    if (end == std::string::npos) end = text.err.size();
    const std::string line = text.err.substr(start, end - start);
    if (line.rfind("warning: ", 0) == 0) {
      warn(py::str(line.substr(9)));
    } else {
      rest += line + "\n";
    }
    start = end + 1;
  }
  text.err = rest;
  return text;
}

#ifdef CATFIELD_HAVE_GDAL
// Both need the import command, which is built only with GDAL.
std::string importSource(const std::string& source, const std::string& folder, const std::optional<std::string>& field,
                         const std::optional<std::string>& classFile, const std::optional<std::string>& maskSource,
                         bool noMask, const std::optional<double>& sampleFraction, std::uint64_t seed,
                         const std::optional<std::string>& like, const std::vector<double>& extent,
                         const std::optional<double>& cellSize, const std::optional<std::string>& crs) {
  ImportOptions options;
  options.source = source;
  options.folder = folder;
  options.field = field;
  options.classFile = classFile;
  options.maskSource = maskSource;
  options.noMask = noMask;
  options.sampleFraction = sampleFraction;
  options.seed = seed;
  options.like = like;
  options.extent = extent;
  options.cellSize = cellSize;
  options.crs = crs;
  options.force = true;
  return runCommand([&] { runImport(options); }).out;
}

// Whether every cell of the raster's band 1 holds data: no NODATA value, no mask band.
bool rasterAllValid(const std::string& path) {
  GDALDatasetUniquePtr dataset = openRaster(path);
  if (!dataset || dataset->GetRasterCount() < 1) return false;
  return (dataset->GetRasterBand(1)->GetMaskFlags() & GMF_ALL_VALID) != 0;
}

#endif

// The estimate's report (the lag table and the remarks on standard error) and its JSON.
std::pair<std::string, std::string> estimateParameterFile(
    const std::string& input, const std::string& parameterFile, int searchRadius, const std::string& model,
    long long minPairs, int seed, int realizations, const std::optional<std::string>& outputSize,
    const std::optional<double>& cellSize, const std::map<int, double>& meanLengths,
    const std::map<int, double>& proportions, const std::optional<int>& declusterSize,
    const std::optional<std::string>& maskFile, const std::optional<int>& maxLag, const std::optional<int>& categories,
    bool matchProportions) {
  TransitionsOptions options;
  options.input = input;
  options.parameterFile = parameterFile;
  options.searchRadius = searchRadius;
  if (model == catfield::AUTO_MODEL_WORD) {
    options.model = ModelChoice::Auto;
  } else if (model == catfield::MARKOV_MODEL_WORD) {
    options.model = ModelChoice::Markov;
  } else if (model == catfield::EMPIRICAL_MODEL_WORD) {
    options.model = ModelChoice::Empirical;
  } else {
    std::string words;
    for (const std::string_view word : catfield::MODEL_WORDS) {
      words += (words.empty() ? "'" : ", '") + std::string(word) + "'";
    }
    throw py::value_error("model must be one of " + words + ", not '" + model + "'");
  }
  options.minPairs = minPairs;
  options.seed = seed;
  options.realizations = realizations;
  options.outputSize = outputSize;
  options.cellSize = cellSize;
  options.meanLengths = meanLengths;
  options.proportions = proportions;
  options.declusterSize = declusterSize;
  options.maskFile = maskFile;
  options.maxLag = maxLag;
  options.categories = categories;
  options.matchProportions = matchProportions;
  options.force = true;
  std::string json;
  std::string report = runCommand([&] { json = runTransitionsGivingJson(options); }).err;
  return {std::move(report), std::move(json)};
}

std::string checkFolder(const std::string& folder, const std::string& jsonFile, const std::optional<int>& maxLag,
                        const std::optional<int>& threads) {
  // An empty maxLag or threads is passed on as it is, so the choice of a value stays with the
  // command.
  CheckOptions options;
  options.folder = folder;
  options.jsonFile = jsonFile;
  options.maxLag = maxLag;
  options.threads = threads;
  options.force = true;
  return runCommand([&] { runCheck(options); }).out;
}

// The report of the run in `folder` as the page `page` there, its images in the folder
// named after the page, with the bytes the report command writes.
void reportOfFolder(const std::string& folder, const std::string& page) {
  ReportOptions options;
  options.folder = folder;
  options.page = page;
  options.force = true;
  runCommand([&] { runReport(options); });
}

void exportAll(const std::string& folder, const std::string& into, bool cog, bool force) {
  ExportOptions options;
  options.format = ExportFormat::GdalRaster;
  options.allFolder = folder;
  options.into = into;
  options.cog = cog;
  options.force = force;
  runCommand([&] { runExport(options); });
}

#ifdef CATFIELD_HAVE_GDAL
// Grids of the run in `folder` as the bands of one GeoTIFF: each exported as export writes
// it (with the classes' codes where `codes`) beside its grid, then stacked into `output`.
void exportLayer(const std::string& folder, const std::vector<std::string>& grids,
                 const std::vector<std::string>& descriptions, const std::string& output, bool codes, bool cog,
                 bool overwrite) {
  runCommand([&] {
    std::vector<std::string> bands;
    for (const std::string& grid : grids) {
      ExportOptions options;
      options.format = ExportFormat::GdalRaster;
      options.input = joinPath(folder, grid);
      options.output = joinPath(folder, grid.substr(0, grid.rfind('.')) + ".tif");
      options.codes = codes;
      options.force = true;
      runExport(options);
      bands.push_back(options.output);
    }
    writeBandStack(bands, descriptions, output, cog, overwrite);
  });
}
#endif

#ifdef CATFIELD_HAVE_GDAL
// One grid of a result, as the binding receives it: uint8 categories or float32 probabilities.
struct GridCells {
  const void* values = nullptr;
  int columns = 0;
  int rows = 0;
  bool isReal = false;
};

std::string_view withoutBlanks(std::string_view field) {
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  return field;
}

bool allAsterisks(std::string_view field) {
  return !field.empty() && field.find_first_not_of('*') == std::string_view::npos;
}

// The grid as the export reads it from the program's grid file of these cells (REALIZnn.TXT
// and OPCON.TXT hold category grids, PROBABnn.TXT and maxprob.TXT probabilities): each cell
// is put in its field and read back as the file's reader reads it, so that the export gets
// the values it gets from the run's own files (probabilities at their 4 decimals, a value
// too wide for its field as the reader's marker or NaN) without the file being written.
LoadedGrid gridAsItsFileReads(const GridCells& cells, int cellSize) {
  LoadedGrid grid;
  grid.cellSize = cellSize;
  grid.isReal = cells.isReal;
  if (cells.columns <= 0 || cells.rows <= 0) return grid;  // the file's reader gives no cells either
  grid.columns = cells.columns;
  grid.rows = cells.rows;
  const std::size_t count = static_cast<std::size_t>(cells.columns) * static_cast<std::size_t>(cells.rows);
  if (!cells.isReal) {
    // A byte takes one of 256 values: each one's field is read back once.
    std::array<std::int32_t, 256> readBack{};
    for (int value = 0; value < 256; ++value) {
      const std::string field = catfield::formatIntegerField(value, catfield::CATEGORY_FIELD_WIDTH);
      std::int32_t read = OVERFLOW_FIELD_VALUE;
      if (!allAsterisks(field) && !catfield::parseIntegerValue(withoutBlanks(field), read)) {
        throw std::logic_error("the field " + field + " does not read back");
      }
      readBack[static_cast<std::size_t>(value)] = read;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(cells.values);
    grid.categories.resize(count);
    for (std::size_t i = 0; i < count; ++i) grid.categories[i] = readBack[bytes[i]];
    return grid;
  }
  // A probability grid holds few distinct values, so each one's field is read back once,
  // as the file's writer renders each once: a small table keyed by the value's bits.
  struct CachedValue {
    std::uint32_t bits = 0;
    bool filled = false;
    float read = 0.0F;
  };
  std::vector<CachedValue> cache(512);
  const auto* reals = static_cast<const float*>(cells.values);
  grid.reals.resize(count);
  std::string field;
  for (std::size_t i = 0; i < count; ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(reals[i]);
    CachedValue& entry = cache[(bits * 2654435761U) >> 23];
    if (!entry.filled || entry.bits != bits) {
      field.clear();
      catfield::appendFixedField(field, reals[i]);
      float read = std::nanf("");
      if (!allAsterisks(field) && !catfield::parseRealValue(withoutBlanks(field), read)) {
        throw std::logic_error("the field " + field + " does not read back");
      }
      entry = {bits, true, read};
    }
    grid.reals[i] = entry.read;
  }
  return grid;
}

Georeference georeferenceOf(const py::object& object);

// What the export reads from the files of a run of these inputs (an Inputs): the
// georeference as its file reads back, the number of categories, the sample grid's
// extents and the study area.
GisRunInputs runInputsOf(const py::object& inputs) {
  GisRunInputs run;
  if (const py::object georef = inputs.attr("georef"); !georef.is_none()) {
    run.georef = parseGeoreference(formatGeoreference(georeferenceOf(georef)), GEOREFERENCE_FILE);
  }
  run.categoryCount = inputs.attr("category_count").cast<int>();
  run.sampleColumns = inputs.attr("sample_columns").cast<int>();
  run.sampleRows = inputs.attr("sample_rows").cast<int>();
  if (const py::object mask = inputs.attr("mask"); !mask.is_none()) {
    const auto cells = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(mask);
    if (!cells || cells.ndim() != 2 || cells.shape(0) != run.sampleRows || cells.shape(1) != run.sampleColumns) {
      throw py::value_error("the mask must have the samples' shape");
    }
    catfield::StudyAreaMask area;
    area.columns = run.sampleColumns;
    area.rows = run.sampleRows;
    area.inside.assign(cells.data(), cells.data() + cells.size());
    for (std::uint8_t& cell : area.inside) {
      cell = cell != 0 ? 1 : 0;
      area.insideCount += cell;
    }
    run.mask = std::move(area);
  }
  return run;
}

// Grids of a result in memory as the bands of one GeoTIFF, with the bytes of the export of
// the run's grid files beside the files of `inputs` (an Inputs): each grid becomes the
// export's grid in memory, on as many threads as there are processors, and the bands are
// stacked into `output` in their order. No file is written but the output. `descriptions`
// name the bands and, in the messages, the grids. Category grids are uint8, probability
// grids float32.
void exportGrids(const py::object& inputs, const std::vector<py::array>& arrays,
                 const std::vector<std::string>& descriptions, int cellSize, const std::string& output, bool codes,
                 bool cog, bool overwrite) {
  if (arrays.size() != descriptions.size()) throw py::value_error("give one description per grid");
  // The arrays as the threads read them, converted here where needed, with the GIL held.
  std::vector<py::array> kept;
  std::vector<GridCells> grids;
  for (const py::array& array : arrays) {
    if (array.ndim() != 2) throw py::value_error("a grid must be a 2-D array (rows x columns)");
    GridCells grid;
    grid.rows = static_cast<int>(array.shape(0));
    grid.columns = static_cast<int>(array.shape(1));
    grid.isReal = py::isinstance<py::array_t<float>>(array);
    if (grid.isReal) {
      kept.push_back(py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(array));
    } else {
      kept.push_back(py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(array));
    }
    grid.values = kept.back().data();
    grids.push_back(grid);
  }
  runCommand([&] {
    GdalExportSettings settings;
    settings.codes = codes;
    settings.force = true;
    const std::shared_ptr<const GisRunContext> context = gisRunContextOf(runInputsOf(inputs), settings);
    std::vector<GDALDatasetUniquePtr> bands(grids.size());
    const auto exportOne = [&](std::size_t i, const std::string* warnFor) {
      bands[i] = exportedGridInMemory(gridAsItsFileReads(grids[i], cellSize), descriptions[i], descriptions[i],
                                      settings, *context, warnFor);
    };
    // The first alone: it starts GDAL, meets any refusal before the threads do, and says
    // once what the georeference lacks, as it does for every band.
    if (!grids.empty()) exportOne(0, &output);
    std::atomic<std::size_t> next{1};
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto work = [&] {
      for (std::size_t i = next++; i < grids.size(); i = next++) {
        try {
          exportOne(i, nullptr);
        } catch (...) {
          const std::lock_guard<std::mutex> lock(failureMutex);
          if (!failure) failure = std::current_exception();
          next = grids.size();
        }
      }
    };
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(catfield::availableProcessorCount()),
                                                      grids.size() > 1 ? grids.size() - 1 : 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
    std::vector<GDALDataset*> datasets;
    for (const GDALDatasetUniquePtr& band : bands) datasets.push_back(band.get());
    writeBandStack(datasets, descriptions, descriptions, output, cog, overwrite);
  });
}
#endif

// A grid in the SAMPLES.TXT layout (MASK.TXT has it too), rows outer, row 0 the file's first.
py::array_t<std::int32_t> readSampleGrid(const std::string& path, int categoryLimit) {
  LoadedGrid grid;
  // The grid is filled through the reference capture, because runCommand returns only the text of
  // the streams.
  runCommand([&] { grid = readSampleFile(path, categoryLimit); });
  // The shape is rows first, and the new array is contiguous in row order, so the flat copy below
  // puts each cell in its place. It relies on the grid holding rows x columns values.
  py::array_t<std::int32_t> cells(std::vector<py::ssize_t>{grid.rows, grid.columns});
  std::copy(grid.categories.begin(), grid.categories.end(), cells.mutable_data());
  return cells;
}

#ifdef CATFIELD_HAVE_GDAL
// The array flags make pybind11 hand over a contiguous row-major int32 array, converting others,
// which is what lets the code read cells.data() as one flat run.
void writeSampleGrid(const std::string& path,
                     const py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>& cells, bool isMask) {
  if (cells.ndim() != 2) throw py::value_error("a grid must be a 2-D array (rows x columns)");
  // NumPy gives rows first while the format functions take columns first: an array of shape (3, 5)
  // is passed on as columns 5, rows 3.
  const int rows = static_cast<int>(cells.shape(0));
  const int columns = static_cast<int>(cells.shape(1));
  std::string text;
  if (isMask) {
    std::vector<std::uint8_t> inside(cells.data(), cells.data() + cells.size());
    text = formatMaskFile(columns, rows, inside);
  } else {
    text = formatSampleFile(columns, rows, std::vector<std::int32_t>(cells.data(), cells.data() + cells.size()));
  }
  // The whole text is composed before this step, so a failure in formatting leaves the path
  // untouched.
  runCommand([&] { writeFileAtomically(path, text, true); });
}
#endif

// A grid file the program wrote: integers for a category grid, the rendered reals of a
// probability grid (NaN for a field of asterisks).
py::array readGridFile(const std::string& path) {
  LoadedGrid grid;
  runCommand([&] { grid = readCatfieldGrid(path); });
  const std::vector<py::ssize_t> shape{grid.rows, grid.columns};
  // isReal decides which of the grid's two vectors is copied, and so whether Python sees float32
  // or int32.
  if (grid.isReal) {
    py::array_t<float> cells(shape);
    std::copy(grid.reals.begin(), grid.reals.end(), cells.mutable_data());
    return cells;
  }
  py::array_t<std::int32_t> cells(shape);
  std::copy(grid.categories.begin(), grid.categories.end(), cells.mutable_data());
  return cells;
}

// Grid files read side by side on every processor, in the order of the paths.
py::list readGridFiles(const std::vector<std::string>& paths) {
  std::vector<LoadedGrid> grids;
  {
    // Other Python threads can run while the files are read, so no Python object may be touched in
    // this block. CapturedStream needs the GIL, so output is not captured here.
    py::gil_scoped_release release;
    try {
      // hardware_concurrency may return 0 when the number is unknown; the maximum keeps at least
      // one thread.
      grids = readCatfieldGrids(paths, static_cast<int>(std::max(1U, std::thread::hardware_concurrency())));
    } catch (const UsageError& error) {
      // pybind11 translates std::invalid_argument to ValueError, so callers see the same type as
      // from readGridFile.
      throw std::invalid_argument(error.what());
    }
  }
  // The GIL is held again from here on, as creating the list and arrays requires.
  py::list arrays;
  for (const LoadedGrid& grid : grids) {
    const std::vector<py::ssize_t> shape{grid.rows, grid.columns};
    if (grid.isReal) {
      py::array_t<float> cells(shape);
      std::copy(grid.reals.begin(), grid.reals.end(), cells.mutable_data());
      arrays.append(cells);
    } else {
      py::array_t<std::int32_t> cells(shape);
      std::copy(grid.categories.begin(), grid.categories.end(), cells.mutable_data());
      arrays.append(cells);
    }
  }
  return arrays;
}

// proportions.txt: the realizations' numbers and shares, the averages, the valid count.
py::tuple readProportionsFile(const std::string& path) {
  ProportionsReport report;
  runCommand([&] { report = readProportionsReport(path); });
  // numbers and shares stay parallel: entry i of both comes from the same line of the report.
  std::vector<int> numbers;
  std::vector<std::vector<double>> shares;
  for (const ShareLine& line : report.realizations) {
    numbers.push_back(line.realization);
    shares.push_back(line.shares);
  }
  return py::make_tuple(numbers, shares, report.averages, report.validCount);
}

py::dict dictOfGeoreference(const Georeference& georef) {
  py::list classes;
  for (const GeoClass& geoClass : georef.classes)
    classes.append(py::make_tuple(geoClass.code, geoClass.category, geoClass.name));
  py::dict result;
  result["crs_wkt"] = georef.crsWkt;
  result["origin_x"] = georef.originX;
  result["origin_y"] = georef.originY;
  result["cell_width"] = georef.cellWidth;
  result["cell_height"] = georef.cellHeight;
  result["columns"] = georef.columns;
  result["rows"] = georef.rows;
  result["classes"] = classes;
  py::list colours;
  for (const GeoClass& geoClass : georef.classes) {
    if (!geoClass.colour.empty()) colours.append(py::make_tuple(geoClass.code, geoClass.colour));
  }
  result["class_colours"] = colours;
  result["source"] = georef.sourceFile;
  return result;
}

// The path is handed to the parser beside the text; this function opens no file itself.
py::dict parseGeoreferenceText(const std::string& text, const std::string& path) {
  return dictOfGeoreference(parseGeoreference(text, path));
}

// The Georeference the package's object describes, with the colours its classes have.
Georeference georeferenceOf(const py::object& object) {
  Georeference georef;
  georef.crsWkt = object.attr("crs_wkt").cast<std::string>();
  georef.originX = object.attr("origin_x").cast<double>();
  georef.originY = object.attr("origin_y").cast<double>();
  georef.cellWidth = object.attr("cell_width").cast<double>();
  georef.cellHeight = object.attr("cell_height").cast<double>();
  georef.columns = object.attr("columns").cast<int>();
  georef.rows = object.attr("rows").cast<int>();
  georef.sourceFile = object.attr("source").cast<std::string>();
  for (const py::handle item : object.attr("classes")) {
    const auto entry = item.cast<py::tuple>();
    georef.classes.push_back({entry[0].cast<std::int64_t>(), entry[1].cast<int>(), entry[2].cast<std::string>(), {}});
  }
  if (py::hasattr(object, "class_colours")) {
    for (const py::handle item : object.attr("class_colours")) {
      const auto entry = item.cast<py::tuple>();
      const auto code = entry[0].cast<std::int64_t>();
      for (GeoClass& geoClass : georef.classes) {
        if (geoClass.code == code) geoClass.colour = entry[1].cast<std::string>();
      }
    }
  }
  return georef;
}

std::string formatGeoreferenceOf(const py::object& object) {
  const Georeference georef = georeferenceOf(object);
  const std::string text = formatGeoreference(georef);
  // The same checks as a file that is read, so that what is written reads back.
  parseGeoreference(text, "the georeference");
  return text;
}

}  // namespace

void addToolBindings(py::module_& module) {
#ifdef CATFIELD_HAVE_GDAL
  module.def("import_source", &importSource, py::arg("source"), py::arg("folder"), py::arg("field"),
             py::arg("class_file"), py::arg("mask_source"), py::arg("no_mask"), py::arg("sample_fraction"),
             py::arg("seed"), py::arg("like"), py::arg("extent"), py::arg("cell_size"), py::arg("crs"));
  module.def("write_sample_grid", &writeSampleGrid, py::arg("path"), py::arg("cells"), py::arg("is_mask"));
  module.def("raster_all_valid", &rasterAllValid, py::arg("path"));
#endif
  module.def("estimate_transitions", &estimateParameterFile, py::arg("input"), py::arg("parameter_file"),
             py::arg("search_radius"), py::arg("model"), py::arg("min_pairs"), py::arg("seed"), py::arg("realizations"),
             py::arg("output_size"), py::arg("cell_size"), py::arg("mean_lengths"), py::arg("proportions"),
             py::arg("decluster_size"), py::arg("mask_file"), py::arg("max_lag"), py::arg("categories"),
             py::arg("match_proportions") = false);
  module.def("report_of_folder", &reportOfFolder, py::arg("folder"), py::arg("page"));
  module.def("check_folder", &checkFolder, py::arg("folder"), py::arg("json_file"), py::arg("max_lag"),
             py::arg("threads"));
  module.def("export_all", &exportAll, py::arg("folder"), py::arg("into"), py::arg("cog"), py::arg("force") = false);
#ifdef CATFIELD_HAVE_GDAL
  module.def("export_grids", &exportGrids, py::arg("inputs"), py::arg("grids"), py::arg("descriptions"),
             py::arg("cell_size"), py::arg("output"), py::arg("codes"), py::arg("cog"), py::arg("overwrite"));
  module.def("export_layer", &exportLayer, py::arg("folder"), py::arg("grids"), py::arg("descriptions"),
             py::arg("output"), py::arg("codes"), py::arg("cog"), py::arg("overwrite"));
#endif
  module.def("read_grid_file", &readGridFile, py::arg("path"));
  module.def("read_grid_files", &readGridFiles, py::arg("paths"));
  module.def("read_proportions_file", &readProportionsFile, py::arg("path"));
  module.def("read_sample_grid", &readSampleGrid, py::arg("path"), py::arg("category_limit"));
  module.def(
      "category_colour", [](int category) { return hexColour(categoryColour(category)); }, py::arg("category"));
  module.def(
      "category_palette",
      [](int count, const py::object& georefObject) {
        std::vector<std::string> colours;
        const std::optional<Georeference> georef =
            georefObject.is_none() ? std::nullopt : std::optional<Georeference>(georeferenceOf(georefObject));
        for (const Rgb colour : categoryPalette(count, georef ? &*georef : nullptr))
          colours.push_back(hexColour(colour));
        return colours;
      },
      py::arg("count"), py::arg("georef"));
  module.def("parse_georeference", &parseGeoreferenceText, py::arg("text"), py::arg("path"));
  module.def("format_georeference", &formatGeoreferenceOf, py::arg("georef"));
#ifdef CATFIELD_HAVE_GDAL
  module.attr("HAS_GDAL") = true;
#else
  module.attr("HAS_GDAL") = false;
#endif
}
