// The message backup (step 22) as the unattended run takes it: one export program started per user
// through its launcher, its files read back, zipped and stored. Testbed servers of 1,000 users by
// default (ZY_BENCH_SIZES="1000,10000" adds the 10,000-user one: about ten times as long, taken once
// for its figures), each user's inbox cut to its first five messages (secure ones are never stored), the
// content served by the testbed's content server. Each measurement runs in a child process of its
// own (this program started again), so its peak memory is its own.
//
//   run:   step 22 over the server with its messages;
//   empty: step 22 over the same server with every message removed: the per-user cost alone;
//   peer:  step 22 over the empty server with a small SQLite C API program started in the export
//          program's place through the same launcher (message_backup_peer.cpp: the same per-user
//          queries, no message). The peer of `empty`.
//   floor: as `peer`, with the peer built against the export program's libraries, which load and
//          start as they do for the export, reading the database login from the credential store
//          and having it checked before its queries (message_backup_floor): what any export program
//          built on them pays per user before its own work. Its ratio to the peer is the floor of
//          empty's.
//
// The row pause after each user is set to 0 in every child (a deliberate throttle of real runs);
// the fixed pauses around a new message backup file are kept. Only the step is timed.
// Prints per size and repetition the four times, the per-user cost of `empty`, `peer` and `floor`,
// empty's ratio to the peer (target: 2 or less) and the floor's, the per-message cost ((run - empty)
// / messages stored), the peak memory of each child and the processor times; then per size the mean
// ratios, and the run's peak at the largest size over the smallest (target: 1.5 or less). A ratio over
// its target ends the program with exit code 1.
// Takes --benchmark_repetitions=<n> and --benchmark_enable_random_interleaving=true (the children of
// each repetition in a shuffled order). ZY_BENCH_KINDS="peer" (or "run,empty", ...) measures those
// children alone: the peer at 10,000 users shows the step's own memory in minutes (0 for the rest).
// The peak ratio compares the `run` children, or the `peer` children when no run was measured.
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/ratio.h"
#include "main/run/form_main.h"
#include "main/run/orvane_messages.h"
#include "main/run/registry_api.h"
#include "main/run/settings.h"
#include "main/run/steps.h"
#include "platform/jet/database.h"
#include "platform/os/temp_machine_root.h"
#include "testbed/make_server.h"
#include "testbed/message_service.h"
#include "testbed/registry_facts.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace zy::mainrun;
using zybench::Clock;
using zybench::CpuSeconds;
using zybench::PeakMb;
using zybench::Since;

constexpr int kMessagesPerInbox = 5;

void Exec(const fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  char* err = nullptr;
  if (sqlite3_open(db.c_str(), &h) != SQLITE_OK || sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string what = db.string() + ": " + (err ? err : sqlite3_errmsg(h));
    sqlite3_free(err);
    sqlite3_close(h);
    throw std::runtime_error(what);
  }
  sqlite3_close(h);
}

int64_t CountRows(const fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  sqlite3_stmt* st = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(h);
  return n;
}

std::vector<fs::path> StoreDbs(const std::string& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(zy::testbed::LayoutFor(root).instanceFolder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("OrvaneMbxDb", 0) == 0 && e.path().extension() == ".sqlite") out.push_back(e.path());
  }
  return out;
}

// The store databases of one variant ("full" or "empty") put in place.
void UseStores(const std::string& root, const std::string& variant) {
  for (const fs::path& db : StoreDbs(root))
    fs::copy_file(root + "/stores-" + variant + "/" + db.filename().string(), db, fs::copy_options::overwrite_existing);
}

// ---- children: each prints "<step seconds> <users> <messages> <peak MB> <cpu seconds> <children's cpu>"

