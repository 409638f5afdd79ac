// The run's life from its lock to its clean-up, with a small step table of its own: old backups go
// only after a complete run whose files are on the disk, one run per backup folder, a stopped run
// ends through its failure path, and the real cause of a failure is told.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "main/run/data.h"
#include "main/run/disk_sync.h"
#include "main/run/eventlog.h"
#include "main/run/form_main.h"
#include "main/run/frame.h"
#include "main/run/logging.h"
#include "main/run/orvane_messages.h"
#include "main/run/registry_api.h"
#include "main/run/tests/run_test_util.h"
#include "platform/os/eventlog.h"
#include "platform/os/handle.h"
#include "platform/os/machine_info.h"
#include "platform/os/sync.h"
#include "testsupport/env.h"
#include "testsupport/eventually.h"
#include "testsupport/scoped.h"
#include "testsupport/spawn.h"

namespace fs = std::filesystem;

namespace zy::mainrun {
namespace {

using testing::ReadEvents;
using testing::ReadFile;
using testing::RecordingObserver;
using testing::RunFixture;

ExportStep Step(std::function<void(frmMain&)> proc) {
  ExportStep s;
  s.n = 1;
  s.label = "[1 of 1] Test step";
  s.proc = std::move(proc);
  return s;
}

// Whether this process holds the file open.
bool OpenHere(const std::string& path) {
  std::error_code ec;
  const fs::path want = fs::canonical(path, ec);
  for (auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code e2;
    if (fs::read_symlink(e.path(), e2) == want) return true;
  }
  return false;
}

class RunLifecycle : public ::testing::Test {
 protected:
  RunFixture fx;
  RecordingObserver obs;
  std::string backups;

  void SetUp() override {
    const fs::path stage = zy::testsupport::BuildDir() / "stage" / "bin";
    for (const char* t : {"emptydb.mdb", "EmptyMessages.mdb"}) fs::copy_file(stage / t, fs::path(fx.programFolder()) / t);
    backups = fx.root() + "/backups/";
    fs::create_directories(backups);
  }
  void TearDown() override {
    DiskSync::SetObserverForTesting(nullptr);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
  }

  // One run with the given steps; its exit code. The form is kept for a look afterwards.
  int Run(std::vector<ExportStep> steps, const std::string& keep = "1", bool silent = true) {
    form_ = std::make_unique<frmMain>(fx.App(), &obs);
    form_->bSilentMode = silent;
    form_->options.txtDatabasePath = backups;
    form_->settingsForm.SetBackupsToSave(keep);
    form_->lRowPauseMs = 0;
    form_->steps = std::move(steps);
    try {
      form_->RunExport();
    } catch (const ProgramEnd& e) {
      return e.exitCode;
    }
    return -1;
  }
  frmMain& form() { return *form_; }
  // Gives the last run's folder another stamp, as if it had run on another day.
  void Age(const std::string& stamp) {
    std::string folder = form_->strRunFolder;
    folder.pop_back();
    fs::rename(folder, backups + "PELVAST_Backup_" + stamp);
  }
  std::vector<std::string> Folders() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(backups))
      if (e.is_directory()) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Log() { return ReadFile(form_->log.strLogFilePath); }

