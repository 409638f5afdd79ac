// Every step that packs audio (steps 6, 7, 10 and 11, 12, 19, 20) on a small simulated server: no
// file outside the stream-files folder is read, nothing is read without a folder, a file the backup
// cannot hold is left out of its row, and a step says a file was exported only when it was stored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>

#include "main/run/data.h"
#include "main/run/field_readers.h"
#include "main/run/settings.h"
#include "main/run/steps/config_steps.h"
#include "main/run/steps/subscriber_steps.h"
#include "main/run/steps/tests/config_run.h"
#include "main/run/steps/tests/mdb_table.h"
#include "main/run/tests/run_test_util.h"

namespace fs = std::filesystem;

namespace zy::mainrun::steps::testing {
namespace {

using mainrun::testing::RecordingObserver;

struct AudioStep {
  const char* name;
  std::function<void(frmMain&)> run;
  const char* table;      // the backup table and its audio column
  const char* column;
  const char* source;     // the directory table and its column naming the file
  const char* sourceColumn;
  const char* what;       // as the step's lines name the file
  const char* exported;   // the step's success line, up to the path
};

const std::vector<AudioStep>& AudioSteps() {
  static const std::vector<AudioStep> steps = {
      {"public lists", ExportPublicDLs, "PublicDistributionLists", "VoiceName", "tbl_DistributionList", "VoiceName",
       "voice name for distribution list", "         voice name exported to blob:"},
      {"interview questions", ExportInterviewers, "InterviewQuestions", "Stream", "tbl_InterviewHandlerQuestion",
       "VoiceFile", "voice name for interview handler question", "         Interview question exported to blob:"},
      {"call handlers",
       [](frmMain& f) {
         ExportCallHandlers_ZEM(f, true);
         ExportCallHandlers_ZEM(f, false);
       },
       "CallHandlers", "VoiceName", "tbl_CallHandler", "VoiceName", "voice name for call handler",
       "     voice name exported to blob:"},
      {"users", ExportSubscribers_ZEM, "Subscribers", "VoiceName", "tbl_User", "VoiceName", "voice name for subscriber",
       "      voice name exported to blob:"},
      {"private lists", ExportPrivateDLs, "PrivateLists", "VoiceName", "tbl_PersonalGroup", "VoiceName",
       "voice name for private list", "          voice name exported to blob:"},
      {"greetings", ExportGreetingStreams, "ZEM_GreetingStreams", "Greeting", "tbl_GreetingStreamFile", "StreamFile",
       "stream file", "      Greeting exported to blob:"},
  };
  return steps;
}

size_t Lines(const RecordingObserver& obs, const std::string& text) {
  return static_cast<size_t>(std::count_if(obs.lines.begin(), obs.lines.end(),
                                           [&](const auto& l) { return l.text.find(text) != std::string::npos; }));
}

// Lines that begin with `text` after their time stamp (the steps' indents tell their lines apart).
size_t LinesStarting(const RecordingObserver& obs, const std::string& text) {
  return static_cast<size_t>(std::count_if(obs.lines.begin(), obs.lines.end(), [&](const auto& l) {
    const size_t at = l.text.find(": ");
    return at != std::string::npos && l.text.compare(at + 2, text.size(), text) == 0;
  }));
}

// Audio values a backup table holds.
size_t StoredAudio(const std::string& mdb, const AudioStep& s) {
  const Table t = ExportTable(mdb, s.table);
  const size_t c = static_cast<size_t>(std::find(t.columns.begin(), t.columns.end(), s.column) - t.columns.begin());
  EXPECT_LT(c, t.columns.size()) << s.table;
  return static_cast<size_t>(
      std::count_if(t.rows.begin(), t.rows.end(), [&](const Row& r) { return c < r.size() && r[c].has_value(); }));
}

// Every file name in the directory becomes `name`.
void NameAll(const ConfigServer& server, const std::string& name) {
  for (const AudioStep& s : AudioSteps())
    server.Exec(std::string("UPDATE ") + s.source + " SET " + s.sourceColumn + " = '" + name + "' WHERE " +
                s.sourceColumn + " IS NOT NULL");
}

void RunAll(frmMain& form) {
  form.options.chkIncludeDLVoiceName = kChecked;
  for (const AudioStep& s : AudioSteps()) s.run(form);
}

// No step stored audio or said it did.
void ExpectNoAudio(const RecordingObserver& obs, const std::string& mdb) {
  for (const AudioStep& s : AudioSteps()) {
    EXPECT_EQ(StoredAudio(mdb, s), 0u) << s.name;
    EXPECT_EQ(LinesStarting(obs, s.exported), 0u) << s.name;
  }
}

TEST(AudioSteps, ALinkInsideTheFolderToAFileOutsideIsNeverRead) {
  ConfigServer server(5);
  const fs::path outside = server.layout().root / "secret.wav";
  {
    std::ofstream f(outside, std::ios::binary);
    f << std::string(4000, 's');
  }
  fs::create_symlink(outside, fs::path(server.streamFolder()) / "evil.wav");
  NameAll(server, "evil.wav");
  RecordingObserver obs;
  StepBench bench(server, &obs);
  RunAll(bench.form);
  bench.CloseBackup();
  ExpectNoAudio(obs, bench.mdb());
  for (const AudioStep& s : AudioSteps()) {
    EXPECT_GE(Lines(obs, std::string("(warning) ") + s.what + " refused, its path leaves the stream files folder - path=" +
                             server.streamFolder() + "evil.wav"),
              1u)
        << s.name;
  }
}

// Only recordings (RIFF WAVE files, plain or encrypted) are read: whatever a name, a hard link or a
// link inside the folder leads to, a file that is no recording is refused with one counted line and
// its row stored without it; a recording beside it is stored.
TEST(AudioSteps, AFileThatIsNoRecordingIsNeverRead) {
  ConfigServer server(5);
  const fs::path streams = server.streamFolder();
  const fs::path outside = server.layout().root / "secret.conf";
  std::ofstream(outside, std::ios::binary) << std::string(4000, 's');
  fs::create_hard_link(outside, streams / "hard.wav");
  std::ofstream(streams / "notes.txt", std::ios::binary) << std::string(500, 'n');
  fs::create_symlink(streams / "notes.txt", streams / "soft.wav");
  // Begins as RIFF but is no WAVE form.
  std::ofstream(streams / "avi.wav", std::ios::binary) << "RIFF" << std::string(4, '\0') << "AVI " << std::string(200, 'a');
  const auto refusal = [](const std::string& path) { return Module1::NotAudioRefusal(path); };

  struct Case {
    const char* what;
    const char* folder;  // the server's stream-files folder; nullptr leaves it
    const char* name;
    std::string path;    // as the refusal names it
  } cases[] = {
      {"a folder of / and the name etc/passwd", "/", "etc/passwd", "/etc/passwd"},
      {"a hard link to a file outside", nullptr, "hard.wav", streams.string() + "hard.wav"},
      {"a link to a file that is no recording", nullptr, "soft.wav", streams.string() + "soft.wav"},
      {"a RIFF file that is no WAVE", nullptr, "avi.wav", streams.string() + "avi.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.folder != nullptr)
      server.Exec(std::string("UPDATE tbl_Configuration SET Value = '") + c.folder +
                  "' WHERE FullName = 'System.SystemSetup.DirectoryDatabase.StreamFileLocation'");
    NameAll(server, c.name);
    RecordingObserver obs;
    StepBench bench(server, &obs);
    bench.form.bSilentMode = true;
    RunAll(bench.form);
    bench.CloseBackup();
    ExpectNoAudio(obs, bench.mdb());
    // One refusal at least per step, each a line of its own, counted.
    EXPECT_GE(LinesStarting(obs, refusal(c.path)), AudioSteps().size());
    EXPECT_EQ(Lines(obs, "WAV file referenced in PackWAV file"), LinesStarting(obs, refusal(c.path)));
    EXPECT_GE(bench.form.log.lErrorCount, static_cast<int32_t>(AudioSteps().size()));
    if (c.folder != nullptr)
      server.Exec("UPDATE tbl_Configuration SET Value = '" + streams.string() +
                  "' WHERE FullName = 'System.SystemSetup.DirectoryDatabase.StreamFileLocation'");
  }
}

// A server that names no stream-files folder: the names are not looked up in the working folder
// (which here holds every file they name), and each is reported not found by its bare name.
TEST(AudioSteps, WithoutAStreamFolderNoAudioIsRead) {
  ConfigServer server(5);
  server.Exec("UPDATE tbl_Configuration SET Value = NULL WHERE FullName = 'System.SystemSetup.DirectoryDatabase."
              "StreamFileLocation'");
  RecordingObserver obs;
  StepBench bench(server, &obs);
  const fs::path before = fs::current_path();
  fs::current_path(server.streamFolder());
  RunAll(bench.form);
  fs::current_path(before);
  bench.CloseBackup();
  EXPECT_EQ(Lines(obs, "leaves the stream files folder"), 0u);
  ExpectNoAudio(obs, bench.mdb());
  for (const AudioStep& s : AudioSteps()) {
    SCOPED_TRACE(s.name);
    const std::string notFound = std::string("(error) ") + s.what + " not found at path=";
    EXPECT_GE(Lines(obs, notFound), 1u);
    for (const auto& l : obs.lines) {
      const size_t at = l.text.find(notFound);
      if (at != std::string::npos) {
        EXPECT_EQ(l.text.find(server.streamFolder(), at), std::string::npos) << l.text;
      }
    }
  }
}

// A success line for every audio value stored and none for a file refused (the testbed's files under
// 100 bytes) or a row that could not be stored (a backup without the steps' tables).
TEST(AudioSteps, AFileIsReportedExportedOnlyWhenItsRowWasStored) {
  ConfigServer server(5);
  {
    RecordingObserver obs;
    StepBench bench(server, &obs);
    RunAll(bench.form);
    bench.CloseBackup();
    for (const AudioStep& s : AudioSteps()) {
      SCOPED_TRACE(s.name);
      const size_t stored = StoredAudio(bench.mdb(), s);
      EXPECT_GT(stored, 0u);
      EXPECT_EQ(LinesStarting(obs, s.exported), stored);
    }
    EXPECT_GE(Lines(obs, "less than 100 bytes long"), 3u);
  }
  RecordingObserver obs;
  StepBench bench(server, &obs);
  const std::string other = bench.mdb() + ".messages.mdb";
  fs::copy_file(server.layout().root / "program" / "EmptyMessages.mdb", other, fs::copy_options::overwrite_existing);
  bench.form.dbBackup = BackupDatabase::Open(other);
  RunAll(bench.form);
  for (const AudioStep& s : AudioSteps()) EXPECT_EQ(LinesStarting(obs, s.exported), 0u) << s.name;
  EXPECT_EQ(Lines(obs, "Record complete."), 0u);
  EXPECT_EQ(Lines(obs, "User Complete."), 0u);
}

// A file larger than one value of the backup can hold (a sparse file: nothing of it is read) is left
// out with one line naming the limit and the file; its row is stored without it.
TEST(AudioSteps, AFileLargerThanAValueCanHoldIsLeftOutOfItsRow) {
  ConfigServer server(5);
  const std::string huge = server.streamFolder() + "huge.wav";
  std::ofstream(huge).close();
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(Module1::kMaxValueBytes + 1)), 0);
  NameAll(server, "huge.wav");
  RecordingObserver obs;
  StepBench bench(server, &obs);
  RunAll(bench.form);
  bench.CloseBackup();
  ExpectNoAudio(obs, bench.mdb());
  const size_t refused = Lines(obs, "more than the 1 GB (1073741823 bytes) one value of the backup database can "
                                    "hold.  Skipping pack: " + huge);
  EXPECT_GE(refused, AudioSteps().size());
  // Every user's row is there, each without its voice name.
  EXPECT_EQ(ExportTable(bench.mdb(), "Subscribers").rows.size(),
            QuerySqlite(server.directoryDb(), "SELECT * FROM vw_Subscriber").rows.size());
  EXPECT_EQ(Lines(obs, "      User Complete."), ExportTable(bench.mdb(), "Subscribers").rows.size());
}

// The stream-files folder is asked of the server once per run, not for every handler and question: a
// change of the setting during the run is not seen.
TEST(AudioSteps, TheStreamFolderIsAskedOncePerRun) {
  ConfigServer server(1);
  RecordingObserver obs;
  StepBench bench(server, &obs);
  ExportGreetingStreams(bench.form);
  server.Exec("UPDATE tbl_Configuration SET Value = '/nonexistent/streams' WHERE FullName = "
              "'System.SystemSetup.DirectoryDatabase.StreamFileLocation'");
  ExportInterviewers(bench.form);
  ExportCallHandlers_ZEM(bench.form, false);
  bench.CloseBackup();
  EXPECT_EQ(Lines(obs, "/nonexistent/streams"), 0u);
  for (const AudioStep& s : AudioSteps()) {
    if (s.table != std::string("InterviewQuestions") && s.table != std::string("CallHandlers")) continue;
    EXPECT_GT(StoredAudio(bench.mdb(), s), 0u) << s.name;
  }
}

}  // namespace
}  // namespace zy::mainrun::steps::testing
