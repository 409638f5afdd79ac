// CZyDbHelper's connection against a simulated server: where the registry and the arguments say
// the database is, which login is used, and the error list. The credential store is absent here
// (this folder has no libWyEncrypt.so), so a connection without a login is the process's.
#include <gtest/gtest.h>

#include <string>

#include "common/tests/dbhelper_fixture.h"
#include "common/zydbhelper.h"
#include "platform/ado/machine.h"
#include "platform/base/text.h"
#include "testsupport/spawn.h"

namespace {

using namespace zy::ado;
using zy::dbtest::ProductValue;
using zy::dbtest::Server;

// An absent value is the NULL pointer; kKeep leaves the testbed's value.
const WCHAR kKeep[] = u"<keep>";

// One row of the location table. The two values are registry settings, the two arguments go to
// Connect. A NULL expectedDatabase means that the name is not checked.
struct LocationCase {
  const char* name;
  const WCHAR* serverValue;
  const WCHAR* databaseValue;
  const WCHAR* serverArgument;
  const WCHAR* databaseArgument;
  std::u16string expectedServer;  // empty: not checked
  const WCHAR* expectedDatabase;
  HRESULT expected;
};

// Starts the simulated server once for the suite, before the first case connects.
class Location : public ::testing::TestWithParam<LocationCase> {
 protected:
  static void SetUpTestSuite() { Server(); }
};

TEST_P(Location, NamesTheDataSourceAndDatabase) {
  const LocationCase& c = GetParam();
  // Declared before db, so the overrides outlive it and still hold while it connects and queries.
  std::optional<ProductValue> server, database;
  // Compares addresses, not texts: kKeep is recognised by being that very array. NULL and an empty
  // text both count as overrides, the first for an absent value.
  if (c.serverValue != kKeep) server.emplace(CZyDbHelper::kServerValue, c.serverValue);
  if (c.databaseValue != kKeep) database.emplace(CZyDbHelper::kDatabaseValue, c.databaseValue);
  CZyDbHelper db;
  EXPECT_EQ(db.Connect(c.serverArgument, c.databaseArgument, nullptr, nullptr), c.expected);
  // The names are checked after a failed connection too, because they are settled before the
  // server is tried. The rows for names that are too long expect none.
  if (!c.expectedServer.empty()) {
    EXPECT_EQ(std::u16string(db.GetServerName()), c.expectedServer);
  }
  if (c.expectedDatabase) {
    EXPECT_EQ(std::u16string(db.GetDatabaseName()), c.expectedDatabase);
  }
  if (SUCCEEDED(c.expected)) {
    ZyRecordsetPtr rs;
    // Opening alone proves little; reading rows from the view shows that the connection reached
    // the product's database.
    EXPECT_EQ(db.ExecuteQuery(u"SELECT COUNT(*) AS N FROM vw_Subscriber", rs), S_OK);
    EXPECT_GT(GetFieldValue(rs, u"N").lVal, 0);
  } else {
    // A failed Connect must not leave the command with a half-made connection.
    EXPECT_FALSE(db.GetCommand()->ActiveConnection);
    EXPECT_EQ(db.GetProviderError(), c.expected) << "the reason is in the error list";
    Error e;
    ASSERT_EQ(db.GetError(0, &e), S_OK);
    // A name refused for its length has no server error behind it, so the helper's own entry has
    // to explain the refusal.
    if (c.expected == E_INVALIDARG) {
      EXPECT_NE(e.Description.find(u"is longer than"), std::u16string::npos) << zy::ToU8(e.Description);
    }
  }
}

const std::u16string kLocal = u"(local)\\quorvelorvane";
// The rows keep only the c_str() pointers, so these texts live at namespace scope. 115 characters
// plus the 14 of "\quorvelorvane" make a server name of 129.
const std::u16string k25(25, u'D');
const std::u16string k115(115, u's');

// The rows go from defaults to refusals. Absent and empty values give the built-in location; "."
// and "localhost" in any case become "(local)". Arguments win over registry values. A server
// without an instance gets the default one, so "dbhost" becomes "dbhost\quorvelorvane", while an
// instance already given is kept with its letter case. The lambda at the end names each case, and
// GoogleTest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(
    Cases, Location,
    ::testing::Values(
        LocationCase{"RegistryValues", kKeep, kKeep, nullptr, nullptr, kLocal, u"OrvaneDirDb", S_OK},
        LocationCase{"NoValues", nullptr, nullptr, nullptr, nullptr, kLocal, u"OrvaneDirDb", S_OK},
        LocationCase{"EmptyValues", u"", u"", nullptr, nullptr, kLocal, u"OrvaneDirDb", S_OK},
        LocationCase{"Dot", u".", kKeep, nullptr, nullptr, kLocal, nullptr, S_OK},
        LocationCase{"LocalHostAnyCase", u"LocalHost", kKeep, nullptr, nullptr, kLocal, nullptr, S_OK},
        LocationCase{"ArgumentsOverValues", u"dbhost", u"Other", u"localhost", u"orvanedirdb", kLocal, u"orvanedirdb", S_OK},
        LocationCase{"InstanceKept", u"(local)\\QUORVELORVANE", kKeep, nullptr, nullptr, u"(local)\\QUORVELORVANE", nullptr, S_OK},
        LocationCase{"RemoteHostGetsTheInstance", u"dbhost", kKeep, nullptr, nullptr, u"dbhost\\quorvelorvane", nullptr,
                     ProviderError(native::kServerNotFound)},
        LocationCase{"RemoteInstanceKept", u"dbhost\\OTHER", kKeep, nullptr, nullptr, u"dbhost\\OTHER", nullptr,
                     ProviderError(native::kServerNotFound)},
        LocationCase{"UnknownDatabase", kKeep, u"NoSuchDb", nullptr, nullptr, kLocal, u"NoSuchDb",
                     ProviderError(native::kCannotOpenDatabase)},
        // Too long for their fields: refused, never cut to another name.
        LocationCase{"DatabaseArgumentTooLong", kKeep, kKeep, nullptr, k25.c_str(), u"", nullptr, E_INVALIDARG},
        LocationCase{"DatabaseValueTooLong", kKeep, k25.c_str(), nullptr, nullptr, u"", nullptr, E_INVALIDARG},
        LocationCase{"ServerTooLongWithItsInstance", kKeep, kKeep, k115.c_str(), nullptr, u"", nullptr,
                     E_INVALIDARG}),
    [](const auto& info) { return std::string(info.param.name); });

