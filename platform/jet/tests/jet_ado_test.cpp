// The Jet provider of the ADO-shaped client: a second connection to a backup file that a DAO
// handle holds open, as the membership step reads and appends through it.
#include <gtest/gtest.h>

#include "platform/ado/command.h"
#include "platform/ado/connection.h"
#include "platform/ado/recordset.h"
#include "platform/base/text.h"
#include "platform/jet/ado_provider.h"
#include "platform/jet/dao.h"
#include "platform/jet/tests/jet_test_util.h"

namespace zy::jet {
namespace {

// Any other type becomes "?", so a wrong type fails the comparison instead of having its bytes
// read as a string pointer.
std::u16string Text(const VARIANT& v) { return v.vt == VT_BSTR ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"?"; }

// Both handles stay open together, and a row added through one must show up in the other without
// reopening.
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
  // The doubled quote stands for a single one inside the literal; the checks below expect O'Brien.
  conn->Execute(u"INSERT INTO [PublicDistributionListMembers] (DLObjectID, SubscriberObjectID, SubscriberAlias, Rank) "
                u"VALUES ('{A1}', '{B2}', 'O''Brien', 7)", &affected);
  EXPECT_EQ(affected, 1);

  auto rs = ado::Recordset::Create();
  // A client-side cursor gives RecordCount a real number to return.
  rs->CursorLocation = ado::adUseClient;
  rs->Open(u"SELECT * FROM PublicDistributionListMembers", conn, ado::adOpenKeyset, ado::adLockOptimistic);
  ASSERT_EQ(rs->RecordCount(), 1);
  // The lower-case name checks that field lookup ignores case.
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
  // Cleared before Update, so the field must hold its own copy of the text for "kwan" to reach the
  // file.
  VariantClear(&alias);
  ASSERT_EQ(members->Update(), S_OK);
  // Counts by walking the rows, O'Brien and kwan, so the check does not depend on what RecordCount
  // gives for this cursor.
  auto again = conn->Execute(u"SELECT SubscriberAlias FROM PublicDistributionListMembers");
  int n = 0;
  for (; !again->IsEOF(); again->MoveNext()) ++n;
  EXPECT_EQ(n, 2);

  try {
    conn->Execute(u"SELECT * FROM NoSuchTable");
    ADD_FAILURE() << "an unknown table was read";
  } catch (const ado::ComError& e) {
    // The COM error has to carry the DAO error number.
    EXPECT_EQ(dao::DaoNumber(e.Error()), dao::kErrTableNotFound);
  }
  // Parameters by position and by name; a NULL and a number given as text.
  auto cmd = ado::Command::Create();
  cmd->ActiveConnection = conn;
  // The NULL is a literal and takes no parameter, so the two appended values fill the two question
  // marks in order.
  cmd->CommandText = u"INSERT INTO PublicDistributionListMembers (SubscriberAlias, Rank, DLObjectID) VALUES (?, ?, NULL)";
  VARIANT alias1, rank1;
  alias1.vt = VT_BSTR;
  alias1.bstrVal = SysAllocString(u"p1");
  // Rank is a 16-bit integer column, so this text has to be converted on the way in.
  rank1.vt = VT_BSTR;
  rank1.bstrVal = SysAllocString(u"12");
  cmd->Parameters().Append(cmd->CreateParameter(u"a", ado::adVarWChar, ado::adParamInput, 64, &alias1));
  cmd->Parameters().Append(cmd->CreateParameter(u"r", ado::adVarWChar, ado::adParamInput, 8, &rank1));
  // The parameters must have their own copies by now: both inserts below still use these values.
  VariantClear(&alias1);
  VariantClear(&rank1);
  cmd->Execute(&affected);
  EXPECT_EQ(affected, 1);
  // Runs with the same parameters, but names Rank first. Matched by position, "p1" would go to
  // Rank and fail to convert, so the expected row p1, 12 shows that the names decide.
  cmd->CommandText = u"INSERT INTO PublicDistributionListMembers (Rank, SubscriberAlias) VALUES (@r, @a)";
  cmd->NamedParameters = true;
  cmd->Execute(&affected);
  try {
    // The parameters are still attached, but this statement uses none of them. It must fail and
    // add no row.
    cmd->CommandText = u"INSERT INTO PublicDistributionListMembers (Rank) VALUES ('many')";
    cmd->Execute();
    ADD_FAILURE() << "text went into a number column";
  } catch (const ado::ComError& e) {
    EXPECT_EQ(dao::DaoNumber(e.Error()), dao::kErrConversion);
  }

  conn->Close();

