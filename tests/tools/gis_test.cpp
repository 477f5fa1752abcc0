// The GIS commands against GDAL itself: rasters and points imported, study areas, exports read back.
// SPDX-License-Identifier: MIT
#include <gdal_priv.h>
#include <gdal_rat.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>

#include "common/colour_maps.hpp"
#include "common/georef.hpp"
#include "common/grid_files.hpp"
#include "core/capacities.hpp"
#include "core/run_error.hpp"
#include "gis/gdal_export.hpp"
#include "gis/import_command.hpp"
#include "gis/import_limits.hpp"
#include "output/grid_layout.hpp"
#include "png_decoding.hpp"
#include "test_support.hpp"
#include "tool_runner.hpp"

namespace catfield::testing {
namespace {

using tools::Georeference;
using tools::LoadedGrid;

// The upper left corner in metres of EPSG:32633. With 20 by 15 cells of 30 m the grid reaches 600
// m east and 450 m south, the numbers on which the study areas further down are built.
constexpr double ORIGIN_X = 500000.0;
constexpr double ORIGIN_Y = 4650000.0;
constexpr double CELL = 30.0;
constexpr int COLUMNS = 20;
constexpr int ROWS = 15;

// What writeGeoTiff needs for one file. The values run row by row from the top and must number
// columns times rows, since GDAL reads that many from the buffer.
struct TestRaster {
  int columns = COLUMNS;
  int rows = ROWS;
  std::vector<std::int32_t> values;
  // Cells holding 0 count as missing, so a 0 among the values puts a cell outside the study area.
  // An empty optional writes no NODATA at all.
  std::optional<double> nodata = 0.0;
  // GDAL's order: x of the corner, cell width, a rotation term, y of the corner, a rotation term,
  // and the cell height, negative as rows run south. The centre of the first cell is therefore
  // (500015, 4649985).
  std::array<double, 6> transform{ORIGIN_X, CELL, 0.0, ORIGIN_Y, 0.0, -CELL};
  int epsg = 32633;
};

// Writes a single-band Int32 GeoTIFF with GDAL itself.
void writeGeoTiff(const std::filesystem::path& path, const TestRaster& raster) {
  // Drivers can be looked up by name only after registration; repeating the call has no further
  // effect, so each helper makes it for itself.
  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  // The file is complete only when this pointer closes the dataset at the end of the function, so
  // a command run after the return finds every cell on disk.
  GDALDatasetUniquePtr dataset(driver->Create(path.c_str(), raster.columns, raster.rows, 1, GDT_Int32, nullptr));
  ASSERT_TRUE(dataset);
  // A copy, as GDAL takes a pointer to non-const here and the raster is const; the same holds for
  // the values below.
  std::array<double, 6> transform = raster.transform;
  dataset->SetGeoTransform(transform.data());
  OGRSpatialReference reference;
  reference.importFromEPSG(raster.epsg);
  dataset->SetSpatialRef(&reference);
  GDALRasterBand* band = dataset->GetRasterBand(1);
  if (raster.nodata) band->SetNoDataValue(*raster.nodata);
  std::vector<std::int32_t> values = raster.values;
  // An assertion that fails here ends only this helper, not the test that called it, which then
  // goes on and fails at its import.
  ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, raster.columns, raster.rows, values.data(), raster.columns, raster.rows,
                           GDT_Int32, 0, 0),
            CE_None);
}

// The function gets the running number of the cell, from 0, row by row: with 4 columns, number 5
// is the second cell of the second row. NODATA stays 0, so a value of 0 makes a gap.
TestRaster rasterOf(int columns, int rows, std::function<std::int32_t(int)> valueOf) {
  TestRaster raster;
  raster.columns = columns;
  raster.rows = rows;
  for (int i = 0; i < columns * rows; ++i) raster.values.push_back(valueOf(i));
  return raster;
}

// A land-cover map with codes 11, 21, 41 and 90 in patches, and NODATA (0) along a
// diagonal band, so the mask has holes in every row.
std::vector<std::int32_t> landCoverCodes() {
  const std::int32_t codes[] = {11, 21, 41, 90};
  std::vector<std::int32_t> values;
  for (int row = 0; row < ROWS; ++row) {
    for (int column = 0; column < COLUMNS; ++column) {
      // Patches are 4 rows by 5 columns. Counted from 0, row 5 and column 7 give (1 + 1) % 4 = 2,
      // code 41; row 0 is NODATA at columns 0, 9 and 18.
      values.push_back((row + column) % 9 == 0 ? 0 : codes[(row / 4 + column / 5) % 4]);
    }
  }
  return values;
}

// The numbering expected of an import without a class file: the codes in ascending order become 1,
// 2, 3 and so on. NODATA gives 0, the mark of an unsampled cell in the samples.
int categoryOfCode(std::int32_t code) {
  switch (code) {
    case 11:
      return 1;
    case 21:
      return 2;
    case 41:
      return 3;
    case 90:
      return 4;
    default:
      return 0;
  }
}

// What GDAL sees in an exported file, copied out so that it outlives the dataset. Cells are kept
// as double for every band type, which holds Byte, Int32 and Float32 values exactly. What a file
// lacks stays at its default.
struct ReadBack {
  GDALDataType type = GDT_Unknown;
  std::array<double, 6> transform{};
  std::string authority;
  bool hasNodata = false;
  double nodata = 0.0;
  int colourEntries = 0;
  std::vector<GDALColorEntry> colours;
  std::vector<std::string> categoryNames;
  std::vector<double> values;
  int ratRows = 0;
  std::string layout;
  int blockColumns = 0;
  int overviewCount = 0;
  std::vector<double> overview;  // the first overview's cells
  int overviewColumns = 0;
};

// The function returns a value, so the fatal assertions, which need a void function, cannot be
// used; a file that does not open is reported and an empty result returned, on which the caller's
// checks fail.
ReadBack readBack(const std::filesystem::path& path) {
  GDALAllRegister();
  ReadBack result;
  GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!dataset) {
    ADD_FAILURE() << "GDAL cannot open " << path;
    return result;
  }
  dataset->GetGeoTransform(result.transform.data());
  // A file without a coordinate system gives a null pointer, and a system need not carry an
  // authority or a code; in either case the text stays empty.
  if (const OGRSpatialReference* reference = dataset->GetSpatialRef(); reference != nullptr) {
    const char* name = reference->GetAuthorityName(nullptr);
    const char* code = reference->GetAuthorityCode(nullptr);
    if (name != nullptr && code != nullptr) result.authority = std::string(name) + ":" + code;
  }
  // GDAL reports COG as the layout of a file whose inner order is that of a cloud optimized
  // GeoTIFF, which tells it from a GeoTIFF that is merely tiled.
  if (const char* layout = dataset->GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE"); layout != nullptr)
    result.layout = layout;
  GDALRasterBand* band = dataset->GetRasterBand(1);
  result.type = band->GetRasterDataType();
  int hasNodata = 0;
  // The returned number means something only when the flag is set, so both are kept.
  result.nodata = band->GetNoDataValue(&hasNodata);
  result.hasNodata = hasNodata != 0;
  if (const GDALColorTable* colours = band->GetColorTable(); colours != nullptr) {
    result.colourEntries = colours->GetColorEntryCount();
    // The entries are copied because the table belongs to the band, which goes away with the
    // dataset at the return.
    for (int i = 0; i < result.colourEntries; ++i) result.colours.push_back(*colours->GetColorEntry(i));
  }
  // The list ends with a null pointer, and a name's place in it is the cell value it describes.
  if (char** names = band->GetCategoryNames(); names != nullptr) {
    for (int i = 0; names[i] != nullptr; ++i) result.categoryNames.emplace_back(names[i]);
  }
  if (const GDALRasterAttributeTable* table = band->GetDefaultRAT(); table != nullptr)
    result.ratRows = table->GetRowCount();
  int blockRows = 0;
  band->GetBlockSize(&result.blockColumns, &blockRows);
  const int columns = dataset->GetRasterXSize();
  const int rows = dataset->GetRasterYSize();
  result.values.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
  // GDAL converts from the band's own type to double while reading, so one buffer type serves all
  // files.
  EXPECT_EQ(band->RasterIO(GF_Read, 0, 0, columns, rows, result.values.data(), columns, rows, GDT_Float64, 0, 0),
            CE_None);
  result.overviewCount = band->GetOverviewCount();
  if (result.overviewCount > 0) {
    // Number 0 is the first overview; the COG test expects it at half the width, each cell
    // covering 2 by 2.
    GDALRasterBand* overview = band->GetOverview(0);
    result.overviewColumns = overview->GetXSize();
    result.overview.resize(static_cast<std::size_t>(overview->GetXSize()) *
                           static_cast<std::size_t>(overview->GetYSize()));
    EXPECT_EQ(overview->RasterIO(GF_Read, 0, 0, overview->GetXSize(), overview->GetYSize(), result.overview.data(),
                                 overview->GetXSize(), overview->GetYSize(), GDT_Float64, 0, 0),
              CE_None);
  }
  return result;
}

// Four categories, lags 1..3 with a strong tendency to stay in the same category.
const std::string FOUR_CATEGORY_PARAMETERS =
    "4 11 2\n20 15 30\n3 4\n0.25 0.25 0.25 0.25\n"
    "1 0.7 0.1 0.1 0.1 0.1 0.7 0.1 0.1 0.1 0.1 0.7 0.1 0.1 0.1 0.1 0.7\n"
    "2 0.55 0.15 0.15 0.15 0.15 0.55 0.15 0.15 0.15 0.15 0.55 0.15 0.15 0.15 0.15 0.55\n"
    "3 0.4 0.2 0.2 0.2 0.2 0.4 0.2 0.2 0.2 0.2 0.4 0.2 0.2 0.2 0.2 0.4\n";

std::string fileText(const ScratchFolder& folder, const std::string& name) { return folder.read(name); }

// The ways to export that share one round trip: category numbers, the raster's own codes, and a
// cloud optimized file.
enum class ExportMode { Plain, Codes, Cog };

// GoogleTest finds this function by the type of its argument and shows the text for the parameter
// in its reports.
void PrintTo(ExportMode mode, std::ostream* out) {
  *out << (mode == ExportMode::Plain ? "GeoTIFF" : mode == ExportMode::Codes ? "--codes" : "--cog");
}

