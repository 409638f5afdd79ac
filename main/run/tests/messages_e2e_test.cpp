// The message backup in a silent run against the simulated server: the users and the awkward ones,
// messages of every kind written by the stand-in export script (20 users), and by the real export
// program from the message store through the content server (30 users); the message backup
// databases read back with mdbtools and our own reader, each stored zip unpacked with unzip.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "main/run/data.h"
#include "main/run/form_main.h"
#include "main/run/orvane_messages.h"
#include "main/run/registry_api.h"
#include "main/run/settings.h"
#include "main/run/steps.h"
#include "main/run/tests/messages_test_util.h"
#include "main/run/tests/run_test_util.h"
#include "platform/base/text.h"
#include "platform/os/os_owners.h"
#include "testbed/content_server.h"
#include "testbed/make_server.h"
#include "testbed/message_service.h"
#include "testbed/messages.h"
#include "testbed/registry_facts.h"
#include "testbed/sqlite_db.h"
#include "testsupport/env.h"
#include "testsupport/eventually.h"
#include "testsupport/spawn.h"

namespace fs = std::filesystem;

namespace zy::mainrun {
namespace {

using testing::RecordingObserver;
using testing::RunFixture;

std::string LocalText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// mdbtools reads Jet text as UCS-2: a character beyond the BMP comes back as two "?", a byte of no
// valid UTF-8 (stored as one lone surrogate) as one.
std::string AsMdbToolsReadsIt(const std::string& utf8) {
  std::string out;
  for (const char16_t c : ToU16KeepingBytes(utf8))
    out += c >= 0xD800 && c <= 0xDFFF ? std::string("?") : ToU8(std::u16string_view(&c, 1));
  return out;
}

class MessagesSilentRun : public ::testing::Test {
 protected:
  RunFixture fx;
  RecordingObserver observer;
  std::vector<testbed::FixtureMessage> fixtures;
  std::string runFolder;
  std::string backupFile;  // the run's backup database
  int exitCode = -1;

  // The real export program and its launcher in place of the stand-in, and the server serving
  // its messages.
  bool realExport = false;
  std::unique_ptr<testbed::MessageService> service;
  // A clean server (no broken records) of a few users.
  bool clean = false;
  int users = 0;  // 0: as the kind of server has them
  uint64_t messageSeed = 1;
  // The program folder the run is started from, when it is not the fixture's own.
  std::string sharedProgram;
  // Every step of the run, not the message backup alone.
  bool allSteps = false;

