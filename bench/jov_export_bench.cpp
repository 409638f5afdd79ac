// JovExport writing one user's inbox of 1,000 voice messages (a text part and 50 KB of Base64 audio
// each) from the message store and nginx, against copying the same 1,000 expected files. The time
// the export spends on each of its three kinds of work is shown beside it, each measured alone on
// the same data in the same run: the store's database (per message the two logins and queries of
// a save: its headers, then its body-part rows), HTTP (every content part, one connection each, with
// curl), and writing (each file written beside its name and renamed, then one sync). One pass each.
// Targets: JovExport within 1.3x of its HTTP fetches plus its file writes (BM_Http + BM_Writing);
// the database work within 5x of the same statements prepared once on one SQLite connection
// (BM_DatabaseSqlite). The copy of the expected files is shown for scale.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/qevariant.h"
#include "diagnostics/logger/qeloggerdll.h"
#include "mailstore/zymal_mailbox.h"
#include "platform/ado/logins.h"
#include "platform/base/text.h"
#include "platform/os/os_owners.h"
#include "ratio.h"
#include "security/wyencrypt/wyencrypt.h"
#include "testbed/content_server.h"
#include "testbed/store_messages.h"
#include "testbed/temp_server.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 1000;
constexpr size_t kAudioBytes = 50 * 1024;
constexpr const char16_t* kCredentials = u"acct:benchexport;pw:Bench-Export1";

