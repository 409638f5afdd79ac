// The configuration, the mailbox's access stamp and addresses from directory records, against one
// testbed server per process (the configuration is process-wide state: the cases run in order).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/tests/dbhelper_fixture.h"
#include "messaging/tests/jov_test_backend.h"
#include "messaging/zyjovconfig.h"
#include "platform/base/text.h"
#include "testsupport/heap.h"
#include "testsupport/spawn.h"

// The credential store's stand-in, linked into this test (common/tests/fake_credential_store.cpp):
// the configuration's calls reach it, the directory layer's own login (loaded by name) does not.
extern "C" void ZyTestSetDbCredentials(const WCHAR* user, const WCHAR* password, HRESULT result);

using namespace jovtest;
using zy::dbtest::ReadOne;

namespace {

// The login the configuration is meant to accept. ExpectNoSecret searches the log for these same
// two values, so they must be texts that no ordinary log line contains.
constexpr const char16_t* kUser = u"jovlogin";
constexpr const char16_t* kPassword = u"Pw-4711x";
// Set in the child process that reads the number settings' defaults.
constexpr const char* kNoNumberSettings = "ZY_JOV_TEST_NO_NUMBER_SETTINGS";

// Runs one or more statements, separated by semicolons, over a single connection that is closed at
// the end. Temporary tables thus last for one call only. No busy timeout is set, so a lock held
// elsewhere is reported at once as a failure.
void Sql(const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(zy::dbtest::Server().layout().directoryDb.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << " in " << sql;
  sqlite3_free(error);
  sqlite3_close(db);
}

// The server, with a database login in the credential store and two settings spoilt: one gone, one
// of another type. Made before anything reads a setting.
class Config : public ::testing::Test {
 protected:
  // All changes to the settings are made here, before a test asks for the configuration, because
  // the settings tree keeps what it has read and a later change would not be seen.
  static void SetUpTestSuite() {
    zy::dbtest::Server();
    // With this row gone, reading the IMAP timeout has to give its default.
    Sql("DELETE FROM tbl_Configuration WHERE FullName = 'System.Conversations.ImapAccessTimeout'");
    // The row stays but holds a text where a yes or no is expected, so that the type check is
    // exercised and not the missing row.
    Sql("UPDATE tbl_Configuration SET Type = 8, Value = 'yes' "
        "WHERE FullName = 'System.Messaging.EncryptAllSubscriberMessages'");
    // The stored 3 differs from the default of 1, so a test can tell which of the two it was
    // given.
    Sql("UPDATE tbl_Configuration SET Value = '3' WHERE FullName = 'System.Messaging.DefaultContentEncoding'");
    // True only in the child process started by the test of the number defaults; in the parent
    // both settings stay.
    if (std::getenv(kNoNumberSettings) != nullptr)
      Sql("DELETE FROM tbl_Configuration WHERE FullName IN "
          "('System.Messaging.DefaultContentEncoding', 'System.Messaging.Jov.MaxEmailTextLength')");
  }

  // No line may show the login (or the refused ones).
  static void ExpectNoSecret(const RecordingSink& sink) {
    // Looks through each recorded line for the accepted login, the opening of the credential text
    // and the two refused values. A test that uses another login has to add it here to have it
    // covered.
    for (auto& [level, line] : sink.lines) {
      EXPECT_EQ(line.find(kPassword), std::u16string::npos) << zy::ToU8(line);
      EXPECT_EQ(line.find(u"acct:"), std::u16string::npos) << zy::ToU8(line);
      EXPECT_EQ(line.find(kUser), std::u16string::npos) << zy::ToU8(line);
      EXPECT_EQ(line.find(u"pw;x"), std::u16string::npos) << zy::ToU8(line);
      EXPECT_EQ(line.find(u"jov;login"), std::u16string::npos) << zy::ToU8(line);
    }
  }
};

// Counts how often Init runs, so it needs a process in which the configuration has not yet been
// set up successfully; it has to stay the first test of this suite.
TEST_F(Config, InitRepeatsWhileTheDatabaseIsDownAndRunsOnceWhenItIsBack) {
  RecordingSink sink;
  // The form of the credential text: two labelled values with a semicolon between them. This is
  // why a user name or password that contains a semicolon is refused below.
  const std::u16string credentials = std::u16string(u"acct:") + kUser + u";pw:" + kPassword;
  {
    // Points the directory at a database that does not exist for as long as this block lasts. The
    // checks after the closing brace rely on the old value being back.
    zy::dbtest::ProductValue down(u"DirectoryDatabaseName", u"NoSuchDatabase");
    // No login in the store, then one that holds a ";": no credential text, and Init ends early.
    ZyTestSetDbCredentials(nullptr, nullptr, S_OK);
    // GetInstance tries Init again at each call until one succeeds, so every change of the stored
    // login in this block is picked up by the next call.
    EXPECT_EQ(CZyJovConfig::GetInstance().GetProperty(CZyJovConfig::KELP_STORE_CREDENTIALS), u"");
    EXPECT_NE(sink.Find(JOV_MESSAGE_ERROR, u"Unable to retrieve KELP service credential lengths"), u"");
    ZyTestSetDbCredentials(u"jov;login", kPassword, S_OK);
    EXPECT_EQ(CZyJovConfig::GetInstance().GetProperty(CZyJovConfig::KELP_STORE_CREDENTIALS), u"");
    EXPECT_NE(sink.Find(JOV_MESSAGE_ERROR, u"no credential text is built"), u"");
    ZyTestSetDbCredentials(kUser, u"pw;x", S_OK);
    EXPECT_EQ(CZyJovConfig::GetInstance().GetProperty(CZyJovConfig::KELP_SEND_CREDENTIALS), u"");
    // One line for the user name with a semicolon and one for the password with it. The sink has
    // not been cleared in between.
    EXPECT_EQ(sink.Count(u"no credential text is built"), 2u);
    EXPECT_EQ(sink.Count(u"Unable to connect to database"), 0u) << "Init ended before the database";

    ZyTestSetDbCredentials(kUser, kPassword, S_OK);
    // Drops the lines of the runs that ended early, so that the counts below cover only runs with
    // a usable login.
    sink.lines.clear();
    for (int i = 0; i < 2; ++i) {
      CZyJovConfig& config = CZyJovConfig::GetInstance();
      EXPECT_EQ(config.GetProperty(CZyJovConfig::KELP_STORE_CREDENTIALS), credentials);
      EXPECT_EQ(config.GetProperty(CZyJovConfig::KELP_SEND_CREDENTIALS), credentials);
      EXPECT_EQ(config.GetProperty(CZyJovConfig::KELP_SAVE_CREDENTIALS), credentials);
      // Without a database the version stays at 0.0.0: it is at least 0.0.0 but not 0.0.1.
      EXPECT_TRUE(config.SchemaVersionIsAtLeast(0, 0, 0));
      EXPECT_FALSE(config.SchemaVersionIsAtLeast(0, 0, 1));
    }
    // Two calls of GetInstance gave two runs. The property reads in the loop add none, so it is
    // GetInstance that starts Init and not GetProperty.
    EXPECT_EQ(sink.Count(u"CZyJovConfig::Init entered."), 2u);
    EXPECT_EQ(sink.Count(u"Unable to connect to database, can't retrieve schema version info"), 2u);
    // The words must match the logged line letter for letter, spelling included.
    EXPECT_NE(sink.Find(JOV_SESSION_ERROR, u"System Mailbox ID cooresponds to 0 actual users.  Should only be one"),
              u"");
  }
  // The first call with the database back; this run succeeds and ends the repetition.
  CZyJovConfig& config = CZyJovConfig::GetInstance();
  CZyJovConfig::GetInstance();
  // The two failed runs and the successful one make three. The second call just above must not add
  // a fourth.
  EXPECT_EQ(sink.Count(u"CZyJovConfig::Init entered."), 3u) << "once more, then never";
  ZyTestSetDbCredentials(u"other", u"login", S_OK);
  EXPECT_EQ(config.GetProperty(CZyJovConfig::KELP_STORE_CREDENTIALS), credentials) << "never refreshed after";
  EXPECT_EQ(config.GetProperty(CZyJovConfig::CLIENT_TYPE), u"TUI");
  // The testbed's schema is 1.2.37.
  struct Version {
    LONG major, minor, build;
    bool atLeast;
  };
  // The parts are compared from major to build, and a later part counts only when the earlier ones
  // are equal. 1.1.99 is reached although 99 is more than 37, because minor 1 is below 2; 1.3.0 is
  // not reached although its build is 0.
  for (const Version& v : std::vector<Version>{
           {1, 2, 37, true}, {0, 9, 99, true}, {1, 1, 99, true}, {1, 2, 38, false}, {1, 3, 0, false}, {2, 0, 0, false}}) {
    EXPECT_EQ(config.SchemaVersionIsAtLeast(v.major, v.minor, v.build), v.atLeast) << v.major << v.minor << v.build;
  }
  // The outside caller is the system mailbox user.
  const std::string systemUser = ReadOne(
      "SELECT Value FROM tbl_Configuration WHERE FullName = 'System.Messaging.SystemMailbox'").value_or("");
  std::u16string outside;
  config.GetOutsideCaller().GetIdAttribute(CZyVrelSubscriber::SUB_ID_OBJECT_ID).AsWstring(outside);
  EXPECT_EQ(zy::ToU8(outside), systemUser);
  EXPECT_EQ(zy::ToU8(config.GetProperty(CZyJovConfig::SYSTEM_MAILBOX)), systemUser);
  ExpectNoSecret(sink);
}

// Expected texts are read from the database at run time, so the test does not depend on what the
// testbed stores. It does depend on the changes made by SetUpTestSuite.
TEST_F(Config, PropertiesComeFromTheSettingsTreeOrTheirDefaults) {
  RecordingSink sink;
  CZyJovConfig& config = CZyJovConfig::GetInstance();
  struct Text {
    CZyJovConfig::StringProperty p;
    std::string setting;
  };
  for (const Text& t : std::vector<Text>{{CZyJovConfig::STREAM_SUB_PATH_DATABASE_NAME, "System.Messaging.Jov.StreamSubPathDatabaseName"},
                                         {CZyJovConfig::KELP_SMTP_SERVER, "System.Messaging.Jov.KelpSmtpServer"},
                                         {CZyJovConfig::TUI_STREAM_SERVER_VIRTUAL_ROOT, "System.SystemSetup.TUIStreamServerVirtualRoot"},
                                         {CZyJovConfig::GUI_STREAM_SERVER_VIRTUAL_ROOT, "System.SystemSetup.GUIStreamServerVirtualRoot"},
                                         {CZyJovConfig::DEFAULT_TUI_LANGUAGE, "System.SystemSetup.TUILanguages.Default"},
                                         {CZyJovConfig::STREAM_FILE_LOCATION, "System.SystemSetup.DirectoryDatabase.StreamFileLocation"}}) {
    const auto stored = ReadOne("SELECT Value FROM tbl_Configuration WHERE FullName = '" + t.setting + "'");
    ASSERT_TRUE(stored.has_value()) << t.setting;
    // An empty stored value would be no proof, since a text property that cannot be read also
    // comes back empty.
    EXPECT_FALSE(stored->empty());
    EXPECT_EQ(zy::ToU8(config.GetProperty(t.p)), *stored) << t.setting;
  }
  EXPECT_FALSE(config.GetProperty(CZyJovConfig::ENCRYPT_ALL_OUTSIDE_CALLER_MESSAGES));
  EXPECT_FALSE(config.GetProperty(CZyJovConfig::ENCRYPT_ALL_PRIVATE_SUBSCRIBER_MESSAGES));
  // The value written by SetUpTestSuite; the default would be 1.
  EXPECT_EQ(config.GetProperty(CZyJovConfig::DEFAULT_CONTENT_ENCODING), 3);
  // Stored in the testbed; the default would be 1000000.
  EXPECT_EQ(config.GetProperty(CZyJovConfig::MAX_EMAIL_TEXT_LENGTH), 65536);
  // Other lines are allowed here, as long as none reports a setting that could not be read. Find
  // gives an empty text when nothing matches.
  EXPECT_TRUE(sink.lines.empty() || sink.Find(JOV_SESSION_ERROR, u"Unable to retrieve") == u"");

  // A setting of another type and a missing one: the default, and a line on every read.
  EXPECT_FALSE(config.GetProperty(CZyJovConfig::ENCRYPT_ALL_SUBSCRIBER_MESSAGES));
  EXPECT_EQ(config.GetProperty(CZyJovConfig::IMAP_ACCESS_TIMEOUT), 4000);
  EXPECT_EQ(config.GetProperty(CZyJovConfig::IMAP_ACCESS_TIMEOUT), 4000);
  EXPECT_NE(sink.Find(JOV_SESSION_ERROR, u"E_NODE_TYPE_MISMATCH"), u"");
  // Two reads, two lines: the default is not remembered as if it were the setting, and the lookup
  // is tried again each time.
  EXPECT_EQ(sink.Count(u"Unable to retrieve value for config parameter System.Conversations.ImapAccessTimeout"), 2u);
  EXPECT_NE(sink.Find(JOV_SESSION_ERROR, u"Unable to retrieve value for config parameter "
                                         u"System.Messaging.EncryptAllSubscriberMessages"),
            u"");
  // A number nobody sets reads as an empty text; a host may override a text.
  EXPECT_EQ(config.GetProperty(static_cast<CZyJovConfig::StringProperty>(40)), u"");
  std::u16string& before = config.GetProperty(CZyJovConfig::KELP_SMTP_SERVER);
  // A real copy, as the variable above is a reference. Comparing the reference only with itself
  // would not notice a change made by SetProperty.
  const std::u16string old = before;
  // Comes after the loop that compares this property with the database, because from here on the
  // configuration answers with the new text.
  config.SetProperty(CZyJovConfig::KELP_SMTP_SERVER, u"smtp.example");
  EXPECT_EQ(before, old) << "a text handed out is the caller's copy: a new value leaves it as it was";
  EXPECT_EQ(config.GetProperty(CZyJovConfig::KELP_SMTP_SERVER), u"smtp.example");
  ExpectNoSecret(sink);
}

// The two number settings the drafts and the IMAP text parts read: their defaults when missing. The
// settings tree keeps what it read, so a child process of its own takes the settings away first.
TEST_F(Config, NumberPropertiesDefaultWhenTheirSettingsAreMissing) {
  // In the parent, the variable is not set: it starts this same program again for this one test
  // and judges the outcome. The child finds the variable set and goes on to the checks below.
  if (std::getenv(kNoNumberSettings) == nullptr) {
    zy::testsupport::SpawnOptions options;
    options.set = {std::string(kNoNumberSettings) + "=1"};
    // The filter spells out the suite and test name, so renaming this test means changing the text
    // here too.
    const auto child = zy::testsupport::SpawnAndCapture(
        {zy::testsupport::SelfProgram(), "--gtest_filter=Config.NumberPropertiesDefaultWhenTheirSettingsAreMissing"},
        options);
    ASSERT_EQ(child.status, 0) << child.out << child.err;
    // A skipped test also ends with status 0, so a skip in the child is passed on as a skip and
    // not counted as a pass.
    if (const auto why = zy::testsupport::SkippedInChild(child.out)) GTEST_SKIP() << *why;
    // A filter that matches nothing ends with status 0 as well. The summary line proves that the
    // child really ran the one test.
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    return;
  }
  // Reached in the child only. The fresh process has no login from the other tests, and Init ends
  // early without one.
  ZyTestSetDbCredentials(kUser, kPassword, S_OK);
  RecordingSink sink;
  CZyJovConfig& config = CZyJovConfig::GetInstance();
  EXPECT_EQ(config.GetProperty(CZyJovConfig::DEFAULT_CONTENT_ENCODING), 1);
  EXPECT_EQ(config.GetProperty(CZyJovConfig::MAX_EMAIL_TEXT_LENGTH), 1000000);
}

// A mailbox of the testbed with one directory row, and another whose id two rows share.
TEST_F(Config, TheAccessStampIsWrittenForOneRowAndNotForTwo) {
  // The same query order gives the same mailbox each time; its owner is then looked up by this id.
  const std::string one = ReadOne("SELECT MailboxId FROM tbl_Mailbox WHERE MailboxId IS NOT NULL ORDER BY rowid LIMIT 1")
                              .value_or("");
  const std::string user = ReadOne("SELECT UserObjectId FROM tbl_Mailbox WHERE MailboxId = '" + one + "'").value_or("");
  ASSERT_FALSE(one.empty());
  std::vector<CZyVrelSubscriber> owners;
  ASSERT_EQ(CZyVrelDataAccess::FindSubscriberByObjectId(CZyVrelID(zy::ToU16(user)), owners), S_OK);
  ASSERT_EQ(owners.size(), 1u);
  // The session is given the address of an element of the vector, so the vector must neither
  // change nor go away while the session is in use.
  TestSession session(&owners.front());
  TestMailbox mailbox(&session);
  // Cleared first, so that a time found afterwards can only come from the call below.
  Sql("UPDATE tbl_Mailbox SET LastTuiAccessTime = NULL WHERE MailboxId = '" + one + "'");

  RecordingSink sink;
  mailbox.Stamp(zy::ToU16(one).c_str());
  const auto stamp = ReadOne("SELECT LastTuiAccessTime FROM tbl_Mailbox WHERE MailboxId = '" + one + "'");
  ASSERT_TRUE(stamp.has_value()) << "the TUI time was written";
  // A text comparison is enough, since a date written year first sorts in the order of time.
  EXPECT_GE(*stamp, "2020-01-01");
  EXPECT_EQ(sink.Find(JOV_SESSION_ERROR, u"Unable to update last-access timestamp"), u"");

  const std::string two = "twin-" + one;
  // Copies the mailbox row twice under a new mailbox id, each copy with an object id of its own.
  // All of it has to be in one call, because the temporary table disappears with the connection.
  Sql("CREATE TEMP TABLE twin AS SELECT * FROM tbl_Mailbox WHERE MailboxId = '" + one + "';"
      "UPDATE twin SET MailboxId = '" + two + "', LastTuiAccessTime = NULL, ObjectId = '{00000000-0000-0000-0000-0000000000A1}';"
      "INSERT INTO tbl_Mailbox SELECT * FROM twin;"
      "UPDATE twin SET ObjectId = '{00000000-0000-0000-0000-0000000000A2}';"
      "INSERT INTO tbl_Mailbox SELECT * FROM twin;");
  mailbox.Stamp(zy::ToU16(two).c_str());
  // Both copies must still be without a time: when the id is not unique, neither row is written,
  // not even the first.
  EXPECT_EQ(ReadOne("SELECT count(*) FROM tbl_Mailbox WHERE MailboxId = '" + two + "' AND LastTuiAccessTime IS NULL"),
            "2");
  EXPECT_NE(sink.Find(JOV_SESSION_ERROR, u"E_JOV_UNEXPECTED_VALUE: An unexpected value has been encountered. Unable "
                                         u"to update last-access timestamp on mailbox with ID " + zy::ToU16(two)),
            u"");
  // A mailbox unknown to the directory, and an owner whose time zone the directory cannot convert.
  mailbox.Stamp(u"no-such-mailbox");
  EXPECT_NE(sink.Find(JOV_SESSION_ERROR, u"E_JOV_NOT_FOUND"), u"");
  // A default subscriber stands for an owner with no usable time zone. The mailbox id used with it
  // is the good one from above, so the owner is the only thing that differs.
  CZyVrelSubscriber nowhere;
  TestSession lost(&nowhere);
  TestMailbox lostMailbox(&lost);
  Sql("UPDATE tbl_Mailbox SET LastTuiAccessTime = NULL WHERE MailboxId = '" + one + "'");
  // The sink still holds the errors of the earlier calls; cleared, it can only show the line of
  // this one.
  sink.lines.clear();
  lostMailbox.Stamp(zy::ToU16(one).c_str());
  EXPECT_FALSE(ReadOne("SELECT LastTuiAccessTime FROM tbl_Mailbox WHERE MailboxId = '" + one + "'").has_value())
      << "no stamp without a UTC time";
  EXPECT_NE(sink.Find(JOV_SESSION_ERROR, u"Unable to update last-access timestamp on mailbox with ID " + zy::ToU16(one)),
            u"");
}

TEST_F(Config, AddressesOfDirectoryObjects) {
  RecordingSink sink;
  const std::string user = ReadOne("SELECT UserObjectId FROM tbl_Mailbox WHERE UserObjectId IS NOT NULL LIMIT 1")
                               .value_or("");
  // Lowered in the query because the address object gives its text in lower case. The fallback is
  // a text no address can equal, so a missing row fails the test and does not match an empty
  // address.
  const std::string smtp = ReadOne("SELECT lower(SmtpAddress) FROM vw_SmtpAddress WHERE Object_UserObjectId = '" + user +
                                   "' AND IsPrimary = 1").value_or("<none>");
  const std::string name = ReadOne("SELECT DisplayName FROM vw_Subscriber WHERE ObjectId = '" + user + "'").value_or("");
  CZyJovAddress address;
  EXPECT_EQ(address.Set(CZyVrelID(zy::ToU16(user)), OrvaneDirDb::OBJECT_TYPE_SUBSCRIBER), S_OK);
  EXPECT_EQ(zy::ToU8(address.GetRFC822Address()), smtp);
  EXPECT_EQ(zy::ToU8(address.GetDisplayName()), name);
  EXPECT_FALSE(address.IsOutsideCaller());

  CZyJovAddress outside(CZyJovConfig::GetInstance().GetOutsideCaller());
  EXPECT_TRUE(outside.IsOutsideCaller());

  // A type for which no address can be looked up is refused with another code than an object that
  // is not found.
  EXPECT_EQ(address.Set(CZyVrelID(zy::ToU16(user)), static_cast<OrvaneDirDb::eObjectType>(22)), E_INVALIDARG);
  EXPECT_NE(sink.Find(JOV_SESSION_ERROR, u"No address found for object of type 22 with ID "), u"");
  // These types are supported but no record has the default id, so the lookup runs and finds
  // nothing.
  EXPECT_EQ(address.Set(CZyVrelID(), OrvaneDirDb::OBJECT_TYPE_DISTRIBUTION_LIST), E_JOV_NOT_FOUND);
  EXPECT_EQ(address.Set(CZyVrelID(), OrvaneDirDb::OBJECT_TYPE_PERSONAL_GROUP), E_JOV_NOT_FOUND);
}

// A user with two primary SMTP rows is addressed by the first the directory gives: a second row, added
// after the user's own with an address that also sorts after it, is not taken.
TEST_F(Config, OfTwoPrimarySmtpRowsTheFirstIsTaken) {
  const std::string user = ReadOne("SELECT UserObjectId FROM tbl_Mailbox WHERE UserObjectId IS NOT NULL LIMIT 1")
                               .value_or("");
  const std::string first = ReadOne("SELECT lower(SmtpAddress) FROM vw_SmtpAddress WHERE Object_UserObjectId = '" +
                                    user + "' AND IsPrimary = 1").value_or("<none>");
  // The test's precondition: the user's own address sorts before the added one. The first row then
  // stays first whether rows come in order of insertion or of address.
  ASSERT_LT(first, "zz");
  Sql("INSERT INTO tbl_SmtpAddress (Alias, IsPrimary, Object_UserObjectId, SmtpAddress) VALUES ('second', 1, '" + user +
      "', 'zz.Second@Example.com')");
  CZyJovAddress byId;
  // The result is only kept here and checked after the DELETE. Up to that point no fatal assertion
  // is used, so the added row is removed whatever the lookups give.
  const HRESULT hr = byId.Set(CZyVrelID(zy::ToU16(user)), OrvaneDirDb::OBJECT_TYPE_SUBSCRIBER);
  std::vector<CZyVrelSubscriber> records;
  EXPECT_EQ(CZyVrelDataAccess::FindSubscriberByObjectId(CZyVrelID(zy::ToU16(user)), records), S_OK);
  Sql("DELETE FROM tbl_SmtpAddress WHERE SmtpAddress = 'zz.Second@Example.com'");
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(zy::ToU8(byId.GetRFC822Address()), first);
  ASSERT_EQ(records.size(), 1u);
  // The same rule for an address made from a record already read, which does not go through Set
  // with an id.
  EXPECT_EQ(zy::ToU8(CZyJovAddress(records.front()).GetRFC822Address()), first);
}

// A distribution list's address is named by the list's display name, not its alias.
TEST_F(Config, ADistributionListIsNamedByItsDisplayName) {
  // Only a list whose display name differs from its alias can show which of the two was taken.
  const std::string id = ReadOne("SELECT ObjectId FROM tbl_DistributionList WHERE DisplayName <> Alias ORDER BY ObjectId "
                                 "LIMIT 1").value_or("");
  ASSERT_FALSE(id.empty());
  std::vector<CZyVrelDistributionList> lists;
  ASSERT_EQ(CZyVrelDataAccess::FindDistributionListByObjectId(CZyVrelID(zy::ToU16(id)), lists), S_OK);
  ASSERT_EQ(lists.size(), 1u);
  CZyJovAddress address(lists.front());
  EXPECT_EQ(zy::ToU8(address.GetDisplayName()),
            ReadOne("SELECT DisplayName FROM tbl_DistributionList WHERE ObjectId = '" + id + "'").value_or("<none>"));
}

// A property whose value is replaced over and over holds one text, not every text it ever held.
TEST_F(Config, AlternatingTextValuesTakeTheRoomOfOne) {
  CZyJovConfig& config = CZyJovConfig::GetInstance();
  const std::u16string kept = config.GetProperty(CZyJovConfig::STREAM_SUB_PATH_DATABASE_NAME);
  const std::u16string a(8192, u'a'), b(8192, u'b');
  // Stored before measuring, so that the room for one long text is already part of the starting
  // figure.
  config.SetProperty(CZyJovConfig::STREAM_SUB_PATH_DATABASE_NAME, b);
  const size_t before = zy::testsupport::HeapInUse();
  // Each round changes the value: it starts from b, round 0 sets a, and round 999 is odd and sets
  // b, which is the value checked below.
  for (int i = 0; i < 1000; ++i) config.SetProperty(CZyJovConfig::STREAM_SUB_PATH_DATABASE_NAME, i % 2 ? b : a);
  const size_t after = zy::testsupport::HeapInUse();
  EXPECT_EQ(config.GetProperty(CZyJovConfig::STREAM_SUB_PATH_DATABASE_NAME), b);
  // Kept, the texts would take 16 MB.
  EXPECT_LT(after, before + 1024 * 1024) << after - before << " bytes more";
  // The configuration is shared by the whole process, so the value found at the start is put back.
  config.SetProperty(CZyJovConfig::STREAM_SUB_PATH_DATABASE_NAME, kept);
}

}  // namespace
