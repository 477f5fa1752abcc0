// The import command: a raster or points of class codes into SAMPLES.TXT, catfield.georef and MASK.TXT.
// SPDX-License-Identifier: MIT
#include "gis/import_command.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>

#include "common/atomic_file.hpp"
#include "common/georef.hpp"
#include "common/run_folder.hpp"
#include "common/tool_error.hpp"
#include "common/tool_stop.hpp"
#include "core/capacities.hpp"
#include "core/run_error.hpp"
#include "gis/class_codes.hpp"
#include "gis/gdal_dataset.hpp"
#include "gis/import_limits.hpp"
#include "gis/points_import.hpp"
#include "gis/raster_import.hpp"
#include "gis/study_area.hpp"
#include "input/sample_grid.hpp"
#include "input/study_area_mask.hpp"
#include "output/file_publishing.hpp"

namespace catfield::tools {
namespace {

// lstat does not follow a symbolic link, so a link whose target is gone still counts as present,
// and runImport then plans its removal like that of an ordinary file.
bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// An int64 takes at most 20 characters with its sign, so the conversion cannot run out of the 24
// here and the error value needs no test.
void appendNumber(std::string& out, std::int64_t value) {
  char text[24];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  out.append(text, end);
}

// One layout serves the samples and the mask: the size, a line "0 0", then one line per grid row.
// Two columns and two rows with the cells 1, 0, 2, 3 give "2 2", "0 0", "1 0", "2 3". Cells pass
// through appendNumber as int64, so a uint8 mask cell comes out as a digit and not as a raw
// character.
template <typename Cell>
std::string formatGridFile(int columns, int rows, const std::vector<Cell>& cells) {
  std::string out;
  // Only an estimate, at three characters a cell; longer numbers make the string grow. The factors
  // are widened before they are multiplied, so the product is not formed in int.
  out.reserve(16 + static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows) * 3);
  appendNumber(out, columns);
  out += ' ';
  appendNumber(out, rows);
  out += "\n0 0\n";
  for (int row = 0; row < rows; ++row) {
    const std::size_t first = static_cast<std::size_t>(row) * static_cast<std::size_t>(columns);
    for (int column = 0; column < columns; ++column) {
      if (column > 0) out += ' ';
      appendNumber(out, cells[first + static_cast<std::size_t>(column)]);
    }
    out += '\n';
  }
  return out;
}

// Ten significant digits with sign and exponent fit the 32 characters. Infinity and NaN print as
// words, which the messages about non-finite values rely on.
std::string numberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// GDAL gives no reason for a file that is not there; the system does.
std::string reasonForUnreadable(const std::string& path) {
  struct stat status {};
  // Paths that start with "/vsi" or contain "://" are GDAL's own names for data, and stat would
  // call them missing even when GDAL can reach them. The stat call stands last in the condition,
  // so errno still holds its reason when the branch is taken.
  if (path.rfind("/vsi", 0) != 0 && path.find("://") == std::string::npos && ::stat(path.c_str(), &status) != 0) {
    return std::strerror(errno);
  }
  return lastGdalMessage();
}

std::int64_t countInside(const std::vector<std::uint8_t>& inside) {
  std::int64_t count = 0;
  for (const std::uint8_t cell : inside) count += cell != 0 ? 1 : 0;
  return count;
}

// Returns the system as WKT, the form in which the georeference and importPoints take it, whatever
// form the user typed.
std::string crsOfUserInput(const std::string& text) {
  OGRSpatialReference reference;
  if (reference.SetFromUserInput(text.c_str()) != OGRERR_NONE) {
    throw UsageError("--crs: GDAL does not know the coordinate system \"" + text + "\"");
  }
  return wktOf(reference);
}

// The grid hangs from the upper left corner (xmin, ymax) and has square cells. When the extent is
// not a whole number of cells, the grid runs past xmax and ymin: 0 0 100 95 with cells of 10 gives
// 10 columns and 10 rows, down to y = -5. The extent must hold four values, which checkOptions
// ensures; the coordinate system is left to the caller.
Georeference gridOfExtent(const std::vector<double>& extent, double cellSize) {
  const double xmin = extent[0];
  const double ymin = extent[1];
  const double xmax = extent[2];
  const double ymax = extent[3];
  for (const double value : extent) {
    if (!std::isfinite(value))
      throw UsageError("--extent: every coordinate must be a finite number, not " + numberText(value));
  }
  if (!(xmax > xmin) || !(ymax > ymin))
    throw UsageError("--extent: expected XMIN YMIN XMAX YMAX with XMAX > XMIN and YMAX > YMIN");
  if (!std::isfinite(cellSize)) throw UsageError("--cell-size: must be a finite number, not " + numberText(cellSize));
  if (!(cellSize > 0.0)) throw UsageError("--cell-size: must be positive, not " + numberText(cellSize));
  // The cell counts as reals first: a tiny cell or a huge extent gives more cells than
  // any integer holds, which catfield's limits refuse by their figures.
  const double realColumns = (xmax - xmin) / cellSize;
  const double realRows = (ymax - ymin) / cellSize;
  // Finite coordinates can still overflow in the subtraction or the division, hence the test for
  // infinity. The limits must hold before cellsAlong casts to int64, because casting a real beyond
  // that type's range is undefined.
  if (!std::isfinite(realColumns) || !std::isfinite(realRows) || realColumns > MAX_GRID_SIDE ||
      realRows > MAX_GRID_SIDE || realColumns * realRows > static_cast<double>(MAX_SAMPLE_CELLS)) {
    throw UsageError("--extent and --cell-size: the grid would have " + numberText(std::ceil(realColumns)) + " x " +
                     numberText(std::ceil(realRows)) + " cells; catfield accepts at most " +
                     std::to_string(MAX_GRID_SIDE) + " columns and " + std::to_string(MAX_GRID_SIDE) +
                     " rows, and at most " + std::to_string(MAX_SAMPLE_CELLS) + " cells");
  }
  // An extent that is a whole number of cells within rounding does not gain a sliver column.
  const auto cellsAlong = [cellSize](double length) {
    // A quotient of 3.0000000000000004 counts as 3 cells, where rounding up alone would give 4;
    // 3.2 is a real remainder and gives 4. The tolerance grows with the count, as the rounding
    // error of the division does: 1e-9 for one cell, 1e-6 for a thousand.
    const double cells = length / cellSize;
    const double whole = std::round(cells);
    return static_cast<std::int64_t>(std::abs(cells - whole) < 1e-9 * std::max(1.0, whole) ? whole : std::ceil(cells));
  };
  const std::int64_t columns = cellsAlong(xmax - xmin);
  const std::int64_t rows = cellsAlong(ymax - ymin);
  // The test above used unrounded counts, and rounding up can add cells: 2.5 x 2.5 is 6.25 as
  // reals but 3 x 3 = 9 cells. The whole counts are therefore checked again.
  checkGridFitsCatfield(columns, rows, "--extent");
  Georeference grid;
  grid.originX = xmin;
  grid.originY = ymax;
  grid.cellWidth = cellSize;
  grid.cellHeight = cellSize;
  grid.columns = static_cast<int>(columns);
  grid.rows = static_cast<int>(rows);
  return grid;
}

// Refuses a georeference that export and report would not read back: a non-finite
// origin or cell size, or a code beyond the range of codes it holds.
void checkGeoreferenceValues(const Georeference& georef, const std::string& source) {
  const std::pair<const char*, double> values[] = {{"origin x", georef.originX},
                                                   {"origin y", georef.originY},
                                                   {"cell width", georef.cellWidth},
                                                   {"cell height", georef.cellHeight}};
  // Finiteness comes first, since an infinite cell size would pass the test for positive sides
  // below.
  for (const auto& [name, value] : values) {
    if (!std::isfinite(value)) {
      throw RunError("reading", source, 0,
                     std::string("the grid's ") + name + " comes out as " + numberText(value) +
                         " (the geotransform's numbers overflow), so no georeference can be written");
    }
  }
  // Written as a negated comparison so that zero and negative sides are both refused.
  if (!(georef.cellWidth > 0.0) || !(georef.cellHeight > 0.0)) {
    throw RunError("reading", source, 0,
                   "the cells are " + numberText(georef.cellWidth) + " x " + numberText(georef.cellHeight) +
                       "; both sides must be positive");
  }
  for (const GeoClass& geoClass : georef.classes) {
    // Both ends of the range are accepted: 2147483647 passes and 2147483648 is refused.
    if (geoClass.code < INT32_MIN || geoClass.code > INT32_MAX) {
      throw RunError("reading", source, 0,
                     "the class code " + std::to_string(geoClass.code) +
                         " is out of the range catfield.georef holds (" + std::to_string(INT32_MIN) + ".." +
                         std::to_string(INT32_MAX) + ")");
    }
  }
}

// Looks at the options alone and opens no file, so contradictions surface before any work. The
// presence of a field name is what makes the source points; the functions below rely on the
// combinations let through here, such as extent and cell size both being there when --like is not.
void checkOptions(const ImportOptions& options) {
  const bool points = options.field.has_value();
  if (!points && (options.like || !options.extent.empty() || options.cellSize || options.crs)) {
    throw UsageError(
        "--like, --extent, --cell-size and --crs place points on a grid; give --field NAME for a source of points");
  }
  if (points) {
    // --crs is left out of this test because it may go with --like, where it fills in a coordinate
    // system that a file lacks.
    if (options.like && (!options.extent.empty() || options.cellSize)) {
      throw UsageError("give the grid either with --like RASTER or with --extent and --cell-size, not both");
    }
    if (!options.like && (options.extent.empty() || !options.cellSize)) {
      throw UsageError("points need a grid: give --like RASTER, or --extent XMIN YMIN XMAX YMAX and --cell-size SIZE");
    }
  }
  // gridOfExtent reads the elements 0 to 3 without checking the size.
  if (!options.extent.empty() && options.extent.size() != 4) throw UsageError("--extent: expected XMIN YMIN XMAX YMAX");
  if (options.noMask && options.maskSource) throw UsageError("--no-mask and --mask contradict each other");
  // The negated form also refuses NaN, for which both comparisons are false.
  if (options.sampleFraction && !(*options.sampleFraction > 0.0 && *options.sampleFraction <= 1.0)) {
    throw UsageError("--sample: the share of informed cells to keep must lie in (0, 1]");
  }
}

// What both kinds of source hand to runImport, which then applies the mask and the sampling. The
// two vectors share one index, row * columns + column, with the first row at the top.
struct ImportResult {
  Georeference georef;
  std::vector<std::int32_t> samples;
  std::vector<std::uint8_t> inside;  // empty: no mask
  std::string summary;
};

ImportResult importRaster(GDALDataset& dataset, const ImportOptions& options) {
  RasterCodes raster = readRasterCodes(dataset, options.source);
  if (raster.validCount == 0) throw RunError("reading", options.source, 0, "band 1 holds no valid cell (all NODATA)");
  const ClassMapping mapping = mappingForCodes(raster.distinctCodes, options.source, options.classFile);
  checkCategoryCountFitsCatfield(categoryCountOf(mapping), options.source);

  ImportResult result;
  result.georef = raster.grid;
  result.georef.classes = mapping.classes;
  const std::size_t cellCount = raster.codes.size();
  // Must come before raster.valid is moved out below, since the categories are made from the whole
  // raster structure.
  result.samples = categoriesOfCells(raster, mapping);
  if (options.maskSource) {
    // A mask given by the user takes the place of the raster's own validity. Without one, the
    // invalid cells become the outside of the study area, but only if there are some: a raster
    // valid throughout gets no mask.
    result.inside = studyAreaFrom(*options.maskSource, result.georef);
  } else if (!options.noMask && raster.validCount < static_cast<std::int64_t>(cellCount)) {
    result.inside = std::move(raster.valid);
  }
  result.summary = "read " + std::to_string(raster.validCount) + " valid cells of " + std::to_string(cellCount) +
                   " with " + std::to_string(raster.distinctCodes.size()) + " codes from " + options.source + "\n";
  return result;
}

// Settles the grid first, from --like or from the extent, then the study area on that grid, and
// last places the points, because importPoints needs both to decide which points count.
ImportResult importPointSource(GDALDataset& dataset, const ImportOptions& options) {
  std::string pointsCrs = layerCrsWkt(dataset);
  const std::string givenCrs = options.crs ? crsOfUserInput(*options.crs) : std::string();
  // The layer's own system wins, and --crs fills in only when it has none. With an extent, --crs
  // also names the grid's system, so points stored in one system can land on a grid in another;
  // importPoints transforms them when the two differ.
  if (pointsCrs.empty()) pointsCrs = givenCrs;

  ImportResult result;
  std::vector<std::uint8_t> inside;
  if (options.like) {
    GDALDatasetUniquePtr like = openRaster(*options.like);
    if (!like) {
      throw RunError("opening", *options.like, 0, "GDAL reads no raster from the file given with --like",
                     reasonForUnreadable(*options.like));
    }
    result.georef = gridOfRaster(*like, *options.like);
    checkGridFitsCatfield(result.georef.columns, result.georef.rows, *options.like);
    if (options.crs && result.georef.crsWkt.empty()) result.georef.crsWkt = givenCrs;
    // GMF_ALL_VALID means that band 1 has no invalid cells, so there is no study area to take from
    // the file. --no-mask and --mask both keep the --like raster from serving as one.
    if (!options.noMask && !options.maskSource && (like->GetRasterBand(1)->GetMaskFlags() & GMF_ALL_VALID) == 0) {
      inside = studyAreaFrom(*options.like, result.georef);
    }
  } else {
    result.georef = gridOfExtent(options.extent, *options.cellSize);
    result.georef.crsWkt = options.crs ? givenCrs : pointsCrs;
  }
  // Runs before the study area and the samples are allocated for the whole grid. A grid of 1000 x
  // 1000 cells asks for 15 million bytes. The cast comes before the product, which could overflow
  // an int.
  checkMemoryFor(static_cast<std::int64_t>(result.georef.columns) * result.georef.rows, IMPORT_BYTES_PER_CELL,
                 options.like.value_or("--extent"));
  if (options.maskSource) inside = studyAreaFrom(*options.maskSource, result.georef);
  // Caught here because importPoints would otherwise find every point outside the study area and
  // blame the points instead of the mask.
  if (!inside.empty() && countInside(inside) == 0) {
    throw RunError("reading", options.maskSource.value_or(options.like.value_or(options.source)), 0,
                   "the study area holds no cell of the grid");
  }

  // Points outside the study area are dropped in this call, so the masking loop in runImport finds
  // nothing left to clear for a source of points.
  ImportedPoints points =
      importPoints(dataset, options.source, *options.field, result.georef, pointsCrs, inside, options.classFile);
  checkCategoryCountFitsCatfield(categoryCountOf(points.mapping), options.source);
  result.georef.classes = points.mapping.classes;
  result.samples = std::move(points.samples);
  // A study area that covers every cell is dropped, and the import then goes on as if there were
  // no mask.
  if (!inside.empty() && countInside(inside) < static_cast<std::int64_t>(inside.size()))
    result.inside = std::move(inside);
  const PointCounts& counts = points.counts;
  result.summary = "points: " + std::to_string(counts.read) + " read, " + std::to_string(counts.informedCells) +
                   " cells informed; " + std::to_string(counts.pointsInSharedCells) + " points merged into " +
                   std::to_string(counts.sharedCells) + " cells holding more than one (most frequent class kept); " +
                   std::to_string(counts.outsideGrid) + " outside the grid";
  if (counts.outsideStudyArea > 0)
    result.summary += "; " + std::to_string(counts.outsideStudyArea) + " outside the study area";
  if (counts.withoutClass > 0)
    result.summary += "; " + std::to_string(counts.withoutClass) + " without a class value (left out)";
  if (counts.withoutCoordinates > 0) {
    result.summary += "; " + std::to_string(counts.withoutCoordinates) +
                      " points without usable coordinates, first at " + counts.firstWithoutCoordinates + " (left out)";
  }
  result.summary += "\n";
  return result;
}

// Counts the samples as they are handed in, so the shares describe the informed cells after
// masking and sampling. Three cells of category 1 and one of category 2 give 0.750000 and
// 0.250000.
std::string formatProportions(const Georeference& georef, const std::vector<std::int32_t>& samples) {
  const int categoryCount = categoryCountOf(georef);
  // One slot more than there are categories, so that a category is its own index; slot 0 stays
  // unused.
  std::vector<std::int64_t> cells(static_cast<std::size_t>(categoryCount) + 1, 0);
  std::int64_t informed = 0;
  for (const std::int32_t value : samples) {
    // Uninformed cells hold 0 and stay out of the total, so the shares are of informed cells and
    // not of the grid.
    if (value >= 1 && value <= categoryCount) {
      ++cells[static_cast<std::size_t>(value)];
      ++informed;
    }
  }
  std::string out = "category,codes,name,cells,share\n";
  for (int k = 1; k <= categoryCount; ++k) {
    std::string codes;
    for (const GeoClass& geoClass : georef.classes) {
      // Several codes may share one category. They are joined with blanks, which keeps them in one
      // CSV field without quotes.
      if (geoClass.category != k) continue;
      if (!codes.empty()) codes += ' ';
      codes += std::to_string(geoClass.code);
    }
    std::string name = categoryName(georef, k);
    // A name with a comma or a quote would break the row, so it is wrapped in quotes and its own
    // quotes are doubled: a,"b" becomes "a,""b""".
    if (name.find_first_of(",\"") != std::string::npos) {
      std::string quoted = "\"";
      for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      name = quoted + "\"";
    }
    char share[32];
    std::snprintf(
        share, sizeof share, "%.6f",
        informed > 0 ? static_cast<double>(cells[static_cast<std::size_t>(k)]) / static_cast<double>(informed) : 0.0);
    out += std::to_string(k) + "," + codes + "," + name + "," + std::to_string(cells[static_cast<std::size_t>(k)]) +
           "," + share + "\n";
  }
  return out;
}

}  // namespace

