// The message backup of one user at a time: alias checks, the export script's start, wait and
// time-out, its diagnostics, the work folder, the rows and the roll-over to a new file.
#include "main/run/orvane_messages.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "main/run/call_external_app.h"
#include "main/run/data.h"
#include "main/run/form_main.h"
#include "main/run/registry_api.h"
#include "main/run/settings.h"
#include "main/run/tests/messages_test_util.h"
#include "main/run/tests/run_test_util.h"
#include "testbed/messages.h"
#include "platform/base/text.h"
#include "platform/os/os_owners.h"
#include "testsupport/env.h"
#include "testsupport/eventually.h"
#include "testsupport/scoped.h"

namespace fs = std::filesystem;

namespace zy::mainrun {
namespace {

using testing::ReadFile;
using testing::RecordingObserver;
using testing::RunFixture;

class MessageBackupTest : public ::testing::Test {
 protected:
  RunFixture fx;
  RecordingObserver observer;
  std::unique_ptr<frmMain> form;
  std::string backupFolder, exportFolder, workFolder;

  void SetUp() override {
    form = std::make_unique<frmMain>(fx.App(), &observer);
    form->lRowPauseMs = 0;
    backupFolder = fx.root() + "/Backups/run";
    fs::create_directories(backupFolder);
    form->strMessageDBPath = backupFolder + "/OrvaneMessage_Backup_first.MDB";
    exportFolder = fx.programFolder() + "/JovExport";
    workFolder = fx.programFolder() + "/SubMsgTemp";
    fs::create_directories(exportFolder);
    const fs::path stage = zy::testsupport::BuildDir() / "stage" / "bin";
    fs::copy_file(stage / "EmptyMessages.mdb", fx.programFolder() + "/EmptyMessages.mdb");
  }
  void TearDown() override { modOrvaneMessages::CloseMessageFile(); }

  void UseStandIn() {
    const fs::path stage = zy::testsupport::BuildDir() / "stage" / "bin";
    fs::copy_file(zy::testsupport::BuildDir() / "stage" / "testbed" / "CallExportStandIn.sh", exportFolder + "/CallExport.sh",
                  fs::copy_options::overwrite_existing);
  }
  // A script of the test's own in place of the stand-in.
  void UseScript(const std::string& body) {
    const std::string path = exportFolder + "/CallExport.sh";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  void SetSetting(const char* name, int32_t value) {
    RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, Module1::kSettingsKey);
    RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, name, value);
  }
  // Logged lines holding the text.
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& l : observer.lines) n += l.text.find(text) != std::string::npos;
    return n;
  }
  // The text of the first logged line holding the text, from the text on ("" when none).
  std::string From(const std::string& text) const {
    for (const auto& l : observer.lines)
      if (const size_t at = l.text.find(text); at != std::string::npos) return l.text.substr(at);
    return "";
  }
  std::vector<std::string> WorkFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(workFolder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<testbed::FixtureMessage> WriteFixtures(const std::string& alias, uint64_t firstKind, int count) {
    std::vector<testbed::FixtureMessage> out;
    const fs::path folder = testbed::MessageFolder(fx.root(), alias);
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
      auto m = testbed::MakeMessage(alias, "{OBJ}", firstKind + static_cast<uint64_t>(i), 500, 7);
      m.file = folder / (m.id + ".eml");
      std::ofstream(m.file, std::ios::binary) << m.bytes;
      out.push_back(std::move(m));
    }
    return out;
  }
};

TEST_F(MessageBackupTest, AliasFromAddress) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ab@x.test", "ab"},       {"first.last@x.test", "first.last"}, {"a@x.test", ""}, {"@abc.test", ""},
      {"a@b", ""},               {"abc", ""},                        {"abcd", ""},     {"abcdef", ""},
      {"", ""},                  {"ab@", ""},                        {"abc@", "abc"},  {"x.y@a@b", "x.y"},
  };
  for (const auto& [address, alias] : cases)
    EXPECT_EQ(modOrvaneMessages::strFetchAliasFromAddress_ZEM(*form, address), alias) << address;
}

