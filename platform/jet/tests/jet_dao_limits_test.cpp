// Values a column cannot hold and the format's size limits, through the DAO calls: each is
// refused with a DAO error, stores nothing else in its place, and leaves the file good.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/base/text.h"
#include "platform/jet/dao.h"
#include "platform/jet/tests/jet_test_util.h"

namespace zy::jet::dao {
namespace {

using jet::testing::ExportTable;
using jet::testing::TempDir;
using jet::testing::Var;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TableSpec Numbers() {
  return TableSpec{u"Numbers",
                   {{u"Id", ColumnType::Long},       {u"Small", ColumnType::Byte},    {u"Short", ColumnType::Integer},
                    {u"Whole", ColumnType::Long},    {u"Money", ColumnType::Currency}, {u"Real4", ColumnType::Single},
                    {u"Real8", ColumnType::Double},  {u"When", ColumnType::DateTime}, {u"Blob", ColumnType::Ole}}};
}

std::unique_ptr<Database> OpenNew(const std::string& file) {
  jet::Database::Create(file, {Numbers()})->Close();
  std::unique_ptr<Database> db;
  EXPECT_EQ(DBEngine::OpenDatabase(ToU16(file), &db), S_OK);
  return db;
}

TEST(JetDaoValues, OutOfRangeNumbersAreRefusedAndTheRowStoredWithoutThem) {
  TempDir dir;
  std::string file = dir.File("numbers.mdb");
  auto db = OpenNew(file);
  struct Case {
    const char16_t* field;
    Var value;
    LONG error;           // 0: stored
    std::string stored;   // as mdb-export shows the column
  };
  std::vector<Case> cases;
  auto add = [&](const char16_t* f, Var v, LONG e, std::string s = "") { cases.push_back({f, std::move(v), e, std::move(s)}); };
  add(u"Short", Var::I4(70000), kErrNumericOverflow);
  add(u"Short", Var::I4(-32769), kErrNumericOverflow);
  add(u"Short", Var::R8(1.5e300), kErrNumericOverflow);
  add(u"Short", Var::R8(kNaN), kErrNumericOverflow);
  add(u"Short", Var::Str(u"99999999999"), kErrNumericOverflow);
  add(u"Short", Var::R8(-32768.4), 0, "-32768");
  add(u"Whole", Var::R8(99999999999.0), kErrNumericOverflow);
  add(u"Whole", Var::I8(int64_t(1) << 31), kErrNumericOverflow);
  add(u"Whole", Var::R8(-kInf), kErrNumericOverflow);
  add(u"Whole", Var::I4(std::numeric_limits<LONG>::min()), 0, "-2147483648");
  add(u"Small", Var::I4(256), kErrNumericOverflow);
  add(u"Small", Var::I4(-1), kErrNumericOverflow);
  add(u"Small", Var::R8(254.6), 0, "255");
  add(u"Real4", Var::R8(1e39), kErrNumericOverflow);
  add(u"Real4", Var::R8(-3.5e38), kErrNumericOverflow);
  add(u"Real4", Var::R8(0.5), 0, "0.5");
  add(u"Real8", Var::Str(u"1e400"), kErrNumericOverflow);
  add(u"Real8", Var::R8(-2.5e300), 0, "-2.5e+300");
  add(u"Money", Var::R8(1e300), kErrNumericOverflow);
  add(u"Money", Var::R8(kNaN), kErrNumericOverflow);
  add(u"Money", Var::R8(1e15), kErrNumericOverflow);
  add(u"Money", Var::I4(-12), 0, "-12");
  add(u"When", Var::Date(1e7), kErrNumericOverflow);
  add(u"When", Var::Date(-700000), kErrNumericOverflow);
  add(u"When", Var::Date(kNaN), kErrNumericOverflow);
  add(u"When", Var::R8(kInf), kErrNumericOverflow);
  add(u"When", Var::Date(80000.5), 0, "2119-01-11 12:00:00");
  add(u"Blob", Var::R8(1.0), kErrConversion);
  // Whole numbers and Yes/No values of other widths, as the directory's columns give them.
  Var tiny;
  tiny.v.vt = VT_UI1;
  tiny.v.bVal = 200;
  add(u"Short", std::move(tiny), 0, "200");
  add(u"Short", Var::Bool(true), 0, "-1");
  add(u"Small", Var::Bool(true), 0, "255");
  add(u"Whole", Var::Bool(false), 0, "0");
  add(u"Whole", Var::I2(-5), 0, "-5");
  add(u"Small", Var::I2(-1), kErrNumericOverflow);
  add(u"Small", Var::I2(255), 0, "255");
  add(u"Short", Var::I4(32767), 0, "32767");

  std::unique_ptr<Recordset> rs;
  ASSERT_EQ(db->OpenRecordset(u"Numbers", &rs), S_OK);
  for (size_t i = 0; i < cases.size(); ++i) {
    Case& c = cases[i];
    ASSERT_EQ(rs->AddNew(), S_OK);
    ASSERT_EQ(rs->Fields(u"Id")->PutValue(Var::I4(LONG(i)).v), S_OK);
    HRESULT hr = rs->Fields(c.field)->PutValue(c.value.v);
    EXPECT_EQ(DaoNumber(hr), c.error) << "case " << i;
    if (c.error) {
      EXPECT_EQ(LastError().number, c.error) << "case " << i;
    }
    ASSERT_EQ(rs->Update(), S_OK) << "case " << i;  // the row is stored without the refused value
  }
  ASSERT_EQ(rs->Close(), S_OK);
  ASSERT_EQ(db->Close(), S_OK);

  auto csv = ExportTable(file, "Numbers");
  ASSERT_EQ(csv.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& header = csv[0];
    size_t col = size_t(std::find(header.begin(), header.end(), ToU8(cases[i].field)) - header.begin());
    ASSERT_LT(col, header.size());
    ASSERT_EQ(csv[i + 1][0], std::to_string(i));
    const std::string& got = csv[i + 1][col];
    if (cases[i].field == std::u16string_view(u"Money") && !cases[i].stored.empty()) {
      EXPECT_EQ(std::stod(got), std::stod(cases[i].stored)) << "case " << i;
    } else {
      EXPECT_EQ(got, cases[i].stored) << "case " << i;
    }
  }
}

// Address space for a chunk that claims more bytes than a long value holds; the refusal comes
// before a byte of it is read, so none of it is ever backed by memory.
struct HugeChunk {
  size_t size = kMaxLongValueBytes + 1;
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ~HugeChunk() { if (p != MAP_FAILED) ::munmap(p, size); }
  std::span<const uint8_t> span() const { return {static_cast<const uint8_t*>(p), size}; }
};

TEST(JetDaoLimits, ALongValuePastOneGigabyteIsRefusedAndTheRowStoredWithoutIt) {
  TempDir dir;
  std::string file = dir.File("big.mdb");
  auto db = OpenNew(file);
  HugeChunk huge;
  ASSERT_NE(huge.p, MAP_FAILED);
  std::unique_ptr<Recordset> rs;
  ASSERT_EQ(db->OpenRecordset(u"Numbers", &rs), S_OK);
  ASSERT_EQ(rs->AddNew(), S_OK);
  ASSERT_EQ(rs->Fields(u"Id")->PutValue(Var::I4(1).v), S_OK);
  std::vector<uint8_t> start(1000, 7);
  ASSERT_EQ(rs->Fields(u"Blob")->AppendChunk(start), S_OK);
  EXPECT_EQ(DaoNumber(rs->Fields(u"Blob")->AppendChunk(huge.span())), kErrFieldTooSmall);
  EXPECT_EQ(LastError().number, kErrFieldTooSmall);
  ASSERT_EQ(rs->Update(), S_OK);
  // A later row with a value that fits is stored whole.
  ASSERT_EQ(rs->AddNew(), S_OK);
  ASSERT_EQ(rs->Fields(u"Id")->PutValue(Var::I4(2).v), S_OK);
  ASSERT_EQ(rs->Fields(u"Blob")->AppendChunk(start), S_OK);
  ASSERT_EQ(rs->Update(), S_OK);
  ASSERT_EQ(rs->Close(), S_OK);
  ASSERT_EQ(db->Close(), S_OK);

  auto csv = ExportTable(file, "Numbers");
  ASSERT_EQ(csv.size(), 3u);
  EXPECT_EQ(csv[1][0], "1");
  EXPECT_EQ(csv[1][8], "");  // the cut value was dropped, not stored in part
  EXPECT_EQ(csv[2][8], jet::testing::Hex(start));
}

TEST(JetDaoLimits, AWriteThatWouldPassTwoGigabytesIsRefusedAndLaterRowsStillFit) {
  TempDir dir;
  std::string file = dir.File("full.mdb");
  OpenNew(file)->Close();
  // Unused pages up to a few pages short of the limit: a sparse file takes no disk for them.
  constexpr uint32_t kPagesShort = 8;
  ASSERT_EQ(::truncate(file.c_str(), off_t(kMaxFileBytes - kPagesShort * 4096)), 0);
  std::unique_ptr<Database> db;
  ASSERT_EQ(DBEngine::OpenDatabase(ToU16(file), &db), S_OK);
  std::unique_ptr<Recordset> rs;
  ASSERT_EQ(db->OpenRecordset(u"Numbers", &rs), S_OK);
  std::vector<uint8_t> tooBig(20 * 4096, 1), fits(3 * 4096, 2);
  auto append = [&](LONG id, const std::vector<uint8_t>& blob) {
    EXPECT_EQ(rs->AddNew(), S_OK);
    EXPECT_EQ(rs->Fields(u"Id")->PutValue(Var::I4(id).v), S_OK);
    EXPECT_EQ(rs->Fields(u"Blob")->AppendChunk(blob), S_OK);
    return rs->Update();
  };
  HRESULT hr = append(1, tooBig);
  EXPECT_EQ(DaoNumber(hr), kErrDatabaseFull);
  EXPECT_EQ(ToU8(LastError().description), "The database has reached its maximum size of 2 GB.");
  ASSERT_EQ(rs->CancelUpdate(), S_OK);
  EXPECT_EQ(std::filesystem::file_size(file), kMaxFileBytes - kPagesShort * 4096);  // nothing written
  EXPECT_EQ(append(2, fits), S_OK);
  EXPECT_EQ(rs->RecordCount(), 1);
  ASSERT_EQ(rs->Close(), S_OK);
  ASSERT_EQ(db->Close(), S_OK);
  EXPECT_LE(std::filesystem::file_size(file), kMaxFileBytes);

  auto csv = ExportTable(file, "Numbers");
  ASSERT_EQ(csv.size(), 2u);
  EXPECT_EQ(csv[1][0], "2");
  EXPECT_EQ(csv[1][8], jet::testing::Hex(fits));
}

// The file may not grow (a full disk, shown as EFBIG): rows that still fit the pages the file
// has are stored, the first row that needs a new page fails its Update with the system's reason,
// and every row stored before is in the file. The last data page was written by an earlier
// session, so it is one this process did not write itself.
TEST(JetDaoLimits, AFileThatCannotGrowFailsTheUpdateThatNeedsANewPageAndKeepsEveryStoredRow) {
  TempDir dir;
  std::string file = dir.File("cannot_grow.mdb");
  auto append = [](Recordset& rs, LONG id) {
    EXPECT_EQ(rs.AddNew(), S_OK);
    EXPECT_EQ(rs.Fields(u"Id")->PutValue(Var::I4(id).v), S_OK);
    return rs.Update();
  };
  {
    auto db = OpenNew(file);
    std::unique_ptr<Recordset> rs;
    ASSERT_EQ(db->OpenRecordset(u"Numbers", &rs), S_OK);
    ASSERT_EQ(append(*rs, 1), S_OK);
    ASSERT_EQ(db->Close(), S_OK);
  }
  std::unique_ptr<Database> db;
  ASSERT_EQ(DBEngine::OpenDatabase(ToU16(file), &db), S_OK);
  std::unique_ptr<Recordset> rs;
  ASSERT_EQ(db->OpenRecordset(u"Numbers", &rs), S_OK);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  limit.rlim_cur = std::filesystem::file_size(file);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  LONG id = 2;
  HRESULT hr = S_OK;
  for (; id < 10000 && SUCCEEDED(hr = append(*rs, id)); ++id) {
  }
  const ErrorInfo failure = LastError();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_GT(id, 10) << "rows that fit the last page are stored";
  EXPECT_EQ(DaoNumber(hr), kErrCannotOpenFile);
  EXPECT_NE(ToU8(failure.description).find(std::strerror(EFBIG)), std::string::npos) << ToU8(failure.description);
  EXPECT_EQ(std::filesystem::file_size(file), limit.rlim_cur);

  // What a reader sees now, with the writer still open.
  auto csv = ExportTable(file, "Numbers");
  ASSERT_EQ(csv.size(), size_t(id));
  for (LONG i = 1; i < id; ++i) ASSERT_EQ(csv[size_t(i)][0], std::to_string(i));
  ASSERT_EQ(rs->CancelUpdate(), S_OK);
  ASSERT_EQ(append(*rs, 20000), S_OK);
  ASSERT_EQ(db->Close(), S_OK);
  csv = ExportTable(file, "Numbers");
  ASSERT_GE(csv.size(), size_t(id) + 1);
  EXPECT_EQ(csv.back()[0], "20000");
}

}  // namespace
}  // namespace zy::jet::dao
