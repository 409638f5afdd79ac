// The whole unattended backup against the copy of the same views with SQLite alone, on testbed
// servers of 5,000 and 50,000 users (ZY_BENCH_SIZES="5000,50000" overrides). Each measurement runs in
// a child process of its own (this program started again), so its peak memory is its own.
//
//   run:    the silent run through the run's library, every option but the voice messages on, with
//           the row pause at 0 (the pause is a deliberate throttle of real runs);
//   sqlite: the views the run reads, each copied into a new SQLite file by one INSERT ... SELECT,
//           all in one transaction.
//
// Prints per size: both times, their ratio (target: 4 or less), rows per second, peak memory of each
// child, both processor times and their ratio (steadier on a loaded machine), and the 50,000-user
// run's peak over the 5,000-user run's (target: 1.5 or less). ZY_BENCH_STEP_PEAKS=1 also prints the
// run's peak after each step; ZY_BENCH_SHOW_ERRORS=1 the run's error lines.
#include <spawn.h>
#include <sys/resource.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
using Clock = std::chrono::steady_clock;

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

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// This process's peak resident memory in MB (its own, from its start: a started child's resource
// usage would carry the parent's peak from before the program was loaded).
double PeakMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// Processor time (user and system) this process has used: on a loaded machine a steadier figure
// than the elapsed time.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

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

int ChildSqlite(const std::string& root) {
  const std::string source = zy::testbed::LayoutFor(root).directoryDb.string();
  const std::string target = root + "/copy.sqlite";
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
  exec("COMMIT");
  const double seconds = Since(t0);
  const double cpu = CpuSeconds() - cpu0;
  int64_t rows = 0;
  for (const char* v : kViews) {
    zy::sql::Stmt st(db, (std::string("SELECT COUNT(*) FROM main.") + v).c_str());
    if (sqlite3_step(st.get()) == SQLITE_ROW) rows += sqlite3_column_int64(st.get(), 0);
  }
  sqlite3_close(db);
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
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> args = {self, "--child", kind, root};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self, &fa, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(kind + " child failed");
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
    if (kind == "sqlite") return ChildSqlite(argv[3]);
    return 2;
  }
  // --prepare <root> <users>: only build a testbed server in <root> (an empty folder), to profile
  // "--child run <root>" on a copy of it.
  if (argc == 4 && std::string(argv[1]) == "--prepare") {
    setenv("ZY_MACHINE_ROOT", argv[2], 1);
    Prepare(argv[2], std::atoi(argv[3]));
    return 0;
  }
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::printf("cores: %ld\n", sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%8s %10s %10s %7s %12s %12s %10s %10s %10s %10s %9s\n", "users", "run_s", "sqlite_s", "ratio", "run_rows/s",
              "sqlite_rows/s", "run_MB", "sqlite_MB", "run_cpu_s", "sqlite_cpu", "cpu_ratio");
  std::vector<double> peaks;
  try {
    for (int users : Sizes()) {
      zy::TempMachineRoot root;
      Prepare(root.path(), users);
      const Measure sqlite = RunChild(self.c_str(), "sqlite", root.path());
      const Measure run = RunChild(self.c_str(), "run", root.path());
      std::printf("%8d %10.2f %10.2f %7.2f %12.0f %12.0f %10.1f %10.1f %10.2f %10.2f %9.2f\n", users, run.seconds,
                  sqlite.seconds, sqlite.seconds > 0 ? run.seconds / sqlite.seconds : 0,
                  run.seconds > 0 ? run.rows / run.seconds : 0, sqlite.seconds > 0 ? sqlite.rows / sqlite.seconds : 0,
                  run.peakMb, sqlite.peakMb, run.cpuSeconds, sqlite.cpuSeconds,
                  sqlite.cpuSeconds > 0 ? run.cpuSeconds / sqlite.cpuSeconds : 0);
      std::fflush(stdout);
      peaks.push_back(run.peakMb);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "backup_run_bench: %s\n", e.what());
    return 1;
  }
  if (peaks.size() >= 2 && peaks.front() > 0)
    std::printf("run peak memory, largest over smallest size: %.2f\n", peaks.back() / peaks.front());
  return 0;
}
