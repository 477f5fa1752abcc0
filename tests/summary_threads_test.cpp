// The summary files written on several threads: the same bytes, the same files left and the same errors as on one.
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/file_operations.hpp"
#include "core/run_error.hpp"
#include "input/study_area_mask.hpp"
#include "output/aggregation.hpp"
#include "output/file_publishing.hpp"
#include "output/grid_bands.hpp"
#include "output/grid_layout.hpp"
#include "output/numbered_files.hpp"
#include "test_support.hpp"

namespace catfield {
namespace {

using testing::ScratchFolder;
using testing::WorkingDirectory;

// Output and sample extents are separate, so that a shape can have an output area larger or
// smaller than its samples, or without any cells.
struct Shape {
  const char* name;
  int categories;
  int outputColumns;
  int outputRows;
  int sampleColumns;
  int sampleRows;
  int realizations;
  bool masked = false;
  bool noneValid = false;  // every realization holds N + 1 in its first cell
};

// GoogleTest finds this overload through the namespace of Shape and prints the name in place of
// the raw bytes.
void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

// The aggregates of the shape's realizations, drawn from a small congruential sequence;
// a masked shape leaves out about one cell in five, which holds 0 as the pass leaves it.
struct ShapeAggregates {
  // The aggregates are made with a pointer to this mask, so the two are kept together and share
  // one lifetime.
  std::optional<StudyAreaMask> mask;
  RunAggregates aggregates;
};

// The result is built on the heap and handed over by pointer, so the address of its mask stays the
// same when the caller receives it.
std::unique_ptr<ShapeAggregates> aggregatesOf(const Shape& s) {
  auto made = std::make_unique<ShapeAggregates>();
  std::int64_t totalCells = std::int64_t{s.sampleColumns} * s.sampleRows;
  if (s.masked) {
    StudyAreaMask mask;
    mask.columns = s.sampleColumns;
    mask.rows = s.sampleRows;
    for (int row = 1; row <= s.sampleRows; ++row) {
      for (int column = 1; column <= s.sampleColumns; ++column) {
        // In any five neighbouring columns of a row exactly one cell is outside, because 7 and 5
        // share no factor. Column 1, row 1 gives 10, a multiple of 5, and is outside; column 2,
        // row 1 gives 17 and is inside.
        const bool inside = (column * 7 + row * 3) % 5 != 0;
        mask.inside.push_back(inside ? 1 : 0);
        mask.insideCount += inside ? 1 : 0;
      }
    }
    // With a mask, the total is the number of cells inside, not the area of the grid.
    totalCells = mask.insideCount;
    made->mask = std::move(mask);
  }
  made->aggregates = makeRunAggregates(s.categories, s.outputColumns, s.outputRows, s.sampleColumns, s.sampleRows,
                                       s.realizations, totalCells, made->mask ? &*made->mask : nullptr);
  std::vector<std::uint8_t> cells(static_cast<std::size_t>(s.sampleColumns) * static_cast<std::size_t>(s.sampleRows));
  std::uint32_t x = 12345;
  for (int r = 1; r <= s.realizations; ++r) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // The unsigned product wraps modulo 2^32, and the fixed start makes the cells of a shape the
      // same in every test run. The sequence also advances for cells outside the mask.
      x = x * 1103515245U + 12345U;
      const bool inside = !made->mask || made->mask->inside[i] != 0;
      // The low bits of such a sequence repeat after few steps, so the category comes from the
      // upper 16. The remainder plus 1 lies in 1 to N: with three categories, a remainder of 2
      // gives category 3.
      cells[i] = inside ? static_cast<std::uint8_t>(1 + (x >> 16) % static_cast<std::uint32_t>(s.categories)) : 0;
    }
    // With two categories this stores 3, which is no category, in every realization.
    if (s.noneValid) cells[0] = static_cast<std::uint8_t>(s.categories + 1);
    accumulateRealization(made->aggregates, ByteGridView{cells.data(), s.sampleColumns, s.sampleRows}, r);
  }
  return made;
}