// The export takes its arguments as an array: blanks and what a command interpreter reads as its own
// reach it as they are, one argument. What it cannot take (a "/", which would make a path of the
// message files' names, a NUL, which ends an argument, nothing at all) starts nothing and is an error
// naming the user.
TEST_F(MessageBackupTest, EveryAliasReachesTheExportAsOneArgumentOrIsAnErrorNamingTheUser) {
  UseScript("printf '[%s]\\n' \"$1\" >> \"$(dirname \"$0\")/calls.txt\"");
  const std::vector<std::string> taken = {"john q public", "a&b",  "a|b", "a<b", "a>b", "a^b", "a%b",
                                          "(ab",           "ab)",  "a\"b", "..",  ".",   "-v",  "$(ls)"};
  std::string calls;
  for (const std::string& a : taken) {
    observer.lines.clear();
    std::string alias = a;
    modOrvaneMessages::ExportMessages(*form, alias, "{OBJ}");
    EXPECT_EQ(Count("        Calling JovExport: "), 1) << "[" << a << "]";
    EXPECT_EQ(Count("        no messages for this subscriber"), 1) << "[" << a << "]";
    calls += "[" + a + "]\n";
  }
  EXPECT_EQ(ReadFile(exportFolder + "/calls.txt"), calls);
  EXPECT_EQ(form->log.lWarningCount, 0);
  EXPECT_EQ(form->log.lErrorCount, 0);

  struct Refused {
    std::string alias;
    std::string line;
    std::string objectId = "{OBJ}";
  };
  const std::vector<Refused> refused = {
      {"", "(error) empty alias string passed into ExportSubscriberMessages (subscriber ObjectID={OBJ}): this user's "
           "messages are not backed up"},
      {"   ", "(error) empty alias string passed into ExportSubscriberMessages (subscriber ObjectID={OBJ})"},
      {"../x", "(error) the alias \"../x\" of subscriber ObjectID={OBJ} holds a \"/\""},
      {" a/b ", "(error) the alias \"a/b\" of subscriber ObjectID={OBJ} holds a \"/\""},
      {std::string("ab\0cd", 5),
       "(error) the alias \"ab\\x00cd\" of subscriber ObjectID={OBJ} holds a NUL character"},
      // The object id, read from the directory too, shown escaped.
      {"", "(subscriber ObjectID={OBJ\\x1B[31m\\u202E}): this user's", "{OBJ\x1B[31m\u202E}"},
      {"a/b", "of subscriber ObjectID={OBJ\\x0A} holds a \"/\"", "{OBJ\n}"},
  };
  for (const Refused& r : refused) {
    observer.lines.clear();
    std::string alias = r.alias;
    const int32_t before = form->log.lErrorCount;
    modOrvaneMessages::ExportMessages(*form, alias, r.objectId);
    EXPECT_EQ(Count(r.line), 1) << "[" << r.alias << "]";
    EXPECT_EQ(form->log.lErrorCount, before + 1) << "[" << r.alias << "]";
    EXPECT_EQ(Count("Calling JovExport"), 0) << "[" << r.alias << "]";
  }
  EXPECT_EQ(ReadFile(exportFolder + "/calls.txt"), calls);

  // Blanks around an alias: logged as passed and the export asked for it as stored (a trimmed alias
  // names another user, or none); the caller's variable is trimmed.
  observer.lines.clear();
  std::string padded = "  user.two ";
  modOrvaneMessages::ExportMessages(*form, padded, "{OBJ}");
  EXPECT_EQ(padded, "user.two");
  EXPECT_EQ(Count("      Exporting messages for subscriber alias=  user.two "), 1);
  EXPECT_EQ(Count("        Calling JovExport: \"" + exportFolder + "/CallExport.sh\"   user.two  \"" + workFolder + "\""), 1);
  EXPECT_EQ(ReadFile(exportFolder + "/calls.txt"), calls + "[  user.two ]\n");
  EXPECT_EQ(Count("        JovExport did not produce any diag output"), 1);
  EXPECT_EQ(Count("        no messages for this subscriber"), 1);

  // Control characters reach the export as they are, but every line that shows the alias, or a work
  // file's path made of it, shows them escaped, and a backslash doubled: none ends, hides in, colours
  // or cuts a line of the log, and an escape in the alias reads as what it is.
  UseScript("printf 'x' > \"$2/$1_m.eml\"; exit 3");
  const std::vector<std::pair<std::string, std::string>> shownAs = {
      {std::string("tab\there\r\nnext\x7f", 15), "tab\\x09here\\x0D\\x0Anext\\x7F"},
      {"c1\xc2\x85", "c1\\u0085"},
      {"esc\x1b[31mred", "esc\\x1B[31mred"},
      {"back\\x0Aslash", "back\\\\x0Aslash"},
  };
  for (const auto& [raw, shown] : shownAs) {
    SCOPED_TRACE(shown);
    observer.lines.clear();
    std::string alias = raw;
    modOrvaneMessages::ExportMessages(*form, alias, "{OBJ}");
    EXPECT_EQ(Count("      Exporting messages for subscriber alias=" + shown), 1);
    EXPECT_EQ(Count("        Calling JovExport: \"" + exportFolder + "/CallExport.sh\" " + shown + " \""), 1);
    EXPECT_EQ(Count("(error) JovExport ended with exit code 3 for subscriber alias=" + shown), 1);
    EXPECT_EQ(Count("(error) pulling properties from EML file:" + workFolder + "/" + shown + "_m.eml, err="), 1);
    for (const auto& l : observer.lines) {
      const bool control = std::any_of(l.text.begin(), l.text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
      });
      EXPECT_FALSE(control || l.text.find("\xc2\x85") != std::string::npos) << "a control character in: " << ShownText(l.text);
    }
  }
}