std::string formatSampleFile(int columns, int rows, const std::vector<std::int32_t>& samples) {
  return formatGridFile(columns, rows, samples);
}

std::string formatMaskFile(int columns, int rows, const std::vector<std::uint8_t>& inside) {
  return formatGridFile(columns, rows, inside);
}

void keepRandomShare(std::vector<std::int32_t>& samples, double fraction, std::uint64_t seed) {
  std::int64_t informed = 0;
  for (const std::int32_t value : samples) informed += value != 0 ? 1 : 0;
  // Without this, the minimum of one below would ask for a cell that does not exist.
  if (informed == 0) return;
  // Ten informed cells and a fraction of 0.25 give 2.5, which llround takes away from zero to 3. A
  // very small fraction still keeps one cell.
  std::int64_t keep = std::max<std::int64_t>(1, std::llround(fraction * static_cast<double>(informed)));
  // Selection sampling (each informed cell in row order is kept with probability
  // keep-left / seen-left) keeps exactly `keep` cells, each set of them equally likely.
  // mt19937_64 is defined bit for bit by the standard, and the uniform is made from its
  // top 53 bits here rather than by a distribution, whose algorithm the standard leaves open.
  std::mt19937_64 generator(seed);
  std::int64_t left = informed;
  for (std::int32_t& value : samples) {
    if (value == 0) continue;
    // A 53-bit integer fits a double exactly, so the result is a multiple of 2^-53 from 0 up to
    // but not including 1.
    const double uniform = static_cast<double>(generator() >> 11) * 0x1.0p-53;
    // Three informed cells, two to keep: a draw of 0.5 gives 1.5 < 2, kept; 0.7 gives 1.4 against
    // 1, dropped; now one is left and one is wanted, and any draw below 1 keeps it. Once keep
    // reaches 0 nothing more passes, so the count comes out exact.
    if (uniform * static_cast<double>(left) < static_cast<double>(keep)) {
      --keep;
    } else {
      value = 0;
    }
    // Counts down for kept and dropped cells alike, but not for uninformed ones, which also draw
    // no random number.
    --left;
  }
}