  std::unique_ptr<frmMain> form_;
};

const ExportStep kGoodStep = Step([](frmMain& f) { modLogging::LogMessage(f, "      copied"); });
const ExportStep kEmptySource = Step([](frmMain& f) {
  Module1::EndRunByStep(f, "No routing rules found in the local database!  Run Triskan prior to running export.", false);
});

TEST_F(RunLifecycle, FailedRunsDeleteNoBackupAndNeverCountTowardTheNumberKept) {
  ASSERT_EQ(Run({kGoodStep}), kExitOk);
  Age("200101_00_00_00");
  // Five nights with the directory database down, with a keep of one.
  for (int night = 2; night <= 6; ++night) {
    ASSERT_EQ(Run({kGoodStep, kEmptySource}), kExitEndedByStep);
    EXPECT_TRUE(fs::exists(backups + "PELVAST_Backup_200101_00_00_00")) << night;
    Age("20010" + std::to_string(night) + "_00_00_00");
  }
  // A run ended by the user's exit, or any other end before the last step, is the same.
  ASSERT_EQ(Run({Step([](frmMain& f) { Module1::ExitApplication(f, kExitUserExit); })}), kExitUserExit);
  EXPECT_TRUE(fs::exists(backups + "PELVAST_Backup_200101_00_00_00"));
  Age("200107_00_00_00");

  // The next complete run replaces the good one. The failed folders never counted; being older than a
  // complete backup, they can never be restored and go with it.
  ASSERT_EQ(Run({kGoodStep}), kExitOk);
  const std::string current = fs::path(form().strRunFolder).parent_path().filename().string();
  EXPECT_EQ(Folders(), (std::vector<std::string>{current}));
  // The run said at its start what the unfinished runs had left.
  const std::string log = Log();
  for (int night = 2; night <= 7; ++night)
    EXPECT_NE(log.find(": (warning) the backup folder " + backups + "PELVAST_Backup_20010" + std::to_string(night) +
                       "_00_00_00 holds no complete backup"),
              std::string::npos)
        << log;
}

TEST_F(RunLifecycle, TheBackupReachesTheDiskBeforeAnOldOneIsDeleted) {
  ASSERT_EQ(Run({kGoodStep}), kExitOk);
  Age("200101_00_00_00");
  const std::string old = backups + "PELVAST_Backup_200101_00_00_00";
  struct Sync {
    std::string path;
    bool stillOpen, oldThere;
  };
  std::vector<Sync> syncs;
  DiskSync::SetObserverForTesting(
      [&](const std::string& p) { syncs.push_back({p, !fs::is_directory(p) && OpenHere(p), fs::exists(old)}); });
  // A step that makes a message backup file, as step 22 does.
  ASSERT_EQ(Run({kGoodStep, Step([](frmMain& f) { modOrvaneMessages::StartNewMessageFile(f); })}), kExitOk);
  const std::string folder = form().strRunFolder.substr(0, form().strRunFolder.size() - 1);
  const std::vector<std::string> expected = {form().strMessageDBPath, folder, form().strBackupDBPath, folder,
                                             backups.substr(0, backups.size() - 1)};
  ASSERT_EQ(syncs.size(), expected.size());
  for (size_t i = 0; i < syncs.size(); ++i) {
    EXPECT_EQ(syncs[i].path, expected[i]) << i;
    EXPECT_FALSE(syncs[i].stillOpen) << syncs[i].path << " is synced after it is closed";
    EXPECT_TRUE(syncs[i].oldThere) << syncs[i].path << " is synced before the old backup goes";
  }
  EXPECT_FALSE(fs::exists(old));
  // The clean-up's lines stay in the log file after the packed copy.
  EXPECT_NE(Log().find("Export complete.  Done at:"), std::string::npos);
}

TEST_F(RunLifecycle, ASecondRunOnTheSameBackupFolderIsRefused) {
  // Another run holds the folder: its lock, taken in another thread, as a second process would.
  std::atomic<int> state{0};
  std::thread other([&] {
    HANDLE h = CreateMutexA(nullptr, FALSE, Module1::BackupFolderMutexName(fx.root() + "/./backups").c_str());
    WaitForSingleObject(h, INFINITE);
    state = 1;
    while (state != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ReleaseMutex(h);
    CloseHandle(h);
  });
  while (state != 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  const std::string refused = "Another backup run is using the backup folder " + backups + "; this run was not started.";
  EXPECT_EQ(Run({kGoodStep}), kExitBackupFolderInUse);
  EXPECT_TRUE(Folders().empty());
  EXPECT_FALSE(fs::exists(fx.programFolder() + "/logs"));  // the other run's log is left alone
  const auto events = ReadEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, static_cast<DWORD>(kEventSilentRunFailed));
  EXPECT_EQ(events[0].text, refused);

  // An interactive run says so and leaves the window as it was.
  EXPECT_EQ(Run({kGoodStep}, "1", false), -1);
  EXPECT_EQ(obs.messages.back(), refused);

  state = 2;
  other.join();
  EXPECT_EQ(Run({kGoodStep}), kExitOk);
}

TEST_F(RunLifecycle, SigtermSighupAndSigintEndASilentRunThroughItsFailurePath) {
  ASSERT_EQ(Run({kGoodStep}), kExitOk);
  Age("200101_00_00_00");
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    const int code = Run({Step([sig](frmMain& f) {
                           std::raise(sig);
                           modLogging::LogMessage(f, "      the line during which the signal came");
                           modLogging::LogMessage(f, "      never written");
                         }),
                          kGoodStep});
    EXPECT_EQ(code, kExitStopped) << sig;
    const std::string name = sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "SIGINT";
    const std::string log = Log();
    EXPECT_NE(log.find("the line during which the signal came\r\n"), std::string::npos);
    EXPECT_NE(log.find(": (error) the run was stopped by " + name + " before its end\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("never written"), std::string::npos);
    EXPECT_EQ(log.find("copied"), std::string::npos);
    EXPECT_EQ(ReadEvents().back().id, static_cast<DWORD>(kEventSilentRunFailed));
    EXPECT_EQ(ReadEvents().back().text, "(error) the run was stopped by " + name + " before its end");
    EXPECT_TRUE(fs::exists(backups + "PELVAST_Backup_200101_00_00_00"));
  }
}

TEST_F(RunLifecycle, ARunThatBeganAndNeverEndedIsReportedAtTheNextStart) {
  ASSERT_EQ(Run({kGoodStep}), kExitOk);
  Age("200101_00_00_00");
  // A run killed after its start event and its folder, as SIGKILL or a power cut leaves it.
  EventLogWriter().WriteEvent(kEventSilentRunBegins);
  fs::create_directories(backups + "PELVAST_Backup_200102_00_00_00");
  ASSERT_EQ(Run({kGoodStep}, "5"), kExitOk);
  const std::string log = Log();
  const std::string never = ": (warning) the run that began at ";
  const std::string folder =
      ": (warning) the backup folder " + backups + "PELVAST_Backup_200102_00_00_00 holds no complete backup";
  EXPECT_NE(log.find(never), std::string::npos) << log;
  EXPECT_NE(log.find(folder), std::string::npos) << log;
  EXPECT_EQ(form().log.lErrorCount, 0);
  std::vector<std::string> said;
  for (const auto& e : ReadEvents())
    if (e.id == static_cast<DWORD>(kEventEarlierRunUnfinished)) said.push_back(e.text);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].rfind("(warning) the run that began at ", 0), 0u) << said[0];
  EXPECT_EQ(said[1].rfind("(warning) the backup folder ", 0), 0u) << said[1];
  // The complete run cleared the folder it could never restore; the next run has nothing to report.
  EXPECT_FALSE(fs::exists(backups + "PELVAST_Backup_200102_00_00_00"));
  EXPECT_TRUE(fs::exists(backups + "PELVAST_Backup_200101_00_00_00"));
  ASSERT_EQ(Run({kGoodStep}, "5"), kExitOk);
  EXPECT_EQ(Log().find(": (warning)"), std::string::npos) << Log();
}

// One second of today (the clean-up of old logs measures their age against the clock), the same at
// every call.
std::tm FixedSecond() {
  static const std::tm kSecond = [] {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    t.tm_hour = 12;
    t.tm_min = 30;
    t.tm_sec = 58;
    t.tm_isdst = -1;
    std::mktime(&t);
    return t;
  }();
  return kSecond;
}

// Runs that start in the same second each keep a log of their own: the second run takes the next
// second's name, also when the first one's log is another process's file it has never seen.
TEST_F(RunLifecycle, RunsInOneSecondKeepALogEach) {
  const zy::testsupport::ScopedSetter<std::tm (*)()> clock(SetLocalClockForTest, FixedSecond, nullptr);
  std::vector<std::string> names;  // the log names of this second and the next three
  for (std::tm t = FixedSecond(); names.size() < 4; AddOneSecond(t))
    names.push_back(fx.programFolder() + "/logs/" + Module1::LogFileName("PelvastExportZem12", t));
  // The first run fails within its second (no template: exit 6), the second one ends well.
  fs::rename(fx.programFolder() + "/emptydb.mdb", fx.root() + "/emptydb.mdb");
  EXPECT_EQ(Run({kGoodStep}), kExitBackupDatabaseFailed);
  EXPECT_EQ(form().log.strLogFilePath, names[0]);
  fs::rename(fx.root() + "/emptydb.mdb", fx.programFolder() + "/emptydb.mdb");
  ASSERT_EQ(Run({kGoodStep}), kExitOk);
  EXPECT_EQ(form().log.strLogFilePath, names[1]);
  // Another process made the next name first: its file is left as it is.
  std::ofstream(names[2]) << "another run's log\r\n";
  ASSERT_EQ(Run({kGoodStep}), kExitOk);
  EXPECT_EQ(form().log.strLogFilePath, names[3]);

  const std::string rule(64, '=');
  const std::string failed = ReadFile(names[0]);
  EXPECT_EQ(failed.rfind(rule + "\r\nRunning PelvastExportZem12", 0), 0u) << failed;
  EXPECT_NE(failed.find(": connection to DB failed.\r\n"), std::string::npos) << failed;
  for (const std::string& name : {names[1], names[3]}) {
    const std::string log = ReadFile(name);
    EXPECT_EQ(log.rfind(rule + "\r\nRunning PelvastExportZem12", 0), 0u) << log;
    EXPECT_NE(log.find(": Export complete.  Closing Databases.\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("connection to DB failed"), std::string::npos) << log;
  }
  EXPECT_EQ(ReadFile(names[2]), "another run's log\r\n");
}

// After a killed unattended run, windowed runs (which write no start or end event of their own) warn
// of it once, not at every start until an unattended run ends.
TEST_F(RunLifecycle, ARunThatNeverEndedIsReportedOnce) {
  EventLogWriter().WriteEvent(kEventSilentRunBegins);
  const std::string never = ": (warning) the run that began at ";
  ASSERT_EQ(Run({kGoodStep}, "5", false), kExitOk);
  EXPECT_NE(Log().find(never), std::string::npos) << Log();
  EXPECT_EQ(form().log.lWarningCount, 1);
  ASSERT_EQ(Run({kGoodStep}, "5", false), kExitOk);
  EXPECT_EQ(Log().find(never), std::string::npos) << Log();
  EXPECT_EQ(form().log.lWarningCount, 0);
  // An unattended run has nothing to report either; one killed later is reported again.
  ASSERT_EQ(Run({kGoodStep}, "5"), kExitOk);
  EXPECT_EQ(Log().find(never), std::string::npos) << Log();
  EventLogWriter().WriteEvent(kEventSilentRunBegins);
  ASSERT_EQ(Run({kGoodStep}, "5", false), kExitOk);
  EXPECT_NE(Log().find(never), std::string::npos) << Log();
}

// Run as a child of the tests below only: a silent run of another process that has begun on the
// backup folder it is given (its lock held, its event 1 written) and goes on until it is killed.
TEST(RunLifecycleChild, BeginsAndGoesOn) {
  const char* folder = std::getenv("ZY_RUN_CHILD_BACKUPS");
  if (folder == nullptr) GTEST_SKIP() << "the child of the tests of a run that goes on beside others";
  const zy::UniqueHandle lock(CreateMutexA(nullptr, FALSE, Module1::BackupFolderMutexName(folder).c_str()));
  ASSERT_EQ(WaitForSingleObject(lock.get(), 0), WAIT_OBJECT_0);
  EventLogWriter().WriteEvent(kEventSilentRunBegins);
  std::ofstream(std::string(folder) + "/begun") << "begun";
  // Bounded, should the test that kills it fail first.
  for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::_Exit(1);
}

class OtherRun : public RunLifecycle {
 protected:
  // Starts the other run on the backup folder and waits until it has begun: its run id.
  std::string Begin(const std::string& folder) {
    zy::testsupport::SpawnOptions options;
    options.set = {"ZY_RUN_CHILD_BACKUPS=" + folder};
    options.output = fx.root() + "/child.out";
    options.error = options.output;
    child_ = zy::testsupport::Spawn({zy::testsupport::SelfProgram(), "--gtest_filter=RunLifecycleChild.BeginsAndGoesOn"},
                                    options);
    EXPECT_GT(child_, 0);
    EXPECT_TRUE(zy::testsupport::Eventually([&] { return fs::exists(folder + "/begun"); }))
        << ReadFile(fx.root() + "/child.out");
    for (const auto& e : ReadEvents())
      if (e.id == static_cast<DWORD>(kEventSilentRunBegins)) return e.data;
    return {};
  }
  void Kill() {
    ::kill(child_, SIGKILL);
    EXPECT_EQ(zy::testsupport::Wait(child_), 128 + SIGKILL);
    child_ = -1;
  }
  void TearDown() override {
    if (child_ > 0) Kill();
    RunLifecycle::TearDown();
  }
  // The reports of runs that never ended: the run ids they name.
  static std::vector<std::string> Reported() {
    std::vector<std::string> out;
    for (const auto& e : ReadEvents())
      if (e.id == static_cast<DWORD>(kEventEarlierRunUnfinished) && e.text.rfind(kUnfinishedRunReport, 0) == 0)
        out.push_back(e.data);
    return out;
  }
  pid_t child_ = -1;
  const std::string never_ = ": (warning) the run that began at ";
};

// Begin, a refused run (exit 10), kill: the refusal closed only its own run, so the next run reports
// the killed one, by its id.
TEST_F(OtherRun, ARefusedRunLeavesARunThatGoesOnOpen) {
  const std::string other = Begin(backups);
  ASSERT_FALSE(other.empty());
  EXPECT_EQ(Run({kGoodStep}), kExitBackupFolderInUse);
  const auto events = ReadEvents();
  ASSERT_EQ(events.back().id, static_cast<DWORD>(kEventSilentRunFailed));
  EXPECT_NE(events.back().data, other);
  Kill();
  ASSERT_EQ(Run({kGoodStep}, "5"), kExitOk);
  EXPECT_NE(Log().find(never_), std::string::npos) << Log();
  EXPECT_EQ(Reported(), std::vector<std::string>{other});
}

// Begin, a windowed run and a silent run on another backup folder while it goes on, kill: neither
// reported it (it was going) nor closed it, so the next run reports it, once.
TEST_F(OtherRun, AWindowedRunAndARunOnAnotherFolderLeaveARunThatGoesOnOpen) {
  const std::string other = Begin(backups);
  ASSERT_FALSE(other.empty());
  backups = fx.root() + "/other-backups/";
  fs::create_directories(backups);
  ASSERT_EQ(Run({kGoodStep}, "5", false), kExitOk);
  EXPECT_EQ(Log().find(never_), std::string::npos) << Log();
  ASSERT_EQ(Run({kGoodStep}, "5"), kExitOk);
  EXPECT_EQ(Log().find(never_), std::string::npos) << Log();
  EXPECT_TRUE(Reported().empty());
  Kill();
  ASSERT_EQ(Run({kGoodStep}, "5", false), kExitOk);
  EXPECT_NE(Log().find(never_), std::string::npos) << Log();
  ASSERT_EQ(Run({kGoodStep}, "5"), kExitOk);
  EXPECT_EQ(Log().find(never_), std::string::npos) << Log();
  EXPECT_EQ(Reported(), std::vector<std::string>{other});
}

// A run is going only while its own process runs on this boot. The begin events of a run whose
// process id now belongs to another process (its start differs) and of a run of an earlier boot (a
// process of the same id and start on this one is another) are reported; the run that goes on is not.
TEST_F(OtherRun, ARunWhoseProcessIdWasTakenOrWhoseBootEndedIsReported) {
  const std::string going = Begin(backups);
  const auto parts = [&] {
    std::vector<std::string> out;
    std::istringstream in(going);
    for (std::string p; std::getline(in, p, '/');) out.push_back(p);
    return out;
  }();
  ASSERT_EQ(parts.size(), 4u) << going;
  const std::string pidTaken = parts[0] + "/" + parts[1] + "/" + parts[2] + "1/" + parts[3];
  const std::string earlierBoot = std::string(parts[0].size(), '0') + "/" + parts[1] + "/" + parts[2] + "/" + parts[3];
  ASSERT_NE(earlierBoot, going);
  const zy::UniqueHandle source(RegisterEventSourceW(nullptr, u"PELVASTBackup"));
  ASSERT_TRUE(source);
  for (const std::string& run : {pidTaken, earlierBoot})
    ASSERT_TRUE(ReportEventW(source.get(), EVENTLOG_INFORMATION_TYPE, 0, kEventSilentRunBegins, nullptr, 0,
                             static_cast<DWORD>(run.size()), nullptr, const_cast<char*>(run.data())));
  backups = fx.root() + "/other-backups/";
  fs::create_directories(backups);
  ASSERT_EQ(Run({kGoodStep}, "5"), kExitOk);
  auto reported = Reported();
  std::sort(reported.begin(), reported.end());
  auto expected = std::vector<std::string>{pidTaken, earlierBoot};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(reported, expected);
}

// The backup folder's lock is the folder's, however its path is written: with or without a closing
// separator, through "." or a link, there or not yet made.
TEST_F(RunLifecycle, EveryWayOfWritingABackupFolderNamesOneLock) {
  fs::create_directory_symlink(backups, fx.root() + "/link");
  const std::vector<std::vector<std::string>> same = {
      {fx.root() + "/backups", fx.root() + "/backups/", fx.root() + "/./backups", fx.root() + "/link/"},
      {fx.root() + "/not-yet", fx.root() + "/not-yet/", fx.root() + "/not-yet//"},
  };
  for (const auto& paths : same)
    for (const std::string& p : paths)
      EXPECT_EQ(Module1::BackupFolderMutexName(p), Module1::BackupFolderMutexName(paths[0])) << p;
  EXPECT_NE(Module1::BackupFolderMutexName(same[0][0]), Module1::BackupFolderMutexName(same[1][0]));
}

// The VersionInfo row names the machine twice, the user who ran the backup and the machine's domain,
// each in its own column; rows a template brings along are deleted first, so one row is left.
TEST_F(RunLifecycle, VersionInfoHoldsOneRowWithTheMachinesFacts) {
  {
    auto templ = BackupDatabase::Open(fx.programFolder() + "/emptydb.mdb");
    auto rows = templ->OpenRecordset("VersionInfo");
    for (const char* stale : {"stale one", "stale two"}) {
      rows->AddNew();
      rows->SetValue("OrvaneServerName", Var::Text(stale));
      rows->SetValue("UserName", Var::Text(stale));
      rows->SetValue("DomainName", Var::Text(stale));
      rows->Update();
    }
    rows->Close();
    templ->Close();
  }
  const std::string computerKey = "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
  const std::string tcpipKey = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
  RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, computerKey);
  RegistryAPI::SetStringValue(HKEY_LOCAL_MACHINE, computerKey, "ComputerName", "PELVASTHOST");
  RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, tcpipKey);
  RegistryAPI::SetStringValue(HKEY_LOCAL_MACHINE, tcpipKey, "Domain", "PELVASTDOMAIN");
  char user[256];
  DWORD size = sizeof user;
  ASSERT_TRUE(GetUserNameA(user, &size));
  ASSERT_NE(std::string(user), "PELVASTDOMAIN");

  ASSERT_EQ(Run({kGoodStep}), kExitOk);
  auto db = BackupDatabase::Open(form().strBackupDBPath);
  auto rows = db->OpenRecordset("VersionInfo");
  ASSERT_EQ(rows->RecordCount(), 1);
  rows->MoveFirst();
  EXPECT_EQ(rows->Value("OrvaneServerName").ToText(), "PELVASTHOST");
  EXPECT_EQ(rows->Value("UserName").ToText(), user);
  EXPECT_EQ(rows->Value("DomainName").ToText(), "PELVASTDOMAIN");
  EXPECT_EQ(rows->Value("BackedUpServerName").ToText(), "PELVASTHOST");
  EXPECT_FALSE(rows->Value("LogFileZIP").IsNull());
}

// A step that found a source empty says so on standard error, as the run's other ends say theirs.
TEST_F(RunLifecycle, AnEmptySourceSaysWhyOnStandardError) {
  ::testing::internal::CaptureStderr();
  const int code = Run({kGoodStep, kEmptySource});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, kExitEndedByStep);
  EXPECT_EQ(err,
            "PelvastExportZem12: No routing rules found in the local database!  Run Triskan prior to running export.\n");
}