class GisRoundTrip : public ::testing::TestWithParam<ExportMode> {};

// From a GeoTIFF made by GDAL through import, catfield and export back to GeoTIFFs that
// GDAL reads: same coordinate system and geotransform, the documented types and NODATA,
// a colour table and category names, and every cell equal to catfield's own file.
TEST_P(GisRoundTrip, ResultsLieOverTheInputWithTheRunsValues) {
  const ExportMode mode = GetParam();
  const ScratchFolder folder;
  TestRaster raster;
  raster.values = landCoverCodes();
  writeGeoTiff(folder.path() / "landcover.tif", raster);

  // With neither a class file nor a mask given, the categories come from the codes in the raster
  // and the study area from its NODATA.
  const RunResult imported = runToolsIn(folder.path(), {"import", "landcover.tif"});
  ASSERT_EQ(imported.exitStatus, 0) << imported.standardError;
  const LoadedGrid samples = tools::readSampleFile((folder.path() / "SAMPLES.TXT").string(), 4);
  const std::string maskText = fileText(folder, "MASK.TXT");
  std::istringstream mask(maskText);
  int maskColumns = 0;
  int maskRows = 0;
  int ignored = 0;
  // The mask begins with four whole numbers, columns and rows first; the other two are not checked
  // here. The stream then stands at the first cell, where the loop below takes over.
  mask >> maskColumns >> maskRows >> ignored >> ignored;
  ASSERT_EQ(samples.columns, COLUMNS);
  ASSERT_EQ(samples.rows, ROWS);
  ASSERT_EQ(maskColumns, COLUMNS);
  ASSERT_EQ(maskRows, ROWS);
  // The first 10 characters are exactly the two header lines.
  EXPECT_EQ(fileText(folder, "SAMPLES.TXT").substr(0, 10), "20 15\n0 0\n");
  for (int row = 1; row <= ROWS; ++row) {
    for (int column = 1; column <= COLUMNS; ++column) {
      const std::int32_t code = raster.values[static_cast<std::size_t>((row - 1) * COLUMNS + column - 1)];
      int inside = -1;
      // Stays -1 when the text has run out, which matches neither 0 nor 1, so a mask that is too
      // short fails.
      mask >> inside;
      ASSERT_EQ(samples.category(column, row), categoryOfCode(code)) << "column " << column << ", row " << row;
      // A NODATA cell must be unsampled in the one file and outside the area in the other; either
      // alone would let the run treat it wrongly.
      ASSERT_EQ(inside, code == 0 ? 0 : 1) << "column " << column << ", row " << row;
    }
  }

  const Georeference georef = tools::readGeoreference((folder.path() / "catfield.georef").string());
  EXPECT_EQ(georef.originX, ORIGIN_X);
  EXPECT_EQ(georef.originY, ORIGIN_Y);
  EXPECT_EQ(georef.cellWidth, CELL);
  EXPECT_EQ(georef.cellHeight, CELL);
  EXPECT_EQ(georef.columns, COLUMNS);
  EXPECT_EQ(georef.rows, ROWS);
  EXPECT_EQ(georef.sourceFile, "landcover.tif");
  ASSERT_EQ(georef.classes.size(), 4u);
  for (int k = 1; k <= 4; ++k) {
    const std::int64_t codes[] = {11, 21, 41, 90};
    EXPECT_EQ(georef.classes[static_cast<std::size_t>(k - 1)].code, codes[k - 1]);
    EXPECT_EQ(georef.classes[static_cast<std::size_t>(k - 1)].category, k);
    // The raster brings no names, so the code written as text stands in for one.
    EXPECT_EQ(georef.classes[static_cast<std::size_t>(k - 1)].name, std::to_string(codes[k - 1]));
  }
  // The same system can be written in different WKT, so the authority's code is compared and not
  // the text.
  OGRSpatialReference imported32633;
  imported32633.importFromWkt(georef.crsWkt.c_str());
  EXPECT_STREQ(imported32633.GetAuthorityCode(nullptr), "32633");

  folder.write("PARAMETERS.TXT", FOUR_CATEGORY_PARAMETERS);
  const RunResult run = runCatfieldIn(folder.path());
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;

  std::vector<std::string> flags;
  if (mode == ExportMode::Codes) flags.push_back("--codes");
  if (mode == ExportMode::Cog) flags.push_back("--cog");
  // One grid of categories and one of probabilities, as the two differ in type, NODATA and tables.
  for (const std::string grid : {"REALIZ01.TXT", "PROBAB01.TXT"}) {
    std::vector<std::string> arguments{"export", grid, "--to", "tif", grid + ".tif"};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    const RunResult exported = runToolsIn(folder.path(), arguments);
    ASSERT_EQ(exported.exitStatus, 0) << exported.standardError;
    // The counterpart is the COG test below, where a folder without a georeference must give a
    // warning.
    EXPECT_EQ(exported.standardError, "") << "a georeferenced export warns of nothing";
  }

  // The text files that catfield wrote are the yardstick for the cells; the exports are compared
  // with them, not with the input raster.
  const LoadedGrid realization = tools::readCatfieldGrid((folder.path() / "REALIZ01.TXT").string());
  const LoadedGrid probability = tools::readCatfieldGrid((folder.path() / "PROBAB01.TXT").string());
  const ReadBack category = readBack(folder.path() / "REALIZ01.TXT.tif");
  const ReadBack real = readBack(folder.path() / "PROBAB01.TXT.tif");
  for (const ReadBack* back : {&category, &real}) {
    EXPECT_EQ(back->authority, "EPSG:32633");
    // Compared exactly: the transform passes through the georeference file, which keeps every bit
    // of its reals.
    EXPECT_EQ(back->transform, (std::array<double, 6>{ORIGIN_X, CELL, 0.0, ORIGIN_Y, 0.0, -CELL}));
    EXPECT_TRUE(back->hasNodata);
    if (mode == ExportMode::Cog) {
      EXPECT_EQ(back->layout, "COG");
      EXPECT_EQ(back->blockColumns, 256);
    }
  }
  // A Byte suffices in every mode, since even with codes the largest value is 91, the failed draw
  // after code 90.
  EXPECT_EQ(category.type, GDT_Byte);
  EXPECT_EQ(category.nodata, 0.0);
  EXPECT_EQ(real.type, GDT_Float32);
  EXPECT_EQ(real.nodata, -9999.0);
  // The names end at the failed draw: 5 after categories 1..4, or 91 after the largest
  // code. GeoTIFF pads a Byte palette to 256 entries.
  const std::size_t failedDraw = mode == ExportMode::Codes ? 91 : 5;
  ASSERT_EQ(category.colourEntries, 256);
  ASSERT_EQ(category.categoryNames.size(), failedDraw + 1);
  // The attribute table has one row per class, unlike the names, which fill every value from 0;
  // its size is thus the same in all modes.
  EXPECT_EQ(category.ratRows, 5) << "four classes and the failed draw";
  EXPECT_EQ(category.categoryNames[failedDraw], "failed draw");
  const std::int32_t codes[] = {11, 21, 41, 90};
  for (int k = 1; k <= 4; ++k) {
    // The value in the cell is the index into both the names and the colour table: category 3 is
    // looked up at 3, or at 41 with codes.
    const int value = mode == ExportMode::Codes ? codes[k - 1] : k;
    EXPECT_EQ(category.categoryNames[static_cast<std::size_t>(value)], std::to_string(codes[k - 1]));
    const GDALColorEntry& entry = category.colours[static_cast<std::size_t>(value)];
    // The colour belongs to the category and not to the value written, so with codes the entry at
    // 41 has the colour of category 3.
    const tools::Rgb expected = tools::categoryColour(k);
    EXPECT_EQ(std::tuple(entry.c1, entry.c2, entry.c3, entry.c4),
              std::tuple(short{expected.red}, short{expected.green}, short{expected.blue}, short{255}));
  }

  for (int row = 1; row <= ROWS; ++row) {
    for (int column = 1; column <= COLUMNS; ++column) {
      const std::size_t cell = static_cast<std::size_t>((row - 1) * COLUMNS + column - 1);
      const bool inside = raster.values[cell] != 0;
      const std::int32_t value = realization.category(column, row);
      // Checked first because the value is used as an index just below; a 0 or a 5 would read
      // outside the four codes.
      if (inside) ASSERT_TRUE(value >= 1 && value <= 4) << "catfield's own file";
      // A cell of category 3 is expected as 3, or as 41 with codes; outside the area it is 0 in
      // every mode.
      const double expected = !inside ? 0.0 : mode == ExportMode::Codes ? codes[value - 1] : value;
      ASSERT_EQ(category.values[cell], expected) << "column " << column << ", row " << row;
      const double expectedReal = inside ? static_cast<double>(probability.real(column, row)) : -9999.0;
      // No tolerance is needed: both sides are the float that the text of the grid gives, and
      // Float32 stores it unchanged.
      ASSERT_EQ(real.values[cell], expectedReal) << "column " << column << ", row " << row;
    }
  }
  // GeoTIFF keeps names and table in the sidecar, which export leaves beside the file.
  EXPECT_TRUE(folder.exists("REALIZ01.TXT.tif.aux.xml"));
}

INSTANTIATE_TEST_SUITE_P(Modes, GisRoundTrip, ::testing::Values(ExportMode::Plain, ExportMode::Codes, ExportMode::Cog),
                         [](const auto& info) {
                           // Names of tests may hold only letters, digits and underscores, so the
                           // texts of PrintTo with their dashes cannot serve here.
                           return std::string(info.param == ExportMode::Plain   ? "GeoTiff"
                                              : info.param == ExportMode::Codes ? "Codes"
                                                                                : "Cog");
                         });

