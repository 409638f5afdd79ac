// The whole unattended backup against copying the same data with SQLite alone, on testbed servers
// of 5,000 and 50,000 users (ZY_BENCH_SIZES="5000,50000" overrides). Each measurement runs in a child
// process of its own (this program started again), so its peak memory is its own.
//
//   run:     the silent run through the run's library, every option but the voice messages on, with
//            the row pause at 0 (the pause is a deliberate throttle of real runs); its log is written
//            line by line as every run's is;
//   views:   the views the run reads, each copied into a new SQLite file by one INSERT ... SELECT, all
//            in one transaction;
//   streams: the same, and in the same transaction every stream file the copied rows name (their
//            VoiceName and StreamFile columns) stored as a blob, once per view that names it: the
//            audio the run must store too. This is the peer of the target.
//
// Prints per size and repetition: the times, the run's ratio over each peer (target: 4 or less over
// streams), rows per second, peak memory of each child, the processor times and their ratios
// (steadier on a loaded machine); then per size the ratios of the mean times, and the 50,000-user
// run's peak over the 5,000-user run's (target: 1.5 or less). A ratio over its target (the processor
// times' for the run over the stream files) ends the program with exit code 1.
// Takes --benchmark_repetitions=<n> (each size measured n times) and
// --benchmark_enable_random_interleaving=true (the children of each repetition in a shuffled order).
// ZY_BENCH_STEP_PEAKS=1 also prints the run's peak after each step; ZY_BENCH_SHOW_ERRORS=1 the run's
// error lines.
#include <spawn.h>
#include <sys/resource.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/ratio.h"
#include "main/run/form_main.h"
#include "main/run/registry_api.h"
#include "main/run/settings.h"
#include "platform/jet/database.h"
#include "platform/os/temp_machine_root.h"
#include "support/sqlite_stmt.h"
#include "testbed/make_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace zy::mainrun;
using zybench::Clock;
using zybench::CpuSeconds;
using zybench::PeakMb;
using zybench::Since;

// The views the run's steps read (their queries name them; the look-up views included).
constexpr const char* kViews[] = {
    "vw_CallHandler", "vw_CallHandlerNonPrimary", "vw_CallHandlerPrimary", "vw_Configuration", "vw_Contact",
    "vw_COS", "vw_Credential", "vw_DirectoryHandler", "vw_DistributionList", "vw_DistributionListMember",
    "vw_DTMFAccessID", "vw_Greeting", "vw_GreetingStreamFile", "vw_InterviewHandler", "vw_InterviewHandlerQuestion",
    "vw_LocationVMS", "vw_MediaSwitch", "vw_MenuEntry", "vw_NotificationDevice", "vw_NotificationDeviceConversation",
    "vw_NotificationDevicePager", "vw_NotificationDeviceSMS", "vw_NotificationDeviceSMTP", "vw_NotificationMWI",
    "vw_NotificationRule", "vw_NotificationRuleCriteria", "vw_NotificationRuleEvent", "vw_PersonalGroup",
    "vw_PersonalGroupMember", "vw_PhoneNumber", "vw_Policy", "vw_RestrictionPattern", "vw_RestrictionTable",
    "vw_Role", "vw_RoutingRule", "vw_Schedule", "vw_ScheduleDetail", "vw_ScheduleSet", "vw_ScheduleSetMemberMap",
    "vw_Subscriber", "vw_TransferOption", "vw_User"};

// Read and write calls this process has made so far ("syscr", "syscw" of /proc/self/io).
std::pair<long long, long long> IoCalls() {
  std::ifstream io("/proc/self/io");
  long long r = 0, w = 0;
  for (std::string line; std::getline(io, line);) {
    if (line.rfind("syscr:", 0) == 0) r = std::atoll(line.c_str() + 6);
    if (line.rfind("syscw:", 0) == 0) w = std::atoll(line.c_str() + 6);
  }
  return {r, w};
}

