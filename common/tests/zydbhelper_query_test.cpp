// CZyDbHelper's queries and stored procedures against a simulated server: typed parameters, the
// testbed's test procedures with output parameters and return values, statements without rows,
// failures, and the retry rule with a locked database and with deadlock victims.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "common/tests/dbhelper_fixture.h"
#include "common/zydbhelper.h"
#include "platform/base/text.h"

namespace {

using namespace zy::ado;
using zy::dbtest::ReadOne;
using zy::dbtest::Server;

// Converts into a copy, so the caller's variant keeps its type; a null BSTR reads as an empty
// text.
std::u16string Text(const VARIANT& v) {
  CQeVariant copy;
  EXPECT_EQ(VariantChangeType(&copy, &v, 0, VT_BSTR), S_OK);
  return copy.bstrVal ? std::u16string(copy.bstrVal) : std::u16string();
}

// Server() runs before the first test, and its data is shared by all of them. Each test makes its
// own CZyDbHelper, but the rows of zy_test_calls outlive a test, so every counting case needs a
// name of its own.
class Queries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Server(); }
  // The number of calls zyp_TestRetry counted under `name`.
  static int Calls(const std::string& name) {
    // The name is pasted into the SQL, so it must hold no quote. No row means that nothing was
    // counted under it, which reads as 0.
    auto v = ReadOne("SELECT calls FROM zy_test_calls WHERE name = '" + name + "'");
    return v ? std::stoi(*v) : 0;
  }
};

// Reads a date through the client and sends it back with a GUID and a flag. The row is found only
// if all three values survive the round trip exactly, since the query compares them with "=".
TEST_F(Queries, TypedParametersFindTheRowSQLiteFinds) {
  const std::string alias = "defaulttemplate";
  const auto objectId = ReadOne("SELECT ObjectId FROM tbl_User WHERE Alias = '" + alias + "'");
  ASSERT_TRUE(objectId);
  CZyDbHelper db;
  // The row's date as the client reads it, sent back as a VT_DATE parameter.
  ZyRecordsetPtr first;
  ASSERT_EQ(db.AddStringParameter(u"defaulttemplate", nullptr), S_OK);
  ASSERT_EQ(db.ExecuteQuery(u"SELECT CreationTime FROM vw_Subscriber WHERE Alias = ?", first), S_OK);
  CQeVariant created = GetFieldValue(first, u"CreationTime");
  ASSERT_EQ(created.vt, VT_DATE);

  // Without this the alias would stay the first parameter and be bound to the ObjectId marker.
  ASSERT_EQ(db.ClearParameters(), S_OK);
  CQeVariant guid(zy::ToU16(*objectId).c_str());
  CQeVariant isTemplate(true);
  ASSERT_EQ(db.AddVariantParameter(&guid, nullptr), S_OK);
  ASSERT_EQ(db.AddVariantParameter(&isTemplate, nullptr), S_OK);
  ASSERT_EQ(db.AddVariantParameter(&created, nullptr), S_OK);
  // All parameters were added with a null name, so they are matched to the "?" markers by
  // position, in the order they were added.
  EXPECT_FALSE(db.GetCommand()->NamedParameters);
  ZyRecordsetPtr rs;
  LONG count = -1;
  ASSERT_EQ(db.ExecuteQuery(u"SELECT Alias, IsTemplate FROM vw_Subscriber WHERE ObjectId = ? AND IsTemplate = ? "
                            u"AND CreationTime = ?",
                            rs, &count),
            S_OK);
  EXPECT_EQ(count, 1);
  ASSERT_FALSE(rs->IsEOF());
  EXPECT_EQ(Text(GetFieldValue(rs, u"Alias")), u"defaulttemplate");
  EXPECT_EQ(GetFieldValue(rs, u"IsTemplate").boolVal, VARIANT_TRUE);
  EXPECT_EQ(db.GetParameters()->Count(), 3) << "a text has no \"Return\"";
  // The GUID was given as text and is sent as text; the comparison with ObjectId is left to the
  // server.
  EXPECT_EQ(db.GetParameters()->Item(0)->Type, adBSTR);
}

