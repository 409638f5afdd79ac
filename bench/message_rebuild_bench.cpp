// The stored message rebuild as the export takes it: LoadMessage of 1,000 messages (a text part and
// 50 KB of Base64 audio each) from nginx, against one curl process given all the part URLs (a
// --config list, "Connection: close" so that each URL has its own connection, as each part's stream
// has) from the same nginx with the same login, writing the same content. One run each.
// Target: LoadMessage within 1.5x of curl.
// Beside it one large part (32 MiB) through the HTTP stream as the rebuild takes each part
// (InitializeOnHttp, then Append into memory), against curl fetching the same URL from the same nginx
// with the same login into a file. Target 1.5x.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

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
constexpr const char* kLargeFile = "large-part.bin";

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
    std::string large(kLargeBytes, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(nginx->contentFolder("OrvaneMbxDb1") / kLargeFile, std::ios::binary) << large;
  }
  std::string LargeUrl() const { return nginx->prefix() + "OrvaneMbxDb1?" + kLargeFile; }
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

void BM_HttpLargePart(benchmark::State& state) {
  const std::u16string url = zy::ToU16(F().LargeUrl());
  for (auto _ : state) {
    CZyMalStreamHelper in, out;
    LONG size = 0;
    if (in.InitializeOnHttp(kCredentials, url.c_str(), 0, nullptr) != S_OK || out.InitializeOnMemory() != S_OK ||
        out.Append(in, 0, 0) != S_OK || out.Size(&size) != S_OK || static_cast<size_t>(size) != kLargeBytes) {
      state.SkipWithError("the part's fetch failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(kLargeBytes) * state.iterations());
}
BENCHMARK(BM_HttpLargePart)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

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
ZY_BENCH_RATIO("BM_HttpLargePart", "BM_CurlLargePart", 1.5);

}  // namespace
