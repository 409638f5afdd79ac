// The DAO-shaped calls as the backup run makes them, on a copy of the tests' own template.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/oleauto.h"
#include "platform/base/text.h"
#include "platform/jet/dao.h"
#include "platform/jet/tests/jet_test_util.h"

namespace zy::jet::dao {
namespace {

using jet::testing::ExportTable;
using jet::testing::Hex;
using jet::testing::TempDir;
using jet::testing::Var;

// Drives the database, recordset and field calls against a scratch copy of the template, then
// checks the results both through those calls and through an export of the file. The fixture
// copies the template and opens it before a test body runs, so a test starts from the template's
// state and can change rows freely. Writes follow one order: AddNew or Edit, then values or chunks
// on the fields, then Update, or CancelUpdate to drop them. Tests that call ExportTable do so
// while db_ is still open, so they also show that finished updates are visible in the file from
// outside.
class JetDao : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.File("copy.mdb");
    std::filesystem::copy_file(jet::testing::TestTemplate(), file_);
    ASSERT_EQ(DBEngine::OpenDatabase(ToU16(file_), &db_), S_OK) << ToU8(LastError().description);
  }
  // Uses EXPECT because gtest's ASSERT macros work only in functions returning void. The failure
  // message names the column.
  Field* F(Recordset& rs, const char16_t* name) {
    Field* f = rs.Fields(name);
    EXPECT_NE(f, nullptr) << ToU8(name);
    return f;
  }
  // Members are destroyed in reverse order, so the database goes before the directory holding its
  // file.
  TempDir dir_;
  std::string file_;
  std::unique_ptr<Database> db_;
};

