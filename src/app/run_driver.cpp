#include "app/run_driver.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "app/grid_types.hpp"
#include "app/run_error.hpp"
#include "input/run_parameters.hpp"
#include "input/sample_grid.hpp"
#include "output/aggregation.hpp"
#include "output/numbered_files.hpp"
#include "output/proportions_report.hpp"
#include "output/text_rendering.hpp"
#include "sim/congruential_generator.hpp"
#include "sim/random_path.hpp"

namespace catfield {

namespace {

void writeConsole(std::FILE* console, const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), console) != text.size() || std::fflush(console) != 0) {
    throw RunError("writing", "the standard output", 0, "the console cannot be written",
                   std::strerror(errno));
  }
}

}  // namespace

void runCatfield(std::FILE* console, std::FILE* warnings) {
  RunParameters parameters;
  TransitionTable transitions;
  SampleGrid samples;
  readParameters(parameters, transitions);
  readSamples(parameters.categoryCount, samples);

  CongruentialGenerator generator{parameters.seed};
  RunAggregates aggregates =
      makeRunAggregates(parameters.categoryCount, parameters.outputColumns, parameters.outputRows);
  CategoryGrid realizationGrid;
  CellList informedCells;
  CellList pendingCells;
  int totalCells = samples.sampleColumns * samples.sampleRows;
  std::string line;

  for (int realizationIndex = 1; realizationIndex <= parameters.realizationCount; ++realizationIndex) {
    copySamplesToGrid(samples, realizationGrid);
    totalCells = buildCellLists(samples, informedCells, pendingCells);
    simulationPass(parameters, transitions, generator, realizationGrid, informedCells, pendingCells);
    writeRealizationFile(realizationGrid, parameters.outputColumns, parameters.outputRows,
                         parameters.cellSize);
    accumulateRealization(aggregates, realizationGrid, realizationIndex);
    line.clear();
    writeFreeFormatLine(line, " REALIZATION", realizationIndex, LineForm::Console);
    writeConsole(console, line);
  }

  if (aggregates.validCount == 0) {
    std::fputs(
        "catfield: warning: no realization was valid; the probability maps, OPCON.TXT, "
        "maxprob.TXT and the averages of proportions.txt carry no information\n",
        warnings);
  }
  finishAggregation(aggregates, parameters.cellSize);
  writeProportionsReport(aggregates, parameters.realizationCount, totalCells);
  writeConsole(console, STOP_MESSAGE);
}

}  // namespace catfield