// Adds two database logins to the server. The second contains characters that have a meaning in a
// connection string, to test the quoting.
class Connection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Server();
    zy::dbtest::AddLogin(u"zyadmin", u"s3cret");
    zy::dbtest::AddLogin(u"we;ird}user", u"p;w}d={x");
  }
};

TEST_F(Connection, ComputerNameIsTheLocalMachine) {
  // The computer's own name is kept as written, unlike "." and "localhost", but it gets the
  // instance as well.
  ProductValue server(CZyDbHelper::kServerValue, LocalComputerName().c_str());
  CZyDbHelper db;
  EXPECT_EQ(db.Connect(), S_OK);
  EXPECT_EQ(std::u16string(db.GetServerName()), LocalComputerName() + u"\\quorvelorvane");
}

TEST_F(Connection, DatabaseLoginsAndTheirFailures) {
  struct Case {
    const char* name;
    const WCHAR* user;
    const WCHAR* password;
    HRESULT expected;
  };
  // A database login needs both a user and a password. With either one missing the process login
  // is used, which is why a wrong password without a user still connects.
  const Case cases[] = {
      {"stored login", u"zyadmin", u"s3cret", S_OK},
      {"login with ; } { =", u"we;ird}user", u"p;w}d={x", S_OK},
      {"wrong password", u"zyadmin", u"wrong", ProviderError(native::kLoginFailed)},
      // Unquoted, the rest of the password would switch the login to the process's.
      {"password adding an attribute", u"zyadmin", u"wrong;Integrated Security=SSPI", ProviderError(native::kLoginFailed)},
      {"user adding an attribute", u"nobody;Integrated Security=SSPI;x=", u"", ProviderError(native::kLoginFailed)},
      {"only the user: the process login", u"zyadmin", nullptr, S_OK},
      {"only the password: the process login", nullptr, u"wrong", S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own object, because a second Connect on a connected one is refused.
    CZyDbHelper db;
    const HRESULT hr = db.Connect(nullptr, nullptr, c.user, c.password);
    EXPECT_EQ(hr, c.expected);
    if (FAILED(hr)) {
      // The cause is in the native number, while the entry's Number is just E_FAIL.
      // GetProviderError turns the native number into the result that Connect returned.
      EXPECT_EQ(db.GetFirstNativeError(), native::kLoginFailed);
      EXPECT_EQ(db.GetProviderError(), ProviderError(native::kLoginFailed));
      Error e;
      ASSERT_EQ(db.GetError(0, &e), S_OK);
      EXPECT_EQ(e.Number, E_FAIL);
      EXPECT_FALSE(db.GetCommand()->ActiveConnection);
    }
  }
}

TEST_F(Connection, LoginTooLongForTheTextIsRefusedBeforeAnythingOpens) {
  // No such login exists, so an attempt that reached the server would end as kLoginFailed.
  // E_INVALIDARG shows that the helper refused the text itself.
  const std::u16string user(127, u'u'), password(127, u';');
  CZyDbHelper db;
  EXPECT_EQ(db.Connect(nullptr, nullptr, user.c_str(), password.c_str()), E_INVALIDARG);
  EXPECT_FALSE(db.GetCommand()->ActiveConnection);
  EXPECT_EQ(db.GetProviderError(), E_INVALIDARG);
}

TEST_F(Connection, ConnectsOnceAndDisconnectsForANewConnectionOnNextUse) {
  // Disconnecting an object that never connected succeeds and does not create a connection.
  CZyDbHelper never;
  EXPECT_EQ(never.Disconnect(), S_OK);
  EXPECT_FALSE(never.GetConnection());

  CZyDbHelper db;
  ASSERT_EQ(db.Connect(), S_OK);
  // Kept to show first that the refused Connect changes nothing, and later that the query opened a
  // different connection.
  auto first = db.GetConnection();
  EXPECT_EQ(db.Connect(), E_UNEXPECTED);
  EXPECT_EQ(db.GetConnection(), first) << "the first connection is untouched";
  EXPECT_EQ(first->State(), adStateOpen);

  EXPECT_EQ(db.Disconnect(), S_OK);
  EXPECT_FALSE(db.GetConnection());
  // Without a connection there is no error list: the count is 0, but clearing or reading it is an
  // error.
  EXPECT_EQ(db.GetErrorCount(), 0);
  EXPECT_EQ(db.ClearErrors(), E_UNEXPECTED);
  Error e;
  EXPECT_EQ(db.GetError(0, &e), E_UNEXPECTED);
  ZyRecordsetPtr rs;
  // The query connects by itself when no connection is open, so Disconnect does not end the
  // object's use.
  EXPECT_EQ(db.ExecuteQuery(u"SELECT 1 AS One", rs), S_OK);
  EXPECT_NE(db.GetConnection(), first);
  // The index equal to the count is the first one past the end. With a connection this is a bad
  // argument, not the E_UNEXPECTED seen above.
  EXPECT_EQ(db.GetError(db.GetErrorCount(), &e), E_INVALIDARG);
}

// The location is kept between objects while the registry is unchanged: a value another process
// writes is what the very next Connect uses.
TEST_F(Connection, ALocationWrittenByAnotherProcessIsTheNextConnectsOwn) {
  ProductValue restored(CZyDbHelper::kDatabaseValue, u"OrvaneDirDb");
  // Writes the value from a separate process, so nothing in this one is told of the change. The /f
  // switch overwrites without asking, and the result is the exit code.
  const auto setByAdmin = [](const char* database) {
    return zy::testsupport::Run({ZYMACHINE, "reg", "add", "HKEY_LOCAL_MACHINE\\" + zy::ToU8(CZyDbHelper::kProductKey),
                                 "/v", zy::ToU8(CZyDbHelper::kDatabaseValue), "/d", database, "/f"});
  };
  // Two rounds switch the database there and back again, so a location kept too long would show in
  // either direction.
  for (int round = 0; round < 2; ++round) {
    for (const char* database : {"NoSuchDb", "OrvaneDirDb"}) {
      SCOPED_TRACE(database);
      ASSERT_EQ(setByAdmin(database), 0);
      // The first pass connects right after the change, the second with the registry unchanged;
      // both must use the same database.
      for (int again = 0; again < 2; ++again) {
        CZyDbHelper db;
        // Converting to std::string makes this a comparison of texts; two char pointers would
        // compare by address.
        EXPECT_EQ(db.Connect(), database == std::string("NoSuchDb") ? ProviderError(native::kCannotOpenDatabase) : S_OK);
        EXPECT_EQ(zy::ToU8(db.GetDatabaseName()), database);
      }
    }
  }
}

TEST_F(Connection, ProviderErrorOfTheErrorList) {
  // The error list is filled by hand, so each rule for picking the result is tested without a real
  // server failure.
  struct Case {
    const char* name;
    std::vector<ComError> entries;
    HRESULT expected;
  };
  // Success entries are skipped and the first failure decides. With a native number the result is
  // built from it: the low word 0x04B5 is 1205, the deadlock number. Without one the entry's own
  // code is returned, and later entries such as 50000 are not looked at.
  const Case cases[] = {
      {"empty", {}, S_OK},
      {"success", {ComError(S_OK, u"")}, S_OK},
      {"deadlock after a success", {ComError(S_OK, u""), ComError::Native(native::kDeadlockVictim, u"")}, ZY_HR(0x8CCC04B5)},
      {"E_FAIL without a number stops", {ComError(E_FAIL, u""), ComError::Native(50000, u"")}, E_FAIL},
      {"time-out", {ComError(DB_E_ABORTLIMITREACHED, u"")}, DB_E_ABORTLIMITREACHED},
  };
  CZyDbHelper db;
  ASSERT_EQ(db.Connect(), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one connection, so entries left by the previous case would decide the next
    // one.
    ASSERT_EQ(db.ClearErrors(), S_OK);
    for (const auto& e : c.entries) db.GetConnection()->Errors().Add(e, u"test");
    EXPECT_EQ(db.GetProviderError(), c.expected);
  }
  // Reads the list left by the last case, the time-out, which was added without a native number.
  EXPECT_EQ(db.GetFirstNativeError(), 0) << "the first entry has no native number";
}

}  // namespace
