// The row-copy frame with a test table: a source view in an SQLite directory database of the
// machine root, a target table in a Jet file made for the test.
#include "main/run/frame.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "main/run/eventlog.h"
#include "main/run/field_readers.h"
#include "main/run/tests/run_test_util.h"
#include "platform/base/text.h"
#include "platform/jet/database.h"
#include "platform/os/machine_info.h"

namespace fs = std::filesystem;

namespace zy::mainrun {
namespace {

using testing::RecordingObserver;
using testing::RunFixture;

class Frame : public ::testing::Test {
 protected:
  RunFixture fx;
  RecordingObserver obs;
  frmMain form{fx.App(), &obs};
  std::string mdbPath;

  void SetUp() override {
    // A run forgets the failed opens of the one before it; these tests call the steps without one.
    ForgetSourceFailure();
    const fs::path instance = fs::path(fx.root()) / "sql" / "TESTINST";
    fs::create_directories(instance);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((instance / "TestDb.sqlite").c_str(), &db), SQLITE_OK);
    const char* sql =
        "CREATE TABLE Item (ObjectID nvarchar(40), DisplayName nvarchar(64), Count int, Note nvarchar(64), "
        "Flags smallint);"
        "INSERT INTO Item VALUES ('{A}', 'First', 1, 'n1', 3);"
        "INSERT INTO Item VALUES ('{B}', NULL, NULL, NULL, NULL);"
        "INSERT INTO Item VALUES ('{C}', 'Third', 40000, 'n3', 4);"
        "CREATE VIEW vw_Item AS SELECT * FROM Item;"
        "CREATE VIEW vw_Empty AS SELECT * FROM Item WHERE 1 = 0;";
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    char name[64];
    DWORD size = sizeof name;
    ASSERT_TRUE(GetComputerNameA(name, &size));
    form.strDirectoryConnectionString =
        "Driver={SQL Server};server=" + std::string(name, size) + "\\TESTINST;database=TestDb";
    form.lRowPauseMs = 0;

    mdbPath = fx.root() + "/backup.mdb";
    jet::TableSpec t{u"Target",
                     {{u"ObjectID", jet::ColumnType::Text, 40},
                      {u"DisplayName", jet::ColumnType::Text, 64},
                      {u"Count", jet::ColumnType::Long, 0},
                      {u"Note", jet::ColumnType::Text, 64},
                      {u"Kind", jet::ColumnType::Integer, 0},
                      {u"Label", jet::ColumnType::Text, 100},
                      {u"Sound", jet::ColumnType::Ole, 0}}};
    jet::Database::Create(mdbPath, {t})->Close();
    form.dbBackup = BackupDatabase::Open(mdbPath);
  }