struct Outcome {
  std::map<std::string, std::string> files;
  std::string report;  // the error's report, empty when the files were written

  bool operator==(const Outcome&) const = default;
};

// The names of temporaries, which differ from run to run, as one placeholder.
std::string withoutTemporaryNames(const std::string& text) {
  static const std::regex temporary(std::string(TEMPORARY_PREFIX) + "[0-9]+-[0-9]+\\.tmp");
  return std::regex_replace(text, temporary, "<temporary>");
}

bool holdsTemporary(const Outcome& outcome) {
  for (const auto& [name, bytes] : outcome.files) {
    if (name.rfind(TEMPORARY_PREFIX, 0) == 0) return true;
  }
  return false;
}

// What may differ between two runs in the same place: the run's own temporary names.
Outcome comparable(Outcome outcome) {
  std::map<std::string, std::string> files;
  for (auto& [name, bytes] : outcome.files) files[withoutTemporaryNames(name)] = std::move(bytes);
  outcome.files = std::move(files);
  outcome.report = withoutTemporaryNames(outcome.report);
  return outcome;
}

// How finishAggregation meets the system in summariesOn: unhindered, with its n-th file
// operation failing as on a full disk, or in a child process that may open only
// `descriptors` more files.
struct Hindrance {
  long failingOperation = 0;  // 0: none
  int descriptors = -1;       // -1: no limit
};

void finishIn(const RunAggregates& aggregates, int columns, int rows, int threads, Outcome& outcome) {
  try {
    finishAggregation(aggregates, columns, rows, 10, threads);
  } catch (const RunError& error) {
    outcome.report = error.report();
  }
}

// Makes every descriptor below the highest one in use taken, so that a limit of the
// highest + 1 + `more` leaves exactly `more` to open; false when it cannot.
bool limitOpenFiles(int more) {
  int highest = 0;
  for (int descriptor = 0; descriptor < 4096; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1) highest = descriptor;
  }
  for (int descriptor = 0; descriptor < highest; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) == -1 && ::open("/dev/null", O_RDONLY) < 0) return false;
  }
  const rlimit limit{static_cast<rlim_t>(highest + 1 + more), static_cast<rlim_t>(highest + 1 + more)};
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// finishAggregation under a limit of open files, in a child process whose report comes
// back through a pipe.
void finishUnderFileLimit(const RunAggregates& aggregates, int columns, int rows, int threads, int descriptors,
                          Outcome& outcome) {
  const testing::ChildAnswer child = testing::answerInChild([&] {
    if (!limitOpenFiles(descriptors)) return std::string("no limit");
    Outcome inChild;
    finishIn(aggregates, columns, rows, threads, inChild);
    return inChild.report;
  });
  ASSERT_TRUE(child.exitedCleanly) << "the child ended with status " << child.status;
  outcome.report = child.text;
}

// finishAggregation on `threads` threads in a new folder holding `earlierFiles`.
Outcome summariesOn(const RunAggregates& shared, int columns, int rows, int threads,
                    const std::map<std::string, std::string>& earlierFiles = {}, Hindrance hindrance = {}) {
  ScratchFolder folder;
  for (const auto& [name, bytes] : earlierFiles) folder.write(name, bytes);
  Outcome outcome;
  {
    WorkingDirectory here(folder.path());
    RunAggregates aggregates = shared;
    aggregates.numberedFilesBefore = existingNumberedFiles();
    if (hindrance.descriptors >= 0) {
      finishUnderFileLimit(aggregates, columns, rows, threads, hindrance.descriptors, outcome);
    } else {
      failNthFileOperation(hindrance.failingOperation, ENOSPC);
      finishIn(aggregates, columns, rows, threads, outcome);
      failNthFileOperation(0, 0);
    }
  }
  outcome.files = folder.snapshot();
  return outcome;
}

class SummaryThreads : public ::testing::TestWithParam<Shape> {};