int ChildStep(const std::string& root, const std::string& program) {
  setenv("ZY_MACHINE_ROOT", root.c_str(), 1);
  ProgramInfo app;
  app.folder = program;
  app.baseName = "PelvastExportZem12";
  frmMain form(app);
  std::vector<ExportStep> steps = StandardSteps();
  AddMessageSteps(steps);
  double seconds = 0, cpu = 0, childCpu = 0;
  auto proc = steps[21].proc;
  steps[21].proc = [&](frmMain& f) {
    f.lRowPauseMs = 0;
    const double cpu0 = CpuSeconds(RUSAGE_SELF), child0 = CpuSeconds(RUSAGE_CHILDREN);
    const auto t0 = Clock::now();
    proc(f);
    seconds = Since(t0);
    cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    childCpu = CpuSeconds(RUSAGE_CHILDREN) - child0;
  };
  form.steps = {steps[21]};
  try {
    form.Form_Load({"Silent"});
  } catch (const ProgramEnd&) {
  }
  const double peakMb = PeakMb();
  modOrvaneMessages::CloseMessageFile();
  int64_t messages = 0;
  for (const auto& e : fs::directory_iterator(form.strRunFolder)) {
    if (e.path().filename().string().rfind("OrvaneMessage_Backup_", 0) != 0) continue;
    auto db = zy::jet::Database::Open(e.path().string());
    if (zy::jet::Table* t = db->GetTable(u"Messages")) messages += static_cast<int64_t>(t->Rows().size());
    db->Close();
  }
  const int64_t users = CountRows(zy::testbed::LayoutFor(root).directoryDb, "SELECT COUNT(*) FROM vw_Subscriber");
  std::fprintf(stderr, "the step logged %d error lines\n", form.log.lErrorCount);
  fs::remove_all(form.strRunFolder);
  std::printf("%.3f %lld %lld %.1f %.3f %.3f\n", seconds, static_cast<long long>(users), static_cast<long long>(messages),
              peakMb, cpu, childCpu);
  return 0;
}

// ---- the parent

struct Measure {
  double seconds = 0;
  long long users = 0, messages = 0;
  double peakMb = 0, cpu = 0, childCpu = 0;
};

Measure RunChild(const char* self, const std::string& root, const std::string& program) {
  const std::string text = zybench::RunSelf(self, {"--child", root, program}, "step");
  Measure m;
  std::istringstream(text) >> m.seconds >> m.users >> m.messages >> m.peakMb >> m.cpu >> m.childCpu;
  return m;
}

std::vector<int> Sizes() {
  std::vector<int> sizes;
  const char* env = std::getenv("ZY_BENCH_SIZES");
  std::stringstream in(env ? env : "1000");
  for (std::string part; std::getline(in, part, ',');)
    if (!part.empty()) sizes.push_back(std::atoi(part.c_str()));
  return sizes;
}

// A program folder whose launcher starts `exportProgram` as the export program.
void MakeProgramFolder(const std::string& folder, const fs::path& exportProgram) {
  const fs::path stage(ZY_STAGE_BIN);
  fs::create_directories(folder + "/JovExport");
  for (const char* f : {"emptydb.mdb", "EmptyMessages.mdb"}) fs::copy_file(stage / f, folder + "/" + f);
  fs::copy_file(stage / "JovExport" / "CallExport.sh", folder + "/JovExport/CallExport.sh");
  fs::create_symlink(exportProgram, folder + "/JovExport/JovExport");
}

// The server, its stores in two variants (inboxes cut to their first messages; no message at all),
// and the two program folders. The machine root must be `root`.
void Prepare(const std::string& root, int users) {
  const auto summary = zy::testbed::MakeServer(root, {users, 1, false});
  zy::testbed::WriteRegistryFacts(root, zy::testbed::ServerRegistryFacts(summary.layout.installFolder));
  RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, Module1::kSettingsKey);
  RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, "IncludeSubscriberMessages", kChecked);
  fs::create_directories(root + "/stores-full");
  fs::create_directories(root + "/stores-empty");
  const std::string cut = std::to_string(kMessagesPerInbox);
  for (const fs::path& db : StoreDbs(root)) {
    for (const char* table : {"tbl_BodyPart", "tbl_EmbeddedMessage"})
      Exec(db, std::string("DELETE FROM ") + table +
                   " WHERE MessageObjectId IN (SELECT MessageObjectId FROM tbl_Message WHERE Uid > " + cut + ")");
    Exec(db, "DELETE FROM tbl_Message WHERE Uid > " + cut + "; VACUUM");
    fs::copy_file(db, root + "/stores-full/" + db.filename().string());
    Exec(db, "DELETE FROM tbl_BodyPart; DELETE FROM tbl_EmbeddedMessage; DELETE FROM tbl_Message;"
             " UPDATE tbl_Folder SET UnseenNDRCnt = 0, UnseenUrgVoiceCnt = 0, UnseenVoiceCnt = 0; VACUUM");
    fs::copy_file(db, root + "/stores-empty/" + db.filename().string());
  }
  MakeProgramFolder(root + "/program", fs::path(ZY_STAGE_BIN) / "JovExport" / "JovExport");
  MakeProgramFolder(root + "/program-peer", ZY_BENCH_PEER);
  MakeProgramFolder(root + "/program-floor", ZY_BENCH_FLOOR);
}

constexpr int kKinds = 4;
const char* const kProgramFolders[kKinds] = {"/program", "/program", "/program-peer", "/program-floor"};

