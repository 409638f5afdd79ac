// The stored message rebuild as the export takes it: LoadMessage of 1,000 messages (a text part and
// 50 KB of Base64 audio each) from nginx, against one curl process given all the part URLs (a
// --config list, "Connection: close" so that each URL has its own connection, as each part's stream
// has) from the same nginx with the same login, writing the same content. One run each.
// Target: LoadMessage within 1.5x of curl.
// Beside it a message of one large part (32 MiB, stored as it is sent) through LoadMessage, against
// curl fetching the same part from the same nginx with the same login into a file. Target 2.5x. The
// rebuild into a fresh memory stream (BM_LoadLargePart), as a caller that makes one per message
// does, and into one the caller clears and hands again (BM_LoadLargePartReused), whose memory then
// serves every message. For scale, the floor any rebuild into fresh memory has: one copy of the part
// into memory not touched before (BM_FreshCopy).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ratio.h"
#include "common/qevariant.h"
#include "mailstore/zymal_mailbox.h"
#include "mailstore/streams/zymal_stream_helper.h"
#include "platform/ado/logins.h"
#include "platform/base/text.h"
#include "testbed/content_server.h"
#include "testbed/store_messages.h"
#include "testbed/temp_server.h"

extern char** environ;

namespace {

constexpr int kMessages = 1000;
constexpr size_t kAudioBytes = 50 * 1024;
constexpr const char16_t* kCredentials = u"acct:benchuser;pw:Bench-Pw1";
constexpr const char* kMailbox = "{BE0C0000-0000-4000-8000-000000000002}";
constexpr const char* kFolder = "{BE0C0000-0000-4000-8000-0000000000F2}";

constexpr size_t kLargeBytes = 32u << 20;
constexpr const char* kLargeId = "{BE0C0000-0000-4000-8000-00000000A001}";

struct Fixture {
  zy::testbed::TempServer server{zy::testbed::ServerOptions{8, 1, false}};
  std::unique_ptr<zy::testbed::ContentServer> nginx;
  std::vector<zy::testbed::StoredMessage> messages;
  std::vector<std::string> files;
  Fixture() {
    server.SetAsMachineRoot();
    zy::ado::AddSqlLogin(server.layout().instanceFolder, u"benchuser", u"Bench-Pw1");
    nginx = std::make_unique<zy::testbed::ContentServer>(server.root(), "benchuser", "Bench-Pw1");
    const std::string store = (server.layout().instanceFolder / "OrvaneMbxDb1.sqlite").string();
    sqlite3* db = nullptr;
    sqlite3_open(store.c_str(), &db);
    sqlite3_exec(db, (std::string("INSERT INTO tbl_Mailbox VALUES ('") + kMailbox + "', 'Bench', 1, 0, 0, 0, -1, -1, -1);"
                      "INSERT INTO tbl_Folder VALUES ('" + kFolder + "', '" + kMailbox + "', 'INBOX', 0, 0, 0)").c_str(),
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    messages = zy::testbed::PutVoiceMessages(server.root(), "OrvaneMbxDb1", kFolder, kMessages, kAudioBytes, 11, files);
    zy::testbed::StoreMessage large{kLargeId, 2, false, "large", {}};
    const std::string header = zy::testbed::HeaderLines("large", large.row) +
                               "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n";
    large.parts.push_back({"0", header, "", "application/octet-stream", 0, true, std::string(kLargeBytes, '\0')});
    std::string& bytes = large.parts.back().content;
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    zy::testbed::PutMessages(server.root(), "OrvaneMbxDb1", kFolder, {large});
    largeSize = header.size() + 2 + kLargeBytes + 2;  // the header, a blank line, the part, a line end
  }
  // The large message's one content file, as the store names it.
  std::string LargeUrl() const { return nginx->prefix() + "OrvaneMbxDb1?" + std::string(kLargeId).substr(1, 36) + "_0"; }
  size_t largeSize = 0;
};
Fixture& F() {
  static Fixture f;
  return f;
}

void BM_LoadMessage(benchmark::State& state) {
  Fixture& f = F();
  CZyMalMailboxHelper helper;
  CQeVariant mailbox(zy::ToU16(kMailbox).c_str());
  if (helper.Login(kCredentials, mailbox, u"localhost", u"OrvaneMbxDb1") != S_OK) {
    state.SkipWithError("login failed");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& m : f.messages) {
      CZyMalStreamHelper out;
      out.InitializeOnMemory();
      CQeVariant id(zy::ToU16(m.id).c_str());
      if (helper.LoadMessage(u"INBOX", id, kCredentials, out, false) != S_OK) {
        state.SkipWithError("LoadMessage failed");
        return;
      }
      LONG size = 0;
      out.Size(&size);
      bytes += static_cast<size_t>(size);
    }
  }
  state.counters["messages"] = kMessages;
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LoadMessage)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Curl(benchmark::State& state) {
  Fixture& f = F();
  const std::string dir = f.server.root().string();
  const std::string config = dir + "/curl.config";
  {
    std::ofstream c(config, std::ios::trunc);
    c << "user = \"benchuser:Bench-Pw1\"\nheader = \"Connection: close\"\nnoproxy = \"*\"\n";
    for (const auto& file : f.files) c << "url = \"" << f.nginx->prefix() << "OrvaneMbxDb1?" << file << "\"\n";
  }
  const std::string output = dir + "/curl.out";
  std::vector<std::string> args = {"curl", "--silent", "--fail", "--config", config};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "curl", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  }
  std::ifstream in(output, std::ios::binary | std::ios::ate);
  state.counters["bytes"] = static_cast<double>(in.tellg());
}
BENCHMARK(BM_Curl)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// curl with the given URLs and options, its output into `output`: false when it failed.
bool RunCurl(std::vector<std::string> args, const std::string& output) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "curl", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Minor page faults of this process so far: each is a page of memory touched for the first time.
long MinorFaults() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return use.ru_minflt;
}