// ---- children: each prints "<seconds> <rows> <peak MB> <cpu seconds>" on its standard output

int ChildRun(const std::string& root) {
  setenv("ZY_MACHINE_ROOT", root.c_str(), 1);
  ProgramInfo app;
  app.folder = root + "/program";
  app.baseName = "PelvastExportZem12";
  frmMain form(app);
  for (ExportStep& s : form.steps) {
    if (!s.proc) continue;
    auto proc = s.proc;
    const int n = s.n;
    s.proc = [proc, n](frmMain& f) {
      f.lRowPauseMs = 0;  // the run sets 10 at its start; every step sees 0
      const auto start = Clock::now();
      const auto io0 = IoCalls();
      proc(f);
      const auto io1 = IoCalls();
      // ZY_BENCH_STEP_PEAKS=1: each step's time, read and write calls and the peak after it, to find the step that
      // costs or raises it.
      if (std::getenv("ZY_BENCH_STEP_PEAKS"))
        std::fprintf(stderr, "step %d: %.3f s, %lld reads, %lld writes, peak after it %.1f MB\n", n, Since(start),
                     io1.first - io0.first, io1.second - io0.second, PeakMb());
    };
  }
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  try {
    form.Form_Load({"Silent"});
  } catch (const ProgramEnd&) {
  }
  const double seconds = Since(t0);
  const double cpu = CpuSeconds() - cpu0;
  // The run's own peak: the count below reads every table back.
  const double peakMb = PeakMb();
  // The testbed's awkward rows give a few error lines by design.
  std::fprintf(stderr, "the run logged %d error lines\n", form.log.lErrorCount);
  if (std::getenv("ZY_BENCH_SHOW_ERRORS")) {  // to tell the testbed's awkward rows from a fault
    std::ifstream log(form.log.strLogFilePath);
    for (std::string line; std::getline(log, line);)
      if (line.find("(error)") != std::string::npos) std::fprintf(stderr, "%s\n", line.c_str());
  }
  // Rows stored, read back once the time is taken.
  int64_t rows = 0;
  auto db = zy::jet::Database::Open(form.strBackupDBPath);
  for (const auto& name : db->TableNames()) {
    if (zy::jet::Table* t = db->GetTable(name)) rows += static_cast<int64_t>(t->Rows().size());
  }
  db->Close();
  std::printf("%.3f %lld %.1f %.3f\n", seconds, static_cast<long long>(rows), peakMb, cpu);
  return 0;
}

// The stream files the copied views name, each read and stored as a blob, once per view that names it.
int64_t StoreStreamFiles(sqlite3* db, const std::string& root, const std::function<void(const std::string&)>& exec) {
  const fs::path folder = zy::testbed::LayoutFor(root).streamFolder;
  exec("CREATE TABLE main.StreamFiles (ViewName TEXT, Name TEXT, Data BLOB)");
  zy::sql::Stmt insert(db, "INSERT INTO main.StreamFiles VALUES (?1, ?2, ?3)");
  int64_t bytes = 0;
  std::string data;
  for (const char* v : kViews) {
    std::set<std::string> names;
    zy::sql::Stmt columns(db, (std::string("PRAGMA main.table_info(") + v + ")").c_str());
    std::vector<std::string> named;
    while (sqlite3_step(columns.get()) == SQLITE_ROW) {
      const std::string c = reinterpret_cast<const char*>(sqlite3_column_text(columns.get(), 1));
      if (c == "VoiceName" || c == "StreamFile") named.push_back(c);
    }
    for (const auto& c : named) {
      zy::sql::Stmt q(db, ("SELECT DISTINCT " + c + " FROM main." + v + " WHERE " + c + " <> ''").c_str());
      while (sqlite3_step(q.get()) == SQLITE_ROW) names.insert(reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0)));
    }
    for (const auto& name : names) {
      std::ifstream in(folder / name, std::ios::binary);
      if (!in) continue;  // the testbed's missing recordings
      data.assign(std::istreambuf_iterator<char>(in), {});
      sqlite3_bind_text(insert.get(), 1, v, -1, SQLITE_STATIC);
      sqlite3_bind_text(insert.get(), 2, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_bind_blob(insert.get(), 3, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
      if (sqlite3_step(insert.get()) != SQLITE_DONE) std::exit(2);
      sqlite3_reset(insert.get());
      bytes += static_cast<int64_t>(data.size());
    }
  }
  return bytes;
}

