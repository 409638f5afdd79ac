// The procedure runner against the testbed's test procedure: outputs of several kinds, a NULL output,
// a missing procedure, and the binders' parameters; a bool column read from a 16-bit integer, and the
// error line of a code without text.
#include <gtest/gtest.h>

#include "diagnostics/result_codes_named.h"
#include "directory/tests/vrel_fixture.h"
#include "directory/vrel_common.h"
#include "platform/base/text.h"
#include "support/sqlite_stmt.h"

namespace zy::vreltest {
namespace {

constexpr const char16_t* kProcedure = u"OrvaneDirDb.dbo.zyp_TestSubscriberInfo";

class VrelRunner : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Server(); }
  static std::string AnAlias() {
    zy::sql::Stmt st(Db(), "select Alias from vw_Subscriber where CreationTime is not null and IsTemplate is not null");
    return st.step() ? st.text(0) : "";
  }
};

TEST_F(VrelRunner, OutputsOfEachKind) {
  CZyDbHelper db;
  CZyVrelCommon::SetStringData(db, u"Alias", ToU16(AnAlias()), true);
  CZyVrelCommon::SetStringData(db, u"DisplayName", u"", true);  // the fourth output, as a NULL input
  db.AddLongParameter(-1, u"@Offset");  // one row found: the return value 0
  CZyVrelID id;
  bool isTemplate = true;
  double created = 0.0;
  ASSERT_EQ(CZyVrelCommon::ExecuteStoredProc(kProcedure, db, u"ObjectId", &id, u"IsTemplate", &isTemplate, VT_BOOL,
                                             u"CreationTime", &created, VT_DATE, false),
            S_OK);
  EXPECT_TRUE(id.IsValid());
  EXPECT_GT(created, 0.0);
}

// Runs the test procedure for `alias` with only the id output (its other outputs go as NULL inputs).
HRESULT RunForId(const std::u16string& alias, CZyVrelID& id) {
  CZyDbHelper db;
  CZyVrelCommon::SetStringData(db, u"Alias", alias, true);
  for (const char16_t* other : {u"DisplayName", u"IsTemplate", u"CreationTime"})
    CZyVrelCommon::SetStringData(db, other, u"", true);
  return CZyVrelCommon::ExecuteStoredProc(kProcedure, db, u"ObjectId", &id, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                          false);
}

TEST_F(VrelRunner, NonZeroReturnValueIsAFailure) {
  CaptureSink sink({vrel::kFlagProcError});
  CZyVrelID id;
  EXPECT_EQ(RunForId(ToU16(AnAlias()), id), E_VREL_SP_EXEC_FAILURE);  // the procedure returns 1 + 41
  EXPECT_TRUE(sink.Has("SProc OrvaneDirDb.dbo.zyp_TestSubscriberInfo execution failed. Return value: 42."));
}

TEST_F(VrelRunner, NullOutput) {
  CaptureSink sink({vrel::kFlagProcError, vrel::kFlagProcTrace});
  {
    CZyVrelID id;
    EXPECT_EQ(RunForId(u"nobody by this alias", id), E_VREL_SP_EXEC_FAILURE);
    EXPECT_FALSE(id.IsValid());
    EXPECT_TRUE(sink.Has("SProc OrvaneDirDb.dbo.zyp_TestSubscriberInfo execution failed. Output Param: ObjectId has "
                         "null value."));
  }
  EXPECT_TRUE(sink.Has("CZyVrelCommon::ExecuteStoredProc: Executed SProc OrvaneDirDb.dbo.zyp_TestSubscriberInfo."));
}

TEST_F(VrelRunner, MissingProcedureAndConfidentialBinds) {
  CaptureSink sink({vrel::kFlagProcError, vrel::kFlagProcTrace});
  CZyDbHelper db;
  CZyVrelCommon::SetStringData(db, u"strCredentials", u"1234", true, false);
  CZyVrelCommon::SetIdData(db, u"ObjectId", CZyVrelID(), true);  // the all-zero id binds nothing
  CZyVrelCommon::SetIntData(db, u"Volume", -1, false);            // unchanged: nothing at all
  HRESULT hr = CZyVrelCommon::ExecuteStoredProc(u"OrvaneDirDb.dbo.zyp_NoSuchProcedure", db, nullptr, nullptr, nullptr,
                                                nullptr, 0, nullptr, nullptr, 0, true);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_TRUE(sink.Has("Error in executing SProc OrvaneDirDb.dbo.zyp_NoSuchProcedure"));
  EXPECT_TRUE(sink.Has("CZyVrelCommon::SetStringData: Column: strCredentials; Value is confidential and not displayed"));
  EXPECT_TRUE(sink.Has("CZyVrelCommon::SetStringData: Column: AuditComponent, Value: Vrel"));
  EXPECT_FALSE(sink.Has("Volume"));
  for (const auto& line : sink.Lines()) EXPECT_EQ(line.find("1234"), std::string::npos) << line;
  // Only the credential and the audit component reached the command (after its return value).
  ASSERT_NE(db.GetParameters(), nullptr);
  EXPECT_EQ(db.GetParameters()->Count(), 3);
}

}  // namespace
}  // namespace zy::vreltest

namespace zy::vreltest {
namespace {

// A bool column that the database hands back as a 16-bit integer: any non-zero value reads true.
TEST(VrelColumnReaders, BoolFromASmallInteger) {
  Server();
  Exec("CREATE TABLE IF NOT EXISTS tbl_BoolAsSmallInt (Flag smallint, Id int)");
  Exec("DELETE FROM tbl_BoolAsSmallInt");
  Exec("INSERT INTO tbl_BoolAsSmallInt VALUES (5, 1), (0, 2), (-1, 3)");
  CZyDbHelper db;
  ASSERT_EQ(db.Connect(), S_OK);
  ZyRecordsetPtr rs;
  ASSERT_EQ(db.ExecuteQuery(u"select Flag from OrvaneDirDb.dbo.tbl_BoolAsSmallInt order by Id", rs), S_OK);
  std::vector<bool> read;
  for (; !rs->IsEOF(); rs->MoveNext()) {
    ASSERT_EQ(GetFieldValue(rs, u"Flag").vt, VT_I2);
    bool value = false;
    ASSERT_EQ(CZyVrelCommon::GetBoolData(rs, u"Flag", value), S_OK);
    read.push_back(value);
  }
  EXPECT_EQ(read, (std::vector<bool>{true, false, true}));
}

// A code the result-code table does not know: "(null)" stands for its text.
TEST(VrelErrorLines, UnknownCodeHasNullDescription) {
  CaptureSink sink({vrel::kFlagQueryError});
  vrel::WriteError(vrel::kFlagQueryError, static_cast<HRESULT>(0x8FFF1234u), u".\\ZyVrelTest", 7, u"Something: %d", 3);
  EXPECT_TRUE(sink.Has("Something: 3\n on line 7 of file .\\ZyVrelTest: Error: 0x8FFF1234 Description: (null)"));
}

}  // namespace
}  // namespace zy::vreltest