// The text closes a quote, adds a DELETE and opens a comment, so it would do harm if it were
// pasted into the statement. It has to come back unchanged, and tbl_User must still have rows
// afterwards.
TEST_F(Queries, TextWithQuotesIsAValueNeverSql) {
  const std::u16string nasty = u"it's \"quoted\"'; DELETE FROM tbl_User; --";
  CZyDbHelper db;
  ASSERT_EQ(db.AddStringParameter(nasty.c_str(), nullptr), S_OK);
  ASSERT_EQ(db.AddLongParameter(7, nullptr), S_OK);
  ZyRecordsetPtr rs;
  ASSERT_EQ(db.ExecuteQuery(u"SELECT ? AS Echo, ? AS Seven", rs), S_OK);
  EXPECT_EQ(Text(GetFieldValue(rs, u"Echo")), nasty);
  EXPECT_EQ(GetFieldValue(rs, u"Seven").lVal, 7);
  EXPECT_NE(ReadOne("SELECT COUNT(*) FROM tbl_User"), "0");
}

// The count is filled in by ExecuteQuery before any row is visited, and asking for it must not
// move the recordset: the walk still meets every row.
TEST_F(Queries, CountOfAKeysetAndRowsWalked) {
  CZyDbHelper db;
  ZyRecordsetPtr rs;
  LONG count = -1;
  ASSERT_EQ(db.ExecuteQuery(u"SELECT Alias FROM vw_Subscriber", rs, &count), S_OK);
  EXPECT_EQ(std::to_string(count), *ReadOne("SELECT COUNT(*) FROM vw_Subscriber"));
  LONG walked = 0;
  for (; !rs->IsEOF(); rs->MoveNext()) ++walked;
  EXPECT_EQ(walked, count);
}

// The condition is false for every row, so the UPDATE runs but changes nothing. The recordset
// comes back closed rather than null, and count is set from -1 to 0.
TEST_F(Queries, StatementWithoutRowsSucceedsAndKeepsTheConnection) {
  CZyDbHelper db;
  ZyRecordsetPtr rs;
  LONG count = -1;
  ASSERT_EQ(db.ExecuteQuery(u"UPDATE tbl_User SET City = City WHERE 1 = 0", rs, &count), S_OK);
  EXPECT_EQ(rs->State(), adStateClosed);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(db.GetCommand()->ActiveConnection);
}

TEST_F(Queries, FailureFillsTheErrorAndTheObjectStaysUsable) {
  CZyDbHelper db;
  ZyRecordsetPtr rs;
  // Starts as a success with no text, so whatever is read from it later was filled in by the
  // failing call.
  ComError error(S_OK, u"");
  EXPECT_EQ(db.ExecuteQuery(u"SELECT * FROM vw_NoSuchView", rs, error), ProviderError(native::kInvalidObject));
  EXPECT_EQ(error.Error(), ProviderError(native::kInvalidObject));
  EXPECT_NE(error.Description().find(u"vw_NoSuchView"), std::u16string::npos);
  EXPECT_EQ(db.GetFirstNativeError(), native::kInvalidObject);

  ZyRecordsetPtr next;
  ASSERT_EQ(db.ExecuteQuery(u"SELECT 1 AS One", next), S_OK);
  // A successful call leaves none of the errors of the failed one before it.
  EXPECT_EQ(db.GetErrorCount(), 0);
  EXPECT_THROW(GetFieldValue(next, u"NoSuchColumn"), ComError);
  // Written out instead of EXPECT_THROW because the code inside the exception matters: a null
  // recordset gives E_POINTER rather than a crash.
  try {
    GetFieldValue(ZyRecordsetPtr(), u"One");
    ADD_FAILURE();
  } catch (const ComError& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
}

// Checks the type and size that AddVariantParameter derives from each kind of variant. Text and
// byte arrays get their length, 4 characters for "abcd" and 16 for the array; the others get -1. A
// double has no mapping of its own here and goes as adVariant.
TEST_F(Queries, ParameterTypesFollowTheValue) {
  CZyDbHelper db;
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 16);
  CQeVariant array(bytes, VT_UI1);
  // The source array is gone before the variant is used, so the variant has to hold its own copy.
  SafeArrayDestroy(bytes);
  CQeVariant null;
  null.vt = VT_NULL;
  CQeVariant text(u"abcd");
  CQeVariant date;
  date.vt = VT_DATE;
  date.date = 45000.5;
  CQeVariant real;
  real.vt = VT_R8;
  real.dblVal = 1.5;
  struct Case {
    VARIANT* value;
    DataTypeEnum type;
    LONG size;
  };
  CQeVariant i2(static_cast<SHORT>(3), VT_I2), i4(static_cast<LONG>(4), VT_I4), yes(true);
  // The order matters: the loop below matches cases[i] with parameter i + 1.
  const Case cases[] = {{&null, adVarChar, -1}, {&i2, adSmallInt, -1}, {&i4, adInteger, -1}, {&date, adDate, -1},
                        {&text, adBSTR, 4},     {&yes, adBoolean, -1}, {&array, adVarBinary, 16}, {&real, adVariant, -1}};
  for (const Case& c : cases) ASSERT_EQ(db.AddVariantParameter(c.value, u"@p"), S_OK);
  ASSERT_EQ(db.AddStringParameter(nullptr, u"@s"), S_OK);
  Parameters* params = db.GetParameters();
  // One return value, eight cases and the null string make ten. The return value takes index 0
  // because the first parameter added had a name, so the cases are at 1 to 8 and the null string
  // at 9.
  ASSERT_EQ(params->Count(), 1 + 8 + 1);
  EXPECT_EQ(params->Item(0)->Name, u"Return");
  EXPECT_EQ(params->Item(0)->Direction, adParamReturnValue);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(params->Item(static_cast<LONG>(i + 1))->Type, cases[i].type);
    EXPECT_EQ(params->Item(static_cast<LONG>(i + 1))->Size, cases[i].size);
  }
  auto nullText = params->Item(9);
  EXPECT_EQ(nullText->Type, adBSTR);
  EXPECT_EQ(nullText->Value().vt, VT_NULL);
  EXPECT_EQ(nullText->Size, -1);
  EXPECT_TRUE(db.GetCommand()->NamedParameters);

  // A BSTR variant with a null pointer is refused, unlike the null pointer given to
  // AddStringParameter above, which becomes a database NULL.
  VARIANT nullBstr;
  VariantInit(&nullBstr);
  nullBstr.vt = VT_BSTR;
  nullBstr.bstrVal = nullptr;
  EXPECT_EQ(db.AddVariantParameter(&nullBstr, nullptr), E_INVALIDARG);
}

