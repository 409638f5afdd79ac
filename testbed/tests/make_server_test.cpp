/*
 * Builds sample servers in temporary folders and checks what they hold: the SQLite directory
 * database, the audio stream folder, the registry facts and the encrypted passwords. The fixture
 * tests share one default server, made once and opened read-only, so they can run in any order.
 * The MakeServer tests call the library with chosen user counts and seeds, while the
 * MakeServerCommand tests run the built command and judge it by exit status, output and the files
 * it leaves. Some tests point ZY_MACHINE_ROOT at a root so that registry and decryption calls in
 * this process act on that server. The last test covers the removal of temporary folders while
 * other threads still write in them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ado/logins.h"
#include "platform/base/text.h"
#include "platform/os/registry.h"
#include "platform/os/temp_machine_root.h"
#include "security/wyencrypt/wyencrypt.h"
#include "testbed/make_server.h"
#include "testbed/registry_facts.h"
#include "testbed/schema_sql.h"
#include "testbed/sqlite_db.h"
#include "testbed/table_writer.h"
#include "testbed/temp_server.h"
#include "testbed/tests/command_util.h"
#include "testsupport/env.h"
#include "testsupport/files.h"
#include "testsupport/mdb_reader.h"

namespace zy::testbed {
namespace {

// Reads the view names from SQLite's own catalogue, so a view added to the schema joins the loops
// that use this list without a change here. The ORDER BY keeps failure output in a stable order.
std::vector<std::string> Views(const SqliteDb& db) {
  SqliteStmt s(db, "SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name");
  std::vector<std::string> out;
  while (s.Step()) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)));
  return out;
}

// Runs a query and returns the first column of its first row as an integer. An EXPECT is used
// since an ASSERT, which returns without a value, does not compile in a function that returns one;
// the SQL is printed on failure because callers pass many different queries.
int64_t Count(const SqliteDb& db, const std::string& sql) {
  SqliteStmt s(db, sql);
  EXPECT_TRUE(s.Step()) << sql;
  return sqlite3_column_int64(s.get(), 0);
}

// Works byte by byte on its own copy. The cast to unsigned char is needed because std::tolower is
// undefined for negative values, which bytes above 127 would give where char is signed.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

using zy::testsupport::ReadWholeFile;

// Holds one server for the whole suite, since making one per test would repeat the same work.
// Tests must leave it unchanged: what one of them altered, the later ones would see.
class SampleServer : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. A plain pointer is used so that the server, with
  // its folder, is destroyed at a chosen time in TearDownTestSuite and not during static
  // destruction.
  static void SetUpTestSuite() { server_ = new TempServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Gives a fresh read-only connection per call, so a write through it fails instead of changing
  // the database the other tests read.
  static SqliteDb Open() { return SqliteDb::OpenReadOnly(server_->layout().directoryDb); }
  static TempServer* server_;
};
TempServer* SampleServer::server_ = nullptr;

TEST_F(SampleServer, LaysOutTheInstanceAndTheStreamFolder) {
  const ServerLayout& l = server_->layout();
  // The path is spelled out here instead of being taken from the layout, so a change to the folder
  // or file names in the layout code shows up as a failure.
  EXPECT_EQ(l.directoryDb, l.root / "sql" / "QUORVELORVANE" / "OrvaneDirDb.sqlite");
  EXPECT_TRUE(std::filesystem::is_regular_file(l.directoryDb));
  EXPECT_TRUE(std::filesystem::is_directory(l.streamFolder));
  EXPECT_GT(server_->summary().streamFiles, 20);
}

// Every view opens, and each of its columns declares the SQL Server type its base column has, so the
// database client can map it to a VARIANT type.
TEST_F(SampleServer, EveryViewColumnDeclaresASqlServerType) {
  SqliteDb db = Open();
  auto views = Views(db);
  // A lower bound that stops the test from passing on an empty or badly shortened list of views.
  // It is an ASSERT because the loop below would otherwise prove little.
  ASSERT_GE(views.size(), 70u);
  const std::set<std::string> known = {"bit", "int", "smallint", "uniqueidentifier", "datetime"};
  for (const std::string& v : views) {
    // The statement is prepared but not stepped: column count, names and declared types come from
    // the prepared query, so this works for a view without rows too.
    SqliteStmt s(db, "SELECT * FROM " + v);
    int n = sqlite3_column_count(s.get());
    ASSERT_GT(n, 0) << v;
    for (int i = 0; i < n; ++i) {
      // SQLite reports a declared type only for a result column that comes straight from a table
      // column. A view column computed by an expression gives null here, which is the case the
      // ASSERT catches before Lower would read the pointer.
      const char* decl = sqlite3_column_decltype(s.get(), i);
      ASSERT_NE(decl, nullptr) << v << "." << sqlite3_column_name(s.get(), i) << " has no declared type";
      std::string t = Lower(decl);
      // The two sized types are matched by prefix, as their lengths vary: rfind with position 0
      // can match only at the start, so "nvarchar(64)" passes and "xnvarchar(64)" does not.
      EXPECT_TRUE(known.count(t) || t.rfind("nvarchar(", 0) == 0 || t.rfind("varbinary(", 0) == 0)
          << v << "." << sqlite3_column_name(s.get(), i) << ": " << decl;
    }
  }
}

// The readers are strict about some types: 16-bit readers take only smallint, 32-bit only int,
// dates only datetime; byte arrays must stay binary.
TEST_F(SampleServer, ColumnsHaveTheTypesTheirReadersExpect) {
  // One view column and the exact declared type wanted for it, in lower case because the
  // declaration is lowered before the comparison. Lengths are part of the match: nvarchar(64) is
  // not accepted where nvarchar(320) is listed.
  struct Expect { const char* view; const char* column; const char* type; };
  const Expect cases[] = {
      {"vw_Subscriber", "Exit_Action", "smallint"},     {"vw_Subscriber", "FirstDigitTimeout", "int"},
      {"vw_Subscriber", "ObjectId", "uniqueidentifier"}, {"vw_Subscriber", "CreationTime", "datetime"},
      {"vw_Subscriber", "ListInDirectory", "bit"},       {"vw_Subscriber", "Alias", "nvarchar(64)"},
      {"vw_Subscriber", "Speed", "smallint"},            {"vw_Subscriber", "Volume", "int"},
      {"vw_Subscriber", "SmtpAddress", "nvarchar(320)"}, {"vw_Credential", "Credentials", "varbinary(256)"},
      {"vw_Credential", "CredentialType", "int"},        {"vw_UserMailboxMap", "ServicePassword", "varbinary(256)"},
      {"vw_UserMailboxMap", "MailStoreMounted", "bit"},  {"vw_UserMailboxMap", "MailServer", "nvarchar(64)"},
      {"vw_UserMailboxMap", "MailboxStoreType", "int"},  {"vw_localvms", "SchemaMajorVersion", "int"},
      {"vw_Handler", "ObjectType", "smallint"},          {"vw_Greeting", "TimeExpires", "datetime"},
      {"vw_CallHandler", "SendUrgentMsg", "smallint"},   {"vw_CallHandlerPrimary", "MaxMsgLen", "int"},
      {"vw_InterviewHandlerQuestion", "IsActive", "bit"}, {"vw_PersonalDestinationGroupItem", "ItemIndex", "smallint"},
      {"vw_TimeZone", "Bias", "int"},                    {"vw_ScheduleDetail", "StartTime", "int"},
      {"vw_PersonalVoiceMailListMember", "MemberSubscriberObjectId", "uniqueidentifier"},
      {"vw_PersonalContactPhoneNumber", "PhoneType", "smallint"},
      {"vw_NotificationDeviceSMS", "SMPPProviderObjectID", "uniqueidentifier"},
      {"vw_Configuration", "Value", "nvarchar(1024)"},   {"vw_RoutingRule", "LanguageCode", "int"},
  };
  SqliteDb db = Open();
  for (const Expect& e : cases) {
    // Selecting the single column makes it result column 0. A column missing from the view makes
    // the query itself invalid, so a renamed column is noticed as well as a retyped one.
    SqliteStmt s(db, std::string("SELECT ") + e.column + " FROM " + e.view);
    const char* decl = sqlite3_column_decltype(s.get(), 0);
    ASSERT_NE(decl, nullptr) << e.view << "." << e.column;
    EXPECT_EQ(Lower(decl), e.type) << e.view << "." << e.column;
  }
}

TEST_F(SampleServer, StoresEveryProcedureFileUnderItsName) {
  SqliteDb db = Open();
  int files = 0;
  // The array ends at the entry whose name is null, so no separate length is kept. The loop counts
  // the entries as it goes, for the comparison with the table after it.
  for (const StoredProcedureText* p = kStoredProcedures; p->name != nullptr; ++p, ++files) {
    SqliteStmt s(db, std::string("SELECT definition FROM zy_procedures WHERE name = '") + p->name + "'");
    ASSERT_TRUE(s.Step()) << p->name;
    // Wrapping the definition in std::string makes this a comparison of text; two char pointers
    // would be compared by address.
    EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)), std::string(p->definition));
  }
  EXPECT_GT(files, 0);
  // The loop proves that each procedure in the array is in the table; equal counts then show that
  // the table holds no further rows. The check that files is above zero keeps an empty array from
  // passing.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM zy_procedures"), files);
}

// So that a type check through the database client sees a value of every column's type somewhere.
TEST_F(SampleServer, EveryViewColumnHoldsAValueInSomeRow) {
  SqliteDb db = Open();
  for (const std::string& v : Views(db)) {
    SqliteStmt s(db, "SELECT * FROM " + v);
    for (int i = 0; i < sqlite3_column_count(s.get()); ++i) {
      std::string c = sqlite3_column_name(s.get(), i);
      // count(column) skips NULLs, unlike count(*), so a result of 0 means that no row has a value
      // there. The column name goes into the SQL unquoted, so a view column must have a name that
      // SQLite accepts as a bare identifier.
      EXPECT_GT(Count(db, "SELECT count(" + c + ") FROM " + v), 0) << v << "." << c << " is NULL in every row";
    }
  }
}

TEST_F(SampleServer, ViewsThatEndTheExportWhenEmptyHaveRows) {
  SqliteDb db = Open();
  const char* queries[] = {
      "select * from vw_RoutingRule",
      "SELECT * FROM vw_MediaSwitch",
      "select DisplayName, ObjectID, OutcallRestrictionObjectID,FaxRestrictionObjectID,XferRestrictionObjectID from vw_COS",
      "select DisplayName, ObjectID, DTMFAccessID from vw_LocationVMS",
      "select * from vw_ScheduleSet WHERE Owner_LocationObjectID IS NOT NULL",
      "select * from vw_Schedule WHERE Owner_LocationObjectID IS NOT NULL or Owner_SubscriberObjectID IS NOT NULL AND "
      "DisplayName <> 'Sync Schedule'",
      "select * from vw_ScheduleDetail",
      "select * from vw_ScheduleSetMemberMap",
      "SELECT vw_CallHandlerPrimary.* FROM vw_CallHandlerPrimary INNER JOIN vw_Subscriber ON "
      "vw_CallHandlerPrimary.ObjectID=vw_Subscriber.CallHandlerObjectID",
      "SELECT * FROM vw_CallHandlerNonPrimary",
      "SELECT * FROM vw_Subscriber",
      "select DefaultBlocked, MaxDigits, MinDigits, ObjectID, DisplayName FROM vw_RestrictionTable",
      "select Blocked, NumberPattern, SequenceNumber, RestrictionTableObjectID FROM vw_RestrictionPattern",
      "SELECT vw_NotificationRule.*, vw_NotificationRuleCriteria.NotificationCriteria, vw_NotificationRuleEvent.NotificationEvent "
      "FROM (vw_NotificationRule INNER JOIN vw_NotificationDevice ON "
      "vw_NotificationRule.NotificationDeviceObjectID=vw_NotificationDevice.ObjectID) INNER JOIN vw_NotificationRuleCriteria ON "
      "vw_NotificationRuleCriteria.NotificationRuleObjectId=vw_NotificationRule.ObjectID INNER JOIN vw_NotificationRuleEvent ON "
      "vw_NotificationRuleEvent.NotificationRuleObjectId=vw_NotificationRule.ObjectID Where vw_NotificationDevice.Active = 1",
      "SELECT vw_PersonalGroup.*, vw_User.Alias as 'UserAlias' FROM vw_PersonalGroup INNER JOIN vw_User on "
      "vw_User.ObjectID=vw_PersonalGroup.UserObjectID WHERE vw_PersonalGroup.IsVoiceMailList=1",
      "select * FROM vw_InterviewHandlerQuestion WHERE IsActive='1'",
      "select * FROM vw_DTMFAccessID WHERE Parent_SubscriberObjectID IS NOT NULL AND IDIndex <> 0",
      "select * FROM vw_PhoneNumber WHERE Owner_UserObjectID IS NOT NULL AND AutoLogon= 1",
      "SELECT * FROM vw_MenuEntry WHERE Action<>0 or Locked<>0",
  };
  for (const char* q : queries) {
    // One step is enough, as only the presence of a row matters. The joins make this stricter than
    // counting the views one by one: rows may exist in both views and still not match each other.
    SqliteStmt s(db, q);
    EXPECT_TRUE(s.Step()) << "no rows: " << q;
  }
}

TEST_F(SampleServer, ConfigurationNamesTheStreamFolder) {
  SqliteDb db = Open();
  SqliteStmt s(db,
               "SELECT FullName, Value FROM vw_Configuration WHERE "
               "FullName='System.SystemSetup.DirectoryDatabase.StreamFileLocation'");
  // The first step must find the setting and the step after the comparison must find nothing more,
  // which together pin it to exactly one row.
  ASSERT_TRUE(s.Step());
  EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1)), server_->layout().streamFolder.string());
  EXPECT_FALSE(s.Step());
  EXPECT_EQ(Count(db, "SELECT count(*) FROM vw_localvms"), 1);
}

// Every audio file a row names is a WAV file in the stream folder, except the deliberately missing
// ones and the names that would leave the folder; one voice name and one greeting are under 100 bytes.
TEST_F(SampleServer, StreamFilesAreTheOnesTheRowsName) {
  SqliteDb db = Open();
  const char* named[] = {"SELECT VoiceName FROM vw_Subscriber", "SELECT VoiceName FROM vw_CallHandler",
                         "SELECT VoiceName FROM vw_DistributionList", "SELECT VoiceName FROM vw_PersonalGroup",
                         "SELECT StreamFile FROM vw_GreetingStreamFile", "SELECT VoiceFile FROM vw_InterviewHandlerQuestion"};
  // The first three counters count rows, so a file named by two rows counts twice; the set of
  // missing names holds each name once, however many rows use it.
  int present = 0, tiny = 0, padded = 0;
  std::set<std::string> missing;
  for (const char* q : named) {
    SqliteStmt s(db, q);
    while (s.Step()) {
      const unsigned char* t = sqlite3_column_text(s.get(), 0);
      // A NULL name is a row without a recording, not a missing file, so it is left out of the
      // counts. The test must come before the pointer is made into a string.
      if (!t) continue;
      std::string raw = reinterpret_cast<const char*>(t);
      auto b = raw.find_first_not_of(' ');
      if (b == std::string::npos) continue;  // a name of blanks only
      // Trims blanks at both ends. For "  a.wav " the first non-blank is at 2 and the last at 6,
      // so 6 - 2 + 1 = 5 characters are kept.
      std::string name = raw.substr(b, raw.find_last_not_of(' ') - b + 1);
      if (name.find("..") != std::string::npos) continue;  // leaves the folder: the readers refuse it
      if (name != raw) ++padded;
      auto p = server_->layout().streamFolder / name;
      if (!std::filesystem::exists(p)) {
        // A missing file is recorded instead of failing at once, so the whole set can be compared
        // after the loop.
        missing.insert(name);
        continue;
      }
      ++present;
      auto size = std::filesystem::file_size(p);
      if (size < 100) ++tiny;
      // WAV is a RIFF format, so its first four bytes are this tag. A file shorter than four bytes
      // gives a shorter string and fails the comparison instead of throwing.
      EXPECT_EQ(ReadWholeFile(p).substr(0, 4), "RIFF") << name;
    }
  }
  EXPECT_GT(present, 20);
  EXPECT_GE(tiny, 2);
  EXPECT_GE(padded, 2);
  // Exact equality works both ways: a name that lost its file by accident fails the test, and so
  // does a deliberately missing one whose file has come into being.
  EXPECT_EQ(missing, (std::set<std::string>{"vname_missing.wav", "greet_missing.wav", "intq_missing.wav",
                                            "dlname_missing.wav", "plist_missing.wav"}));
}

TEST_F(SampleServer, HoldsTheAwkwardRows) {
  SqliteDb db = Open();
  // The exact count matters here: two such rows, or a generator that filled in one of the three
  // fields, would fail.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM vw_Subscriber WHERE DisplayName IS NULL AND Alias IS NULL AND CallHandlerObjectId IS NULL"), 1);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM vw_Subscriber WHERE Alias = 'john q public '"), 1);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM vw_Subscriber WHERE Alias = 'a&b|c<d>e^f%g(h)'"), 1);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM vw_Subscriber WHERE DisplayName = '李小龍'"), 1);
  // SQLite's length() counts characters of a text value, not bytes, so this row fills the declared
  // nvarchar(64) of the alias exactly.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM vw_Subscriber WHERE length(DisplayName) = 64 AND length(Alias) = 64"), 1);
  // A name outside the Basic Multilingual Plane: four-byte UTF-8.
  SqliteStmt s(db, "SELECT DisplayName FROM vw_Subscriber WHERE Alias LIKE 'deseret%'");
  ASSERT_TRUE(s.Step());
  std::string name = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
  EXPECT_NE(name.find("\xF0\x90\x90\xB7"), std::string::npos);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM vw_InterviewHandlerQuestion WHERE length(StreamText) = 512"), 1);
  // 32767 is the largest signed 16-bit value, so this row can be read only through a 32-bit
  // column; that fits the int type checked for LanguageCode above.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM vw_RoutingRule WHERE LanguageCode > 32767"), 1);
  // Every table has one row with NULL in every nullable column; ids still compare without regard to case.
  EXPECT_GE(Count(db, "SELECT count(*) FROM vw_NotificationDevice WHERE DeviceName IS NULL AND Type IS NULL"), 1);
  SqliteStmt id(db, "SELECT ObjectId FROM vw_Subscriber WHERE Alias = 'defaulttemplate'");
  ASSERT_TRUE(id.Step());
  // The stored id is lowered and searched for again. Where it has capital letters, the row is
  // found only if the column compares without regard to case.
  std::string lower = Lower(reinterpret_cast<const char*>(sqlite3_column_text(id.get(), 0)));
  EXPECT_EQ(Count(db, "SELECT count(*) FROM vw_Subscriber WHERE ObjectId = '" + lower + "'"), 1);
}

TEST_F(SampleServer, CredentialEdgesAreThere) {
  SqliteDb db = Open();
  // Counts the credentials of type 4 that belong to the subscriber with the given alias. The alias
  // is pasted into the SQL, so it must not contain a single quote.
  auto pinRows = [&](const char* alias) {
    return Count(db, std::string("SELECT count(*) FROM vw_Credential c JOIN vw_Subscriber s ON s.ObjectId = c.UserObjectId "
                                 "WHERE c.CredentialType = 4 AND s.Alias = '") + alias + "'");
  };
  // One subscriber has no such credential and another has two, so code that expects exactly one
  // row per user meets both exceptions.
  EXPECT_EQ(pinRows("missing.voicename"), 0);
  EXPECT_EQ(pinRows("tiny.voicename"), 2);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM vw_Credential WHERE CredentialType = 4 AND Credentials IS NULL"), 1);
  // For a blob, length() counts bytes, so this is a credential of 16 bytes.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM vw_Credential WHERE CredentialType = 4 AND length(Credentials) = 16"), 1);
}

// The facts the main program and the libraries read, as they read them (the key spelled either way).
TEST(MakeServer, RegistryHoldsTheServerFacts) {
  // Uses a server of its own instead of the shared one, as the test changes the environment of the
  // whole process.
  TempServer server;
  const char* old = std::getenv("ZY_MACHINE_ROOT");
  // The value is copied now because the pointer from getenv may no longer be valid once the
  // variable is changed. Afterwards the pointer serves only to tell whether the variable was set
  // at all.
  std::string saved = old ? old : "";
  server.SetAsMachineRoot();
  // The size goes in as the room available, four bytes for a DWORD. The type is checked
  // separately, since a value of another type that fits would otherwise be read as a number.
  auto dword = [](HKEY key, const char16_t* name) {
    DWORD type = 0, value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    return value;
  };
  // The size is in bytes, not characters: 512 UTF-16 units are 1024 bytes. The buffer starts as
  // zeros, so the text is terminated wherever a shorter value ends.
  auto text = [](HKEY key, const char16_t* name) {
    char16_t buf[512] = {};
    DWORD type = 0, size = sizeof buf;
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    return ToU8(buf);
  };
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quorvel Systems\\Quorvel Orvane", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(dword(key, u"MajorVersion"), 1u);
  EXPECT_EQ(dword(key, u"MinorVersion"), 2u);
  EXPECT_EQ(dword(key, u"ReleaseVersion"), 1u);
  EXPECT_EQ(dword(key, u"BuildVersion"), 37u);
  EXPECT_EQ(text(key, u"InstalledFolderPath"), server.layout().installFolder.string());
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quorvel Systems\\Quorvel Orvane", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(text(key, u"DirectoryDatabaseServer"), "localhost");
  EXPECT_EQ(text(key, u"DirectoryDatabaseName"), "OrvaneDirDb");
  RegCloseKey(key);
  // Only the current layout: the older one's key is absent.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Brenmoor\\", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // Puts back the earlier state for the tests that follow in this process. A variable that was
  // unset is removed again, because an empty value is not the same as none.
  if (old) setenv("ZY_MACHINE_ROOT", saved.c_str(), 1);
  else unsetenv("ZY_MACHINE_ROOT");
}

// Makes both databases at the same path, moving the first aside in between. The database stores
// the path of its stream folder, so two servers made in different folders would differ even with
// the same seed.
TEST(MakeServer, SameSeedGivesByteIdenticalDatabases) {
  auto base = MakeTempFolder("zy-seed-");
  auto root = base / "root";
  MakeServer(root, {50, 7});
  std::filesystem::rename(root, base / "first");
  MakeServer(root, {50, 7});
  std::string first = ReadWholeFile(LayoutFor(base / "first").directoryDb);
  std::string second = ReadWholeFile(LayoutFor(root).directoryDb);
  EXPECT_FALSE(first.empty());
  // Compared as a plain condition so that a failure prints the short message and not the contents
  // of two databases.
  EXPECT_TRUE(first == second) << "databases of the same seed differ";
  // The root must be gone before the next call, since MakeServer throws on a root that already
  // holds a server.
  std::filesystem::remove_all(root);
  MakeServer(root, {50, 8});
  EXPECT_FALSE(first == ReadWholeFile(LayoutFor(root).directoryDb)) << "another seed gave the same database";
  std::filesystem::remove_all(base);
}

TEST(MakeServer, UsersScaleTheDirectory) {
  TempServer small({10, 3});
  TempServer large({200, 3});
  auto subscribers = [](const TempServer& s) {
    SqliteDb db = SqliteDb::OpenReadOnly(s.layout().directoryDb);
    return Count(db, "SELECT count(*) FROM vw_Subscriber");
  };
  // regular, awkward, the all-NULL row, and the users of every kind of mailbox row
  EXPECT_EQ(subscribers(small), 10 + 12 + 1 + 12);
  // The fixed part is 12 + 1 + 12 = 25 rows, so 10 users give 35 subscribers and 200 give 225.
  // That is a ratio of about 6.4, and the check on total rows asks for more than 4 because the
  // fixed rows weigh more in a small server.
  EXPECT_EQ(subscribers(large), 200 + 12 + 1 + 12);
  EXPECT_GT(large.summary().rows, 4 * small.summary().rows);
}

// What the server's libraries read at start, on every root: the performance counters' texts under
// the install folder, and a data key that decrypts the directory's service passwords (of a clean
// server every one; an awkward one holds some that decrypt to nothing on purpose).
TEST(MakeServer, LaysOutWhatTheLibrariesReadAtStart) {
  for (const bool awkward : {false, true}) {
    SCOPED_TRACE(awkward ? "awkward" : "clean");
    TempServer server({3, 1, awkward});
    const auto texts = server.layout().installFolder / "GuiResources" / "Resources" / "ENU" / "QeLogMgrSvrRes.res";
    EXPECT_EQ(ReadWholeFile(texts), ReadWholeFile(ZY_PERF_TEXTS));

    // Makes this server the machine root for the rest of the loop body, so the decryption below
    // finds the data key of this root and not that of another. It must be in place before the
    // first password is decrypted.
    MachineRootFor scope(server.root());
    SqliteDb db = SqliteDb::OpenReadOnly(server.layout().directoryDb);
    SqliteStmt rows(db, "SELECT ServiceAlias, ServicePassword FROM tbl_Mailbox WHERE ServicePassword IS NOT NULL");
    int decrypted = 0, total = 0;
    while (rows.Step()) {
      const auto* blob = static_cast<const BYTE*>(sqlite3_column_blob(rows.get(), 1));
      const int bytes = sqlite3_column_bytes(rows.get(), 1);
      WCHAR text[256] = {};
      DWORD size = sizeof text;
      ++total;
      // The length test comes first, so a blob that does not fit the buffer size is counted in the
      // total but not given to the decryption. In a clean server such a row makes the two counts
      // differ and fails the test.
      if (bytes < static_cast<int>(sizeof text) &&
          SUCCEEDED(DecryptDataBlobText(blob, static_cast<DWORD>(bytes), text, &size)))
        ++decrypted;
    }
    EXPECT_GT(total, 0);
    if (awkward) {
      EXPECT_GT(decrypted, 0);
    }
    else EXPECT_EQ(decrypted, total);
  }
}

TEST(MakeServer, RefusesARootThatHoldsAServer) {
  TempServer server({1, 1});
  // A second server in the same root would mix with the files of the first, so the call must
  // throw; the same options are passed to show that even an identical request is refused.
  EXPECT_THROW(MakeServer(server.root(), {1, 1}), std::exception);
}

TEST(MakeServerCommand, MakesAThousandUserServer) {
  auto base = MakeTempFolder("zy-cmd-");
  ASSERT_EQ(test::RunCommand({test::MakeServerCommand(), "--root", (base / "root").string(), "--users", "1000", "--seed", "42",
                              "--schema-build", "88"}),
            0);
  SqliteDb db = SqliteDb::OpenReadOnly(LayoutFor(base / "root").directoryDb);
  // The same sum as for the library call: 1000 regular users and 25 fixed rows make 1025, which
  // shows that the option reached the generator.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM vw_Subscriber"), 1000 + 12 + 1 + 12);
  EXPECT_EQ(Count(db, "SELECT SchemaBuild FROM vw_localvms"), 88);
  for (const std::string& v : Views(db)) EXPECT_GE(Count(db, "SELECT count(*) FROM " + v), 1) << v;
  std::filesystem::remove_all(base);
}

// The login the server's libraries connect with: in the instance and in the credential store, whose
// allowed accounts then name the user who made the server. A password is read before anything is made.
TEST(MakeServerCommand, MakesTheDatabaseLogin) {
  auto base = MakeTempFolder("zy-cmd-");
  const std::string root = (base / "root").string();
  // The file ends in a newline, while the login is checked below without one, so the line end must
  // not become part of the password.
  std::ofstream(base / "pw") << "Pass-word!1\n";
  zy::testsupport::SpawnOptions quiet;
  quiet.output = (base / "out").string();
  quiet.input = (base / "pw").string();
  // The password goes in through standard input, so it does not appear among the arguments of the
  // process.
  ASSERT_EQ(zy::testsupport::Run({test::MakeServerCommand(), "--root", root, "--users", "1", "--clean", "--db-login",
                                  "svc_orvane", "--db-password-stdin"},
                                 quiet),
            0);
  const auto instance = LayoutFor(root).instanceFolder;
  EXPECT_TRUE(zy::ado::CheckSqlLogin(instance, u"svc_orvane", u"Pass-word!1"));
  // The wrong password differs in its last character only; without this check, a test that
  // accepted any password would pass as well.
  EXPECT_FALSE(zy::ado::CheckSqlLogin(instance, u"svc_orvane", u"Pass-word!2"));
  EXPECT_EQ(ReadWholeFile(quiet.output).find("Pass-word"), std::string::npos);
  {
    setenv("ZY_MACHINE_ROOT", root.c_str(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quorvel Systems\\Quorvel Orvane\\WyEncrypt", 0, KEY_READ,
                            &key),
              ERROR_SUCCESS);
    // With null buffers the query tells only whether the value exists, which is enough here, and
    // the stored contents stay out of the test output.
    for (const char16_t* value : {u"WyEncryptName", u"WyEncryptPassword"})
      EXPECT_EQ(RegQueryValueExW(key, value, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS) << ToU8(value);
    // Root may use the store anyway; another user is let in by name.
    EXPECT_EQ(RegQueryValueExW(key, u"AllowedAccounts", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS,
              geteuid() != 0);
    RegCloseKey(key);
    unsetenv("ZY_MACHINE_ROOT");
  }

  // A name the store refuses fails the command, and an empty standard input makes nothing.
  std::ofstream(base / "empty").close();
  quiet.input = (base / "empty").string();
  // Sends the error stream to the same file, because the message looked for below is searched in
  // that one file.
  quiet.error = quiet.output;
  EXPECT_EQ(zy::testsupport::Run({test::MakeServerCommand(), "--root", (base / "r2").string(), "--users", "1",
                                  "--db-password-stdin"},
                                 quiet),
            2);
  EXPECT_FALSE(std::filesystem::exists(base / "r2"));
  // Status 1 sets this failure apart from the 2 given for bad arguments: the options are well
  // formed, but the login name contains a blank and the store rejects it.
  EXPECT_EQ(zy::testsupport::Run({test::MakeServerCommand(), "--root", (base / "r3").string(), "--users", "1",
                                  "--db-login", "db user"},
                                 quiet),
            1);
  EXPECT_NE(ReadWholeFile(quiet.output).find("E_WYENCRYPT_INVALID_USER"), std::string::npos) << ReadWholeFile(quiet.output);
  EXPECT_FALSE(std::filesystem::exists(LayoutFor(base / "r3").directoryDb));
  std::filesystem::remove_all(base);
}

// Two roots that make-server made, backing up into one folder with a keep count of 1: each root is a
// server of its own computer name (one given, one drawn from the root), whose backup the other's run
// leaves alone, and each backs up under that name.
TEST(MakeServerCommand, TwoRootsOnOneBackupPathKeepEachOthersBackups) {
  namespace fs = std::filesystem;
  const fs::path base = MakeTempFolder("zy-cmd-");
  const fs::path shared = base / "backups";
  fs::create_directories(shared);
  const fs::path stage = zy::testsupport::BuildDir() / "stage" / "bin";
  struct Server {
    fs::path root;
    std::vector<std::string> options;
    std::string computer;  // the name its backups are of
  };
  // The given name is in lower case and expected back in capitals. The second server gets no name
  // option, so its expected name is computed from the same root path that the command receives.
  Server servers[] = {{base / "a", {"--computer-name", "voicebox-a"}, "VOICEBOX-A"},
                      {base / "zy-server", {}, ComputerNameFor(base / "zy-server")}};
  EXPECT_EQ(servers[1].computer.rfind("ZY-SERVER-", 0), 0u) << servers[1].computer;
  zy::testsupport::SpawnOptions quiet;
  quiet.output = quiet.error = (base / "out").string();
  // Several programs write to this one file in turn; appending keeps the output of the earlier
  // ones for the failure messages.
  quiet.append = true;
  for (const Server& s : servers) {
    std::vector<std::string> args = {test::MakeServerCommand(), "--root", s.root.string(), "--users", "1", "--clean"};
    args.insert(args.end(), s.options.begin(), s.options.end());
    ASSERT_EQ(zy::testsupport::Run(args, quiet), 0) << ReadWholeFile(quiet.output);
    const fs::path program = s.root / "program";
    fs::create_directories(program);
    for (const char* f : {"PelvastExportZem12", "libzyplatform.so", "emptydb.mdb", "EmptyMessages.mdb", "EVT_PELVASTBackup.dll"})
      fs::copy_file(stage / f, program / f);
    const char* settings = "Software\\Quorvel Systems\\PELVAST_Backup\\Settings";  // the program's
    // The run at this test's priority, which it otherwise lowers.
    WriteRegistryFacts(s.root, {{settings, "BackupPath", RegFact::Type::Sz, shared.string() + "/", 0},
                                {settings, "BackupsToSave", RegFact::Type::Dword, "", 1},
                                {settings, "LowerPriority", RegFact::Type::Dword, "", 0}});
  }
  // Runs only after both servers are ready, one after the other. The second run finds the backup
  // of the first in the shared folder; if it counted that towards its own limit of 1, the first
  // backup would be removed and the final comparison would lack a name.
  for (const Server& s : servers) {
    zy::testsupport::SpawnOptions run = quiet;
    // Sets the root for the child process alone, so the environment of the test stays as it was
    // and each run sees its own server.
    run.set = {"ZY_MACHINE_ROOT=" + s.root.string()};
    EXPECT_EQ(zy::testsupport::Run({(s.root / "program" / "PelvastExportZem12").string(), "Silent"}, run), 0)
        << ReadWholeFile(quiet.output);
  }
  // Both backups are there, each of its server.
  std::multiset<std::string> backedUp;
  for (const auto& folder : fs::directory_iterator(shared)) {
    if (folder.path().filename().string().rfind("PELVAST_Backup_", 0) != 0) continue;
    for (const auto& file : fs::directory_iterator(folder.path())) {
      if (file.path().filename().string().rfind("OrvaneDBData_Backup_", 0) != 0) continue;
      const zy::testsupport::MdbTable version = zy::testsupport::MdbExport(file.path().string(), "VersionInfo");
      const auto column = std::find(version.columns.begin(), version.columns.end(), "BackedUpServerName");
      ASSERT_NE(column, version.columns.end());
      ASSERT_EQ(version.rows.size(), 1u);
      // The position of the column in the header gives the index into the row. A NULL name becomes
      // an empty string, which matches neither expected name.
      backedUp.insert(version.rows[0][column - version.columns.begin()].value_or(""));
    }
  }
  // A multiset ignores the order in which the folders are listed but keeps duplicates, so two
  // backups of one server would not pass for one of each.
  EXPECT_EQ(backedUp, (std::multiset<std::string>{servers[0].computer, servers[1].computer}));
  fs::remove_all(base);
}

// Covers a missing root, a negative and a non-numeric user count, an unknown option and a schema
// build that is not a plain number. Status 2 is the command's answer to bad arguments.
TEST(MakeServerCommand, RejectsBadArguments) {
  EXPECT_EQ(test::RunCommand({test::MakeServerCommand()}), 2);
  EXPECT_EQ(test::RunCommand({test::MakeServerCommand(), "--root", "/tmp/x", "--users", "-5"}), 2);
  EXPECT_EQ(test::RunCommand({test::MakeServerCommand(), "--root", "/tmp/x", "--users", "ten"}), 2);
  EXPECT_EQ(test::RunCommand({test::MakeServerCommand(), "--root", "/tmp/x", "--bogus"}), 2);
  EXPECT_EQ(test::RunCommand({test::MakeServerCommand(), "--root", "/tmp/x", "--schema-build", "1.2.88"}), 2);
}

// Threads that still make files in a folder by their path (as the logger's rounds open a root's
// registry) neither keep the folder from going nor make it anew.
TEST(TempFolder, GoesWholeWhileThreadsStillMakeFilesInIt) {
  namespace fs = std::filesystem;
  // A few rounds: a removal in place is kept in most rounds, not in every one.
  for (int round = 0; round < 3; ++round) {
    const fs::path folder = MakeTempFolder("zy-remove-");
    // The many files make the removal take long enough for the writers to work during it; with a
    // nearly empty folder it could finish between two writes.
    for (int i = 0; i < 4000; ++i) std::ofstream(folder / ("old" + std::to_string(i)));
    std::atomic<bool> stop{false};
    std::atomic<int> made{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&, w] {
        // Each writer reuses 64 names, so the four add at most 256 files however long they run.
        // Opening a file in a folder that is gone just leaves the stream failed, without an
        // exception, so the loop goes on until stop is set.
        for (int n = 0; !stop; ++n, ++made)
          std::ofstream(folder / ("new" + std::to_string(w) + "-" + std::to_string(n % 64)));
      });
    }
    while (made < 256) std::this_thread::yield();  // writing when the removal starts
    zy::RemoveTempRoot(folder.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the threads go on for a while
    stop = true;
    // The threads must be joined before the checks, so that none can create anything after them,
    // and before the vector is destroyed, since destroying a joinable thread ends the program.
    for (std::thread& writer : writers) writer.join();
    EXPECT_FALSE(fs::exists(folder)) << "round " << round;
    // Checks the sibling path with the suffix as well, so the folder must not survive under that
    // other name either.
    EXPECT_FALSE(fs::exists(folder.string() + ".removed")) << "round " << round;
    std::error_code ec;
    // Cleans up after a failed round. The overload with an error code does not throw when the
    // folder is already gone or cannot be removed.
    fs::remove_all(folder, ec);
  }
}

}  // namespace
}  // namespace zy::testbed
