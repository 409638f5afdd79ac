// The mailbox helper's paths the export takes, against the same statements through the SQLite C API
// with prepared statements: listing a 10,000-message inbox with GetMessageInfo, and 1,000 rounds of
// Login, GetMessageAttributes and Logout (a new connection per round on both sides, as the helper
// opens one per call). Target: the helper within 3x of SQLite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "ratio.h"
#include "mailstore/zymal_mailbox.h"
#include "mailstore/zymal_variant.h"
#include "platform/ado/logins.h"
#include "platform/base/text.h"
#include "support/sqlite_stmt.h"
#include "testbed/temp_server.h"

namespace {

constexpr int kMessages = 10000;
constexpr int kRounds = 1000;
// The same name and password are registered by Fixture through AddSqlLogin; change both together
// or the helper's Login fails.
constexpr const char16_t* kCredentials = u"acct:benchuser;pw:Bench-Pw1";
constexpr const char* kMailbox = "{BE0C0000-0000-4000-8000-000000000001}";
constexpr const char* kFolder = "{BE0C0000-0000-4000-8000-0000000000F0}";
// The SELECT lists on the SQLite side name these same columns in this order, so that both sides
// fetch equal data; a change here belongs there too.
const WCHAR* const kColumns[] = {u"MessageObjectId", u"Subject", u"Sender", u"ArrivalTime", u"Seen", u"Type", u"Priority"};
// Passed beside the bare kColumns pointer, which carries no length, so it must equal the number of
// entries in the array.
constexpr int kColumnCount = 7;

// Gives the direct connections a zy_raise that ignores its arguments and returns 1, so SQL that
// names the function can be prepared on them.
void NoRaise(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_int(ctx, 1); }

struct Fixture {
  zy::testbed::TempServer server{zy::testbed::ServerOptions{8, 1, false}};
  std::string store;
  std::string message;  // one message of the big inbox
  Fixture() {
    server.SetAsMachineRoot();
    zy::ado::AddSqlLogin(server.layout().instanceFolder, u"benchuser", u"Bench-Pw1");
    // The file name without its extension is the database name the helper benchmarks hand to
    // Login, so both sides read the same file.
    store = (server.layout().instanceFolder / "OrvaneMbxDb1.sqlite").string();
    sqlite3* db = nullptr;
    sqlite3_open(store.c_str(), &db);
    // One transaction around the whole fill; otherwise each of the 10,000 inserts would commit to
    // disk on its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_exec(db, (std::string("INSERT INTO tbl_Mailbox VALUES ('") + kMailbox + "', 'Bench', 1, 0, 0, 0, -1, -1, -1);"
                      "INSERT INTO tbl_Folder VALUES ('" + kFolder + "', '" + kMailbox + "', 'INBOX', 0, 0, 0)").c_str(),
                 nullptr, nullptr, nullptr);
    {
      // Everything that varies comes from ?3, the Uid. Integer division spreads the arrival times:
      // Uid 10000 gives day 1 + 2, hour 166 % 24 = 22, minute and second 40, so 2025-01-03
      // 22:40:40. The hour wraps within a day (Uid 1439 is 23:59:59, Uid 1440 is 00:00:00 of the
      // same day), so arrival order differs from insertion order and the listing's ORDER BY has
      // real sorting to do. Odd Uids are marked seen.
      zy::sql::Stmt insert(db,
                           "INSERT INTO tbl_Message (MessageObjectId, FolderObjectId, Uid, ByteSize, Subject, Sender, Priority, "
                           "Sensitivity, CallerAni, Type, ArrivalTime, CreationTime, ModificationTime, ReadReceiptRequested, "
                           "DeliveryReceiptRequested, Recent, Seen, Saved, Deleted, Answered, Secure) VALUES (?1, ?2, ?3, 4000, "
                           "'Voice message ' || ?3, 'caller@example.com', 0, 0, '5550100', 2, "
                           "printf('2025-01-%02d %02d:%02d:%02d.000', 1 + ?3 / 3600 % 28, ?3 / 60 % 24, ?3 % 60, ?3 % 60), "
                           "'2025-01-01 00:00:00.000', '2025-01-01 00:00:00.000', 0, 0, 1, ?3 % 2, 0, 0, 0, 0)");
      for (int i = 0; i < kMessages; ++i) {
        char id[40];
        // The offset keeps message ids clear of the mailbox and folder ids: i = 0 ends in
        // 000000100000, i = 9999 in 00000010270F. The 38 characters and the terminator fit the
        // 40-byte buffer.
        std::snprintf(id, sizeof id, "{BE0C0000-0000-4000-8000-%012X}", 0x100000 + i);
        if (i == kMessages / 2) message = id;
        // The buffer is rewritten on each pass, so SQLite is told to take its own copy; the folder
        // id is a constant and needs none.
        sqlite3_bind_text(insert.get(), 1, id, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 2, kFolder, -1, SQLITE_STATIC);
        sqlite3_bind_int(insert.get(), 3, i + 1);
        insert.step();
        // A statement that has been stepped must be reset before it accepts new bindings.
        insert.reset();
      }
    }
    // Comes before the close, which would roll an open transaction back.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
};