// One helper object runs several procedures in turn, with ClearParameters between them. Inputs are
// added first, then run() binds the outputs and executes; outputs are read back from the same
// parameter collection by name.
TEST_F(Queries, StoredProcedureWithInputOutputAndReturnValue) {
  const auto objectId = ReadOne("SELECT ObjectId FROM tbl_User WHERE Alias = 'defaulttemplate'");
  const auto display = ReadOne("SELECT DisplayName FROM tbl_User WHERE Alias = 'defaulttemplate'");
  ASSERT_TRUE(objectId && display);
  CZyDbHelper db;
  CQeVariant empty;
  // The procedure run with its four outputs bound, after the inputs the case added.
  const auto run = [&db, &empty] {
    ASSERT_EQ(db.AddParameter(&empty, -1, u"@ObjectId", adGUID, adParamOutput), S_OK);
    ASSERT_EQ(db.AddParameter(&empty, -1, u"@DisplayName", adVarWChar, adParamOutput), S_OK);
    ASSERT_EQ(db.AddParameter(&empty, -1, u"@IsTemplate", adBoolean, adParamOutput), S_OK);
    ASSERT_EQ(db.AddParameter(&empty, -1, u"@CreationTime", adDate, adParamOutput), S_OK);
    ASSERT_EQ(db.ExecuteStoredProc(u"zyp_TestSubscriberInfo"), S_OK);
  };
  ASSERT_EQ(db.AddStringParameter(u"defaulttemplate", u"@Alias"), S_OK);
  ASSERT_NO_FATAL_FAILURE(run());
  EXPECT_EQ(db.GetReturnValue(), 42);
  // Fetched once and used after every later ClearParameters, so clearing must empty this
  // collection rather than replace it.
  Parameters* p = db.GetParameters();
  EXPECT_EQ(Text(p->Item(u"@ObjectId")->Value()), zy::ToU16(*objectId));
  EXPECT_EQ(Text(p->Item(u"@DisplayName")->Value()), zy::ToU16(*display));
  EXPECT_EQ(p->Item(u"@IsTemplate")->Value().vt, VT_BOOL);
  EXPECT_EQ(p->Item(u"@IsTemplate")->Value().boolVal, VARIANT_TRUE);
  EXPECT_EQ(p->Item(u"@CreationTime")->Value().vt, VT_DATE);

  // After ClearParameters the next procedure's return value is its own, not its first parameter's.
  ASSERT_EQ(db.ClearParameters(), S_OK);
  EXPECT_EQ(p->Count(), 0);
  ASSERT_EQ(db.AddLongParameter(5, u"@Value"), S_OK);
  ASSERT_EQ(db.ExecuteStoredProc(u"zyp_TestNoRows"), S_OK);
  EXPECT_EQ(db.GetReturnValue(), 7);

  // A user asked in another case form of a name with more case forms than a lookup seeks whole
  // (final sigma as sigma).
  ASSERT_EQ(db.ClearParameters(), S_OK);
  ASSERT_EQ(db.AddStringParameter(u"δημήτρησ", u"@Alias"), S_OK);
  ASSERT_NO_FATAL_FAILURE(run());
  EXPECT_EQ(db.GetReturnValue(), 42);
  EXPECT_EQ(Text(p->Item(u"@DisplayName")->Value()), u"Δημήτρης Παπαδόπουλος");

  // Unknown alias: the procedure's -1, still a success of the call.
  ASSERT_EQ(db.ClearParameters(), S_OK);
  ASSERT_EQ(db.AddStringParameter(u"nobody.at.all", u"@Alias"), S_OK);
  ASSERT_EQ(db.AddLongParameter(100, u"@Offset"), S_OK);
  ASSERT_NO_FATAL_FAILURE(run());
  EXPECT_EQ(db.GetReturnValue(), -1);
}