  std::vector<std::vector<jet::Value>> Rows() {
    form.dbBackup.reset();
    auto db = jet::Database::Open(mdbPath);
    jet::Table* t = db->GetTable(u"Target");
    std::vector<std::vector<jet::Value>> out;
    for (auto id : t->Rows()) out.push_back(t->Read(id));
    db->Close();
    return out;
  }
  // A write by another connection that does not wait for a lock: SQLITE_BUSY while a read is held.
  int WriteElsewhere(const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((fs::path(fx.root()) / "sql" / "TESTINST" / "TestDb.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 0);
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (auto& l : obs.lines) out.push_back(l.text.substr(l.text.find(": ") == std::string::npos ? 0 : l.text.find(": ") + 2));
    return out;
  }
};

std::u16string Text(const jet::Value& v) { return std::get<std::u16string>(v); }

TEST_F(Frame, CopiesRowsByTheMappingKinds) {
  StepGuard g(form, "ExportTest");
  RowCopy spec;
  spec.sql = "SELECT * FROM vw_Item";
  spec.table = "Target";
  spec.countText = " items found";
  spec.currentObjectColumn = "ObjectID";
  spec.columns = {Copy("objectid"), TextOrEmpty("DisplayName"), IfNotNull("Count"), Copy("Note"),
                  Constant("Kind", Var::I2(7)),
                  Computed("Label", [](SourceRecordset& rs) { return Var::Text("<" + rs.Value("ObjectID").ToText() + ">"); })};
  EXPECT_EQ(CopyRows(g, spec), 3);
  EXPECT_EQ(form.lblCurrentObject, "{C}");
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(Text(rows[0][0]), u"{A}");
  EXPECT_EQ(Text(rows[0][1]), u"First");
  EXPECT_EQ(std::get<int64_t>(rows[0][2]), 1);
  EXPECT_EQ(std::get<int64_t>(rows[0][4]), 7);
  EXPECT_EQ(Text(rows[0][5]), u"<{A}>");
  EXPECT_EQ(Text(rows[1][1]), u"");          // text-or-empty: Null gives ""
  EXPECT_TRUE(jet::IsNull(rows[1][2]));      // if-not-null: not set
  EXPECT_TRUE(jet::IsNull(rows[1][3]));      // copy: Null stays Null
  EXPECT_EQ(Texts(), (std::vector<std::string>{"       3 items found"}));
  EXPECT_EQ(form.log.lErrorCount, 0);
}

TEST_F(Frame, FailuresAreLinesAndTheRowsAreStillStored) {
  StepGuard g(form, "ExportTest");
  RowCopy spec;
  spec.sql = "SELECT * FROM vw_Item";
  spec.table = "Target";
  spec.columns = {Copy("ObjectID"), Copy("Missing", "ObjectID"), Copy("Kind", "Count")};
  EXPECT_EQ(CopyRows(g, spec), 3);
  const auto texts = Texts();
  // One line per row for the missing column, and one for the value the column cannot hold.
  ASSERT_EQ(texts.size(), 4u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(texts[i].rfind("(error) 3265 (", 0), 0u) << texts[i];
  EXPECT_NE(texts[3].find(") in procedure ExportTest of Form frmMain"), std::string::npos) << texts[3];
  EXPECT_EQ(form.log.lErrorCount, 4);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(jet::IsNull(rows[2][4]));  // 40000 does not fit: left at its default
}

// A table that cannot be opened: its own line, then for every row the new row, each column's write
// and the update fail on their own, each with its line; no row is stored and the step goes on.
TEST_F(Frame, ATargetTableThatCannotBeOpenedFailsEveryStatementOfEveryRow) {
  StepGuard g(form, "ExportTest");
  RowCopy spec;
  spec.sql = "SELECT * FROM vw_Item";
  spec.table = "NoSuchTable";
  spec.columns = {Copy("ObjectID"), TextOrEmpty("DisplayName"), Constant("Kind", Var::I2(7))};
  EXPECT_EQ(CopyRows(g, spec), 0);
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 1u + 3 * 5) << ::testing::PrintToString(texts);
  EXPECT_EQ(texts[0].rfind("(error) ", 0), 0u) << texts[0];
  EXPECT_EQ(texts[0].find(" (Object variable"), std::string::npos) << texts[0];
  const std::string notSet = "(error) 91 (Object variable or With block variable not set) in procedure ExportTest of Form frmMain";
  for (size_t i = 1; i < texts.size(); ++i) EXPECT_EQ(texts[i], notSet) << i;
  EXPECT_EQ(form.log.lErrorCount, 16);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(Frame, EmptyAndFailingSources) {
  {
    StepGuard g(form, "ExportTest", FailureMarker::Plain);
    RowCopy spec;
    spec.sql = "SELECT * FROM vw_Empty";
    spec.table = "Target";
    spec.columns = {Copy("ObjectID")};
    spec.emptyMessage = "(warning) nothing here";
    EXPECT_EQ(CopyRows(g, spec), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"(warning) nothing here"}));
  }
  obs.lines.clear();
  {
    // A query that fails: one line for the open, one for the count test, then the empty reaction.
    StepGuard g(form, "ExportTest", FailureMarker::Plain);
    RowCopy spec;
    spec.sql = "SELECT * FROM vw_Missing";
    spec.table = "Target";
    spec.columns = {Copy("ObjectID")};
    spec.emptyMessage = "none";
    EXPECT_EQ(CopyRows(g, spec), 0);
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].rfind("Error ", 0), 0u);
    EXPECT_EQ(texts[1].rfind("Error ", 0), 0u);
    EXPECT_EQ(texts[2], "none");
  }
  EXPECT_TRUE(Rows().empty());
}

