// Output files: created new or replaced whole, and removed when left unfinished.
// SPDX-License-Identifier: MIT
#include "output/output_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/run_error.hpp"
#include "test_support.hpp"

namespace catfield {
namespace {

using testing::ScratchFolder;
using testing::WorkingDirectory;

TEST(OutputFile, CreateNewRefusesAnExistingEntry) {
  ScratchFolder folder;
  WorkingDirectory here(folder.path());
  folder.write("OPCON.TXT", "keep");
  try {
    OutputFile::createNewFile("OPCON.TXT");
    // Reached only when the creation did not throw, which would otherwise pass unnoticed.
    ADD_FAILURE() << "created over an existing file";
  } catch (const RunError& error) {
    EXPECT_EQ(error.operation, "opening");
    EXPECT_EQ(error.file, "OPCON.TXT");
    EXPECT_FALSE(error.reason.empty());
  }
  // The refusal must come before anything is truncated, so the old bytes are still there.
  EXPECT_EQ(folder.read("OPCON.TXT"), "keep");
}

TEST(OutputFile, OpenOrCreateReplacesTheWholeContent) {
  ScratchFolder folder;
  WorkingDirectory here(folder.path());
  // Far longer than the 5 bytes written next, so an old tail left behind would show in the
  // comparison.
  folder.write("proportions.txt", std::string(5000, 'x'));
  OutputFile file = OutputFile::openOrCreateFile("proportions.txt");
  file.buffer() = "new\r\n";
  // The file is read back while the object is still alive, so the buffer has to reach it here, not
  // in the destructor.
  file.close();
  EXPECT_EQ(folder.read("proportions.txt"), "new\r\n");
}

TEST(OutputFile, UnfinishedFileIsRemoved) {
  ScratchFolder folder;
  WorkingDirectory here(folder.path());
  {
    // The block ends this object's life without a close(), so the removal has to happen in its
    // destructor, before the check below.
    OutputFile file = OutputFile::createNewFile("REALIZ01.TXT");
    file.buffer() = "partial";
  }
  EXPECT_FALSE(folder.exists("REALIZ01.TXT"));
}

}  // namespace
}  // namespace catfield