TEST_F(MessageBackupTest, HungExportIsStoppedAtTheTimeOut) {
  // Long enough for the script to start its program even on a loaded machine.
  SetSetting(modOrvaneMessages::kExportTimeoutValue, 3);
  // The script begins a message, then waits on a program of its own that never ends.
  UseScript("d=$(dirname \"$0\")\necho $$ > \"$d/pid\"\necho secret > \"$2/.$1_half.eml.part\"\n"
            "echo whole > \"$2/$1_whole.eml\"\nsleep 600 &\necho $! > \"$d/child\"\nwait");
  std::string alias = "user.one";
  modOrvaneMessages::ExportMessages(*form, alias, "{OBJ}");
  EXPECT_EQ(Count("(error) JovExport wrote nothing for 3 seconds - it was stopped and the messages of subscriber "
                  "alias=user.one are skipped"),
            1);
  // What the stopped export wrote is not kept in plain text for the next user to find.
  EXPECT_TRUE(WorkFiles().empty());
  EXPECT_EQ(Count("JovExport call returned"), 0);
  EXPECT_EQ(form->log.lErrorCount, 1);
  const pid_t pid = std::stoi(ReadFile(exportFolder + "/pid"));
  EXPECT_EQ(kill(pid, 0), -1);  // ended and reaped
  EXPECT_EQ(errno, ESRCH);
  // Its program was ended too (gone, or a zombie until its new parent reaps it).
  // A killed process may still be scheduled for a moment on a loaded machine: give it time to go.
  const std::string child = "/proc/" + std::to_string(std::stoi(ReadFile(exportFolder + "/child"))) + "/stat";
  std::string stat = ReadFile(child);
  for (int i = 0; i < 100 && !(stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stat = ReadFile(child);
  }
  EXPECT_TRUE(stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z") << stat;

  // The next user is exported as usual.
  UseScript("echo done > \"$(dirname \"$0\")/JovExportDiag.txt\"");
  observer.lines.clear();
  alias = "user.two";
  modOrvaneMessages::ExportMessages(*form, alias, "{OBJ}");
  EXPECT_EQ(From("        JovExport output:"), "        JovExport output:done");
  EXPECT_FALSE(fs::exists(exportFolder + "/JovExportDiag.txt"));
}

// The state letter of a process ("R", "S", "T" for stopped, ...), or "" when it is gone.
std::string StateOf(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? "" : stat.substr(close + 2, 1);
}

// A run asked to stop (SIGTERM) while its export runs ends the export at once rather than wait for
// it, and ends with its stop's exit code: the export is told as the run's end tells it (its life pipe
// ends) and ends itself, also one held stopped (SIGSTOP), which is let go on to do so. Nothing of the
// export stays: no process, no file in the work folder, no diagnostics output. The launcher here plays
// the export: it begins a message and its output, then waits for its life pipe to end (which it notes)
// or, failing that, for a minute.
TEST_F(MessageBackupTest, AStopEndsTheExportAtOnceAndLeavesNothing) {
  struct sigaction saved[3] {};
  const int stops[3] = {SIGTERM, SIGHUP, SIGINT};
  const testsupport::Scoped signals(
      [&] {
        for (int i = 0; i < 3; ++i) ::sigaction(stops[i], nullptr, &saved[i]);
        Module1::CatchStopSignals();
      },
      [&] {
        for (int i = 0; i < 3; ++i) ::sigaction(stops[i], &saved[i], nullptr);
      });
  // A run that did not stop its export ends it at this idle time at the latest (not half an hour).
  SetSetting(modOrvaneMessages::kExportTimeoutValue, 120);
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "the export held stopped" : "the export running");
    for (const char* f : {"/pid", "/told", "/finished"}) fs::remove(exportFolder + f);
    UseScript(std::string("d=$(dirname \"$0\")\necho secret > \"$2/.$1_half.eml.part\"\n") +
              "echo whole > \"$2/$1_whole.eml\"\necho begun > \"$d/JovExportDiag.txt\"\n" +
              "echo $$ > \"$d/pid.new\" && mv \"$d/pid.new\" \"$d/pid\"\n" + (held ? "kill -STOP $$\n" : "") +
              "for i in $(seq 1200); do\n"
              "  if timeout 0.05 cat <&4 > /dev/null; then echo told > \"$d/told\"; exit 143; fi\n"
              "done\n"
              "echo finished > \"$d/finished\"");
    // The stop comes once the export is under way (and, held, stopped).
    std::thread stopping([&] {
      testsupport::Eventually([&] {
        if (!fs::exists(exportFolder + "/pid")) return false;
        return !held || StateOf(std::stoi(ReadFile(exportFolder + "/pid"))) == "T";
      });
      ::kill(::getpid(), SIGTERM);
    });
    const testsupport::Scoped joined([] {}, [&] { stopping.join(); });
    observer.lines.clear();
    frmMain run(fx.App(), &observer);
    run.lRowPauseMs = 0;
    std::string alias = "user.stop";
    int exitCode = -1;
    try {
      modOrvaneMessages::ExportMessages(run, alias, "{OBJ}");
    } catch (const ProgramEnd& end) {
      exitCode = end.exitCode;
    }
    EXPECT_EQ(exitCode, kExitStopped);
    EXPECT_TRUE(fs::exists(exportFolder + "/told")) << "the export was not told to end, or not let go on to end itself";
    EXPECT_FALSE(fs::exists(exportFolder + "/finished")) << "the run waited for the export's own end";
    const pid_t pid = std::stoi(ReadFile(exportFolder + "/pid"));
    EXPECT_EQ(::kill(pid, 0), -1);  // ended and reaped
    EXPECT_TRUE(WorkFiles().empty());
    EXPECT_FALSE(fs::exists(exportFolder + "/JovExportDiag.txt"));
    EXPECT_EQ(Count("(error) JovExport was ended as the run was asked to stop - the messages of subscriber "
                    "alias=user.stop are not backed up"),
              1);
    EXPECT_EQ(Count("(error) the run was stopped by SIGTERM before its end"), 1);
    EXPECT_EQ(Count("JovExport call returned"), 0);
  }
}