// The children ZY_BENCH_KINDS names (all when unset): 0 run, 1 empty, 2 peer, 3 floor.
bool Wanted(int kind) {
  static const std::string kinds = [] {
    const char* env = std::getenv("ZY_BENCH_KINDS");
    return std::string(env != nullptr ? env : "run,empty,peer,floor");
  }();
  static const char* names[kKinds] = {"run", "empty", "peer", "floor"};
  std::stringstream in(kinds);
  for (std::string part; std::getline(in, part, ',');)
    if (part == names[kind]) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return ChildStep(argv[2], argv[3]);
  zybench::RunOptions options;
  if (!zybench::ParseRunOptions(argc, argv, "message_backup_bench", options)) return 2;
  const int repetitions = options.repetitions;
  const bool interleave = options.interleave;
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::printf("cores: %ld\n", sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%6s %3s %5s %7s %7s %7s %7s %9s %9s %9s %6s %7s %9s %7s %7s %7s %8s %8s\n", "users", "rep", "msgs", "run_s",
              "empty_s", "peer_s", "floor_s", "empty_ms/u", "peer_ms/u", "floor_ms/u", "x_peer", "x_floor", "ms/msg",
              "run_MB", "empty_MB", "run_cpu", "exp_cpu", "peer_cpu");
  std::vector<double> peaks;
  std::mt19937 rng(std::random_device{}());
  try {
    for (int size : Sizes()) {
      zy::TempMachineRoot root;
      Prepare(root.path(), size);
      zy::testbed::MessageService service(root.path());
      double sumEmpty = 0, sumPeer = 0, sumFloor = 0, peak = 0;
      for (int rep = 0; rep < repetitions; ++rep) {
        Measure m[kKinds];
        int order[kKinds] = {0, 1, 2, 3};
        if (interleave) std::shuffle(order, order + kKinds, rng);
        for (int k : order) {
          if (!Wanted(k)) continue;
          UseStores(root.path(), k == 0 ? "full" : "empty");
          m[k] = RunChild(self.c_str(), root.path(), root.path() + kProgramFolders[k]);
        }
        const Measure &run = m[0], &empty = m[1], &peer = m[2], &floorRun = m[3];
        const long long userCount = std::max({run.users, empty.users, peer.users, floorRun.users});
        const double users = static_cast<double>(std::max(1LL, userCount));
        const double emptyPerUser = empty.seconds / users * 1000, peerPerUser = peer.seconds / users * 1000;
        const double floorPerUser = floorRun.seconds / users * 1000;
        const double perMessage = run.messages > 0 ? (run.seconds - empty.seconds) / double(run.messages) * 1000 : 0;
        std::printf(
            "%6lld %3d %5lld %7.2f %7.2f %7.2f %7.2f %9.2f %9.2f %9.2f %6.2f %7.2f %9.2f %7.1f %7.1f %7.2f %8.2f %8.2f\n",
            userCount, rep + 1, run.messages, run.seconds, empty.seconds, peer.seconds, floorRun.seconds, emptyPerUser,
            peerPerUser, floorPerUser, peerPerUser > 0 ? emptyPerUser / peerPerUser : 0,
            peerPerUser > 0 ? floorPerUser / peerPerUser : 0, perMessage, run.peakMb, empty.peakMb, run.cpu,
            empty.childCpu, peer.childCpu);
        std::fflush(stdout);
        sumEmpty += empty.seconds;
        sumPeer += peer.seconds;
        sumFloor += floorRun.seconds;
        peak = std::max(peak, Wanted(0) ? run.peakMb : peer.peakMb);
      }
      if (sumPeer > 0 && sumEmpty > 0) {
        std::printf("%6d mean: per-user cost of a user without messages over the peer's %.2f (target 2)\n", size,
                    sumEmpty / sumPeer);
        std::fflush(stdout);
        zy::bench::WithinGoal(std::to_string(size) + " users' per-user cost without messages over the peer's",
                              sumEmpty / sumPeer, 2);
      }
      if (sumPeer > 0 && sumFloor > 0)
        std::printf("%6d mean: the floor (the peer with the export's libraries and login) over the peer's %.2f\n", size,
                    sumFloor / sumPeer);
      std::fflush(stdout);
      peaks.push_back(peak);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "message_backup_bench: %s\n", e.what());
    return 1;
  }
  if (peaks.size() >= 2 && peaks.front() > 0) {
    std::printf("run peak memory, largest over smallest size: %.2f (target 1.5)\n", peaks.back() / peaks.front());
    std::fflush(stdout);
    zy::bench::WithinGoal("the run's peak memory, largest over smallest size", peaks.back() / peaks.front(), 1.5);
  }
  return zy::bench::ExitCode();
}
