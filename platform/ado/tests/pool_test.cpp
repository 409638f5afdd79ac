// Session pooling and the statement cache, against real SQLite files of a test instance.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/ado/internal/session_pool.h"
#include "platform/ado/logins.h"
#include "platform/ado/tests/ado_test_util.h"
#include "platform/base/text.h"

namespace zy::ado {
namespace {

using test::AsText;
using test::Catch;
using test::Machine;

class Pooling : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionPool::Instance().SetIdleTime(std::chrono::milliseconds(0));  // nothing left from another test
    SessionPool::Instance().SetIdleTime(std::chrono::seconds(60));
    machine_.MakeDatabase("Dir", "CREATE TABLE T (Id int, Name nvarchar(20)); INSERT INTO T VALUES (1, 'one'), (2, 'two');");
  }
  void TearDown() override { SessionPool::Instance().SetIdleTime(std::chrono::milliseconds(0)); }

  // The first field of the first row of `sql`.
  static std::u16string First(const std::shared_ptr<Connection>& conn, std::u16string_view sql) {
    auto rs = conn->Execute(sql);
    return rs->IsEOF() ? u"<none>" : AsText(rs->Fields().Item(0).Value());
  }
  static LONG Count(const std::shared_ptr<Connection>& conn) {
    return conn->Execute(u"SELECT COUNT(*) FROM T")->Fields().Item(0).Value().lVal;
  }

  Machine machine_;
};

TEST_F(Pooling, AClosedConnectionsSessionServesTheNextWithTheSameTextOnly) {
  auto a = machine_.Open(u"Dir");
  Session* first = &a->session();
  a->Close();
  EXPECT_EQ(SessionPool::Instance().IdleCount(), 1u);
  a->Open(Machine::Text(u"Dir"));
  EXPECT_EQ(&a->session(), first);

  // Never shared: a second open connection with the same text gets a session of its own.
  auto b = machine_.Open(u"Dir");
  EXPECT_NE(&b->session(), first);
  Session* second = &b->session();
  b.reset();  // the destructor hands it back too
  a->Close();
  EXPECT_EQ(SessionPool::Instance().IdleCount(), 2u);
  auto c = machine_.Open(u"Dir");
  auto d = machine_.Open(u"Dir");
  EXPECT_NE(&c->session(), &d->session());
  EXPECT_TRUE((&c->session() == first || &c->session() == second) && (&d->session() == first || &d->session() == second));

  // Another text, another login or another time-out: a session of its own.
  c->Close();
  auto h = Connection::Create();
  Catch([&] { h->Open(Machine::Text(u"Dir"), u"someone", u"pw"); });  // whether that login opens or not
  EXPECT_EQ(SessionPool::Instance().IdleCount(), 1u);
  auto e = Connection::Create();
  e->Open(Machine::Text(u"Dir") + u";Application Name=other");
  EXPECT_NE(&e->session(), first);
  EXPECT_NE(&e->session(), second);
  auto f = Connection::Create();
  f->ConnectionTimeout = 5;
  f->Open(Machine::Text(u"Dir"));
  EXPECT_EQ(SessionPool::Instance().IdleCount(), 1u);  // the idle one was not taken
  auto g = Connection::Create();
  g->ConnectionTimeout = 5;  // as f, the command time-out aside
  g->CommandTimeout = 7;
  g->Open(Machine::Text(u"Dir"));
  EXPECT_EQ(SessionPool::Instance().IdleCount(), 1u);

  // Past the idle time the session is closed.
  SessionPool::Instance().SetIdleTime(std::chrono::milliseconds(0));
  EXPECT_EQ(SessionPool::Instance().IdleCount(), 0u);
}

// Texts opened in turn (a store's and the directory's, as one export does) each get back their own
// pooled session and their own database, however many other texts were opened in between.
TEST_F(Pooling, TextsOpenedInTurnEachGetTheirOwnSessionBack) {
  machine_.MakeDatabase("Store", "CREATE TABLE T (Id int, Name nvarchar(20)); INSERT INTO T VALUES (3, 'three');");
  std::vector<std::u16string> texts = {Machine::Text(u"Dir"), Machine::Text(u"Store")};
  for (int i = 0; i < 6; ++i) texts.push_back(Machine::Text(u"Dir") + u";Application Name=app" + zy::ToU16(std::to_string(i)));
  std::map<std::u16string, Session*> sessions;
  for (int round = 0; round < 3; ++round) {
    for (const auto& text : texts) {
      auto c = Connection::Create();
      c->Open(text);
      if (round > 0) {
        EXPECT_EQ(&c->session(), sessions[text]) << zy::ToU8(text);
      }
      sessions[text] = &c->session();
      EXPECT_EQ(First(c, u"SELECT Name FROM T ORDER BY Id"), text == texts[1] ? u"three" : u"one");
      c->Close();
    }
  }
  EXPECT_EQ(SessionPool::Instance().IdleCount(), texts.size());
}