void runImport(const ImportOptions& options) {
  checkOptions(options);
  useGdal();
  struct stat status {};
  // stat follows links, so a symbolic link to a folder is accepted.
  if (::stat(options.folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    throw RunError("opening", options.folder, 0, "the output folder does not exist");
  }
  const std::string samplesPath = joinPath(options.folder, SAMPLES_FILE);
  const std::string georefPath = joinPath(options.folder, GEOREFERENCE_FILE);
  const std::string maskPath = joinPath(options.folder, MASK_FILE);
  // Refused before the work; MASK.TXT too, which a run would read even when this import
  // has no study area.
  refuseToReplace(samplesPath, options.force);
  refuseToReplace(georefPath, options.force);
  refuseToReplace(maskPath, options.force);
  if (options.proportionsFile) {
    // The proportions file goes into the same set of files as the others, and two texts for one
    // path would leave only one of them. sameFile is asked rather than comparing the texts of the
    // paths, which can differ for one file.
    for (const std::string& written : {samplesPath, georefPath, maskPath}) {
      if (sameFile(*options.proportionsFile, written)) {
        throw UsageError("--proportions: " + *options.proportionsFile + " is " + written +
                         ", which the import writes itself; give another name");
      }
    }
    refuseToReplace(*options.proportionsFile, options.force);
  }
  // Comes after the refusals, so an import refused for its options or for existing files deletes
  // nothing. The proportions file may lie in another folder, which is cleared as well.
  removeAbandonedTemporariesIn(options.folder);
  if (options.proportionsFile) removeAbandonedTemporariesIn(folderOfPath(*options.proportionsFile));

  ImportResult result;
  if (options.field) {
    GDALDatasetUniquePtr vector = openVector(options.source);
    if (!vector) {
      throw RunError("opening", options.source, 0, "OGR reads no vector data from the file",
                     reasonForUnreadable(options.source));
    }
    result = importPointSource(*vector, options);
  } else {
    GDALDatasetUniquePtr raster = openRaster(options.source);
    if (!raster) {
      // Tried only to give a better message: a source that opens as vector data probably lacks
      // just the --field option.
      if (openVector(options.source)) {
        throw UsageError(
            options.source +
            " holds vector data, not a raster: give --field NAME, the field of the class values, to import its points");
      }
      throw RunError("opening", options.source, 0, "GDAL reads no raster from the file",
                     reasonForUnreadable(options.source));
    }
    result = importRaster(*raster, options);
  }
  throwIfToolStopped();
  Georeference& georef = result.georef;
  // Set here once for both kinds of source, before the georeference is checked and turned into
  // text.
  georef.sourceFile = options.source;
  checkGeoreferenceValues(georef, options.source);

  std::int64_t droppedOutside = 0;
  if (!result.inside.empty()) {
    if (countInside(result.inside) == 0)
      throw RunError("reading", options.maskSource.value_or(options.source), 0,
                     "the study area holds no cell of the grid");
    // Clears categories that lie outside the mask, so that SAMPLES.TXT and MASK.TXT agree. This
    // matters for a raster with a separate --mask, whose valid cells can lie outside it.
    for (std::size_t i = 0; i < result.samples.size(); ++i) {
      if (result.inside[i] == 0 && result.samples[i] != 0) {
        result.samples[i] = 0;
        ++droppedOutside;
      }
    }
  }
  // Sampling follows masking, so the share is taken of the cells inside the study area: with 1000
  // informed cells, 200 of them outside, a fraction of 0.1 keeps 80 and not 100.
  if (options.sampleFraction) keepRandomShare(result.samples, *options.sampleFraction, options.seed);
  // Counted again because masking may have cleared cells, even all of them, and sampling thins
  // them further; the summary reports this final figure.
  std::int64_t informed = 0;
  for (const std::int32_t value : result.samples) informed += value != 0 ? 1 : 0;
  if (informed == 0) throw RunError("reading", options.source, 0, "no informed cell is left inside the study area");

  const std::string samplesText = formatSampleFile(georef.columns, georef.rows, result.samples);
  const std::string georefText = formatGeoreference(georef);
  std::string summary = result.summary;
  if (droppedOutside > 0)
    summary += std::to_string(droppedOutside) + " informed cells outside the study area left out\n";
  // The files are one set: each is complete before any is put in place, and a failure
  // or a signal on the way leaves the folder as it was.
  FileSet files(options.force);
  std::string maskLine;
  if (!result.inside.empty()) {
    files.addText(maskPath, formatMaskFile(georef.columns, georef.rows, result.inside));
    maskLine = maskPath + ": " + std::to_string(countInside(result.inside)) + " of " +
               std::to_string(result.inside.size()) + " cells inside the study area\n";
  } else if (exists(maskPath)) {
    // Replacing (--force) an import that had a study area with one that has none.
    files.addRemoval(maskPath);
    maskLine = maskPath + ": removed (this grid has no cell outside the study area)\n";
  }
  files.addText(georefPath, georefText);
  files.addText(samplesPath, samplesText);
  if (options.proportionsFile) files.addText(*options.proportionsFile, formatProportions(georef, result.samples));
  throwIfToolStopped();  // asked to stop while the files were composed: leave the folder as it was
  // The summary is printed only after this returns; if it throws, nothing on standard output
  // claims that files were written.
  files.publish();
  summary += samplesPath + ": " + std::to_string(georef.columns) + " x " + std::to_string(georef.rows) + " cells, " +
             std::to_string(informed) + " informed, " + std::to_string(categoryCountOf(georef)) + " categories\n";
  summary += maskLine;
  summary += georefPath + ": " +
             (georef.crsWkt.empty() ? std::string("no coordinate system") : std::string("coordinate system kept")) +
             ", classes:";
  // Lists each code with its category, so 12=3 means that code 12 of the source became category 3
  // in SAMPLES.TXT.
  for (const GeoClass& geoClass : georef.classes) {
    summary += ' ';
    summary += std::to_string(geoClass.code);
    summary += '=';
    summary += std::to_string(geoClass.category);
  }
  summary += "\n";
  std::cout << summary;
  std::cout.flush();
}

}  // namespace catfield::tools
