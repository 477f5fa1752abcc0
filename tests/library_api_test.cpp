// The library's API: runs in memory against the program's files, options, inputs as values and error kinds.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "catfield/catfield.hpp"
#include "test_support.hpp"

namespace catfield {
namespace {

using testing::RunResult;
using testing::ScratchFolder;

const std::filesystem::path EXAMPLES = CATFIELD_EXAMPLES_DIR;

// A folder holding the bundled example's inputs, and the floodplain mask where asked.
void copyExample(const ScratchFolder& folder, bool withMask) {
  for (const char* name : {"PARAMETERS.TXT", "SAMPLES.TXT"}) {
    std::filesystem::copy_file(EXAMPLES / name, folder.path() / name);
  }
  if (withMask) std::filesystem::copy_file(EXAMPLES / "floodplain" / "MASK.TXT", folder.path() / "MASK.TXT");
}

struct KeptRun {
  Summaries summaries;
  std::vector<std::vector<std::uint8_t>> realizations;
  std::vector<std::string> warnings;
};

KeptRun simulateKeeping(const Inputs& inputs, int threads) {
  KeptRun kept;
  RunOptions options;
  options.threads = threads;
  options.onRealization = [&](const RealizationView& view) {
    EXPECT_EQ(view.index, static_cast<int>(kept.realizations.size()) + 1);
    kept.realizations.push_back(outputAreaCells(view, inputs.parameters.outputColumns, inputs.parameters.outputRows));
  };
  options.warning = [&](const std::string& text) { kept.warnings.push_back(text); };
  kept.summaries = simulate(inputs, options);
  return kept;
}

// The run in memory, written out by writeRunFiles, and the program's run of the same
// inputs hold the same bytes in every file; with one thread or three.
TEST(LibraryApi, ARunInMemoryWritesTheProgramsBytes) {
  for (const bool withMask : {false, true}) {
    SCOPED_TRACE(withMask ? "with the floodplain mask" : "without a mask");
    ScratchFolder program;
    copyExample(program, withMask);
    const RunResult run = testing::runCatfieldIn(program.path());
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;

    ScratchFolder source;
    copyExample(source, withMask);
    const Inputs inputs = readInputs(source.path().string());
    EXPECT_EQ(source.snapshot().size(), withMask ? 3U : 2U) << "reading wrote into the folder";
    for (const int threads : {1, 3}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      const KeptRun kept = simulateKeeping(inputs, threads);
      ASSERT_EQ(kept.realizations.size(), static_cast<std::size_t>(inputs.parameters.realizationCount));
      EXPECT_EQ(kept.warnings.empty(), !withMask);

      ScratchFolder written;
      copyExample(written, withMask);
      writeRunFiles(written.path().string(), inputs.parameters, kept.realizations, kept.summaries);
      std::map<std::string, std::string> expected = program.snapshot();
      EXPECT_EQ(written.snapshot(), expected);
    }
  }
}

// runFolder is the program's run in that folder, console included, without a change of
// the working directory.
TEST(LibraryApi, RunFolderIsTheProgramsRun) {
  ScratchFolder program;
  copyExample(program, true);
  const RunResult run = testing::runCatfieldIn(program.path());
  ASSERT_EQ(run.exitStatus, 0);

  ScratchFolder folder;
  copyExample(folder, true);
  const std::filesystem::path before = std::filesystem::current_path();
  std::FILE* console = std::tmpfile();
  std::FILE* warnings = std::tmpfile();
  ASSERT_NE(console, nullptr);
  ASSERT_NE(warnings, nullptr);
  std::vector<int> progress;
  FolderRunOptions options;
  options.console = console;
  options.warnings = warnings;
  options.threads = 2;
  options.progress = [&](int done, int total) {
    EXPECT_EQ(total, 10);
    progress.push_back(done);
  };
  runFolder(folder.path().string(), options);
  EXPECT_EQ(std::filesystem::current_path(), before);
  const auto contents = [](std::FILE* stream) {
    std::string text(static_cast<std::size_t>(std::ftell(stream)), '\0');
    std::rewind(stream);
    text.resize(std::fread(text.data(), 1, text.size(), stream));
    std::fclose(stream);
    return text;
  };
  EXPECT_EQ(contents(console), run.standardOutput);
  EXPECT_EQ(contents(warnings), run.standardError);
  EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(folder.snapshot(), program.snapshot());
}

Inputs smallInputs() {
  Inputs inputs;
  Parameters& p = inputs.parameters;
  p.categoryCount = 2;
  p.seed = 7;
  p.realizationCount = 4;
  p.outputColumns = 6;
  p.outputRows = 5;
  p.cellSize = 10;
  p.searchRadius = 4;
  p.proportions = {0.6F, 0.4F};
  p.transitions[1] = {0.8F, 0.2F, 0.3F, 0.7F};
  p.transitions[2] = {0.7F, 0.3F, 0.45F, 0.55F};
  inputs.sampleColumns = 5;  // the output area reaches one column beyond the samples
  inputs.sampleRows = 5;
  inputs.samples.assign(25, 0);
  inputs.samples[0] = 1;
  inputs.samples[12] = 2;
  inputs.samples[24] = -9999;
  return inputs;
}

// A run in memory without a valid realization says that its arrays carry no information,
// in the words of arrays: it writes none of the program's files to name.
TEST(LibraryApi, NoValidRealizationIsWarnedOfInTheWordsOfArrays) {
  Inputs inputs = smallInputs();
  inputs.parameters.realizationCount = 0;
  const KeptRun kept = simulateKeeping(inputs, 1);
  ASSERT_EQ(kept.warnings.size(), 1U);
  EXPECT_EQ(kept.warnings[0],
            "no realization was valid; the probabilities, the most probable categories, their probability and the "
            "average shares carry no information");
}

// Inputs built in memory, written as files and read back, are the same inputs, and a
// run of either gives the same summaries.
TEST(LibraryApi, InputsWrittenAndReadBackAreTheSame) {
  Inputs inputs = smallInputs();
  inputs.mask.assign(25, 1);
  inputs.mask[4] = 0;
  ScratchFolder folder;
  folder.write("MASK.TXT", "stale");
  writeInputs(inputs, folder.path().string());
  const Inputs back = readInputs(folder.path().string());
  EXPECT_EQ(back.parameters.proportions, inputs.parameters.proportions);
  EXPECT_EQ(back.parameters.transitions, inputs.parameters.transitions);
  EXPECT_EQ(back.samples, inputs.samples);
  EXPECT_EQ(back.mask, inputs.mask);

  const Summaries a = simulate(inputs);
  const Summaries b = simulate(back);
  EXPECT_EQ(a.probabilities, b.probabilities);
  EXPECT_EQ(a.mostProbable, b.mostProbable);
  EXPECT_EQ(a.shares, b.shares);
  ASSERT_EQ(a.columns * a.rows, 30);
  // The cell beyond the sample grid: probability 0 and category 1; the cell outside the
  // mask: category 0.
  EXPECT_EQ(a.mostProbable[5], 1);
  EXPECT_EQ(a.maxProbability[5], 0.0F);
  EXPECT_EQ(a.mostProbable[4], 0);

  // Without a mask, writing removes the mask of earlier inputs.
  inputs.mask.clear();
  writeInputs(inputs, folder.path().string());
  EXPECT_FALSE(folder.exists("MASK.TXT"));
}

// Each fault has its kind; the report is the program's.
TEST(LibraryApi, ErrorsCarryTheirKind) {
  struct Case {
    const char* what;
    void (*spoil)(Inputs&);
    const char* reportPart;
  };
  const Case cases[] = {
      {"category count", [](Inputs& i) { i.parameters.categoryCount = 0; }, "categoryCount 0 is not allowed"},
      {"seed", [](Inputs& i) { i.parameters.seed = -1; }, "seed -1 would give negative random values"},
      {"sample value", [](Inputs& i) { i.samples[3] = 3; }, "sample value 3 at column 4, row 1 is not allowed"},
      {"proportions", [](Inputs& i) { i.parameters.proportions = {0.5F}; }, "there are 1 proportions for 2"},
      {"matrix", [](Inputs& i) { i.parameters.transitions[3] = {1.0F}; }, "the transition matrix of lag 3 holds 1"},
      {"samples", [](Inputs& i) { i.samples.pop_back(); }, "holds 24 values; it must hold one per cell"},
      {"mask values", [](Inputs& i) { i.mask.assign(25, 2); }, "mask value 2 at column 1, row 1"},
      {"mask extent", [](Inputs& i) { i.mask.assign(24, 1); }, "the mask holds 24 values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Inputs inputs = smallInputs();
    c.spoil(inputs);
    for (const bool run : {false, true}) {
      try {
        if (run) {
          simulate(inputs);
        } else {
          checkInputs(inputs);
        }
        ADD_FAILURE() << "no error";
      } catch (const RunError& error) {
        EXPECT_EQ(error.kind, ErrorKind::Input);
        EXPECT_NE(error.report().find(c.reportPart), std::string::npos) << error.report();
      }
    }
  }

  // Summaries of 10^10 cells do not fit: refused before anything is allocated.
  Inputs huge = smallInputs();
  huge.parameters.outputColumns = 100000;
  huge.parameters.outputRows = 100000;
  try {
    simulate(huge);
    ADD_FAILURE() << "no error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.kind, ErrorKind::Memory);
    EXPECT_NE(error.report().find("of memory"), std::string::npos) << error.report();
  }

  ScratchFolder folder;
  folder.write("OPCON.TXT", "an earlier run's");
  const Inputs inputs = smallInputs();
  const KeptRun kept = simulateKeeping(inputs, 1);
  try {
    writeRunFiles(folder.path().string(), inputs.parameters, kept.realizations, kept.summaries);
    ADD_FAILURE() << "no error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.kind, ErrorKind::Output);
    EXPECT_EQ(error.file, "OPCON.TXT");
  }
  EXPECT_EQ(folder.read("OPCON.TXT"), "an earlier run's");
}

// writeRunFiles writes from the arrays as they are: a result whose arrays or counts do
// not fit the parameters is refused as an input error before any file is made.
TEST(LibraryApi, WriteRunFilesRefusesAResultThatDoesNotFitTheParameters) {
  struct Case {
    const char* what;
    void (*spoil)(Parameters&, KeptRun&);
    const char* reportPart;
  };
  const Case cases[] = {
      {"every array empty",
       [](Parameters&, KeptRun& k) {
         k.summaries.probabilities.clear();
         k.summaries.mostProbable.clear();
         k.summaries.maxProbability.clear();
         k.summaries.valid.clear();
         k.summaries.shares.clear();
         k.summaries.averageShares.clear();
       },
       "probabilities hold 0 values"},
      {"half the probabilities",
       [](Parameters&, KeptRun& k) { k.summaries.probabilities.resize(k.summaries.probabilities.size() / 2); },
       "probabilities hold 30 values; 2 categories over 6 x 5 cells and 4 realizations give 60"},
      {"a probability too many", [](Parameters&, KeptRun& k) { k.summaries.probabilities.push_back(0.5F); },
       "probabilities hold 61 values"},
      {"short mostProbable", [](Parameters&, KeptRun& k) { k.summaries.mostProbable.pop_back(); },
       "mostProbable hold 29 values"},
      {"long maxProbability", [](Parameters&, KeptRun& k) { k.summaries.maxProbability.push_back(1.0F); },
       "maxProbability hold 31 values"},
      {"short valid",
       [](Parameters&, KeptRun& k) {
         k.summaries.validCount -= k.summaries.valid.back();
         k.summaries.valid.pop_back();
       },
       "valid hold 3 values"},
      {"short shares", [](Parameters&, KeptRun& k) { k.summaries.shares.resize(2); }, "shares hold 2 values"},
      {"no averageShares", [](Parameters&, KeptRun& k) { k.summaries.averageShares.clear(); },
       "averageShares hold 0 values"},
      {"validCount above the flags", [](Parameters&, KeptRun& k) { ++k.summaries.validCount; },
       "valid realizations, their flags"},
      {"a flag that is no flag", [](Parameters&, KeptRun& k) { k.summaries.valid[0] = 2; }, "valid flag is 2"},
      {"categoryCount", [](Parameters&, KeptRun& k) { k.summaries.categoryCount = 3; },
       "cells of 3 categories, the parameters 6 x 5 of 2"},
      {"columns", [](Parameters&, KeptRun& k) { k.summaries.columns = 5; }, "the summaries cover 5 x 5 cells"},
      {"rows", [](Parameters& p, KeptRun&) { p.outputRows = 6; }, "the parameters 6 x 6 of 2"},
      {"realizationCount", [](Parameters&, KeptRun& k) { k.summaries.realizationCount = 3; },
       "the summaries are of 3 realizations and 4 are given; the parameters ask for 4"},
      {"a realization missing", [](Parameters&, KeptRun& k) { k.realizations.pop_back(); },
       "4 realizations and 3 are given"},
      {"a short realization", [](Parameters&, KeptRun& k) { k.realizations[2].resize(29); },
       "realization 3 holds 29 cells; the output area has 30"},
      {"no categories in either",
       [](Parameters& p, KeptRun& k) {
         p.categoryCount = 0;
         k.summaries.categoryCount = 0;
       },
       "categoryCount 0 is not allowed"},
  };
  const Inputs inputs = smallInputs();
  const KeptRun run = simulateKeeping(inputs, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parameters parameters = inputs.parameters;
    KeptRun spoiled = run;
    c.spoil(parameters, spoiled);
    ScratchFolder folder;
    try {
      writeRunFiles(folder.path().string(), parameters, spoiled.realizations, spoiled.summaries);
      ADD_FAILURE() << "no error";
    } catch (const RunError& error) {
      EXPECT_EQ(error.kind, ErrorKind::Input);
      EXPECT_NE(error.report().find(c.reportPart), std::string::npos) << error.report();
    }
    EXPECT_TRUE(folder.snapshot().empty());
  }
  // The unspoiled result is written whole.
  ScratchFolder folder;
  writeRunFiles(folder.path().string(), inputs.parameters, run.realizations, run.summaries);
  EXPECT_EQ(folder.snapshot().size(), 4U + 2U + 2U + 1U);
}

// A thread that cannot be started is the memory error, as memory that cannot be had is;
// any other system error is the caller's own and passes as it is. The caller's callback
// stands in here for the thread that the run could not start.
TEST(LibraryApi, AThreadThatCannotBeStartedIsTheMemoryError) {
  for (const int threads : {1, 2}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    RunOptions options;
    options.threads = threads;
    options.onRealization = [](const RealizationView&) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    try {
      simulate(smallInputs(), options);
      ADD_FAILURE() << "no error";
    } catch (const RunError& error) {
      EXPECT_EQ(error.kind, ErrorKind::Memory);
      EXPECT_NE(error.report().find("the run ran out of memory"), std::string::npos) << error.report();
    }
    options.onRealization = [](const RealizationView&) {
      throw std::system_error(std::make_error_code(std::errc::permission_denied));
    };
    try {
      simulate(smallInputs(), options);
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::errc::permission_denied);
    }
  }
}

// writeRunFiles short of memory: the memory error, and no file or temporary left. The
// child may map one megabyte more than it has, and takes every free stretch of four
// megabytes its heap holds from earlier tests, so that a file's buffer cannot be had.
TEST(LibraryApi, WriteRunFilesShortOfMemoryIsTheMemoryError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer reserves terabytes of address space; an address-space limit cannot apply";
#endif
  const Inputs inputs = smallInputs();
  const KeptRun kept = simulateKeeping(inputs, 1);
  ScratchFolder folder;
  const testing::ChildAnswer child = testing::answerInChild([&] {
    const auto bytes = static_cast<rlim_t>(testing::addressSpaceInUse() + (std::int64_t{1} << 20));
    const rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return std::string("no limit");
    std::vector<void*> held;
    held.reserve(4096);
    for (void* block; held.size() < held.capacity() && (block = std::malloc(std::size_t{4} << 20)) != nullptr;)
      held.push_back(block);
    try {
      writeRunFiles(folder.path().string(), inputs.parameters, kept.realizations, kept.summaries);
    } catch (const RunError& error) {
      return error.kind == ErrorKind::Memory ? "memory: " + error.report() : "another kind: " + error.report();
    } catch (...) {
      return std::string("not a RunError");
    }
    return std::string("no error");
  });
  ASSERT_TRUE(child.exitedCleanly) << "the child ended with status " << child.status;
  const std::string& answer = child.text;
  EXPECT_EQ(answer.rfind("memory: ", 0), 0U) << answer;
  EXPECT_NE(answer.find("the run ran out of memory"), std::string::npos) << answer;
  EXPECT_TRUE(folder.snapshot().empty());
}

// The caller's stop request ends the run promptly with a stop, whatever the threads.
TEST(LibraryApi, AStopRequestEndsTheRun) {
  for (const int threads : {1, 2}) {
    std::atomic<bool> stop{false};
    int handed = 0;
    RunOptions options;
    options.threads = threads;
    options.stop = &stop;
    options.onRealization = [&](const RealizationView&) {
      ++handed;
      stop = true;
    };
    Inputs inputs = smallInputs();
    inputs.parameters.realizationCount = 50;
    try {
      simulate(inputs, options);
      ADD_FAILURE() << "the run was not stopped";
    } catch (const RunError& error) {
      EXPECT_EQ(error.kind, ErrorKind::Stopped);
      EXPECT_EQ(error.exitStatus, 1);
    }
    EXPECT_EQ(handed, 1);
    // A later run on the same thread is not stopped by the earlier request.
    EXPECT_NO_THROW(simulate(smallInputs()));
  }
}

}  // namespace
}  // namespace catfield