int ChildSqlite(const std::string& root, bool withStreams) {
  const std::string source = zy::testbed::LayoutFor(root).directoryDb.string();
  const std::string target = root + (withStreams ? "/copy-streams.sqlite" : "/copy-views.sqlite");
  fs::remove(target);
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  sqlite3* db = nullptr;
  if (sqlite3_open(target.c_str(), &db) != SQLITE_OK) return 2;
  auto exec = [&](const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", sql.c_str(), err ? err : "?");
      sqlite3_free(err);
      std::exit(2);
    }
  };
  exec("ATTACH DATABASE '" + source + "' AS src");
  exec("BEGIN");
  for (const char* v : kViews) {
    exec(std::string("CREATE TABLE main.") + v + " AS SELECT * FROM src." + v + " WHERE 0");
    exec(std::string("INSERT INTO main.") + v + " SELECT * FROM src." + v);
  }
  const int64_t streamBytes = withStreams ? StoreStreamFiles(db, root, exec) : 0;
  exec("COMMIT");
  const double seconds = Since(t0);
  const double cpu = CpuSeconds() - cpu0;
  int64_t rows = 0;
  for (const char* v : kViews) {
    zy::sql::Stmt st(db, (std::string("SELECT COUNT(*) FROM main.") + v).c_str());
    if (sqlite3_step(st.get()) == SQLITE_ROW) rows += sqlite3_column_int64(st.get(), 0);
  }
  sqlite3_close(db);
  fs::remove(target);
  if (withStreams) std::fprintf(stderr, "the streams peer stored %.1f MB of stream files\n", streamBytes / 1048576.0);
  std::printf("%.3f %lld %.1f %.3f\n", seconds, static_cast<long long>(rows), PeakMb(), cpu);
  return 0;
}

// ---- the parent

struct Measure {
  double seconds = 0;
  long long rows = 0;
  double peakMb = 0;
  double cpuSeconds = 0;
};

Measure RunChild(const char* self, const std::string& kind, const std::string& root) {
  const std::string text = zybench::RunSelf(self, {"--child", kind, root}, kind);
  Measure m;
  std::istringstream(text) >> m.seconds >> m.rows >> m.peakMb >> m.cpuSeconds;
  return m;
}

std::vector<int> Sizes() {
  std::vector<int> sizes;
  const char* env = std::getenv("ZY_BENCH_SIZES");
  std::stringstream in(env ? env : "5000,50000");
  for (std::string part; std::getline(in, part, ',');)
    if (!part.empty()) sizes.push_back(std::atoi(part.c_str()));
  return sizes;
}