  void SetUp() override {
    const auto summary =
        testbed::MakeServer(fx.root(), {users != 0 ? users : clean ? 4 : realExport ? 30 : 20, 1, !clean});
    directoryDb = summary.layout.instanceFolder / "OrvaneDirDb.sqlite";
    if (!RegistryAPI::KeyExists(HKEY_LOCAL_MACHINE, testbed::kServerKey)) {
      for (const auto& f : testbed::ServerRegistryFacts(summary.layout.installFolder)) {
        RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, f.key);
        if (f.type == testbed::RegFact::Type::Sz)
          RegistryAPI::SetStringValue(HKEY_LOCAL_MACHINE, f.key, f.name, f.text);
        else
          RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, f.key, f.name, static_cast<int32_t>(f.dword));
      }
    }
    fixtures = testbed::MakeMessages(fx.root(), {5, 2000, messageSeed, realExport});
    {
      auto db = testbed::SqliteDb::OpenReadOnly(directoryDb);
      testbed::SqliteStmt users(db, "SELECT ObjectID, Alias FROM vw_Subscriber WHERE ObjectID IS NOT NULL AND Alias IS NOT NULL");
      while (users.Step()) storedAlias[users.text(0)] = users.text(1);
    }
    const fs::path stage = zy::testsupport::BuildDir() / "stage" / "bin";
    for (const char* f : {"emptydb.mdb", "EmptyMessages.mdb", "EVT_PELVASTBackup.dll"})
      fs::copy_file(stage / f, fs::path(fx.programFolder()) / f);
    const std::string exportFolder = fx.programFolder() + "/JovExport";
    fs::create_directories(exportFolder);
    if (realExport) {
      // The program finds its libraries beside its real file, in the stage.
      fs::copy_file(stage / "JovExport" / "CallExport.sh", exportFolder + "/CallExport.sh");
      fs::create_symlink(stage / "JovExport" / "JovExport", exportFolder + "/JovExport");
      service = std::make_unique<testbed::MessageService>(fx.root());
      whole = testbed::StorePrimaryAliases(fx.root());
    } else {
      fs::copy_file(zy::testsupport::BuildDir() / "stage" / "testbed" / "CallExportStandIn.sh",
                    exportFolder + "/CallExport.sh");
    }
    testing::KeepStartPriority();
    RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, "IncludeSubscriberMessages", 1);
  }
  void TearDown() override { modOrvaneMessages::CloseMessageFile(); }

  void RunSilent() {
    ProgramInfo app = fx.App();
    if (!sharedProgram.empty()) app.folder = sharedProgram;
    frmMain form(app, &observer);
    // The run's table with only the message backup in it, unless every step is asked for.
    if (!allSteps) {
      std::vector<ExportStep> steps = StandardSteps();
      AddMessageSteps(steps);
      form.steps = {steps[21]};
    }
    ASSERT_TRUE(form.steps.back().proc);
    try {
      form.Form_Load({"Silent"});
    } catch (const ProgramEnd& e) {
      exitCode = e.exitCode;
    }
    runFolder = form.strRunFolder;
    backupFile = form.strBackupDBPath;
    modOrvaneMessages::CloseMessageFile();
  }
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& l : observer.lines) n += l.text.find(text) != std::string::npos;
    return n;
  }
  // The stand-in script looks a user's messages up by the alias it is given, as stored: an alias
  // stored with blanks around it finds none of the messages make-messages filed under it trimmed
  // (the real export finds them). Every other user's messages are exported.
  bool Exportable(const testbed::FixtureMessage& m) const {
    if (realExport) return true;
    const auto it = storedAlias.find(m.userObjectId);
    return it != storedAlias.end() && it->second == m.alias;
  }
  std::map<std::string, std::string> storedAlias;  // object id -> alias as stored
  // With the real export: the users whose inbox it writes whole (one mailbox, a primary one in the
  // store). The other kinds of mailbox rows are the sessions' own tests'; their rows are not checked.
  std::set<std::string> whole;
  bool Checked(const std::string& alias) const { return !realExport || whole.count(alias) != 0; }
  fs::path directoryDb;
  // Users whose alias a test changed in the directory: the fixture's alias -> the alias stored with
  // their messages (the stored alias trimmed).
  std::map<std::string, std::string> renamed;
  std::string ToAliasOf(const std::string& alias) const {
    const auto it = renamed.find(alias);
    return it == renamed.end() ? alias : it->second;
  }
  void RenameUser(const std::string& from, const std::string& to) {
    auto db = testbed::SqliteDb::OpenReadWrite(directoryDb);
    // An alias may hold an apostrophe; the rename compares exactly, the column without regard to case.
    const auto literal = [](const std::string& text) {
      std::string out = "'";
      for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
      return out + "'";
    };
    db.Exec("UPDATE tbl_User SET Alias = " + literal(to) + " WHERE Alias = " + literal(from) + " COLLATE BINARY");
    std::string trimmed = to;
    trimmed.erase(0, trimmed.find_first_not_of(' '));
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    renamed[from] = trimmed;
    if (whole.count(from) != 0) whole.insert(trimmed);
  }
  std::map<std::string, const testbed::FixtureMessage*> Expected() const {
    std::map<std::string, const testbed::FixtureMessage*> out;
    for (const auto& m : fixtures)
      if (!m.secure && Exportable(m) && Checked(m.alias)) out[m.id] = &m;
    return out;
  }

  // Every row of every message file against the message it came from. Returns the rows per file.
  std::vector<size_t> CheckRows() {
    const auto expected = Expected();
    std::set<std::string> seen;
    std::vector<size_t> perFile;
    for (const std::string& file : testing::MessageFiles(runFolder)) {
      const auto rows = testing::MessageRows(file);
      perFile.push_back(rows.size());
      // Our own reader sees the same rows, in the same order.
      auto db = BackupDatabase::Open(file);
      auto table = db->OpenRecordset("Messages");
      EXPECT_EQ(table->RecordCount(), static_cast<int32_t>(rows.size())) << file;
      if (!rows.empty()) table->MoveFirst();
      for (const auto& row : rows) {
        std::map<std::string, std::string> ours;
        for (const char* c : {"FromAddress", "FromAlias", "ToAlias", "Subject"}) ours[c] = table->Value(c).ToText();
        table->MoveNext();
        if (!Checked(ours["ToAlias"])) continue;  // mdbtools reads beyond the BMP as "?"
        const std::string eml = testing::Unzip(testing::FromHex(row.at("MessageAttachment")), fx.root() + "/one.zip");
        const size_t at = eml.find("Message-ID: <");
        EXPECT_NE(at, std::string::npos) << row.at("Subject");
        if (at == std::string::npos) continue;
        const std::string id = eml.substr(at + 13, eml.find('@', at) - at - 13);
        const auto it = expected.find(id);
        EXPECT_NE(it, expected.end()) << id;
        if (it == expected.end()) continue;
        EXPECT_TRUE(seen.insert(id).second) << "stored twice: " << id;
        const testbed::FixtureMessage& m = *it->second;
        SCOPED_TRACE(m.alias + " " + m.id);
        // The stand-in copies the message file; the export writes the store's status line.
        EXPECT_EQ(eml, realExport ? testbed::ExportedFile(m) : m.bytes);
        EXPECT_EQ(ours["FromAddress"], m.from);
        EXPECT_EQ(ours["FromAlias"], m.fromAlias);
        EXPECT_EQ(ours["ToAlias"], ToAliasOf(m.alias));
        EXPECT_EQ(ours["Subject"], m.subject);
        EXPECT_EQ(row.at("FromAddress"), AsMdbToolsReadsIt(m.from));
        EXPECT_EQ(row.at("FromAlias"), AsMdbToolsReadsIt(m.fromAlias));
        EXPECT_EQ(row.at("ToSubscriberObjectID"), m.userObjectId);
        EXPECT_EQ(row.at("ToAlias"), AsMdbToolsReadsIt(ToAliasOf(m.alias)));
        EXPECT_EQ(row.at("ArrivalTime"), LocalText(m.date));
        EXPECT_EQ(row.at("Subject"), AsMdbToolsReadsIt(m.subject));
        EXPECT_EQ(row.at("CallerANI"), m.callerAni.value_or(""));
        EXPECT_EQ(row.at("SensitivityPrivate"), m.sensitivityPrivate ? "1" : "0");
        EXPECT_EQ(row.at("PriorityUrgent"), m.priorityUrgent ? "1" : "0");
        EXPECT_EQ(row.at("Read"), m.read ? "1" : "0");
      }
    }
    for (const auto& [id, m] : expected) EXPECT_TRUE(seen.count(id)) << "not stored: " << m->alias << " " << id;
    return perFile;
  }
  // Each secure message of a user the step exports is one skip line.
  void ExpectSecureSkipped() const {
    EXPECT_EQ(Count("            Message marked secure - skipping it in the backup."),
              static_cast<int>(std::count_if(fixtures.begin(), fixtures.end(),
                                             [this](const auto& m) { return m.secure && Exportable(m); })));
  }
  void ExpectSecureSkippedAtLeast() const {
    EXPECT_GE(Count("            Message marked secure - skipping it in the backup."),
              static_cast<int>(std::count_if(fixtures.begin(), fixtures.end(), [this](const auto& m) {
                return m.secure && Exportable(m) && Checked(m.alias);
              })));
  }
};