// The idle clock of the export's wait, moved on by the test: its first reading starts the idle time,
// the second is a second short of half an hour later, the third half an hour, each later one a
// minute more.
std::atomic<int> g_idleReadings{0};
std::chrono::steady_clock::time_point HalfHourClock() {
  using namespace std::chrono;
  static const steady_clock::time_point start = steady_clock::now();
  const int n = g_idleReadings++;
  if (n == 0) return start;
  if (n == 1) return start + minutes(30) - seconds(1);
  return start + minutes(30) + minutes(n - 2);
}

// Without the setting an export that writes nothing is stopped after half an hour of silence, not
// before, read on the wait's clock. (An export that is never stopped ends by itself after 20 s, so
// that the test fails rather than hangs.)
TEST_F(MessageBackupTest, WithoutTheSettingAnIdleExportIsStoppedAfterHalfAnHour) {
  ASSERT_FALSE(RegistryAPI::TryGetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, modOrvaneMessages::kExportTimeoutValue));
  UseScript("exec sleep 20");
  g_idleReadings = 0;
  const auto before = modCallExternalApp::SetIdleClockForTest(HalfHourClock);
  const testsupport::Scoped restore([] {}, [before] { modCallExternalApp::SetIdleClockForTest(before); });
  std::string alias = "user.idle";
  modOrvaneMessages::ExportMessages(*form, alias, "{OBJ}");
  EXPECT_EQ(Count("(error) JovExport wrote nothing for 1800 seconds - it was stopped and the messages of subscriber "
                  "alias=user.idle are skipped"),
            1);
  EXPECT_EQ(g_idleReadings.load(), 3) << "stopped at the reading half an hour after the start, not before or later";
  EXPECT_EQ(Count("JovExport call returned"), 0);
}