// A pooled session serves only the login that opened it: the same user with another password, of
// the same length, in the text or as the open's own arguments, is checked afresh and refused.
TEST_F(Pooling, APooledSessionNeverServesAnotherPassword) {
  AddSqlLogin(machine_.instance(), u"orvane", u"right-pw");
  const std::u16string text = u"Provider=SQLOLEDB;Data Source=(local)\\quorvelorvane;Initial Catalog=Dir;UID=orvane";
  auto a = Connection::Create();
  a->Open(text + u";PWD=right-pw");
  a->Close();
  auto b = Connection::Create();
  b->Open(text, u"orvane", u"right-pw");
  b->Close();
  ASSERT_EQ(SessionPool::Instance().IdleCount(), 2u);
  EXPECT_NE(Catch([&] { Connection::Create()->Open(text + u";PWD=wrong-pw"); }).hr, S_OK);
  EXPECT_NE(Catch([&] { Connection::Create()->Open(text, u"orvane", u"wrong-pw"); }).hr, S_OK);
  EXPECT_EQ(SessionPool::Instance().IdleCount(), 2u);  // neither was taken
  auto c = Connection::Create();
  c->Open(text + u";PWD=right-pw");
  EXPECT_EQ(SessionPool::Instance().IdleCount(), 1u);  // the right one still is
}

TEST_F(Pooling, APooledSessionIsResetAndHoldsNoLock) {
  auto a = machine_.Open(u"Dir");
  a->BeginTrans();
  a->Execute(u"INSERT INTO T VALUES (3, 'three')");
  a->Execute(u"CREATE TEMP TABLE Scratch (x int)");
  a->Execute(u"CREATE TEMP VIEW ScratchView AS SELECT 1 AS y");
  a->Close();  // the open transaction is rolled back, not kept

  // Another connection writes at once: the idle session holds no lock.
  auto other = Connection::Create();
  other->Open(Machine::Text(u"Dir") + u";Application Name=writer");
  other->CommandTimeout = 1;
  other->Execute(u"INSERT INTO T VALUES (4, 'four')");
  EXPECT_EQ(Count(other), 3);

  a->Open(Machine::Text(u"Dir"));
  EXPECT_EQ(Count(a), 3);
  EXPECT_EQ(Catch([&] { a->Execute(u"SELECT * FROM Scratch"); }).native, native::kInvalidObject);
  EXPECT_EQ(Catch([&] { a->Execute(u"SELECT * FROM ScratchView"); }).native, native::kInvalidObject);
  EXPECT_EQ(Catch([&] { a->CommitTrans(); }).hr, E_FAIL);  // no transaction is left open
  EXPECT_EQ(First(a, u"SELECT CAST(@@IDENTITY AS nvarchar(10))"), u"0");
  a->BeginTrans();
  a->Execute(u"DELETE FROM T WHERE Id = 4");
  a->CommitTrans();
  EXPECT_EQ(Count(other), 2);
}

TEST_F(Pooling, ADatabaseFileReplacedOnDiskIsNeverServedFromAStaleSession) {
  auto a = machine_.Open(u"Dir");
  machine_.MakeDatabase("Other", "CREATE TABLE O (v nvarchar(10)); INSERT INTO O VALUES ('old');");
  EXPECT_EQ(First(a, u"SELECT v FROM Other.dbo.O"), u"old");  // attached on demand
  a->Close();

  // An attached database replaced: the session is not reused.
  const auto dir = machine_.instance();
  machine_.MakeDatabase("Next", "CREATE TABLE O (v nvarchar(10)); INSERT INTO O VALUES ('new');");
  std::filesystem::rename(dir / "Next.sqlite", dir / "Other.sqlite");
  a->Open(Machine::Text(u"Dir"));
  EXPECT_EQ(First(a, u"SELECT v FROM Other.dbo.O"), u"new");
  const uint64_t kept = a->session().generation();  // the session is freed once dropped
  a->Close();

  // The database itself replaced.
  machine_.MakeDatabase("Next", "CREATE TABLE T (Id int, Name nvarchar(20)); INSERT INTO T VALUES (9, 'nine');");
  std::filesystem::rename(dir / "Next.sqlite", dir / "Dir.sqlite");
  a->Open(Machine::Text(u"Dir"));
  EXPECT_NE(a->session().generation(), kept);
  EXPECT_EQ(First(a, u"SELECT Name FROM T"), u"nine");
  a->Close();

  // Removed: the open fails as it does without a pool.
  std::filesystem::remove(dir / "Dir.sqlite");
  EXPECT_EQ(Catch([&] { a->Open(Machine::Text(u"Dir")); }).native, native::kCannotOpenDatabase);
}