TEST_F(RunLifecycle, AnUnreadableTemplateNamesItsCause) {
  std::ofstream(fx.programFolder() + "/emptydb.mdb", std::ios::trunc) << "not a database at all";
  EXPECT_EQ(Run({kGoodStep}), kExitBackupDatabaseFailed);
  const std::string log = Log();
  const size_t failed = log.find(": connection to DB failed.\r\n");
  ASSERT_NE(failed, std::string::npos) << log;
  EXPECT_NE(log.find(": (error) cause: " + form().strBackupDBPath + ": ", failed), std::string::npos) << log;
}

TEST_F(RunLifecycle, AFileThatCannotGrowKeepsTheOldBackupsAndNamesTheSystemsReason) {
  ASSERT_EQ(Run({kGoodStep}), kExitOk);
  Age("200101_00_00_00");
  // Writes past the template's size fail as on a full disk (EFBIG in place of ENOSPC).
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  limit.rlim_cur = fs::file_size(fx.programFolder() + "/emptydb.mdb");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const int code = Run({kGoodStep});
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(code, kExitVersionInfoFailed);
  EXPECT_TRUE(fs::exists(backups + "PELVAST_Backup_200101_00_00_00"));
  const std::string log = Log();
  const size_t aborted = log.find(": (error) opening version info table... aborting\r\n");
  ASSERT_NE(aborted, std::string::npos) << log;
  EXPECT_NE(log.find(std::string(": (error) cause: ") , aborted), std::string::npos) << log;
  EXPECT_NE(log.find(std::strerror(EFBIG), aborted), std::string::npos) << log;
}

