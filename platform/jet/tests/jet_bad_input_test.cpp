// Damaged and foreign files give a clear error, never a crash or an endless loop.
#include <gtest/gtest.h>

#include <random>

#include "platform/jet/internal/bytes.h"
#include "platform/jet/internal/page_file.h"
#include "platform/jet/database.h"
#include "platform/jet/tests/jet_test_util.h"

namespace zy::jet {
namespace {


// Opens the file and reads every row of every table.
void ReadAll(const std::string& path) {
  auto db = Database::Open(path);
  for (auto& name : db->TableNames()) {
    Table* t = db->GetTable(name);
    for (RowId id : t->Rows()) t->Read(id);
  }
}

ErrorCode CodeOf(const std::string& path) {
  try {
    ReadAll(path);
  } catch (const JetError& e) {
    return e.code();
  }
  return ErrorCode::Io;  // marks "no error"; no case below expects Io
}

class JetBadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    good_ = dir_.File("good.mdb");
    auto db = Database::Create(good_, {TableSpec{u"T", {{u"N", ColumnType::Long}, {u"S", ColumnType::Text, 30},
                                                         {u"O", ColumnType::Ole}}}});
    Table* t = db->GetTable(u"T");
    for (int i = 0; i < 50; ++i) t->Append({int64_t(i), std::u16string(u"text"), Bytes(i == 7 ? 10000 : 20, 1)});
    db->Close();
    bytes_ = testing::ReadBytes(good_);
  }
  // The page of the first table definition after the catalog's.
  size_t UserTableDef() const { return 3 * kPageSize; }
  testing::TempDir dir_;
  std::string good_;
  std::vector<uint8_t> bytes_;
};

TEST_F(JetBadInput, ForeignAndTruncatedFiles) {
  struct Case { std::string name; std::vector<uint8_t> content; ErrorCode code; };
  std::vector<uint8_t> text(5000, 'a');
  std::vector<Case> cases = {
      {"empty", {}, ErrorCode::NotJet},
      {"text", text, ErrorCode::NotJet},
      {"header only", std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + kPageSize), ErrorCode::Corrupt},
      {"three pages", std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + 3 * kPageSize), ErrorCode::Corrupt},
      {"half", std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + long(bytes_.size() / 2)), ErrorCode::Corrupt},
  };
  for (auto& c : cases) {
    std::string p = dir_.File(c.name + ".mdb");
    testing::WriteBytes(p, c.content);
    EXPECT_EQ(CodeOf(p), c.code) << c.name;
  }
  EXPECT_EQ(CodeOf(dir_.File("missing.mdb")), ErrorCode::NotFound);
}

TEST_F(JetBadInput, PointersOutOfRangeAndLoops) {
  auto patched = [&](const std::string& name, size_t at, uint32_t value) {
    auto b = bytes_;
    Put32(b.data() + at, value);
    std::string p = dir_.File(name);
    testing::WriteBytes(p, b);
    return p;
  };
  // Usage map pointer of the table definition.
  EXPECT_EQ(CodeOf(patched("map.mdb", UserTableDef() + 55, 0x7FFFFF00)), ErrorCode::Corrupt);
  // Table definition chained to itself.
  EXPECT_EQ(CodeOf(patched("tdef.mdb", UserTableDef() + 4, 3)), ErrorCode::Corrupt);
  // A long-value chain that points past the end, and one that loops.
  size_t lval = 0;
  for (size_t pg = 3; pg < bytes_.size() / kPageSize && !lval; ++pg)
    if (std::memcmp(bytes_.data() + pg * kPageSize + 4, "LVAL", 4) == 0 && Get16(bytes_.data() + pg * kPageSize + 12) == 1 &&
        Get32(bytes_.data() + pg * kPageSize + (Get16(bytes_.data() + pg * kPageSize + 14))) != 0)
      lval = pg;
  ASSERT_NE(lval, 0u);
  size_t rowAt = lval * kPageSize + Get16(bytes_.data() + lval * kPageSize + 14);
  EXPECT_EQ(CodeOf(patched("far.mdb", rowAt, 0x00FFFF00)), ErrorCode::Corrupt);
  EXPECT_EQ(CodeOf(patched("loop.mdb", rowAt, uint32_t(lval << 8))), ErrorCode::Corrupt);
}

TEST_F(JetBadInput, RandomByteFlipsNeverCrash) {
  std::mt19937 rng(20261214);
  std::string p = dir_.File("fuzz.mdb");
  int refused = 0;
  for (int round = 0; round < 300; ++round) {
    auto b = bytes_;
    int flips = 1 + int(rng() % 16);
    for (int k = 0; k < flips; ++k) {
      // Mostly the structural pages at the start, where damage matters most.
      size_t at = rng() % 4 ? rng() % (6 * kPageSize) : rng() % b.size();
      b[at] = uint8_t(rng());
    }
    testing::WriteBytes(p, b);
    try {
      ReadAll(p);
    } catch (const JetError&) {
      ++refused;
    }
  }
  RecordProperty("refused", refused);
}

}  // namespace
}  // namespace zy::jet