TEST_F(MessagesSilentRun, StoresEveryMessageThatIsNotSecure) {
  RunSilent();
  ASSERT_FALSE(runFolder.empty());
  // The null row of vw_Subscriber gives error lines; the run still comes to its end.
  EXPECT_EQ(exitCode, kExitCompletedWithErrors);
  const auto perFile = CheckRows();
  ASSERT_EQ(perFile.size(), 1u);
  EXPECT_GT(perFile[0], 40u);
  EXPECT_EQ(Count("Messages in backup file exceeds"), 0);

  // The kinds of messages the run met.
  ExpectSecureSkipped();
  // Aliases with blanks and with what a command interpreter reads as its own are exported; the one
  // alias the export cannot take (a path) is an error naming the user, and no command is run for it.
  EXPECT_EQ(Count(": (warning)"), 0);
  // The row without an alias: its failure line names the user.
  EXPECT_EQ(Count("(error) 94 (Invalid use of Null) in procedure ExportSubscriberMessages_Orvane of Form frmMain "
                  "(subscriber DisplayName={Empty}, ObjectID={"),
            1);
  EXPECT_EQ(Count("(error) the alias \"mbx/slash\" of subscriber ObjectID="), 1);
  EXPECT_EQ(Count("Calling JovExport: "), Count("Exporting messages for subscriber alias=") - 1);
  for (const char* alias : {" john q public  \"", " a&b|c<d>e^f%g(h) \"", " mbx.100% \""})
    EXPECT_EQ(Count("        Calling JovExport: \"" + fx.programFolder() + "/JovExport/CallExport.sh\"" + alias), 1) << alias;
  // Events 4 and 5 mark the step in the unattended run.
  int begins = 0, ends = 0;
  for (const auto& e : testing::ReadEvents()) {
    begins += e.id == 4;
    ends += e.id == 5;
  }
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
}

TEST_F(MessagesSilentRun, RollsOverWithALoweredLimit) {
  RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, modOrvaneMessages::kRowLimitValue, 10);
  RunSilent();
  const auto perFile = CheckRows();
  const size_t total = Expected().size();
  ASSERT_EQ(perFile.size(), total / 11 + 1);
  for (size_t i = 0; i + 1 < perFile.size(); ++i) EXPECT_EQ(perFile[i], 11u);
  EXPECT_EQ(perFile.back(), total % 11);
  EXPECT_EQ(Count("    Messages in backup file exceeds 10 - rolling to a new file"), static_cast<int>(total / 11));
}

// Run as a child of the next test only: a silent run of its own server (its own machine root and
// backup folder, messages of its own seed) from the program folder it is given, begun when its
// sibling is ready too; every message of its own server stored, none of another.
class TwoServersChild : public MessagesSilentRun {
 protected:
  void SetUp() override {
    const char* program = std::getenv("ZY_TWO_SERVERS_PROGRAM");
    if (program == nullptr) GTEST_SKIP() << "the child of OneProgramFolderBacksUpTwoServersAtOnce";
    sharedProgram = program;
    seed_ = std::getenv("ZY_TWO_SERVERS_SEED");
    clean = true;
    users = 16;
    messageSeed = std::stoull(seed_);
    MessagesSilentRun::SetUp();
  }
  std::string seed_;
};

TEST_F(TwoServersChild, BacksUpItsOwnServer) {
  const std::string backups = fx.root() + "/Backups/";
  fs::create_directories(backups);
  RegistryAPI::SetStringValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, "BackupPath", backups);
  std::ofstream(sharedProgram + "/ready." + seed_) << seed_;
  ASSERT_TRUE(zy::testsupport::Eventually([&] { return fs::exists(sharedProgram + "/go." + seed_); }));
  RunSilent();
  ASSERT_EQ(runFolder.rfind(backups, 0), 0u) << runFolder;
  EXPECT_EQ(exitCode, kExitOk);
  CheckRows();
}

// The program folder the servers' runs share: the templates, the event texts and the launcher (a
// file of the stage, named from it).
void InstallSharedProgram(const std::string& program, const fs::path& launcher) {
  const fs::path stage = zy::testsupport::BuildDir() / "stage";
  for (const char* f : {"emptydb.mdb", "EmptyMessages.mdb", "EVT_PELVASTBackup.dll"})
    fs::copy_file(stage / "bin" / f, fs::path(program) / f);
  fs::create_directories(program + "/JovExport");
  fs::copy_file(stage / launcher, program + "/JovExport/CallExport.sh");
}

// The time a test of two runs may take: each of its waits ends by then, inside the program's limit.
class Deadline {
 public:
  explicit Deadline(std::chrono::seconds total) : end_(std::chrono::steady_clock::now() + total) {}
  std::chrono::milliseconds left() const {
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      end_ - std::chrono::steady_clock::now()));
  }

 private:
  std::chrono::steady_clock::time_point end_;
};
constexpr std::chrono::seconds kTwoRunsLimit{780};  // the program's is 900

// A silent run of TwoServersChild, ended with all it started when the object goes, its
// temporary folders (its machine root among them) inside the test's root: a killed run leaves none.
std::unique_ptr<zy::testsupport::ChildTree> StartChildRun(const RunFixture& fx, const std::string& seed) {
  const std::string program = fx.programFolder(), tmp = fx.root() + "/tmp." + seed;
  fs::create_directories(tmp);
  zy::testsupport::SpawnOptions options;
  options.set = {"ZY_TWO_SERVERS_PROGRAM=" + program, "ZY_TWO_SERVERS_SEED=" + seed, "TMPDIR=" + tmp};
  options.output = fx.root() + "/run." + seed + ".out";
  options.error = options.output;
  return std::make_unique<zy::testsupport::ChildTree>(
      std::vector<std::string>{zy::testsupport::SelfProgram(), "--gtest_filter=TwoServersChild.BacksUpItsOwnServer"},
      options);
}

