// The Jet provider of the ADO-shaped client: a second connection to a backup file that a DAO
// handle holds open, as the membership step reads and appends through it.
#include <gtest/gtest.h>

#include "platform/ado/connection.h"
#include "platform/ado/recordset.h"
#include "platform/base/text.h"
#include "platform/jet/ado_provider.h"
#include "platform/jet/dao.h"
#include "platform/jet/tests/jet_test_util.h"

namespace zy::jet {
namespace {

std::u16string Text(const VARIANT& v) { return v.vt == VT_BSTR ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"?"; }

TEST(JetAdoProvider, SecondConnectionReadsAndAppendsBesideAnOpenDaoHandle) {
  testing::TempDir dir;
  std::string file = dir.File("backup.mdb");
  Database::Create(file, {TableSpec{u"PublicDistributionListMembers", {{u"DLObjectID", ColumnType::Text, 64},
                                                                       {u"SubscriberObjectID", ColumnType::Text, 64},
                                                                       {u"SubscriberAlias", ColumnType::Text, 64},
                                                                       {u"Rank", ColumnType::Integer}}}})
      ->Close();
  RegisterJetOleDbProvider();
  std::unique_ptr<dao::Database> dbBackup;
  ASSERT_EQ(dao::DBEngine::OpenDatabase(ToU16(file), &dbBackup), S_OK);

  auto conn = ado::Connection::Create();
  conn->Open(u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + ToU16(file));
  LONG affected = 0;
  conn->Execute(u"INSERT INTO [PublicDistributionListMembers] (DLObjectID, SubscriberObjectID, SubscriberAlias, Rank) "
                u"VALUES ('{A1}', '{B2}', 'O''Brien', 7)", &affected);
  EXPECT_EQ(affected, 1);

  auto rs = ado::Recordset::Create();
  rs->CursorLocation = ado::adUseClient;
  rs->Open(u"SELECT * FROM PublicDistributionListMembers", conn, ado::adOpenKeyset, ado::adLockOptimistic);
  ASSERT_EQ(rs->RecordCount(), 1);
  EXPECT_EQ(Text(rs->Fields()[u"subscriberalias"].Value()), u"O'Brien");
  EXPECT_EQ(rs->Fields()[u"Rank"].Value().vt, VT_I2);
  EXPECT_EQ(rs->Fields()[u"Rank"].Type(), ado::adSmallInt);
  rs->Close();

  // The DAO handle sees the row, and a row it adds is seen by the connection.
  std::unique_ptr<dao::Recordset> members;
  ASSERT_EQ(dbBackup->OpenRecordset(u"PublicDistributionListMembers", &members), S_OK);
  EXPECT_EQ(members->RecordCount(), 1);
  ASSERT_EQ(members->AddNew(), S_OK);
  VARIANT alias;
  alias.vt = VT_BSTR;
  alias.bstrVal = SysAllocString(u"kwan");
  ASSERT_EQ(members->Fields(u"SubscriberAlias")->PutValue(alias), S_OK);
  VariantClear(&alias);
  ASSERT_EQ(members->Update(), S_OK);
  auto again = conn->Execute(u"SELECT SubscriberAlias FROM PublicDistributionListMembers");
  int n = 0;
  for (; !again->IsEOF(); again->MoveNext()) ++n;
  EXPECT_EQ(n, 2);

  try {
    conn->Execute(u"SELECT * FROM NoSuchTable");
    ADD_FAILURE() << "an unknown table was read";
  } catch (const ado::ComError& e) {
    EXPECT_EQ(dao::DaoNumber(e.Error()), dao::kErrTableNotFound);
  }
  conn->Close();

  auto csv = testing::ExportTable(file, "PublicDistributionListMembers");
  ASSERT_EQ(csv.size(), 3u);
  EXPECT_EQ(csv[1][2], "O'Brien");
  EXPECT_EQ(csv[2][2], "kwan");
}

}  // namespace
}  // namespace zy::jet
