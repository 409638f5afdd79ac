// The program as a hostile administrator meets it: killed during a long pack and at random moments,
// its output closed, two servers sharing one backup path, a damaged directory database. What the
// run log, the events, the backups and the exit code then hold.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>

#include "main/run/data.h"
#include "main/run/eventlog.h"
#include "main/run/form_main.h"
#include "main/run/logging.h"
#include "main/run/registry_api.h"
#include "main/run/settings.h"
#include "main/run/tests/e2e_util.h"
#include "testsupport/env.h"

namespace fs = std::filesystem;

namespace zy::mainrun {
namespace {

using testing::ComputerName;
using testing::InstallProgram;
using testing::KilledRun;
using testing::MakeTestServer;
using testing::ReadEvents;
using testing::ReadFile;
using testing::Reap;
using testing::RunFixture;
using testing::SilentRun;
using testing::Start;

// Whether the process holds the file open.
bool HoldsOpen(pid_t pid, const fs::path& file) {
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code e2;
    if (fs::read_symlink(e.path(), e2) == file) return true;
  }
  return false;
}

bool Exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string Connection() {
  return "Driver={SQL Server};server=" + ComputerName() + "\\QUORVELORVANE;database=OrvaneDirDb";
}

TEST_F(KilledRun, AKillDuringALongPackLeavesEveryLineBeforeIt) {
  // A user whose voice name is a large file of its own: no line comes while it is packed.
  const zy::testbed::ServerLayout layout = zy::testbed::LayoutFor(fx.root());
  std::string alias;
  {
    SourceRecordset rs;
    rs.Open("SELECT Alias FROM vw_Subscriber WHERE VoiceName IS NOT NULL", Connection(), SourceRecordset::Rows::Whole);
    for (; !rs.IsEOF() && alias.empty(); rs.MoveNext()) {
      const std::string a = rs.Text("Alias");
      if (!a.empty() && std::all_of(a.begin(), a.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        alias = a;
    }
    rs.Close();
  }
  ASSERT_FALSE(alias.empty());
  ASSERT_EQ(testing::Spawn({"sqlite3", layout.directoryDb.string(),
                            "UPDATE tbl_User SET VoiceName = 'large_voice_name.wav' WHERE Alias = '" + alias + "'"})
                .status,
            0);
  const fs::path big = layout.streamFolder / "large_voice_name.wav";
  {
    // A WAV header, then a long hole.
    std::ofstream out(big, std::ios::binary | std::ios::trunc);
    const uint8_t header[44] = {'R', 'I', 'F', 'F', 0xF4, 0xFF, 0xFF, 0x07, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                16,  0,   0,   0,   1,    0,    1,    0,    0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0,
                                2,   0,   16,  0,   'd',  'a',  't',  'a',  0xD0, 0xFF, 0xFF, 0x07};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
  }
  fs::resize_file(big, 128u << 20);
  const fs::path file = fs::canonical(big);

  const pid_t pid = Start({fx.programFolder() + "/PelvastExportZem12", "Silent"}, fx.root() + "/out");
  ASSERT_GT(pid, 0);
  bool packing = false;
  for (int i = 0; i < 120000 && !packing; ++i) {
    packing = HoldsOpen(pid, file);
    if (!packing) {
      if (Exited(pid)) break;
      usleep(500);
    }
  }
  ASSERT_TRUE(packing) << ReadFile(LogFile());
  // The run stands still in the pack: what the file holds now was written before it.
  kill(pid, SIGSTOP);
  const std::string log = ReadFile(LogFile());
  kill(pid, SIGKILL);
  EXPECT_EQ(Reap(pid), 128 + SIGKILL);
  EXPECT_NE(log.find(", Alias=" + alias + "\r\n"), std::string::npos) << log;
  const size_t user = log.find(", Alias=" + alias + "\r\n");
  EXPECT_NE(log.find(": [12 of 22] Export Susbscribers\r\n"), std::string::npos);
  EXPECT_NE(log.find(": " + std::string("      Exporting Base User Data\r\n"), user), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  EXPECT_TRUE(fs::exists(old));
}

TEST_F(KilledRun, KillsAtRandomMomentsLeaveEveryLineUpToTheKill) {
  // The tables a step fills, and the step's label: rows in a table mean its label was logged.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"VersionInfo", ": Starting export process at:"}, {"RoutingRules", ": [1 of 22] Export Routing Rules\r\n"},
      {"Switches", ": [2 of 22] Export "},           {"COS", ": [3 of 22] Export "},
      {"Locations", ": [4 of 22] Export "},          {"Subscribers", ": [12 of 22] Export "}};
  std::mt19937 rng(36);
  std::uniform_int_distribution<int> delayMs(0, 4000);
  int sawFolder = 0;
  for (int kill = 0; kill < 8; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    std::error_code ec;
    fs::remove_all(fx.programFolder() + "/logs", ec);
    for (const fs::path& f : BackupFolders())
      if (f != old) fs::remove_all(f);
    const int delay = delayMs(rng);
    const pid_t pid = Start({fx.programFolder() + "/PelvastExportZem12", "Silent"}, fx.root() + "/out");
    ASSERT_GT(pid, 0);
    usleep(static_cast<useconds_t>(delay) * 1000);
    ::kill(pid, SIGKILL);
    Reap(pid);
    const std::string logPath = LogFile();
    const std::string log = logPath.empty() ? std::string() : ReadFile(logPath);
    if (!log.empty()) {
      EXPECT_EQ(log.substr(log.size() - 2), "\r\n") << "a line cut in half";
    }
    std::vector<fs::path> made;
    for (const fs::path& f : BackupFolders())
      if (f != old) made.push_back(f);
    if (made.empty()) continue;
    ++sawFolder;
    // The folder is made after the log's first lines: they are on the disk.
    ASSERT_FALSE(log.empty()) << delay << " ms: a backup folder but an empty log";
    EXPECT_NE(log.find(": Backing up in silent mode\r\n"), std::string::npos) << log;
    // What the backup database holds was announced before it was written.
    for (auto& e : fs::directory_iterator(made[0])) {
      if (e.path().extension() != ".MDB") continue;
      try {
        auto db = BackupDatabase::Open(e.path().string());
        for (const auto& [table, label] : steps) {
          auto t = db->OpenRecordset(table);
          int32_t rows = 0;
          if (t->RecordCount() > 0)
            for (t->MoveFirst(); !t->IsEOF(); t->MoveNext()) ++rows;
          t->Close();
          if (rows > 0) {
            EXPECT_NE(log.find(label), std::string::npos) << table << " has rows\n" << log;
          }
          // Each stored user's row is followed by its line; the kill may fall between the two.
          if (table == "Subscribers") {
            EXPECT_LE(static_cast<size_t>(rows), Count(log, "      User Complete.\r\n") + 1) << log;
          }
        }
        db->Close();
      } catch (const RunFailure&) {
        // A database cut before its first pages reached the disk.
      }
    }
  }
  EXPECT_GT(sawFolder, 0) << "no kill came after the backup folder was made";
  EXPECT_TRUE(fs::exists(old));
}

TEST_F(SilentRun, AClosedOutputNeverEndsAFinishedBackup) {
  MakeServer(1);
  InstallProgram(fx);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // nobody reads what the run prints
  const pid_t pid = Start({fx.programFolder() + "/PelvastExportZem12", "Silent"}, fx.root() + "/out", fds[1]);
  close(fds[1]);
  ASSERT_GT(pid, 0);
  // The testbed's awkward rows are logged as errors: 1, never killed by the write (141).
  EXPECT_EQ(Reap(pid), kExitCompletedWithErrors);
  ASSERT_EQ(BackupFolders().size(), 1u);
  EXPECT_TRUE(modLogging::HoldsCompleteBackup(BackupFolders()[0].string()));
}

TEST_F(SilentRun, AnUnreadableDirectoryDatabaseIsNamedAsTheCause) {
  MakeServer(1);
  InstallProgram(fx);
  const fs::path db = zy::testbed::LayoutFor(fx.root()).directoryDb;
  const std::string kept = fx.root() + "/kept.sqlite";
  fs::copy_file(db, kept);
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "missing");
    fs::remove(db);
    if (damaged) std::ofstream(db) << std::string(8192, 'x');
    const testing::Spawned r = RunProgram();
    EXPECT_EQ(r.status, kExitEndedByStep) << r.err;
    EXPECT_NE(r.err.find("the directory database could not be read: "), std::string::npos) << r.err;
    const auto events = ReadEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().id, static_cast<DWORD>(kEventSilentRunFailed));
    EXPECT_NE(events.back().text.find("(cause: the directory database could not be read: "), std::string::npos)
        << events.back().text;
  }
  fs::copy_file(kept, db, fs::copy_options::overwrite_existing);
}

