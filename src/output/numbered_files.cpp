// The numbered output files: their families, their free names and how a report names them.
// SPDX-License-Identifier: MIT
#include "output/numbered_files.hpp"

#include "core/capacities.hpp"
#include "output/output_file.hpp"

namespace catfield {

namespace {
std::string numberedName(const std::string& prefix, int number) {
  std::string name = prefix;
  // Two digits are composed by hand, so number must lie in 0..99: 7 gives 07 and 42 gives 42.
  name += static_cast<char>('0' + number / 10);
  name += static_cast<char>('0' + number % 10);
  name += ".TXT";
  return name;
}

// The number of a name of the family, or 0 when it is of another.
int numberOf(const std::string& name, const std::string& prefix) {
  // The 6 counts the two digits and ".TXT"; testing the size first keeps both digit reads below
  // inside the name.
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return 0;
  const char tens = name[prefix.size()];
  const char ones = name[prefix.size() + 1];
  if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return 0;
  return (tens - '0') * 10 + (ones - '0');
}
}  // namespace

// The name is found free but not reserved, so OutputFile::publish calls this again when its link
// meets an existing entry.
std::optional<std::string> findFreeNumberedName(const std::string& prefix) {
  for (int number = 1; number <= MAX_NUMBERED_FILES; ++number) {
    std::string name = numberedName(prefix, number);
    if (!fileExists(name)) return name;
  }
  return std::nullopt;
}

std::vector<std::string> findFreeNumberedNames(const std::string& prefix, int count) {
  std::vector<std::string> names;
  // Taken numbers are skipped: with 02 present, a count of 2 gives 01 and 03.
  for (int number = 1; number <= MAX_NUMBERED_FILES && static_cast<int>(names.size()) < count; ++number) {
    std::string name = numberedName(prefix, number);
    if (!fileExists(name)) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> existingNumberedFiles() {
  std::vector<std::string> names;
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
  // The body advances i past each run; last is never below i, so every pass moves on.
  for (std::size_t i = 0; i < names.size();) {
    std::size_t last = i;
    for (const std::string& prefix : {REALIZATION_PREFIX, PROBABILITY_PREFIX}) {
      const int first = numberOf(names[i], prefix);
      if (first == 0) continue;
      // For numbers 11, 12, 14 the run starts at 11, takes 12 (11 + 1) and stops at 14, which is
      // not 13. A name of another family yields 0, which cannot match because first is at least 1.
      while (last + 1 < names.size() && numberOf(names[last + 1], prefix) == first + static_cast<int>(last + 1 - i))
        ++last;
    }
    parts.push_back(last == i ? names[i] : names[i] + " to " + names[last]);
    i = last + 1;
  }
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Three parts read "A, B and C"; no names give an empty text.
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text;
}

}  // namespace catfield
