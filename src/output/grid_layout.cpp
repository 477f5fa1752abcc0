// The writers of catfield's grid headers and rows, and of the lines of proportions.txt.
// SPDX-License-Identifier: MIT
#include "output/grid_layout.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/capacities.hpp"
#include "output/text_rendering.hpp"

namespace catfield {

std::size_t categoryRowBytes(int columns) {
  return CATEGORY_ROW_INDENT + static_cast<std::size_t>(std::max(columns, 0)) * CATEGORY_FIELD_WIDTH + LINE_END.size();
}

std::size_t probabilityRowBytes(int columns) {
  return static_cast<std::size_t>(std::max(columns, 0)) * REAL_FIELD_WIDTH + LINE_END.size();
}

std::int64_t realizationFileBytes(int columns, int rows) {
  // At most: six words (48), six line ends (12), two extents of up to 100000 after a blank
  // (14), the corners (8), a cell size of up to 11 characters after a blank (12), NODATA (8).
  constexpr std::int64_t HEADER_BYTES = 102;
  if (columns <= 0 || rows <= 0) return HEADER_BYTES + 2;
  return HEADER_BYTES + std::int64_t{rows} * static_cast<std::int64_t>(categoryRowBytes(columns));
}

void renderRealizationText(std::string& text, ByteGridView realization, int columns, int rows, int cellSize) {
  composeGridText(
      text, columns, rows, cellSize,
      [&](std::string& out, int row) { appendByteGridRow(out, realization, row, columns); }, [] {});
}

// Appends the bytes of grid and share lines to a string the caller owns; nothing here opens or
// writes a file. The writers only append, so a caller may compose a whole file or a few rows at a
// time. Category rows, from 32-bit or byte cells, all end in one template that copies ready-made
// two-character fields and fills up with zeros beyond the grid. Probability rows render through a
// cache that lives for one call, and their view carries no row count, so the caller must supply
// columns x rows readable cells.
void writeGridHeader(std::string& destination, int columns, int rows, std::int32_t cellSize) {
  // A value touching its word (ncols1000) or lost to asterisks is unreadable to readers
  // that split at blanks, so such values stand apart; every other keeps its fixed field.
  const auto line = [&destination](const char* word, std::int32_t value, bool extent) {
    destination += word;
    const std::string text = std::to_string(value);
    // The length test alone lets 1000 through, since its four characters just fill the field; the
    // extent test catches it for ncols and nrows.
    if (text.size() > static_cast<std::size_t>(HEADER_FIELD_WIDTH) || (extent && value >= EXTENT_IN_FULL_FROM)) {
      destination += ' ';
      destination += text;
    } else {
      appendIntegerField(destination, value, HEADER_FIELD_WIDTH);
    }
    destination += LINE_END;
  };
  line("ncols", columns, true);
  line("nrows", rows, true);
  line("xllcorner", 0, false);
  line("yllcorner", 0, false);
  line("cellsize", cellSize, false);
  destination += "NODATA_value";
  appendIntegerField(destination, NODATA_VALUE, NODATA_FIELD_WIDTH);
  destination += LINE_END;
}

namespace {

// Every value a field of 2 can show (-9..99), rendered once; the others are asterisks.
static_assert(CATEGORY_FIELD_WIDTH == 2 && CATEGORY_ROW_INDENT == 2, "the row writer copies two-character fields");
// Built on the first call, which the language makes safe when several threads compose rows at
// once. Index value + 9 puts -9 at 0, 0 at 9 and 99 at 108, hence 109 entries.
const std::array<std::array<char, 2>, 109>& integerFields() {
  static const std::array<std::array<char, 2>, 109> fields = [] {
    std::array<std::array<char, 2>, 109> table{};
    for (int value = -9; value <= 99; ++value) {
      const std::string field = formatIntegerField(value, 2);
      table[static_cast<std::size_t>(value + 9)] = {field[0], field[1]};
    }
    return table;
  }();
  return fields;
}

// Appends the fields of `count` values, then `zeros` fields of 0, as one row line.
template <typename Value>
void appendRow(std::string& destination, const Value* values, int count, int zeros) {
  const auto& fields = integerFields();
  std::size_t at = destination.size();
  // The line gets its full size at once and is then filled through a raw pointer, taken after the
  // resize because that may move the text. Three cells need 2 + 6 + 2 = 10 bytes; the last two
  // stores require LINE_END to be two characters long.
  destination.resize(at + 2 + 2 * (static_cast<std::size_t>(count) + static_cast<std::size_t>(zeros)) +
                     LINE_END.size());
  char* out = destination.data();
  out[at++] = ' ';
  out[at++] = ' ';
  for (int i = 0; i < count; ++i) {
    const std::int32_t value = values[i];
    if (value >= -9 && value <= 99) {
      std::memcpy(out + at, fields[static_cast<std::size_t>(value + 9)].data(), 2);
    } else {
      out[at] = '*';
      out[at + 1] = '*';
    }
    at += 2;
  }
  for (int i = 0; i < zeros; ++i, at += 2) {
    out[at] = ' ';
    out[at + 1] = '0';
  }
  out[at++] = '\r';
  out[at++] = '\n';
}

}  // namespace

void appendIntegerRow(std::string& destination, const std::int32_t* values, int count, int columns) {
  // Surplus values are cut and missing ones become zeros: 5 values for 3 columns show 3, and 2
  // values for 5 columns add 3 zeros. `columns` must not be negative.
  const int shown = std::min(std::max(count, 0), columns);
  appendRow(destination, values, shown, columns - shown);
}

void appendByteGridRow(std::string& destination, ByteGridView grid, int row, int columns) {
  if (row > grid.rows) {
    // The null pointer gives no type to deduce, so the value type is named; with a count of 0 it
    // is not read.
    appendRow<std::uint8_t>(destination, nullptr, 0, columns);
    return;
  }
  const int shown = std::min(grid.columns, columns);
  // The offset steps by the grid's own width, not by the columns shown, so a narrower output still
  // finds the start of its row. Rows count from 1.
  appendRow(destination, grid.values + static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(grid.columns),
            shown, columns - shown);
}

void writeIntegerRows(std::string& destination, const CategoryGrid& grid, int columns, int rows) {
  if (columns <= 0 || rows <= 0) {
    destination += LINE_END;
    return;
  }
  for (int row = 1; row <= rows; ++row) {
    if (row > grid.rows) {
      appendIntegerRow(destination, nullptr, 0, columns);
    } else {
      // A grid without columns has no cell whose address could be taken; the null pointer goes
      // with a count of 0.
      appendIntegerRow(destination, grid.columns > 0 ? &grid.cells[grid.index(1, row)] : nullptr, grid.columns,
                       columns);
    }
  }
}

void writeRealRows(std::string& destination, RealGridView grid, int columns, int rows) {
  if (columns <= 0 || rows <= 0) {
    destination += LINE_END;
    return;
  }
  // A probability grid holds few distinct values (count / validCount), so each value's
  // field is rendered once and then copied: a small table keyed by the value's bits.
  struct CachedField {
    std::uint32_t bits = 0;
    bool filled = false;
    char text[REAL_FIELD_WIDTH];
  };
  std::array<CachedField, 512> cache{};
  std::string field;
  destination.reserve(destination.size() +
                      static_cast<std::size_t>(rows) *
                          (REAL_FIELD_WIDTH * static_cast<std::size_t>(columns) + LINE_END.size()));
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      const float value = grid.at(column, row);
      const auto bits = std::bit_cast<std::uint32_t>(value);
      // The unsigned product wraps at 32 bits and the shift keeps its top nine, so the index is
      // 0..511, matching the table's size.
      CachedField& entry = cache[(bits * 2654435761U) >> 23];
      // Values sharing a slot replace each other, which costs a new rendering but not a wrong
      // field. `filled` is needed because 0.0 has all bits zero, just like an empty entry.
      if (!entry.filled || entry.bits != bits) {
        field.clear();
        appendFixedField(field, value);
        std::memcpy(entry.text, field.data(), REAL_FIELD_WIDTH);
        entry.bits = bits;
        entry.filled = true;
      }
      destination.append(entry.text, REAL_FIELD_WIDTH);
    }
    destination += LINE_END;
  }
}

void writeShareLine(std::string& destination, int index, const float* values, int count) {
  // An index too wide for its field would turn to asterisks and lose its realization, so
  // it is written in full; the shares' fields of 8 after it still show where it ends.
  const std::string text = std::to_string(index);
  if (text.size() > 4) {
    destination += text;
  } else {
    appendIntegerField(destination, index, 4);
  }
  for (int k = 0; k < count; ++k) appendFixedField(destination, values[k]);
  destination += LINE_END;
}

void writeTotalsLine(std::string& destination, const float* values, int count) {
  // Values begin after two characters here, but after the index field of 4 in a share line.
  destination += "TT";
  for (int k = 0; k < count; ++k) appendFixedField(destination, values[k]);
  destination += LINE_END;
}

}  // namespace catfield