TEST_P(SummaryThreads, WriteTheBytesOfOneThread) {
  const Shape& s = GetParam();
  const auto made = aggregatesOf(s);
  const Outcome one = summariesOn(made->aggregates, s.outputColumns, s.outputRows, 1);
  ASSERT_EQ(one.report, "");
  // One probability map for each category, plus OPCON.TXT and maxprob.TXT: 98 categories make 100
  // files.
  ASSERT_EQ(one.files.size(), static_cast<std::size_t>(s.categories) + 2);
  for (const int threads : {2, 3}) {
    const Outcome several = summariesOn(made->aggregates, s.outputColumns, s.outputRows, threads);
    EXPECT_EQ(several.report, "") << threads << " threads";
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing megabytes of file
    // contents.
    EXPECT_TRUE(several.files == one.files) << threads << " threads";
  }
}

// The bands are about a megabyte: 2000 columns make probability rows of 16002 bytes, 65
// to a band (ten bands of 620 rows, the last of 35), and category rows of 4004 bytes (three
// bands, the last of 98); with one category, the threads meet in the bands of few files.
INSTANTIATE_TEST_SUITE_P(Shapes, SummaryThreads,
                         ::testing::Values(Shape{"SeveralBandsAndAShortLastOne", 1, 2000, 620, 2000, 620, 3},
                                           Shape{"Masked", 3, 300, 200, 300, 200, 5, true},
                                           Shape{"OneCategory", 1, 40, 30, 40, 30, 2},
                                           Shape{"NinetyEightCategories", 98, 30, 20, 30, 20, 4},
                                           Shape{"TwoByteCounts", 3, 20, 10, 20, 10, 300},
                                           Shape{"OutputBeyondTheSamples", 2, 70, 50, 40, 30, 3, true},
                                           Shape{"OutputWithinTheSamples", 2, 20, 10, 40, 30, 3},
                                           Shape{"NoColumns", 2, 0, 5, 4, 4, 2},
                                           Shape{"NegativeExtents", 2, -3, 2, 4, 4, 2},
                                           Shape{"NoValidRealization", 2, 30, 20, 30, 20, 3, false, true}),
                         [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

// A band composed late must not let the bands after it overtake it: the first band is
// held back, and the file still holds its rows in order.
TEST(GridBands, AFileGetsItsBandsInRowOrderWhateverOrderTheyAreComposedIn) {
  ScratchFolder folder;
  WorkingDirectory here(folder.path());
  constexpr std::size_t ROW_BYTES = 100000;  // ten rows to a band
  const auto appendRow = [](std::string& text, int row) {
    text.append(ROW_BYTES - 2, static_cast<char>('a' + row % 26));
    text += "\r\n";
  };
  const auto appendRows = [&](std::string& text, int first, int last) {
    if (first == 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int row = first; row <= last; ++row) appendRow(text, row);
  };
  OutputFile file = OutputFile::createNewFile("banded.TXT");
  const GridBandsOutcome outcome = writeGridBands({&file, 1, 35, 10, ROW_BYTES, appendRows}, 3);
  EXPECT_TRUE(outcome.complete);
  EXPECT_EQ(outcome.error, 0);
  file.close();
  std::string expected;
  composeGridText(expected, 1, 35, 10, appendRow, [] {});
  EXPECT_TRUE(folder.read("banded.TXT") == expected);
}

// A realization file written on several threads holds the bytes composed at once on one,
// in every shape: many bands and a short last one, an output area beyond the
// realization's extents (zeros), or within them, and none at all.
TEST(RealizationFiles, WriteTheBytesOfOneThread) {
  const struct {
    const char* name;
    int columns, rows;              // the realization's
    int outputColumns, outputRows;  // the file's
  } cases[] = {
      {"many bands", 3000, 1000, 3000, 1000},
      {"beyond the realization", 1200, 700, 1500, 900},
      {"within the realization", 1500, 900, 1200, 700},
      {"one row", 40, 1, 40, 1},
      {"no columns", 40, 5, 0, 5},
      {"negative rows", 40, 5, 40, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(c.columns) * static_cast<std::size_t>(c.rows));
    std::uint32_t x = 7;
    for (std::uint8_t& cell : cells) {
      x = x * 1103515245U + 12345U;
      cell = static_cast<std::uint8_t>((x >> 16) % 12);  // 10 and 11 touch their neighbours
    }
    const ByteGridView realization{cells.data(), c.columns, c.rows};
    std::string expected;
    renderRealizationText(expected, realization, c.outputColumns, c.outputRows, 25);
    for (const int threads : {1, 2, 5}) {
      ScratchFolder folder;
      WorkingDirectory here(folder.path());
      writeRealizationFile(realization, c.outputColumns, c.outputRows, 25, threads);
      const auto files = folder.snapshot();
      ASSERT_EQ(files.size(), 1U) << threads << " threads";
      EXPECT_EQ(files.begin()->first, "REALIZ01.TXT");
      EXPECT_TRUE(files.begin()->second == expected) << threads << " threads";
    }
  }
}

std::map<std::string, std::string> numberedFiles(const char* prefix, std::initializer_list<int> numbers) {
  std::map<std::string, std::string> files;
  for (const int number : numbers) {
    char name[16];
    // Numbers are padded to two digits, so PROBAB and 1 give PROBAB01.TXT, twelve characters that
    // fit the buffer with their terminator.
    std::snprintf(name, sizeof name, "%s%02d.TXT", prefix, number);
    files[name] = std::string("an earlier file\r\n");
  }
  return files;
}

std::map<std::string, std::string> allNumbered(const char* prefix, std::map<std::string, std::string> files = {}) {
  // merge keeps an entry that is already there, so files passed in by the caller are not replaced.
  for (int number = 1; number <= 99; ++number) files.merge(numberedFiles(prefix, {number}));
  return files;
}

TEST(SummaryThreads, EarlierSummariesStopTheRunAsOnOneThread) {
  // The fragments follow the order of writing: the maps come first, then OPCON.TXT, then
  // maxprob.TXT, so a file in the way of a later one leaves the earlier ones named in the report.
  // A map name already taken is passed over: with PROBAB02.TXT present, the two maps become 01 and
  // 03. With all 99 names taken no map is added, yet the run completes unless something else is in
  // its way.
  const struct {
    const char* name;
    std::map<std::string, std::string> earlierFiles;
    const char* reportHolds;  // nullptr: the run completes
  } cases[] = {
      {"OPCON.TXT", {{"OPCON.TXT", "earlier\r\n"}}, "this run added PROBAB01.TXT to PROBAB02.TXT,"},
      {"maxprob.TXT", {{"maxprob.TXT", "earlier\r\n"}}, "PROBAB01.TXT to PROBAB02.TXT and OPCON.TXT,"},
      {"a map and OPCON.TXT",
       {{"PROBAB02.TXT", "earlier\r\n"}, {"OPCON.TXT", "earlier\r\n"}},
       "this run added PROBAB01.TXT and PROBAB03.TXT,"},
      {"OPCON.TXT and every map name", allNumbered("PROBAB", {{"OPCON.TXT", "earlier\r\n"}}), "this run added no file"},
      {"every map name", allNumbered("PROBAB"), nullptr},
      {"gaps between maps", numberedFiles("PROBAB", {1, 3, 4}), nullptr},
  };
  // A map row takes 8 bytes for each of 700 columns and 2 for the line end, so 300 rows are about
  // 1.7 million bytes, more than one band.
  const Shape shape{"", 2, 700, 300, 700, 300, 3};
  const auto made = aggregatesOf(shape);
  for (const auto& c : cases) {
    // The run on one thread is checked against the table and then serves as the measure for the
    // runs on several.
    const Outcome one = summariesOn(made->aggregates, shape.outputColumns, shape.outputRows, 1, c.earlierFiles);
    if (c.reportHolds == nullptr) {
      EXPECT_EQ(one.report, "") << c.name;
    } else {
      EXPECT_NE(one.report.find(c.reportHolds), std::string::npos) << c.name << ": " << one.report;
    }
    for (const int threads : {2, 3}) {
      const Outcome several =
          summariesOn(made->aggregates, shape.outputColumns, shape.outputRows, threads, c.earlierFiles);
      EXPECT_EQ(several.report, one.report) << c.name << " on " << threads << " threads";
      EXPECT_TRUE(several.files == one.files) << c.name << " on " << threads << " threads";
    }
  }
}

// Each file operation of the summaries fails in turn, as a full disk or a refused link
// fails it. The files are made and written one at a time in the same order on any number
// of threads, so as the failure moves through the operations the runs go through the same
// outcomes (the files kept, the error's report) in the same order; a file with more
// bands than pieces only meets the same outcome more often. The maps and maxprob.TXT
// take two bands, OPCON.TXT one.
TEST(SummaryThreads, AFailingFileOperationEndsTheRunAsOnOneThread) {
  const Shape shape{"", 2, 1000, 140, 1000, 140, 3};
  const auto made = aggregatesOf(shape);
  const Outcome complete = summariesOn(made->aggregates, shape.outputColumns, shape.outputRows, 1);
  ASSERT_EQ(complete.report, "");
  std::vector<Outcome> outcomesOnOne;
  for (const int threads : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::vector<Outcome> outcomes;
    for (long n = 1;; ++n) {
      const Outcome outcome = comparable(
          summariesOn(made->aggregates, shape.outputColumns, shape.outputRows, threads, {}, Hindrance{n, -1}));
      if (outcome.report.empty()) {
        EXPECT_TRUE(outcome.files == complete.files) << "operation " << n;
        break;
      }
      // Only a temporary that cannot be removed stays, and the report names it.
      if (outcome.report.find("cannot be removed") == std::string::npos) {
        EXPECT_FALSE(holdsTemporary(outcome)) << "operation " << n << ": " << outcome.report;
      }
      if (outcomes.empty() || !(outcomes.back() == outcome)) outcomes.push_back(outcome);
      ASSERT_LT(n, 1000) << "the failure never ends the run";
    }
    if (threads == 1) {
      // Four files: creating, writing, linking and unlinking each can fail.
      EXPECT_EQ(outcomes.size(), 16U);
      outcomesOnOne = outcomes;
      continue;
    }
    ASSERT_EQ(outcomes.size(), outcomesOnOne.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      EXPECT_EQ(outcomes[i].report, outcomesOnOne[i].report) << "outcome " << i;
      EXPECT_TRUE(outcomes[i].files == outcomesOnOne[i].files) << "outcome " << i << ": " << outcomes[i].report;
    }
  }
}

// Under a limit of open files the summaries need one descriptor at a time, whatever the
// threads: with none free the first map cannot be made, with one or two every file is.
TEST(SummaryThreads, ALimitOfOpenFilesEndsTheRunAsOnOneThread) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime opens files of its own to check an object's type, which the limit denies";
#endif
  const Shape shape{"", 3, 2000, 200, 2000, 200, 3};
  const auto made = aggregatesOf(shape);
  const Outcome complete = summariesOn(made->aggregates, shape.outputColumns, shape.outputRows, 1);
  ASSERT_EQ(complete.report, "");
  for (const int descriptors : {0, 1, 2}) {
    const Outcome one =
        summariesOn(made->aggregates, shape.outputColumns, shape.outputRows, 1, {}, Hindrance{0, descriptors});
    if (descriptors == 0) {
      EXPECT_NE(one.report.find("opening PROBAB01.TXT: the file cannot be created"), std::string::npos) << one.report;
      EXPECT_NE(one.report.find(std::strerror(EMFILE)), std::string::npos) << one.report;
      EXPECT_TRUE(one.files.empty());
    } else {
      EXPECT_EQ(one.report, "") << descriptors << " descriptors";
      EXPECT_TRUE(one.files == complete.files) << descriptors << " descriptors";
    }
    for (const int threads : {2, 3}) {
      const Outcome several =
          summariesOn(made->aggregates, shape.outputColumns, shape.outputRows, threads, {}, Hindrance{0, descriptors});
      EXPECT_EQ(several.report, one.report) << descriptors << " descriptors on " << threads << " threads";
      EXPECT_TRUE(several.files == one.files) << descriptors << " descriptors on " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace catfield
