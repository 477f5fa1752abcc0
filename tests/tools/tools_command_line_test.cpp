// The tools' command line: exit statuses, help, the transitions command's outputs and reports.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <memory>

#include "input/run_parameters.hpp"
#include "png_decoding.hpp"
#include "test_support.hpp"
#include "tool_runner.hpp"

namespace catfield::testing {
namespace {

// Checks the tools' command line from outside: the tests run the executable in a scratch folder
// and look at its exit status, its two streams and the files left behind. Results go to standard
// output or to the file named, while reports and warnings go to standard error, so the streams are
// checked apart. Status 0 stands for success, even with warnings, 2 for a wrong command line and 1
// for a file that stands in the way. Several tests share the small grid below, and the expected
// shares follow from counting its cells by hand.
const std::string SAMPLES = "6 4\n0 0\n1 1 2 2 0 1\n1 0 2 2 1 1\n-9999 1 1 2 2 0\n1 1 0 2 2 2\n";

TEST(ToolsCommandLine, ExitStatusTellsUsageErrorsFromInputErrors) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string inError;  // a piece of text the error report must hold
  };
  // Status 2 is for options that are wrong, missing or at odds, status 1 for files that can't be
  // used. The export case names an OPCON.TXT that isn't in the folder and still expects 2, so the
  // accepted words are checked before the input is missed. With --categories 1 the samples'
  // category 2 is out of range and the file is blamed, hence 1; --proportions 3=0.5 names a
  // category beyond the two sampled and the option is blamed, hence 2.
  const std::vector<Case> cases = {
      {{"--help"}, 0, ""},
      {{"transitions", "--help"}, 0, ""},
      {{}, 2, "give a command:\n  transitions Estimate"},
      {{"export", "OPCON.TXT", "--to", "tiff", "x"},
       2,
       "--to: \"tiff\" is not one of the accepted words: asc, png or tif\n"},
      {{"frobnicate"}, 2, "frobnicate"},
      {{"transitions", "SAMPLES.TXT", "--max-lag", "5", "--bogus"}, 2, "--bogus"},
      {{"transitions", "SAMPLES.TXT", "--max-lag", "5", "--model", "guess"},
       2,
       "--model: \"guess\" is not one of the accepted words: empirical, markov or auto\n"},
      {{"transitions", "SAMPLES.TXT"}, 2, "--search-radius"},
      {{"transitions", "SAMPLES.TXT", "--search-radius", "46342"}, 2, "--search-radius"},
      {{"transitions", "SAMPLES.TXT", "--max-lag", "5", "--mean-length", "1:3"}, 2, "--mean-length"},
      {{"transitions", "SAMPLES.TXT", "--max-lag", "5", "--write-parameters", "P.TXT"}, 2, "--search-radius"},
      {{"transitions", "MISSING.TXT", "--max-lag", "5"}, 1, "MISSING.TXT"},
      {{"transitions", "BROKEN.TXT", "--max-lag", "5"}, 1, "BROKEN.TXT"},
      {{"transitions", "SAMPLES.TXT", "--max-lag", "5", "--categories", "1"}, 1, "SAMPLES.TXT"},
      // Six pairs at each lag: too few for any mean length, so each takes the fallback
      // with a warning that says how to set it, and the run goes on.
      {{"transitions", "THIN.TXT", "--max-lag", "3"}, 0, "--mean-length 1=VALUE"},
      {{"transitions", "THIN.TXT", "--max-lag", "3", "--min-pairs", "2"}, 0, "source"},
      {{"transitions", "SAMPLES.TXT", "--max-lag", "2", "--cell-size", "12,5"},
       2,
       "--cell-size: expected a positive number of map units, not \"12,5\""},
      {{"transitions", "SAMPLES.TXT", "--max-lag", "2", "--proportions", "1=1.5"}, 2, "--proportions"},
      {{"transitions", "SAMPLES.TXT", "--max-lag", "2", "--proportions", "1=0.7", "2=0.5"}, 2, "sum to 1.2"},
      {{"transitions", "SAMPLES.TXT", "--max-lag", "2", "--proportions", "3=0.5"}, 2, "category 3"},
      {{"transitions", "SAMPLES.TXT", "--max-lag", "2", "--decluster", "0"}, 2, "--decluster"},
      {{"transitions", "SAMPLES.TXT", "--max-lag", "2", "--mask", "NOMASK.TXT"}, 1, "NOMASK.TXT"},
      {{"transitions", "THIN.TXT", "--max-lag", "3", "--mean-length", "1=2", "--mean-length", "2=1.5"}, 0, "model"},
  };
  // MISSING.TXT and NOMASK.TXT must not be written here: the cases that name them rely on their
  // absence.
  const ScratchFolder folder;
  folder.write("SAMPLES.TXT", SAMPLES);
  // The header promises 6 x 4 = 24 values, but three follow, the last of them not a whole number.
  folder.write("BROKEN.TXT", "6 4\n0 0\n1 1 2.5\n");
  // The last row, 2 0 0 0, is split over two lines and must still be accepted: the values are 4 x
  // 3 = 12 in all. Five cells are informed, three of category 1 and two of category 2.
  folder.write("THIN.TXT", "4 3\n0 0\n1 0 0 2\n-9999 -9999 1 1\n2 0\n0 0\n");
  for (const Case& c : cases) {
    const RunResult result = runToolsIn(folder.path(), c.arguments);
    std::string line;
    for (const auto& word : c.arguments) line += word + " ";
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the command in
    // the message tells which one it was.
    EXPECT_EQ(result.exitStatus, c.status) << line << "\n" << result.standardError;
    // An empty inError is found at position 0 of any text, so those cases check the status alone.
    EXPECT_NE(result.standardError.find(c.inError), std::string::npos) << line << "\n" << result.standardError;
  }
}

