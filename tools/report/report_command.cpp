#include "report/report_command.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/capacities.hpp"
#include "core/run_error.hpp"
#include "common/atomic_file.hpp"
#include "common/colour_maps.hpp"
#include "common/grid_files.hpp"
#include "common/png_image.hpp"
#include "report/report_page.hpp"
#include "common/run_folder.hpp"

namespace catfield::tools {
namespace {

constexpr int MAP_PIXELS = 480;
constexpr int THUMBNAIL_PIXELS = 160;

std::string joinPath(const std::string& folder, const std::string& name) {
  return folder.empty() || folder == "." ? name : folder + "/" + name;
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct ImageWriter {
  std::string folder;
  bool force;

  // Writes the image as report/NAME.png and returns its figure.
  Figure write(const RgbImage& image, const std::string& name, const std::string& caption) const {
    const std::string relative = "report/" + name + ".png";
    writeFileAtomically(joinPath(folder, relative), encodePng(image), force);
    return {relative, caption, image.width, image.height};
  }
};

int largestCategoryIn(const LoadedGrid& grid) {
  int largest = 0;
  for (const std::int32_t v : grid.categories) {
    if (v >= 1 && v <= MAX_CATEGORIES) largest = std::max(largest, v);
  }
  return largest;
}

}  // namespace

void runReport(const ReportOptions& options) {
  const std::string& folderPath = options.folder;
  const RunFolder run = scanRunFolder(folderPath);
  const std::string pagePath = joinPath(folderPath, "report.html");
  const std::string imagePath = joinPath(folderPath, "report");
  refuseToReplace(pagePath, options.force);
  refuseToReplace(imagePath, options.force);

  // The grids are read before anything is written, so a fault in them leaves nothing behind.
  std::optional<LoadedGrid> mostProbable;
  if (run.hasMostProbable) mostProbable = readCatfieldGrid(joinPath(folderPath, "OPCON.TXT"));
  std::optional<LoadedGrid> maximum;
  if (run.hasMaximumProbability) maximum = readCatfieldGrid(joinPath(folderPath, "maxprob.TXT"));
  std::vector<LoadedGrid> probabilities;
  for (const std::string& name : run.probabilityFiles) probabilities.push_back(readCatfieldGrid(joinPath(folderPath, name)));
  std::vector<LoadedGrid> realizations;
  for (const std::string& name : run.realizationFiles) realizations.push_back(readCatfieldGrid(joinPath(folderPath, name)));
  const auto expectKind = [&](const LoadedGrid& grid, const std::string& name, bool real) {
    if (grid.isReal != real) {
      throw RunError("reading", joinPath(folderPath, name), 7,
                     real ? "expected probabilities, found categories" : "expected categories, found probabilities");
    }
  };
  if (mostProbable) expectKind(*mostProbable, "OPCON.TXT", false);
  if (maximum) expectKind(*maximum, "maxprob.TXT", true);
  for (std::size_t i = 0; i < probabilities.size(); ++i) expectKind(probabilities[i], run.probabilityFiles[i], true);
  for (std::size_t i = 0; i < realizations.size(); ++i) expectKind(realizations[i], run.realizationFiles[i], false);

  ReportContent content;
  content.title = "catfield run report";
  content.parameters = run.parameters;
  content.proportions = run.proportions;
  if (run.parameters) {
    content.categoryCount = run.parameters->categoryCount;
  } else if (!probabilities.empty()) {
    content.categoryCount = std::min(static_cast<int>(probabilities.size()), MAX_CATEGORIES);
  } else {
    for (const LoadedGrid& grid : realizations) content.categoryCount = std::max(content.categoryCount, largestCategoryIn(grid));
    if (mostProbable) content.categoryCount = std::max(content.categoryCount, largestCategoryIn(*mostProbable));
  }
  const int n = content.categoryCount;
  if (!probabilities.empty() && static_cast<int>(probabilities.size()) != n) {
    content.notes.push_back("The folder holds " + std::to_string(probabilities.size()) +
                            " probability files for " + std::to_string(n) +
                            " categories (files of more than one run?); each is shown under its own name.");
  }

  if (::mkdir(imagePath.c_str(), 0777) != 0 && !(errno == EEXIST && options.force)) {
    throw RunError("writing", imagePath, 0, "cannot create the image folder", std::strerror(errno));
  }
  const ImageWriter images{folderPath, options.force};
  content.colourBarImage = images.write(renderColourBar(256, 16), "colour-bar", "probability 0 to 1").image;
  if (mostProbable) {
    content.mostProbable = images.write(
        renderCategoryMap(*mostProbable, n, pixelsPerCell(mostProbable->columns, mostProbable->rows, MAP_PIXELS)),
        "opcon", "OPCON.TXT: the most probable category of each cell");
  }
  if (maximum) {
    content.maximumProbability = images.write(
        renderProbabilityMap(*maximum, pixelsPerCell(maximum->columns, maximum->rows, MAP_PIXELS)), "maxprob",
        "maxprob.TXT: the probability of the most probable category");
  }
  const bool oneFilePerCategory = static_cast<int>(probabilities.size()) == n;
  for (std::size_t i = 0; i < probabilities.size(); ++i) {
    const std::string& name = run.probabilityFiles[i];
    const std::string caption = oneFilePerCategory ? name + ": category " + std::to_string(i + 1) : name;
    content.categoryProbabilities.push_back(images.write(
        renderProbabilityMap(probabilities[i], pixelsPerCell(probabilities[i].columns, probabilities[i].rows, MAP_PIXELS / 2)),
        lowerCase(name.substr(0, name.size() - 4)), caption));
  }
  for (std::size_t i = 0; i < realizations.size(); ++i) {
    const LoadedGrid& grid = realizations[i];
    const std::string& name = run.realizationFiles[i];
    const bool invalid = std::any_of(grid.categories.begin(), grid.categories.end(), [&](std::int32_t v) { return v > n; });
    content.realizations.push_back(images.write(
        renderCategoryMap(grid, n, pixelsPerCell(grid.columns, grid.rows, THUMBNAIL_PIXELS)),
        lowerCase(name.substr(0, name.size() - 4)), invalid ? name + " (invalid: values above " + std::to_string(n) + ")" : name));
  }
  writeFileAtomically(pagePath, composeReportPage(content), options.force);
}

}  // namespace catfield::tools