std::vector<std::string> Query(const fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  std::vector<std::string> out;
  if (sqlite3_open(db.c_str(), &h) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) {
        const auto* t = sqlite3_column_text(st, 0);
        out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return out;
}

// Runs the program to its end; `cpuMs`, when given, gets its processor time (user and system).
int RunProgram(const std::vector<std::string>& args, const std::string& output, double* cpuMs = nullptr) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage usage{};
  if (rc != 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
  if (cpuMs != nullptr)
    *cpuMs += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  return WEXITSTATUS(status);
}

// One user's inbox holding the 1,000 messages alone; their expected files beside.
struct Fixture {
  zy::testbed::TempServer server{zy::testbed::ServerOptions{1, 1, false}};
  std::unique_ptr<zy::testbed::ContentServer> nginx;
  std::string alias, mailbox, store;
  std::vector<zy::testbed::StoredMessage> messages;
  std::vector<std::string> files;  // content parts
  fs::path expected;
  Fixture() {
    server.SetAsMachineRoot();
    zy::ado::AddSqlLogin(server.layout().instanceFolder, u"benchexport", u"Bench-Export1");
    SetDbCredentials(u"benchexport", u"Bench-Export1");
    nginx = std::make_unique<zy::testbed::ContentServer>(server.root(), "benchexport", "Bench-Export1");
    const fs::path dir = server.layout().instanceFolder;
    const std::string from = " FROM vw_UserMailboxMap m JOIN vw_Subscriber s ON s.ObjectID = m.UserObjectId"
                             " WHERE m.IsPrimary = 1 AND m.MailboxStoreType = 0 ORDER BY s.Alias LIMIT 1";
    alias = Query(dir / "OrvaneDirDb.sqlite", "SELECT s.Alias" + from).at(0);
    mailbox = Query(dir / "OrvaneDirDb.sqlite", "SELECT UPPER(m.MailboxId)" + from).at(0);
    if (mailbox.size() == 36) mailbox = "{" + mailbox + "}";
    store = Query(dir / "OrvaneDirDb.sqlite", "SELECT m.MailDatabase" + from).at(0);
    const fs::path db = dir / (store + ".sqlite");
    const std::string folder =
        Query(db, "SELECT FolderObjectId FROM tbl_Folder WHERE Name = 'INBOX' AND MailboxObjectId = '" + mailbox + "'").at(0);
    for (const char* sql : {"DELETE FROM tbl_BodyPart WHERE MessageObjectId IN (SELECT MessageObjectId FROM tbl_Message WHERE FolderObjectId = '%')",
                            "DELETE FROM tbl_EmbeddedMessage WHERE MessageObjectId IN (SELECT MessageObjectId FROM tbl_Message WHERE FolderObjectId = '%')",
                            "DELETE FROM tbl_Message WHERE FolderObjectId = '%'"}) {
      std::string text = sql;
      text.replace(text.find('%'), 1, folder);
      Query(db, text);
    }
    messages = zy::testbed::PutVoiceMessages(server.root(), store, folder, kMessages, kAudioBytes, 17, files);
    expected = server.root() / "expected";
    fs::create_directories(expected);
    for (const auto& m : messages)
      std::ofstream(expected / (alias + "_" + m.id.substr(1, 36) + ".eml"), std::ios::binary)
          << "X-QuorvelOrvane-Status: NEW\r\n" << m.expected;
  }
  // The logger's thread looks at the machine root at each of its passes: it stops before the root goes
  // (the members after this), and the run ends without a line about a root that is not there.
  ~Fixture() { CQeLoggerDLL().StopBackgroundThread(); }
  // An empty folder of that name, with the file system synced: what an earlier benchmark wrote or
  // deleted is on disk before the timing starts, so no side's sync writes back another's files.
  fs::path Fresh(const std::string& name) const {
    const fs::path p = server.root() / name;
    fs::remove_all(p);
    fs::create_directories(p);
    const zy::UniqueFd folder(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::syncfs(folder.get());
    return p;
  }
};
Fixture& F() {
  static Fixture f;
  return f;
}

void BM_JovExport(benchmark::State& state) {
  Fixture& f = F();
  const fs::path out = f.Fresh("out");
  const std::string program = std::string(ZY_STAGE_BIN) + "/JovExport/JovExport";
  double cpuMs = 0;
  for (auto _ : state) {
    if (RunProgram({program, "-u", f.alias, out.string()}, (f.server.root() / "console.txt").string(), &cpuMs) != 0) {
      state.SkipWithError("JovExport failed");
      return;
    }
  }
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    std::ifstream a(e.path(), std::ios::binary), b(f.expected / e.path().filename(), std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(a), {}) != std::string(std::istreambuf_iterator<char>(b), {})) {
      state.SkipWithError(("differs from its expected file: " + e.path().filename().string()).c_str());
      return;
    }
    ++n;
  }
  if (n != kMessages) state.SkipWithError("not every message was written");
  state.counters["msgs/s"] = benchmark::Counter(kMessages, benchmark::Counter::kIsRate);
  state.counters["child_cpu_ms"] = cpuMs;  // the program's own processor time; steadier than the wall clock
}
BENCHMARK(BM_JovExport)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CopyExpected(benchmark::State& state) {
  Fixture& f = F();
  const fs::path out = f.Fresh("copy");
  for (auto _ : state)
    for (const auto& e : fs::directory_iterator(f.expected)) fs::copy_file(e.path(), out / e.path().filename());
  state.counters["msgs/s"] = benchmark::Counter(kMessages, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CopyExpected)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The database work of the saves: per message a login, its headers, a login, its body-part rows.
void BM_Database(benchmark::State& state) {
  Fixture& f = F();
  const std::u16string store = zy::ToU16(f.store);
  CQeVariant mailbox(zy::ToU16(f.mailbox).c_str());
  const WCHAR* headers[] = {u"ByteSize", u"Subject", u"Sender", u"Priority", u"Sensitivity", u"CallerAni", u"Type",
                            u"Recent", u"Seen", u"Deleted", u"Answered", u"ArrivalTime", u"CreationTime"};
  const WCHAR* parts[] = {u"Position", u"AttType", u"Encoding", u"MessageObjectId", u"URI"};
  for (auto _ : state) {
    for (const auto& m : f.messages) {
      CQeVariant id(zy::ToU16(m.id).c_str());
      for (int pass = 0; pass < 2; ++pass) {
        CZyMalMailboxHelper helper;
        if (helper.Login(kCredentials, mailbox, u"localhost", store.c_str()) != S_OK) {
          state.SkipWithError("login failed");
          return;
        }
        CQeVariant rows;
        const HRESULT hr = pass == 0 ? helper.GetMessageAttributes(u"INBOX", id, 13, headers, rows)
                                     : helper.GetAttachmentsInfo(u"INBOX", id, 5, parts, rows);
        if (FAILED(hr)) {
          state.SkipWithError(((pass == 0 ? "headers: " : "parts: ") + std::to_string(hr)).c_str());
          return;
        }
        helper.Logout();
      }
    }
  }
}
BENCHMARK(BM_Database)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The peer of BM_Database: the same statements per message (the login row and the mounted check
// before each query, the inbox's id, the headers; again the login row and the check, the body-part
// rows), prepared once on one connection with the SQLite C API, every column of every row read.
void BM_DatabaseSqlite(benchmark::State& state) {
  Fixture& f = F();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((f.server.layout().instanceFolder / (f.store + ".sqlite")).c_str(), &db, SQLITE_OPEN_READONLY,
                      nullptr) != SQLITE_OK) {
    state.SkipWithError("cannot open the store");
    return;
  }
  // The store's views call it when the store is unmounted.
  sqlite3_create_function(
      db, "zy_raise", 2, SQLITE_UTF8, nullptr, [](sqlite3_context* c, int, sqlite3_value**) { sqlite3_result_error(c, "raised", -1); },
      nullptr, nullptr);
  const char* texts[] = {
      "SELECT Description, Mounted FROM vw_Mailbox WHERE MailboxObjectId = (?)",
      "SELECT Mounted FROM vw_Mailbox WHERE MailboxObjectId = (?)",
      "SELECT FolderObjectId FROM vw_Folder where MailboxObjectId = (?) AND Name = (?)",
      "SELECT ByteSize, Subject, Sender, Priority, Sensitivity, CallerAni, Type, Recent, Seen, Deleted, Answered,"
      " ArrivalTime, CreationTime FROM vw_Message WHERE MessageObjectId = (?) AND FolderObjectId = (?)",
      "SELECT Position,Type,Encoding,Position,FileName,Type FROM vw_BodyPart WHERE MessageObjectId = (?)"
      " ORDER BY SequenceNumber ASC"};
  std::vector<sqlite3_stmt*> st(std::size(texts), nullptr);
  for (size_t i = 0; i < st.size(); ++i)
    if (sqlite3_prepare_v2(db, texts[i], -1, &st[i], nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
      return;
    }
  int64_t rows = 0;
  auto run = [&](sqlite3_stmt* s, std::initializer_list<const std::string*> params) {
    int n = 1;
    for (const std::string* p : params) sqlite3_bind_text(s, n++, p->data(), static_cast<int>(p->size()), SQLITE_STATIC);
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(s); ++c) benchmark::DoNotOptimize(sqlite3_column_text(s, c));
      ++rows;
    }
    sqlite3_reset(s);
  };
  const std::string inboxName = "INBOX";
  std::string folder;
  for (auto _ : state) {
    for (const auto& m : f.messages) {
      run(st[0], {&f.mailbox});
      run(st[1], {&f.mailbox});
      sqlite3_bind_text(st[2], 1, f.mailbox.data(), static_cast<int>(f.mailbox.size()), SQLITE_STATIC);
      sqlite3_bind_text(st[2], 2, inboxName.data(), static_cast<int>(inboxName.size()), SQLITE_STATIC);
      if (sqlite3_step(st[2]) == SQLITE_ROW) folder = reinterpret_cast<const char*>(sqlite3_column_text(st[2], 0));
      sqlite3_reset(st[2]);
      run(st[3], {&m.id, &folder});
      run(st[0], {&f.mailbox});
      run(st[1], {&f.mailbox});
      run(st[4], {&m.id});
    }
  }
  for (sqlite3_stmt* s : st) sqlite3_finalize(s);
  sqlite3_close(db);
  // Each message: its header row and at least its two part rows, and the login rows.
  if (rows < static_cast<int64_t>(kMessages) * 7) state.SkipWithError("the statements found fewer rows than the store holds");
}
BENCHMARK(BM_DatabaseSqlite)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Every content part over its own connection, with the same login.
void BM_Http(benchmark::State& state) {
  Fixture& f = F();
  const std::string config = (f.server.root() / "curl.config").string();
  {
    std::ofstream c(config, std::ios::trunc);
    c << "user = \"benchexport:Bench-Export1\"\nheader = \"Connection: close\"\nnoproxy = \"*\"\n";
    for (const auto& file : f.files) c << "url = \"" << f.nginx->prefix() << f.store << "?" << file << "\"\n";
  }
  double cpuMs = 0;
  for (auto _ : state)
    if (RunProgram({"curl", "--silent", "--fail", "--config", config}, (f.server.root() / "curl.out").string(), &cpuMs) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  state.counters["child_cpu_ms"] = cpuMs;
}
BENCHMARK(BM_Http)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Each file written beside its name, flushed, closed and renamed, as a save leaves it; then one
// sync of the folder's file system, as the export makes its files durable before it reports success.
void BM_Writing(benchmark::State& state) {
  Fixture& f = F();
  const fs::path out = f.Fresh("written");
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& e : fs::directory_iterator(f.expected)) {
    std::ifstream in(e.path(), std::ios::binary);
    texts.emplace_back(e.path().filename().string(), std::string(std::istreambuf_iterator<char>(in), {}));
  }
  for (auto _ : state) {
    for (const auto& [name, text] : texts) {
      const fs::path part = out / ("." + name + ".part");
      std::ofstream(part, std::ios::binary) << text;
      fs::rename(part, out / name);
    }
    const zy::UniqueFd folder(::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder || ::syncfs(folder.get()) != 0) state.SkipWithError("cannot sync the folder");
  }
}
BENCHMARK(BM_Writing)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The export against the fetches and writes it cannot do without: every content part over its own
// connection, every file written and renamed (the two benchmarks' times added).
ZY_BENCH_RATIO("BM_JovExport", "BM_Http+BM_Writing", 1.3);
// The floor the export's own statements leave: its fetches, writes and database work one after the
// other, as it does them.
ZY_BENCH_RATIO("BM_JovExport", "BM_Http+BM_Writing+BM_Database", 0);
// The same with the statements at SQLite's own speed: what no export sending them can go below.
ZY_BENCH_RATIO("BM_JovExport", "BM_Http+BM_Writing+BM_DatabaseSqlite", 0);
ZY_BENCH_RATIO("BM_Database", "BM_DatabaseSqlite", 5.0);
ZY_BENCH_RATIO("BM_JovExport", "BM_CopyExpected", 0);
// Each kind of work's share of the export, for scale.
ZY_BENCH_RATIO("BM_Database", "BM_JovExport", 0);
ZY_BENCH_RATIO("BM_Http", "BM_JovExport", 0);
ZY_BENCH_RATIO("BM_Writing", "BM_JovExport", 0);

}  // namespace
