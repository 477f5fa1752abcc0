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
  std::optional<OutputFile> file = OutputFile::createNumberedFile(REALIZATION_PREFIX);
  if (!file) return;
  composeGridText(file->buffer(), columns, rows, cellSize, appendRow, [&file] { file->flushIfLarge(); });
  file->close();
}
}  // namespace

std::int64_t realizationFileBytes(int columns, int rows) {
  constexpr std::int64_t HEADER_BYTES = 96;  // at most: six words, their fields and line ends
  if (columns <= 0 || rows <= 0) return HEADER_BYTES + 2;
  return HEADER_BYTES + std::int64_t{rows} * (2 * std::int64_t{columns} + 4);
}

void renderRealizationText(std::string& text, ByteGridView realization, int columns, int rows, int cellSize) {
  composeGridText(
      text, columns, rows, cellSize,
      [&](std::string& out, int row) { appendByteGridRow(out, realization, row, columns); }, [] {});
}

void writeRealizationText(const std::string& text) {
  std::optional<OutputFile> file = OutputFile::createNumberedFile(REALIZATION_PREFIX);
  if (!file) return;
  file->buffer() = text;
  file->close();
}

void writeRealizationFile(ByteGridView realization, int columns, int rows, int cellSize) {
  writeRealizationRows(columns, rows, cellSize,
                       [&](std::string& text, int row) { appendByteGridRow(text, realization, row, columns); });
}

}  // namespace catfield