// Before any call the return value reads as -1. ExecuteStoredProc adds the return parameter itself
// when the caller has added none, hence a count of 1.
TEST_F(Queries, FreshObjectRunsAProcedureWithOnlyItsReturnValue) {
  CZyDbHelper db;
  EXPECT_EQ(db.GetReturnValue(), -1);
  ASSERT_EQ(db.ExecuteStoredProc(u"zyp_TestNoRows"), S_OK);
  EXPECT_EQ(db.GetParameters()->Count(), 1);
  EXPECT_EQ(db.GetReturnValue(), 7);

  ComError error(S_OK, u"");
  EXPECT_EQ(db.ExecuteStoredProc(u"zyp_NoSuchProcedure", error), ProviderError(native::kProcNotFound));
  EXPECT_EQ(error.Error(), ProviderError(native::kProcNotFound));
}

// With no failures asked for, the procedure succeeds on its first call and reports that call both
// as a row and as its return value. Both have to be readable after the one execution.
TEST_F(Queries, StoredProcedureQueryGivesItsRowsAndReturnValue) {
  CZyDbHelper db;
  ASSERT_EQ(db.AddStringParameter(u"proc-query", u"@Name"), S_OK);
  ASSERT_EQ(db.AddLongParameter(0, u"@Failures"), S_OK);
  ZyRecordsetPtr rs;
  ComError error(S_OK, u"");
  ASSERT_EQ(db.ExecuteStoredProcQuery(u"zyp_TestRetry", rs, error, nullptr), S_OK);
  ASSERT_FALSE(rs->IsEOF());
  EXPECT_EQ(GetFieldValue(rs, u"Calls").lVal, 1);
  EXPECT_EQ(db.GetReturnValue(), 1);
}

