#include "output/grid_layout.hpp"

#include "app/capacities.hpp"
#include "output/text_rendering.hpp"

namespace catfield {

void writeGridHeader(std::string& destination, int columns, int rows, std::int32_t cellSize) {
  const auto line = [&destination](const char* word, std::int32_t value, int width) {
    destination += word;
    appendIntegerField(destination, value, width);
    destination += LINE_END;
  };
  line("ncols", columns, 4);
  line("nrows", rows, 4);
  line("xllcorner", 0, 4);
  line("yllcorner", 0, 4);
  line("cellsize", cellSize, 4);
  line("NODATA_value", NODATA_VALUE, 8);
}

void writeIntegerRows(std::string& destination, const CategoryGrid& grid, int columns, int rows) {
  if (columns <= 0 || rows <= 0) {
    destination += LINE_END;
    return;
  }
  for (int row = 1; row <= rows; ++row) {
    destination += "  ";
    for (int column = 1; column <= columns; ++column) {
      appendIntegerField(destination, grid.at(column, row), 2);
    }
    destination += LINE_END;
  }
}

void writeRealRows(std::string& destination, RealGridView grid, int columns, int rows) {
  if (columns <= 0 || rows <= 0) {
    destination += LINE_END;
    return;
  }
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) appendFixedField(destination, grid.at(column, row));
    destination += LINE_END;
  }
}

void writeShareLine(std::string& destination, int index, const float* values, int count) {
  appendIntegerField(destination, index, 4);
  for (int k = 0; k < count; ++k) appendFixedField(destination, values[k]);
  destination += LINE_END;
}

void writeTotalsLine(std::string& destination, const float* values, int count) {
  destination += "TT";
  for (int k = 0; k < count; ++k) appendFixedField(destination, values[k]);
  destination += LINE_END;
}

}  // namespace catfield