// A query read as it moves gives the rows, the order and the count of the same query read whole.
TEST_F(Frame, StreamedSourceMatchesTheWholeRead) {
  auto read = [&](const std::string& sql, SourceRecordset::Rows how) {
    SourceRecordset rs;
    rs.Open(sql, form.strDirectoryConnectionString, how);
    std::vector<std::string> rows;
    int32_t count = -1;
    const bool empty = rs.IsEmpty();
    rs.MoveFirst();
    while (!rs.IsEOF()) {
      const Var name = rs.ValueAt(1);
      rows.push_back(rs.Value("ObjectID").ToText() + "|" + (name.IsNull() ? "<null>" : name.ToText()));
      if (rows.size() == 2) count = rs.RecordCount();  // asked in the middle of the rows
      rs.MoveNext();
    }
    if (count < 0) count = rs.RecordCount();
    rs.Close();
    return std::tuple(rows, count, empty);
  };
  for (const std::string sql : {"SELECT * FROM vw_Item", "SELECT * FROM vw_Empty",
                                "SELECT ObjectID, DisplayName 'Name' FROM vw_Item WHERE Count > 0;  "}) {
    const auto streamed = read(sql, SourceRecordset::Rows::Streamed);
    EXPECT_EQ(streamed, read(sql, SourceRecordset::Rows::Whole)) << sql;
    EXPECT_EQ(std::get<1>(streamed), static_cast<int32_t>(std::get<0>(streamed).size())) << sql;
    EXPECT_EQ(std::get<2>(streamed), std::get<0>(streamed).empty()) << sql;
  }
  // Back to the first row after moving: the query runs again, and IsEmpty still answers for the whole.
  SourceRecordset rs;
  rs.Open("SELECT * FROM vw_Item", form.strDirectoryConnectionString);
  rs.MoveNext();
  rs.MoveNext();
  rs.MoveNext();
  EXPECT_TRUE(rs.IsEOF());
  EXPECT_FALSE(rs.IsEmpty());
  rs.MoveFirst();
  EXPECT_EQ(rs.Value("ObjectID").ToText(), "{A}");
}

// A query read whole holds no read on the database while its rows are used: another connection
// writes meanwhile without waiting, and the rows are those of the open.
TEST_F(Frame, AWholeReadHoldsNoReadOnTheDatabase) {
  SourceRecordset rs;
  rs.Open("SELECT ObjectID FROM vw_Item", form.strDirectoryConnectionString, SourceRecordset::Rows::Whole);
  EXPECT_EQ(WriteElsewhere("INSERT INTO Item VALUES ('{D}', 'Fourth', 4, NULL, NULL)"), SQLITE_OK);
  std::string ids;
  for (; !rs.IsEOF(); rs.MoveNext()) ids += rs.Value("ObjectID").ToText();
  EXPECT_EQ(ids, "{A}{B}{C}");
  EXPECT_EQ(rs.RecordCount(), 3);
}