// The COG driver's default resampling for data without a palette is cubic; a category
// overview must hold the most frequent value of the cells it covers, a probability
// overview their mean. Each 2 x 2 block has three cells of one category and one of
// another, at a place that cycles through the four, so picking any fixed cell fails.
TEST(GisCog, OverviewsTakeTheModeOfCategoriesAndTheMeanOfProbabilities) {
  // The width exceeds one block of 256 cells, so the driver has an overview to build, and even
  // sides let each overview cell cover four whole cells.
  constexpr int columns = 400;
  constexpr int rows = 300;
  auto categories = std::make_unique<CategoryGrid>(columns, rows);
  std::vector<float> reals(static_cast<std::size_t>(columns * rows));
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      // Two neighbouring columns, and two rows, share a block; the block's numbers from 0 are also
      // the place of its cell in the overview.
      const int blockColumn = (column - 1) / 2;
      const int blockRow = (row - 1) / 2;
      // The place of the cell that differs from its three neighbours. It moves on by one with each
      // block, so block (1, 0) has it at place 1, the upper right.
      const int odd = (blockColumn + blockRow) % 4;
      // Numbers the cells of a block: 0 and 1 in the upper row, 2 and 3 in the lower.
      const int place = ((row - 1) % 2) * 2 + (column - 1) % 2;
      // The main category changes every 3 blocks across and every 5 down, always in 1..3, so a
      // wrong offset or a single constant value in the overview shows.
      const int major = 1 + (blockColumn / 3 + blockRow / 5) % 3;
      // The odd cell takes the next category round the circle, 1 to 2, 2 to 3 and 3 to 1, and so
      // never equals the main one.
      categories->at(column, row) = place == odd ? major % 3 + 1 : major;
      // Multiples of 0.0001, at most 0.67 on this grid, so the four decimals written below lose
      // nothing of them.
      reals[static_cast<std::size_t>((row - 1) * columns + column - 1)] =
          static_cast<float>(((column * 7 + row * 13) % 10000) / 10000.0);
    }
  }
  std::string categoryText;
  writeGridHeader(categoryText, columns, rows, 10);
  writeIntegerRows(categoryText, *categories, columns, rows);
  std::string realText;
  writeGridHeader(realText, columns, rows, 10);
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      // Values below 1 fill exactly 8 characters, so 16 leave room for the terminating zero.
      char field[16];
      std::snprintf(field, sizeof field, "%8.4f",
                    static_cast<double>(reals[static_cast<std::size_t>((row - 1) * columns + column - 1)]));
      realText += field;
    }
    realText += "\r\n";
  }
  const ScratchFolder folder;
  folder.write("OPCON.TXT", categoryText);
  folder.write("maxprob.TXT", realText);
  for (const std::string name : {"OPCON.TXT", "maxprob.TXT"}) {
    // The folder holds neither parameters nor a georeference, hence the number of categories is
    // given on the command line.
    const RunResult exported =
        runToolsIn(folder.path(), {"export", name, "--to", "tif", "--cog", name + ".tif", "--categories", "3"});
    ASSERT_EQ(exported.exitStatus, 0) << exported.standardError;
    // A missing georeference is no error: the export succeeds and only warns.
    EXPECT_NE(exported.standardError.find("no coordinate system"), std::string::npos) << exported.standardError;
  }
  const ReadBack category = readBack(folder.path() / "OPCON.TXT.tif");
  const ReadBack real = readBack(folder.path() / "maxprob.TXT.tif");
  ASSERT_GE(category.overviewCount, 1);
  ASSERT_GE(real.overviewCount, 1);
  ASSERT_EQ(category.overviewColumns, columns / 2);
  // Without a georeference the grid's header places it: lower left corner at 0, 0 and cells of 10,
  // so 300 rows put the top edge at 3000.
  EXPECT_EQ(category.transform, (std::array<double, 6>{0.0, 10.0, 0.0, 3000.0, 0.0, -10.0}));
  for (int blockRow = 0; blockRow < rows / 2; ++blockRow) {
    for (int blockColumn = 0; blockColumn < columns / 2; ++blockColumn) {
      const std::size_t at = static_cast<std::size_t>(blockRow * (columns / 2) + blockColumn);
      // The same formula as when the grid was filled; the three equal cells must win over the odd
      // one wherever it lies.
      const int major = 1 + (blockColumn / 3 + blockRow / 5) % 3;
      ASSERT_EQ(category.overview[at], major) << "block " << blockColumn << ", " << blockRow;
      // The mean is formed from the exported cells at full size, so the check concerns the
      // overview alone. The tolerance allows for the rounding of the mean to a float.
      double sum = 0.0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          sum += real.values[static_cast<std::size_t>((2 * blockRow + dy) * columns + 2 * blockColumn + dx)];
        }
      }
      ASSERT_NEAR(real.overview[at], sum / 4.0, 1e-6) << "block " << blockColumn << ", " << blockRow;
    }
  }
}

// The ways a point can carry its place and its class: columns of coordinates or WKT in a CSV file,
// or the geometry of a GeoPackage; classes as names or as codes.
enum class PointSource { CsvWithNames, CsvWithWktAndCodes, GeoPackage };

// One sample point in map units with the name of its class; the source with codes looks the name
// up in the table below.
struct PointCase {
  double x;
  double y;
  std::string soil;
};

// On a 10 x 10 grid of 10 m from (0, 0): cell (1, 1) gets sand, sand, clay (sand wins);
// cell (2, 1) clay and sand, a tie that goes to the lower category, clay; cell (3, 1)
// loam; the point on the grid's right edge goes to the last column; two points lie outside.
const std::vector<PointCase> POINTS = {
    {2.0, 98.0, "sand"},  {5.0, 95.0, "sand"},   {8.0, 91.0, "clay"},   {12.0, 95.0, "sand"}, {18.0, 99.0, "clay"},
    {25.0, 95.0, "loam"}, {100.0, 45.0, "loam"}, {150.0, 50.0, "sand"}, {-5.0, 5.0, "clay"},
};
// Chosen so that the two orders differ: by name clay, loam, sand, by code 7, 12, 30, which is
// clay, sand, loam. Sorting codes by their names would thus swap loam and sand.
const std::map<std::string, int> CODE_OF_SOIL = {{"clay", 7}, {"loam", 30}, {"sand", 12}};

void PrintTo(PointSource source, std::ostream* out) {
  *out << (source == PointSource::CsvWithNames         ? "CSV, X/Y, names"
           : source == PointSource::CsvWithWktAndCodes ? "CSV, WKT, codes"
                                                       : "GeoPackage");
}

class GisPoints : public ::testing::TestWithParam<PointSource> {};