// Two servers (machine roots) backed up at once from one program folder, each to its own backup
// folder: their users' exports take turns in the shared work folder, so each backup holds exactly its
// own server's messages, and both runs end well.
TEST(TwoServers, OneProgramFolderBacksUpTwoServersAtOnce) {
  const Deadline deadline(kTwoRunsLimit);
  RunFixture fx;
  const std::string program = fx.programFolder();
  InstallSharedProgram(program, fs::path("testbed") / "CallExportStandIn.sh");
  std::vector<std::unique_ptr<zy::testsupport::ChildTree>> runs;
  for (const char* seed : {"11", "12"}) {
    runs.push_back(StartChildRun(fx, seed));
    ASSERT_GT(runs.back()->pid(), 0);
  }
  EXPECT_TRUE(zy::testsupport::Eventually(
      [&] { return fs::exists(program + "/ready.11") && fs::exists(program + "/ready.12"); }, deadline.left()));
  for (const char* seed : {"11", "12"}) std::ofstream(program + "/go." + seed) << "go";
  for (size_t i = 0; i < runs.size(); ++i) {
    const std::string seed = i == 0 ? "11" : "12";
    EXPECT_EQ(runs[i]->Wait(deadline.left()), 0) << testing::ReadFile(fx.root() + "/run." + seed + ".out");
  }
}

// Whether a run's log in the program folder holds the text.
bool AnyRunLogHolds(const std::string& program, const std::string& text) {
  std::error_code ec;
  for (fs::directory_iterator it(program + "/logs", ec), end; !ec && it != end; it.increment(ec))
    if (testing::ReadFile(it->path().string()).find(text) != std::string::npos) return true;
  return false;
}

// A run killed while its export is held, the export stopped so that it cannot end at once: the
// export must not reach into the work folder once it is another run's. Two servers, one program
// folder, the real launcher with an export program of the test's own in place of JovExport: it
// writes each message of its user as an unfinished file (.<name>.part) and gives it its name at the
// end; the first user with messages of a run with a hold file waits in between, and ends there, as
// JovExport does, once the run that named its life pipe is gone. Run A's export is held and stopped,
// A killed (SIGKILL), run B started: B waits for the work folder, which A's export and launcher still
// hold (where it did not, B's export would be held with its first user's messages begun). Then A's
// export goes on, ends at its run's end, and its launcher removes the unfinished files of the work
// folder (in B's folder, B's among them); B goes on: B's backup holds its own server's messages, all
// of them, and nothing else.
TEST(TwoServers, AStoppedExportOfAKilledRunKeepsTheNextRunWaiting) {
  const Deadline deadline(kTwoRunsLimit);
  RunFixture fx;
  const std::string program = fx.programFolder();
  InstallSharedProgram(program, fs::path("bin") / "JovExport" / "CallExport.sh");
  const std::string exporter = program + "/JovExport/JovExport";
  std::ofstream(exporter) << "#!/bin/sh\n"
                             "alias=$2; work=$3; p='" << program << "'; seed=$ZY_TWO_SERVERS_SEED\n"
                             "src=\"$ZY_MACHINE_ROOT/messages/$alias\"\n"
                             "gone() { [ \"$ZY_EXPORT_LIFE_PIPE\" = 4 ] && timeout 0.05 cat <&4 > /dev/null; }\n"
                             "for f in \"$src\"/*.eml; do\n"
                             "  [ -f \"$f\" ] && cp -- \"$f\" \"$work/.${alias}_$(basename -- \"$f\").part\"\n"
                             "done\n"
                             "held=\n"
                             "for f in \"$src\"/*.eml; do [ -f \"$f\" ] && held=$f; done\n"
                             "if [ -n \"$held\" ] && [ -e \"$p/hold.$seed\" ] && [ ! -e \"$p/held.$seed\" ]; then\n"
                             "  echo \"$$ $PPID\" > \"$p/held.$seed.new\" && mv \"$p/held.$seed.new\" \"$p/held.$seed\"\n"
                             "  while [ ! -e \"$p/release.$seed\" ]; do if gone; then exit 143; fi; done\n"
                             "fi\n"
                             "status=0\n"
                             "for f in \"$src\"/*.eml; do\n"
                             "  [ -f \"$f\" ] || continue\n"
                             "  n=\"${alias}_$(basename -- \"$f\")\"\n"
                             "  mv -- \"$work/.$n.part\" \"$work/$n\" || status=2\n"
                             "done\n"
                             "exit $status\n";
  fs::permissions(exporter, fs::perms::owner_all);
  for (const char* seed : {"21", "22"}) std::ofstream(program + "/hold." + seed) << "";
  const auto start = [&](const std::string& seed) {
    auto run = StartChildRun(fx, seed);
    std::ofstream(program + "/go." + seed) << "go";
    return run;
  };
  // The export's process and its launcher's, once the export is held.
  const auto held = [&](const std::string& seed) {
    std::pair<pid_t, pid_t> pids{0, 0};
    EXPECT_TRUE(zy::testsupport::Eventually([&] { return fs::exists(program + "/held." + seed); }, deadline.left()))
        << testing::ReadFile(fx.root() + "/run." + seed + ".out");
    std::ifstream(program + "/held." + seed) >> pids.first >> pids.second;
    return pids;
  };

  const auto a = start("21");
  ASSERT_GT(a->pid(), 0);
  const auto aPids = held("21");
  const pid_t aExport = aPids.first, aLauncher = aPids.second;
  ASSERT_GT(aExport, 0);
  ASSERT_EQ(::kill(aExport, SIGSTOP), 0);
  ASSERT_EQ(::kill(a->pid(), SIGKILL), 0);
  EXPECT_EQ(a->Wait(deadline.left()), 128 + SIGKILL);  // its export and launcher stay, held
  const auto b = start("22");
  ASSERT_GT(b->pid(), 0);
  EXPECT_TRUE(zy::testsupport::Eventually(
      [&] {
        return AnyRunLogHolds(program, "Waiting for the work folder") || fs::exists(program + "/held.22");
      },
      deadline.left()))
      << testing::ReadFile(fx.root() + "/run.22.out");
  ASSERT_EQ(::kill(aExport, SIGCONT), 0);
  EXPECT_TRUE(zy::testsupport::Eventually(
      [&] { return zy::testsupport::Gone(aExport) && zy::testsupport::Gone(aLauncher); }, std::chrono::seconds(60)));
  held("22");
  std::ofstream(program + "/release.22") << "";
  EXPECT_EQ(b->Wait(deadline.left()), 0) << testing::ReadFile(fx.root() + "/run.22.out");
}

}  // namespace
}  // namespace zy::mainrun