// A look-up reopened with other values, of other types, and after a failing one, on the same object.
TEST_F(Frame, LookUpReopensWithNewValues) {
  SourceRecordset q;
  const std::string sql = "SELECT DisplayName FROM vw_Item WHERE ObjectID=?";
  struct Case {
    Var value;
    int32_t rows;
    std::string name;
  };
  const Case cases[] = {{Var::Text("{A}"), 1, "First"}, {Var::Text("{c}"), 1, "Third"},
                        {Var::Text("{A}' OR '1'='1"), 0, ""}, {Var::Null(), 0, ""}, {Var::Text("{B}"), 1, ""}};
  for (const Case& c : cases) {
    q.Open(sql, form.strDirectoryConnectionString, {c.value});
    ASSERT_EQ(q.RecordCount(), c.rows) << c.value.ToText();
    if (c.rows == 1) {
      EXPECT_EQ(q.Value("DisplayName").IsNull() ? "" : q.Value("DisplayName").ToText(), c.name);
    }
    q.Close();
  }
  EXPECT_THROW(q.Open("SELECT Nothing FROM vw_Item WHERE ObjectID=?", form.strDirectoryConnectionString,
                      {Var::Text("{A}")}),
               RunFailure);
  EXPECT_THROW(q.IsEOF(), RunFailure);
  q.Open(sql, form.strDirectoryConnectionString, {Var::Text("{C}")});
  EXPECT_EQ(q.Value("DisplayName").ToText(), "Third");

  // Opened again on other columns, or the same ones in another order, each name finds its own.
  const char* orders[] = {"SELECT Note, DisplayName FROM vw_Item WHERE ObjectID=?",
                          "SELECT DisplayName, Note FROM vw_Item WHERE ObjectID=?",
                          "SELECT Count AS DisplayName, DisplayName AS Note FROM vw_Item WHERE ObjectID=?",
                          "SELECT DisplayName, Note FROM vw_Item WHERE ObjectID=?"};
  const char* expected[][2] = {{"Third", "n3"}, {"Third", "n3"}, {"40000", "Third"}, {"Third", "n3"}};
  for (size_t k = 0; k < std::size(orders); ++k) {
    q.Close();
    q.Open(orders[k], form.strDirectoryConnectionString, {Var::Text("{C}")});
    EXPECT_EQ(q.Text("DisplayName"), expected[k][0]) << orders[k];
    EXPECT_EQ(q.Text("Note"), expected[k][1]) << orders[k];
  }
}

// Sessions of the process open on a database file (its open descriptors).
int OpenSessionsOn(const fs::path& file) {
  int n = 0;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(fd.path(), ec) == file) ++n;
  }
  return n;
}

// Look-ups opened while a step's rows stream run on the streaming recordset's session: they give the
// rows they gave on their own, a failing one leaves the stream and the next look-up whole.
TEST_F(Frame, LookUpsWhileRowsStreamShareOneSession) {
  const fs::path file = fs::path(fx.root()) / "sql" / "TESTINST" / "TestDb.sqlite";
  const std::string sql = "SELECT DisplayName, Count FROM vw_Item WHERE ObjectID=?";
  SourceRecordset rows, lookUp, failing;
  rows.Open("SELECT * FROM vw_Item", form.strDirectoryConnectionString);
  ASSERT_EQ(OpenSessionsOn(file), 1);
  std::vector<std::string> seen;
  while (!rows.IsEOF()) {
    const Var id = rows.Value("ObjectID");
    EXPECT_THROW(failing.Open("SELECT Nothing FROM vw_Item WHERE ObjectID=?", form.strDirectoryConnectionString, {id}),
                 RunFailure);
    lookUp.Open(sql, form.strDirectoryConnectionString, {id});
    ASSERT_EQ(lookUp.RecordCount(), 1) << id.ToText();
    EXPECT_EQ(lookUp.Value("DisplayName").IsNull(), rows.IsNull("DisplayName"));
    EXPECT_EQ(lookUp.Value("Count").IsNull(), rows.IsNull("Count"));
    if (!rows.IsNull("DisplayName")) {
      EXPECT_EQ(lookUp.Value("DisplayName").ToText(), rows.Value("DisplayName").ToText());
    }
    if (!rows.IsNull("Count")) {
      EXPECT_EQ(lookUp.Value("Count").ToI4(), rows.Value("Count").ToI4());
    }
    lookUp.Close();
    EXPECT_EQ(OpenSessionsOn(file), 1);
    seen.push_back(id.ToText());
    rows.MoveNext();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"{A}", "{B}", "{C}"}));
  EXPECT_EQ(rows.RecordCount(), 3);
  rows.Close();
  // The look-up, closed, still holds the session for its next open; a new recordset shares it.
  SourceRecordset again;
  again.Open("SELECT * FROM vw_Empty", form.strDirectoryConnectionString);
  EXPECT_TRUE(again.IsEmpty());
  EXPECT_EQ(OpenSessionsOn(file), 1);
}

