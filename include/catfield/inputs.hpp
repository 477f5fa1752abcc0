// The inputs of a run as values: its parameters, the sample grid and the study area.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace catfield {

// A warning of the kind the program writes on its standard error, without the
// "catfield: warning: " prefix and the newline.
using WarningHandler = std::function<void(const std::string& text)>;

// The parameters of PARAMETERS.TXT.
struct Parameters {
  int categoryCount = 0;  // N, 1..98
  int seed = 0;
  int realizationCount = 0;
  int outputColumns = 0;                          // the area the output grids cover, from the sample grid's
  int outputRows = 0;                             // upper left corner
  int cellSize = 0;                               // written in the grid headers
  int searchRadius = 0;                           // in cells
  std::vector<float> proportions;                 // N marginal proportions, category 1 first
  std::map<int, std::vector<float>> transitions;  // lag -> N x N probabilities, from outer, to inner
};

// Everything a run reads. Rows are outer and row 0 is the files' first row.
struct Inputs {
  Parameters parameters;
  int sampleColumns = 0;
  int sampleRows = 0;
  // One value per cell: a category 1..N is a sample, 0 or -9999 a cell to simulate.
  std::vector<std::int32_t> samples;
  // Empty: the whole sample grid is the study area. Otherwise one value per cell of the
  // sample grid: 1 inside the study area, 0 outside.
  std::vector<std::uint8_t> mask;
};

// The capacities the readers hold inputs to, for callers that check values of their own
// before building inputs.
struct InputLimits {
  int categories;    // N at most
  int gridSide;      // the sample grid's and the output area's sides at most
  int realizations;  // realizationCount at most
  int lagIndex;      // the largest lag a table may have
};
InputLimits inputLimits();

// Reads PARAMETERS.TXT, SAMPLES.TXT and MASK.TXT (where it exists) in `folder` with the
// program's readers: the same checks and the same errors (RunError of kind Input). As
// the program does, a missing PARAMETERS.TXT or SAMPLES.TXT is created empty first.
Inputs readInputs(const std::string& folder);

// Checks inputs built in memory as the readers check what they read; throws RunError of
// kind Input (file "the inputs") naming the value and what is allowed.
void checkInputs(const Inputs& inputs);

// Checks the inputs as checkInputs does, and refuses transition tables that leave out a
// lag that a neighbour within the search radius can have on the sample grid (unless no
// cell is to be simulated): the RunError names the radius, the lags it reaches and the
// lags the tables hold. The readers and the program's run accept such tables, and every
// cell with a neighbour at a missing lag is a failed draw; a caller that builds inputs
// in memory checks with this to hear of it before the run.
void checkTablesReachRadius(const Inputs& inputs);

// Writes PARAMETERS.TXT, SAMPLES.TXT and, where the inputs have a mask, MASK.TXT into
// `folder`, so that readInputs(folder) gives these inputs back. Existing files of those
// names are replaced, each only once it is complete.
void writeInputs(const Inputs& inputs, const std::string& folder);

}  // namespace catfield