TEST_F(Pooling, ASessionARecordsetStillReadsIsNotPooled) {
  auto a = machine_.Open(u"Dir");
  auto rs = a->Execute(u"SELECT Name FROM T ORDER BY Id");  // forward-only: reads as it moves
  const uint64_t first = a->session().generation();
  a->Close();
  EXPECT_EQ(SessionPool::Instance().IdleCount(), 0u);
  auto b = machine_.Open(u"Dir");
  EXPECT_NE(b->session().generation(), first);
  b->Execute(u"SELECT Name FROM T");
  EXPECT_EQ(AsText(rs->Fields().Item(0).Value()), u"one");
  rs->MoveNext();
  EXPECT_EQ(AsText(rs->Fields().Item(0).Value()), u"two");

  // A recordset on a connection text of its own hands the session back when it goes.
  auto own = Recordset::Create();
  own->Open(u"SELECT Name FROM T", Machine::Text(u"Dir"), adOpenKeyset, adLockReadOnly);
  EXPECT_EQ(own->RecordCount(), 2);
  own->Close();
  own.reset();
  EXPECT_EQ(SessionPool::Instance().IdleCount(), 1u);
}

TEST_F(Pooling, ThreadsOpeningTheSameTextEachGetTheirOwnSession) {
  constexpr int kThreads = 4, kRounds = 60;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        try {
          auto conn = Connection::Create();
          conn->Open(Machine::Text(u"Dir"));
          // Each thread's own temporary table: a shared session would see another's.
          conn->Execute(u"CREATE TEMP TABLE Mine (t int)");
          conn->Execute(zy::ToU16("INSERT INTO Mine VALUES (" + std::to_string(t) + ")"));
          auto rs = conn->Execute(u"SELECT COUNT(*), MIN(t) FROM Mine");
          if (rs->Fields().Item(0).Value().lVal != 1 || rs->Fields().Item(1).Value().lVal != t) ++wrong;
          rs->Close();
          if (r % 2) conn->Close();  // or the destructor hands it back
        } catch (const ComError&) {
          ++wrong;
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(SessionPool::Instance().IdleCount(), static_cast<size_t>(kThreads));
}

TEST_F(Pooling, CachedStatementsTakeFreshValuesAndFollowTheSchema) {
  auto conn = machine_.Open(u"Dir");
  auto cmd = Command::Create();
  cmd->ActiveConnection = conn;
  cmd->CommandText = u"SELECT Name FROM T WHERE Id = ?";
  auto p = cmd->CreateParameter(u"", adInteger, adParamInput);
  cmd->Parameters().Append(p);
  for (LONG id : {1, 2, 1, 7}) {
    VARIANT v = test::I4(id);
    p->SetValue(v);
    auto rs = cmd->Execute();
    EXPECT_EQ(rs->IsEOF() ? u"<none>" : AsText(rs->Fields().Item(0).Value()), id == 1 ? u"one" : id == 2 ? u"two" : u"<none>");
  }
  // The same text open twice at once: two statements, each at its own row.
  auto r1 = conn->Execute(u"SELECT Name FROM T ORDER BY Id");
  auto r2 = conn->Execute(u"SELECT Name FROM T ORDER BY Id");
  r1->MoveNext();
  EXPECT_EQ(AsText(r1->Fields().Item(0).Value()), u"two");
  EXPECT_EQ(AsText(r2->Fields().Item(0).Value()), u"one");
  r1->Close();
  r2->Close();
  // A cached statement sees a changed table.
  conn->Execute(u"ALTER TABLE T ADD COLUMN Extra int");
  auto all = conn->Execute(u"SELECT * FROM T ORDER BY Id");
  EXPECT_EQ(all->Fields().Count(), 3);
  // A failed statement leaves the cache usable.
  EXPECT_NE(Catch([&] { conn->Execute(u"INSERT INTO T (Id, Name) VALUES (1, NULL, 3)"); }).hr, S_OK);
  EXPECT_EQ(First(conn, u"SELECT Name FROM T ORDER BY Id"), u"one");
  // Many different texts: the cache stays bounded and every one still runs.
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(conn->Execute(zy::ToU16("SELECT " + std::to_string(i) + " AS n"))->Fields().Item(0).Value().lVal, i);
}

TEST_F(Pooling, ACachedStatementsColumnTypesFollowASchemaChange) {
  auto conn = machine_.Open(u"Dir");
  const std::u16string sql = u"SELECT * FROM T WHERE Id = 1";
  auto typeOfId = [&] {
    auto rs = conn->Execute(sql);
    const VARTYPE vt = rs->Fields().Item(0).Value().vt;
    rs->Close();
    return vt;
  };
  EXPECT_EQ(typeOfId(), VT_I4);
  EXPECT_EQ(typeOfId(), VT_I4);  // described once, for the cached statement
  conn->Execute(u"DROP TABLE T");
  conn->Execute(u"CREATE TABLE T (Id smallint, Name nvarchar(20))");
  conn->Execute(u"INSERT INTO T VALUES (1, 'one')");
  EXPECT_EQ(typeOfId(), VT_I2);
}

}  // namespace
}  // namespace zy::ado
