// Which diagnostic files the export removes as it ends, or as SIGTERM ends it: only its own (named
// with its process id) that hold nothing but their status lines.
#include "diagnostics/logger/diag_file_tidy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/base/text.h"
#include "testsupport/temp_dir.h"

namespace {

const std::string kOpened = "2026/12/17 05:31:02.114,**,-1,4242,,,-1,-1,diag file opened 2026-12-17 05:31:02\r\n";
const std::string kClosed = "2026/12/17 05:31:03.020,**,-1,4242,,,-1,-1,diag file closed 2026-12-17 05:31:03\r\n";
const std::string kOtherOpened = "2026/12/17 05:31:02.500,**,-1,777,,,-1,-1,diag file opened 2026-12-17 05:31:02\r\n";
const std::string kOtherClosed = "2026/12/17 05:31:03.100,**,-1,777,,,-1,-1,diag file closed 2026-12-17 05:31:03\r\n";
const std::string kTraced = "2026/12/17 05:31:02.200,ZyVrel,1,4242,,,Vrel,1,CZyVrelDataAccess::FindSubscriberByObjectId Exit\r\n";
const std::string kOwn = "/x/Logs/diag_JovExport_4242_20261217_053102.txt";

TEST(DiagFile, OnlyItsOwnFileWithItsTwoStatusLinesGoes) {
  struct Case {
    const char* name;
    std::string path, text;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"its two status lines", kOwn, kOpened + kClosed, true},
      {"a numbered name of its own", "/x/Logs/diag_JovExport_4242_20261217_053102_1.txt", kOpened + kClosed, true},
      {"another process's status lines after its own", kOwn, kOpened + kClosed + kOtherOpened + kOtherClosed, false},
      {"another process's lines in between", kOwn, kOpened + kOtherOpened + kClosed, false},
      {"a traced line", kOwn, kOpened + kTraced + kClosed, false},
      {"the opened line alone", kOwn, kOpened, false},
      {"the closed line cut short", kOwn, kOpened + kClosed.substr(0, 40), false},
      {"the closed line cut inside its time", kOwn, kOpened + kClosed.substr(0, kClosed.size() - 5), false},
      {"closed before opened", kOwn, kClosed + kOpened, false},
      {"empty", kOwn, "", false},
      {"another process's id in the name", "/x/Logs/diag_JovExport_4243_20261217_053102.txt", kOpened + kClosed, false},
      {"a name without a process id", "/x/Logs/diag_JovExport_20261217_053102.txt", kOpened + kClosed, false},
      {"another program's name", "/x/Logs/diag_Other_4242_20261217_053102.txt", kOpened + kClosed, false},
      {"the process id as a prefix of another", "/x/Logs/diag_JovExport_42420_20261217_053102.txt", kOpened + kClosed,
       false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qelog::IsOwnEmptyDiagnosticFile(c.path, c.text, "JovExport", 4242), c.removed) << c.name;
}

// Ended by a signal, the export may not have closed its file: the opened line alone tells nothing too.
TEST(DiagFile, AFileTheLoggerDidNotCloseGoesWithItsOpenedLineAlone) {
  struct Case {
    const char* name;
    std::string text;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"the opened line alone", kOpened, true},
      {"its two status lines", kOpened + kClosed, true},
      {"a traced line", kOpened + kTraced, false},
      {"the opened line cut short", kOpened.substr(0, 40), false},
      {"another process's opened line after its own", kOpened + kOtherOpened, false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(qelog::HoldsOnlyStatusLines(c.text, false), c.removed) << c.name;
}

// The tidy a signal handler makes, over a folder: each of this process's files that tells nothing
// goes, still open or closed, numbered or not; a traced one, another process's, and a file of another
// kind stay.
TEST(DiagFile, EveryQuietFileOfItsOwnInTheFolderGoes) {
  zy::testsupport::TempDir dir;
  qelog::OwnDiagnosticFiles own;
  std::strcpy(own.folder, (dir.path() + "/").c_str());
  std::strcpy(own.prefix, "diag_JovExport_4242_");
  const struct {
    const char* name;
    std::string text;
    bool removed;
  } cases[] = {
      {"diag_JovExport_4242_20261217_053102.txt", kOpened + kClosed, true},
      {"diag_JovExport_4242_20261217_053102_1.txt", kOpened, true},
      {"diag_JovExport_4242_20261217_053103.txt", kOpened + kTraced, false},
      {"diag_JovExport_42420_20261217_053102.txt", kOpened + kClosed, false},
      {"diag_JovExport_4243_20261217_053102.txt", kOpened, false},
      {"diag_JovExport_4242_20261217_053102.log", kOpened + kClosed, false},
  };
  for (const auto& c : cases) std::ofstream(dir.File(c.name), std::ios::binary) << c.text;
  qelog::RemoveQuietDiagnosticFiles(own);
  for (const auto& c : cases) EXPECT_EQ(!std::filesystem::exists(dir.File(c.name)), c.removed) << c.name;
}

// As a program ends: each start of the logger opens a new file and closes the one before (the
// credential store starts it again at each call while it cannot initialise, as without a machine
// root); none told anything, and all go.
TEST(DiagFile, TheEndRemovesEveryQuietFileTheProcessOpened) {
  zy::testsupport::TempDir dir;
  CQeLoggerDLL logger;
  ASSERT_EQ(logger.SetOutputPath(zy::ToU16(dir.path()).c_str()), S_OK);
  ASSERT_EQ(logger.SetFileNamesWithProcessID(TRUE), S_OK);
  ASSERT_EQ(logger.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  ASSERT_EQ(logger.OpenDiagnosticFile(nullptr, TRUE), S_OK);
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
  qelog::RemoveEmptyDiagnosticFile();
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) ADD_FAILURE() << "left: " << e.path();
}

}  // namespace