// LoadMessage of the large message into `out`; false when it failed or gave another size.
bool LoadLarge(CZyMalMailboxHelper& helper, CZyMalStreamHelper& out) {
  CQeVariant id(zy::ToU16(kLargeId).c_str());
  LONG size = 0;
  return helper.LoadMessage(u"INBOX", id, kCredentials, out, false) == S_OK && out.Size(&size) == S_OK &&
         static_cast<size_t>(size) == F().largeSize;
}

// Logged in to the bench's mailbox, with the large message stored.
bool LargeLogin(CZyMalMailboxHelper& helper) {
  CQeVariant mailbox(zy::ToU16(kMailbox).c_str());
  return F().largeSize != 0 && helper.Login(kCredentials, mailbox, u"localhost", u"OrvaneMbxDb1") == S_OK;
}

void BM_LoadLargePart(benchmark::State& state) {
  CZyMalMailboxHelper helper;
  if (!LargeLogin(helper)) {
    state.SkipWithError("login failed");
    return;
  }
  const long faults = MinorFaults();
  for (auto _ : state) {
    CZyMalStreamHelper out;
    if (out.InitializeOnMemory() != S_OK || !LoadLarge(helper, out)) {
      state.SkipWithError("the large message's rebuild failed");
      return;
    }
  }
  state.counters["faults"] = benchmark::Counter(static_cast<double>(MinorFaults() - faults), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(kLargeBytes) * state.iterations());
}
BENCHMARK(BM_LoadLargePart)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LoadLargePartReused(benchmark::State& state) {
  CZyMalMailboxHelper helper;
  CZyMalStreamHelper out;
  // Its memory once, outside the timing.
  if (!LargeLogin(helper) || out.InitializeOnMemory() != S_OK || !LoadLarge(helper, out)) {
    state.SkipWithError("login or first rebuild failed");
    return;
  }
  const long faults = MinorFaults();
  for (auto _ : state) {
    if (out.Clear() != S_OK || !LoadLarge(helper, out)) {
      state.SkipWithError("the large message's rebuild failed");
      return;
    }
  }
  state.counters["faults"] = benchmark::Counter(static_cast<double>(MinorFaults() - faults), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(kLargeBytes) * state.iterations());
}
BENCHMARK(BM_LoadLargePartReused)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// One copy of the part into memory never touched before: what a rebuild into a fresh stream cannot
// go below.
void BM_FreshCopy(benchmark::State& state) {
  const std::string part(kLargeBytes, 'x');
  const long faults = MinorFaults();
  for (auto _ : state) {
    std::unique_ptr<char[]> fresh(new char[kLargeBytes]);
    std::memcpy(fresh.get(), part.data(), kLargeBytes);
    benchmark::DoNotOptimize(fresh.get());
    benchmark::ClobberMemory();
  }
  state.counters["faults"] = benchmark::Counter(static_cast<double>(MinorFaults() - faults), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(kLargeBytes) * state.iterations());
}
BENCHMARK(BM_FreshCopy)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CurlLargePart(benchmark::State& state) {
  const std::string dir = F().server.root().string();
  const std::string config = dir + "/curl-large.config", output = dir + "/curl-large.out";
  std::ofstream(config, std::ios::trunc) << "user = \"benchuser:Bench-Pw1\"\nnoproxy = \"*\"\nurl = \"" << F().LargeUrl()
                                         << "\"\n";
  for (auto _ : state) {
    if (!RunCurl({"curl", "--silent", "--fail", "--config", config}, output)) {
      state.SkipWithError("curl failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(kLargeBytes) * state.iterations());
}
BENCHMARK(BM_CurlLargePart)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

ZY_BENCH_RATIO("BM_LoadMessage", "BM_Curl", 1.5);
ZY_BENCH_RATIO("BM_LoadLargePart", "BM_CurlLargePart", 2.5);
ZY_BENCH_RATIO("BM_LoadLargePartReused", "BM_CurlLargePart", 2.5);

}  // namespace
