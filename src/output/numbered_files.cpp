#include "output/numbered_files.hpp"

#include "core/capacities.hpp"
#include "output/output_file.hpp"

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

void writeNumberedFile(const std::string& prefix, const std::string& text) {
  const std::optional<std::string> name = findFreeNumberedName(prefix);
  if (!name) return;
  OutputFile file = OutputFile::createNewFile(*name);
  file.buffer() = text;
  file.close();
}

void renderRealizationText(std::string& text, const CategoryGrid& grid, int columns, int rows,
                           int cellSize) {
  writeGridHeader(text, columns, rows, cellSize);
  writeIntegerRows(text, grid, columns, rows);
}

void writeRealizationFile(const CategoryGrid& grid, int columns, int rows, int cellSize) {
  const std::optional<std::string> name = findFreeNumberedName(REALIZATION_PREFIX);
  if (!name) return;
  OutputFile file = OutputFile::createNewFile(*name);
  renderRealizationText(file.buffer(), grid, columns, rows, cellSize);
  file.close();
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
