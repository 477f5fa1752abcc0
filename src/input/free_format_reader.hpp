// The free-format reader: a file read as groups of values, with nulls, repeats and slashes.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace catfield {

// Reads a file as a series of value groups. A group starts at the beginning of a
// line, takes one value per target and may run over several lines; ending it skips
// the rest of the line it ended on. Values are separated by blanks, tabs, commas and
// line ends; ",," and a leading comma are null values, a slash ends the group,
// r*v repeats a value and r* stands for r null values. A null value and every target
// after a slash keep what they hold.
//
// Any fault (a malformed value, the end of the file inside a group, a read error)
// throws RunError naming the file and the line.
class FreeFormatReader {
 public:
  // Reads from an open stream; the reader does not close it. `endOfFileNote` is added
  // to the end-of-file report (used when the file was missing and has been created).
  FreeFormatReader(std::FILE* stream, std::string fileName, std::string endOfFileNote = {});

  void beginGroup();
  void readInteger(std::int32_t& target);
  void readReal(float& target);
  void endGroup();
  // Right after a target was given a repeated value (r*v): gives up to `wanted` of the
  // copies that follow at once, as that many reads would, and returns how many it gave
  // (0 where the last value was not a copy or no copy is left). Each holds the value just
  // read and stands on its line.
  std::int64_t takeRepeatedCopies(std::int64_t wanted);

  // The line on which the value most recently given to a target stands (the line of
  // the r*v item for a repeated copy); the current line for a null value; the line of
  // the slash for the targets after a slash.
  int valueLine() const { return valueLine_; }
  const std::string& fileName() const { return fileName_; }

 private:
  enum class Item { Value, Null, GroupEnded };

  Item nextItem();
  int peekByte();
  void takeByte();
  void skipThroughLineFeed();
  [[noreturn]] void failMalformed(const char* what, const std::string& text, int line) const;

  std::FILE* stream_;
  std::string fileName_;
  std::string endOfFileNote_;

  std::vector<char> buffer_;
  std::size_t bufferPos_ = 0;
  std::size_t bufferEnd_ = 0;
  bool streamEnded_ = false;

  int line_ = 1;  // the line of the next byte
  bool lastByteWasLineFeed_ = false;
  int valueLine_ = 1;
  bool separatorPending_ = false;   // a comma now would be the separator after a value
  bool groupEnded_ = false;         // a slash has ended the group
  bool lastItemEndedLine_ = false;  // the last item of the group was ended by a line end
  std::int64_t repeatRemaining_ = 0;
  bool repeatIsNull_ = false;
  bool slashAfterRepeat_ = false;
  int repeatLine_ = 0;
  std::string repeatText_;
  std::string token_;
  std::string valueText_;
};

// Conversion of one value's text, as the reader does it. They return false when the
// text is not of the form (or, for integers, beyond the signed 32-bit range; for
// reals, beyond the single-precision range).
bool parseIntegerValue(std::string_view text, std::int32_t& value);
bool parseRealValue(std::string_view text, float& value);

}  // namespace catfield