namespace zy::mainrun {
namespace {

class RealExportSilentRun : public MessagesSilentRun {
 protected:
  void SetUp() override {
    realExport = true;
    MessagesSilentRun::SetUp();
  }
  void TearDown() override {
    MessagesSilentRun::TearDown();
    service.reset();
  }
};

// JovExport through its launcher, once per user: every message it wrote is stored as the message
// file says; a user it could not export whole is an error line naming the user and the code. Among
// the users, aliases with blanks around them, as stored: one with a leading blank, and two that
// differ only in a trailing blank; each user's messages are stored under that user alone.
TEST_F(RealExportSilentRun, StoresWhatTheExportProgramWrote) {
  std::vector<std::string> picked;
  for (const std::string& alias : whole) {
    const bool holds = std::any_of(fixtures.begin(), fixtures.end(),
                                   [&](const auto& m) { return m.alias == alias && !m.secure; });
    if (holds && alias.find(' ') == std::string::npos && picked.size() < 3) picked.push_back(alias);
  }
  ASSERT_EQ(picked.size(), 3u);
  RenameUser(picked[0], " " + picked[0]);
  RenameUser(picked[1], picked[2] + " ");
  RunSilent();
  ASSERT_FALSE(runFolder.empty());
  EXPECT_EQ(exitCode, kExitCompletedWithErrors);
  const auto perFile = CheckRows();
  ASSERT_EQ(perFile.size(), 1u);
  ExpectSecureSkippedAtLeast();
  EXPECT_EQ(Count("(error) pulling properties from EML file:"), 0);
  // Each user is named: by the step's first line, and those the export failed for by their error.
  std::set<std::string> failed;
  const std::string marker = "(error) JovExport ended with exit code 2 for subscriber alias=";
  for (const auto& l : observer.lines)
    if (const size_t at = l.text.find(marker); at != std::string::npos) failed.insert(l.text.substr(at + marker.size()));
  // The users the export could not serve whole hold no message to store.
  for (const auto& m : fixtures) {
    if (Exportable(m) && Checked(m.alias)) {
      EXPECT_EQ(failed.count(ToAliasOf(m.alias)), 0u) << m.alias;
    }
  }
  EXPECT_EQ(Count("(error) JovExport ended with exit code"), static_cast<int>(failed.size()));
  // A user with two primary mailboxes: the one the export does not take is named, and the user is
  // an error.
  EXPECT_EQ(failed.count("mbx.two.primaries"), 1u);
  EXPECT_EQ(Count("Warning: user mbx.two.primaries has more than one primary mailbox: kelpmbx[id="), 1);
}

class CleanServerSilentRun : public RealExportSilentRun {
 protected:
  void SetUp() override {
    clean = true;
    RealExportSilentRun::SetUp();
  }
  // Up to `count` users the export writes whole that have a message to store.
  std::vector<std::string> UsersWithPlainMessages(size_t count) const {
    std::vector<std::string> picked;
    for (const std::string& alias : whole) {
      const bool holds = std::any_of(fixtures.begin(), fixtures.end(),
                                     [&](const auto& m) { return m.alias == alias && !m.secure; });
      if (holds && picked.size() < count) picked.push_back(alias);
    }
    return picked;
  }
  // The machine's events as `zymachine events` prints them, one line each, by record number.
  static std::map<std::string, std::string> Events() {
    const auto listed = zy::testsupport::SpawnAndCapture(
        {(zy::testsupport::BuildDir() / "stage" / "bin" / "zymachine").string(), "events"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::map<std::string, std::string> out;
    std::istringstream lines(listed.out);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) out[line.substr(0, line.find('\t'))] = line;
    return out;
  }
};

// A clean server's messages backed up, as the demo does it, its users' aliases among them one with
// a blank inside and one with an "&": every plain message stored, each under its user, no problem
// line, and among the events of the run no error and no audit failure (the libraries find what they
// read at start, the data key decrypts the directory's service passwords), each with its text. The
// export processes leave no diagnostic file that holds nothing.
TEST_F(CleanServerSilentRun, StoresEveryUsersMessagesWithoutAProblemLineOrErrorEvent) {
  const std::vector<std::string> picked = UsersWithPlainMessages(2);
  ASSERT_EQ(picked.size(), 2u);
  RenameUser(picked[0], "first " + picked[0]);
  RenameUser(picked[1], picked[1] + "&co");
  const auto before = Events();
  RunSilent();
  ASSERT_FALSE(runFolder.empty());
  EXPECT_EQ(exitCode, kExitOk);
  for (const auto& l : observer.lines)
    if (l.text.rfind("**Search for", 0) != 0) {  // not the banner
      EXPECT_EQ(l.kind, LineKind::Normal) << l.text;
    }
  CheckRows();
  const auto stored = testing::MessageRows(testing::MessageFiles(runFolder).at(0));
  for (const std::string& alias : {"first " + picked[0], picked[1] + "&co"})
    EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [&](const auto& row) { return row.at("ToAlias") == alias; }))
        << alias;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fx.programFolder() + "/JovExport/Logs", ec))
    ADD_FAILURE() << "left in the logger's folder: " << e.path();
  int ofTheRun = 0;
  for (const auto& [number, line] : Events()) {
    if (before.count(number) != 0) continue;
    SCOPED_TRACE(line);
    ++ofTheRun;
    EXPECT_EQ(line.find("\tError\t"), std::string::npos);
    EXPECT_EQ(line.find("\tAudit Failure\t"), std::string::npos);
    EXPECT_EQ(line.find("(no message file)"), std::string::npos);
    EXPECT_EQ(line.find("(no such message in the message file)"), std::string::npos);
  }
  EXPECT_GE(ofTheRun, 4);  // the run's and the message backup's begin and end
}

// The unattended backup with messages, the root named relative to the folder the program is started
// from: the export, which the run starts in its own folder, reads the same root. Named from the root's
// parent folder, and from a folder whose link "l" leads to the root, as "l/../<root>": the kernel (and
// `ls`) finds the root there, though the same words folded on paper name an empty folder beside the
// link. Exit code 0, and every user's messages stored, each time.
class RelativeRootRun : public CleanServerSilentRun {};