// A streamed source holds one read for the look-ups run while it is open, also once counting has
// read its rows ahead, and gives it up when it closes, or fails to open: another connection's write
// then goes through at once.
TEST_F(Frame, AStreamedSourceHoldsItsReadUntilItClosesAndNoLonger) {
  int n = 0;
  auto write = [&] { return WriteElsewhere("INSERT INTO Item (ObjectID) VALUES ('{W" + std::to_string(++n) + "}')"); };
  SourceRecordset lookUp;
  {
    SourceRecordset rows;
    rows.Open("SELECT * FROM vw_Item", form.strDirectoryConnectionString);
    ASSERT_EQ(rows.RecordCount(), 3);
    lookUp.Open("SELECT * FROM vw_Item WHERE ObjectID=?", form.strDirectoryConnectionString, {Var::Text("{C}")});
    EXPECT_EQ(lookUp.RecordCount(), 1);
    EXPECT_EQ(write(), SQLITE_BUSY);
    rows.Close();
    EXPECT_EQ(write(), SQLITE_OK);
    rows.Open("SELECT * FROM vw_Item", form.strDirectoryConnectionString);
    EXPECT_EQ(rows.RecordCount(), 4);
  }  // left open: the destructor ends the read
  EXPECT_EQ(write(), SQLITE_OK);
  {
    SourceRecordset failing;
    EXPECT_THROW(failing.Open("SELECT * FROM vw_Missing", form.strDirectoryConnectionString), RunFailure);
  }
  EXPECT_EQ(write(), SQLITE_OK);
  lookUp.Open("SELECT * FROM vw_Item WHERE ObjectID=?", form.strDirectoryConnectionString, {Var::Text("{W3}")});
  EXPECT_EQ(lookUp.RecordCount(), 1);
}

// A connection that failed to open is not kept for the text, and one whose last holder went is not
// held for the next: the next open reaches the database as it is then.
TEST_F(Frame, AFailedOrLastClosedConnectionIsNotSharedAfterwards) {
  const fs::path instance = fs::path(fx.root()) / "sql" / "TESTINST";
  const std::string later = form.strDirectoryConnectionString.substr(0, form.strDirectoryConnectionString.rfind('=') + 1) + "Later";
  auto make = [&](const char* rowSql) {
    fs::remove(instance / "Later.sqlite");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((instance / "Later.sqlite").c_str(), &db), SQLITE_OK);
    const std::string sql = std::string("CREATE TABLE T (Name nvarchar(20));") + rowSql;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  };
  auto names = [&] {
    SourceRecordset rs;
    rs.Open("SELECT Name FROM T", later);
    std::string out;
    for (; !rs.IsEOF(); rs.MoveNext()) out += rs.Value("Name").ToText() + ";";
    return out;
  };
  SourceRecordset other;  // a holder of another text stays open throughout
  other.Open("SELECT * FROM vw_Item", form.strDirectoryConnectionString);

  SourceRecordset first;
  EXPECT_THROW(first.Open("SELECT Name FROM T", later), RunFailure);
  EXPECT_THROW(first.IsEOF(), RunFailure);
  make("INSERT INTO T VALUES ('old');");
  EXPECT_EQ(names(), "old;");
  make("INSERT INTO T VALUES ('new'); INSERT INTO T VALUES ('newer');");
  EXPECT_EQ(names(), "new;newer;");
  EXPECT_EQ(other.Value("ObjectID").ToText(), "{A}");
}

TEST_F(Frame, AFatalEmptySourceEndsTheProgramWithATrace) {
  form.bSilentMode = true;
  StepGuard g(form, "ExportTest");
  RowCopy spec;
  spec.sql = "SELECT * FROM vw_Empty";
  spec.table = "Target";
  spec.columns = {Copy("ObjectID")};
  spec.onEmpty = EmptyReaction::FatalReported;
  spec.emptyMessage = "No test rows found.  Exiting";
  int code = -1;
  try {
    CopyRows(g, spec);
  } catch (const ProgramEnd& e) {
    code = e.exitCode;
  }
  EXPECT_EQ(code, kExitEndedByStep);
  EXPECT_TRUE(obs.messages.empty());
  EXPECT_EQ(Texts(), (std::vector<std::string>{"No test rows found.  Exiting"}));
  const auto events = testing::ReadEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, static_cast<DWORD>(kEventSilentRunFailed));
  EXPECT_EQ(events[0].text, "No test rows found.  Exiting");
}