TEST(ToolsCommandLine, HelpShowsExamples) {
  const ScratchFolder folder;
  const RunResult result = runToolsIn(folder.path(), {"transitions", "--help"});
  EXPECT_NE(result.standardOutput.find("Examples:"), std::string::npos);
  EXPECT_NE(result.standardOutput.find("catfield-tools transitions SAMPLES.TXT"), std::string::npos);
}

TEST(ToolsCommandLine, TransitionsToStandardOutputWithTheLagTableOnStandardError) {
  const ScratchFolder folder;
  folder.write("SAMPLES.TXT", SAMPLES);
  const RunResult result =
      runToolsIn(folder.path(), {"transitions", "SAMPLES.TXT", "--max-lag", "2", "--model", "empirical"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  // 19 informed cells: 10 of category 1 and 9 of category 2; matrices for lags 1 and 2.
  EXPECT_EQ(result.standardOutput.substr(0, result.standardOutput.find('\n')), "0.526315808 0.473684222");
  // Each lag's number stands alone on a line; with --max-lag 2 both 1 and 2 must turn up.
  EXPECT_NE(result.standardOutput.find("\n1\n"), std::string::npos);
  EXPECT_NE(result.standardOutput.find("\n2\n"), std::string::npos);
  EXPECT_NE(result.standardError.find("  lag       pairs  zeros  source"), std::string::npos);
  EXPECT_NE(result.standardError.find("proportions: the shares of the informed cells"), std::string::npos);
  EXPECT_NE(result.standardError.find("    2"), std::string::npos);
  EXPECT_EQ(folder.snapshot().size(), 1U);  // nothing written beside the input
}

TEST(ToolsCommandLine, ParameterFileRunsInCatfieldAndIsNotReplacedWithoutForce) {
  const ScratchFolder folder;
  folder.write("SAMPLES.TXT", SAMPLES);
  const std::vector<std::string> arguments = {"transitions",
                                              "SAMPLES.TXT",
                                              "--search-radius",
                                              "4",
                                              "--mean-length",
                                              "1=2.5",
                                              "--mean-length",
                                              "2=3",
                                              "--write-parameters",
                                              "PARAMETERS.TXT",
                                              "--seed",
                                              "7",
                                              "--realizations",
                                              "3",
                                              "--output-size",
                                              "6x4",
                                              "--cell-size",
                                              "25"};
  RunResult result = runToolsIn(folder.path(), arguments);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(result.standardOutput, "");
  const std::string written = folder.read("PARAMETERS.TXT");
  // The nested find calls step to the third line break, so the first three lines are compared: 2
  // categories, seed 7 and 3 realizations, then 6 x 4 cells of size 25, then the pair 4 4.
  EXPECT_EQ(written.substr(0, written.find("\n", written.find("\n", written.find("\n") + 1) + 1) + 1),
            "2 7 3\n6 4 25\n4 4\n");  // lags 1..4: the window corner (3, 3) is at 4.24

  // Running catfield itself on the written file shows that it accepts the format. Three
  // realizations were asked for, so REALIZ03.TXT is the last.
  const RunResult run = runCatfieldIn(folder.path());
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_TRUE(folder.exists("REALIZ03.TXT"));
  EXPECT_TRUE(folder.exists("OPCON.TXT"));

  // The same command now meets a filled parameter file: it must fail with status 1, name the
  // option that would replace the file, and leave its bytes as they were.
  result = runToolsIn(folder.path(), arguments);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.standardError.find("--force"), std::string::npos);
  EXPECT_EQ(folder.read("PARAMETERS.TXT"), written);

  std::vector<std::string> forced = arguments;
  // Index 11 is the word after --seed; adding or moving words before it in arguments shifts it.
  forced[11] = "9";  // another seed
  forced.push_back("--force");
  result = runToolsIn(folder.path(), forced);
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(folder.read("PARAMETERS.TXT").substr(0, 6), "2 9 3\n");
  // Neither the refused run nor the forced one may leave a temporary file behind.
  for (const auto& [name, bytes] : folder.snapshot()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

TEST(ToolsCommandLine, AnEmptyParameterFileIsReplacedAndARealCellSizeIsRounded) {
  const ScratchFolder folder;
  folder.write("SAMPLES.TXT", SAMPLES);
  folder.write("PARAMETERS.TXT", "");  // as catfield leaves it when it was missing
  // There is no --force here: an existing file with nothing in it may be written over, unlike the
  // filled one in the test above.
  const RunResult result = runToolsIn(folder.path(), {"transitions", "SAMPLES.TXT", "--search-radius", "3",
                                                      "--write-parameters", "PARAMETERS.TXT", "--cell-size", "12.5"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  // With no options for them, the seed is 1, the realizations are 10 and the output takes the
  // samples' 6 x 4 cells. The 14 characters cover just these two lines, where 12.5 has become 13.
  EXPECT_EQ(folder.read("PARAMETERS.TXT").substr(0, 14), "2 1 10\n6 4 13\n");
  EXPECT_NE(result.standardError.find("gets 13 for --cell-size 12.5"), std::string::npos) << result.standardError;
}

TEST(ToolsCommandLine, ZerosThatCanMakeDrawsFailAreReported) {
  // Categories 1 and 2 fill two columns each.
  const std::string samples = "4 2\n0 0\n1 1 2 2\n1 1 2 2\n";
  const ScratchFolder folder;
  folder.write("SAMPLES.TXT", samples);
  // Lag 3 joins columns 1 and 4 alone: 2 x 2 cells make 4 pairs, and counting both directions
  // gives the 8 in the table.
  RunResult result =
      runToolsIn(folder.path(), {"transitions", "SAMPLES.TXT", "--max-lag", "3", "--model", "empirical"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  // Lags 2 and 3 (offsets (2, 0), (2, 1), (3, 0), (3, 1)) hold pairs 1 -> 2 and 2 -> 1
  // only: two zeros each, 1 -> 1 and 2 -> 2.
  EXPECT_NE(result.standardError.find("    3           8      2  data"), std::string::npos) << result.standardError;
  // Lag 1 adds no zero, since neighbours within and across the two halves give all four
  // transitions, so the total is 2 + 2 = 4.
  EXPECT_NE(result.standardError.find("warning: 4 transition probabilities are 0 in rows with pairs"),
            std::string::npos)
      << result.standardError;
  // A failed draw shows as the number after the last category: 3 with two categories, and 4 in the
  // three-category run below.
  EXPECT_NE(result.standardError.find("drawn as 3"), std::string::npos);

  // Auto blends the model in, and no zero is left.
  result = runToolsIn(folder.path(), {"transitions", "SAMPLES.TXT", "--max-lag", "3"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(result.standardError.find("= 0 in a row"), std::string::npos) << result.standardError;

  // Unless the model has a zero too: a third category that no sample holds has proportion
  // 0, and nothing passes to it. Each such entry is named.
  result = runToolsIn(folder.path(), {"transitions", "SAMPLES.TXT", "--max-lag", "2", "--categories", "3"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  // The three numbers are the category left, the category reached and the lag. Row 3 is not in the
  // list because category 3 has no pairs to fill it; that gets a warning of its own, checked last.
  for (const char* entry : {"T(1, 3, 1)", "T(2, 3, 1)", "T(1, 3, 2)", "T(2, 3, 2)"}) {
    EXPECT_NE(result.standardError.find(std::string("warning: ") + entry + " = 0 in a row of "), std::string::npos)
        << entry;
  }
  EXPECT_NE(result.standardError.find("gives 4"), std::string::npos);
  EXPECT_NE(result.standardError.find("warning: category 3 has 0 pairs"), std::string::npos) << result.standardError;
}

TEST(ToolsCommandLine, ProportionsComeFromTheMaskedSamplesOrAsGiven) {
  struct Case {
    std::vector<std::string> options;
    bool withMask;
    std::string proportions;  // the first line of standard output
    std::string source;
  };
  // SAMPLES holds 10 cells of category 1 and 9 of category 2; the mask leaves out the
  // first column, which holds three of category 1 (and a -9999). Declustered in blocks of
  // 2 x 2, the six blocks weigh 1 each: category 1 gets 3 1/3 of them.
  const std::vector<Case> cases = {
      {{}, false, "0.526315808 0.473684222", "the shares of the informed cells"},
      {{}, true, "0.4375 0.5625", "the shares of the informed cells"},
      {{"--proportions", "1=0.25", "2=0.75"}, false, "0.25 0.75", "given with --proportions"},
      {{"--decluster", "2"}, false, "0.555555582 0.444444448", "declustered shares (blocks of 2 x 2 cells)"},
  };
  for (const Case& c : cases) {
    // Each case needs a new folder: MASK.TXT is not named on the command line and takes effect by
    // lying beside the samples, so a shared folder would carry the mask over to the later cases.
    const ScratchFolder folder;
    folder.write("SAMPLES.TXT", SAMPLES);
    // A 0 in the mask leaves its cell out. Of the 19 informed cells 16 remain, 7 of category 1 and
    // 9 of category 2, which gives 7 / 16 = 0.4375 and 9 / 16 = 0.5625.
    if (c.withMask) folder.write("MASK.TXT", "6 4\n0 0\n0 1 1 1 1 1\n0 1 1 1 1 1\n0 1 1 1 1 1\n0 1 1 1 1 1\n");
    std::vector<std::string> arguments = {"transitions", "SAMPLES.TXT", "--max-lag", "2", "--model", "empirical"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    // In the declustered case three blocks hold only category 1, one has it in 1 of its 3 informed
    // cells and two hold only category 2, so its share is (3 + 1/3) / 6 = 0.5556.
    const RunResult result = runToolsIn(folder.path(), arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    // The text is compared digit for digit, and the shares are printed as single-precision values
    // with nine digits: 10 / 19 = 0.526315789 comes out as 0.526315808.
    EXPECT_EQ(result.standardOutput.substr(0, result.standardOutput.find('\n')), c.proportions) << c.source;
    EXPECT_NE(result.standardError.find("proportions: " + c.source), std::string::npos) << result.standardError;
  }
}

// The version is answered before any command, as the help is, and the folder stays as it was.
TEST(ToolsCommandLine, VersionNeedsNoCommandAndTouchesNothing) {
  const ScratchFolder folder;
  folder.write("SAMPLES.TXT", SAMPLES);
  // The snapshot holds names and bytes, so a changed file would show as well as a new one.
  const auto before = folder.snapshot();
  const RunResult version = runToolsIn(folder.path(), {"--version"});
  EXPECT_EQ(version.exitStatus, 0) << version.standardError;
  // Comparing the whole text allows no other line around the version.
  EXPECT_EQ(version.standardOutput, std::string("catfield-tools ") + CATFIELD_VERSION + "\n");
  EXPECT_EQ(version.standardError, "");
  const RunResult help = runToolsIn(folder.path(), {"--help"});
  EXPECT_EQ(help.exitStatus, 0) << help.standardError;
  // The line break and indent in front match the option's own entry in the list, not a mention
  // within a sentence.
  EXPECT_NE(help.standardOutput.find("\n  --version "), std::string::npos) << help.standardOutput;
  EXPECT_EQ(folder.snapshot(), before);
}

// --legend reaches the export from the command line: the PNG is the map alone without it,
// and the map with its legend beside it with it.
TEST(ToolsCommandLine, ExportLegendIsAnOptionOfThePngExport) {
  const ScratchFolder folder;
  // Provides the OPCON.TXT that both exports read.
  makeSmallRun(folder);
  const RunResult plain = runToolsIn(folder.path(), {"export", "OPCON.TXT", "--to", "png", "plain.png"});
  ASSERT_EQ(plain.exitStatus, 0) << plain.standardError;
  const RunResult legend = runToolsIn(folder.path(), {"export", "OPCON.TXT", "--to", "png", "legend.png", "--legend"});
  ASSERT_EQ(legend.exitStatus, 0) << legend.standardError;
  const tools::RgbImage map = decodePngFile((folder.path() / "plain.png").string());
  const tools::RgbImage withLegend = decodePngFile((folder.path() / "legend.png").string());
  // An empty map would let the comparison below pass without a real picture to compare with, so a
  // width of 0 stops the test here.
  ASSERT_GT(map.width, 0);
  // Comparing areas rather than pixels ties the test to the legend taking up room, not to how it
  // is drawn.
  EXPECT_GT(withLegend.width * withLegend.height, map.width * map.height);
}

}  // namespace
}  // namespace catfield::testing