TEST_F(JetDao, VersionInfoRowAndPackedLogAsTheRunWritesThem) {
  std::unique_ptr<Recordset> rs;
  // A template that already holds rows: they are all deleted first.
  ASSERT_EQ(db_->OpenRecordset(u"Runs", &rs), S_OK);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(rs->AddNew(), S_OK);
    ASSERT_EQ(F(*rs, u"UserName")->PutValue(Var::Str(u"old").v), S_OK);
    ASSERT_EQ(rs->Update(), S_OK);
  }
  ASSERT_EQ(rs->Close(), S_OK);

  ASSERT_EQ(db_->OpenRecordset(u"Runs", dbOpenTable, &rs), S_OK);
  EXPECT_EQ(rs->RecordCount(), 2);
  // Delete leaves the position on the deleted row, so MoveNext is needed to reach the next one and
  // finally Eof.
  while (!rs->Eof()) {
    ASSERT_EQ(rs->Delete(), S_OK);
    ASSERT_EQ(rs->MoveNext(), S_OK);
  }
  EXPECT_EQ(rs->RecordCount(), 0);
  ASSERT_EQ(rs->AddNew(), S_OK);
  const char16_t* shorts[] = {u"Major", u"Minor", u"Rev", u"ServerMajor",
                              u"ServerMinor", u"ServerRev", u"ServerBuild"};
  // Seven different values, Major 1 up to ServerBuild 7, so two columns stored in swapped places
  // would show in the export.
  for (int i = 0; i < 7; ++i) ASSERT_EQ(F(*rs, shorts[i])->PutValue(Var::I2(SHORT(i + 1)).v), S_OK);
  ASSERT_EQ(F(*rs, u"Flag")->PutValue(Var::Bool(true).v), S_OK);
  ASSERT_EQ(F(*rs, u"Server")->PutValue(Var::Str(u"VMSRV01").v), S_OK);
  ASSERT_EQ(F(*rs, u"UserName")->PutValue(Var::Str(u"Администратор").v), S_OK);
  ASSERT_EQ(F(*rs, u"Domain")->PutValue(Var::Str(u"CORP").v), S_OK);
  ASSERT_EQ(F(*rs, u"Source")->PutValue(Var::Str(u"VMSRV01").v), S_OK);
  // The whole part is the day and .5 is noon: 46005.5 comes back as 2025-12-14 12:00:00.
  ASSERT_EQ(F(*rs, u"Started")->PutValue(Var::Date(46005.5).v), S_OK);
  ASSERT_EQ(rs->Update(), S_OK);
  ASSERT_EQ(rs->Close(), S_OK);

  // The zipped log, appended in chunks of 5000 bytes to the first row.
  std::vector<uint8_t> zip(12345);
  // The low byte of i * 7 repeats every 256 bytes, and 5000 is not a multiple of 256. The chunks
  // therefore start with different bytes (0, 184, 112), and a lost or reordered chunk changes the
  // exported value.
  for (size_t i = 0; i < zip.size(); ++i) zip[i] = uint8_t(i * 7);
  ASSERT_EQ(db_->OpenRecordset(u"Runs", &rs), S_OK);
  ASSERT_EQ(rs->RecordCount(), 1);
  ASSERT_EQ(rs->MoveFirst(), S_OK);
  // Chunks are accepted only while an AddNew or Edit is pending; this Edit fills Packed in the
  // existing row instead of adding another.
  ASSERT_EQ(rs->Edit(), S_OK);
  ASSERT_EQ(F(*rs, u"Packed")->ReserveChunks(zip.size()), S_OK);  // as the packer does: no copy as it grows
  // 12345 bytes go in as 5000, 5000 and 2345; the min keeps the last subspan inside the vector.
  for (size_t pos = 0; pos < zip.size(); pos += 5000)
    ASSERT_EQ(F(*rs, u"Packed")->AppendChunk(std::span(zip).subspan(pos, std::min<size_t>(5000, zip.size() - pos))), S_OK);
  ASSERT_EQ(rs->Update(), S_OK);
  Var got;
  // Update leaves the edited row current, so it can be read without a move. Rev was not assigned
  // during the Edit and must still hold its 3.
  ASSERT_EQ(F(*rs, u"Rev")->GetValue(&got.v), S_OK);
  EXPECT_EQ(got.v.vt, VT_I2);
  EXPECT_EQ(got.v.iVal, 3);
  LONG size = 0;
  ASSERT_EQ(F(*rs, u"Packed")->FieldSize(&size), S_OK);
  EXPECT_EQ(size, 12345);
  ASSERT_EQ(rs->Close(), S_OK);

  auto csv = ExportTable(file_, "Runs");
  // One header line and one data row: the two old rows must be gone from the file, not just from
  // the count.
  ASSERT_EQ(csv.size(), 2u);
  EXPECT_EQ(csv[1], (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "1", "VMSRV01", "Администратор", "CORP",
                                              "VMSRV01", "2025-12-14 12:00:00", Hex(zip)}));

  // Room reserved for chunks that never come leaves the value Null; a closed recordset refuses.
  ASSERT_EQ(db_->OpenRecordset(u"Runs", &rs), S_OK);
  ASSERT_EQ(rs->AddNew(), S_OK);
  ASSERT_EQ(F(*rs, u"Packed")->ReserveChunks(4096), S_OK);
  ASSERT_EQ(rs->Update(), S_OK);
  // Moves to the row just appended, since an older row with a filled Packed comes before it.
  ASSERT_EQ(rs->MoveLast(), S_OK);
  Var empty;
  ASSERT_EQ(F(*rs, u"Packed")->GetValue(&empty.v), S_OK);
  EXPECT_EQ(empty.v.vt, VT_NULL);
  // The recordset is still open here, but Update ended the pending row, so there is nothing to
  // reserve room for.
  EXPECT_EQ(DaoNumber(F(*rs, u"Packed")->ReserveChunks(1)), kErrUpdateWithoutAddNew);
  ASSERT_EQ(rs->Close(), S_OK);
}