// The retry rule with a deadlock victim (native 1205) raised by the test procedure.
TEST_F(Queries, DeadlockVictimIsTriedAgain) {
  // "failures" is how many calls fail before one succeeds, "calls" how many the helper should
  // make. With 2 failures, tries one and two fail and the third succeeds: 3 calls and a return
  // value of 3. With 9, the third failure is final. Error 1204 is not a deadlock, so it gets a
  // single call.
  struct Case {
    const char* name;
    LONG failures;
    LONG native;
    HRESULT expected;
    int calls;
  };
  const Case cases[] = {
      {"deadlock-once", 1, native::kDeadlockVictim, S_OK, 2},
      {"deadlock-twice", 2, native::kDeadlockVictim, S_OK, 3},
      {"deadlock-always", 9, native::kDeadlockVictim, ProviderError(native::kDeadlockVictim), 3},
      {"other-error", 9, 1204, ProviderError(1204), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CZyDbHelper db;
    ASSERT_EQ(db.AddStringParameter(zy::ToU16(c.name).c_str(), u"@Name"), S_OK);
    ASSERT_EQ(db.AddLongParameter(c.failures, u"@Failures"), S_OK);
    ASSERT_EQ(db.AddLongParameter(c.native, u"@Native"), S_OK);
    ComError error(S_OK, u"");
    EXPECT_EQ(db.ExecuteStoredProc(u"zyp_TestRetry", error), c.expected);
    // Read from the table over a separate path, so it also counts the tries that failed and left
    // no return value.
    EXPECT_EQ(Calls(c.name), c.calls);
    if (SUCCEEDED(c.expected)) {
      EXPECT_EQ(db.GetReturnValue(), c.calls);
    } else {
      EXPECT_EQ(error.Error(), c.expected) << "the last failure is the caller's";
      EXPECT_EQ(db.GetFirstNativeError(), c.native);
    }
  }
  // The same rule for a query text.
  CZyDbHelper db;
  ZyRecordsetPtr rs;
  // The first try counts 1 and raises 1205, the second counts 2 and returns it. This works only
  // because the counter's update outlasts the error; if it were undone, each try would see 1
  // again. The existence check keeps the second try from resetting the counter.
  ASSERT_EQ(db.ExecuteQuery(uR"(
    DECLARE @calls int
    IF NOT EXISTS (SELECT 1 FROM zy_test_calls WHERE name = 'query-once')
      INSERT INTO zy_test_calls (name, calls) VALUES ('query-once', 0)
    UPDATE zy_test_calls SET calls = calls + 1 WHERE name = 'query-once'
    SELECT @calls = calls FROM zy_test_calls WHERE name = 'query-once'
    IF @calls <= 1 RAISERROR(1205, 13, 1)
    SELECT @calls AS Calls)",
                            rs),
            S_OK);
  EXPECT_EQ(GetFieldValue(rs, u"Calls").lVal, 2);
}

// Another connection holds the database's write lock: a statement that writes waits the command's
// time-out on each try (one that reads never waits: the database keeps a write-ahead log).
class LockedDatabase : public Queries {
 protected:
  // The counter row is written before the exclusive transaction begins, so it is committed and
  // survives the rollback. INSERT OR REPLACE puts it back to 0 for each test.
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(Server().layout().directoryDb.c_str(), &lock_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(lock_, "INSERT OR REPLACE INTO zy_test_calls (name, calls) VALUES ('locked', 0)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(lock_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void TearDown() override {
    Release();
    sqlite3_close(lock_);
  }
  void Release() {
    // Called by the test or its helper thread and again by TearDown; the exchange lets only the
    // first call roll back.
    if (!released_.exchange(true)) sqlite3_exec(lock_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // The command has to be created first, since the time-out is set on the command object and not
  // on the helper.
  static void ShortTimeOut(CZyDbHelper& db) {
    ASSERT_EQ(db.CreateCommand(), S_OK);
    db.GetCommand()->CommandTimeout = 1;
  }
  static constexpr const char16_t* kCountCall = u"UPDATE zy_test_calls SET calls = calls + 1 WHERE name = 'locked'";
  sqlite3* lock_ = nullptr;
  std::atomic<bool> released_{false};
};

TEST_F(LockedDatabase, TimeOutIsTriedThreeTimesThenReturned) {
  CZyDbHelper db;
  ShortTimeOut(db);
  ZyRecordsetPtr rs;
  ComError error(S_OK, u"");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(db.ExecuteQuery(kCountCall, rs, error), DB_E_ABORTLIMITREACHED);
  // Three tries of 1 s make about 3 s; the limit of 2900 ms leaves 100 ms for timer differences.
  // Giving up after two tries would end near 2 s and fail here.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900)) << "three tries of 1 s";
  EXPECT_EQ(error.Error(), DB_E_ABORTLIMITREACHED);
  Release();
  // Still the 0 from SetUp: none of the tries that timed out wrote anything, not even late.
  EXPECT_EQ(Calls("locked"), 0);
}

TEST_F(LockedDatabase, LockReleasedDuringTheTriesIsASuccess) {
  CZyDbHelper db;
  ShortTimeOut(db);
  // The lock goes at 1.3 s: the first try has timed out at about 1 s, and the second, waiting
  // until about 2 s, gets through. The count of 1 shows that the abandoned try was not applied as
  // well.
  std::thread releaser([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    Release();
  });
  ZyRecordsetPtr rs;
  // An EXPECT, so that a failure still reaches the join; destroying a thread that has not been
  // joined would end the process.
  EXPECT_EQ(db.ExecuteQuery(kCountCall, rs), S_OK);
  releaser.join();
  EXPECT_EQ(Calls("locked"), 1);
}

}  // namespace