// A large mailbox takes longer than the time-out in all, but its export keeps writing: it is not cut
// off. Its messages arrive one at a time, with a pause after the last one that stays below the
// time-out.
TEST_F(MessageBackupTest, ABusyExportIsNotStoppedAtTheTimeOut) {
  SetSetting(modOrvaneMessages::kExportTimeoutValue, 3);
  modOrvaneMessages::StartNewMessageFile(*form);
  ASSERT_NE(modOrvaneMessages::dbMessages(), nullptr);
  // Kinds 0, 1, 4, 5 and 6 are not marked secure.
  std::vector<testbed::FixtureMessage> fixtures;
  for (uint64_t kind : {0, 1, 4, 5, 6}) fixtures.push_back(WriteFixtures("user.slow", kind, 1)[0]);
  UseScript("src=\"$ZY_MACHINE_ROOT/messages/$1\"\necho started > \"$(dirname \"$0\")/JovExportDiag.txt\"\n"
            "for f in \"$src\"/*.eml; do sleep 1; cp \"$f\" \"$2/$1_$(basename \"$f\")\"; done\n"
            "sleep 1; echo done >> \"$(dirname \"$0\")/JovExportDiag.txt\"");
  std::string alias = "user.slow";
  const auto start = std::chrono::steady_clock::now();
  modOrvaneMessages::ExportMessages(*form, alias, "{OBJ}");
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(Count("wrote nothing"), 0);
  // The export's lines stay lines of their own.
  EXPECT_EQ(From("        JovExport output:"), "        JovExport output:started\r\n          done");
  EXPECT_EQ(Count("        5 messages exported for this subscriber - packing into database"), 1);
  EXPECT_EQ(form->log.lErrorCount, 0);
  modOrvaneMessages::CloseMessageFile();
  EXPECT_EQ(testing::MessageRows(form->strMessageDBPath).size(), fixtures.size());
}

// A partly failed export: what it wrote is stored, and its exit code is one error line.
TEST_F(MessageBackupTest, ANonZeroExitIsAnErrorAndItsMessagesAreStored) {
  modOrvaneMessages::StartNewMessageFile(*form);
  const auto fixtures = WriteFixtures("user.part", 0, 2);
  UseScript("for f in \"$ZY_MACHINE_ROOT/messages/$1\"/*.eml; do cp \"$f\" \"$2/$1_$(basename \"$f\")\"; done\n"
            "echo 'Export completed - some errors detected, see logs.' > \"$(dirname \"$0\")/JovExportDiag.txt\"\nexit 2");
  std::string alias = "user.part";
  modOrvaneMessages::ExportMessages(*form, alias, "{OBJ}");
  EXPECT_EQ(Count("(error) JovExport ended with exit code 2 for subscriber alias=user.part"), 1);
  EXPECT_EQ(form->log.lErrorCount, 1);
  EXPECT_EQ(Count("        2 messages exported for this subscriber - packing into database"), 1);
  modOrvaneMessages::CloseMessageFile();
  EXPECT_EQ(testing::MessageRows(form->strMessageDBPath).size(), 2u);
}