TEST_F(JetDao, FailedAssignmentLeavesTheColumnAtItsDefaultAndTheRowIsStored) {
  std::unique_ptr<Recordset> rs;
  ASSERT_EQ(db_->OpenRecordset(u"Notes", &rs), S_OK);
  // A row before, with texts in the columns the next row fails to set or leaves alone: none of
  // them may show through.
  ASSERT_EQ(rs->AddNew(), S_OK);
  // Of these four columns, the next row sets Sender and Caller, fails on SenderName and never
  // touches RecipientId.
  for (const char16_t* f : {u"Sender", u"SenderName", u"RecipientId", u"Caller"})
    ASSERT_EQ(F(*rs, f)->PutValue(Var::Str(u"the row before").v), S_OK);
  ASSERT_EQ(rs->Update(), S_OK);
  ASSERT_EQ(rs->AddNew(), S_OK);
  struct Case { const char16_t* field; Var value; LONG error; };
  std::vector<Case> cases;
  cases.push_back({u"Sender", Var::Str(u"alice@example.com"), 0});
  // One character more than the 255 that a Jet text column can hold at most.
  cases.push_back({u"SenderName", Var::Str(std::u16string(256, u'a')), kErrFieldTooSmall});
  cases.push_back({u"Arrived", Var::Str(u"not a date"), kErrConversion});
  cases.push_back({u"RecipientName", Var::Null(), 0});
  cases.push_back({u"Subject", Var::Str(std::u16string(3000, u'ж')), 0});
  cases.push_back({u"Caller", Var::I4(5551234), 0});  // numbers become text
  cases.push_back({u"Private", Var::Str(u"maybe"), kErrConversion});
  cases.push_back({u"Urgent", Var::Bool(true), 0});
  cases.push_back({u"Attachment", Var::R8(1.5), kErrConversion});
  // A refused value does not end the pending row: the assignments after it still apply, and the
  // Update below succeeds.
  for (auto& c : cases) {
    HRESULT hr = F(*rs, c.field)->PutValue(c.value.v);
    EXPECT_EQ(DaoNumber(hr), c.error) << ToU8(c.field);
    if (c.error) {
      EXPECT_EQ(LastError().number, c.error);
    }
    if (c.error == kErrFieldTooSmall) {
      EXPECT_EQ(ToU8(LastError().description),
                "The field is too small to accept the amount of data you attempted to add.  Try inserting or pasting less data.");
    }
  }
  ASSERT_EQ(rs->Update(), S_OK);
  EXPECT_EQ(rs->RecordCount(), 2);
  ASSERT_EQ(rs->MoveLast(), S_OK);
  for (const char16_t* f : {u"SenderName", u"RecipientId"}) {
    Var v;
    ASSERT_EQ(F(*rs, f)->GetValue(&v.v), S_OK);
    EXPECT_EQ(v.v.vt, VT_NULL) << ToU8(f);  // Null, not the row before's text nor an empty one
  }
  ASSERT_EQ(rs->Close(), S_OK);
  auto csv = ExportTable(file_, "Notes");
  ASSERT_EQ(csv.size(), 3u);
  EXPECT_EQ(csv[1][1], "the row before");
  EXPECT_EQ(csv[2][0], "alice@example.com");
  EXPECT_EQ(csv[2][1], "");   // left at its default
  EXPECT_EQ(csv[2][2], "");
  EXPECT_EQ(csv[2][4], "");
  // The export is UTF-8, where each of the 3000 Cyrillic letters takes two bytes.
  EXPECT_EQ(csv[2][5].size(), 3000u * 2);
  EXPECT_EQ(csv[2][6], "5551234");
  // The export shows Yes/No values as 0 and 1. The refused "maybe" leaves No here, not an empty
  // value.
  EXPECT_EQ(csv[2][7], "0");
  EXPECT_EQ(csv[2][8], "1");
}