void Prepare(const std::string& root, int users) {
  zy::testbed::MakeServer(root, {users, 1});
  RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, Module1::kSettingsKey);
  for (const char* v : {"IncludeSubscriberVoiceNames", "IncludeSubscriberPrivateLists", "IncludeSubscriberGreetings",
                        "IncludeCallHandlerVoiceNames", "IncludeCallHandlerGreetings",
                        "IncludeDistributionListVoiceNames", "IncludeDistributionListMembers"})
    RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, v, kChecked);
  RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, "IncludeSubscriberMessages", 0);
  const std::string program = root + "/program";
  fs::create_directories(program);
  fs::copy_file(fs::path(ZY_STAGE_BIN) / "emptydb.mdb", program + "/emptydb.mdb");
  fs::copy_file(fs::path(ZY_STAGE_BIN) / "EmptyMessages.mdb", program + "/EmptyMessages.mdb");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") {
    const std::string kind = argv[2];
    if (kind == "run") return ChildRun(argv[3]);
    if (kind == "views") return ChildSqlite(argv[3], false);
    if (kind == "streams") return ChildSqlite(argv[3], true);
    return 2;
  }
  // --prepare <root> <users>: only build a testbed server in <root> (an empty folder), to profile
  // "--child run <root>" on a copy of it.
  if (argc == 4 && std::string(argv[1]) == "--prepare") {
    setenv("ZY_MACHINE_ROOT", argv[2], 1);
    Prepare(argv[2], std::atoi(argv[3]));
    return 0;
  }
  zybench::RunOptions options;
  if (!zybench::ParseRunOptions(argc, argv, "backup_run_bench", options)) return 2;
  const int repetitions = options.repetitions;
  const bool interleave = options.interleave;
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::printf("cores: %ld\n", sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%7s %3s %8s %8s %9s %8s %8s %11s %8s %8s %8s %8s %9s %8s\n", "users", "rep", "run_s", "views_s",
              "streams_s", "x_views", "x_strm", "run_rows/s", "run_MB", "strm_MB", "run_cpu", "strm_cpu", "cpu_x_vws",
              "cpu_x_st");
  std::vector<double> peaks;
  std::mt19937 rng(std::random_device{}());
  try {
    for (int users : Sizes()) {
      zy::TempMachineRoot root;
      Prepare(root.path(), users);
      Measure sum[3];
      double peak = 0;
      for (int rep = 0; rep < repetitions; ++rep) {
        const char* kinds[3] = {"views", "streams", "run"};
        Measure m[3];
        int order[3] = {0, 1, 2};
        if (interleave) std::shuffle(order, order + 3, rng);
        for (int k : order) m[k] = RunChild(self.c_str(), kinds[k], root.path());
        const Measure &views = m[0], &streams = m[1], &run = m[2];
        auto over = [](double a, double b) { return b > 0 ? a / b : 0; };
        std::printf("%7d %3d %8.2f %8.2f %9.2f %8.2f %8.2f %11.0f %8.1f %8.1f %8.2f %8.2f %9.2f %8.2f\n", users, rep + 1,
                    run.seconds, views.seconds, streams.seconds, over(run.seconds, views.seconds),
                    over(run.seconds, streams.seconds), over(double(run.rows), run.seconds), run.peakMb, streams.peakMb,
                    run.cpuSeconds, streams.cpuSeconds, over(run.cpuSeconds, views.cpuSeconds),
                    over(run.cpuSeconds, streams.cpuSeconds));
        std::fflush(stdout);
        for (int k = 0; k < 3; ++k) {
          sum[k].seconds += m[k].seconds;
          sum[k].cpuSeconds += m[k].cpuSeconds;
        }
        peak = std::max(peak, run.peakMb);
      }
      std::printf("%7d mean: run over views %.2f (cpu %.2f), run over views and stream files %.2f (cpu %.2f; target 4)\n",
                  users, sum[2].seconds / sum[0].seconds, sum[2].cpuSeconds / sum[0].cpuSeconds,
                  sum[2].seconds / sum[1].seconds, sum[2].cpuSeconds / sum[1].cpuSeconds);
      std::fflush(stdout);
      zy::bench::WithinGoal(std::to_string(users) + " users' run over views and stream files (cpu)",
                            sum[2].cpuSeconds / sum[1].cpuSeconds, 4);
      peaks.push_back(peak);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "backup_run_bench: %s\n", e.what());
    return 1;
  }
  if (peaks.size() >= 2 && peaks.front() > 0) {
    std::printf("run peak memory, largest over smallest size: %.2f (target 1.5)\n", peaks.back() / peaks.front());
    std::fflush(stdout);
    zy::bench::WithinGoal("the run's peak memory, largest over smallest size", peaks.back() / peaks.front(), 1.5);
  }
  return zy::bench::ExitCode();
}
