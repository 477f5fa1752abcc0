// The writer of the parameter file: settings, proportions and one record per lag, as the reader reads them back.
// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "catfield/inputs.hpp"

namespace catfield {

// The one layout of PARAMETERS.TXT, whoever writes it (the library's inputs, the tools'
// estimate, the packages through them), and the layout the tutorials' files show:
//
//   N seed realizations
//   columns rows cellSize
//   lagCount searchRadius
//   p1 p2 ... pN
//   lag
//   T(1, 1) ... T(1, N)
//   ...
//   T(N, 1) ... T(N, N)
//
// one blank between values, no leading blank, LF line ends. The reader takes free format,
// so the line breaks are for people; the bytes are what scripts compare.

// A value stored single-precision, in nine significant digits: enough for the reader to
// get the same float back, whatever the value.
inline void appendParameterValue(std::string& out, float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  out += text;
}

// The proportions line and one record per lag in lag order: the lag on a line of its own,
// then the matrix a row of `categoryCount` values a line. A matrix of another size (which
// only a check of inputs built in memory meets, to have the reader report it) ends its
// last, short row with a line end too.
inline void appendProportionsAndTables(std::string& out, int categoryCount, const std::vector<float>& proportions,
                                       const std::map<int, std::vector<float>>& transitions) {
  for (std::size_t k = 0; k < proportions.size(); ++k) {
    if (k > 0) out += ' ';
    appendParameterValue(out, proportions[k]);
  }
  out += '\n';
  const auto rowLength = static_cast<std::size_t>(std::max(categoryCount, 1));
  for (const auto& [lag, matrix] : transitions) {
    out += std::to_string(lag);
    out += '\n';
    for (std::size_t i = 0; i < matrix.size(); ++i) {
      if (i % rowLength != 0) out += ' ';
      appendParameterValue(out, matrix[i]);
      if ((i + 1) % rowLength == 0 || i + 1 == matrix.size()) out += '\n';
    }
  }
}

// A complete PARAMETERS.TXT of `parameters`; the lag count is that of the records written.
inline std::string formatParameterFile(const Parameters& parameters) {
  std::string out;
  const auto line = [&out](std::initializer_list<long long> values) {
    const char* separator = "";
    for (const long long value : values) {
      out += separator;
      out += std::to_string(value);
      separator = " ";
    }
    out += '\n';
  };
  line({parameters.categoryCount, parameters.seed, parameters.realizationCount});
  line({parameters.outputColumns, parameters.outputRows, parameters.cellSize});
  line({static_cast<long long>(parameters.transitions.size()), parameters.searchRadius});
  appendProportionsAndTables(out, parameters.categoryCount, parameters.proportions, parameters.transitions);
  return out;
}

}  // namespace catfield
