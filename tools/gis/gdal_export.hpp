// Grids of a run written through GDAL's drivers, with the run's georeference, categories and study area.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/georef.hpp"
#include "input/study_area_mask.hpp"

class GDALDataset;
struct GDALDatasetUniquePtrDeleter;

namespace catfield {
class FileSet;
}

namespace catfield::tools {

struct LoadedGrid;

// The values of an exported grid, also described in the README and in --help:
// category grids (REALIZnn, OPCON, samples) hold 1..N, or with --codes the classes' own
// codes, and NODATA for cells outside the sample area, outside the study area, or 0 in
// the file; a failed draw (N + 1) gets a value of its own, named "failed draw": the value
// after the largest category or code in Byte and UInt16 grids (at most FAILED_DRAW_BYTE
// and FAILED_DRAW_UINT16), FAILED_DRAW_INT32 in Int32 ones.
// Probability grids (PROBABnn, maxprob) are Float32 with NODATA -9999 in the same places.
inline constexpr int CATEGORY_NODATA = 0;
inline constexpr int FAILED_DRAW_BYTE = 255;
inline constexpr int FAILED_DRAW_UINT16 = 65535;
inline constexpr std::int32_t CODE_NODATA_INT32 = -2147483647 - 1;
inline constexpr std::int32_t FAILED_DRAW_INT32 = 2147483647;
inline constexpr float PROBABILITY_NODATA = -9999.0F;
inline const std::string FAILED_DRAW_NAME = "failed draw";

struct GdalExportSettings {
  std::string driver = "GTiff";  // any GDAL raster driver that can create files
  bool cog = false;              // GDAL's COG driver, with overviews resampled for the kind of grid
  bool codes = false;            // cells hold the classes' codes instead of 1..N
  std::optional<std::string> georefFile;
  std::optional<int> categories;
  bool force = false;
};

// What the folder of a run tells about its grids: the georeference, the number of
// categories, the extents of the sample area and the study area. Read once per folder.
struct GisRunContext;

std::shared_ptr<const GisRunContext> readGisRunContext(const std::string& folder, const GdalExportSettings& settings);

// A run's inputs held in memory, as its files give them to readGisRunContext: the
// georeference as catfield.georef reads, the number of categories of PARAMETERS.TXT, the
// extents of SAMPLES.TXT and the study area as MASK.TXT reads (none without one).
struct GisRunInputs {
  std::optional<Georeference> georef;
  int categoryCount = 0;
  int sampleColumns = 0;
  int sampleRows = 0;
  std::optional<StudyAreaMask> mask;
};

// What readGisRunContext reads from the files of such a run, with its checks in the
// same order; the messages name the files by their names alone.
std::shared_ptr<const GisRunContext> gisRunContextOf(const GisRunInputs& run, const GdalExportSettings& settings);

// Writes one grid file of the run (REALIZnn.TXT, PROBABnn.TXT, OPCON.TXT, maxprob.TXT or
// a samples file) through the driver: the file, and beside it the sidecar files the
// driver writes (the .aux.xml with category names and attribute table, for GeoTIFF),
// appear complete or not at all. Throws UsageError or RunError; without GDAL, UsageError.
// The driver's file and sidecars are staged beside `output` and join `files`, which the
// caller publishes; a stale .aux.xml beside `output` is removed with them.
void exportFileWithGdal(const std::string& input, const std::string& output, const GdalExportSettings& settings,
                        const GisRunContext& context, FileSet& files);

// exportFileWithGdal for a grid held in memory, as the file that holds it reads: `name`
// names the grid in the messages, and its file name describes the band, as the grid
// file's does.
void exportGridWithGdal(const LoadedGrid& grid, const std::string& name, const std::string& output,
                        const GdalExportSettings& settings, const GisRunContext& context, FileSet& files);

// The grid as exportFileWithGdal hands it to the driver, held in memory (GDAL's MEM
// driver): the same type, cells, georeference and band metadata, `description` on the
// band. `name` names the grid in the messages; with `output`, the warnings about the
// georeference name it (give it for one grid of a stack: the warnings are the same for
// all). Throws as exportFileWithGdal does. Built with GDAL only, as the stacks below are;
// the type is GDALDatasetUniquePtr, named here without GDAL's headers.
std::unique_ptr<GDALDataset, GDALDatasetUniquePtrDeleter> exportedGridInMemory(
    const LoadedGrid& grid, const std::string& name, const std::string& description, const GdalExportSettings& settings,
    const GisRunContext& context, const std::string* output);

// Refuses (RunError) a sidecar (.aux.xml) beside `output` without `replace`: it is part of the output.
void refuseStaleSidecar(const std::string& output, bool replace);

// Refuses (UsageError naming what works) a driver that cannot write self-contained files.
void checkDriverWritesFiles(const std::string& driverName);

// Writes one GeoTIFF (a Cloud Optimized one with `cog`) of the first bands of `sources`,
// files of one size that GDAL reads, in their order: the georeference and coordinate system
// of the first, each band's NODATA, `descriptions` as the bands' descriptions, and band 1's
// colour table, category names and attribute table where the first source has them. The
// file and its sidecar (.aux.xml) are made under temporary names beside `output` and
// renamed into place together; an existing `output` is a RunError without `replace`.
// The blocks are compressed on `compressionThreads` threads (0: every processor), the
// bytes the same whatever their number.
void writeBandStack(const std::vector<std::string>& sources, const std::vector<std::string>& descriptions,
                    const std::string& output, bool cog, bool replace, int compressionThreads = 0);
// The same from datasets already open (such as exportedGridInMemory's), `names` naming
// them in the messages; the stack's bytes are those of the files the datasets would be
// written to and read back from, as GeoTIFF keeps every value and property copied here.
void writeBandStack(const std::vector<GDALDataset*>& sources, const std::vector<std::string>& names,
                    const std::vector<std::string>& descriptions, const std::string& output, bool cog, bool replace,
                    int compressionThreads = 0);

// The file name extension (without the dot) the driver's files take, for export --all.
std::string extensionOfDriver(const std::string& driver);

}  // namespace catfield::tools