TEST_F(Frame, PackWAVFileStoresExactlyTheFileBytes) {
  auto make = [&](size_t n) {
    const std::string p = fx.root() + "/f" + std::to_string(n) + ".wav";
    std::ofstream out(p, std::ios::binary);
    for (size_t i = 0; i < n; ++i) out.put(static_cast<char>(i * 7));
    return p;
  };
  struct Case {
    std::string path;
    size_t stored;  // bytes stored, 0 = refused
    const char* line;
  } cases[] = {
      {make(99), 0, "(error) WAV file referenced in PackWAV file is less than 100 bytes long which cannot be a valid "
                    "message.  Skipping pack."},
      {make(100), 100, nullptr},
      {make(5000), 5000, nullptr},
      {make(5001), 5001, nullptr},
      {fx.root() + "/missing.wav", 0,
       "(error) path to WAV file passed in to PackWAVFile routine does not exist.  Skipping pack"},
  };
  auto table = form.dbBackup->OpenRecordset("Target");
  for (const Case& c : cases) {
    obs.lines.clear();
    table->AddNew();
    // The file's name, not its path: the column holds 40 characters wherever the temporary folder is.
    table->SetValue("ObjectID", Var::Text(fs::path(c.path).filename().string()));
    Module1::PackWAVFile(form, c.path, table.get(), "Sound");
    table->Update();
    if (c.line != nullptr) {
      ASSERT_EQ(Texts().size(), 1u);
      EXPECT_EQ(Texts()[0], c.line);
    } else {
      EXPECT_TRUE(obs.lines.empty()) << Texts()[0];
    }
  }
  obs.lines.clear();
  Module1::PackWAVFile(form, cases[1].path, nullptr, "Sound");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"(error) rsDBHandle passed into PackWAVFile is invalid"}));
  table->Close();
  table.reset();
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    if (cases[i].stored == 0) {
      EXPECT_TRUE(jet::IsNull(rows[i][6])) << i;
      continue;
    }
    const auto& bytes = std::get<jet::Bytes>(rows[i][6]);
    const std::string file = testing::ReadFile(cases[i].path);
    EXPECT_EQ(bytes, jet::Bytes(file.begin(), file.end())) << cases[i].stored;
  }
}

// An exception of the run or of the platform that ends a test is named with its code, by the
// listener every test program has (testsupport/exception_names.h).
TEST(TestExceptionNames, TheRunsAndThePlatformsExceptionsCarryTheirCodes) {
  const std::pair<std::exception_ptr, std::string> cases[] = {
      {std::make_exception_ptr(RunFailure(3163, "The field is too small", "DAO.Field")),
       "zy::mainrun::RunFailure 3163 (The field is too small), source DAO.Field"},
      {std::make_exception_ptr(ProgramEnd{kExitEndedByStep}), "zy::mainrun::ProgramEnd, exit code 8"},
      {std::make_exception_ptr(ado::ComError::Native(17, u"no such server")),
       "zy::ado::ComError 0x8CCC0011 (native error 17): no such server"},
      {std::make_exception_ptr(jet::JetError(jet::ErrorCode::TooLong, "too long")), "zy::jet::JetError (code 7): too long"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(zy::testsupport::DescribeException(e), text);
}

// The one entry of an archive: its name as stored (its bytes) and its content; empty when the archive
// does not open or holds another number of entries.
std::pair<std::string, std::string> OnlyEntry(const std::vector<uint8_t>& archive) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &ze);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &ze);
  zip_error_fini(&ze);
  if (za == nullptr) {
    zip_source_free(src);
    return {};
  }
  std::pair<std::string, std::string> out;
  zip_stat_t st;
  zip_file_t* f = nullptr;
  if (zip_get_num_entries(za, 0) == 1 && zip_stat_index(za, 0, 0, &st) == 0 && (f = zip_fopen_index(za, 0, 0)) != nullptr) {
    std::string content(static_cast<size_t>(st.size), '\0');
    if (zip_fread(f, content.data(), content.size()) == static_cast<zip_int64_t>(content.size()))
      out = {zip_get_name(za, 0, ZIP_FL_ENC_RAW), content};
    zip_fclose(f);
  }
  zip_discard(za);
  return out;
}

