/*
 * Runs the statement holder against an in-memory database that each test gets afresh. The tests
 * cover binding and reading, failed statements, moves, release and borrowing. Ownership is checked
 * by counting the statements the connection still has, and again at the end, when closing it must
 * succeed.
 */
#include "support/sqlite_stmt.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class SqliteStmtTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db_, "CREATE TABLE t (i INTEGER, d REAL, s TEXT, b BLOB)", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  // sqlite3_close returns SQLITE_BUSY while a statement is unfinalized. The holders are locals of
  // the test body, so they are gone before this runs.
  void TearDown() override { EXPECT_EQ(sqlite3_close(db_), SQLITE_OK) << "a statement was left unfinalized"; }
  int Live() const {
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s; s = sqlite3_next_stmt(db_, s)) ++n;
    return n;
  }
  sqlite3* db_ = nullptr;
};

TEST_F(SqliteStmtTest, BindsStepsAndReadsBackEveryKind) {
  zy::sql::Stmt ins(db_, "INSERT INTO t VALUES (?1, ?2, ?3, ?4)");
  ASSERT_TRUE(ins.ok());
  // The length is given because a plain literal would end at the NUL; reading back must yield all
  // three bytes.
  const std::string withNul("a\0b", 3);
  const uint8_t bytes[] = {0, 1, 255};
  ASSERT_TRUE(ins.bind(1, int64_t{1} << 40).bindDouble(2, 2.5).bind(3, withNul).bindBlob(4, bytes, 3).run());
  ins.reset();  // unbinds: the second row is all NULL but for an empty blob
  ASSERT_TRUE(ins.bindBlob(4, nullptr, 0).run());

  zy::sql::Stmt sel(db_, "SELECT i, d, s, b FROM t ORDER BY rowid");
  ASSERT_TRUE(sel.step());
  EXPECT_EQ(sel.columns(), 4);
  EXPECT_EQ(sel.i64(0), int64_t{1} << 40);
  EXPECT_EQ(sel.dbl(1), 2.5);
  EXPECT_EQ(sel.text(2), withNul);
  EXPECT_EQ(sel.blob(3), (std::vector<uint8_t>{0, 1, 255}));
  ASSERT_TRUE(sel.step());
  EXPECT_TRUE(sel.isNull(0));
  EXPECT_EQ(sel.text(2), "");
  EXPECT_FALSE(sel.isNull(3));  // an empty blob is not NULL
  EXPECT_TRUE(sel.blob(3).empty());
  EXPECT_FALSE(sel.step());
  EXPECT_EQ(sel.rc(), SQLITE_DONE);
}

TEST_F(SqliteStmtTest, FailuresShowInOkAndRc) {
  zy::sql::Stmt bad(db_, "SELEC 1");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.rc(), SQLITE_ERROR);
  EXPECT_FALSE(bad);
  EXPECT_FALSE(bad.bind(1, int64_t{1}).step());  // harmless on a failed statement

  ASSERT_EQ(sqlite3_exec(db_, "CREATE TABLE u (k INTEGER PRIMARY KEY)", nullptr, nullptr, nullptr), SQLITE_OK);
  zy::sql::Stmt dup(db_, "INSERT INTO u VALUES (1), (1)");
  EXPECT_FALSE(dup.run());
  EXPECT_EQ(dup.rc(), SQLITE_CONSTRAINT);
}

TEST_F(SqliteStmtTest, OwnershipMovesAndIsGivenUpOnce) {
  {
    zy::sql::Stmt a(db_, "SELECT 1");
    zy::sql::Stmt b(std::move(a));
    EXPECT_EQ(a.get(), nullptr);
    zy::sql::Stmt c(db_, "SELECT 2");
    c = std::move(b);  // finalizes the statement c held
    EXPECT_EQ(Live(), 1);
    ASSERT_TRUE(c.step());
    EXPECT_EQ(c.i64(0), 1);
  }
  EXPECT_EQ(Live(), 0);

  // The temporary holder dies at the end of this line with a null statement, so raw stays alive
  // until a new holder finalizes it.
  sqlite3_stmt* raw = zy::sql::Stmt(db_, "SELECT 3").release();
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(Live(), 1);
  { zy::sql::Stmt adopted(raw); }
  EXPECT_EQ(Live(), 0);
}

// A holder over a statement that a cache keeps.
class Borrowed : public zy::sql::Stmt {
 public:
  // Makes the protected borrowing constructor reachable; it clears owned_, so the destructor
  // leaves the statement alone.
  Borrowed(sqlite3* db, sqlite3_stmt* s) : Stmt(db, s) {}
};

TEST_F(SqliteStmtTest, ABorrowedStatementStaysWithItsOwner) {
  zy::sql::Stmt owner(db_, "SELECT 4");
  {
    Borrowed b(db_, owner.get());
    ASSERT_TRUE(b.ok());
    ASSERT_TRUE(b.step());
    EXPECT_EQ(b.i64(0), 4);
  }
  EXPECT_EQ(Live(), 1);
  // The borrower stepped this same statement, which still stands on its row; the reset lets the
  // owner run it from the start.
  owner.reset();
  ASSERT_TRUE(owner.step());
}

}  // namespace
