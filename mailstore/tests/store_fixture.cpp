/*
 * Gives the tests of one process a shared server root with SQLite databases, a content server on
 * top of it, and direct SQL access to what the store holds. Server() builds the root on first use,
 * and Content() calls it, so tests may ask for either first. Rows opens a read-only connection for
 * each call, and One, Calls and Mailboxes shape its result; Exec opens a writable one for changes.
 * A statement that SQLite refuses is thrown as runtime_error, which fails the test that sent it.
 */
#include "mailstore/tests/store_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "diagnostics/logger/qeloggerdll.h"
#include "mailstore/db/zymal_db.h"
#include "mailstore/zymal_variant.h"
#include "platform/ado/logins.h"
#include "platform/base/text.h"
#include "settings/settara_cache.h"

namespace zymaltest {
namespace {

std::unique_ptr<zy::testbed::TempServer> MakeServer() {
  auto server = std::make_unique<zy::testbed::TempServer>(zy::testbed::ServerOptions{8, 1, false});
  server->SetAsMachineRoot();
  zy::ado::AddSqlLogin(server->layout().instanceFolder, kAccount, kPassword);
  for (const char* db : {"OrvaneMbxDb1", "OrvaneMbxDb2", "OrvaneMbxDb3", "OrvaneDirDb"}) {
    sqlite3* raw = nullptr;
    const std::string file = (server->layout().instanceFolder / (std::string(db) + ".sqlite")).string();
    sqlite3_open(file.c_str(), &raw);
    // Created in each database, because Calls and ClearCalls take the database by name and expect
    // the table there.
    sqlite3_exec(raw, "CREATE TABLE zy_procedure_calls(name TEXT, parameters TEXT)", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
  }
  return server;
}

// By the machine root, so that a child process run inside the server's root reads it too.
std::string File(const std::string& database) {
  const char* root = std::getenv("ZY_MACHINE_ROOT");
  if (root == nullptr) root = Server().root().c_str();
  return std::string(root) + "/sql/QUORVELORVANE/" + database + ".sqlite";
}

}  // namespace

// The root goes at exit: the logger's background thread, which reads the root's registry on its
// rounds, is stopped first (the body runs before the member goes), so no round meets a removed root.
struct HeldServer {
  std::unique_ptr<zy::testbed::TempServer> server = MakeServer();
  ~HeldServer() { CQeLoggerDLL().StopBackgroundThread(); }
};

const zy::testbed::TempServer& Server() {
  // Built once, on the first call, even when threads race for it, and destroyed at exit.
  static const HeldServer held;
  return *held.server;
}

namespace {
std::unique_ptr<zy::testbed::ContentServer>& ContentHolder() {
  // The holder is allocated and never freed, so no static destructor stops the content server at
  // exit, when the order against Server()'s root would matter. StopContent empties it after the
  // last test, while the root still stands.
  static auto* const holder = new std::unique_ptr<zy::testbed::ContentServer>;
  return *holder;
}
struct StopContent : ::testing::Environment {
  // If no test asked for the content server the pointer is empty and the reset does nothing.
  void TearDown() override { ContentHolder().reset(); }
};
[[maybe_unused]] auto* const kStopContent = ::testing::AddGlobalTestEnvironment(new StopContent);
}  // namespace

zy::testbed::ContentServer& Content() {
  static std::once_flag once;
  // The start happens once only: after TearDown has emptied the holder, call_once does not fill it
  // again, so Content() must not be called from then on.
  std::call_once(once, [] {
    ContentHolder() = std::make_unique<zy::testbed::ContentServer>(Server().root(), zy::ToU8(kAccount), zy::ToU8(kPassword));
  });
  return *ContentHolder();
}

std::vector<std::vector<std::string>> Rows(const std::string& database, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(File(database).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when the open fails, and it must be closed too; a
    // null handle is accepted.
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + database);
  }
  // Closes the connection on each way out, the throw below included; the error text is copied into
  // the exception before that.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> hold(db, sqlite3_close);
  // The store's views name the provider's zy_raise; here they are read whatever the mount state.
  sqlite3_create_function_v2(db, "zy_raise", 2, SQLITE_UTF8, nullptr,
                             [](sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_int(ctx, 1); }, nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error("bad test query: " + std::string(sqlite3_errmsg(db)));
  std::vector<std::vector<std::string>> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const auto* t = sqlite3_column_text(stmt, c);
      row.push_back(t != nullptr ? reinterpret_cast<const char*>(t) : "<NULL>");
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

std::string One(const std::string& database, const std::string& sql) {
  const auto rows = Rows(database, sql);
  return rows.empty() || rows[0].empty() ? std::string("<none>") : rows[0][0];
}

void Exec(const std::string& database, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(File(database).c_str(), &db);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> hold(db, sqlite3_close);
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // The message is SQLite's own allocation, so it is copied and freed before the throw.
    const std::string text = error != nullptr ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error("test statement failed: " + text);
  }
}

std::vector<std::string> Calls(const std::string& database, const std::string& procedure) {
  std::vector<std::string> out;
  for (const auto& row : Rows(database, "SELECT parameters FROM zy_procedure_calls WHERE name = '" + procedure + "' ORDER BY rowid"))
    out.push_back(row[0]);
  return out;
}

void ClearCalls(const std::string& database) { Exec(database, "DELETE FROM zy_procedure_calls"); }

namespace {
constexpr const char* kPrefixNode = "System.SystemSetup.TUIStreamServerVirtualRoot";
void RenamePrefixNode(const std::string& from, const std::string& to) {
  // The row changes before the cache entries go, so a lookup in between cannot bring the old state
  // back to stay. Both names are dropped because the helper runs in both directions: `from` is the
  // real name on the way in, `to` on the way back.
  Exec("OrvaneDirDb", "UPDATE tbl_Configuration SET FullName = '" + to + "' WHERE FullName = '" + from + "'");
  CConfigNodeCache::Instance().RemoveAnyCase(zy::ToU16(from));
  CConfigNodeCache::Instance().RemoveAnyCase(zy::ToU16(to));
}
}  // namespace

// Scopes of this type must not nest: the inner constructor would find no row to rename, and the
// inner destructor would put the real name back while the outer scope still counts on its absence.
UnreadableContentPrefix::UnreadableContentPrefix() { RenamePrefixNode(kPrefixNode, std::string(kPrefixNode) + "Gone"); }
UnreadableContentPrefix::~UnreadableContentPrefix() { RenamePrefixNode(std::string(kPrefixNode) + "Gone", kPrefixNode); }

std::vector<std::string> Mailboxes(const std::string& store) {
  std::vector<std::string> out;
  for (const auto& row : Rows("OrvaneDirDb",
                              "SELECT '{' || upper(m.MailboxId) || '}' FROM tbl_Mailbox m JOIN tbl_MailboxStore s ON "
                              "s.ObjectId = m.MailboxStoreObjectId WHERE m.MailboxStoreType = 0 AND s.MailDatabase = '" +
                                  store + "' ORDER BY m.rowid"))
    out.push_back(row[0]);
  return out;
}

CQeVariant Text(const std::string& utf8) { return CQeVariant(zy::ToU16(utf8).c_str()); }

CQeVariant Bytes(const std::string& bracedGuid) {
  CQeVariant out;
  if (FAILED(CZyMalDb::StrGuidToVarGuid(zy::ToU16(bracedGuid).c_str(), -1, &out))) throw std::runtime_error("bad id");
  return out;
}

CQeVariant Array(std::vector<CQeVariant> items) {
  CQeVariant out;
  zy::mal::MakeArray(items, out);
  return out;
}

// Moves the stream: afterwards it stands behind the bytes read, so a caller that goes on with it
// must seek first. An empty stream gives "" without a Read.
std::string Whole(CZyMalStreamHelper& stream) {
  LONG size = 0;
  stream.Size(&size);
  stream.Seek(0);
  std::string all(static_cast<size_t>(size), 0);
  ULONG n = 0;
  if (size > 0) stream.Read(all.data(), static_cast<ULONG>(size), &n);
  return all;
}

}  // namespace zymaltest