// The backup path on a small tmpfs of its own, as a backup disk that fills up. Skipped where a file
// system cannot be mounted (CI runs as root, so it can).
class FullDisk : public RunLifecycle {
 protected:
  void SetUp() override {
    RunLifecycle::SetUp();
    if (::mount("tmpfs", backups.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(backups.c_str(), MNT_DETACH);
    RunLifecycle::TearDown();
  }
  void Resize(const char* size) {
    ASSERT_EQ(::mount("tmpfs", backups.c_str(), "tmpfs", MS_REMOUNT, (std::string("size=") + size).c_str()), 0)
        << std::strerror(errno);
  }
  bool mounted_ = false;
};

TEST_F(FullDisk, EndsTheRunWithItsCodeAndCauseAndTheNextCompleteRunClearsUp) {
  const std::string nospace = std::strerror(ENOSPC);
  ASSERT_EQ(Run({kGoodStep}, "5"), kExitOk);
  Age("200101_00_00_00");
  const std::string good = backups + "PELVAST_Backup_200101_00_00_00";

  // Rows larger than the disk: the first write that fails ends the run.
  const ExportStep fill = Step([](frmMain& f) {
    StepGuard g(f, "ExportSubscribers_ZEM");
    std::unique_ptr<TargetTable> t;
    g.Do([&] { t = f.dbBackup->OpenRecordset("Subscribers"); });
    const std::vector<uint8_t> chunk(64 * 1024, 0x5A);
    for (int row = 0; row < 200 && t; ++row) {
      g.Do([&] {
        t->AddNew();
        t->AppendChunk("VoiceName", chunk.data(), chunk.size());
        t->Update();
      });
    }
  });
  ::testing::internal::CaptureStderr();
  int code = Run({fill, kGoodStep}, "5");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, kExitDiskFull);
  EXPECT_NE(err.find("the backup disk is full: "), std::string::npos) << err;
  EXPECT_NE(err.find(nospace), std::string::npos) << err;
  std::string log = Log();
  EXPECT_NE(log.find(": (error) the backup disk is full, the run ends here: "), std::string::npos) << log;
  size_t failures = 0;
  for (size_t at = log.find("in procedure ExportSubscribers_ZEM"); at != std::string::npos;
       at = log.find("in procedure ExportSubscribers_ZEM", at + 1))
    ++failures;
  EXPECT_EQ(failures, 1u) << log;
  EXPECT_EQ(log.find("copied"), std::string::npos) << "the run went on after the disk was full";
  EXPECT_EQ(ReadEvents().back().id, static_cast<DWORD>(kEventSilentRunFailed));
  EXPECT_NE(ReadEvents().back().text.find(nospace), std::string::npos) << ReadEvents().back().text;
  EXPECT_TRUE(modLogging::HoldsCompleteBackup(good));
  Age("200102_00_00_00");

  // Fuller still: the template's copy fails, and its failure is the cause.
  Resize("2m");
  {
    std::ofstream filler(backups + "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  fs::resize_file(backups + "filler", fs::file_size(backups + "filler") - 64 * 1024);
  ::testing::internal::CaptureStderr();
  code = Run({kGoodStep}, "5");
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, kExitDiskFull);
  EXPECT_NE(err.find(" could not be copied to "), std::string::npos) << err;
  log = Log();
  EXPECT_NE(log.find("the template " + fx.programFolder() + "/emptydb.mdb could not be copied to "), std::string::npos) << log;
  EXPECT_NE(log.find(nospace), std::string::npos) << log;
  EXPECT_TRUE(modLogging::HoldsCompleteBackup(good));
  Age("200103_00_00_00");

  // Room again: the next complete run keeps the good backup and deletes what could never be restored.
  fs::remove(backups + "filler");
  Resize("16m");
  ASSERT_EQ(Run({kGoodStep}, "5"), kExitOk);
  const std::string current = fs::path(form().strRunFolder).parent_path().filename().string();
  EXPECT_EQ(Folders(), (std::vector<std::string>{"PELVAST_Backup_200101_00_00_00", current}));
}

TEST_F(RunLifecycle, AFullLogFolderSaysWhy) {
  const std::string logs = fx.programFolder() + "/logs";
  fs::create_directories(logs);
  if (::mount("tmpfs", logs.c_str(), "tmpfs", 0, "size=4k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{logs};
  {
    std::ofstream filler(logs + "/filler", std::ios::binary);
    const std::string block(512, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  ::testing::internal::CaptureStderr();
  const int code = Run({kGoodStep}, "5");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The backup itself is made, but without its log it is not complete: that is an error of the run.
  EXPECT_EQ(code, kExitCompletedWithErrors);
  const std::string why = "the run log " + form().log.strLogFilePath + " could not be written (" +
                          std::strerror(ENOSPC) + ")";
  EXPECT_NE(err.find(why), std::string::npos) << err;
  bool said = false;
  for (const auto& e : ReadEvents())
    said = said || (e.id == static_cast<DWORD>(kEventSilentRunFailed) && e.text.find(why) != std::string::npos);
  EXPECT_TRUE(said);

  // Every step of that run ran: its backup is whole, and no later complete run takes it for one that
  // did not complete.
  Age("200101_00_00_00");
  ASSERT_EQ(::umount2(logs.c_str(), MNT_DETACH), 0);
  ASSERT_EQ(Run({kGoodStep}, "5"), kExitOk);
  const std::string current = fs::path(form().strRunFolder).parent_path().filename().string();
  EXPECT_EQ(Folders(), (std::vector<std::string>{"PELVAST_Backup_200101_00_00_00", current}));
}

}  // namespace
}  // namespace zy::mainrun