// The archive made in memory, stored as it is, is the same zip the file path gives: it opens with
// the zip library and holds the one file's bytes under its name.
TEST_F(Frame, ZipInMemoryIsStoredAsAWholeArchive) {
  const std::string source = fx.root() + "/message.eml";
  {
    std::ofstream out(source, std::ios::binary);
    for (int i = 0; i < 20000; ++i) out.put(static_cast<char>("Subject: x\r\n"[i % 13]));
  }
  std::vector<uint8_t> archive;
  ASSERT_TRUE(Module1::bZipFileToMemory(form, source, &archive));
  ASSERT_TRUE(Module1::bZipFile(form, source, source + ".ZIP"));
  EXPECT_EQ(archive.size(), fs::file_size(source + ".ZIP"));

  auto table = form.dbBackup->OpenRecordset("Target");
  table->AddNew();
  Module1::PackBytes(form, archive, table.get(), "Sound");
  table->Update();
  table->AddNew();
  Module1::PackBytes(form, std::vector<uint8_t>(archive.begin(), archive.begin() + 99), table.get(), "Sound");
  table->Update();
  table->Close();
  table.reset();
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  const auto& stored = std::get<jet::Bytes>(rows[0][6]);
  EXPECT_TRUE(jet::IsNull(rows[1][6]));
  EXPECT_EQ(OnlyEntry(stored), (std::pair<std::string, std::string>{"message.eml", testing::ReadFile(source)}));

  EXPECT_EQ(Texts(), (std::vector<std::string>{"(error) WAV file referenced in PackWAV file is less than 100 bytes "
                                                "long which cannot be a valid message.  Skipping pack."}));
  obs.lines.clear();
  EXPECT_FALSE(Module1::bZipFileToMemory(form, fx.root() + "/gone.eml", &archive));
  EXPECT_TRUE(archive.empty());
  EXPECT_EQ(Texts(), (std::vector<std::string>{"(error) packing up file:" + fx.root() +
                                                "/gone.eml, file not found on hard drive in bZipFile function in Module1"}));
}

// The readers' failures: a field the source lacks is a report (a message box, never a log line) and
// an empty text; a number too large for 16 bits is a counted line and 0.
TEST_F(Frame, FieldReadersReportTheirFailures) {
  SourceRecordset rs;
  rs.Open("SELECT * FROM vw_Item WHERE ObjectID = '{C}'", form.strDirectoryConnectionString);
  rs.MoveFirst();
  EXPECT_EQ(Module1::strAvoidNull(form, rs, "NoSuchField"), "");
  ASSERT_EQ(obs.messages.size(), 1u);
  EXPECT_EQ(obs.messages[0].rfind("Error ", 0), 0u) << obs.messages[0];
  EXPECT_NE(obs.messages[0].find(") in procedure strAvoidNull of Module Module1"), std::string::npos) << obs.messages[0];
  EXPECT_TRUE(obs.lines.empty());
  EXPECT_EQ(Module1::iAvoidNull(form, rs, "Count"), std::nullopt);  // 40000
  EXPECT_EQ(Texts(), (std::vector<std::string>{"(error) 6 (Overflow) in procedure iAvoidNull of Module Module1"}));
  EXPECT_EQ(form.log.lErrorCount, 1);
  // Unattended, the report shows nothing and leaves no trace.
  form.bSilentMode = true;
  obs.messages.clear();
  EXPECT_EQ(Module1::strAvoidNull(form, rs, "NoSuchField"), "");
  EXPECT_TRUE(obs.messages.empty());
  EXPECT_EQ(obs.lines.size(), 1u);
}