TEST_F(JetDao, NavigationAndItsErrors) {
  std::unique_ptr<Recordset> rs;
  EXPECT_EQ(DaoNumber(db_->OpenRecordset(u"NoSuchTable", &rs)), kErrTableNotFound);
  ASSERT_EQ(db_->OpenRecordset(u"runs", &rs), S_OK);  // names ignore case
  EXPECT_TRUE(rs->Eof());
  EXPECT_TRUE(rs->Bof());
  EXPECT_EQ(DaoNumber(rs->MoveFirst()), kErrNoCurrentRecord);
  EXPECT_EQ(DaoNumber(rs->MoveNext()), kErrNoCurrentRecord);
  EXPECT_EQ(DaoNumber(rs->Edit()), kErrNoCurrentRecord);
  EXPECT_EQ(DaoNumber(rs->Delete()), kErrNoCurrentRecord);
  EXPECT_EQ(DaoNumber(rs->Update()), kErrUpdateWithoutAddNew);
  EXPECT_EQ(ToU8(LastError().description), "Update or CancelUpdate without AddNew or Edit.");
  // Fields returns a pointer, not an HRESULT, so an unknown name gives null and the reason is
  // found in LastError.
  EXPECT_EQ(rs->Fields(u"Nope"), nullptr);
  EXPECT_EQ(LastError().number, kErrItemNotFound);
  Var v;
  EXPECT_EQ(DaoNumber(F(*rs, u"UserName")->GetValue(&v.v)), kErrNoCurrentRecord);
  EXPECT_EQ(ToU8(LastError().description), "No current record.");
  // Reading needs a current row, but writing needs a pending AddNew or Edit, hence a different
  // error on the same empty recordset.
  EXPECT_EQ(DaoNumber(F(*rs, u"UserName")->PutValue(Var::Str(u"x").v)), kErrUpdateWithoutAddNew);

  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(rs->AddNew(), S_OK);
    // 1.5 becomes 2, 2.5 becomes 2 and 3.5 becomes 4, which is the list expected below.
    ASSERT_EQ(F(*rs, u"Major")->PutValue(Var::R8(i + 0.5).v), S_OK);  // rounds half to even
    ASSERT_EQ(rs->Update(), S_OK);
    EXPECT_EQ(rs->RecordCount(), i);
  }
  ASSERT_EQ(rs->AddNew(), S_OK);
  ASSERT_EQ(rs->CancelUpdate(), S_OK);
  // A row counts from its Update, not from AddNew, so the cancelled one leaves the count at 3.
  EXPECT_EQ(rs->RecordCount(), 3);
  EXPECT_EQ(DaoNumber(rs->CancelUpdate()), kErrUpdateWithoutAddNew);

  std::vector<SHORT> seen;
  ASSERT_EQ(rs->MoveFirst(), S_OK);
  while (!rs->Eof()) {
    Var x;
    ASSERT_EQ(F(*rs, u"Major")->GetValue(&x.v), S_OK);
    seen.push_back(x.v.iVal);
    ASSERT_EQ(rs->MoveNext(), S_OK);
  }
  EXPECT_EQ(seen, (std::vector<SHORT>{2, 2, 4}));
  ASSERT_EQ(rs->MoveFirst(), S_OK);
  ASSERT_EQ(rs->Delete(), S_OK);
  // The deleted row stays current but unreadable until the next move.
  EXPECT_EQ(DaoNumber(F(*rs, u"Major")->GetValue(&v.v)), kErrRecordDeleted);
  ASSERT_EQ(rs->MoveNext(), S_OK);
  Var after;
  ASSERT_EQ(F(*rs, u"Major")->GetValue(&after.v), S_OK);
  // The second of the two rows holding 2. The deleted row held 2 as well, so the successful
  // GetValue is what shows the position moved on.
  EXPECT_EQ(after.v.iVal, 2);
  Var nul;
  ASSERT_EQ(F(*rs, u"UserName")->GetValue(&nul.v), S_OK);
  EXPECT_EQ(nul.v.vt, VT_NULL);
  Var chunk;
  ASSERT_EQ(F(*rs, u"Packed")->GetChunk(0, 10, &chunk.v), S_OK);
  EXPECT_EQ(chunk.v.vt, VT_NULL);
  // Even an empty chunk is refused when no row is pending.
  EXPECT_EQ(DaoNumber(F(*rs, u"UserName")->AppendChunk(std::span<const uint8_t>())), kErrUpdateWithoutAddNew);
  Field* kept = F(*rs, u"UserName");
  // Close invalidates the recordset while rs still holds the object, so the kept field can be
  // asked: its value is refused, its name still answers.
  ASSERT_EQ(rs->Close(), S_OK);
  EXPECT_EQ(DaoNumber(rs->MoveFirst()), kErrObjectInvalid);
  EXPECT_EQ(DaoNumber(kept->GetValue(&v.v)), kErrObjectInvalid);
  EXPECT_EQ(kept->Name(), u"UserName");
}

