// The words other programs read back: a category's name, the model words and the console's realization line.
// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace catfield {

// Between the names of the classes that share a category, in the maps, the reports and
// the Python package's category names.
inline constexpr std::string_view CLASS_NAME_SEPARATOR = " / ";

// The name of a category whose classes have no name: "category k".
inline std::string unnamedCategory(int category) { return "category " + std::to_string(category); }

// The name of category `category` from its classes' names in order: the names joined with
// CLASS_NAME_SEPARATOR, or "category k" when they join to nothing. An empty name adds no
// separator before the next, so a class without a name leaves no stray " / ".
template <typename Names>
std::string categoryNameOf(const Names& classNames, int category) {
  std::string name;
  for (const auto& className : classNames) {
    if (!name.empty()) name.append(CLASS_NAME_SEPARATOR);
    name.append(className);
  }
  return name.empty() ? unnamedCategory(category) : name;
}

// The words that choose how an estimate models its transition tables, as the tools'
// command line, the Python package and the plugin take them; the first is the default.
inline constexpr std::string_view AUTO_MODEL_WORD = "auto";
inline constexpr std::string_view EMPIRICAL_MODEL_WORD = "empirical";
inline constexpr std::string_view MARKOV_MODEL_WORD = "markov";
inline constexpr std::array<std::string_view, 3> MODEL_WORDS = {AUTO_MODEL_WORD, EMPIRICAL_MODEL_WORD,
                                                                MARKOV_MODEL_WORD};

// The word of the console line that announces a realization as the run starts it:
// "REALIZATION", then the realization's number right-aligned.
inline constexpr std::string_view REALIZATION_CONSOLE_WORD = "REALIZATION";

// The realization a console line announces, or none when the line is no such line.
// Blanks (and the CR LF of the console form) may surround the word and the number.
inline std::optional<int> realizationOfConsoleLine(std::string_view line) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t at = 0;
  while (at < line.size() && isBlank(line[at])) ++at;
  if (line.substr(at, REALIZATION_CONSOLE_WORD.size()) != REALIZATION_CONSOLE_WORD) return std::nullopt;
  at += REALIZATION_CONSOLE_WORD.size();
  const std::size_t wordEnd = at;
  while (at < line.size() && isBlank(line[at])) ++at;
  if (at == wordEnd) return std::nullopt;
  int number = 0;
  const auto [end, error] = std::from_chars(line.data() + at, line.data() + line.size(), number);
  if (error != std::errc() || end == line.data() + at || line[at] == '-' || line[at] == '+') return std::nullopt;
  for (const char* rest = end; rest != line.data() + line.size(); ++rest) {
    if (!isBlank(*rest)) return std::nullopt;
  }
  return number;
}

}  // namespace catfield