// Two machine roots, each a server of its own name, backing up into one shared folder.
TEST(SharedBackupPath, TwoServersTakeTurnsAndKeepEachOthersBackups) {
  RunFixture a;
  RunFixture b;
  const std::string shared = a.root() + "/share/";
  fs::create_directories(shared);
  std::string serverA;
  auto setUp = [&](const RunFixture& fx, const char* name) {
    zy::testsupport::ScopedEnv root("ZY_MACHINE_ROOT", fx.root());
    if (name != nullptr) {
      const std::string key = "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
      RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, key);
      RegistryAPI::SetStringValue(HKEY_LOCAL_MACHINE, key, "ComputerName", name);
    } else {
      serverA = ComputerName();
    }
    MakeTestServer(fx.root(), 1);
    InstallProgram(fx);
    testing::KeepStartPriority();
    RegistryAPI::SetStringValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, "BackupPath", shared);
    RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, "BackupsToSave", 2);
  };
  setUp(a, nullptr);
  setUp(b, "SERVERB");
  ASSERT_NE(serverA, "SERVERB");
  auto start = [&](const RunFixture& fx, const std::string& out) {
    zy::testsupport::ScopedEnv root("ZY_MACHINE_ROOT", fx.root());
    return Start({fx.programFolder() + "/PelvastExportZem12", "Silent"}, out);
  };
  // Each backup folder with the server its backup is of.
  auto backups = [&] {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& e : fs::directory_iterator(shared)) {
      if (!e.is_directory()) continue;
      const modLogging::BackupFolderState s = modLogging::InspectBackupFolder(e.path().string());
      EXPECT_TRUE(s.complete) << e.path();
      out.push_back({e.path().filename().string(), s.server});
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  auto servers = [&](const std::vector<std::pair<std::string, std::string>>& list) {
    std::vector<std::string> out;
    for (const auto& f : list) out.push_back(f.second);
    return out;
  };

  // Started together: one waits for the other, each gets its own folder.
  const pid_t first = start(a, a.root() + "/out1");
  const pid_t second = start(b, b.root() + "/out2");
  EXPECT_EQ(Reap(first), kExitCompletedWithErrors) << ReadFile(a.root() + "/out1.err");
  EXPECT_EQ(Reap(second), kExitCompletedWithErrors) << ReadFile(b.root() + "/out2.err");
  auto now = backups();
  ASSERT_EQ(now.size(), 2u);
  auto names = servers(now);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{std::min(serverA, std::string("SERVERB")), std::max(serverA, std::string("SERVERB"))}));

  // A again, with a keep of 2: B's backup does not count toward A's two.
  EXPECT_EQ(Reap(start(a, a.root() + "/out3")), kExitCompletedWithErrors);
  const auto three = backups();
  ASSERT_EQ(three.size(), 3u);
  // And once more: A's oldest goes, B's stays.
  EXPECT_EQ(Reap(start(a, a.root() + "/out4")), kExitCompletedWithErrors);
  now = backups();
  ASSERT_EQ(now.size(), 3u);
  names = servers(now);
  EXPECT_EQ(std::count(names.begin(), names.end(), "SERVERB"), 1);
  for (const auto& f : three)
    if (f.second == "SERVERB") {
      EXPECT_NE(std::find(now.begin(), now.end(), f), now.end()) << f.first;
    }
}

}  // namespace
}  // namespace zy::mainrun