TEST_F(RelativeRootRun, StoresEveryUsersMessages) {
  const fs::path stage = zy::testsupport::BuildDir() / "stage" / "bin";
  for (const char* f : {"PelvastExportZem12", "libzyplatform.so"}) fs::copy_file(stage / f, fs::path(fx.programFolder()) / f);
  const fs::path root(fx.root()), beside = root / "beside";
  fs::create_directories(beside / root.filename());
  fs::create_directory_symlink(root, beside / "l");
  const std::pair<fs::path, std::string> forms[] = {
      {root.parent_path(), root.filename().string()},
      {beside, "l/../" + root.filename().string()},
  };
  for (const auto& [from, named] : forms) {
    SCOPED_TRACE(named);
    const auto run = zy::testsupport::SpawnAndCapture(
        {"env", "-C", from.string(), "ZY_MACHINE_ROOT=" + named, fx.programFolder() + "/PelvastExportZem12", "Silent"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::error_code ec;
    // The newest run's folder; the backup path also holds the lock file of its runs.
    runFolder.clear();
    for (const auto& e : fs::directory_iterator(fx.programFolder() + "/Backups", ec))
      if (e.is_directory()) runFolder = std::max(runFolder, e.path().string());
    ASSERT_FALSE(runFolder.empty()) << run.out << run.err;
    CheckRows();
  }
  EXPECT_TRUE(fs::is_empty(beside / root.filename()));
}

// The processes whose command line begins with the program `program`.
std::vector<pid_t> ProcessesOf(const std::string& program) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string command = testing::ReadFile(it->path().string() + "/cmdline");
    if (command.substr(0, command.find('\0')) == program) out.push_back(std::stoi(name));
  }
  return out;
}

// The unattended program sent SIGTERM while its export is inside a message and held there (the
// content server stalls every message part, and the export is stopped, SIGSTOP, as an administrator
// or a debugger holds it): the run ends with its stop's exit code without waiting for the export,
// which is told to end and ends itself (its diagnostic file, which told nothing, goes with it).
// Nothing of the export stays: no process holding the work folder, no file in it, no diagnostics
// output, no diagnostic file. The next run, started at once, stores every message.
class StoppedRun : public CleanServerSilentRun {};

TEST_F(StoppedRun, SigtermMidExportLeavesNothingAndTheNextRunStoresEveryMessage) {
  const fs::path stage = zy::testsupport::BuildDir() / "stage" / "bin";
  for (const char* f : {"PelvastExportZem12", "libzyplatform.so"}) fs::copy_file(stage / f, fs::path(fx.programFolder()) / f);
  std::vector<fs::path> stores;
  for (const auto& e : fs::directory_iterator(directoryDb.parent_path()))
    if (e.path().filename().string().rfind("OrvaneMbxDb", 0) == 0 && e.path().extension() == ".sqlite") stores.push_back(e.path());
  ASSERT_FALSE(stores.empty());
  for (const auto& store : stores)
    testbed::SqliteDb::OpenReadWrite(store).Exec(
        "CREATE TABLE zy_saved AS SELECT rowid AS r, FileName FROM tbl_BodyPart;"
        "UPDATE tbl_BodyPart SET FileName = 'stall1000_60000' WHERE FileName IS NOT NULL");
  auto peer = std::make_unique<testbed::FaultPeer>(fs::path(fx.root()) / "fault-peer");
  testbed::ContentServer::SetPrefixes(fx.root(), peer->prefix());

  const std::string program = fx.programFolder() + "/PelvastExportZem12", work = fx.programFolder() + "/SubMsgTemp",
                    exportFolder = fx.programFolder() + "/JovExport", output = fx.root() + "/stopped.out";
  zy::testsupport::SpawnOptions options;
  options.output = output;
  options.error = output;
  zy::testsupport::ChildTree run({program, "Silent"}, options);
  ASSERT_GT(run.pid(), 0);
  const auto begun = [&] {
    std::error_code ec;
    for (fs::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().front() == '.') return true;
    return false;
  };
  ASSERT_TRUE(zy::testsupport::Eventually(begun, std::chrono::minutes(5))) << testing::ReadFile(output);
  const std::vector<pid_t> exports = ProcessesOf(exportFolder + "/JovExport");
  ASSERT_EQ(exports.size(), 1u);
  ASSERT_EQ(::kill(exports[0], SIGSTOP), 0);
  EXPECT_FALSE(fs::is_empty(exportFolder + "/Logs"));  // the export's diagnostic file, open
  ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
  ASSERT_EQ(run.Wait(std::chrono::minutes(2)), kExitStopped) << testing::ReadFile(output);
  EXPECT_TRUE(zy::testsupport::Eventually([&] { return zy::testsupport::Gone(exports[0]); }));

  // The work folder is free at once, and empty; no output and no diagnostic file of the export stay.
  zy::UniqueFd lock(::open((fx.programFolder() + "/" + modOrvaneMessages::kWorkFolderLockName).c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(lock);
  EXPECT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  lock.reset();
  EXPECT_TRUE(fs::is_empty(work));
  EXPECT_FALSE(fs::exists(exportFolder + "/" + modOrvaneMessages::kDiagFileName));
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(exportFolder + "/Logs", ec)) ADD_FAILURE() << "left: " << e.path();
  std::string log;
  for (const auto& e : fs::directory_iterator(fx.programFolder() + "/logs")) log += testing::ReadFile(e.path().string());
  EXPECT_NE(log.find(": (error) JovExport was ended as the run was asked to stop - the messages of subscriber alias="),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(": (error) the run was stopped by SIGTERM before its end"), std::string::npos) << log;

  // The next run, started at once, the messages served again.
  for (const auto& store : stores)
    testbed::SqliteDb::OpenReadWrite(store).Exec(
        "UPDATE tbl_BodyPart SET FileName = (SELECT FileName FROM zy_saved WHERE r = tbl_BodyPart.rowid);"
        "DROP TABLE zy_saved");
  testbed::ContentServer::SetPrefixes(fx.root(), service->content().prefix());
  peer.reset();
  options.output = options.error = fx.root() + "/next.out";
  zy::testsupport::ChildTree next({program, "Silent"}, options);
  ASSERT_GT(next.pid(), 0);
  EXPECT_EQ(next.Wait(std::chrono::minutes(10)), kExitOk) << testing::ReadFile(options.output);
  // The stopped run's folder went with the complete run: the one left is the next run's.
  for (const auto& e : fs::directory_iterator(fx.programFolder() + "/Backups"))
    if (e.is_directory()) runFolder = std::max(runFolder, e.path().string());
  ASSERT_FALSE(runFolder.empty());
  CheckRows();
}

}  // namespace
}  // namespace zy::mainrun

