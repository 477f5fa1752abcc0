// The export command: grids of a run as ASCII grids, PNG images or any file GDAL's drivers write.
// SPDX-License-Identifier: MIT
#include "export/grid_export.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "common/atomic_file.hpp"
#include "common/colour_maps.hpp"
#include "common/georef.hpp"
#include "common/grid_files.hpp"
#include "common/png_image.hpp"
#include "common/progress_bar.hpp"
#include "common/run_folder.hpp"
#include "common/tool_error.hpp"
#include "core/capacities.hpp"
#include "core/run_error.hpp"
#include "core/shared_names.hpp"
#include "export/map_legend.hpp"
#include "gis/gdal_export.hpp"
#include "input/sample_grid.hpp"
#include "input/study_area_mask.hpp"
#include "output/file_publishing.hpp"

namespace catfield::tools {

namespace {

// Converts one grid, or every output of a run folder, to an ASCII grid, a PNG image or a GDAL
// raster. runExport checks the options, settles the format and takes the single-file or the folder
// path; both send GDAL formats to exportFileWithGdal and the others to exportWithoutGdal. Results
// gather in a FileSet, and publish is called only after the last conversion, so an exception
// before that skips the publishing. The GDAL settings and the run context are built once and
// shared by the files of a run.
bool equalIgnoringCase(const std::string& a, const char* b) {
  const std::string other = b;
  if (a.size() != other.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char may hold, hence the casts. The
    // sizes were found equal above, so both indexes are in range.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(other[i])))
      return false;
  }
  return true;
}

}  // namespace

// Writes six header lines, then one line per grid row with the values parted by single blanks. The
// corner is fixed at 0 0, so no position is carried over. The cell size is a parameter because the
// caller may have to replace the grid's own. Columns and rows count from 1.
std::string formatAsciiGrid(const LoadedGrid& grid, int cellSize) {
  std::string out;
  out += "ncols " + std::to_string(grid.columns) + "\n";
  out += "nrows " + std::to_string(grid.rows) + "\n";
  out += "xllcorner 0\n";
  out += "yllcorner 0\n";
  out += "cellsize " + std::to_string(cellSize) + "\n";
  out += "NODATA_value " + std::to_string(NODATA_VALUE) + "\n";
  char text[32];
  for (int row = 1; row <= grid.rows; ++row) {
    for (int column = 1; column <= grid.columns; ++column) {
      if (column > 1) out += ' ';
      if (grid.isReal) {
        const float value = grid.real(column, row);
        // NaN marks a real cell without a value; it must appear as the very number the header
        // declares as NODATA_value.
        if (std::isnan(value)) {
          out += std::to_string(NODATA_VALUE);
        } else {
          // catfield writes four decimals; more would invent digits.
          std::snprintf(text, sizeof text, "%.4f", static_cast<double>(value));
          out += text;
        }
      } else {
        out += std::to_string(grid.category(column, row));
      }
    }
    out += '\n';
  }
  return out;
}

namespace {

// Weighs --to, --format and --cog together and refuses contradictions before choosing. A driver
// alone is enough, so --to may be left out; with none of the three there is no default format.
ExportFormat chosenFormat(const ExportOptions& options) {
  if (options.driver && options.format && *options.format != ExportFormat::GdalRaster) {
    throw UsageError("--format names a GDAL driver; it goes with --to tif or alone, not with --to asc or png");
  }
  // --cog together with --format cog, in any letter case, is accepted, since both ask for the same
  // driver.
  if (options.cog && options.driver && !equalIgnoringCase(*options.driver, "COG")) {
    throw UsageError("--cog writes through GDAL's COG driver; it does not go with --format " + *options.driver);
  }
  if (options.driver || options.cog) return ExportFormat::GdalRaster;
  if (!options.format) throw UsageError("give --to asc, png or tif, or --format DRIVER");
  return *options.format;
}

GdalExportSettings gdalSettingsOf(const ExportOptions& options) {
  GdalExportSettings settings;
  if (options.driver) settings.driver = *options.driver;
  // Naming the COG driver through --format sets the same flag as --cog, so code that receives the
  // settings can test the flag alone.
  settings.cog = options.cog || (options.driver && equalIgnoringCase(*options.driver, "COG"));
  settings.codes = options.codes;
  settings.georefFile = options.georefFile;
  settings.categories = options.categories;
  settings.force = options.force;
  return settings;
}

// The number of categories of the run: --categories, or the run's PARAMETERS.TXT or
// catfield.georef beside the grid; nothing when none of them is there.
std::optional<int> runCategoryCount(const ExportOptions& options) {
  if (options.categories) return *options.categories;
  const std::string folder = folderOfPath(options.input);
  const std::string parameterPath = joinPath(folder, "PARAMETERS.TXT");
  if (isFile(parameterPath)) return categoryCountOfParameters(parameterPath);
  if (const std::optional<Georeference> georef = readGeoreferenceIfPresent(folder);
      georef && categoryCountOf(*georef) > 0) {
    return categoryCountOf(*georef);
  }
  return std::nullopt;
}

// The largest category a samples file may hold: the run's, or else catfield's largest.
int categoryLimitOf(const ExportOptions& options) { return runCategoryCount(options).value_or(MAX_CATEGORIES); }

// The study area of the run beside a grid: the sample grid's extents (from SAMPLES.TXT,
// else catfield.georef, else MASK.TXT) and the mask within them. Without any of them every
// cell of the grid is inside.
struct StudyArea {
  int columns = 0;  // 0: not known
  int rows = 0;
  std::optional<StudyAreaMask> mask;

