/*
 * Checks what the program does as it starts: finding the server version in one of two registry
 * layouts, refusing servers that are too old, lowering its own priority, and working out the
 * install and stream files folders. Install writes the version values a case needs, then a new
 * frmMain runs getVersion or the whole of Form_Load, with a RecordingObserver taking its messages.
 * Form_Load ends the program by throwing ProgramEnd, which lets a test read the exit code. The
 * folder functions rely on the version getVersion left in the form, so it has to run before them.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "main/run/eventlog.h"
#include "main/run/form_main.h"
#include "main/run/orvane_version.h"
#include "main/run/registry_api.h"
#include "main/run/tests/run_test_util.h"
#include "testsupport/spawn.h"

namespace zy::mainrun {
namespace {

using testing::RecordingObserver;

// The parent test sets this variable for the process it spawns. Without it the child test skips
// itself, so an ordinary run of the tests does not lower the priority of the test process.
constexpr const char* kPriorityChild = "ZY_STARTUP_PRIORITY_CHILD";
using testing::RunFixture;

// What a case puts in the registry. The flags current and older choose which layouts are written,
// and with both false there is no server at all. The cases fill the fields by position, so their
// order matters: {true, 1, 2, 1, 37} is version 1.2(1.37) in the current layout.
struct Facts {
  bool current = false;
  int32_t major = 0, minor = 0, release = 0, build = 0;
  bool older = false;
  uint32_t versionNumber = 0, buildNumber = 0;
};

void Install(const Facts& f) {
  const HKEY hklm = HKEY_LOCAL_MACHINE;
  if (f.current) {
    RegistryAPI::CreateKey(hklm, OrvaneVersion::kCurrentKey);
    RegistryAPI::SetDwordValue(hklm, OrvaneVersion::kCurrentKey, "MajorVersion", f.major);
    RegistryAPI::SetDwordValue(hklm, OrvaneVersion::kCurrentKey, "MinorVersion", f.minor);
    RegistryAPI::SetDwordValue(hklm, OrvaneVersion::kCurrentKey, "ReleaseVersion", f.release);
    RegistryAPI::SetDwordValue(hklm, OrvaneVersion::kCurrentKey, "BuildVersion", f.build);
  }
  if (f.older) {
    RegistryAPI::CreateKey(hklm, OrvaneVersion::kOlderKey);
    // The setter is given a signed number; the cast keeps the bits, and it is the two 16-bit
    // halves of them that matter to the version.
    RegistryAPI::SetDwordValue(hklm, OrvaneVersion::kOlderKey, "Version Number", static_cast<int32_t>(f.versionNumber));
    RegistryAPI::SetDwordValue(hklm, OrvaneVersion::kOlderKey, "Build Number", static_cast<int32_t>(f.buildNumber));
  }
}

// In the older layout each number holds two parts: 0x40001 splits into 4 and 1, and 0x1001A into 1
// and 26, giving "4.1(1.26)". A major version of 0 in the current layout counts as no version
// there, so the older key is read instead and bZEM stays false. In the last case the upper digits
// 1E2 come out as 100, as decimal text with an exponent would, and FFFF comes out as -1, its value
// as a signed 16-bit number.
TEST(ServerVersion, BothLayoutsAndTheComparison) {
  struct Case {
    const char* name;
    Facts facts;
    const char* text;
    bool zem;
  } cases[] = {
      {"none", {}, "0.0(0.0)", false},
      {"current", {true, 1, 2, 1, 37}, "1.2(1.37)", true},
      {"current major 0 falls back", {true, 0, 5, 0, 0, true, 0x40001, 0x1001A}, "4.1(1.26)", false},
      {"older", {false, 0, 0, 0, 0, true, 0x40001, 0x1001A}, "4.1(1.26)", false},
      {"older hex digits", {false, 0, 0, 0, 0, true, 0x01E2000A, 0x0001FFFF}, "100.0(1.-1)", false},
  };
  for (const Case& c : cases) {
    // A fixture for each case, so that the keys of one case are not found by the next.
    RunFixture fx;
    Install(c.facts);
    frmMain form(fx.App());
    OrvaneVersion::getVersion(form);
    EXPECT_EQ(form.version.strServerVersion, c.text) << c.name;
    EXPECT_EQ(form.version.bZEM, c.zem) << c.name;
  }
  auto ge = [](int16_t a, int16_t b, int16_t c, int16_t d) {
    OrvaneVersion::State s;
    s.iServerVersionMajor = a;
    s.iServerVersionMinor = b;
    s.iServerVersionRev = c;
    s.iServerVersionBuild = d;
    return OrvaneVersion::bIsVersionGreaterThanOrEqualTo(s, 1, 2, 0, 0);
  };
  EXPECT_TRUE(ge(1, 2, 0, 0));
  EXPECT_FALSE(ge(1, 1, 9, 999));
  EXPECT_TRUE(ge(2, 0, 0, 0));
  EXPECT_TRUE(ge(1, 2, 1, 0));
}

TEST(ServerVersion, AVersionPartOutsideSixteenBitsStaysZero) {
  RunFixture fx;
  // 40000 is above 32767, the largest signed 16-bit number. The minor part stays 0 with one
  // message, and the parts after it are still read, hence "1.0(1.2)".
  Install({true, 1, 40000, 1, 2});
  RecordingObserver obs;
  frmMain form(fx.App(), &obs);
  OrvaneVersion::getVersion(form);
  EXPECT_EQ(form.version.strServerVersion, "1.0(1.2)");
  ASSERT_EQ(obs.messages.size(), 1u);
  EXPECT_EQ(obs.messages[0], "(error):6 (Overflow) in procedure getVersion of Module OrvaneVersion");
}

TEST(StartUp, ServerChecks) {
  struct Case {
    const char* name;
    Facts facts;
    bool silent;
    int exitCode;
    const char* message;  // interactive: the one message shown first
  } cases[] = {
      {"no server, silent", {}, true, kExitServerRefused, nullptr},
      {"older layout, silent", {false, 0, 0, 0, 0, true, 0x10002, 0x10001}, true, kExitServerRefused, nullptr},
      {"version 1.1, silent", {true, 1, 1, 9, 9}, true, kExitServerRefused, nullptr},
      {"no server", {}, false, kExitServerRefused, "This utility must be run on a Orvane Zem 1.2(1) system."},
      {"older layout", {false, 0, 0, 0, 0, true, 0x10002, 0x10001}, false, kExitServerRefused,
       "This version of PELVAST Export only runs on Orvane Zem 1.2(1)"},
      {"version 1.1.9.9", {true, 1, 1, 9, 9}, false, kExitServerRefused,
       "This version of PELVAST Export only runs on Orvane Zem 1.2(1)"},
      // 1.2.0.0 passes the checks; without a directory database the counts then fail into the load
      // error handler.
      {"version 1.2.0.0", {true, 1, 2, 0, 0}, false, kExitLoadFailed, nullptr},
  };
  for (const Case& c : cases) {
    RunFixture fx;
    Install(c.facts);
    // Stores the setting that keeps the priority, and must come before Form_Load. Otherwise the
    // start-up would lower the priority of the test process itself, for the tests that follow too.
    testing::KeepStartPriority();
    RecordingObserver obs;
    frmMain form(fx.App(), &obs);
    // Stays -1 if Form_Load returns without ending the program.
    int code = -1;
    try {
      form.Form_Load(c.silent ? std::vector<std::string>{"/SILENT"} : std::vector<std::string>{});
    } catch (const ProgramEnd& e) {
      code = e.exitCode;
    }
    EXPECT_EQ(code, c.exitCode) << c.name;
    // The folder is there and the default path set even in the refused cases, so both are done
    // before the server checks end the run.
    EXPECT_TRUE(std::filesystem::is_directory(fx.programFolder() + "/Backups")) << c.name;
    EXPECT_EQ(form.options.txtDatabasePath, fx.programFolder() + "/Backups/");
    const auto events = testing::ReadEvents();
    if (c.silent) {
      EXPECT_TRUE(obs.messages.empty()) << c.name;
      // A silent run reports the refusal once in the event log and shows nothing; an interactive
      // run shows a message and leaves the log empty.
      ASSERT_EQ(events.size(), 1u) << c.name;
      EXPECT_EQ(events[0].id, kEventServerRefused);
      EXPECT_EQ(events[0].source, kEventSource);
      EXPECT_EQ(events[0].text, kServerRefusedEventText);
    } else {
      EXPECT_TRUE(events.empty()) << c.name;
      if (c.message != nullptr) {
        ASSERT_EQ(obs.messages.size(), 1u) << c.name;
        EXPECT_EQ(obs.messages[0], c.message);
      } else {
        ASSERT_EQ(obs.messages.size(), 2u) << c.name;
        EXPECT_EQ(obs.messages[0].rfind("Error in load routine", 0), 0u) << obs.messages[0];
        EXPECT_EQ(obs.messages[1], "Exiting application...");
      }
    }
    // The event source is registered at every start.
    EXPECT_EQ(RegistryAPI::GetDwordValue(HKEY_LOCAL_MACHINE,
                                         "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\PELVASTBackup",
                                         "TypesSupported", 0),
              5);
  }
}

// The child half of the next test, in a process of its own (a priority once lowered stays lowered):
// the start-up on the machine root its parent made (no server there: it is refused at once), then
// this process's nice value on standard output.
TEST(StartUpChild, StartsAndSaysItsPriority) {
  if (std::getenv(kPriorityChild) == nullptr) GTEST_SKIP() << "the child of the test of the run's priority";
  ProgramInfo app;
  // No RunFixture is made here, because the child has to find the setting its parent stored: the
  // program folder is built on the machine root named in the environment.
  app.folder = std::string(std::getenv("ZY_MACHINE_ROOT")) + "/program";
  app.baseName = "PelvastExportZem12";
  RecordingObserver obs;
  frmMain form(app, &obs);
  try {
    form.Form_Load({"Silent"});
  } catch (const ProgramEnd&) {
  }
  // getpriority can return -1 as a real nice value, so only errno, cleared first, tells a failure
  // from a result.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  // The parent searches the output for "nice " and reads the number after it, so the two have to
  // change together.
  std::printf("nice %d\n", nice);
}

// The run lowers its priority as it starts (below normal, nice 10), unless its setting "LowerPriority"
// is the number 0: then it keeps the one it was started with, the test's. Any other form of the
// setting lowers it.
TEST(StartUp, TheRunLowersItsPriorityUnlessItsSettingKeepsIt) {
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  if (own >= 10) GTEST_SKIP() << "this test runs at nice " << own << ", where a lowered run is not told apart";
  struct Case {
    const char* name;
    std::function<void()> store;
    int nice;
  } cases[] = {
      {"not set", [] {}, 10},
      {"0", [] { testing::KeepStartPriority(); }, own},
      {"1", [] { RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, Module1::kLowerPriority, 1); }, 10},
      {"0 as a text", [] { RegistryAPI::SetStringValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, Module1::kLowerPriority, "0"); }, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture fx;
    // Made for each case, so "not set" means a key that exists but lacks the value.
    RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, Module1::kSettingsKey);
    c.store();
    zy::testsupport::SpawnOptions child;
    child.set = {std::string(kPriorityChild) + "=1"};
    // Starts this same test program again, with a filter that runs just the child test. The
    // fixture stays alive meanwhile, since the child works on its machine root.
    const zy::testsupport::Captured run = zy::testsupport::SpawnAndCapture(
        {zy::testsupport::SelfProgram(), "--gtest_filter=StartUpChild.StartsAndSaysItsPriority"}, child);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const size_t at = run.out.find("nice ");
    // A child that skipped its test also ends with status 0; the missing line is what gives it
    // away.
    ASSERT_NE(at, std::string::npos) << run.out;
    // The 5 steps over the length of "nice ".
    EXPECT_EQ(std::atoi(run.out.c_str() + at + 5), c.nice) << run.out;
  }
}

}  // namespace
}  // namespace zy::mainrun

#include <sqlite3.h>

#include "platform/os/machine_info.h"
#include "support/sqlite_stmt.h"

namespace zy::mainrun {
namespace {

// A directory database whose vw_Configuration holds the given rows (name, value or null).
void MakeConfiguration(const std::string& root, const std::vector<std::pair<std::string, const char*>>& rows) {
  // The folder and file names match the instance and the database in the connection string that
  // the test below builds.
  const std::filesystem::path instance = std::filesystem::path(root) / "sql" / "QUORVELORVANE";
  std::filesystem::create_directories(instance);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((instance / "OrvaneDirDb.sqlite").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE Configuration (FullName nvarchar(256), Value nvarchar(1024));"
                         "CREATE VIEW vw_Configuration AS SELECT * FROM Configuration;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  {
    // The statement lives in a block of its own so that it is finalized before sqlite3_close,
    // which refuses to close a connection that still has open statements.
    zy::sql::Stmt st(db, "INSERT INTO Configuration VALUES (?, ?)");
    for (const auto& [name, value] : rows) {
      st.bind(1, name);
      if (value == nullptr)
        st.bindNull(2);
      else
        st.bind(2, value);
      st.run();
      // SQLite takes new bindings only after a statement that has run is reset.
      st.reset();
    }
  }
  sqlite3_close(db);
}

// With the current layout the stream folder comes from the one matching row of vw_Configuration; a
// missing row or a null value gives an empty path silently, and two rows give an empty path and an
// error. With the older layout it is "Stream Files/" under the install folder, or empty if that is
// empty. A closing separator is added where it is lacking, which turns a missing install folder of
// the current layout into "/".
TEST(ServerVersion, StreamFilesFolder) {
  const std::string key = OrvaneVersion::kStreamFileLocation;
  const std::string twoRows =
      "(error) more than one value found in vw_Configuration view for fullNodeName='" + key + "'";
  struct Case {
    const char* name;
    Facts facts;
    const char* installPath;  // InstalledFolderPath or Root Path; nullptr: not set
    std::vector<std::pair<std::string, const char*>> config;
    std::string install, stream, message;
  } cases[] = {
      {"config without separator", {true, 1, 2, 1, 0}, "/srv/orvane", {{key, "/data/streams"}}, "/srv/orvane/",
       "/data/streams/", ""},
      {"config with separator", {true, 1, 2, 1, 0}, "/srv/orvane", {{key, "/data/streams/"}}, "/srv/orvane/",
       "/data/streams/", ""},
      {"no install folder", {true, 1, 2, 1, 0}, nullptr, {{key, "/data/streams"}}, "/", "/data/streams/", ""},
      {"no row", {true, 1, 2, 1, 0}, "/srv", {{"Other", "x"}}, "/srv/", "", ""},
      {"null value", {true, 1, 2, 1, 0}, "/srv", {{key, nullptr}}, "/srv/", "", ""},
      {"two rows", {true, 1, 2, 1, 0}, "/srv", {{key, "/a"}, {key, "/b"}}, "/srv/", "", twoRows},
      {"older layout", {false, 0, 0, 0, 0, true, 0x40001, 0x1001A}, "/srv/", {}, "/srv/", "/srv/Stream Files/", ""},
      {"older layout, empty root", {false, 0, 0, 0, 0, true, 0x40001, 0x1001A}, "", {}, "", "", ""},
      {"no version", {}, "/srv", {}, "", "", OrvaneVersion::kLoadVersionFirst},
  };
  for (const Case& c : cases) {
    RunFixture fx;
    Install(c.facts);
    if (c.installPath != nullptr) {
      // The layouts keep the install folder under different keys and value names. The case without
      // a version also gets the older root key, yet its folders come out empty: the version
      // decides, not the presence of this key.
      const char* k = c.facts.current ? OrvaneVersion::kCurrentKey : OrvaneVersion::kOlderRootKey;
      RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, k);
      RegistryAPI::SetStringValue(HKEY_LOCAL_MACHINE, k, c.facts.current ? "InstalledFolderPath" : "Root Path",
                                  c.installPath);
    }
    MakeConfiguration(fx.root(), c.config);
    RecordingObserver obs;
    frmMain form(fx.App(), &obs);
    char name[64];
    // GetComputerNameA takes the room in the buffer here and leaves the length of the name without
    // its closing zero, which is the length the connection string uses below.
    DWORD size = sizeof name;
    ASSERT_TRUE(GetComputerNameA(name, &size));
    form.strDirectoryConnectionString =
        "Driver={SQL Server};server=" + std::string(name, size) + "\\QUORVELORVANE;database=OrvaneDirDb";
    OrvaneVersion::getVersion(form);
    EXPECT_EQ(OrvaneVersion::strGetInstallPath(form), c.install) << c.name;
    // Drops what the version and install folder calls reported, so that only messages about the
    // stream folder are checked.
    obs.messages.clear();
    EXPECT_EQ(OrvaneVersion::strGetStreamFilesPath(form), c.stream) << c.name;
    if (c.message.empty()) {
      // The text after << is evaluated only when the check fails, and then there is a first
      // message to show.
      EXPECT_TRUE(obs.messages.empty()) << c.name << ": " << obs.messages[0];
    } else {
      ASSERT_FALSE(obs.messages.empty()) << c.name;
      EXPECT_EQ(obs.messages[0], c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace zy::mainrun