namespace zy::mainrun {
namespace {

// Aliases the export program is asked for: one holding ESC (a name the zip library refuses as UTF-8),
// and ones that are no valid text (a byte of no encoding, two that differ in such a byte alone, an
// unpaired surrogate as the server's database may hold it; the export is asked for those users by
// object id): every plain message of each user is stored under that user, and every line shows the
// alias escaped, its stray bytes as the bytes. The whole backup holds each alias as read, byte for
// byte, in every table that names the user (Subscribers, PrivateListMembers, Messages).
class HostileAliasRun : public CleanServerSilentRun {
 protected:
  // The alias each row of `table` holds in `column` for its user, by the user's id in `idColumn`,
  // as the backup's own reader reads the UTF-16 text.
  static std::map<std::string, std::vector<std::u16string>> AliasesIn(const std::string& file, const char* table,
                                                                     const char* idColumn, const char* column) {
    std::map<std::string, std::vector<std::u16string>> out;
    auto db = BackupDatabase::Open(file);
    auto rows = db->OpenRecordset(table);
    if (rows->RecordCount() > 0) rows->MoveFirst();
    for (; !rows->IsEOF(); rows->MoveNext()) {
      const Var alias = rows->Value(column);
      if (alias.type() != VT_BSTR) continue;
      out[rows->Value(idColumn).ToText()].emplace_back(alias.get()->bstrVal, SysStringLen(alias.get()->bstrVal));
    }
    db->Close();
    return out;
  }
};

TEST_F(HostileAliasRun, EveryAliasHasItsMessagesStoredAndIsStoredAlikeInEveryTable) {
  const std::vector<std::string> picked = UsersWithPlainMessages(4);
  ASSERT_EQ(picked.size(), 4u);
  const std::vector<std::string> raw = {"esc\x1b[31m" + picked[0], "bad\xff" + picked[1], "sur\xed\xa0\x80" + picked[2],
                                        "bad\xfe" + picked[3]};
  std::vector<std::string> ids;
  {
    auto db = testbed::SqliteDb::OpenReadWrite(directoryDb);
    testbed::SqliteStmt group(db, "SELECT ObjectId FROM tbl_PersonalGroup WHERE IsVoiceMailList = 1 ORDER BY ObjectId");
    ASSERT_TRUE(group.Step());
    const std::string list = group.text(0);
    for (size_t i = 0; i < raw.size(); ++i) {
      testbed::SqliteStmt user(db, "SELECT ObjectId FROM tbl_User WHERE Alias = ?1 COLLATE BINARY");
      user.bind(1, picked[i]);
      ASSERT_TRUE(user.Step()) << picked[i];
      ids.push_back(user.text(0));
      // A member of a private list, so that the list's members name the user too.
      testbed::SqliteStmt member(db, "INSERT INTO tbl_PersonalGroupMember (ObjectId, PersonalGroupObjectId,"
                                     " MemberUserObjectId) VALUES (?1, ?2, ?3)");
      member.bind(1, "{5E0D0103-0000-4000-8000-00000000000" + std::to_string(i) + "}").bind(2, list).bind(3, ids.back());
      member.Step();
    }
  }
  for (size_t i = 0; i < raw.size(); ++i) RenameUser(picked[i], raw[i]);
  RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, "IncludeSubscriberPrivateLists", 1);
  allSteps = true;
  RunSilent();
  ASSERT_FALSE(runFolder.empty());
  EXPECT_EQ(exitCode, kExitOk);
  CheckRows();
  const auto subscribers = AliasesIn(backupFile, "Subscribers", "ObjectID", "Alias");
  const auto members = AliasesIn(backupFile, "PrivateListMembers", "ObjectID", "Alias");
  const auto messages = AliasesIn(testing::MessageFiles(runFolder).at(0), "Messages", "ToSubscriberObjectID", "ToAlias");
  for (size_t i = 0; i < raw.size(); ++i) {
    SCOPED_TRACE(ShownText(raw[i]));
    const std::u16string read = ToU16KeepingBytes(raw[i]);  // as the directory's reader carries it
    ASSERT_TRUE(subscribers.count(ids[i]) && members.count(ids[i]) && messages.count(ids[i]));
    EXPECT_EQ(subscribers.at(ids[i]), std::vector<std::u16string>{read});
    for (const auto& held : {members.at(ids[i]), messages.at(ids[i])})
      for (const std::u16string& alias : held) EXPECT_EQ(alias, read);
  }
  EXPECT_EQ(Count("      Exporting messages for subscriber alias=esc\\x1B[31m" + picked[0]), 1);
  EXPECT_EQ(Count("      Exporting messages for subscriber alias=bad\\xFF" + picked[1]), 1);
  EXPECT_EQ(Count("      Exporting messages for subscriber alias=sur\\xED\\xA0\\x80" + picked[2]), 1);
  EXPECT_EQ(Count("      Exporting messages for subscriber alias=bad\\xFE" + picked[3]), 1);
  // The aliases of no valid text are asked for by object id, the launcher's last argument.
  for (size_t i = 1; i < raw.size(); ++i) {
    const std::string call = "        Calling JovExport: ";
    const auto line = std::find_if(observer.lines.begin(), observer.lines.end(), [&](const auto& l) {
      return l.text.find(call) != std::string::npos && l.text.find(" " + ShownText(raw[i]) + " \"") != std::string::npos;
    });
    ASSERT_NE(line, observer.lines.end()) << ShownText(raw[i]);
    EXPECT_EQ(line->text.back(), '}') << line->text;
  }
  for (const auto& l : observer.lines)
    EXPECT_EQ(l.text.find('\x1b'), std::string::npos) << ShownText(l.text);
}

}  // namespace
}  // namespace zy::mainrun