// The text-or-empty value handed over without a copy is the one made through UTF-8, failures
// and their reports included: texts (non-ASCII too), Nulls, numbers and a missing column.
TEST_F(Frame, TextOrEmptyIsTheFieldReadersText) {
  SourceRecordset rs;
  rs.Open("SELECT *, 'Grüße \xF0\x9F\x98\x80' AS Wide, '' AS Blank FROM vw_Item", form.strDirectoryConnectionString);
  auto text = [](const VARIANT& v) {
    return v.vt == VT_BSTR ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"<vt " + ToU16(std::to_string(v.vt)) + u">";
  };
  int rows = 0;
  for (rs.MoveFirst(); !rs.IsEOF(); rs.MoveNext(), ++rows) {
    for (const char* column : {"ObjectID", "DisplayName", "Count", "Flags", "Wide", "Blank", "NoSuchField"}) {
      const size_t before = obs.messages.size();
      const Var made = Var::Text(Module1::strAvoidNull(form, rs, column));
      const size_t reported = obs.messages.size() - before;
      const Module1::TextOrEmpty handed(form, rs, column);
      EXPECT_EQ(text(handed.get()), text(*made.get())) << column << " row " << rows;
      EXPECT_EQ(obs.messages.size() - before, 2 * reported) << column;
    }
  }
  EXPECT_EQ(rows, 3);
  ASSERT_EQ(obs.messages.size(), 6u);  // the missing column, reported by both, on each row
  for (size_t i = 1; i < obs.messages.size(); ++i) EXPECT_EQ(obs.messages[i], obs.messages[0]);
}

// A zip that cannot be written: one counted line naming the file and the reason, no archive.
// A message file's name holds its user's alias, whatever that holds: every name is taken into the
// archive, stored as its bytes are, so that no message is lost for its user's alias.
TEST_F(Frame, ZipTakesAFileOfAnyNameUnderThatName) {
  const std::vector<std::string> names = {"plain_1.eml", "J\xC3\xBCrgen_1.eml", "esc\x1B[31mred_1.eml",
                                          "bell\x07_1.eml", "bad\xFF\xFE_1.eml", "back\\slash_1.eml"};
  for (const std::string& name : names) {
    SCOPED_TRACE(ShownText(name));
    const std::string source = fx.root() + "/" + name;
    std::ofstream(source, std::ios::binary) << "Subject: " << ShownText(name) << "\r\n\r\nbody";
    std::vector<uint8_t> archive;
    ASSERT_TRUE(Module1::bZipFileToMemory(form, source, &archive));
    EXPECT_EQ(OnlyEntry(archive), (std::pair<std::string, std::string>{name, testing::ReadFile(source)}));
  }
  EXPECT_EQ(Texts(), std::vector<std::string>{});
}

TEST_F(Frame, AZipThatCannotBeWrittenIsOneLine) {
  const std::string source = fx.root() + "/message.eml";
  std::ofstream(source) << "Subject: x\r\n\r\nbody\r\n";
  const std::string archive = fx.root() + "/no/such/folder/message.eml.ZIP";
  EXPECT_FALSE(Module1::bZipFile(form, source, archive));
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("(error) packing up file:" + source + ", error=", 0), 0u) << texts[0];
  EXPECT_NE(texts[0].find(" - in bZipFile function in Module1"), std::string::npos) << texts[0];
  EXPECT_EQ(form.log.lErrorCount, 1);
  EXPECT_FALSE(fs::exists(archive));
}

TEST(FieldReaders, ObjectIdType) {
  RunFixture fx;
  frmMain form(fx.App());
  struct Case {
    const char* name;
    int16_t action;
    int16_t type;
  } cases[] = {{"PHTRANSFER", 2, 3}, {"phgreeting", 2, 3}, {"PHGREETING", 1, 0}, {"PHINTERVIEW", 2, 5},
               {"ad", 2, 6},         {" AD", 2, 0},        {"other", 2, 0},      {"", 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(Module1::iGetObjectIDType(form, c.name, c.action), c.type) << c.name;
}

}  // namespace
}  // namespace zy::mainrun
