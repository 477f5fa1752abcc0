// The free names of the numbered output files, and the writers of the realization files.
#include "output/numbered_files.hpp"

#include "core/capacities.hpp"
#include "output/output_file.hpp"
#include "output/text_rendering.hpp"

namespace catfield {

namespace {
// Finds and describes the numbered output names and writes realization files under them. Each
// search asks the file system anew and reserves nothing, so a name found free may be taken before
// it is used; OutputFile settles that when the file is closed. A realization is either composed
// and flushed row by row, or rendered whole into a string and written later by a separate call,
// with the same row layout both ways.
std::string numberedName(const std::string& prefix, int number) {
  std::string name = prefix;
  // Two digits hold 0..99 only: 7 gives 07, while 100 would turn the first character into a colon.
  name += static_cast<char>('0' + number / 10);
  name += static_cast<char>('0' + number % 10);
  name += ".TXT";
  return name;
}

// The number of a name of the family, or 0 when it is of another.
int numberOf(const std::string& name, const std::string& prefix) {
  // The 6 is two digits and the four characters of the extension, of which only the length is
  // checked. Numbering starts at 1, which leaves 0 free to mean no match.
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return 0;
  const char tens = name[prefix.size()];
  const char ones = name[prefix.size() + 1];
  if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return 0;
  return (tens - '0') * 10 + (ones - '0');
}
}  // namespace

std::optional<std::string> findFreeNumberedName(const std::string& prefix) {
  for (int number = 1; number <= MAX_NUMBERED_FILES; ++number) {
    std::string name = numberedName(prefix, number);
    if (!fileExists(name)) return name;
  }
  return std::nullopt;
}

std::vector<std::string> findFreeNumberedNames(const std::string& prefix, int count) {
  std::vector<std::string> names;
  // A count of 0 or less gives an empty list; the size is cast to int so that a negative count
  // compares as negative.
  for (int number = 1; number <= MAX_NUMBERED_FILES && static_cast<int>(names.size()) < count; ++number) {
    std::string name = numberedName(prefix, number);
    if (!fileExists(name)) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> existingNumberedFiles() {
  std::vector<std::string> names;
  // Family first, then number: describeNumberedFiles finds its ranges only among neighbours in
  // this order.
  for (const std::string& prefix : {REALIZATION_PREFIX, PROBABILITY_PREFIX}) {
    for (int number = 1; number <= MAX_NUMBERED_FILES; ++number) {
      std::string name = numberedName(prefix, number);
      if (fileExists(name)) names.push_back(std::move(name));
    }
  }
  return names;
}

std::string describeNumberedFiles(const std::vector<std::string>& names) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < names.size();) {
    std::size_t last = i;
    for (const std::string& prefix : {REALIZATION_PREFIX, PROBABILITY_PREFIX}) {
      const int first = numberOf(names[i], prefix);
      if (first == 0) continue;
      // A run grows while each next number is one higher in the same family. For 01, 02, 04 the
      // first run ends at 02, as 4 is not 1 + 2, and 04 starts its own part. A name of the other
      // family gives 0 and ends the run too.
      while (last + 1 < names.size() && numberOf(names[last + 1], prefix) == first + static_cast<int>(last + 1 - i))
        ++last;
    }
    parts.push_back(last == i ? names[i] : names[i] + " to " + names[last]);
    i = last + 1;
  }
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Only the last part is joined by the word, so three parts read "A, B and C".
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text;
}

namespace {
template <typename AppendRow>
void writeRealizationRows(int columns, int rows, int cellSize, AppendRow appendRow) {
  std::optional<OutputFile> file = OutputFile::createNumberedFile(REALIZATION_PREFIX);
  if (!file) return;
  // Flushing between rows bounds the buffer however many rows there are; close() writes the
  // remainder.
  composeGridText(file->buffer(), columns, rows, cellSize, appendRow, [&file] { file->flushIfLarge(); });
  file->close();
}
}  // namespace

std::int64_t realizationFileBytes(int columns, int rows) {
  // At most: six words (48), six line ends (12), two extents of up to 100000 after a blank
  // (14), the corners (8), a cell size of up to 11 characters after a blank (12), NODATA (8).
  constexpr std::int64_t HEADER_BYTES = 102;
  if (columns <= 0 || rows <= 0) return HEADER_BYTES + 2;
  // A row is two blanks, two characters per cell and a two-byte line end. 100 columns by 50 rows
  // give 102 + 50 * 204 = 10302, an upper bound because the header part is one.
  return HEADER_BYTES + std::int64_t{rows} * (2 * std::int64_t{columns} + 4);
}

void renderRealizationText(std::string& text, ByteGridView realization, int columns, int rows, int cellSize) {
  // The text is appended to, not cleared, so the caller passes an empty string to get just one
  // file.
  composeGridText(
      text, columns, rows, cellSize,
      [&](std::string& out, int row) { appendByteGridRow(out, realization, row, columns); }, [] {});
}

void writeRealizationText(const std::string& text) {
  std::optional<OutputFile> file = OutputFile::createNumberedFile(REALIZATION_PREFIX);
  if (!file) return;
  // Copies the text, leaving the caller's string as it was; close() then writes it in one piece.
  file->buffer() = text;
  file->close();
}

void writeRealizationFile(ByteGridView realization, int columns, int rows, int cellSize) {
  writeRealizationRows(columns, rows, cellSize,
                       [&](std::string& text, int row) { appendByteGridRow(text, realization, row, columns); });
}

}  // namespace catfield