  bool outside(int column, int row) const {
    if (columns > 0 && (column > columns || row > rows)) return true;
    return mask && column <= mask->columns && row <= mask->rows && !mask->contains(column, row);
  }
};

StudyArea studyAreaBeside(const std::string& folder, const std::optional<Georeference>& georef) {
  StudyArea area;
  const std::string samplesPath = joinPath(folder, SAMPLES_FILE);
  const std::string maskPath = joinPath(folder, MASK_FILE);
  if (isFile(samplesPath)) {
    readSampleLayoutExtents(samplesPath, area.columns, area.rows);
  } else if (georef) {
    area.columns = georef->columns;
    area.rows = georef->rows;
  } else if (isFile(maskPath)) {
    readSampleLayoutExtents(maskPath, area.columns, area.rows);
  }
  if (area.columns > 0 && area.rows > 0) {
    area.mask = readMaskIfPresent(area.columns, area.rows, maskPath);
  } else {
    area.columns = 0;
    area.rows = 0;
  }
  return area;
}

// The cells outside the study area are transparent, with the report's NODATA colour
// beneath for viewers that ignore the alpha band; a map with no such cell stays opaque,
// without an alpha band.
void clearOutside(RgbImage& image, const LoadedGrid& grid, const StudyArea& area, int scale) {
  for (int row = 1; row <= grid.rows; ++row) {
    for (int column = 1; column <= grid.columns; ++column) {
      if (!area.outside(column, row)) continue;
      if (image.alpha.empty()) image.alpha.assign(image.pixels.size(), 255);
      for (int y = (row - 1) * scale; y < row * scale; ++y) {
        for (int x = (column - 1) * scale; x < column * scale; ++x) {
          const std::size_t pixel =
              static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x);
          image.pixels[pixel] = NODATA_COLOUR;
          image.alpha[pixel] = 0;
        }
      }
    }
  }
}

std::string fileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The number in a name such as REALIZ07.TXT (7), or 0.
int numberIn(const std::string& name, const std::string& prefix) {
  if (name.rfind(prefix, 0) != 0) return 0;
  int number = 0;
  for (std::size_t i = prefix.size(); i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i) {
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

std::string titleOf(const std::string& input, const std::optional<Georeference>& georef) {
  const std::string name = fileNameOf(input);
  if (const int k = numberIn(name, "REALIZ"); k > 0) return "Realization " + std::to_string(k) + " (" + name + ")";
  if (const int k = numberIn(name, "PROBAB"); k > 0) {
    return "Probability of category " + std::to_string(k) +
           (georef && k <= categoryCountOf(*georef) ? ", " + categoryName(*georef, k) : "") + " (" + name + ")";
  }
  if (name == "OPCON.TXT") return "Most probable category (" + name + ")";
  if (name == "maxprob.TXT") return "Probability of the most probable category (" + name + ")";
  if (name == SAMPLES_FILE) return "Samples (" + name + ")";
  return name;
}

// The unit of the cell size: of the coordinate system where catfield.georef names one.
std::string unitOf(const std::optional<Georeference>& georef) {
  if (!georef || georef->crsWkt.empty()) return "map units";
  const std::string& wkt = georef->crsWkt;
  if (wkt.rfind("GEOG", 0) == 0) return "degrees";
  if (wkt.find("\"metre\"") != std::string::npos) return "m";
  if (wkt.find("foot") != std::string::npos) return "ft";
  return "map units";
}

MapLegend legendOf(const ExportOptions& options, const LoadedGrid& grid, const std::vector<Rgb>& colours,
                   const std::optional<Georeference>& georef, const StudyArea& area, int scale) {
  const auto categoryCount = static_cast<int>(colours.size());
  MapLegend legend;
  legend.title = titleOf(options.input, georef);
  bool outside = false, nodata = false, notSimulated = false, failedDraw = false, otherValue = false;
  for (int row = 1; row <= grid.rows; ++row) {
    for (int column = 1; column <= grid.columns; ++column) {
      if (area.outside(column, row)) {
        outside = true;
      } else if (grid.isReal) {
        const float value = grid.real(column, row);
        nodata = nodata || !(value >= 0.0F && value <= 1.0F);
      } else {
        const std::int32_t value = grid.category(column, row);
        nodata = nodata || value == OVERFLOW_FIELD_VALUE;
        notSimulated = notSimulated || value == 0;
        failedDraw = failedDraw || value == categoryCount + 1;
        otherValue = otherValue || (value != OVERFLOW_FIELD_VALUE && (value < 0 || value > categoryCount + 1));
      }
    }
  }
  if (grid.isReal) {
    legend.colourBar = true;
  } else {
    for (int k = 1; k <= categoryCount; ++k) {
      legend.entries.push_back({colours[static_cast<std::size_t>(k - 1)], false,
                                georef ? std::to_string(k) + " " + categoryName(*georef, k) : unnamedCategory(k)});
    }
    std::string outOfRange;
    if (failedDraw) outOfRange = std::to_string(categoryCount + 1) + " failed draw";
    if (notSimulated) outOfRange += (outOfRange.empty() ? "" : ", ") + std::string("0 not simulated");
    if (otherValue) outOfRange += (outOfRange.empty() ? "" : ", ") + std::string("other values");
    if (!outOfRange.empty()) legend.entries.push_back({OUT_OF_RANGE_COLOUR, false, outOfRange});
  }
  if (nodata) legend.entries.push_back({NODATA_COLOUR, false, "NODATA"});
  if (outside) legend.entries.push_back({NODATA_COLOUR, true, "outside the study area"});

  const double cellSize = georef ? georef->cellWidth : options.cellSize ? *options.cellSize : grid.cellSize;
  if (cellSize > 0.0) {
    legend.pixelsPerUnit = scale / cellSize;
    legend.unit = unitOf(georef);
  } else {
    legend.pixelsPerUnit = scale;  // the header's cell size shows as asterisks: the scale in cells
    legend.unit = "cells";
  }
  return legend;
}

void exportWithoutGdal(const ExportOptions& options, ExportFormat format, FileSet& files) {
  files.refuseExisting(options.output);
  const LoadedGrid grid = looksLikeCatfieldGrid(options.input)
                              ? readCatfieldGrid(options.input)
                              : readSampleFile(options.input, categoryLimitOf(options));
  if (grid.columns <= 0 || grid.rows <= 0) throw RunError("reading", options.input, 0, "the grid has no cells");

  if (format == ExportFormat::AsciiGrid) {
    int cellSize = options.cellSize.value_or(grid.cellSize);
    if (cellSize <= 0) {
      throw RunError("reading", options.input, 5,
                     "the cell size shows as asterisks, so its value is lost; give it with --cell-size");
    }
    files.addText(options.output, formatAsciiGrid(grid, cellSize));
    return;
  }
  const int scale = pixelsPerCell(grid.columns, grid.rows, options.targetPixels);
  // A map with its legend names the run's categories, so a failed draw (N + 1) is not
  // taken for a category; the map alone keeps the colours it always had.
  int categoryCount = 0;
  if (!grid.isReal) {
    if (options.categories) {
      categoryCount = *options.categories;
    } else if (options.legend) {
      categoryCount = runCategoryCount(options).value_or(largestCategory(grid.categories));
    } else {
      categoryCount = largestCategory(grid.categories);
    }
  }
  const std::string folder = folderOfPath(options.input);
  const std::optional<Georeference> georef = readGeoreferenceIfPresent(folder);
  const StudyArea area = studyAreaBeside(folder, georef);
  const std::vector<Rgb> colours = categoryPalette(categoryCount, georef ? &*georef : nullptr);
  RgbImage image = grid.isReal ? renderProbabilityMap(grid, scale) : renderCategoryMap(grid, colours, scale);
  clearOutside(image, grid, area, scale);
  if (options.legend) image = composeMapWithLegend(image, legendOf(options, grid, colours, georef, area, scale));
  files.addText(options.output, encodePng(image));
}

void exportRunFolder(const ExportOptions& options, ExportFormat format) {
  if (!options.input.empty() || !options.output.empty()) {
    throw UsageError("--all FOLDER converts every output of the run; give no grid or output file with it");
  }
  const std::string& folder = *options.allFolder;
  const RunFolder run = scanRunFolder(folder, false);
  std::vector<std::string> names = run.realizationFiles;
  names.insert(names.end(), run.probabilityFiles.begin(), run.probabilityFiles.end());
  if (run.hasMostProbable) names.emplace_back("OPCON.TXT");
  if (run.hasMaximumProbability) names.emplace_back("maxprob.TXT");
  const GdalExportSettings settings = gdalSettingsOf(options);
  std::string extension = format == ExportFormat::AsciiGrid ? "asc" : format == ExportFormat::Png ? "png" : "";
  // The COG flag takes precedence over the driver's name, just as it does when the driver is
  // checked in runExport.
  if (format == ExportFormat::GdalRaster) extension = extensionOfDriver(settings.cog ? "COG" : settings.driver);
  const std::string target = options.into.value_or(folder);
  if (!std::filesystem::is_directory(target)) throw RunError("opening", target, 0, "the output folder does not exist");

  removeAbandonedTemporariesIn(target);
  // Every file is staged before the first is put in place: all appear, or none.
  FileSet files(options.force);
  std::vector<std::pair<std::string, std::string>> jobs;
  for (const std::string& name : names) {
    // REALIZ07.TXT gives the stem REALIZ07 and, for an ASCII grid, the output REALIZ07.asc.
    const std::string stem = name.substr(0, name.rfind('.'));
    jobs.emplace_back((std::filesystem::path(folder) / name).string(),
                      (std::filesystem::path(target) / (stem + "." + extension)).string());
    // Each target is checked here, ahead of the first conversion, so a file in the way is found
    // before time is spent on converting.
    files.refuseExisting(jobs.back().second);
    if (format == ExportFormat::GdalRaster) refuseStaleSidecar(jobs.back().second, options.force);
  }
  std::shared_ptr<const GisRunContext> context;
  if (format == ExportFormat::GdalRaster) context = readGisRunContext(folder, settings);
  ProgressBar progress("export", static_cast<long long>(jobs.size()));
  long long done = 0;
  for (const auto& [input, output] : jobs) {
    if (format == ExportFormat::GdalRaster) {
      exportFileWithGdal(input, output, settings, *context, files);
    } else {
      // The copy keeps the options common to the run, such as the cell size and the pixels, and
      // replaces only the two paths.
      ExportOptions single = options;
      single.input = input;
      single.output = output;
      exportWithoutGdal(single, format, files);
    }
    // A stop signal makes this throw before publish is reached, so a stopped run puts none of its
    // files in place.
    progress.update(++done);
  }
  files.publish();
  // Ends the bar's line before the summary is printed, so that the two do not share a line on a
  // terminal.
  progress.finish();
  std::printf("%lld files written to %s\n", done, target.c_str());
}

}  // namespace

void runExport(const ExportOptions& options) {
  if (options.categories && (*options.categories < 1 || *options.categories > MAX_CATEGORIES)) {
    throw UsageError("--categories: must lie in 1.." + std::to_string(MAX_CATEGORIES));
  }
  if (options.cellSize && *options.cellSize < 1) throw UsageError("--cell-size: must be at least 1");
  if (options.targetPixels < 1 || options.targetPixels > 100000) {
    throw UsageError("--pixels: " + std::to_string(options.targetPixels) + " is not in 1..100000");
  }
  const ExportFormat format = chosenFormat(options);
  if (format == ExportFormat::GdalRaster) {
    checkDriverWritesFiles(options.cog || (options.driver && equalIgnoringCase(*options.driver, "COG"))
                               ? "COG"
                               : options.driver.value_or("GTiff"));
  }
  if (options.legend && format != ExportFormat::Png) throw UsageError("--legend goes with --to png");
  if (format != ExportFormat::GdalRaster && (options.codes || options.georefFile)) {
    throw UsageError("--codes and --georef go with the GDAL formats (--to tif, --format, --cog)");
  }
  if (options.allFolder) {
    exportRunFolder(options, format);
    return;
  }
  if (options.into) throw UsageError("--into goes with --all");
  if (options.input.empty() || options.output.empty()) {
    throw UsageError("give the grid and the output file (or --all FOLDER for every output of a run)");
  }
  FileSet files(options.force);
  files.refuseExisting(options.output);
  removeAbandonedTemporariesIn(folderOfPath(options.output));
  if (format == ExportFormat::GdalRaster) {
    const GdalExportSettings settings = gdalSettingsOf(options);
    const std::shared_ptr<const GisRunContext> context = readGisRunContext(folderOfPath(options.input), settings);
    exportFileWithGdal(options.input, options.output, settings, *context, files);
  } else {
    exportWithoutGdal(options, format, files);
  }
  files.publish();
}

}  // namespace catfield::tools
