// The per-user peer of message_backup_bench: started in the export program's place (same launcher,
// same arguments "-u <alias> <folder>"), it does the database work the export does for one user
// with the SQLite C API: the user query and the user's record, the mailbox map row, the mailbox
// login row and its mounted check, the inbox's id and the inbox listing. It writes no message file
// (the users it is compared on have none) and prints the rows it read.
//
// Built as message_backup_floor (ZY_BENCH_FLOOR_LOGIN) it is linked against the export program's
// libraries, which load and start as they do for the export, and before its queries it does what
// the export must do to be let in: it reads the database login from the credential store and has it
// checked as the database server checks it (the testbed's server does so in the client's process).
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef ZY_BENCH_FLOOR_LOGIN
#include <dlfcn.h>

#include <filesystem>

#include "platform/ado/logins.h"
#include "security/wyencrypt/wyencrypt.h"
#endif

namespace {

#ifdef ZY_BENCH_FLOOR_LOGIN
// The credential store beside this program, as an installed program loads it; the login it holds,
// checked.
bool LogIn(const std::string& instance) {
  const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  void* library = dlopen((folder / "libWyEncrypt.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  auto get = library != nullptr ? reinterpret_cast<PFN_GetDbCredentials>(dlsym(library, "GetDbCredentials")) : nullptr;
  WCHAR user[256] = {}, password[256] = {};
  DWORD userChars = 255, passwordChars = 255;
  if (get == nullptr || FAILED(get(user, &userChars, password, &passwordChars))) return false;
  return zy::ado::CheckSqlLogin(instance, user, password);
}
#endif

// The store views call it when the store is unmounted.
void Raise(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_error(ctx, "raised", -1); }

sqlite3* Open(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::exit(2);
  }
  sqlite3_create_function(db, "zy_raise", 2, SQLITE_UTF8, nullptr, Raise, nullptr, nullptr);
  return db;
}

// Runs `sql` with the text parameters; `onRow` sees each row. Returns the rows read.
template <typename F>
int Rows(sqlite3* db, const char* sql, std::initializer_list<const std::string*> params, F onRow) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
    std::exit(2);
  }
  int i = 1;
  for (const std::string* p : params) sqlite3_bind_text(st, i++, p->c_str(), static_cast<int>(p->size()), SQLITE_STATIC);
  int n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    onRow(st);
    ++n;
  }
  sqlite3_finalize(st);
  return n;
}

std::string Text(sqlite3_stmt* st, int c) {
  const unsigned char* t = sqlite3_column_text(st, c);
  return t != nullptr ? reinterpret_cast<const char*>(t) : "";
}

std::string Braced(std::string id) {
  if (id.size() == 36) id = "{" + id + "}";
  for (char& ch : id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return id;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], "-u") != 0) return 1;
  const char* root = std::getenv("ZY_MACHINE_ROOT");
  if (root == nullptr) return 1;
  const std::string instance = std::string(root) + "/sql/QUORVELORVANE/";
  const std::string alias = argv[2];
#ifdef ZY_BENCH_FLOOR_LOGIN
  if (!LogIn(instance)) {
    std::fprintf(stderr, "login failed\n");
    return 2;
  }
#endif

  sqlite3* dir = Open(instance + "OrvaneDirDb.sqlite");
  std::string user;
  Rows(dir, "SELECT ObjectId, alias FROM vw_Subscriber WHERE alias = ?", {&alias}, [&](sqlite3_stmt* st) {
    if (user.empty() || Text(st, 1) == alias) user = Text(st, 0);
  });
  int read = Rows(dir, "SELECT * FROM vw_Subscriber WHERE ObjectId = ?", {&user}, [](sqlite3_stmt* st) {
    for (int c = 0; c < sqlite3_column_count(st); ++c) sqlite3_column_text(st, c);
  });
  std::string mailbox, store;
  read += Rows(dir,
               "select MailboxId, MailboxStoreType, MailServer, ServiceAlias, ServicePassword, MailboxPassword,"
               " RequiredSecurity, IsPrimary, MailStoreMounted, MailDatabase from vw_UserMailboxMap where UserObjectId=?",
               {&user}, [&](sqlite3_stmt* st) {
                 if (sqlite3_column_int(st, 7) == 1) {
                   mailbox = Braced(Text(st, 0));
                   store = Text(st, 9);
                 }
               });
  sqlite3_close(dir);
  if (store.empty()) {
    std::printf("no mailbox\n");
    return 0;
  }

  sqlite3* db = Open(instance + store + ".sqlite");
  read += Rows(db, "SELECT Description, Mounted FROM vw_Mailbox WHERE MailboxObjectId = (?)", {&mailbox},
               [](sqlite3_stmt* st) { sqlite3_column_text(st, 0); });
  read += Rows(db, "SELECT Mounted FROM vw_Mailbox WHERE MailboxObjectId = (?)", {&mailbox}, [](sqlite3_stmt*) {});
  const std::string inboxName = "INBOX";
  std::string inbox;
  read += Rows(db, "SELECT FolderObjectId FROM vw_Folder where MailboxObjectId = (?) AND Name = (?)", {&mailbox, &inboxName},
               [&](sqlite3_stmt* st) { inbox = Text(st, 0); });
  const int listed = Rows(db,
                          "SELECT MessageObjectId, Uid, Type, Seen, Secure, Subject, Sender, ArrivalTime FROM vw_Message"
                          " WHERE FolderObjectId = (?) AND Deleted = 0 AND Uid >= 0 ORDER BY ArrivalTime ASC"
                          " LIMIT 2147483647",
                          {&inbox}, [](sqlite3_stmt* st) {
                            for (int c = 0; c < 8; ++c) sqlite3_column_text(st, c);
                          });
  sqlite3_close(db);
  std::printf("%d rows, %d messages listed\n", read, listed);
  return 0;
}
