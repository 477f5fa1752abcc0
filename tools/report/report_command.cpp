// The report command: report.html and its images beside a run's outputs, each written whole, the page last.
// SPDX-License-Identifier: MIT
#include "report/report_command.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>

#include "check/check_command.hpp"
#include "check/check_result.hpp"
#include "common/atomic_file.hpp"
#include "common/colour_maps.hpp"
#include "common/georef.hpp"
#include "common/grid_files.hpp"
#include "common/map_downsampling.hpp"
#include "common/parallel_work.hpp"
#include "common/png_image.hpp"
#include "common/run_folder.hpp"
#include "core/capacities.hpp"
#include "core/processor_count.hpp"
#include "core/run_error.hpp"
#include "input/sample_grid.hpp"
#include "input/study_area_mask.hpp"
#include "report/entropy_map.hpp"
#include "report/report_page.hpp"

namespace catfield::tools {
namespace {

// Turns the outputs of a run into a page with images, in three stages: read the inputs, compute
// the check, the validity and the entropy, then draw and write. runReport drives the stages and
// gathers the results in a ReportContent, from which the page is composed at the end. The grids
// change on the way, since markOutside overwrites cells for drawing, so the computing has to come
// first. Each map is drawn into a MapImage, which carries the scales that markSamples needs to
// find a cell's pixels, and ImageWriter turns it into a file and the Figure that refers to it.
constexpr int MAP_PIXELS = 480;
// Used for the realizations. The probability maps of the single categories lie between the two
// sizes, at MAP_PIXELS / 2 = 240.
constexpr int THUMBNAIL_PIXELS = 160;

std::string lowerCase(std::string text) {
  // tolower is defined only for values of unsigned char and EOF; a negative char passed directly
  // would be undefined behaviour.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Its image folder has to exist before the first write; runReport creates it just before it makes
// the writer.
struct ImageWriter {
  std::string folder;
  std::string imageFolder;  // relative to folder, as the page names it
  bool force;

  // Writes the image as IMAGEFOLDER/NAME.png and returns its figure.
  Figure write(const RgbImage& image, const std::string& name, const std::string& caption) const {
    // The page lies in folder, so a path relative to it stays valid when the page and its images
    // are moved together.
    const std::string relative = imageFolder + "/" + name + ".png";
    writeFileAtomically(joinPath(folder, relative), encodePng(image), force);
    // Sources, factor and kind are left at their defaults here; figureOf in runReport fills them
    // in.
    Figure figure;
    figure.image = relative;
    figure.caption = caption;
    figure.width = image.width;
    figure.height = image.height;
    return figure;
  }
};

// Cells inside the mask's extents but outside the study area are drawn as NODATA.
void markOutside(LoadedGrid& grid, const StudyAreaMask& mask) {
  // Only the cells that both extents share are visited, so a grid larger than the mask keeps its
  // values beyond it.
  for (int row = 1; row <= std::min(grid.rows, mask.rows); ++row) {
    for (int column = 1; column <= std::min(grid.columns, mask.columns); ++column) {
      if (mask.contains(column, row)) continue;
      // Rows and columns count from 1, the vectors from 0: in a grid of 10 columns, row 2 and
      // column 3 is cell 1 * 10 + 2 = 12.
      const std::size_t cell = static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(grid.columns) +
                               static_cast<std::size_t>(column - 1);
      // Only the vector that matches isReal is written. Integers have no NaN, so category grids
      // get a marker value.
      if (grid.isReal)
        grid.reals[cell] = std::nanf("");
      else
        grid.categories[cell] = OVERFLOW_FIELD_VALUE;
    }
  }
}

// factor is how many grid cells, along each side, share one drawn cell, and scale is how many
// pixels that drawn cell has along each side. Together they lead from a grid cell to its pixels.
struct MapImage {
  RgbImage image{0, 0};
  int factor = 1;
  int scale = 1;
};

// Large grids are reduced first and the result is then enlarged by whole pixels. The scale is
// taken from the reduced extents, so the two steps cannot be swapped.
MapImage categoryMapImage(const LoadedGrid& grid, const std::vector<Rgb>& colours, int targetPixels) {
  MapImage map;
  map.factor = downsamplingFactor(grid.columns, grid.rows, targetPixels);
  const LoadedGrid shown = downsampleCategories(grid, map.factor);
  map.scale = pixelsPerCell(shown.columns, shown.rows, targetPixels);
  map.image = renderCategoryMap(shown, colours, map.scale);
  return map;
}

// Serves the entropy map as well, because entropyGrid scales its values to the same 0 to 1 as a
// probability.
MapImage probabilityMapImage(const LoadedGrid& grid, int targetPixels) {
  MapImage map;
  map.factor = downsamplingFactor(grid.columns, grid.rows, targetPixels);
  const LoadedGrid shown = downsampleProbabilities(grid, map.factor);
  map.scale = pixelsPerCell(shown.columns, shown.rows, targetPixels);
  map.image = renderProbabilityMap(shown, map.scale);
  return map;
}

// A ring inside each sample cell's pixels, so that the cell's own colour still shows
// within and around it: an eighth of the side in from the edge and an eighth thick (at
// least a pixel each; from 3 pixels the ring runs along the edge, at 2 only the top-left
// pixel is marked, and a cell of one pixel is marked whole). Downsampled, the block that
// holds a sample is marked.
void markSamples(MapImage& map, const LoadedGrid& samples, int categoryCount, const StudyAreaMask* mask) {
  const int scale = map.scale;
  // At scale 16 inset and thickness are both 2 and far is 13, so the ring covers pixels 2, 3, 12
  // and 13 across the middle of the cell. At scale 5 they are 0 and 1, and the ring is the
  // outermost line of pixels.
  const int inset = scale >= 8 ? scale / 8 : 0;
  const int thickness = std::max(1, scale / 8);
  const auto onRing = [&](int x, int y) {
    // At 2 pixels a ring one pixel thick would cover all four and hide the cell's colour.
    if (scale <= 2) return x == 0 && y == 0;
    const int far = scale - 1 - inset;
    // Drops what lies outside the ring, so the next test only has to ask whether a pixel is near
    // enough to the outer edge.
    if (x < inset || y < inset || x > far || y > far) return false;
    return x < inset + thickness || y < inset + thickness || x > far - thickness || y > far - thickness;
  };
  for (int row = 1; row <= samples.rows; ++row) {
    for (int column = 1; column <= samples.columns; ++column) {
      const std::int32_t v = samples.category(column, row);
      // Uninformed cells, values above N and samples outside the study area get no mark. A null
      // mask means that the whole grid counts.
      if (v < 1 || v > categoryCount || (mask != nullptr && !mask->contains(column, row))) continue;
      // The integer division must come before the product: with factor 3 and scale 4, columns 4 to
      // 6 all give 3 / 3 * 4 = 4, the left edge of the second drawn cell.
      const int x0 = (column - 1) / map.factor * scale;
      const int y0 = (row - 1) / map.factor * scale;
      // Clipped to the image, because the samples may have larger extents than the map that was
      // drawn.
      for (int y = 0; y < scale && y0 + y < map.image.height; ++y) {
        for (int x = 0; x < scale && x0 + x < map.image.width; ++x) {
          if (onRing(x, y)) map.image.at(x0 + x, y0 + y) = SAMPLE_MARK_COLOUR;
        }
      }
    }
  }
}

std::string realizationSourceText(const std::vector<std::string>& files, std::size_t validCount) {
  std::string text = files.front();
  if (files.size() > 1) text += " to " + files.back();
  return text + " (" + std::to_string(validCount) + " valid)";
}

}  // namespace

void runReport(const ReportOptions& options) {
  const std::string& folderPath = options.folder;
  const RunFolder run = scanRunFolder(folderPath);
  const std::string pagePath = joinPath(folderPath, options.page);
  // The image folder is the page's name without its extension, so report.html has its images in
  // report.
  const std::string imageFolder = options.page.substr(0, options.page.rfind('.'));
  const std::string imagePath = joinPath(folderPath, imageFolder);
  // Page and image folder are both tested before the inputs are read, so that a refusal does not
  // come after the long work.
  refuseToReplace(pagePath, options.force);
  refuseToReplace(imagePath, options.force);
  const int threads = availableProcessorCount();

  // Every input is read before anything is written, so a fault in one leaves nothing behind.
  auto transitions = std::make_unique<TransitionTable>();
  std::optional<RunParameters> parameters;
  if (run.parameters) {
    // The object has to exist first, because readParameterFile fills it and the transition table
    // through references. Without a parameter file the table is not used later on.
    parameters.emplace();
    readParameterFile(joinPath(folderPath, PARAMETERS_FILE), *parameters, *transitions);
  }
  std::optional<LoadedGrid> samples;
  if (isFile(joinPath(folderPath, SAMPLES_FILE))) {
    // Without parameters N is unknown, so the program's largest number of categories is the bound.
    samples =
        readSampleFile(joinPath(folderPath, SAMPLES_FILE), parameters ? parameters->categoryCount : MAX_CATEGORIES);
  }
  // The order of these names fixes the order of grids. The moves out of grids further down have to
  // follow it exactly, or a map would appear under another file's name.
  std::vector<std::string> names;
  if (run.hasMostProbable) names.push_back("OPCON.TXT");
  if (run.hasMaximumProbability) names.push_back("maxprob.TXT");
  names.insert(names.end(), run.probabilityFiles.begin(), run.probabilityFiles.end());
  names.insert(names.end(), run.realizationFiles.begin(), run.realizationFiles.end());
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(joinPath(folderPath, name));
  std::vector<LoadedGrid> grids = readCatfieldGrids(paths, threads);
  std::size_t next = 0;
  std::optional<LoadedGrid> mostProbable;
  // next advances only for a file that was listed, which keeps the later groups in step when an
  // optional one is absent.
  if (run.hasMostProbable) mostProbable = std::move(grids[next++]);
  std::optional<LoadedGrid> maximum;
  if (run.hasMaximumProbability) maximum = std::move(grids[next++]);
  std::vector<LoadedGrid> probabilities;
  for (std::size_t i = 0; i < run.probabilityFiles.size(); ++i) probabilities.push_back(std::move(grids[next++]));
  std::vector<LoadedGrid> realizations;
  for (std::size_t i = 0; i < run.realizationFiles.size(); ++i) realizations.push_back(std::move(grids[next++]));
  grids.clear();
  // isReal tells which of a grid's two vectors holds its values. The steps below use one or the
  // other without asking again, so a file of the wrong kind has to stop here.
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

  std::optional<StudyAreaMask> mask;
  {
    // The mask is read with the extents of the first grid available, in the order samples,
    // realizations, most probable categories. With none of these the mask stays empty.
    const LoadedGrid* shape = samples                 ? &*samples
                              : !realizations.empty() ? &realizations.front()
                              : mostProbable          ? &*mostProbable
                                                      : nullptr;
    if (shape != nullptr) mask = readMaskIfPresent(shape->columns, shape->rows, joinPath(folderPath, MASK_FILE));
  }

  ReportContent content;
  content.title = "catfield run report";
  content.parameters = parameters;
  content.proportions = run.proportions;
  content.hasMask = mask.has_value();
  // Class names, codes and colours of the source data, when the samples were imported from a GIS.
  const std::optional<Georeference> georef = readGeoreferenceIfPresent(folderPath);
  if (georef) {
    // The label of category k lands at index k - 1, which the captions of the probability maps
    // rely on. Several codes may share a category: codes 21 and 22 of category 2 give "2: NAME
    // (code 21, 22)".
    for (int k = 1; k <= categoryCountOf(*georef); ++k) {
      std::string codes;
      for (const GeoClass& geoClass : georef->classes) {
        if (geoClass.category == k) codes += (codes.empty() ? "" : ", ") + std::to_string(geoClass.code);
      }
      content.categoryLabels.push_back(std::to_string(k) + ": " + categoryName(*georef, k) + " (code " + codes + ")");
    }
  }
  // The parameters are the best source for N. Next comes the number of probability files, one per
  // category, and last the largest category found in the grids, which misses a category that
  // occurs in none of them.
  if (parameters) {
    content.categoryCount = parameters->categoryCount;
  } else if (!probabilities.empty()) {
    content.categoryCount = std::min(static_cast<int>(probabilities.size()), MAX_CATEGORIES);
  } else {
    for (const LoadedGrid& grid : realizations)
      content.categoryCount = std::max(content.categoryCount, largestCategoryIn(grid));
    if (mostProbable) content.categoryCount = std::max(content.categoryCount, largestCategoryIn(*mostProbable));
  }
  const int n = content.categoryCount;
  content.categoryColours = categoryPalette(n, georef ? &*georef : nullptr);
  // Without parameters N comes from the number of files itself, so this note can then appear only
  // when that number was cut to MAX_CATEGORIES.
  if (!probabilities.empty() && static_cast<int>(probabilities.size()) != n) {
    content.notes.push_back("The folder holds " + std::to_string(probabilities.size()) + " probability files for " +
                            std::to_string(n) +
                            " categories (files of more than one run?); each is shown under its own name.");
  }

  // The check compares realizations with the model, so it needs both the parameters and at least
  // one realization.
  if (parameters && !realizations.empty()) {
    // inputs only borrows the table, samples, mask and realizations, all of which live until
    // runReport ends. The realizations are handed over as read, before the loop below clears their
    // outer cells.
    CheckInputs inputs;
    inputs.parameters = *parameters;
    inputs.transitions = transitions.get();
    inputs.maxLag = defaultMaxLag(parameters->searchRadius);
    inputs.samples = samples ? &*samples : nullptr;
    inputs.mask = mask ? &*mask : nullptr;
    inputs.realizationFiles = run.realizationFiles;
    inputs.categoryNames = categoryNamesOfFolder(folderPath, parameters->categoryCount);
    inputs.realizations = &realizations;
    inputs.threads = threads;
    content.check = computeCheckResult(inputs);
  }

  // Validity as the run judges it: no value above N in the area.
  std::vector<const LoadedGrid*> valid;
  std::vector<bool> invalid(realizations.size(), false);
  for (std::size_t i = 0; i < realizations.size(); ++i) {
    LoadedGrid& grid = realizations[i];
    // Comes before the test, so that values outside the study area do not decide whether a
    // realization is valid.
    if (mask) clearOutsideArea(grid, mask->columns, mask->rows, &*mask);
    // One cell is enough: with N = 3 a single 4 in the area makes the whole realization invalid
    // and keeps it out of the entropy.
    invalid[i] = std::any_of(grid.categories.begin(), grid.categories.end(), [&](std::int32_t v) { return v > n; });
    if (!invalid[i]) valid.push_back(&grid);
  }
  std::optional<LoadedGrid> entropy;
  // entropyGrid takes its extents from the first valid grid, so it cannot be called without one.
  if (!valid.empty() && n >= 1) entropy = entropyGrid(valid, n, threads);

  // From here on the grids are only drawn. The check, the validity test and the entropy have used
  // the category values before the markers replace them.
  if (mask) {
    if (mostProbable) markOutside(*mostProbable, *mask);
    if (maximum) markOutside(*maximum, *mask);
    for (LoadedGrid& grid : probabilities) markOutside(grid, *mask);
    for (LoadedGrid& grid : realizations) markOutside(grid, *mask);
    if (entropy) markOutside(*entropy, *mask);
  }

  // An existing folder is accepted only with force. The images of an earlier report are then
  // replaced one by one under the same names.
  if (::mkdir(imagePath.c_str(), 0777) != 0 && !(errno == EEXIST && options.force)) {
    throw RunError("writing", imagePath, 0, "cannot create the image folder", std::strerror(errno));
  }
  const ImageWriter images{folderPath, imageFolder, options.force};
  const std::string maskSource = mask ? ", MASK.TXT" : "";
  // Adds what ImageWriter does not know: the source files, with the mask if there is one, the
  // factor and the kind of map. The colour bar needs none of it and goes through images.write
  // directly.
  const auto figureOf = [&](const MapImage& map, const std::string& name, const std::string& caption,
                            const std::string& sources, bool categorical) {
    Figure figure = images.write(map.image, name, caption);
    figure.sources = sources + maskSource;
    figure.factor = map.factor;
    figure.categorical = categorical;
    return figure;
  };
  content.colourBarImage = images.write(renderColourBar(256, 16), "colour-bar", "probability 0 to 1").image;
  if (mostProbable) {
    // One drawing serves two figures: the plain map is written first, then markSamples paints into
    // the same pixels. In the other order both images would show the marks.
    MapImage map = categoryMapImage(*mostProbable, content.categoryColours, MAP_PIXELS);
    content.mostProbable = figureOf(map, "opcon", "The most probable category of each cell", "OPCON.TXT", true);
    if (samples) {
      markSamples(map, *samples, n, mask ? &*mask : nullptr);
      content.mostProbableWithSamples =
          figureOf(map, "opcon-samples", "The most probable category with the sample cells marked",
                   "OPCON.TXT, SAMPLES.TXT", true);
    }
  }
  if (maximum) {
    content.maximumProbability = figureOf(probabilityMapImage(*maximum, MAP_PIXELS), "maxprob",
                                          "The probability of the most probable category", "maxprob.TXT", false);
  }
  if (entropy) {
    content.entropy = figureOf(probabilityMapImage(*entropy, MAP_PIXELS), "entropy",
                               "Entropy of the categories over the valid realizations",
                               content.check ? realizationSourceText(run.realizationFiles, valid.size())
                                             : std::to_string(valid.size()) + " valid REALIZnn.TXT",
                               false);
  }
  // Only when the number of files equals N does the position of a file tell its category;
  // otherwise the file name is the caption.
  const bool oneFilePerCategory = static_cast<int>(probabilities.size()) == n;
  for (std::size_t i = 0; i < probabilities.size(); ++i) {
    const std::string& name = run.probabilityFiles[i];
    // The labels exist only with a georeference and may be fewer than N. Past their end the plain
    // number is used, so index 1 becomes "Category 2".
    const std::string caption = !oneFilePerCategory                 ? name
                                : i < content.categoryLabels.size() ? "Category " + content.categoryLabels[i]
                                                                    : "Category " + std::to_string(i + 1);
    // Removes the four characters of the extension: PROBAB02.TXT becomes the image probab02.png.
    content.categoryProbabilities.push_back(figureOf(probabilityMapImage(probabilities[i], MAP_PIXELS / 2),
                                                     lowerCase(name.substr(0, name.size() - 4)), caption, name, false));
  }
  for (std::size_t i = 0; i < realizations.size(); ++i) {
    const std::string& name = run.realizationFiles[i];
    // The limit counts valid and invalid realizations alike, in file order. Those beyond it are
    // named on the page but get no image.
    if (static_cast<int>(i) >= CONTACT_SHEET_LIMIT) {
      content.realizationsNotShown.push_back(name + (invalid[i] ? " (invalid)" : ""));
      continue;
    }
    // Invalid realizations are drawn too, with the reason in the caption, although they did not
    // count in the entropy.
    content.realizations.push_back(
        figureOf(categoryMapImage(realizations[i], content.categoryColours, THUMBNAIL_PIXELS),
                 lowerCase(name.substr(0, name.size() - 4)),
                 invalid[i] ? name + " (invalid: values above " + std::to_string(n) + ")" : name, name, true));
  }
  // Written after the images, so a new page does not refer to an image that has yet to be written.
  writeFileAtomically(pagePath, composeReportPage(content), options.force);
  std::cout << "wrote " << pagePath << " and its images in " << imagePath << "/; open " << pagePath
            << " in a browser\n";
}

}  // namespace catfield::tools