// A recordset lists the table's rows only when it first needs a position; opened only to append
// (as a step does for each source row) it must stand where one listed at open would.
TEST_F(JetDao, AppendsBeforeTheFirstMoveLeaveTheSamePositionAsAfterIt) {
  auto appendMajors = [&](Recordset& rs, std::initializer_list<int> majors) {
    for (int m : majors) {
      ASSERT_EQ(rs.AddNew(), S_OK);
      ASSERT_EQ(F(rs, u"Major")->PutValue(Var::I4(m).v), S_OK);
      ASSERT_EQ(rs.Update(), S_OK);
    }
  };
  // Where a recordset stands: at its end, or the Major of its current row.
  auto where = [&](Recordset& rs) -> int {
    // -1 stands for the end; the rows here use only 1, 2, 7 and 8.
    if (rs.Eof()) return -1;
    Var x;
    EXPECT_EQ(F(rs, u"Major")->GetValue(&x.v), S_OK);
    return x.v.iVal;
  };
  struct Case {
    const char* name;
    std::initializer_list<int> before, appended;
  } cases[] = {
      {"opened empty, one row appended", {}, {1}},
      {"opened empty, two rows appended", {}, {1, 2}},
      {"opened on rows", {7, 8}, {1, 2}},
  };
  for (const Case& c : cases) {
    // Index 0 is the pass that appends straight after opening, index 1 the one that lists the rows
    // first. The expected position is not spelled out; the passes must only agree.
    int got[2] = {0, 0};
    for (int listedFirst = 0; listedFirst < 2; ++listedFirst) {
      std::unique_ptr<Recordset> rs;
      ASSERT_EQ(db_->OpenRecordset(u"Runs", &rs), S_OK);
      while (!rs->Eof() && rs->Delete() == S_OK) rs->MoveNext();  // a fresh table for each pass
      ASSERT_EQ(rs->Close(), S_OK);
      // A separate recordset writes the earlier rows and is closed, so the one under test finds
      // them already there when it opens.
      ASSERT_EQ(db_->OpenRecordset(u"Runs", &rs), S_OK);
      appendMajors(*rs, c.before);
      ASSERT_EQ(rs->Close(), S_OK);
      ASSERT_EQ(db_->OpenRecordset(u"Runs", &rs), S_OK);
      // Bof needs a position, which forces the listing before the appends; its answer does not
      // matter.
      if (listedFirst) (void)rs->Bof();
      appendMajors(*rs, c.appended);
      got[listedFirst] = where(*rs);
      ASSERT_EQ(rs->MoveLast(), S_OK);
      EXPECT_EQ(where(*rs), *(c.appended.end() - 1)) << c.name;
      // The counts are 1, 2 and 4 for the three cases, so rows appended before the listing are
      // neither missed nor counted twice.
      EXPECT_EQ(rs->RecordCount(), LONG(c.before.size() + c.appended.size())) << c.name;
      ASSERT_EQ(rs->Close(), S_OK);
    }
    EXPECT_EQ(got[0], got[1]) << c.name;
  }
}

TEST_F(JetDao, OpenFailuresAndASecondConnectionSeesRows) {
  std::unique_ptr<Database> other;
  EXPECT_EQ(DaoNumber(DBEngine::OpenDatabase(ToU16(dir_.File("missing.mdb")), &other)), kErrFileNotFound);
  // 9000 bytes is more than two 4096-byte pages, so the file is refused for its content and not
  // for being nearly empty.
  std::string text = dir_.File("notes.txt");
  { std::FILE* f = std::fopen(text.c_str(), "w"); std::fputs(std::string(9000, 'x').c_str(), f); std::fclose(f); }
  EXPECT_EQ(DaoNumber(DBEngine::OpenDatabase(ToU16(text), &other)), kErrUnrecognizedFormat);
  EXPECT_NE(ToU8(LastError().description).find("notes.txt"), std::string::npos);

  ASSERT_EQ(DBEngine::OpenDatabase(ToU16(file_), &other), S_OK);
  std::unique_ptr<Recordset> writer, reader;
  ASSERT_EQ(other->OpenRecordset(u"Runs", &writer), S_OK);
  ASSERT_EQ(writer->AddNew(), S_OK);
  ASSERT_EQ(writer->Fields(u"UserName")->PutValue(Var::Str(u"second").v), S_OK);
  ASSERT_EQ(writer->Update(), S_OK);
  // db_ was opened before the other connection wrote the row, and that connection is still open; a
  // recordset opened after the Update must see it anyway.
  ASSERT_EQ(db_->OpenRecordset(u"Runs", &reader), S_OK);
  EXPECT_EQ(reader->RecordCount(), 1);
  Var v;
  // No MoveFirst is needed: a recordset opened on a table with rows stands on the first one.
  ASSERT_EQ(reader->Fields(u"UserName")->GetValue(&v.v), S_OK);
  EXPECT_EQ(std::u16string(v.v.bstrVal, SysStringLen(v.v.bstrVal)), u"second");
  EXPECT_EQ(other->Close(), S_OK);
}

}  // namespace
}  // namespace zy::jet::dao
