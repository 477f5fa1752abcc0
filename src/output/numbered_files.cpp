#include "output/numbered_files.hpp"

#include "core/capacities.hpp"
#include "output/output_file.hpp"
#include "output/text_rendering.hpp"

namespace catfield {

std::optional<std::string> findFreeNumberedName(const std::string& prefix) {
  for (int number = 1; number <= MAX_NUMBERED_FILES; ++number) {
    std::string name = prefix;
    name += static_cast<char>('0' + number / 10);
    name += static_cast<char>('0' + number % 10);
    name += ".TXT";
    if (!fileExists(name)) return name;
  }
  return std::nullopt;
}

namespace {
template <typename AppendRow>
void writeRealizationRows(int columns, int rows, int cellSize, AppendRow appendRow) {
  const std::optional<std::string> name = findFreeNumberedName(REALIZATION_PREFIX);
  if (!name) return;
  OutputFile file = OutputFile::createNewFile(*name);
  writeGridHeader(file.buffer(), columns, rows, cellSize);
  if (columns <= 0 || rows <= 0) {
    file.buffer() += LINE_END;
  } else {
    for (int row = 1; row <= rows; ++row) {
      appendRow(file.buffer(), row);
      file.flushIfLarge();
    }
  }
  file.close();
}
}  // namespace

void writeRealizationFile(ByteGridView realization, int columns, int rows, int cellSize) {
  writeRealizationRows(columns, rows, cellSize,
                       [&](std::string& text, int row) { appendByteGridRow(text, realization, row, columns); });
}

void writeRealizationFile(const CategoryGrid& grid, int columns, int rows, int cellSize) {
  writeRealizationRows(columns, rows, cellSize, [&](std::string& text, int row) {
    const std::int32_t* values = row <= grid.rows && grid.columns > 0 ? &grid.cells[grid.index(1, row)] : nullptr;
    appendIntegerRow(text, values, values != nullptr ? grid.columns : 0, columns);
  });
}

void writeProbabilityFile(RealGridView grid, int columns, int rows, int cellSize) {
  const std::optional<std::string> name = findFreeNumberedName(PROBABILITY_PREFIX);
  if (!name) return;
  OutputFile file = OutputFile::createNewFile(*name);
  writeGridHeader(file.buffer(), columns, rows, cellSize);
  writeRealRows(file.buffer(), grid, columns, rows);
  file.close();
}

}  // namespace catfield