// However the export fails to back a user up, an error line names the user.
TEST_F(MessageBackupTest, AUserWhoseMessagesAreNotBackedUpIsAnErrorNamingTheUser) {
  struct Case {
    const char* name;
    std::optional<std::string> script;  // none: the launcher is missing
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no launcher", std::nullopt,
       "(error) 53 (File not found: " + exportFolder + "/CallExport.sh) in procedure ExportMessages of Module "
       "modOrvaneMessages (subscriber alias=user.lost)"},
      {"a failed export", "exit 2", "(error) JovExport ended with exit code 2 for subscriber alias=user.lost"},
      {"a killed export", "kill -9 $$", "(error) JovExport ended with exit code 137 for subscriber alias=user.lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(exportFolder + "/CallExport.sh");
    if (c.script) UseScript(*c.script);
    observer.lines.clear();
    const int32_t before = form->log.lErrorCount;
    std::string alias = " user.lost";
    modOrvaneMessages::ExportMessages(*form, alias, "{OBJ}");
    EXPECT_EQ(Count(c.line), 1);
    EXPECT_EQ(form->log.lErrorCount, before + 1);
  }
}

TEST_F(MessageBackupTest, WorkFolderAndDiagnosticsBeforeTheStart) {
  // Left from an earlier user: a diagnostics file, a message, a read-only message, a subfolder.
  fs::create_directories(workFolder + "/sub");
  std::ofstream(exportFolder + "/JovExportDiag.txt") << "old text";
  std::ofstream(workFolder + "/old.eml") << "x";
  std::ofstream(workFolder + "/locked.eml") << "";
  chmod((workFolder + "/locked.eml").c_str(), 0444);
  UseScript("ls \"$2\" > \"$(dirname \"$0\")/seen.txt\"");
  std::string alias = "user.one";
  modOrvaneMessages::ExportMessages(*form, alias, "{OBJ}");
  // The script saw only what could not be deleted; the old diagnostics were not logged again.
  EXPECT_EQ(ReadFile(exportFolder + "/seen.txt"), "locked.eml\nsub\n");
  EXPECT_EQ(Count("(error) 70 (Permission denied) in procedure ExportMessages of Module modOrvaneMessages"), 1);
  EXPECT_EQ(Count("old text"), 0);
  EXPECT_EQ(Count("        JovExport did not produce any diag output"), 1);
  // The file that stayed is taken for a message and fails to load.
  EXPECT_EQ(Count("        1 messages exported for this subscriber - packing into database"), 1);
  EXPECT_EQ(Count("(error) pulling properties from EML file:" + workFolder + "/locked.eml, err="), 1);
  // No database was made: the target cannot be opened; nothing else failed.
  EXPECT_EQ(Count("(error) 91 (Object variable or With block variable not set) in procedure ExportMessages"), 1);
}

// Where the work folder's lock cannot be had, the export is not started and the folder is left as
// it is (it may hold another run's messages): an error names the user and says why.
TEST_F(MessageBackupTest, WithoutTheWorkFoldersLockTheUserIsAnErrorAndTheFolderIsLeftAlone) {
  UseScript("echo called >> \"$(dirname \"$0\")/calls.txt\"");
  const std::string lock = fx.programFolder() + "/SubMsgTemp.lock";
  struct Case {
    const char* why;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"it is a folder", [&] { fs::create_directory(lock); }},
      {"it is a symbolic link", [&] {
         std::ofstream(fx.root() + "/elsewhere") << "";
         fs::create_symlink(fx.root() + "/elsewhere", lock);
       }},
      {"it is not a plain file", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
  };
  fs::create_directories(workFolder);
  std::ofstream(workFolder + "/another_runs.eml") << "x";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(lock);
    c.make();
    observer.lines.clear();
    std::string alias = "user.one";
    modOrvaneMessages::ExportMessages(*form, alias, "{OBJ}");
    EXPECT_EQ(Count("(error) the work folder's lock " + lock + " cannot be taken (" + c.why +
                    "): the messages of subscriber alias=user.one are not backed up"),
              1);
    EXPECT_EQ(Count("Calling JovExport"), 0);
  }
  EXPECT_FALSE(fs::exists(exportFolder + "/calls.txt"));
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{"another_runs.eml"});
}