// The same points go in from each source and must give the same cells; only the numbers of the
// categories may differ.
TEST_P(GisPoints, EachCellTakesTheMostFrequentClassAndTheCountsAreReported) {
  const PointSource source = GetParam();
  const ScratchFolder folder;
  std::string file;
  if (source == PointSource::CsvWithNames) {
    file = "points.csv";
    // The import finds the coordinates by the column names X and Y; only the class field is named
    // on the command line.
    std::string text = "X,Y,soil\n";
    for (const PointCase& point : POINTS)
      text += std::to_string(point.x) + "," + std::to_string(point.y) + "," + point.soil + "\n";
    folder.write(file, text);
  } else if (source == PointSource::CsvWithWktAndCodes) {
    file = "points.csv";
    // The id column is neither coordinates nor class, so nothing may be taken from a column merely
    // because it comes first.
    std::string text = "id,WKT,soil\n";
    int id = 0;
    for (const PointCase& point : POINTS) {
      text += std::to_string(++id) + ",\"POINT (" + std::to_string(point.x) + " " + std::to_string(point.y) + ")\"," +
              std::to_string(CODE_OF_SOIL.at(point.soil)) + "\n";
    }
    folder.write(file, text);
  } else {
    file = "points.gpkg";
    GDALAllRegister();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    // A dataset for vector data has no raster, hence the zero sizes and bands and the unknown
    // type.
    GDALDatasetUniquePtr dataset(driver->Create((folder.path() / file).c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    ASSERT_TRUE(dataset);
    OGRSpatialReference reference;
    reference.importFromEPSG(32633);
    OGRLayer* layer = dataset->CreateLayer("samples", &reference, wkbPoint, nullptr);
    ASSERT_NE(layer, nullptr);
    OGRFieldDefn soil("soil", OFTString);
    ASSERT_EQ(layer->CreateField(&soil), OGRERR_NONE);
    for (const PointCase& point : POINTS) {
      OGRFeature feature(layer->GetLayerDefn());
      feature.SetField("soil", point.soil.c_str());
      OGRPoint geometry(point.x, point.y);
      // SetGeometry copies the point, so the local object may end with the loop body.
      feature.SetGeometry(&geometry);
      ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
  }
  // The extent is given as west, south, east, north; 100 by 100 with cells of 10 makes the 10 by
  // 10 grid.
  std::vector<std::string> arguments{"import", file,  "--field", "soil",        "--extent", "0",
                                     "0",      "100", "100",     "--cell-size", "10"};
  // CSV names no coordinate system; the GeoPackage does.
  if (source != PointSource::GeoPackage) arguments.insert(arguments.end(), {"--crs", "EPSG:32633"});
  const RunResult imported = runToolsIn(folder.path(), arguments);
  ASSERT_EQ(imported.exitStatus, 0) << imported.standardError;
  // Of the 9 points, 2 lie outside. The other 7 fall into 4 cells, of which the one with 3 points
  // and the one with 2 make up the 5 merged into 2 cells.
  EXPECT_NE(imported.standardOutput.find("9 read, 4 cells informed; 5 points merged into 2 cells"), std::string::npos)
      << imported.standardOutput;
  EXPECT_NE(imported.standardOutput.find("2 outside the grid"), std::string::npos) << imported.standardOutput;
  // An extent alone says nothing of a study area, so no mask may appear.
  EXPECT_FALSE(folder.exists("MASK.TXT"));

  // Names sort clay, loam, sand; codes sort 7 (clay), 12 (sand), 30 (loam).
  const bool codes = source == PointSource::CsvWithWktAndCodes;
  const int clay = 1;
  const int loam = codes ? 3 : 2;
  const int sand = codes ? 2 : 3;
  const LoadedGrid samples = tools::readSampleFile((folder.path() / "SAMPLES.TXT").string(), 3);
  ASSERT_EQ(samples.columns, 10);
  ASSERT_EQ(samples.rows, 10);
  for (int row = 1; row <= 10; ++row) {
    for (int column = 1; column <= 10; ++column) {
      int expected = 0;
      if (row == 1 && column == 1) expected = sand;
      // The tie between clay and sand goes to clay from every source, as clay is category 1 by
      // name and by code.
      if (row == 1 && column == 2) expected = clay;
      if (row == 1 && column == 3) expected = loam;
      // The point (100, 45): x on the right edge would give column 11 and is taken into column 10;
      // (100 - 45) / 10 = 5.5 puts it in row 6.
      if (row == 6 && column == 10) expected = loam;
      ASSERT_EQ(samples.category(column, row), expected) << "column " << column << ", row " << row;
    }
  }
  const Georeference georef = tools::readGeoreference((folder.path() / "catfield.georef").string());
  EXPECT_EQ(georef.originX, 0.0);
  // The origin is the upper left corner, so it takes the north of the extent, 100, and not its
  // south.
  EXPECT_EQ(georef.originY, 100.0);
  EXPECT_EQ(georef.cellWidth, 10.0);
  ASSERT_EQ(georef.classes.size(), 3u);
  // Codes have no names of their own and are shown as their digits.
  EXPECT_EQ(tools::categoryName(georef, clay), codes ? "7" : "clay");
  EXPECT_EQ(tools::categoryName(georef, sand), codes ? "12" : "sand");
  OGRSpatialReference reference;
  reference.importFromWkt(georef.crsWkt.c_str());
  EXPECT_STREQ(reference.GetAuthorityCode(nullptr), "32633");
}

INSTANTIATE_TEST_SUITE_P(Sources, GisPoints,
                         ::testing::Values(PointSource::CsvWithNames, PointSource::CsvWithWktAndCodes,
                                           PointSource::GeoPackage),
                         [](const auto& info) {
                           return std::string(info.param == PointSource::CsvWithNames         ? "CsvWithNames"
                                              : info.param == PointSource::CsvWithWktAndCodes ? "CsvWithWktAndCodes"
                                                                                              : "GeoPackage");
                         });

// Points on the grid of a raster take its NODATA as the study area; a point in a NODATA
// cell is left out and counted.
TEST(GisPoints, LikeRasterGivesTheGridAndTheStudyArea) {
  const ScratchFolder folder;
  TestRaster raster;
  raster.values = landCoverCodes();
  writeGeoTiff(folder.path() / "landcover.tif", raster);
  // Column 1, row 1 is NODATA in the land-cover map; column 2, row 1 is not.
  folder.write("points.csv", "X,Y,soil\n500015,4649985,clay\n500045,4649985,sand\n");
  // The raster takes the place of --extent and --cell-size; the CSV file still needs its
  // coordinate system named.
  const RunResult imported = runToolsIn(
      folder.path(), {"import", "points.csv", "--field", "soil", "--like", "landcover.tif", "--crs", "EPSG:32633"});
  ASSERT_EQ(imported.exitStatus, 0) << imported.standardError;
  EXPECT_NE(imported.standardOutput.find("1 outside the study area"), std::string::npos) << imported.standardOutput;
  const LoadedGrid samples = tools::readSampleFile((folder.path() / "SAMPLES.TXT").string(), 2);
  EXPECT_EQ(samples.columns, COLUMNS);
  EXPECT_EQ(samples.category(1, 1), 0);
  // Clay occurs only at the point that was left out, so it takes no category number and sand moves
  // up to 1.
  EXPECT_EQ(samples.category(2, 1), 1) << "sand is the only class left, category 1";
  ASSERT_TRUE(folder.exists("MASK.TXT"));
  // 16 characters cover the two header lines and the first three cells: the NODATA cell and two
  // inside the area.
  EXPECT_EQ(folder.read("MASK.TXT").substr(0, 16), "20 15\n0 0\n0 1 1 ");
}

// One column of four class values and what the import makes of it. A case with an error expects
// exit status 1 and an unchanged folder; one with codes is also compared with a raster of the same
// codes.
struct ClassValueCase {
  const char* name;
  bool realColumn;                    // a .csvt sidecar makes GDAL read the column as reals, not text
  std::array<const char*, 4> values;  // the class of the points at x = 5, 15, 25, 35
  std::vector<std::int64_t> codes;    // the codes of categories 1..N; empty for names
  std::array<int, 4> categories;      // the category of each cell, 0 where no value
  std::string summary;                // on standard output; or, when `error` is set, nothing written
  std::string error;                  // on standard error
};

// "12" sorts before "4" as text: only categories in code order keep the raster's numbering.
const ClassValueCase CLASS_VALUE_CASES[] = {
    {"WholeNumbersInCodeOrder", false, {"4", "12", "30", "4"}, {4, 12, 30}, {1, 2, 3, 1}, "4 read", ""},
    {"WholeRealsAreTheirCodes", false, {"4.0", "12", "3e1", " +4.00 "}, {4, 12, 30}, {1, 2, 3, 1}, "4 read", ""},
    {"OnePointZeroIsOne", false, {"1.0", "1", "2", "10.0"}, {1, 2, 10}, {1, 1, 2, 3}, "4 read", ""},
    {"RealColumnKeepsItsCodes", true, {"4", "12.0", "30", "4.0"}, {4, 12, 30}, {1, 2, 3, 1}, "4 read", ""},
    {"GapsAreLeftOut", false, {"NaN", "7", "NA", ""}, {7}, {0, 1, 0, 0}, "1 read, 1 cells informed", ""},
    {"GapsInARealColumn", true, {"", "7", "", "-3"}, {-3, 7}, {0, 2, 0, 1}, "2 without a class value (left out)", ""},
    {"GapsAmongNames",
     false,
     {"sand", "NA", "clay", "nan"},
     {},
     {2, 0, 1, 0},
     "2 without a class value (left out)",
     ""},
    {"FractionIsRefusedWithItsLine",
     false,
     {"4", "12", "2.5", "4"},
     {},
     {},
     "",
     "points.csv, line 4: the field \"soil\" holds \"2.5\", not a class code"},
    {"FractionInARealColumn", true, {"4", "0.5", "", "4"}, {}, {}, "", "points.csv, line 3: the field \"soil\" holds"},
};

// One case in a fresh folder; a failed ASSERT ends only this case.
void checkClassValueCase(const ClassValueCase& c) {
  const ScratchFolder folder;
  std::string text = "X,Y,soil\n";
  for (int i = 0; i < 4; ++i) text += std::to_string(5 + 10 * i) + ",5," + c.values[static_cast<std::size_t>(i)] + "\n";
  folder.write("points.csv", text);
  // The types of X, Y and soil. GDAL reads this file beside the CSV file and then gives the class
  // as a number, which makes the import take another path than for text.
  if (c.realColumn) folder.write("points.csvt", "Real,Real,Real\n");
  // Made before the snapshot, so that a refused import is compared with a folder that already has
  // its target.
  std::filesystem::create_directory(folder.path() / "points");
  const auto before = folder.snapshot();
  const RunResult imported = runToolsIn(folder.path(), {"import", "points.csv", "points", "--field", "soil", "--extent",
                                                        "0", "0", "40", "10", "--cell-size", "10"});
  if (!c.error.empty()) {
    EXPECT_EQ(imported.exitStatus, 1) << imported.standardError;
    EXPECT_NE(imported.standardError.find(c.error), std::string::npos) << imported.standardError;
    // A fault found at a later point must leave nothing of the earlier ones behind.
    EXPECT_EQ(folder.snapshot(), before) << "nothing written";
    return;
  }
  ASSERT_EQ(imported.exitStatus, 0) << imported.standardError;
  EXPECT_NE(imported.standardOutput.find(c.summary), std::string::npos) << imported.standardOutput;
  const LoadedGrid samples = tools::readSampleFile((folder.path() / "points" / "SAMPLES.TXT").string(), 4);
  for (int column = 1; column <= 4; ++column)
    EXPECT_EQ(samples.category(column, 1), c.categories[static_cast<std::size_t>(column - 1)]) << column;
  const Georeference georef = tools::readGeoreference((folder.path() / "points" / "catfield.georef").string());
  // Names have no counterpart in a raster of codes, so these cases end here.
  if (c.codes.empty()) return;
  std::vector<std::int64_t> codes;
  for (const tools::GeoClass& geoClass : georef.classes) {
    codes.push_back(geoClass.code);
    // The size after the push is the class's number from 1, so this demands that the classes be
    // listed in category order, one code to each.
    EXPECT_EQ(geoClass.category, static_cast<int>(codes.size()));
    EXPECT_EQ(geoClass.name, std::to_string(geoClass.code));
  }
  EXPECT_EQ(codes, c.codes);

  // A raster of the same codes (NODATA where a point has no value) gives the same.
  TestRaster raster = rasterOf(4, 1, [&](int i) {
    // Category k stands for the code at k - 1. With the codes -3 and 7 and the categories 0, 2, 0,
    // 1 the raster holds 0, 7, 0, -3, where 0 is NODATA.
    return c.categories[static_cast<std::size_t>(i)] == 0
               ? 0
               : static_cast<std::int32_t>(
                     c.codes[static_cast<std::size_t>(c.categories[static_cast<std::size_t>(i)] - 1)]);
  });
  // The same 4 by 1 cells of 10 as the extent given for the points, with the upper left corner at
  // (0, 10).
  raster.transform = {0.0, 10.0, 0.0, 10.0, 0.0, -10.0};
  writeGeoTiff(folder.path() / "codes.tif", raster);
  std::filesystem::create_directory(folder.path() / "raster");
  const RunResult fromRaster = runToolsIn(folder.path(), {"import", "codes.tif", "raster"});
  ASSERT_EQ(fromRaster.exitStatus, 0) << fromRaster.standardError;
  // Byte for byte, so neither the header nor the layout of the samples may depend on the kind of
  // source.
  EXPECT_EQ(folder.read("points/SAMPLES.TXT"), folder.read("raster/SAMPLES.TXT"));
  const Georeference rasterGeoref = tools::readGeoreference((folder.path() / "raster" / "catfield.georef").string());
  // Only the classes are compared, since the source file recorded in the two georeferences differs
  // by nature.
  ASSERT_EQ(rasterGeoref.classes.size(), georef.classes.size());
  for (std::size_t k = 0; k < georef.classes.size(); ++k) {
    EXPECT_EQ(rasterGeoref.classes[k].code, georef.classes[k].code);
    EXPECT_EQ(rasterGeoref.classes[k].category, georef.classes[k].category);
    EXPECT_EQ(rasterGeoref.classes[k].name, georef.classes[k].name);
  }
}

// The class values of points in a CSV file, as text or as reals: whole numbers keep their
// codes and give the categories and the samples a raster of the same codes gives; a gap is
// counted and left out, a fraction refused with its line.
TEST(GisPoints, ClassValuesKeepTheirCodesAsARastersDo) {
  for (const ClassValueCase& c : CLASS_VALUE_CASES) {
    // Names the case in failures raised inside the helper, whose own lines are the same for all
    // cases.
    SCOPED_TRACE(c.name);
    checkClassValueCase(c);
  }
}

// The two kinds of file that --mask is tested with; the raster has cells twice as wide as the
// grid's.
enum class MaskSource { Polygons, CoarserRaster };

void PrintTo(MaskSource source, std::ostream* out) { *out << (source == MaskSource::Polygons ? "polygons" : "raster"); }

class GisStudyArea : public ::testing::TestWithParam<MaskSource> {};

// --mask gives the study area in place of the raster's NODATA: from polygons, the cells
// whose centre lies inside (a triangle whose edge passes near but never through a centre);
// from a raster of 60 m cells, the cells whose centre falls on one of its valid cells.
TEST_P(GisStudyArea, MaskFileGivesTheCellsOfTheStudyArea) {
  const MaskSource source = GetParam();
  const ScratchFolder folder;
  TestRaster raster;
  raster.values = landCoverCodes();
  writeGeoTiff(folder.path() / "landcover.tif", raster);
  // Tells, for a column and row from 0, whether the cell belongs to the area. Each branch works it
  // out from its own shape, without reading the mask the import wrote.
  std::function<bool(int, int)> expectedInside;
  std::string maskFile;
  if (source == MaskSource::Polygons) {
    maskFile = "area.gpkg";
    GDALAllRegister();
    GDALDatasetUniquePtr dataset(GetGDALDriverManager()->GetDriverByName("GPKG")->Create(
        (folder.path() / maskFile).c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    ASSERT_TRUE(dataset);
    OGRSpatialReference reference;
    reference.importFromEPSG(32633);
    OGRLayer* layer = dataset->CreateLayer("area", &reference, wkbPolygon, nullptr);
    OGRFeature feature(layer->GetLayerDefn());
    OGRGeometry* triangle = nullptr;
    // The slanted edge runs from 600 m east to 450 m south of the corner. For the centre of cell
    // (c, r) the condition comes to 6c + 8r + 7 < 120; the left side is odd, so it never equals
    // 120 and no centre lies on the edge.
    ASSERT_EQ(OGRGeometryFactory::createFromWkt(
                  "POLYGON ((500000 4650000, 500600 4650000, 500000 4649550, 500000 4650000))", nullptr, &triangle),
              OGRERR_NONE);
    // The feature takes ownership of the triangle that createFromWkt allocated, so it is not
    // deleted here.
    feature.SetGeometryDirectly(triangle);
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    // Centre of cell (c, r), from 0: 15 + 30c east and 15 + 30r south of the corner.
    expectedInside = [](int c, int r) { return (15.0 + 30 * c) / 600.0 + (15.0 + 30 * r) / 450.0 < 1.0; };
  } else {
    maskFile = "area.tif";
    // 10 by 8 cells of 60 m cover 600 by 480 m; the last row reaches 30 m beyond the 450 m of the
    // grid. Cells with 0 are NODATA and thus outside.
    TestRaster mask = rasterOf(10, 8, [](int i) { return (i % 10 + i / 10) % 3 == 0 ? 0 : 1; });
    mask.transform = {ORIGIN_X, 60.0, 0.0, ORIGIN_Y, 0.0, -60.0};
    writeGeoTiff(folder.path() / maskFile, mask);
    // Two grid cells lie in each mask cell both ways. Cell (5, 3) falls in (2, 1), whose sum 3 is
    // divisible by 3, so it is outside.
    expectedInside = [](int c, int r) { return (c / 2 + r / 2) % 3 != 0; };
  }
  // The raster has NODATA of its own besides the mask, so the test also shows which of the two
  // decides.
  const RunResult imported = runToolsIn(folder.path(), {"import", "landcover.tif", "--mask", maskFile});
  ASSERT_EQ(imported.exitStatus, 0) << imported.standardError;
  std::istringstream mask(folder.read("MASK.TXT"));
  int ignored = 0;
  mask >> ignored >> ignored >> ignored >> ignored;
  const LoadedGrid samples = tools::readSampleFile((folder.path() / "SAMPLES.TXT").string(), 4);
  int insideCount = 0;
  for (int r = 0; r < ROWS; ++r) {
    for (int c = 0; c < COLUMNS; ++c) {
      int inside = -1;
      mask >> inside;
      const bool expected = expectedInside(c, r);
      insideCount += expected ? 1 : 0;
      ASSERT_EQ(inside, expected ? 1 : 0) << "column " << c + 1 << ", row " << r + 1;
      const int category = categoryOfCode(raster.values[static_cast<std::size_t>(r * COLUMNS + c)]);
      // A cell inside the area with no code in the raster stays inside but unsampled, while one
      // outside loses its category even where the raster has one.
      ASSERT_EQ(samples.category(c + 1, r + 1), expected ? category : 0) << "column " << c + 1 << ", row " << r + 1;
    }
  }
  // Of 300 cells, clearly more than none and fewer than all: a mask that is empty or full would
  // make the comparison above say little.
  EXPECT_GT(insideCount, 50);
  EXPECT_LT(insideCount, 250);
}

INSTANTIATE_TEST_SUITE_P(Sources, GisStudyArea, ::testing::Values(MaskSource::Polygons, MaskSource::CoarserRaster),
                         [](const auto& info) {
                           return std::string(info.param == MaskSource::Polygons ? "Polygons" : "Raster");
                         });

// Any GDAL driver that writes files: ENVI writes a header beside the data, which export
// moves into place with it.
TEST(GisExportFormat, OtherDriversWriteTheirSidecarsBesideTheFile) {
  const ScratchFolder folder;
  TestRaster raster;
  raster.values = landCoverCodes();
  writeGeoTiff(folder.path() / "landcover.tif", raster);
  ASSERT_EQ(runToolsIn(folder.path(), {"import", "landcover.tif"}).exitStatus, 0);
  folder.write("PARAMETERS.TXT", FOUR_CATEGORY_PARAMETERS);
  ASSERT_EQ(runCatfieldIn(folder.path()).exitStatus, 0);
  // --format takes the name of a GDAL driver, in place of the short names of --to.
  const RunResult exported = runToolsIn(folder.path(), {"export", "OPCON.TXT", "--format", "ENVI", "opcon.bil"});
  ASSERT_EQ(exported.exitStatus, 0) << exported.standardError;
  // The driver names its header by replacing the extension, so the sidecar cannot be found by
  // adding to the name of the target.
  EXPECT_TRUE(folder.exists("opcon.hdr"));
  const ReadBack back = readBack(folder.path() / "opcon.bil");
  EXPECT_EQ(back.authority, "EPSG:32633");
  EXPECT_EQ(back.transform, (std::array<double, 6>{ORIGIN_X, CELL, 0.0, ORIGIN_Y, 0.0, -CELL}));
  const LoadedGrid opcon = tools::readCatfieldGrid((folder.path() / "OPCON.TXT").string());
  for (int row = 1; row <= ROWS; ++row) {
    for (int column = 1; column <= COLUMNS; ++column) {
      const std::size_t cell = static_cast<std::size_t>((row - 1) * COLUMNS + column - 1);
      // The cells outside the study area read as 0, as in the GeoTIFF exports.
      ASSERT_EQ(back.values[cell], raster.values[cell] == 0 ? 0 : opcon.category(column, row));
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    // A result of 0 would mean that the name begins with this prefix, that is, that a staging file
    // or folder was left in place.
    EXPECT_EQ(entry.path().filename().string().rfind(".catfield-export", 0), std::string::npos) << "no staging left";
  }
  // A driver GDAL does not know is a fault of the command line, hence 2 and not 1.
  EXPECT_EQ(runToolsIn(folder.path(), {"export", "OPCON.TXT", "--format", "NoSuchDriver", "x.img"}).exitStatus, 2);
}

// Two codes that a raster holds, and the band type, the special values and the colour table that
// an export with --codes must choose for them.
struct CodeEncodingCase {
  std::int32_t firstCode;
  std::int32_t secondCode;
  GDALDataType type;
  double nodata;
  double failedDraw;
  bool colourTable;
};

// --codes picks the smallest type that holds the codes and leaves NODATA and the failed
// draw apart from them; a failed draw (N + 1) and cells beyond the sample area get their
// own values. The grid is 4 x 2, the sample area 3 x 2.
TEST(GisExportCodes, TypeHoldsTheCodesAndKeepsNodataAndFailedDrawsApart) {
  // The failed draw takes the value after the largest code, and 0 is NODATA. Code 254 is thus the
  // last that fits a Byte, with 255 for the failed draw, and 65534 the last for UInt16. A negative
  // code needs Int32, where the two ends of the range serve and there is no colour table.
  const CodeEncodingCase cases[] = {
      {11, 90, GDT_Byte, 0, 91, true},
      {11, 254, GDT_Byte, 0, 255, true},
      {300, 400, GDT_UInt16, 0, 401, true},
      {300, 65534, GDT_UInt16, 0, 65535, true},
      {-5, 70000, GDT_Int32, -2147483648.0, 2147483647.0, false},
  };
  for (const CodeEncodingCase& c : cases) {
    const ScratchFolder folder;
    // The two codes alternate over 3 by 2 cells, none of them NODATA, so the whole sample area is
    // valid.
    writeGeoTiff(folder.path() / "in.tif",
                 rasterOf(3, 2, [&](int i) { return i % 2 == 0 ? c.firstCode : c.secondCode; }));
    const RunResult imported = runToolsIn(folder.path(), {"import", "in.tif"});
    ASSERT_EQ(imported.exitStatus, 0) << imported.standardError;
    // Categories 1 and 2, a failed draw (3), a cell the samples did not reach (0), and the
    // fourth column beyond the sample area.
    folder.write("REALIZ01.TXT", crlfLines({"ncols   4", "nrows   2", "xllcorner   0", "yllcorner   0", "cellsize  30",
                                            "NODATA_value   -9999", "   1 2 3 2", "   0 1 2 1"}));
    const RunResult exported = runToolsIn(folder.path(), {"export", "REALIZ01.TXT", "--to", "tif", "r.tif", "--codes"});
    ASSERT_EQ(exported.exitStatus, 0) << exported.standardError;
    const ReadBack back = readBack(folder.path() / "r.tif");
    EXPECT_EQ(back.type, c.type) << c.firstCode;
    EXPECT_EQ(back.nodata, c.nodata);
    // Category 1 is the lower code whichever member holds it, so the two are put in order before
    // they are compared.
    const double low = std::min(c.firstCode, c.secondCode) == c.firstCode ? c.firstCode : c.secondCode;
    const double high = low == c.firstCode ? c.secondCode : c.firstCode;
    // The rows 1 2 3 2 and 0 1 2 1 become low, high, failed draw, NODATA and NODATA, low, high,
    // NODATA: the last column is NODATA for lying beyond the samples although it holds 2 and 1.
    const std::vector<double> expected{low, high, c.failedDraw, c.nodata, c.nodata, low, high, c.nodata};
    EXPECT_EQ(back.values, expected) << c.firstCode;
    // Two classes and the failed draw, however large the codes are.
    EXPECT_EQ(back.ratRows, 3);
    EXPECT_EQ(back.colourEntries > 0, c.colourTable);
    if (c.colourTable) {
      // The names fill every value from 0 up to the failed draw, so code 90 gives 92 entries and
      // code 65534 gives 65536.
      ASSERT_EQ(back.categoryNames.size(), static_cast<std::size_t>(c.failedDraw) + 1);
      EXPECT_EQ(back.categoryNames[static_cast<std::size_t>(c.failedDraw)], "failed draw");
      EXPECT_EQ(back.categoryNames[static_cast<std::size_t>(high)], std::to_string(static_cast<int>(high)));
    }
  }
}

// A grid whose storage cannot fit is refused before any work, with the sizes named.
TEST(GisImport, RefusesAGridTooLargeForTheMemory) {
  // 16 million cells at 15 bytes each are 240 MB, which must pass.
  EXPECT_NO_THROW(tools::checkMemoryFor(4000LL * 4000LL, 15, "in.tif"));
  try {
    tools::checkMemoryFor(1LL << 50, 15, "in.tif");
    ADD_FAILURE() << "no machine has 17 PB";
  } catch (const RunError& error) {
    EXPECT_EQ(error.file, "in.tif");
    // 2 to the power of 50 cells times 15 bytes are 16888498602639360 bytes; the message counts a
    // GB as 10 to the power of 9.
    EXPECT_NE(error.message.find("needs about 16888498.6 GB"), std::string::npos) << error.message;
  }
}

// --sample keeps the nearest whole number of informed cells, the same ones for the same
// seed, and only cells that were informed, with their categories.
TEST(GisImport, SampleKeepsAReproducibleShareOfTheInformedCells) {
  std::vector<std::int32_t> full(1000, 0);
  // Every third cell from number 0 on is empty, 334 of 1000, which leaves 666 informed ones with
  // categories in 1..4.
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = i % 3 == 0 ? 0 : static_cast<std::int32_t>(1 + i % 4);
  const auto informed = [](const std::vector<std::int32_t>& cells) {
    return std::count_if(cells.begin(), cells.end(), [](std::int32_t v) { return v != 0; });
  };
  struct Case {
    double fraction;
    std::uint64_t seed;
    // A quarter of 666 is 166.5, rounded to 167. 0.0001 of them would round to 0, but one cell is
    // kept so that a sample is never empty here.
    long expected;
  } cases[] = {{0.25, 3, 167}, {0.25, 4, 167}, {1.0, 3, 666}, {0.0001, 9, 1}};
  std::vector<std::vector<std::int32_t>> kept;
  for (const Case& c : cases) {
    std::vector<std::int32_t> cells = full;
    tools::keepRandomShare(cells, c.fraction, c.seed);
    EXPECT_EQ(informed(cells), c.expected) << c.fraction;
    // A cell may only be emptied: it must not move, change its category or appear where there was
    // none.
    for (std::size_t i = 0; i < cells.size(); ++i) ASSERT_TRUE(cells[i] == 0 || cells[i] == full[i]);
    // Starts again from the full cells, because the function works in place and has already
    // thinned the first copy.
    std::vector<std::int32_t> again = full;
    tools::keepRandomShare(again, c.fraction, c.seed);
    EXPECT_EQ(again, cells);
    kept.push_back(cells);
  }
  // These two cases share the fraction and differ in the seed alone.
  EXPECT_NE(kept[0], kept[1]) << "another seed keeps other cells";
}

// A GIS raster as the training image gives the same transitions as the SAMPLES.TXT
// imported from it.
TEST(GisTransitions, RasterTrainingImageCountsAsItsImport) {
  const ScratchFolder folder;
  TestRaster raster;
  raster.values = landCoverCodes();
  writeGeoTiff(folder.path() / "landcover.tif", raster);
  ASSERT_EQ(runToolsIn(folder.path(), {"import", "landcover.tif", "--no-mask"}).exitStatus, 0);
  const RunResult fromRaster = runToolsIn(folder.path(), {"transitions", "landcover.tif", "--max-lag", "4"});
  const RunResult fromSamples = runToolsIn(folder.path(), {"transitions", "SAMPLES.TXT", "--max-lag", "4"});
  ASSERT_EQ(fromRaster.exitStatus, 0) << fromRaster.standardError;
  ASSERT_EQ(fromSamples.exitStatus, 0) << fromSamples.standardError;
  // The whole printed table is compared, so the lags and the categories must agree as well as the
  // proportions.
  EXPECT_EQ(fromRaster.standardOutput, fromSamples.standardOutput);
  // Two commands that print nothing would also agree, which this rules out.
  EXPECT_FALSE(fromRaster.standardOutput.empty());

  // The same raster as another program's ASCII grid, which begins with ncols as catfield's
  // grids do but is laid out freely: read as the raster it is.
  {
    // Both datasets live only in this block; closing them completes the ASCII file before the
    // command below reads it.
    GDALDatasetUniquePtr tif(GDALDataset::Open((folder.path() / "landcover.tif").c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(tif);
    GDALDatasetUniquePtr asc(GetGDALDriverManager()->GetDriverByName("AAIGrid")->CreateCopy(
        (folder.path() / "landcover.asc").c_str(), tif.get(), FALSE, nullptr, nullptr, nullptr));
    ASSERT_TRUE(asc);
  }
  // Secures the premise of this part: the file does begin like one of catfield's own grids, so the
  // first word cannot tell them apart.
  ASSERT_EQ(folder.read("landcover.asc").rfind("ncols", 0), 0U);
  const RunResult fromAscii = runToolsIn(folder.path(), {"transitions", "landcover.asc", "--max-lag", "4"});
  ASSERT_EQ(fromAscii.exitStatus, 0) << fromAscii.standardError;
  EXPECT_EQ(fromAscii.standardOutput, fromRaster.standardOutput);

  // The same with a class file that merges the four codes into two categories.
  folder.write("classes.csv", "11,1,open\n21,1,open\n41,2,wooded\n90,2,wooded\n");
  // --force is needed because the first import left its files in this folder.
  ASSERT_EQ(runToolsIn(folder.path(), {"import", "landcover.tif", "--no-mask", "--classes", "classes.csv", "--force"})
                .exitStatus,
            0);
  const RunResult mergedRaster =
      runToolsIn(folder.path(), {"transitions", "landcover.tif", "--max-lag", "4", "--classes", "classes.csv"});
  // No class file here, since the samples were imported anew and already hold the two merged
  // categories.
  const RunResult mergedSamples = runToolsIn(folder.path(), {"transitions", "SAMPLES.TXT", "--max-lag", "4"});
  ASSERT_EQ(mergedRaster.exitStatus, 0) << mergedRaster.standardError;
  EXPECT_EQ(mergedRaster.standardOutput, mergedSamples.standardOutput);
  // Shows that the class file took effect; were it ignored by both commands, the comparison above
  // would still hold.
  EXPECT_NE(mergedRaster.standardOutput, fromRaster.standardOutput);
  EXPECT_EQ(runToolsIn(folder.path(), {"transitions", "SAMPLES.TXT", "--max-lag", "4", "--classes", "classes.csv"})
                .exitStatus,
            2)
      << "a class file maps the codes of a GIS raster only";
}

// A folder to prepare, a command to run in it and what it must report. The name is more than a
// label: the test compares it with two names to choose between exit status 1 and 2, so a renamed
// case can change what is expected.
struct ErrorCase {
  const char* name;
  std::function<void(const ScratchFolder&)> prepare;
  std::vector<std::string> arguments;
  std::vector<std::string> messages;  // each must appear on standard error
};

// A function and not a table of constants, since some messages are put together from the limits on
// the sides of a grid and on the categories.
std::vector<ErrorCase> errorCases() {
  return {
      {"RotatedRaster",
       [](const ScratchFolder& folder) {
         TestRaster raster = rasterOf(4, 3, [](int i) { return 11 + i % 2; });
         // The third and fifth numbers are the rotation terms, 0 in a raster whose rows run due
         // east; the message must name both.
         raster.transform = {ORIGIN_X, CELL, 2.0, ORIGIN_Y, 1.5, -CELL};
         writeGeoTiff(folder.path() / "in.tif", raster);
       },
       {"import", "in.tif"},
       {"in.tif", "rotated", "rotation terms 2 and 1.5"}},
      {"UnknownCodes",
       [](const ScratchFolder& folder) {
         // The cells hold 90, 11 and 77 in turn. The class file lists only 11, and the message
         // must give the other two in ascending order, not in the order met.
         writeGeoTiff(folder.path() / "in.tif", rasterOf(4, 3, [](int i) {
                        return i % 3 == 0 ? 90 : i % 3 == 1 ? 11 : 77;
                      }));
         folder.write("classes.csv", "code,category,name\n11,1,water\n");
       },
       {"import", "in.tif", "--classes", "classes.csv"},
       {"the codes 77, 90 are not listed in the class file classes.csv"}},
      {"MalformedColour",
       [](const ScratchFolder& folder) {
         writeGeoTiff(folder.path() / "in.tif", rasterOf(4, 3, [](int i) { return 11 + i % 2; }));
         folder.write("classes.csv", "code,category,name,colour\n11,1,water,#1f78b4\n12,2,sand,#e6ab0\n");
       },
       {"import", "in.tif", "--classes", "classes.csv"},
       {"classes.csv, line 3", "not of the form #rrggbb", "\"#e6ab0\""}},
      {"ColourWithoutHash",
       [](const ScratchFolder& folder) {
         writeGeoTiff(folder.path() / "in.tif", rasterOf(4, 3, [](int i) { return 11 + i % 2; }));
         folder.write("classes.csv", "11,1,water,1f78b4\n12,2,sand\n");
       },
       {"import", "in.tif", "--classes", "classes.csv"},
       {"classes.csv, line 1", "not of the form #rrggbb", "\"1f78b4\""}},
      {"TwoColoursForOneCategory",
       [](const ScratchFolder& folder) {
         writeGeoTiff(folder.path() / "in.tif", rasterOf(4, 3, [](int i) { return 11 + i % 2; }));
         // Two codes may share a category, but the category is drawn in one colour; the report has
         // to name both colours and the line of the first.
         folder.write("classes.csv", "11,1,water,#1f78b4\n12,1,lake,#00ff00\n");
       },
       {"import", "in.tif", "--classes", "classes.csv"},
       {"classes.csv, line 2", "category 1 is given the colour \"#00ff00\" here and #1f78b4 on line 1"}},
      {"TooWide",
       [](const ScratchFolder& folder) {
         // One column too many in a single row: the side of the grid is at fault here, while the
         // number of cells stays far below its own limit.
         writeGeoTiff(folder.path() / "in.tif", rasterOf(MAX_GRID_SIDE + 1, 1, [](int) { return 1; }));
       },
       {"import", "in.tif"},
       {"larger than catfield accepts",
        "at most " + std::to_string(MAX_GRID_SIDE) + " columns and " + std::to_string(MAX_GRID_SIDE) + " rows",
        "2147483647 cells"}},
      {"TooManyClasses",
       [](const ScratchFolder& folder) {
         // Each cell has a code of its own, one more than there may be categories; starting at 100
         // keeps them clear of NODATA.
         writeGeoTiff(folder.path() / "in.tif", rasterOf(MAX_CATEGORIES + 1, 1, [](int i) { return 100 + i; }));
       },
       {"import", "in.tif"},
       {"hold " + std::to_string(MAX_CATEGORIES + 1) + " classes",
        "at most " + std::to_string(MAX_CATEGORIES) + " categories"}},
      {"FractionalCode",
       [](const ScratchFolder& folder) {
         // Written here because writeGeoTiff makes whole-number bands, which cannot hold 1.5.
         GDALAllRegister();
         GDALDatasetUniquePtr dataset(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
             (folder.path() / "in.tif").c_str(), 3, 2, 1, GDT_Float32, nullptr));
         std::array<double, 6> transform{ORIGIN_X, CELL, 0.0, ORIGIN_Y, 0.0, -CELL};
         dataset->SetGeoTransform(transform.data());
         // 1.5 is the fifth of the values in rows of 3, hence column 2 of row 2.
         float values[] = {1, 2, 3, 4, 1.5F, 2};
         ASSERT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 3, 2, values, 3, 2, GDT_Float32, 0, 0), CE_None);
       },
       {"import", "in.tif"},
       {"column 2, row 2 holds 1.5, not a class code"}},
      {"UnknownField",
       [](const ScratchFolder& folder) { folder.write("p.csv", "X,Y,soil\n1,1,sand\n"); },
       {"import", "p.csv", "--field", "class", "--extent", "0", "0", "10", "10", "--cell-size", "1"},
       {"no field \"class\"", "the fields are: soil"}},
      {"PointsWithoutCoordinates",
       [](const ScratchFolder& folder) { folder.write("p.csv", "E,N,soil\n1,1,sand\n"); },
       {"import", "p.csv", "--field", "soil", "--extent", "0", "0", "10", "10", "--cell-size", "1"},
       {"the points have no coordinates", "its columns are: E, N, soil"}},
      {"NoPointInsideTheGrid",
       [](const ScratchFolder& folder) { folder.write("p.csv", "X,Y,soil\n11,1,sand\n-1,5,clay\n"); },
       {"import", "p.csv", "--field", "soil", "--extent", "0", "0", "10", "10", "--cell-size", "1"},
       {"none of the 2 points falls inside the grid"}},
      {"PointsWithoutGrid",
       [](const ScratchFolder& folder) { folder.write("p.csv", "X,Y,soil\n1,1,sand\n"); },
       {"import", "p.csv", "--field", "soil"},
       {"--like RASTER"}},
      {"VectorWithoutField",
       [](const ScratchFolder& folder) { folder.write("p.csv", "X,Y,soil\n1,1,sand\n"); },
       {"import", "p.csv"},
       {"holds vector data, not a raster", "--field NAME"}},
      {"MissingGeoreference",
       [](const ScratchFolder& folder) { makeSmallRun(folder); },
       {"export", "REALIZ01.TXT", "--to", "tif", "r.tif", "--georef", "missing.georef"},
       {"missing.georef", "cannot open"}},
      {"CodesWithoutGeoreference",
       [](const ScratchFolder& folder) { makeSmallRun(folder); },
       {"export", "REALIZ01.TXT", "--to", "tif", "r.tif", "--codes"},
       {"catfield.georef", "--codes"}},
      {"ExportValueBeyondFailedDraw",
       [](const ScratchFolder& folder) {
         makeSmallRun(folder);
         // The small run has three categories, so 4 would still pass as a failed draw and 5 is the
         // first value without a meaning.
         folder.write("ODD.TXT", crlfLines({"ncols   2", "nrows   1", "xllcorner   0", "yllcorner   0", "cellsize  10",
                                            "NODATA_value   -9999", "   1 5"}));
       },
       {"export", "ODD.TXT", "--to", "tif", "odd.tif"},
       {"column 2, row 1 holds 5", "failed draw (4)"}},
  };
}

// Without this, GoogleTest would describe the parameter by its raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class GisErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(GisErrors, ReportClearlyExitWithOneAndWriteNothing) {
  const ErrorCase& c = GetParam();
  const ScratchFolder folder;
  // The input must be in place before the snapshot, or it would count as something the command
  // wrote.
  c.prepare(folder);
  const auto before = folder.snapshot();
  const RunResult result = runToolsIn(folder.path(), c.arguments);
  // A command line that cannot work is a usage error (2); everything else a fault in a file (1).
  const int expectedStatus =
      std::string(c.name) == "PointsWithoutGrid" || std::string(c.name) == "VectorWithoutField" ? 2 : 1;
  EXPECT_EQ(result.exitStatus, expectedStatus) << result.standardError;
  for (const std::string& message : c.messages) {
    // All parts are looked for one by one, so a report that leaves out a single one of them is
    // named with the part it lacks.
    EXPECT_NE(result.standardError.find(message), std::string::npos) << "missing \"" << message << "\" in:\n"
                                                                     << result.standardError;
  }
  // The snapshot covers the folder as a whole, so partial results and staging files would show up
  // as well as finished ones.
  EXPECT_EQ(folder.snapshot(), before) << "nothing written";
  EXPECT_EQ(result.standardOutput, "");
}

// The names of the cases become parts of test names and must therefore be letters and digits, each
// used once.
INSTANTIATE_TEST_SUITE_P(Cases, GisErrors, ::testing::ValuesIn(errorCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The colour column of the class file gives the classes' colours to every map of the run:
// the GeoTIFF's colour table and attribute table, the PNG export and the report; a class
// without a colour keeps the palette's.
TEST(GisClassColours, TheClassFilesColoursColourEveryMap) {
  const ScratchFolder folder;
  TestRaster raster;
  raster.values = landCoverCodes();
  writeGeoTiff(folder.path() / "landcover.tif", raster);
  // The first colour is written in capitals and the second class leaves its field empty; the first
  // must still be found in lower case, the second fall back to the palette.
  folder.write("classes.csv",
               "code,category,name,colour\n11,1,open water,#1F78B4\n21,2,developed,\n41,3,forest,#33a02c\n"
               "90,4,wetland,#a6cee3\n");
  ASSERT_EQ(runToolsIn(folder.path(), {"import", "landcover.tif", "--classes", "classes.csv"}).exitStatus, 0);
  folder.write("PARAMETERS.TXT", FOUR_CATEGORY_PARAMETERS);
  ASSERT_EQ(runCatfieldIn(folder.path()).exitStatus, 0);
  // The colour of category k stands at k - 1. The second comes from the palette, the others from
  // the class file.
  const std::vector<tools::Rgb> expected = {
      {0x1f, 0x78, 0xb4}, tools::categoryColour(2), {0x33, 0xa0, 0x2c}, {0xa6, 0xce, 0xe3}};
  const Georeference georef = tools::readGeoreference((folder.path() / "catfield.georef").string());
  EXPECT_EQ(tools::categoryPalette(4, &georef), expected);

  ASSERT_EQ(runToolsIn(folder.path(), {"export", "OPCON.TXT", "--to", "tif", "opcon.tif"}).exitStatus, 0);
  const ReadBack tif = readBack(folder.path() / "opcon.tif");
  // Entry 0 is for NODATA, so four categories need at least five entries before the loop may index
  // them.
  ASSERT_GE(tif.colours.size(), 5U);
  for (int k = 1; k <= 4; ++k) {
    const GDALColorEntry& entry = tif.colours[static_cast<std::size_t>(k)];
    const tools::Rgb& colour = expected[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(std::tuple(entry.c1, entry.c2, entry.c3),
              std::tuple(short{colour.red}, short{colour.green}, short{colour.blue}))
        << "category " << k;
  }
  GDALAllRegister();
  GDALDatasetUniquePtr dataset(GDALDataset::Open((folder.path() / "opcon.tif").c_str(), GDAL_OF_RASTER));
  ASSERT_TRUE(dataset);
  // The rows of the table follow the categories from 0, so row 2 is category 3.
  const GDALRasterAttributeTable* table = dataset->GetRasterBand(1)->GetDefaultRAT();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetValueAsInt(0, 4), 0x1f);  // RED of category 1
  EXPECT_EQ(table->GetValueAsInt(2, 5), 0xa0);  // GREEN of category 3

  // Every cell inside the study area of the PNG shows its category's colour.
  ASSERT_EQ(runToolsIn(folder.path(), {"export", "OPCON.TXT", "--to", "png", "opcon.png", "--pixels", "20"}).exitStatus,
            0);
  const LoadedGrid opcon = tools::readCatfieldGrid((folder.path() / "OPCON.TXT").string());
  const tools::RgbImage png = decodePngFile((folder.path() / "opcon.png").string());
  // 20 pixels for 20 columns is one pixel per cell, which lets the loop look cells up directly.
  // The image counts from 0, the grid from 1.
  ASSERT_EQ(png.width, COLUMNS);
  for (int row = 1; row <= ROWS; ++row) {
    for (int column = 1; column <= COLUMNS; ++column) {
      // Cells outside the study area have no category colour to compare with.
      if (raster.values[static_cast<std::size_t>((row - 1) * COLUMNS + column - 1)] == 0) continue;
      ASSERT_EQ(png.at(column - 1, row - 1), expected[static_cast<std::size_t>(opcon.category(column, row) - 1)])
          << column << "," << row;
    }
  }

  ASSERT_EQ(runToolsIn(folder.path(), {"report"}).exitStatus, 0);
  const std::string page = folder.read("report.html");
  for (int k = 1; k <= 4; ++k) {
    // The legend of the report is found by its markup, so a change of the page's HTML has to be
    // followed here.
    EXPECT_NE(page.find("<li data-category=\"" + std::to_string(k) + "\"><span class=\"swatch\" style=\"background:" +
                        tools::hexColour(expected[static_cast<std::size_t>(k - 1)])),
              std::string::npos)
        << "category " << k;
  }
  EXPECT_NE(page.find("class=\"average\" data-category=\"1\""), std::string::npos);
  EXPECT_NE(page.find("fill=\"#1f78b4\"><title>average"), std::string::npos);
  const tools::RgbImage map = decodePngFile((folder.path() / "report/opcon.png").string());
  // The map in the report shows the colour from the class file for category 1 and no pixel in the
  // palette's colour for it, which would mean that the class file was passed over.
  EXPECT_GT(std::count(map.pixels.begin(), map.pixels.end(), expected[0]), 0);
  EXPECT_EQ(std::count(map.pixels.begin(), map.pixels.end(), tools::categoryColour(1)), 0);
}

// --all converts every grid of the run, refusing all of them when one target exists.
TEST(GisExportAll, ConvertsEveryOutputOfTheRun) {
  const ScratchFolder folder;
  makeSmallRun(folder);
  std::filesystem::create_directory(folder.path() / "gis");
  // One of the nine targets is taken in advance, with a text that is no GeoTIFF, so the refusal
  // can rest only on the file being there.
  folder.write("gis/OPCON.tif", "taken");
  RunResult result = runToolsIn(folder.path(), {"export", "--all", ".", "--to", "tif", "--into", "gis"});
  EXPECT_EQ(result.exitStatus, 1);
  // Counts the entries of the folder: only the file placed above may be in it, so the targets are
  // all checked before the first is written.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path() / "gis"), {}), 1) << "nothing else written";
  result = runToolsIn(folder.path(), {"export", "--all", ".", "--to", "tif", "--into", "gis", "--force"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  // 4 realizations, 3 probability grids, OPCON and maxprob.
  for (const std::string name : {"REALIZ01", "REALIZ04", "PROBAB01", "PROBAB03", "OPCON", "maxprob"}) {
    const ReadBack back = readBack(folder.path() / "gis" / (name + ".tif"));
    // The small run has 12 by 8 cells.
    EXPECT_EQ(back.values.size(), 96u) << name;
    EXPECT_EQ(back.type, name.rfind("PROBAB", 0) == 0 || name == "maxprob" ? GDT_Float32 : GDT_Byte) << name;
  }
  // Four realizations were made, so there is no fifth to convert.
  EXPECT_FALSE(folder.exists("gis/REALIZ05.tif"));
  // 4 realizations, 3 probability grids, OPCON and maxprob are 9 files.
  EXPECT_NE(result.standardOutput.find("9 files written"), std::string::npos) << result.standardOutput;
}

// With a study area, export writes NODATA outside it for categories and probabilities,
// even where catfield's OPCON.TXT holds a category.
TEST(GisExportMask, CellsOutsideTheStudyAreaAreNodata) {
  const ScratchFolder folder;
  makeSmallRun(folder);
  std::string mask = "12 8\n0 0\n";
  for (int row = 1; row <= 8; ++row) {
    for (int column = 1; column <= 12; ++column)
      mask += std::string(column <= row ? "0" : "1") + (column < 12 ? " " : "\n");
  }
  // Written after the run, so the run's grids hold values in every cell.
  folder.write("MASK.TXT", mask);
  for (const std::string name : {"OPCON", "PROBAB02"}) {
    const RunResult result = runToolsIn(folder.path(), {"export", name + ".TXT", "--to", "tif", name + ".tif"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  }
  const ReadBack category = readBack(folder.path() / "OPCON.tif");
  const ReadBack real = readBack(folder.path() / "PROBAB02.tif");
  const LoadedGrid opcon = tools::readCatfieldGrid((folder.path() / "OPCON.TXT").string());
  for (int row = 1; row <= 8; ++row) {
    for (int column = 1; column <= 12; ++column) {
      const std::size_t cell = static_cast<std::size_t>((row - 1) * 12 + column - 1);
      // The same rule that wrote the mask: row 3 has columns 1 to 3 outside and 4 to 12 inside.
      if (column <= row) {
        ASSERT_EQ(category.values[cell], 0.0);
        ASSERT_EQ(real.values[cell], -9999.0);
      } else {
        ASSERT_EQ(category.values[cell], opcon.category(column, row));
        // It is enough that the value is no NODATA; the round trip above compares the
        // probabilities themselves.
        ASSERT_GE(real.values[cell], 0.0);
      }
    }
  }
}

// A stack's blocks are compressed side by side; the file is the one a single thread writes,
// for category bands (with their names and table) and probability bands, in GeoTIFF and COG.
TEST(GisBandStack, CompressionThreadsLeaveTheBytesAsOneThreadWritesThem) {
  const ScratchFolder folder;
  // Rows of many strips and COG tiles, and cells that do not compress to nothing.
  constexpr int columns = 700;
  constexpr int rows = 530;
  tools::GdalExportSettings settings;
  // The folder is empty, so the number of categories cannot come from a run's files and is set
  // here.
  settings.categories = 3;
  // The context is read once and used for every band of every case, so the bands cannot differ in
  // georeference or classes.
  const std::shared_ptr<const tools::GisRunContext> context =
      tools::readGisRunContext(folder.path().string(), settings);
  struct Case {
    const char* name;
    bool isReal;
    bool cog;
  };
  for (const Case& c :
       {Case{"categories", false, false}, Case{"probabilities", true, false}, Case{"categories as COG", false, true}}) {
    // This list owns the bands, while the list of plain pointers below only refers to them in the
    // same order; the bands must therefore live until the last stack is written.
    std::vector<GDALDatasetUniquePtr> bands;
    std::vector<GDALDataset*> datasets;
    std::vector<std::string> names;
    for (int b = 0; b < 3; ++b) {
      LoadedGrid grid;
      grid.columns = columns;
      grid.rows = rows;
      grid.isReal = c.isReal;
      // Each band starts from another number, so swapped bands would change the file.
      std::uint32_t state = 12345U + static_cast<std::uint32_t>(b);
      for (int cell = 0; cell < columns * rows; ++cell) {
        // A simple generator of repeatable numbers; unsigned arithmetic wraps round by definition,
        // so every machine gets the same cells.
        state = state * 1664525U + 1013904223U;
        if (c.isReal) {
          // The top 12 bits divided by 4096 give steps from 0 to just below 1 that a float holds
          // exactly.
          grid.reals.push_back(static_cast<float>(state >> 20) / 4096.0F);
        } else {
          grid.categories.push_back(static_cast<std::int32_t>(state >> 30));  // 0 (NODATA) to 3
        }
      }
      names.push_back("band " + std::to_string(b + 1));
      bands.push_back(tools::exportedGridInMemory(grid, names.back(), names.back(), settings, *context, nullptr));
      datasets.push_back(bands.back().get());
    }
    std::map<int, std::string> written;
    // One thread comes first as the yardstick; 0 asks for every processor.
    for (const int threads : {1, 2, 0}) {
      const std::string name = "stack-" + std::to_string(threads) + ".tif";
      tools::writeBandStack(datasets, names, names, (folder.path() / name).string(), c.cog, false, threads);
      written[threads] = folder.read(name);
      // Only category bands have names and a table for the sidecar.
      ASSERT_EQ(folder.exists(name + ".aux.xml"), !c.isReal) << c.name;
      // The sidecar is added to the text, so the comparison below covers the names and the table
      // too.
      if (!c.isReal) written[threads] += folder.read(name + ".aux.xml");
    }
    // Guards the purpose of the test: a file that compresses to almost nothing would leave little
    // work to share among threads.
    EXPECT_GT(written[1].size(), 100000U) << c.name;
    // Compared inside EXPECT_TRUE so that a difference does not print both files into the report.
    EXPECT_TRUE(written[2] == written[1]) << c.name << ": 2 threads";
    EXPECT_TRUE(written[0] == written[1]) << c.name << ": every processor";
    // The next case uses the same names. A sidecar left by the category bands would fail the check
    // that probability bands have none; removing one that does not exist is no error.
    for (const int threads : {1, 2, 0}) {
      std::filesystem::remove(folder.path() / ("stack-" + std::to_string(threads) + ".tif"));
      std::filesystem::remove(folder.path() / ("stack-" + std::to_string(threads) + ".tif.aux.xml"));
    }
  }
}

}  // namespace
}  // namespace catfield::testing
