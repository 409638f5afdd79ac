// Damaged files through the DAO calls the run makes: every check gives its DAO error and the
// process goes on; random flips and cuts of a real backup and of the template never crash it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "platform/base/text.h"
#include "platform/jet/internal/bytes.h"
#include "platform/jet/internal/page_file.h"
#include "platform/jet/dao.h"
#include "platform/jet/tests/jet_test_util.h"

namespace zy::jet::dao {
namespace {

using jet::testing::ReadBytes;
using jet::testing::TempDir;
using jet::testing::WriteBytes;
using jet::testing::Var;


// A value of the field's type, for appending.
Var SampleValue(const Field& f, int i) {
  switch (f.Type()) {
    case dbText: return Var::Str(std::u16string(std::min<LONG>(f.Size(), 5), char16_t(u'a' + i % 26)));
    case dbMemo: return Var::Str(std::u16string(size_t(40 + 300 * (i % 3)), u'm'));
    case dbBoolean: return Var::Bool(i % 2);
    case dbDate: return Var::Date(45000.25 + i);
    case dbSingle: case dbDouble: case dbCurrency: return Var::R8(i + 0.5);
    default: return Var::I2(SHORT(i % 100));
  }
}

// What the run does on a backup: every row of every table read, one row appended to every
// appendEvery-th table. Returns the number of failed calls; the test only asks that it returns.
int ReadAndAppend(const std::string& path, int seed, int appendEvery = 1) {
  int failed = 0;
  std::unique_ptr<Database> db;
  if (FAILED(DBEngine::OpenDatabase(ToU16(path), &db))) return 1;
  int table = 0;
  for (const std::u16string& name : db->Engine()->TableNames()) {
    bool append = (table++ + seed) % appendEvery == 0;
    std::unique_ptr<Recordset> rs;
    if (FAILED(db->OpenRecordset(name, &rs))) { ++failed; continue; }
    for (HRESULT hr = rs->MoveFirst(); SUCCEEDED(hr) && !rs->Eof(); hr = rs->MoveNext()) {
      for (LONG i = 0; i < rs->FieldCount(); ++i) {
        Var v;
        failed += FAILED(rs->Fields(i)->GetValue(&v.v));
        if (rs->Fields(i)->Type() == dbLongBinary || rs->Fields(i)->Type() == dbMemo) {
          Var chunk;
          LONG size = 0;
          failed += FAILED(rs->Fields(i)->FieldSize(&size));
          failed += FAILED(rs->Fields(i)->GetChunk(0, 100, &chunk.v));
        }
      }
    }
    if (!append) continue;
    if (FAILED(rs->AddNew())) { ++failed; continue; }
    for (LONG i = 0; i < rs->FieldCount(); ++i) {
      Field* f = rs->Fields(i);
      if (f->Type() == dbLongBinary) {
        std::vector<uint8_t> blob(size_t(100 + (seed % 5) * 2500), uint8_t(seed));
        failed += FAILED(f->AppendChunk(blob));
      } else {
        failed += FAILED(f->PutValue(SampleValue(*f, seed + i).v));
      }
    }
    failed += FAILED(rs->Update());
    failed += FAILED(rs->Close());
  }
  failed += FAILED(db->Close());
  return failed;
}

// Fills a copy of the template as a run would: rows in every table, long values of every
// storage form (in the row, on a shared page, in a page chain).
std::string MakeBackup(const TempDir& dir) {
  std::string file = dir.File("copy.mdb");
  std::filesystem::copy_file(jet::testing::TestTemplate(), file);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadAndAppend(file, i), 0);
  return file;
}

TEST(JetDaoFuzz, FlipsAndCutsOfABackupAndOfTheTemplateNeverEndTheProcess) {
  TempDir dir;
  const std::vector<uint8_t> samples[] = {ReadBytes(MakeBackup(dir)),
                                          ReadBytes(jet::testing::TestTemplate())};
  std::string p = dir.File("fuzz.mdb");
  std::mt19937 rng(20261214);
  int refused = 0;
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> b = samples[round % 2];
    ASSERT_GT(b.size(), 8 * kPageSize);
    if (rng() % 5 == 0) {
      b.resize(rng() % b.size());  // a cut, anywhere
    } else {
      int flips = 1 + int(rng() % 8);
      for (int k = 0; k < flips; ++k) {
        // Mostly the header, catalog and table definitions, where one byte changes the most.
        size_t at = rng() % 4 ? rng() % std::min<size_t>(b.size(), 48 * kPageSize) : rng() % b.size();
        b[at] ^= uint8_t(1u << (rng() % 8));
      }
    }
    WriteBytes(p, b);
    refused += ReadAndAppend(p, round, 5) > 0;
  }
  RecordProperty("refused", refused);
  EXPECT_GT(refused, 0);
}