// A lock file this account may only read (another account made it) still serves: a lock needs no
// right to write the file.
TEST_F(MessageBackupTest, AReadOnlyLockFileStillLocks) {
  const std::string lock = fx.programFolder() + "/SubMsgTemp.lock";
  // The export finds the folder held (by its own run) while it runs.
  UseScript("if flock -n \"" + lock + "\" true; then s=free; else s=held; fi; echo $s >> \"$(dirname \"$0\")/calls.txt\"");
  std::ofstream(lock) << "";
  ASSERT_EQ(::chmod(lock.c_str(), 0444), 0);
  // The administrator writes any file whatever its mode: an immutable one refuses every writer.
  if (::geteuid() == 0) {
    const zy::UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) GTEST_SKIP() << "no file flags: " << std::strerror(errno);
    flags |= FS_IMMUTABLE_FL;
    if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) != 0) GTEST_SKIP() << "no immutable file: " << std::strerror(errno);
  }
  const testsupport::Scoped mutable_again([] {}, [&] {
    const zy::UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    if (fd && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags);
    }
  });
  ASSERT_LT(::open(lock.c_str(), O_RDWR | O_CLOEXEC), 0);
  std::string alias = "user.one";
  modOrvaneMessages::ExportMessages(*form, alias, "{OBJ}");
  EXPECT_EQ(Count("(error)"), 0);
  EXPECT_EQ(ReadFile(exportFolder + "/calls.txt"), "held\n");
}

// A run whose turn in the work folder another run holds says so once while it waits (the other run
// holds it for many of its polls), and goes on once the turn is free.
TEST_F(MessageBackupTest, ARunWaitingForTheWorkFolderSaysSo) {
  UseScript("echo called >> \"$(dirname \"$0\")/calls.txt\"");
  const std::string lock = fx.programFolder() + "/SubMsgTemp.lock";
  // The other run's hold, let go a while after the waiting line is logged.
  struct Watching : RecordingObserver {
    std::atomic<bool> said{false};
    void LogLine(const std::string& text, LineKind kind) override {
      RecordingObserver::LogLine(text, kind);
      if (text.find("Waiting for the work folder") != std::string::npos) said = true;
    }
  } watching;
  zy::UniqueFd other(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(other);
  ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  std::thread lettingGo([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!watching.said && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    other.reset();
  });
  frmMain waiting(fx.App(), &watching);
  waiting.lRowPauseMs = 0;
  waiting.strMessageDBPath = form->strMessageDBPath;
  std::string alias = "user.one";
  modOrvaneMessages::ExportMessages(waiting, alias, "{OBJ}");
  lettingGo.join();
  int said = 0;
  for (const auto& l : watching.lines)
    said += l.text.find("        Waiting for the work folder " + workFolder + ": the export of another run is using it") !=
            std::string::npos;
  EXPECT_EQ(said, 1);
  EXPECT_EQ(ReadFile(exportFolder + "/calls.txt"), "called\n");
}

TEST_F(MessageBackupTest, StoresMessagesAndLeavesNothingBehind) {
  modOrvaneMessages::StartNewMessageFile(*form);
  ASSERT_NE(modOrvaneMessages::dbMessages(), nullptr);
  UseStandIn();
  // Kinds 0..9: kinds 2, 3, 7 and 8 are marked secure ("1" and " 1 ").
  const auto fixtures = WriteFixtures("user.one", 0, 10);
  std::ofstream(testbed::MessageFolder(fx.root(), "user.one") / "broken.eml") << "";
  // A folder holding the name a zip file beside the message would take: the archive is made in
  // memory, so it is in nobody's way.
  const std::string blocked = "user.one_" + fixtures[0].id + ".eml";
  fs::create_directories(workFolder + "/" + blocked + ".ZIP/x");

  std::string alias = "user.one";
  modOrvaneMessages::ExportMessages(*form, alias, "{5A0B-OBJ}");
  EXPECT_EQ(From("        JovExport output:"),
            "        JovExport output:Exporting messages for subscriber user.one...\r\n          Export completed successfully.");
  EXPECT_EQ(Count("        11 messages exported for this subscriber - packing into database"), 1);
  EXPECT_EQ(Count("            Message marked secure - skipping it in the backup."), 4);
  EXPECT_EQ(Count("(error) zipping up EML file:"), 0);
  EXPECT_EQ(Count("(error) pulling properties from EML file:" + workFolder + "/user.one_broken.eml"), 1);
  EXPECT_EQ(Count("           Subject="), 10);

  // Nothing stays but the folder: not the broken file, and not the secure ones in plain text.
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{blocked + ".ZIP"});

  modOrvaneMessages::CloseMessageFile();
  const auto rows = testing::MessageRows(form->strMessageDBPath);
  ASSERT_EQ(rows.size(), 6u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("ToAlias"), "user.one");
    EXPECT_EQ(row.at("ToSubscriberObjectID"), "{5A0B-OBJ}");
  }
}

