// Files written by the engine, read back by mdbtools (an independent reader) and by our reader.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/base/text.h"
#include "platform/jet/database.h"
#include "platform/jet/tests/jet_test_util.h"
#include "testsupport/mdb_reader.h"

namespace zy::jet {
namespace {

using testing::ExportTable;
using testing::Hex;
using testing::RunProgram;
using testing::TempDir;

// Other code addresses these columns by position, so their order matters: index 5 is Real4, 8 is
// Name and 10 is Blob. The float conversion in the round-trip test and the table of refused values
// both depend on it.
TableSpec EveryType() {
  return TableSpec{u"Every",
                   {{u"Flag", ColumnType::Boolean},   {u"Small", ColumnType::Byte},   {u"Short", ColumnType::Integer},
                    {u"Whole", ColumnType::Long},     {u"Money", ColumnType::Currency}, {u"Real4", ColumnType::Single},
                    {u"Real8", ColumnType::Double},   {u"When", ColumnType::DateTime}, {u"Name", ColumnType::Text, 20},
                    {u"Notes", ColumnType::Memo},     {u"Blob", ColumnType::Ole}}};
}

TEST(JetEngine, EveryColumnTypeAndNullRoundTrip) {
  TempDir dir;
  std::string file = dir.File("every.mdb");
  const std::u16string name = u"Straße Дом 漢字 ☃";  // beyond Latin-1, inside the BMP
  // The first row holds lower integer limits and a negative amount, the second upper integer
  // limits beside zeros and empty values. The third gives one value of eleven, which Append must
  // accept as a short row. The last puts a surrogate pair into a Text column.
  std::vector<std::vector<Value>> rows = {
      {true, int64_t(255), int64_t(-32768), int64_t(INT32_MIN), Currency{-1234567}, 1.5, -2.25e100,
       DateTime{45000.75}, name, std::u16string(u"memo ✓"), Bytes{0, 1, 0xFE, 0xFF}},
      {false, int64_t(0), int64_t(32767), int64_t(INT32_MAX), Currency{0}, 0.0, 0.0, DateTime{0}, std::u16string(),
       std::u16string(), Bytes{}},
      {false},  // every other column NULL
      {true, std::monostate{}, std::monostate{}, int64_t(7), std::monostate{}, std::monostate{}, std::monostate{},
       std::monostate{}, std::u16string(u"\U0001F600 pair"), std::monostate{}, std::monostate{}},
  };
  {
    auto db = Database::Create(file, {EveryType()});
    // The table was created as "Every", so this lookup succeeds only if names are matched without
    // regard to case.
    Table* t = db->GetTable(u"every");
    ASSERT_NE(t, nullptr);
    for (auto& r : rows) t->Append(r);
  }

  // The writing handle went out of scope with the block above, so everything read from here on
  // comes through a newly opened one.
  auto db = Database::Open(file);
  Table* t = db->GetTable(u"Every");
  ASSERT_EQ(t->RowCount(), 4u);
  auto ids = t->Rows();
  ASSERT_EQ(ids.size(), 4u);
  for (size_t i = 0; i < rows.size(); ++i) {
    auto got = t->Read(ids[i]);
    auto want = rows[i];
    // Growing the vector adds monostate values: the one-value row {false} becomes false followed
    // by ten NULLs, which is what Read must return for it.
    want.resize(got.size());
    // A Single column keeps float precision only, so the expected value makes the same trip
    // through float. 1.5 is exact and stays as it is; a value like 0.1 would change.
    if (std::holds_alternative<double>(want[5])) want[5] = double(float(std::get<double>(want[5])));
    EXPECT_EQ(got, want) << "row " << i;
  }

  auto csv = ExportTable(file, "Every");
  ASSERT_EQ(csv.size(), 5u);
  EXPECT_EQ(csv[0], (std::vector<std::string>{"Flag", "Small", "Short", "Whole", "Money", "Real4", "Real8", "When",
                                              "Name", "Notes", "Blob"}));
  // Currency counts ten-thousandths, so raw -1234567 prints as -123.4567. Day 45000 is 2023-03-15,
  // and its fraction .75 is 18:00.
  EXPECT_EQ(csv[1], (std::vector<std::string>{"1", "255", "-32768", "-2147483648", "-123.4567", "1.5", "-2.25e+100",
                                              "2023-03-15 18:00:00", ToU8(name), "memo ✓", "0001FEFF"}));
  EXPECT_EQ(csv[2][0], "0");
  EXPECT_EQ(csv[2][2], "32767");
  EXPECT_EQ(csv[2][7], "1899-12-30 00:00:00");
  // Flag prints 0 because a Yes/No column keeps its value in the null mask and has no NULL of its
  // own. The other ten cells are NULL, which ExportTable returns as empty text.
  EXPECT_EQ(csv[3], (std::vector<std::string>{"0", "", "", "", "", "", "", "", "", "", ""}));

  auto schema = RunProgram({"mdb-schema", file});
  // The size is given in characters, while ColumnDef counts bytes, which makes 40 for this column.
  EXPECT_NE(schema.out.find("[Name]\t\t\tText (20)"), std::string::npos) << schema.out;
  EXPECT_NE(schema.out.find("[Blob]\t\t\tOLE"), std::string::npos);
  auto json = RunProgram({"mdb-json", file, "Every"});
  EXPECT_NE(json.out.find("\"Whole\":7"), std::string::npos) << json.out;
  EXPECT_EQ(RunProgram({"mdb-ver", file}).out, "JET4\n");
}

TEST(JetEngine, LongValuesOfEverySizeReadBack) {
  TempDir dir;
  std::string file = dir.File("long.mdb");
  // Inline, one long-value page, just past one page, 100 KB of text, 5 MB of binary.
  std::vector<size_t> sizes = {0, 1, 900, 3000, 4080, 4081, 9000, 100000, 5 * 1024 * 1024};
  // The fixed seed yields the same bytes and texts on every run, so a failure at one size can be
  // repeated.
  std::mt19937 rng(5);
  std::vector<Bytes> blobs;
  std::vector<std::u16string> memos;
  {
    auto db = Database::Create(file, {TableSpec{u"L", {{u"N", ColumnType::Long}, {u"M", ColumnType::Memo},
                                                       {u"O", ColumnType::Ole}}}});
    Table* t = db->GetTable(u"L");
    for (size_t n : sizes) {
      Bytes b(n);
      for (auto& x : b) x = uint8_t(rng());
      std::u16string m;
      const std::u16string alphabet = u"abcdefgh ЖЗИЙ 漢字 xyz";
      // Dividing by two makes the memo's UTF-16 bytes match n: 4081 gives 2040 units, or 4080
      // bytes. The cap holds the 5 MB case to 50,000 units, and sizes 0 and 1 both give an empty
      // memo.
      for (size_t i = 0; i < std::min<size_t>(n, 100000) / 2; ++i) m += alphabet[rng() % alphabet.size()];
      blobs.push_back(b);
      memos.push_back(m);
      t->Append({int64_t(n), m, b});
    }
  }
  auto db = Database::Open(file);
  Table* t = db->GetTable(u"L");
  auto ids = t->Rows();
  ASSERT_EQ(ids.size(), sizes.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    auto v = t->Read(ids[i]);
    // Pairing by index works only while Rows returns ids in the order of the appends. The size is
    // printed so that a failure shows which length broke.
    EXPECT_EQ(std::get<std::u16string>(v[1]), memos[i]) << sizes[i];
    EXPECT_EQ(std::get<Bytes>(v[2]), blobs[i]) << sizes[i];
  }
  auto csv = ExportTable(file, "L");
  ASSERT_EQ(csv.size(), sizes.size() + 1);
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(csv[i + 1][1], ToU8(memos[i])) << sizes[i];
    // Hex writes uppercase digits because the comparison with the exported text is exact.
    EXPECT_EQ(csv[i + 1][2], Hex(blobs[i])) << sizes[i];
  }
}

TEST(JetEngine, HundredThousandRowsInOneTable) {
  TempDir dir;
  std::string file = dir.File("big.mdb");
  constexpr int kRows = 100000;
  {
    auto db = Database::Create(file, {TableSpec{u"Big", {{u"N", ColumnType::Long}, {u"S", ColumnType::Text, 40},
                                                         {u"D", ColumnType::Double}, {u"B", ColumnType::Boolean}}}});
    // Flushing once per 10,000 rows makes ten rounds for this table, where the kill writer's
    // setting of 1 would make 100,000.
    db->SetFlushEveryRows(10000);
    Table* t = db->GetTable(u"Big");
    for (int i = 0; i < kRows; ++i)
      t->Append({int64_t(i), ToU16("row " + std::to_string(i)), i * 0.5, i % 3 == 0});
  }
  auto db = Database::Open(file);
  Table* t = db->GetTable(u"Big");
  EXPECT_EQ(t->RowCount(), uint32_t(kRows));
  auto ids = t->Rows();
  ASSERT_EQ(ids.size(), size_t(kRows));
  // The last id must belong to the last append, so this checks the order of Rows as well as the
  // stored text.
  EXPECT_EQ(t->Read(ids.back())[1], Value(std::u16string(u"row 99999")));

  auto csv = ExportTable(file, "Big");
  ASSERT_EQ(csv.size(), size_t(kRows) + 1);
  // Checking a few rows keeps the test quick. Rows 0 and 99999 are divisible by three and expect
  // "1", the other three expect "0", so both Boolean values are covered. The added 1 in each index
  // skips the header.
  for (int i : {0, 511, 512, 40000, kRows - 1}) {
    EXPECT_EQ(csv[size_t(i) + 1][0], std::to_string(i));
    EXPECT_EQ(csv[size_t(i) + 1][1], "row " + std::to_string(i));
    EXPECT_EQ(csv[size_t(i) + 1][3], i % 3 == 0 ? "1" : "0");
  }
}

TEST(JetEngine, ThirtyFiveTablesAreListedAndExported) {
  TempDir dir;
  std::string file = dir.File("many.mdb");
  std::vector<TableSpec> schema;
  for (int i = 0; i < 35; ++i)
    schema.push_back(TableSpec{ToU16("Table" + std::to_string(i)),
                               {{u"Id", ColumnType::Long}, {u"Label", ColumnType::Text, 50}, {u"Data", ColumnType::Ole}}});
  {
    // All 35 definitions go through a single Create call, so the list of tables must hold them all
    // before the first row is written.
    auto db = Database::Create(file, schema);
    for (int i = 0; i < 35; ++i)
      db->GetTable(schema[size_t(i)].name)->Append({int64_t(i), ToU16("label " + std::to_string(i)), Bytes{uint8_t(i)}});
  }
  const std::vector<std::string> listed = zy::testsupport::MdbTables(file);
  ASSERT_EQ(listed.size(), 35u);
  for (int i = 0; i < 35; ++i) {
    // Comparing by index requires mdbtools to list the tables in the order they were created, not
    // merely to find all of them.
    EXPECT_EQ(listed[size_t(i)], "Table" + std::to_string(i));
    auto csv = ExportTable(file, "Table" + std::to_string(i));
    ASSERT_EQ(csv.size(), 2u);
    EXPECT_EQ(csv[1][1], "label " + std::to_string(i));
  }
  auto db = Database::Open(file);
  EXPECT_EQ(db->TableNames().size(), 35u);
}

TEST(JetEngine, WideTableDefinitionSpansPages) {
  TempDir dir;
  std::string file = dir.File("wide.mdb");
  // The 150 names come to 4,390 characters, or 8,780 bytes in UTF-16, which is more than two 4 KB
  // pages before any other column data. Even columns are Text and odd ones Long, where the size of
  // 10 is ignored.
  TableSpec wide{u"Wide", {}};
  for (int i = 0; i < 150; ++i)
    wide.columns.push_back({ToU16("AColumnWithARatherLongName_" + std::to_string(i)), i % 2 ? ColumnType::Long : ColumnType::Text, 10});
  {
    // The small second table shows that a definition running over several pages leaves the one
    // created after it readable.
    auto db = Database::Create(file, {wide, TableSpec{u"After", {{u"N", ColumnType::Long}}}});
    std::vector<Value> row;
    for (int i = 0; i < 150; ++i) row.push_back(i % 2 ? Value(int64_t(i)) : Value(ToU16(std::to_string(i))));
    db->GetTable(u"Wide")->Append(row);
    db->GetTable(u"After")->Append({int64_t(1)});
  }
  auto csv = ExportTable(file, "Wide");
  ASSERT_EQ(csv.size(), 2u);
  ASSERT_EQ(csv[0].size(), 150u);
  EXPECT_EQ(csv[0][149], "AColumnWithARatherLongName_149");
  // Column 148 is Text and column 149 is Long. Checking the last two shows that values still match
  // their columns at the far end of the definition, for both kinds of storage.
  EXPECT_EQ(csv[1][148], "148");
  EXPECT_EQ(csv[1][149], "149");
  EXPECT_EQ(ExportTable(file, "After").size(), 2u);
  auto db = Database::Open(file);
  EXPECT_EQ(db->GetTable(u"Wide")->columns().size(), 150u);
}

TEST(JetEngine, DeleteAndUpdateRows) {
  TempDir dir;
  std::string file = dir.File("edit.mdb");
  auto db = Database::Create(file, {TableSpec{u"E", {{u"N", ColumnType::Long}, {u"S", ColumnType::Text, 255}}}});
  Table* t = db->GetTable(u"E");
  std::vector<RowId> ids;
  for (int i = 0; i < 30; ++i) ids.push_back(t->Append({int64_t(i), std::u16string(u"x")}));
  t->Delete(ids[0]);
  t->Delete(ids[10]);
  // A deleted id stays invalid: a second Delete and a Read must both throw, not quietly do nothing
  // or return old bytes.
  EXPECT_THROW(t->Delete(ids[10]), JetError);
  EXPECT_THROW(t->Read(ids[10]), JetError);
  // Grows in place while the page has room.
  RowId same = t->Update(ids[5], {int64_t(105), std::u16string(200, u'y')});
  // An update that fits on the page keeps the row's id, so ids held by callers stay usable.
  EXPECT_EQ(same, ids[5]);
  // Fill the page so the next growth moves the row.
  for (int i = 0; i < 6; ++i) t->Append({int64_t(1000 + i), std::u16string(255, u'z')});
  RowId moved = t->Update(ids[6], {int64_t(106), std::u16string(255, u'w')});
  // Once a row has moved, its old id is dead and only the one returned by Update reaches it.
  // Callers must therefore always take over the returned id.
  EXPECT_FALSE(t->Exists(ids[6]));
  EXPECT_EQ(t->Read(moved)[0], Value(int64_t(106)));
  // 30 appended, 2 deleted and 6 more appended leave 34. Neither update may change the count, even
  // the one that moved its row.
  EXPECT_EQ(t->RowCount(), 34u);
  // The database is still open here, and mdbtools reads the file from outside, so pending pages
  // have to be written out first.
  db->Flush();

  auto csv = ExportTable(file, "E");
  ASSERT_EQ(csv.size(), 35u);
  std::vector<std::string> firstColumn;
  for (size_t i = 1; i < csv.size(); ++i) firstColumn.push_back(csv[i][0]);
  EXPECT_EQ(std::count(firstColumn.begin(), firstColumn.end(), "0"), 0);
  EXPECT_EQ(std::count(firstColumn.begin(), firstColumn.end(), "10"), 0);
  EXPECT_EQ(std::count(firstColumn.begin(), firstColumn.end(), "105"), 1);
  // The moved row must be exported exactly once under its new number, and the check for "6" below
  // shows that no copy remains at the old place.
  EXPECT_EQ(std::count(firstColumn.begin(), firstColumn.end(), "106"), 1);
  EXPECT_EQ(std::count(firstColumn.begin(), firstColumn.end(), "6"), 0);
}

TEST(JetEngine, HandlesOnOneFileShareWritesAndReopenAppends) {
  TempDir dir;
  std::string file = dir.File("shared.mdb");
  Database::Create(file, {TableSpec{u"A", {{u"N", ColumnType::Long}}}, TableSpec{u"B", {{u"N", ColumnType::Long}}}})->Close();
  auto first = Database::Open(file);
  auto second = Database::Open(file);
  first->GetTable(u"A")->Append({int64_t(1)});
  second->GetTable(u"B")->Append({int64_t(2)});
  // The second handle sees this row with no flush or reopening in between, so both handles must
  // work on shared state.
  EXPECT_EQ(second->GetTable(u"A")->RowCount(), 1u);
  EXPECT_EQ(first->GetTable(u"B")->Rows().size(), 1u);
  // Closing one handle must leave the other able to write, as the next append requires.
  first->Close();
  second->GetTable(u"A")->Append({int64_t(3)});
  // No Close is called on this handle; destroying it has to be enough to get row 3 into the file.
  second.reset();
  auto csv = ExportTable(file, "A");
  ASSERT_EQ(csv.size(), 3u);
  EXPECT_EQ(csv[2][0], "3");
  EXPECT_EQ(ExportTable(file, "B").size(), 2u);
}

TEST(JetEngine, ValuesAColumnCannotHoldAreRefused) {
  TempDir dir;
  auto db = Database::Create(dir.File("v.mdb"), {EveryType()});
  Table* t = db->GetTable(u"Every");
  // The col field is an index into the columns of EveryType, and code is the error that Append
  // must report for v.
  struct Case { size_t col; Value v; ErrorCode code; };
  // Many cases sit just past a limit: 256 for a byte, 21 characters in a column of 20, and 3.5e38
  // where a float ends near 3.4e38. Dates run from -657434 up to but not including 2958466, and
  // NaN counts as Overflow. Kinds are not converted: the text "7" is no Long, and a plain double
  // is no DateTime.
  std::vector<Case> cases = {
      {1, int64_t(256), ErrorCode::Overflow},        {2, int64_t(40000), ErrorCode::Overflow},
      {3, int64_t(1) << 40, ErrorCode::Overflow},    {8, std::u16string(21, u'a'), ErrorCode::TooLong},
      {3, std::u16string(u"7"), ErrorCode::TypeMismatch}, {10, std::u16string(u"x"), ErrorCode::TypeMismatch},
      {7, 1.0, ErrorCode::TypeMismatch},
      {5, 3.5e38, ErrorCode::Overflow},              {5, -1e300, ErrorCode::Overflow},
      {7, DateTime{1e300}, ErrorCode::Overflow},      {7, DateTime{std::nan("")}, ErrorCode::Overflow},
      {7, DateTime{-657435.0}, ErrorCode::Overflow},  {7, DateTime{2958466.0}, ErrorCode::Overflow},
  };
  for (auto& c : cases) {
    // The other ten values stay NULL, so only the column under test can cause the refusal.
    std::vector<Value> row(11);
    row[c.col] = c.v;
    try {
      t->Append(row);
      ADD_FAILURE() << "column " << c.col << " took the value";
    } catch (const JetError& e) {
      EXPECT_EQ(e.code(), c.code) << "column " << c.col;
    }
  }
  // A refused Append must leave nothing behind, neither a row nor a raised count.
  EXPECT_EQ(t->RowCount(), 0u);
  // Create refuses a path that already exists and does not overwrite it. The next two calls use
  // new names, so there the schema is the reason: a Text size over 255, and two names that differ
  // only in case.
  EXPECT_THROW(Database::Create(dir.File("v.mdb"), {EveryType()}), JetError);
  EXPECT_THROW(Database::Create(dir.File("w.mdb"), {TableSpec{u"T", {{u"S", ColumnType::Text, 300}}}}), JetError);
  EXPECT_THROW(Database::Create(dir.File("x.mdb"), {TableSpec{u"T", {{u"A", ColumnType::Long}, {u"a", ColumnType::Long}}}}), JetError);
}

}  // namespace
}  // namespace zy::jet