// Built on the first call and shared by all the benchmarks, which is why each of them calls it
// ahead of its timed loop.
Fixture& F() {
  static Fixture f;
  return f;
}

sqlite3* Open(const Fixture& f) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(f.store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  // SQL functions belong to one connection, so this is repeated for every open and is part of the
  // timed cost.
  sqlite3_create_function_v2(db, "zy_raise", 2, SQLITE_UTF8, nullptr, &NoRaise, nullptr, nullptr, nullptr);
  return db;
}

// Reads every column of the current row as the helper's VARIANTs would hold it.
size_t ReadRow(sqlite3_stmt* stmt) {
  // The total has no meaning of its own: it adds UTF-16 byte lengths (a 38-character id counts 76)
  // to integer values, so that each column is really fetched.
  size_t n = 0;
  for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
    if (sqlite3_column_type(stmt, c) == SQLITE_TEXT) {
      // Converts the text to UTF-16 in place. The type is asked for first because it is undefined
      // after a conversion.
      sqlite3_column_text16(stmt, c);
      n += static_cast<size_t>(sqlite3_column_bytes16(stmt, c));
    } else {
      n += static_cast<size_t>(sqlite3_column_int64(stmt, c));
    }
  }
  return n;
}

void BM_ListInbox_Helper(benchmark::State& state) {
  F();  // the mailbox is made before the timed rounds
  CQeVariant none, id(zy::ToU16(kMailbox).c_str());
  for (auto _ : state) {
    CZyMalMailboxHelper h;
    if (FAILED(h.Login(kCredentials, id, u"localhost", u"OrvaneMbxDb1"))) state.SkipWithError("login failed");
    CQeVariant rows;
    // The fixture leaves no message deleted, so a correct listing holds all 10,000; a shorter one
    // would make the timing meaningless.
    if (FAILED(h.GetMessageInfo(u"INBOX", 0, none, 0, none, 0x7FFFFFFF, kColumnCount, kColumns, rows)) ||
        zy::mal::Count(rows) != kMessages)
      state.SkipWithError("listing failed");
    h.Logout();
  }
  state.counters["messages"] = kMessages;
}

void BM_ListInbox_Sqlite(benchmark::State& state) {
  Fixture& f = F();
  size_t bytes = 0;
  for (auto _ : state) {
    // Opened inside the loop because the helper's Login is timed as well. The inner block ends the
    // statements' lifetime before sqlite3_close, which refuses a connection that still has
    // unfinalized ones.
    sqlite3* db = Open(f);
    {
      zy::sql::Stmt mailbox(db, "SELECT Description, Mounted FROM vw_Mailbox WHERE MailboxObjectId = ?1");
      sqlite3_bind_text(mailbox.get(), 1, kMailbox, -1, SQLITE_STATIC);
      while (mailbox.step()) bytes += ReadRow(mailbox.get());
      zy::sql::Stmt list(db,
                         "SELECT MessageObjectId, Subject, Sender, ArrivalTime, Seen, Type, Priority FROM vw_Message WHERE "
                         "FolderObjectId = ?1 AND Deleted = 0 AND Uid >= 0 ORDER BY ArrivalTime ASC");
      sqlite3_bind_text(list.get(), 1, kFolder, -1, SQLITE_STATIC);
      int rows = 0;
      while (list.step()) {
        bytes += ReadRow(list.get());
        ++rows;
      }
      if (rows != kMessages) state.SkipWithError("listing failed");
    }
    sqlite3_close(db);
  }
  // Makes the sum count as used, so the compiler cannot drop the reads that feed it.
  benchmark::DoNotOptimize(bytes);
  state.counters["messages"] = kMessages;
}