TEST_F(MessageBackupTest, RollsOverPastTheLimit) {
  SetSetting(modOrvaneMessages::kRowLimitValue, 2);
  modOrvaneMessages::StartNewMessageFile(*form);
  UseStandIn();
  // Kinds 4..14 hold 7 messages to store (7, 8, 12 and 13 are secure).
  WriteFixtures("user.one", 4, 11);
  std::string alias = "user.one";
  modOrvaneMessages::ExportMessages(*form, alias, "{OBJ}");
  modOrvaneMessages::CloseMessageFile();
  EXPECT_EQ(Count("    Messages in backup file exceeds 2 - rolling to a new file"), 2);
  const auto files = testing::MessageFiles(backupFolder);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files.back(), form->strMessageDBPath);
  // A file is full at one row past the limit.
  EXPECT_EQ(testing::MessageRows(files[0]).size(), 3u);
  EXPECT_EQ(testing::MessageRows(files[1]).size(), 3u);
  EXPECT_EQ(testing::MessageRows(files[2]).size(), 1u);
}

// A message backup file that cannot be opened ends the program: with a message box in an
// interactive run, in the log and the event log in a silent one.
TEST_F(MessageBackupTest, AMessageFileThatCannotBeOpenedEndsTheProgram) {
  const zy::testsupport::Scoped noPauses([] { modOrvaneMessages::SetFilePause([](uint32_t) {}); },
                                         [] { modOrvaneMessages::SetFilePause(nullptr); });
  std::ofstream(fx.programFolder() + "/EmptyMessages.mdb", std::ios::trunc) << "not a database at all";
  const std::string text = "Could not connect to messages MDB database - exiting";
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "interactive");
    observer.messages.clear();
    observer.lines.clear();
    form->bSilentMode = silent;
    int code = -1;
    try {
      modOrvaneMessages::StartNewMessageFile(*form);
    } catch (const ProgramEnd& end) {
      code = end.exitCode;
    }
    EXPECT_EQ(code, kExitBackupDatabaseFailed);
    EXPECT_EQ(modOrvaneMessages::dbMessages(), nullptr);
    EXPECT_EQ(observer.messages, silent ? std::vector<std::string>{} : std::vector<std::string>{text});
    EXPECT_EQ(Count(text), silent ? 1 : 0);
  }
  bool evented = false;
  for (const auto& e : testing::ReadEvents()) evented = evented || e.text == text;
  EXPECT_TRUE(evented);
}

TEST_F(MessageBackupTest, MissingTemplateLeavesNoDatabase) {
  fs::remove(fx.programFolder() + "/EmptyMessages.mdb");
  modOrvaneMessages::StartNewMessageFile(*form);
  EXPECT_EQ(modOrvaneMessages::dbMessages(), nullptr);
  ASSERT_EQ(observer.messages.size(), 1u);
  EXPECT_EQ(observer.messages[0], "Can't find the empty messages MDB file - try reinstalling PELVAST Export.");
  EXPECT_TRUE(testing::MessageFiles(backupFolder).empty());
}

}  // namespace
}  // namespace zy::mainrun