namespace zy::mainrun {
namespace {

// A server whose every kind of name read from the directory (users' aliases and names, lists and
// their members, private lists, handlers, interviewers, devices, greeting types, stream file names)
// and whose backup path hold a terminal colour, C1 controls, a bidi override, a line separator, a
// zero-width space and a byte order mark:
// the run log holds none of them raw, and every user's messages are stored.
class HostileNamesRun : public CleanServerSilentRun {};

TEST_F(HostileNamesRun, TheRunLogShowsEveryNameEscaped) {
  // ESC [31m, U+0085, U+202E, U+2028, U+200B, U+0080, U+FEFF, as SQL and as the log shows them.
  const std::string hostile =
      "char(27) || '[31m' || char(133) || char(8238) || char(8232) || char(8203) || char(128) || char(65279)";
  const std::string shown = "\\x1B[31m\\u0085\\u202E\\u2028\\u200B\\u0080\\uFEFF";
  const std::string raw = "\x1B[31m\xC2\x85\xE2\x80\xAE\xE2\x80\xA8\xE2\x80\x8B\xC2\x80\xEF\xBB\xBF";
  std::vector<std::string> sql;
  {
    auto db = testbed::SqliteDb::OpenReadOnly(directoryDb);
    testbed::SqliteStmt tables(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    std::vector<std::string> names;
    while (tables.Step()) names.push_back(tables.text(0));
    for (const std::string& table : names) {
      if (table == "tbl_Configuration" || table == "tbl_MailboxStore") continue;  // keys, not names
      testbed::SqliteStmt columns(db, "SELECT name FROM pragma_table_info('" + table + "')");
      while (columns.Step()) {
        const std::string c = columns.text(0);
        if (c == "DisplayName" || c == "TextName" || c == "DeviceName" || c == "Name" || c == "GreetingType" ||
            (c == "Alias" && table == "tbl_DistributionListMember"))
          sql.push_back("UPDATE " + table + " SET " + c + " = " + c + " || " + hostile + " WHERE " + c +
                        " IS NOT NULL");
      }
    }
    // Stream files that are not there: their lines show the names they were asked by.
    for (const char* t : {"tbl_DistributionList SET VoiceName", "tbl_InterviewHandlerQuestion SET StreamPath",
                          "tbl_InterviewHandlerQuestion SET VoiceFile", "tbl_CallHandler SET VoiceName"})
      sql.push_back(std::string("UPDATE ") + t + " = 'gone' || " + hostile + " || '.wav'");
  }
  ASSERT_GT(sql.size(), 10u);
  {
    auto db = testbed::SqliteDb::OpenReadWrite(directoryDb);
    for (const std::string& s : sql) db.Exec(s);
  }
  for (const auto& [id, alias] : std::map<std::string, std::string>(storedAlias)) RenameUser(alias, alias + raw);
  // The backup path, with an earlier run's folder that holds no backup: said at the start, deleted
  // at the end.
  const std::string backupPath = fx.root() + "/back" + raw + "ups/";
  fs::create_directories(backupPath + "PELVAST_Backup_200101_00_00_00");
  RegistryAPI::SetStringValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, "BackupPath", backupPath);
  for (const char* box : {"IncludeSubscriberVoiceNames", "IncludeSubscriberPrivateLists", "IncludeSubscriberGreetings",
                          "IncludeCallHandlerVoiceNames", "IncludeCallHandlerGreetings",
                          "IncludeDistributionListVoiceNames", "IncludeDistributionListMembers"})
    RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, box, 1);
  allSteps = true;
  RunSilent();
  ASSERT_FALSE(runFolder.empty());
  CheckRows();

  std::string log;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fx.programFolder() + "/logs", ec))
    log += testing::ReadFile(e.path().string());
  ASSERT_FALSE(log.empty());
  // Each kind of line that shows such a name, once at least.
  const std::string shownPath = ShownText(backupPath);
  const std::string earlier = shownPath + "PELVAST_Backup_200101_00_00_00";
  const std::vector<std::string> kinds = {
      "Text Name=", "    StreamPath property set to:gone" + shown + ".wav", "   Getting membership information for ",
      "        Privatelist name=", "        Device=", "    Greeting: ", "Exporting name lookup handler with display name=",
      "      Exporting messages for subscriber alias=", "(warning) the backup folder " + earlier + " holds",
      "      Deleted the incomplete backup folder " + earlier + " of"};
  for (const std::string& line : kinds) {
    size_t lines = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
      lines += log.substr(at, log.find("\r\n", at) - at).find(shown) != std::string::npos;
    EXPECT_GT(lines, 0u) << line;
  }
  // No raw control character but the CR LF that ends each line, no bidi control, no separator.
  for (size_t at = 0; at < log.size(); ++at) {
    const auto c = static_cast<unsigned char>(log[at]);
    if (c == '\r' && at + 1 < log.size() && log[at + 1] == '\n') {
      ++at;
      continue;
    }
    const std::u16string next = ToU16(log.substr(at, 4)).substr(0, 1);
    const char16_t u = next.empty() ? 0 : next[0];
    const bool hidden = c < 0x20 || c == 0x7F || (u >= 0x80 && u <= 0x9F) || u == 0x00AD || u == 0x061C ||
                        (u >= 0x200B && u <= 0x200F) || u == 0x2028 || u == 0x2029 || (u >= 0x202A && u <= 0x202E) ||
                        (u >= 0x2060 && u <= 0x206F) || u == 0xFEFF;
    EXPECT_FALSE(hidden) << "raw at " << at << ": " << ShownText(log.substr(at > 60 ? at - 60 : 0, 90));
  }
}

}  // namespace
}  // namespace zy::mainrun