void BM_LoginAttributesLogout_Helper(benchmark::State& state) {
  Fixture& f = F();
  CQeVariant mailbox(zy::ToU16(kMailbox).c_str()), message(zy::ToU16(f.message).c_str());
  for (auto _ : state) {
    // One benchmark iteration covers all the rounds, so a reported 500 ms means 0.5 ms per round.
    for (int r = 0; r < kRounds; ++r) {
      CZyMalMailboxHelper h;
      CQeVariant values;
      if (FAILED(h.Login(kCredentials, mailbox, u"localhost", u"OrvaneMbxDb1")) ||
          FAILED(h.GetMessageAttributes(u"INBOX", message, kColumnCount, kColumns, values)))
        state.SkipWithError("round failed");
      h.Logout();
    }
  }
  state.counters["rounds"] = kRounds;
}

// The same statements (the login's, the call's mount check and folder id, the attributes) on one
// new connection per round.
void BM_LoginAttributesLogout_Sqlite(benchmark::State& state) {
  Fixture& f = F();
  size_t bytes = 0;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      sqlite3* db = Open(f);
      {
        zy::sql::Stmt login(db, "SELECT Description, Mounted FROM vw_Mailbox WHERE MailboxObjectId = ?1");
        sqlite3_bind_text(login.get(), 1, kMailbox, -1, SQLITE_STATIC);
        while (login.step()) bytes += ReadRow(login.get());
        zy::sql::Stmt mounted(db, "SELECT Mounted FROM vw_Mailbox WHERE MailboxObjectId = ?1");
        sqlite3_bind_text(mounted.get(), 1, kMailbox, -1, SQLITE_STATIC);
        while (mounted.step()) bytes += ReadRow(mounted.get());
        zy::sql::Stmt folder(db, "SELECT FolderObjectId FROM vw_Folder WHERE MailboxObjectId = ?1 AND Name = 'INBOX'");
        sqlite3_bind_text(folder.get(), 1, kMailbox, -1, SQLITE_STATIC);
        while (folder.step()) bytes += ReadRow(folder.get());
        zy::sql::Stmt attrs(db,
                            "SELECT MessageObjectId, Subject, Sender, ArrivalTime, Seen, Type, Priority FROM vw_Message WHERE "
                            "MessageObjectId = ?1 AND FolderObjectId = ?2");
        sqlite3_bind_text(attrs.get(), 1, f.message.c_str(), -1, SQLITE_STATIC);
        // The fixture gave INBOX this very id, so the folder lookup above is run for its cost and
        // its answer is not needed here.
        sqlite3_bind_text(attrs.get(), 2, kFolder, -1, SQLITE_STATIC);
        while (attrs.step()) bytes += ReadRow(attrs.get());
      }
      sqlite3_close(db);
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["rounds"] = kRounds;
}

// Iteration counts are fixed and equal within each pair: 5 listings read 50,000 rows, 3 iterations
// of the login benchmark make 3,000 rounds.
BENCHMARK(BM_ListInbox_Helper)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ListInbox_Sqlite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoginAttributesLogout_Helper)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoginAttributesLogout_Sqlite)->Unit(benchmark::kMillisecond)->Iterations(3);

// Benchmarks are matched by name as strings, so renaming a function above means renaming it here.
// With 3, a helper time of 30 ms against 10 ms sits exactly at the target.
ZY_BENCH_RATIO("BM_ListInbox_Helper", "BM_ListInbox_Sqlite", 3);
ZY_BENCH_RATIO("BM_LoginAttributesLogout_Helper", "BM_LoginAttributesLogout_Sqlite", 3);

}  // namespace