// A small database whose structures the cases below damage one at a time.
class JetDaoCorrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    good_ = dir_.File("good.mdb");
    auto db = jet::Database::Create(good_, {TableSpec{u"T", {{u"N", ColumnType::Long}, {u"S", ColumnType::Text, 30},
                                                              {u"O", ColumnType::Ole}}}});
    Table* t = db->GetTable(u"T");
    for (int i = 0; i < 50; ++i) t->Append({int64_t(i), std::u16string(u"text"), Bytes(i == 7 ? 10000 : 20, 1)});
    db->Close();
    bytes_ = ReadBytes(good_);
  }
  static constexpr size_t kTableDef = 3 * kPageSize;  // the user table's definition page
  static constexpr size_t kColumn0 = kTableDef + 63;  // its first column entry (N)
  size_t FirstDataPage() const {
    for (size_t pg = 3; pg < bytes_.size() / kPageSize; ++pg)
      if (bytes_[pg * kPageSize] == 1 && Get32(&bytes_[pg * kPageSize + 4]) == 3) return pg * kPageSize;
    return 0;
  }
  // The page holding the chained value's first part.
  size_t ChainStart() const {
    for (size_t pg = 3; pg < bytes_.size() / kPageSize; ++pg) {
      const uint8_t* p = &bytes_[pg * kPageSize];
      if (std::memcmp(p + 4, "LVAL", 4) == 0 && Get16(p + 12) == 1 && Get32(p + Get16(p + 14)) != 0) return pg * kPageSize;
    }
    return 0;
  }
  std::string Damaged(const std::string& name, const std::function<void(std::vector<uint8_t>&)>& damage) {
    auto b = bytes_;
    damage(b);
    std::string p = dir_.File(name);
    WriteBytes(p, b);
    return p;
  }
  // The DAO number of the first failing call: open, open the table, read row `row`'s fields.
  LONG FirstError(const std::string& path, int row = 0) {
    std::unique_ptr<Database> db;
    if (HRESULT hr = DBEngine::OpenDatabase(ToU16(path), &db); FAILED(hr)) return DaoNumber(hr);
    std::unique_ptr<Recordset> rs;
    if (HRESULT hr = db->OpenRecordset(u"T", &rs); FAILED(hr)) return DaoNumber(hr);
    if (HRESULT hr = rs->MoveFirst(); FAILED(hr)) return DaoNumber(hr);
    for (int i = 0; i < row; ++i) rs->MoveNext();
    for (LONG i = 0; i < rs->FieldCount(); ++i) {
      Var v;
      if (HRESULT hr = rs->Fields(i)->GetValue(&v.v); FAILED(hr)) return DaoNumber(hr);
    }
    return 0;
  }
  TempDir dir_;
  std::string good_;
  std::vector<uint8_t> bytes_;
};

TEST_F(JetDaoCorrupt, EachCheckGivesItsError) {
  ASSERT_EQ(FirstError(good_, 7), 0);
  size_t data = FirstDataPage(), chain = ChainStart();
  ASSERT_NE(data, 0u);
  ASSERT_NE(chain, 0u);
  size_t firstRow = data + (Get16(&bytes_[data + 14]) & 0x1FFF);
  size_t chainRow = chain + Get16(&bytes_[chain + 14]);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    int row;
    LONG error;
  };
  const Case cases[] = {
      {"no header", [](auto& b) { b[4] = 'X'; }, 0, kErrUnrecognizedFormat},
      {"cut after the catalog", [](auto& b) { b.resize(3 * kPageSize); }, 0, kErrCannotOpen},
      {"definition chained to itself", [](auto& b) { Put32(&b[kTableDef + 4], 3); }, 0, kErrCannotOpen},
      {"usage map pointer past the end", [](auto& b) { Put32(&b[kTableDef + 55], 0x7FFFFF00); }, 0, kErrCannotOpen},
      {"number column no longer fixed", [](auto& b) { b[kColumn0 + 15] &= 0xFE; }, 0, kErrCannotOpen},
      {"number column of the wrong width", [](auto& b) { Put16(&b[kColumn0 + 23], 2); }, 0, kErrCannotOpen},
      {"row offset inside the page header", [&](auto& b) { Put16(&b[data + 14], 5); }, 0, kErrCannotOpen},
      {"data page row count past the page", [&](auto& b) { Put16(&b[data + 12], 0xFFFF); }, 0, kErrCannotOpen},
      {"row column count past the row", [&](auto& b) { Put16(&b[firstRow], 0xFFFF); }, 0, kErrCannotOpen},
      {"long value chain past the end", [&](auto& b) { Put32(&b[chainRow], 0x00FFFF00); }, 7, kErrCannotOpen},
      {"long value chain loops", [&](auto& b) { Put32(&b[chainRow], uint32_t(chain / kPageSize) << 8); }, 7, kErrCannotOpen},
  };
  for (const Case& c : cases) {
    std::string p = Damaged(std::string(c.name) + ".mdb", c.damage);
    EXPECT_EQ(FirstError(p, c.row), c.error) << c.name;
    if (c.error == kErrCannotOpen) {
      EXPECT_NE(ToU8(LastError().description).find(p), std::string::npos) << c.name << ": names the file";
    }
  }
}

}  // namespace
}  // namespace zy::jet::dao