  auto csv = testing::ExportTable(file, "PublicDistributionListMembers");
  // A heading line and four rows: O'Brien, kwan and the two p1 rows, in the order they were added.
  // The failed insert left nothing behind.
  ASSERT_EQ(csv.size(), 5u);
  EXPECT_EQ(csv[1][2], "O'Brien");
  EXPECT_EQ(csv[2][2], "kwan");
  EXPECT_EQ(csv[3], (std::vector<std::string>{"", "", "p1", "12"}));
  EXPECT_EQ(csv[4], (std::vector<std::string>{"", "", "p1", "12"}));

  // Every row goes away with a DELETE of the whole table.
  auto again2 = ado::Connection::Create();
  again2->Open(u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + ToU16(file));
  // Without a WHERE clause all four rows go; the closing semicolon must be accepted. Only the
  // heading line is left in the export.
  again2->Execute(u"DELETE FROM PublicDistributionListMembers;", &affected);
  EXPECT_EQ(affected, 4);
  again2->Close();
  EXPECT_EQ(testing::ExportTable(file, "PublicDistributionListMembers").size(), 1u);
}

// Follows one row from AddNew through Update to the file, then checks that an abandoned row leaves
// no trace and that unsuitable recordsets refuse new rows.
TEST(JetAdoProvider, RecordsetAddsRowsWithChunksAndRefusesWhenReadOnly) {
  testing::TempDir dir;
  std::string file = dir.File("backup.mdb");
  Database::Create(file, {TableSpec{u"Members", {{u"Alias", ColumnType::Text, 64},
                                                 {u"Rank", ColumnType::Integer},
                                                 {u"VoiceName", ColumnType::Ole}}}})
      ->Close();
  RegisterJetOleDbProvider();
  auto conn = ado::Connection::Create();
  conn->Open(u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + ToU16(file));

  auto rs = ado::Recordset::Create();
  rs->CursorLocation = ado::adUseClient;
  rs->Open(u"SELECT * FROM Members", conn, ado::adOpenKeyset, ado::adLockOptimistic);
  ASSERT_EQ(rs->RecordCount(), 0);
  VARIANT alias;
  alias.vt = VT_BSTR;
  alias.bstrVal = SysAllocString(u"kwan");
  VARIANT chunk;
  chunk.vt = VT_ARRAY | VT_UI1;
  chunk.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
  std::fill_n(static_cast<BYTE*>(chunk.parray->pvData), 3, BYTE{0x41});

  rs->AddNew();
  EXPECT_EQ(rs->EditMode(), ado::adEditAdd);
  rs->Fields()[u"alias"].SetValue(alias);
  rs->Fields()[u"VoiceName"].AppendChunk(chunk);
  // The second chunk must extend the first, not replace it: 3 + 3 bytes make the size of 6 read
  // back through DAO.
  rs->Fields()[u"VoiceName"].AppendChunk(chunk);
  rs->Update();
  EXPECT_EQ(rs->EditMode(), ado::adEditNone);
  EXPECT_EQ(rs->RecordCount(), 1);
  EXPECT_EQ(rs->Fields()[u"Rank"].Value().vt, VT_NULL);  // left unassigned
  rs->AddNew();
  rs->Fields()[u"Alias"].SetValue(alias);
  // Drops the pending row, so the count stays at 1 and the export holds a single row below its
  // heading.
  rs->CancelUpdate();
  EXPECT_EQ(rs->RecordCount(), 1);
  rs->Close();
  conn->Close();

  auto csv = testing::ExportTable(file, "Members");
  ASSERT_EQ(csv.size(), 2u);
  EXPECT_EQ(csv[1][0], "kwan");
  EXPECT_EQ(csv[1][1], "");
  std::unique_ptr<dao::Database> db;
  ASSERT_EQ(dao::DBEngine::OpenDatabase(ToU16(file), &db), S_OK);
  std::unique_ptr<dao::Recordset> back;
  ASSERT_EQ(db->OpenRecordset(u"Members", &back), S_OK);
  LONG size = 0;
  ASSERT_EQ(back->Fields(u"VoiceName")->FieldSize(&size), S_OK);
  EXPECT_EQ(size, 6);

  // A read-only recordset, or one over a query rather than a whole table, takes no new rows.
  for (auto [sql, lock] : {std::pair{u"SELECT * FROM Members", ado::adLockReadOnly},
                           std::pair{u"SELECT Alias FROM Members", ado::adLockOptimistic}}) {
    // The first case fails on its lock although it covers the whole table; the second has a
    // writable lock but selects a single column. Both pass a connection string because conn is
    // already closed.
    auto ro = ado::Recordset::Create();
    ro->Open(sql, u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + ToU16(file), ado::adOpenKeyset, lock);
    EXPECT_THROW(ro->AddNew(), ado::ComError);
  }
  // The test still owns both values, since SetValue and AppendChunk were used with them more than
  // once.
  VariantClear(&alias);
  VariantClear(&chunk);
}

}  // namespace
}  // namespace zy::jet
