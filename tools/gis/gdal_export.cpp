// Grids of a run written through GDAL's drivers, with the run's georeference, categories and study area.
// SPDX-License-Identifier: MIT
#include "gis/gdal_export.hpp"

#include <gdal_rat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "common/colour_maps.hpp"
#include "common/georef.hpp"
#include "common/grid_files.hpp"
#include "common/run_folder.hpp"
#include "common/tool_error.hpp"
#include "common/tool_stop.hpp"
#include "core/capacities.hpp"
#include "core/processor_count.hpp"
#include "core/run_error.hpp"
#include "core/shared_names.hpp"
#include "core/stop_request.hpp"
#include "gis/gdal_dataset.hpp"
#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"
#include "input/study_area_mask.hpp"
#include "output/file_publishing.hpp"

namespace catfield::tools {

// Turns grids of a run into files written by a GDAL driver. A GisRunContext is settled first, from
// a run's folder or from a run in memory; each grid is then encoded as a one-band dataset in
// memory, which the driver copies into a temporary folder beside the output. The single-grid path
// reads that copy back and compares it before adding the files to the caller's FileSet, which the
// caller publishes. writeBandStack joins grids as the bands of one file and publishes it itself.
// Both paths refuse an existing output or an old sidecar before they build anything.
struct GisRunContext {
  std::string folder;
  std::optional<Georeference> georef;
  std::string georefPath;      // where it was looked for
  int categoryCount = 0;       // 0: not known, taken from each grid
  std::string categorySource;  // what gave categoryCount
  int sampleColumns = 0;       // 0: not known; every cell counts as in the sample area
  int sampleRows = 0;
  std::optional<StudyAreaMask> mask;
};

namespace {

namespace fs = std::filesystem;

// How the cells of a category grid are written.
struct CategoryEncoding {
  // The defaults stand for a Byte grid. A grid of real numbers is given them too, but reads none
  // of them.
  GDALDataType type = GDT_Byte;
  double nodata = CATEGORY_NODATA;
  std::int64_t failedDraw = FAILED_DRAW_BYTE;
  std::vector<std::int64_t> valueOf;  // index: category 1..N
};

// Decides which number stands for each category in the file. Without --codes, category k is
// written as k, so five categories use 1..5 and a failed draw is 6. With --codes, each category is
// written as its source code and the cell type grows to fit.
CategoryEncoding encodingFor(int categoryCount, const GisRunContext& context, const GdalExportSettings& settings) {
  // Where the type takes a colour table, the failed draw is the value after the largest
  // one (N + 1 as catfield writes it, or the largest code + 1), so that the table and the
  // category names end there instead of running blank to the end of the type.
  CategoryEncoding encoding;
  // Slot 0 is unused, so that a category can serve as the index directly.
  encoding.valueOf.assign(static_cast<std::size_t>(categoryCount) + 1, 0);
  for (int k = 1; k <= categoryCount; ++k) encoding.valueOf[static_cast<std::size_t>(k)] = k;
  encoding.failedDraw = std::int64_t{categoryCount} + 1;
  if (!settings.codes) return encoding;
  // settleCategories refuses --codes without a georeference, so there is one here.
  const Georeference& georef = *context.georef;
  std::int64_t low = 0;
  std::int64_t high = 0;
  for (int k = 1; k <= categoryCount; ++k) {
    int found = 0;
    for (const GeoClass& geoClass : georef.classes) {
      if (geoClass.category != k) continue;
      ++found;
      encoding.valueOf[static_cast<std::size_t>(k)] = geoClass.code;
    }
    // A category merged from two codes leaves open which of them to write, and one without a code
    // has nothing to write, so exactly one is required.
    if (found != 1) {
      throw RunError(
          "reading", context.georefPath, 0,
          "--codes needs one code per category; category " + std::to_string(k) + " has " + std::to_string(found));
    }
    const std::int64_t code = encoding.valueOf[static_cast<std::size_t>(k)];
    // The first category seeds both ends of the range; starting from 0 would widen it wrongly, for
    // instance for codes that are all above 100.
    low = k == 1 ? code : std::min(low, code);
    high = k == 1 ? code : std::max(high, code);
  }
  // The smallest type that holds every code and still leaves NODATA and the failed-draw
  // value free of them.
  encoding.failedDraw = high + 1;
  // Codes 5 and 40 fit Byte with 41 for the failed draw. A code of 0 or below fails low >= 1 here
  // and in the next test, so codes -3 and 40 go to Int32.
  if (low >= 1 && high <= FAILED_DRAW_BYTE - 1) return encoding;
  if (low >= 1 && high <= FAILED_DRAW_UINT16 - 1) {
    encoding.type = GDT_UInt16;
    return encoding;
  }
  // The Int32 encoding keeps its two end values for NODATA and the failed draw, so the codes must
  // lie strictly between them.
  if (low <= CODE_NODATA_INT32 || high >= FAILED_DRAW_INT32) {
    throw RunError("reading", context.georefPath, 0, "--codes: the codes must lie within -2147483647..2147483646");
  }
  encoding.type = GDT_Int32;
  encoding.nodata = CODE_NODATA_INT32;
  // Replaces high + 1: no colour table is made for Int32, so the failed draw need not follow the
  // largest code.
  encoding.failedDraw = FAILED_DRAW_INT32;
  return encoding;
}

// Columns and rows count from 1. With a sample area of 100 columns, column 101 is outside. When
// the extents are not known this test is skipped, and without a mask every cell within the extents
// counts as inside.
bool outsideArea(const GisRunContext& context, int column, int row) {
  if (context.sampleColumns > 0 && (column > context.sampleColumns || row > context.sampleRows)) return true;
  // The mask is asked only about cells within its own size.
  return context.mask && column <= context.mask->columns && row <= context.mask->rows &&
         !context.mask->contains(column, row);
}

// Writes the cells first, then the NODATA value, colours, names and attribute table. All of them
// take their numbers from the same encoding, so the table describes the values that are really in
// the cells. failedDrawKnown is false when the category count was taken from the grid itself,
// where no value can exceed it.
void fillCategoryBand(GDALRasterBand& band, const LoadedGrid& grid, int categoryCount, bool failedDrawKnown,
                      const CategoryEncoding& encoding, const GisRunContext& context, const Georeference* georef,
                      const std::string& input) {
  // Every value fits 32 bits: categories, codes within -2147483647..2147483646, and the
  // NODATA and failed-draw values of the Int32 encoding at its two ends.
  std::vector<std::int32_t> values(static_cast<std::size_t>(grid.columns) * static_cast<std::size_t>(grid.rows));
  const auto nodata = static_cast<std::int32_t>(encoding.nodata);
  for (int row = 1; row <= grid.rows; ++row) {
    for (int column = 1; column <= grid.columns; ++column) {
      const std::int32_t value = grid.category(column, row);
      std::int32_t out = nodata;
      // Tested before the value is judged, so an unexpected value outside the study area becomes
      // NODATA instead of stopping the export.
      if (outsideArea(context, column, row) || value <= 0) {
        out = nodata;
      } else if (value <= categoryCount) {
        out = static_cast<std::int32_t>(encoding.valueOf[static_cast<std::size_t>(value)]);
      } else if (failedDrawKnown && value == categoryCount + 1) {
        // With five known categories, a 6 in the grid is a failed draw and a 7 is refused below.
        out = static_cast<std::int32_t>(encoding.failedDraw);
      } else {
        throw RunError("reading", input, 0,
                       "the cell in column " + std::to_string(column) + ", row " + std::to_string(row) + " holds " +
                           std::to_string(value) + ", which is neither a category 1.." + std::to_string(categoryCount) +
                           " nor a failed draw (" + std::to_string(categoryCount + 1) + ")");
      }
      // Grid row 1 becomes GDAL's first line, stored row after row: with 4 columns, row 2 and
      // column 3 go to index 1 * 4 + 2 = 6.
      values[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(grid.columns) +
             static_cast<std::size_t>(column - 1)] = out;
    }
  }
  // The buffer is Int32 for each band type, and GDAL converts it to the band's type. A value too
  // large for that type would be clamped, so this relies on encodingFor having picked one that
  // holds them all.
  if (band.RasterIO(GF_Write, 0, 0, grid.columns, grid.rows, values.data(), grid.columns, grid.rows, GDT_Int32, 0, 0) !=
      CE_None) {
    throw RunError("writing", "memory", 0, "GDAL cannot fill the grid", lastGdalMessage());
  }
  band.SetNoDataValue(encoding.nodata);

  const auto nameOf = [&](int k) { return georef != nullptr ? categoryName(*georef, k) : unnamedCategory(k); };
  // Gives the first code listed for the category where several share it, and the category itself
  // when the georeference is missing or lists none.
  const auto codeOf = [&](int k) -> std::int64_t {
    if (georef != nullptr) {
      for (const GeoClass& geoClass : georef->classes) {
        if (geoClass.category == k) return geoClass.code;
      }
    }
    return k;
  };

  const std::vector<Rgb> palette = categoryPalette(categoryCount, georef);
  // Readers other than GDAL show the colour table, so there always is one where the type
  // allows it (GeoTIFF takes palettes for Byte and UInt16 only).
  if (encoding.type != GDT_Int32) {
    GDALColorTable colours;
    // The table starts at value 0, so a failed draw of 6 needs 7 entries and is the last of them.
    const auto entries = static_cast<int>(encoding.failedDraw + 1);
    const GDALColorEntry transparent{0, 0, 0, 0};
    // All entries start as transparent, so values that stand for nothing have a defined colour.
    // With codes 5 and 40 these are, among others, 6..39. The entries set afterwards overwrite
    // this one.
    for (int v = 0; v < entries; ++v) colours.SetColorEntry(v, &transparent);
    const GDALColorEntry outside{NODATA_COLOUR.red, NODATA_COLOUR.green, NODATA_COLOUR.blue, 0};
    colours.SetColorEntry(CATEGORY_NODATA, &outside);
    const GDALColorEntry failed{OUT_OF_RANGE_COLOUR.red, OUT_OF_RANGE_COLOUR.green, OUT_OF_RANGE_COLOUR.blue, 255};
    colours.SetColorEntry(entries - 1, &failed);
    CPLStringList names;
    // GDAL finds a category name by its position in the list, so values without a category need an
    // empty string to keep later names in place.
    std::vector<std::string> nameOfValue(static_cast<std::size_t>(entries));
    for (int k = 1; k <= categoryCount; ++k) {
      const Rgb colour = palette[static_cast<std::size_t>(k - 1)];
      const GDALColorEntry entry{colour.red, colour.green, colour.blue, 255};
      const auto value = static_cast<int>(encoding.valueOf[static_cast<std::size_t>(k)]);
      colours.SetColorEntry(value, &entry);
      nameOfValue[static_cast<std::size_t>(value)] = nameOf(k);
    }
    nameOfValue[static_cast<std::size_t>(entries - 1)] = FAILED_DRAW_NAME;
    for (const std::string& name : nameOfValue) names.AddString(name.c_str());
    band.SetColorInterpretation(GCI_PaletteIndex);
    band.SetColorTable(&colours);
    band.SetCategoryNames(names.List());
  }

  // Made for every cell type, since for Int32 it is the one place that holds the classes' colours.
  // The column order here must match the column numbers passed to SetValue below.
  GDALDefaultRasterAttributeTable table;
  table.CreateColumn("VALUE", GFT_Integer, GFU_MinMax);
  table.CreateColumn("CODE", GFT_Integer, GFU_Generic);
  table.CreateColumn("CATEGORY", GFT_Integer, GFU_Generic);
  table.CreateColumn("NAME", GFT_String, GFU_Name);
  table.CreateColumn("RED", GFT_Integer, GFU_Red);
  table.CreateColumn("GREEN", GFT_Integer, GFU_Green);
  table.CreateColumn("BLUE", GFT_Integer, GFU_Blue);
  // The extra turn, k = N + 1, adds the row of the failed draw.
  for (int k = 1; k <= categoryCount + 1; ++k) {
    const bool failed = k == categoryCount + 1;
    const Rgb colour = failed ? OUT_OF_RANGE_COLOUR : palette[static_cast<std::size_t>(k - 1)];
    const int row = k - 1;
    // VALUE is what the cells hold. If category 2 has code 40, its row reads VALUE 2, CODE 40,
    // CATEGORY 2 without --codes, and VALUE 40 with it.
    const auto value = static_cast<int>(failed ? encoding.failedDraw : encoding.valueOf[static_cast<std::size_t>(k)]);
    table.SetValue(row, 0, value);
    // A failed draw has no code in the source, so its cell value is repeated here.
    table.SetValue(row, 1, failed ? value : static_cast<int>(codeOf(k)));
    table.SetValue(row, 2, k);
    table.SetValue(row, 3, failed ? FAILED_DRAW_NAME.c_str() : nameOf(k).c_str());
    table.SetValue(row, 4, colour.red);
    table.SetValue(row, 5, colour.green);
    table.SetValue(row, 6, colour.blue);
  }
  band.SetDefaultRAT(&table);
}

// Copies the real values unchanged, except that NaN and cells outside the study area both become
// the one NODATA value set on the band below.
void fillProbabilityBand(GDALRasterBand& band, const LoadedGrid& grid, const GisRunContext& context) {
  std::vector<float> values(static_cast<std::size_t>(grid.columns) * static_cast<std::size_t>(grid.rows));
  for (int row = 1; row <= grid.rows; ++row) {
    for (int column = 1; column <= grid.columns; ++column) {
      const float value = grid.real(column, row);
      values[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(grid.columns) +
             static_cast<std::size_t>(column - 1)] =
          outsideArea(context, column, row) || std::isnan(value) ? PROBABILITY_NODATA : value;
    }
  }
  if (band.RasterIO(GF_Write, 0, 0, grid.columns, grid.rows, values.data(), grid.columns, grid.rows, GDT_Float32, 0,
                    0) != CE_None) {
    throw RunError("writing", "memory", 0, "GDAL cannot fill the grid", lastGdalMessage());
  }
  band.SetNoDataValue(PROBABILITY_NODATA);
}

// GDAL's progress callback: a signal that asks the tool to stop ends the driver's work.
int stopOnSignal(double, const char*, void*) { return stopSignal() == 0 ? TRUE : FALSE; }

// Reads the staged file back with GDAL and compares every cell with the grid it was made
// from, so that a driver that cannot be read back, or changes values, fails the export
// instead of passing for a success.
void checkReadBack(const fs::path& staged, GDALDataset& source, const std::string& output,
                   const std::string& driverName) {
  // Opens the staged file afresh, so the driver that wrote it has to be closed before this call.
  GDALDatasetUniquePtr reread(GDALDataset::Open(staged.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  const int columns = source.GetRasterXSize();
  const int rows = source.GetRasterYSize();
  if (!reread || reread->GetRasterCount() < 1 || reread->GetRasterXSize() != columns ||
      reread->GetRasterYSize() != rows) {
    throw RunError("writing", output, 0,
                   "GDAL cannot read back the grid its driver " + driverName + " wrote, so nothing was written",
                   lastGdalMessage());
  }
  // Compares one line at a time, so two lines are held rather than two grids. Double holds Byte,
  // UInt16, Int32 and Float32 values exactly, which makes a plain == a fair test.
  std::vector<double> expected(static_cast<std::size_t>(columns));
  std::vector<double> found(static_cast<std::size_t>(columns));
  GDALRasterBand& sourceBand = *source.GetRasterBand(1);
  GDALRasterBand& rereadBand = *reread->GetRasterBand(1);
  for (int row = 0; row < rows; ++row) {
    // If either read fails, the column loop is skipped and the error after it is thrown, so stale
    // buffer contents are not compared.
    const bool read =
        sourceBand.RasterIO(GF_Read, 0, row, columns, 1, expected.data(), columns, 1, GDT_Float64, 0, 0) == CE_None &&
        rereadBand.RasterIO(GF_Read, 0, row, columns, 1, found.data(), columns, 1, GDT_Float64, 0, 0) == CE_None;
    for (int column = 0; read && column < columns; ++column) {
      const double a = expected[static_cast<std::size_t>(column)];
      const double b = found[static_cast<std::size_t>(column)];
      // NaN does not equal itself, so two NaN cells need a test of their own to count as the same.
      if (a == b || (std::isnan(a) && std::isnan(b))) continue;
      throw RunError("writing", output, 0,
                     "GDAL's driver " + driverName + " does not keep the grid's values (row " +
                         std::to_string(row + 1) + ", column " + std::to_string(column + 1) + " holds " +
                         std::to_string(b) + " instead of " + std::to_string(a) +
                         "), so nothing was written; use a lossless format such as GTiff");
    }
    if (!read)
      throw RunError("writing", output, 0, "GDAL cannot read back the file its driver wrote", lastGdalMessage());
  }
}

}  // namespace

namespace {

// The number of categories of the run, and the checks of the codes against it, in the
// same order for a run's files and a run in memory: --categories first, then the run's
// parameters (read only when needed: `parametersCount`, from `parametersSource`), then
// the georeference.
void settleCategories(GisRunContext& context, const GdalExportSettings& settings,
                      const std::function<std::optional<int>()>& parametersCount, const std::string& parametersSource) {
  // Refused before any count is looked for, because encodingFor dereferences the georeference when
  // codes are asked for.
  if (settings.codes && !context.georef) {
    throw RunError(
        "opening", context.georefPath, 0,
        "--codes takes the classes' codes from the georeference file, which is missing (give --georef FILE)");
  }
  std::optional<int> fromParameters;
  // The first source that answers wins and the later ones are not asked, so a run given
  // --categories does not have its parameters read here.
  if (settings.categories) {
    context.categoryCount = *settings.categories;
    context.categorySource = "--categories";
  } else if ((fromParameters = parametersCount())) {
    // The condition tests whether a count was supplied, not how large it is, so the georeference
    // is consulted only when the parameters supply none.
    context.categoryCount = *fromParameters;
    context.categorySource = parametersSource;
  } else if (context.georef && categoryCountOf(*context.georef) > 0) {
    context.categoryCount = categoryCountOf(*context.georef);
    context.categorySource = context.georefPath;
  }
  // A count of 0 passes, because it stands for not known; exportedGridInMemory then takes the
  // count from the grid's values.
  if (context.categoryCount < 0 || context.categoryCount > MAX_CATEGORIES) {
    throw RunError("reading", context.categorySource, 0,
                   "the number of categories " + std::to_string(context.categoryCount) + " is not in 1.." +
                       std::to_string(MAX_CATEGORIES));
  }
  // Found here, it stops the whole run at once; otherwise encodingFor would refuse the first grid
  // for a category without a code.
  if (context.georef && settings.codes && categoryCountOf(*context.georef) < context.categoryCount) {
    throw RunError("reading", context.georefPath, 0, "--codes: the file lists fewer categories than the run has");
  }
}

}  // namespace

// Gathers what the exports of a folder's grids have in common, so that it is read once. The result
// is const and can serve several exports.
std::shared_ptr<const GisRunContext> readGisRunContext(const std::string& folder, const GdalExportSettings& settings) {
  useGdal();
  auto context = std::make_shared<GisRunContext>();
  context->folder = folder;
  context->georefPath = settings.georefFile.value_or(joinPath(folder, GEOREFERENCE_FILE));
  // A file given with --georef takes the place of the folder's own, which is then not read.
  if (settings.georefFile) {
    context->georef = readGeoreference(*settings.georefFile);
  } else {
    context->georef = readGeoreferenceIfPresent(folder);
  }
  const std::string parameterPath = joinPath(folder, "PARAMETERS.TXT");
  // The callback returns nothing when the folder has no parameter file, which lets
  // settleCategories go on to the georeference.
  settleCategories(
      *context, settings,
      [&]() -> std::optional<int> {
        if (!isFile(parameterPath)) return std::nullopt;
        return categoryCountOfParameters(parameterPath);
      },
      parameterPath);

  const std::string samplesPath = joinPath(folder, SAMPLES_FILE);
  const std::string maskPath = joinPath(folder, MASK_FILE);
  // The extents come from the first of these that exists: the sample file, the georeference, the
  // mask file. They must be settled before the mask is read, which needs them.
  if (isFile(samplesPath)) {
    readSampleLayoutExtents(samplesPath, context->sampleColumns, context->sampleRows);
  } else if (context->georef) {
    context->sampleColumns = context->georef->columns;
    context->sampleRows = context->georef->rows;
  } else if (isFile(maskPath)) {
    readSampleLayoutExtents(maskPath, context->sampleColumns, context->sampleRows);
  }
  if (context->sampleColumns > 0 && context->sampleRows > 0) {
    context->mask = readMaskIfPresent(context->sampleColumns, context->sampleRows, maskPath);
  } else {
    // One extent without the other must not remain: with 100 columns and 0 rows, outsideArea would
    // find every row beyond the area and blank the whole grid.
    context->sampleColumns = 0;
    context->sampleRows = 0;
  }
  return context;
}

// The counterpart of readGisRunContext for a run still in memory. It reads no file: georefPath is
// just the name used in messages, and folder stays empty.
std::shared_ptr<const GisRunContext> gisRunContextOf(const GisRunInputs& run, const GdalExportSettings& settings) {
  useGdal();
  auto context = std::make_shared<GisRunContext>();
  context->georefPath = GEOREFERENCE_FILE;
  context->georef = run.georef;
  // The callback always supplies a count, so the georeference's own count is not used here;
  // --categories still comes first.
  settleCategories(
      *context, settings, [&]() { return std::optional<int>(run.categoryCount); }, PARAMETERS_FILE);
  // The mask is taken only together with both extents; otherwise every cell counts as inside.
  if (run.sampleColumns > 0 && run.sampleRows > 0) {
    context->sampleColumns = run.sampleColumns;
    context->sampleRows = run.sampleRows;
    context->mask = run.mask;
  }
  return context;
}

// Finds the driver and refuses with a UsageError one that is unknown, reads no rasters, cannot
// write, or makes no file of its own. The driver belongs to GDAL's manager, so the reference must
// not be deleted.
static GDALDriver& fileWritingDriver(const std::string& driverName) {
  useGdal();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driverName.c_str());
  if (driver == nullptr || driver->GetMetadataItem(GDAL_DCAP_RASTER) == nullptr) {
    throw UsageError("--format: GDAL has no raster driver \"" + driverName + "\" (gdalinfo --formats lists them)");
  }
  // Either capability is enough, because GDAL's CreateCopy falls back on Create for drivers that
  // have no copy of their own.
  if (driver->GetMetadataItem(GDAL_DCAP_CREATE) == nullptr &&
      driver->GetMetadataItem(GDAL_DCAP_CREATECOPY) == nullptr) {
    throw UsageError("--format: GDAL's driver " + driverName + " reads files but cannot write them");
  }
  // Their files refer to other datasets, or hold nothing once this process ends.
  for (const char* refused : {"VRT", "MEM", "WMS", "WMTS", "PostGISRaster", "NGW", "Zarr"}) {
    // EQUAL ignores case, so "vrt" is refused like "VRT".
    if (EQUAL(driverName.c_str(), refused)) {
      throw UsageError("--format " + driverName +
                       ": its files refer to other data, or are folders or kept in memory, so no file of its own "
                       "could be written; use a format that writes a self-contained file, such as GTiff, COG, HFA, "
                       "ENVI, EHdr, netCDF, GPKG or AAIGrid");
    }
  }
  return *driver;
}

void refuseStaleSidecar(const std::string& output, bool replace) {
  const std::string sidecar = output + ".aux.xml";
  // symlink_status looks at the link itself, so a dangling link with this name counts as existing
  // too. With replace set, the writers below replace or remove the sidecar.
  if (replace || !fs::exists(fs::symlink_status(sidecar))) return;
  throw RunError("writing", sidecar, 0,
                 "the sidecar of an earlier " + fs::path(output).filename().string() +
                     " exists, and GDAL would lend its category names and table to the new file; pass --force to "
                     "replace it with the new file's own");
}

// Runs the driver checks alone, so that a wrong --format can be refused before any grid is read.
void checkDriverWritesFiles(const std::string& driverName) { fileWritingDriver(driverName); }

std::string extensionOfDriver(const std::string& driver) {
  useGdal();
  // Answered by name, without asking the driver; names such as "cog" match as well.
  if (EQUAL(driver.c_str(), "COG")) return "tif";
  GDALDriver* found = GetGDALDriverManager()->GetDriverByName(driver.c_str());
  const char* extension = found != nullptr ? found->GetMetadataItem(GDAL_DMD_EXTENSION) : nullptr;
  if (extension == nullptr || *extension == '\0') return "img";
  std::string text = extension;
  // Keeps the part before the first space, so "tif tiff" gives "tif". Without a space, find
  // returns npos and the whole text is kept.
  return text.substr(0, text.find(' '));
}

// Builds the dataset that the writers copy from: cells, georeference, description and, for
// categories, the class tables. When output is null no file is being written, so the warnings
// about a missing coordinate system are left out and errors name the grid instead.
GDALDatasetUniquePtr exportedGridInMemory(const LoadedGrid& grid, const std::string& name,
                                          const std::string& description, const GdalExportSettings& settings,
                                          const GisRunContext& context, const std::string* output) {
  useGdal();
  if (grid.columns <= 0 || grid.rows <= 0) throw RunError("reading", name, 0, "the grid has no cells");

  int categoryCount = context.categoryCount;
  // Must be taken before the count is derived from the grid below. Afterwards the count would be
  // positive in either case, and the largest value plus one would wrongly be known as the failed
  // draw.
  const bool failedDrawKnown = categoryCount > 0;
  if (!grid.isReal && categoryCount == 0) {
    // The largest value in the grid stands in for the count: cells of 1..5 with some failed draws
    // of 6 give 6 categories, which is what the note below warns of.
    for (const std::int32_t value : grid.categories) categoryCount = std::max(categoryCount, value);
    if (categoryCount > MAX_CATEGORIES) {
      throw RunError("reading", name, 0,
                     "the grid holds " + std::to_string(categoryCount) + ", beyond the " +
                         std::to_string(MAX_CATEGORIES) +
                         " categories catfield has; give the number of categories with --categories");
    }
    std::fprintf(stderr,
                 "note: the number of categories is not known (no PARAMETERS.TXT, catfield.georef or --categories); "
                 "values 1..%d are taken as categories, so a failed draw would pass for one\n",
                 categoryCount);
  }
  const Georeference* georef = context.georef ? &*context.georef : nullptr;
  // Repeats the check of settleCategories, because the count may have come from this grid only
  // now.
  if (settings.codes && georef != nullptr && categoryCountOf(*georef) < categoryCount) {
    throw RunError("reading", context.georefPath, 0, "--codes: the file lists fewer categories than the grid holds");
  }
  // Needs the final category count, so it follows the derivation above.
  const CategoryEncoding encoding = grid.isReal ? CategoryEncoding{} : encodingFor(categoryCount, context, settings);

  const QuietGdalErrors quiet;
  GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
  // One band, in the type the encoding chose or Float32 for real values. The dataset lives in
  // memory only, so the drivers' limits on creating files do not matter yet.
  GDALDatasetUniquePtr staged(
      memory->Create("", grid.columns, grid.rows, 1, grid.isReal ? GDT_Float32 : encoding.type, nullptr));
  const std::string& target = output != nullptr ? *output : name;
  if (!staged) throw RunError("writing", target, 0, "GDAL cannot make the grid in memory", lastGdalMessage());
  std::array<double, 6> transform{};
  if (georef != nullptr) {
    transform = geoTransformOf(*georef);
    const OGRSpatialReference reference = spatialReferenceOf(georef->crsWkt);
    if (!reference.IsEmpty()) {
      staged->SetSpatialRef(&reference);
    } else if (output != nullptr) {
      std::fprintf(stderr, "warning: %s names no coordinate system, so %s has none\n", context.georefPath.c_str(),
                   output->c_str());
    }
  } else {
    const double cellSize = grid.cellSize > 0 ? grid.cellSize : 1.0;
    // GDAL's origin is the upper-left corner: 200 rows of 25 put it at y = 5000, which brings the
    // lower-left corner to 0, 0.
    transform = {0.0, cellSize, 0.0, grid.rows * cellSize, 0.0, -cellSize};
    if (output != nullptr) {
      std::fprintf(stderr,
                   "warning: no %s for %s (give --georef FILE): %s has no coordinate system; its lower-left corner "
                   "lies at 0, 0 with cells of %g\n",
                   GEOREFERENCE_FILE.c_str(), name.c_str(), output->c_str(), cellSize);
    }
  }
  staged->SetGeoTransform(transform.data());
  GDALRasterBand& band = *staged->GetRasterBand(1);
  band.SetDescription(description.c_str());
  if (grid.isReal) {
    fillProbabilityBand(band, grid, context);
  } else {
    fillCategoryBand(band, grid, categoryCount, failedDrawKnown, encoding, context, georef, name);
  }
  return staged;
}

// Refuses a bad driver, an existing output or an old sidecar before the grid is read, since
// reading may take long. exportGridWithGdal repeats the checks because it can also be called
// directly.
void exportFileWithGdal(const std::string& input, const std::string& output, const GdalExportSettings& settings,
                        const GisRunContext& context, FileSet& files) {
  useGdal();
  const std::string driverName = settings.cog ? "COG" : settings.driver;
  fileWritingDriver(driverName);
  files.refuseExisting(output);
  refuseStaleSidecar(output, settings.force);
  // When the run's count is not known, the reader of sample files is given catfield's own maximum
  // as the limit.
  const int limit = context.categoryCount > 0 ? context.categoryCount : MAX_CATEGORIES;
  const LoadedGrid grid = looksLikeCatfieldGrid(input) ? readCatfieldGrid(input) : readSampleFile(input, limit);
  exportGridWithGdal(grid, input, output, settings, context, files);
}

// Stages, checks and registers the output and its sidecars, but does not publish them: nothing in
// files takes effect through this function alone, so the caller has to publish.
void exportGridWithGdal(const LoadedGrid& grid, const std::string& name, const std::string& output,
                        const GdalExportSettings& settings, const GisRunContext& context, FileSet& files) {
  useGdal();
  const std::string driverName = settings.cog ? "COG" : settings.driver;
  GDALDriver* driver = &fileWritingDriver(driverName);
  files.refuseExisting(output);
  refuseStaleSidecar(output, settings.force);
  // One quiet span from the grid in memory to the driver's file, so that a failure GDAL
  // reports anywhere in it, without a failed call, still fails the export below.
  const QuietGdalErrors quiet;
  const GDALDatasetUniquePtr staged =
      exportedGridInMemory(grid, name, fs::path(name).filename().string(), settings, context, &output);

  // Only GTiff and COG are given options; other drivers run with their defaults.
  CPLStringList options;
  if (EQUAL(driverName.c_str(), "GTiff")) {
    options.SetNameValue("COMPRESS", "DEFLATE");
  } else if (EQUAL(driverName.c_str(), "COG")) {
    options.SetNameValue("COMPRESS", "DEFLATE");
    options.SetNameValue("BLOCKSIZE", "256");
    // The driver's default for data without a palette is cubic, which invents values:
    // categories take the most frequent value of the cells they cover, probabilities the mean.
    options.SetNameValue("RESAMPLING", grid.isReal ? "AVERAGE" : "MODE");
  }

  // The driver makes the file and its sidecars (whatever their names) under their final
  // names in a temporary folder beside the output; they join the set of files to publish.
  const fs::path finalPath(output);
  const fs::path staging = files.temporaryFolderBeside(output);
  const fs::path stagedPath = staging / finalPath.filename();
  {
    // The inner block closes the dataset at its end, which must happen before the staged files are
    // listed and read back. FALSE lets the driver accept a grid it cannot represent in full, so
    // the cell values are compared later by checkReadBack.
    GDALDatasetUniquePtr written(
        driver->CreateCopy(stagedPath.c_str(), staged.get(), FALSE, options.List(), stopOnSignal, nullptr));
    // Comes before the null test, because a copy ended by stopOnSignal also returns null and would
    // be reported as a write failure.
    throwIfToolStopped();
    if (!written) throw RunError("writing", output, 0, "GDAL cannot write the file", lastGdalMessage());
    // Only closing writes the sidecar (.aux.xml) with the category names and the table.
  }
  // Closing reports nothing through a return value, so a failure in its last writes, such as a
  // full disk, shows only in GDAL's error state. The test therefore stands after the block.
  if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal) {
    throw RunError("writing", output, 0, "GDAL failed while writing the file", lastGdalMessage());
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(staging)) {
    // is_regular_file follows links, so a link to a plain file needs the second test.
    if (!entry.is_regular_file() || entry.is_symlink()) {
      throw RunError(
          "writing", output, 0,
          "GDAL's driver " + driverName + " writes " + entry.path().filename().string() +
              ", which is not a plain file, so nothing was written; use a format that writes files, such as GTiff");
    }
  }
  // The driver may have written files, but under another name than the one given, and then there
  // is no output to publish.
  if (!fs::is_regular_file(stagedPath)) {
    throw RunError("writing", output, 0,
                   "GDAL's driver " + driverName + " wrote no file under the name given, so nothing was written");
  }
  // Runs before any file is added, so a failed comparison leaves the set of files as it was.
  checkReadBack(stagedPath, *staged, output, driverName);
  // The sidecars join the file. A sidecar beside the target that this driver does not
  // write would lend an earlier export's names and table to the new file: it goes.
  const fs::path folder = finalPath.parent_path();
  bool writesAuxiliary = false;
  for (const fs::directory_entry& entry : fs::directory_iterator(staging)) {
    const fs::path target = folder / entry.path().filename();
    // For out.tif this looks for out.tif.aux.xml, the name that refuseStaleSidecar tests as well.
    writesAuxiliary = writesAuxiliary || entry.path().filename() == finalPath.filename().string() + ".aux.xml";
    files.addFile(target.string(), entry.path().string());
  }
  // An old sidecar can still be there only when replacing was allowed, since refuseStaleSidecar
  // has stopped the other case.
  if (!writesAuxiliary) files.addRemoval(output + ".aux.xml");
}

// Opens each source file and hands the datasets to the overload below, with the paths as the names
// for its messages.
void writeBandStack(const std::vector<std::string>& sources, const std::vector<std::string>& descriptions,
                    const std::string& output, bool cog, bool replace, int compressionThreads) {
  useGdal();
  // An output that would be refused is refused before any grid is read.
  if (!sources.empty() && sources.size() == descriptions.size()) {
    // Lists of unequal length skip these checks; the overload below refuses them with its own
    // message.
    fileWritingDriver(cog ? "COG" : "GTiff");
    // This FileSet exists just for the check; the overload makes the one that publishes.
    FileSet(replace).refuseExisting(output);
    refuseStaleSidecar(output, replace);
  }
  const QuietGdalErrors quiet;
  // opened owns the datasets and datasets holds plain pointers to them, so opened has to live
  // until the call below returns.
  std::vector<GDALDatasetUniquePtr> opened;
  std::vector<GDALDataset*> datasets;
  for (const std::string& source : sources) {
    opened.emplace_back(GDALDataset::Open(source.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!opened.back() || opened.back()->GetRasterCount() < 1) {
      throw RunError("reading", source, 0, "GDAL cannot read the grid", lastGdalMessage());
    }
    datasets.push_back(opened.back().get());
  }
  writeBandStack(datasets, sources, descriptions, output, cog, replace, compressionThreads);
}

// Copies band 1 of each source into one band of a stack, in the order given, then writes and
// publishes the stack. The first source supplies the size, cell type, georeference and classes for
// the whole file. The sources stay the property of the caller.
void writeBandStack(const std::vector<GDALDataset*>& sources, const std::vector<std::string>& names,
                    const std::vector<std::string>& descriptions, const std::string& output, bool cog, bool replace,
                    int compressionThreads) {
  useGdal();
  if (sources.empty() || sources.size() != descriptions.size() || sources.size() != names.size()) {
    throw RunError("writing", output, 0, "a stack of bands needs one description per source, and a source");
  }
  const std::string driverName = cog ? "COG" : "GTiff";
  GDALDriver& driver = fileWritingDriver(driverName);
  FileSet files(replace);
  files.refuseExisting(output);
  refuseStaleSidecar(output, replace);

  const QuietGdalErrors quiet;
  GDALDataset& first = *sources.front();
  const int columns = first.GetRasterXSize();
  const int rows = first.GetRasterYSize();
  GDALRasterBand& firstBand = *first.GetRasterBand(1);
  const GDALDataType type = firstBand.GetRasterDataType();
  // A stack made here has one size and one cell type, so each source is compared with the first.
  // Only the first band of a source is looked at.
  for (std::size_t i = 0; i < sources.size(); ++i) {
    GDALDataset& dataset = *sources[i];
    if (dataset.GetRasterXSize() != columns || dataset.GetRasterYSize() != rows ||
        dataset.GetRasterBand(1)->GetRasterDataType() != type) {
      throw RunError("reading", names[i], 0, "the grid differs in size or type from " + names.front());
    }
  }

  GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
  GDALDatasetUniquePtr stack(memory->Create("", columns, rows, static_cast<int>(sources.size()), type, nullptr));
  if (!stack) throw RunError("writing", output, 0, "GDAL cannot make the bands in memory", lastGdalMessage());
  std::array<double, 6> transform{};
  // Without a geotransform in the first source none is set, so the default values are not passed
  // off as a real position.
  if (first.GetGeoTransform(transform.data()) == CE_None) stack->SetGeoTransform(transform.data());
  if (const OGRSpatialReference* reference = first.GetSpatialRef(); reference != nullptr) {
    stack->SetSpatialRef(reference);
  }
  // Doubles hold every value of the types the export writes (Byte to Int32, Float32) exactly.
  std::vector<double> values(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
  for (std::size_t i = 0; i < sources.size(); ++i) {
    GDALRasterBand& from = *sources[i]->GetRasterBand(1);
    // GDAL counts bands from 1, so source 0 goes to band 1.
    GDALRasterBand& to = *stack->GetRasterBand(static_cast<int>(i) + 1);
    if (from.RasterIO(GF_Read, 0, 0, columns, rows, values.data(), columns, rows, GDT_Float64, 0, 0) != CE_None ||
        to.RasterIO(GF_Write, 0, 0, columns, rows, values.data(), columns, rows, GDT_Float64, 0, 0) != CE_None) {
      throw RunError("reading", names[i], 0, "GDAL cannot copy the grid", lastGdalMessage());
    }
    // GetNoDataValue returns a number even when the band has none, so the flag decides whether it
    // means anything.
    int hasNodata = FALSE;
    const double nodata = from.GetNoDataValue(&hasNodata);
    if (hasNodata) to.SetNoDataValue(nodata);
    to.SetDescription(descriptions[i].c_str());
    // Checked after each band, so a request to stop need not wait for the rest of the stack to be
    // copied.
    throwIfToolStopped();
  }
  GDALRasterBand& band = *stack->GetRasterBand(1);
  // GeoTIFF keeps a colour table in a file of one band only (or of two, the second taken as
  // alpha by some readers); a stack keeps the classes' colours in the attribute table.
  const GDALColorTable* colours = firstBand.GetColorTable();
  if (colours != nullptr && sources.size() == 1) {
    // Works on a copy, since the table found belongs to the source band.
    GDALColorTable copy(*colours);
    band.SetColorInterpretation(GCI_PaletteIndex);
    band.SetColorTable(&copy);
  }
  // Names and attribute table are set on band 1 alone and come from the first source.
  if (char** categoryNames = firstBand.GetCategoryNames(); categoryNames != nullptr) {
    band.SetCategoryNames(categoryNames);
  }
  if (const GDALRasterAttributeTable* table = firstBand.GetDefaultRAT(); table != nullptr) band.SetDefaultRAT(table);

  CPLStringList options;
  options.SetNameValue("COMPRESS", "DEFLATE");
  // The driver compresses the blocks side by side and writes them in their order, so the
  // bytes are those of one thread. Every processor is this process's (its affinity mask),
  // which GDAL's own count of the machine's may exceed.
  const int threads = compressionThreads > 0 ? compressionThreads : availableProcessorCount();
  // With a single thread the option is left out.
  if (threads > 1) options.SetNameValue("NUM_THREADS", std::to_string(threads).c_str());
  if (cog) {
    options.SetNameValue("BLOCKSIZE", "256");
    // Float32 marks probabilities here, as in exportedGridInMemory, and is averaged in the
    // overviews. Other types hold categories, whose mean would be a different class: the mean of 1
    // and 3 is 2.
    options.SetNameValue("RESAMPLING", type == GDT_Float32 ? "AVERAGE" : "MODE");
  }
  const fs::path finalPath(output);
  const fs::path staging = files.temporaryFolderBeside(output);
  const fs::path stagedPath = staging / finalPath.filename();
  {
    GDALDatasetUniquePtr written(
        driver.CreateCopy(stagedPath.c_str(), stack.get(), FALSE, options.List(), stopOnSignal, nullptr));
    // As in the export of one grid, a stop is told apart from a failed write before the null test.
    throwIfToolStopped();
    if (!written) throw RunError("writing", output, 0, "GDAL cannot write the file", lastGdalMessage());
  }
  // Stands after the block so that errors from closing the file are caught too.
  if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal) {
    throw RunError("writing", output, 0, "GDAL failed while writing the file", lastGdalMessage());
  }
  bool writesAuxiliary = false;
  for (const fs::directory_entry& entry : fs::directory_iterator(staging)) {
    writesAuxiliary = writesAuxiliary || entry.path().filename() == finalPath.filename().string() + ".aux.xml";
    files.addFile((finalPath.parent_path() / entry.path().filename()).string(), entry.path().string());
  }
  // Without a new sidecar, one left from an earlier file would describe the wrong classes, so it
  // is removed when the set is published.
  if (!writesAuxiliary) files.addRemoval(output + ".aux.xml");
  // Comes last, so that a stop, a failed copy or an error on closing leaves this function before
  // anything is published.
  files.publish();
}

}  // namespace catfield::tools
