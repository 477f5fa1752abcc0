// The GIS commands where catfield-tools is built without GDAL: each says what it needs.
// SPDX-License-Identifier: MIT
#include "common/tool_error.hpp"
#include "gis/gdal_export.hpp"
#include "gis/import_command.hpp"

namespace catfield::tools {
namespace {

// Stands in for the GIS commands in a build without GDAL: the entry points keep their signatures,
// and those that would need the library end in needGdal, which puts the name of the refused
// feature before a shared message and throws UsageError.
[[noreturn]] void needGdal(const std::string& what) {
  throw UsageError(what +
                   " needs GDAL, and this catfield-tools was built without it "
                   "(install libgdal-dev and build again)");
}

}  // namespace

// Completes the type for the signatures below; no instance is made here, as readGisRunContext
// throws first.
struct GisRunContext {};

void runImport(const ImportOptions&) { needGdal("import"); }

// needGdal is [[noreturn]], so a function with a result can end here without a return statement.
std::shared_ptr<const GisRunContext> readGisRunContext(const std::string&, const GdalExportSettings&) {
  needGdal("export to GDAL formats (--to tif, --format, --cog)");
}

void exportFileWithGdal(const std::string&, const std::string&, const GdalExportSettings&, const GisRunContext&,
                        FileSet&) {
  needGdal("export to GDAL formats (--to tif, --format, --cog)");
}

void exportGridWithGdal(const LoadedGrid&, const std::string&, const std::string&, const GdalExportSettings&,
                        const GisRunContext&, FileSet&) {
  needGdal("export to GDAL formats (--to tif, --format, --cog)");
}

// Unlike its neighbours this one returns normally, ignoring both arguments, so calling it does not
// stop a run.
void refuseStaleSidecar(const std::string&, bool) {}

void checkDriverWritesFiles(const std::string&) { needGdal("export to GDAL formats (--to tif, --format, --cog)"); }

std::string extensionOfDriver(const std::string&) { needGdal("export to GDAL formats (--to tif, --format, --cog)"); }

}  // namespace catfield::tools
