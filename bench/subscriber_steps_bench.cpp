// The unattended run on a testbed server of 50,000 users (ZY_BENCH_USERS overrides), in this
// process, with the per-row pause set to 0: the time and rows per second of each of steps 6 to 21,
// and beside them the time our Jet engine needs to append the same rows directly into a fresh
// database. Counter run_vs_direct: steps 6 to 21 over the direct append (target: 3 or less).
// Beside it the same appends with each row flushed to the file as the run's Update does
// (run_vs_direct_flushed): the part of the ratio that the run's durability takes by itself.
// Each step and each table's appends are timed as one block; three repetitions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "bench/ratio.h"
#include "main/run/form_main.h"
#include "main/run/registry_api.h"
#include "main/run/settings.h"
#include "platform/base/text.h"
#include "platform/jet/database.h"
#include "platform/os/temp_machine_root.h"
#include "testbed/make_server.h"

namespace {

namespace fs = std::filesystem;
using namespace zy::mainrun;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Backup tables by the step that fills them (steps 6 to 21).
const std::map<int, std::vector<std::u16string>> kStepTables = {
    {6, {u"PublicDistributionLists"}},
    {7, {u"Interviewers", u"InterviewQuestions"}},
    {8, {u"NameLookupHandlers"}},
    {9, {u"DTMFAccessID", u"ZEM_PhoneNumber"}},
    {10, {u"CallHandlers", u"ZEM_CallHandlerOwners"}},
    {12, {u"Subscribers"}},
    {13, {u"NotificationDevices", u"ZEM_NotificationDeviceConversation", u"ZEM_NotificationDevicePager",
          u"ZEM_NotificationDeviceSMS", u"ZEM_NotificationDeviceSMTP", u"ZEM_NotifierRules"}},
    {14, {u"MenuEntries"}},
    {15, {u"MessagingRules"}},
    {16, {u"ContactRules"}},
    {17, {u"MWIDevices"}},
    {18, {u"RestrictionTables", u"RestrictionPatterns"}},
    {19, {u"PrivateLists", u"PrivateListMembers"}},
    {20, {u"ZEM_GreetingStreams"}},
    {21, {u"PublicDistributionListMembers"}},
};

void BM_SilentRunSteps6To21(benchmark::State& state) {
  const char* build = std::getenv("ZY_BUILD_DIR");
  // The build's own templates unless ZY_BUILD_DIR names another build: never the current folder's.
  const fs::path stage = build ? fs::path(build) / "stage" / "bin" : fs::path(ZY_STAGE_BIN);
  const int users = std::getenv("ZY_BENCH_USERS") ? std::atoi(std::getenv("ZY_BENCH_USERS")) : 50000;
  for (auto _ : state) {
    state.PauseTiming();
    zy::TempMachineRoot root;
    const auto server = zy::testbed::MakeServer(root.path(), {users, 1});
    RegistryAPI::CreateKey(HKEY_LOCAL_MACHINE, Module1::kSettingsKey);
    for (const char* v : {"IncludeSubscriberVoiceNames", "IncludeSubscriberPrivateLists",
                          "IncludeDistributionListVoiceNames", "IncludeDistributionListMembers"})
      RegistryAPI::SetDwordValue(HKEY_LOCAL_MACHINE, Module1::kSettingsKey, v, kChecked);
    ProgramInfo app;
    app.folder = root.path() + "/program";
    app.baseName = "PelvastExportZem12";
    fs::create_directories(app.folder);
    fs::copy_file(stage / "emptydb.mdb", app.folder + "/emptydb.mdb");
    fs::copy_file(stage / "EmptyMessages.mdb", app.folder + "/EmptyMessages.mdb");

    frmMain form(app);
    std::map<int, double> seconds;
    for (ExportStep& s : form.steps) {
      if (!s.proc) continue;
      auto proc = s.proc;
      const int n = s.n;
      s.proc = [proc, n, &seconds](frmMain& f) {
        f.lRowPauseMs = 0;  // the test setting: no pause between rows
        const auto t0 = Clock::now();
        proc(f);
        seconds[n] = Since(t0);
      };
    }
    state.ResumeTiming();
    try {
      form.Form_Load({"Silent"});
    } catch (const ProgramEnd&) {
    }
    state.PauseTiming();

    // Rows per step, read back from the backup and appended directly into a fresh database, one
    // table at a time (only the appending is timed).
    const std::string mdb = form.strBackupDBPath;
    auto backup = zy::jet::Database::Open(mdb);
    std::vector<zy::jet::TableSpec> specs;
    for (const auto& [n, tables] : kStepTables) {
      for (const auto& name : tables) {
        zy::jet::Table* t = backup->GetTable(name);
        if (t == nullptr) continue;
        zy::jet::TableSpec spec{name, {}};
        for (const auto& c : t->columns()) spec.columns.push_back({c.name, c.type(), c.textChars()});
        specs.push_back(spec);
      }
    }
    const std::string direct = root.path() + "/direct.mdb";
    auto db = zy::jet::Database::Create(direct, specs);
    auto flushedDb = zy::jet::Database::Create(root.path() + "/flushed.mdb", specs);
    flushedDb->SetFlushEveryRows(1);
    double stepSeconds = 0, directSeconds = 0, flushedSeconds = 0;
    int64_t allRows = 0;
    for (const auto& [n, tables] : kStepTables) {
      int64_t stepRows = 0;
      for (const auto& name : tables) {
        zy::jet::Table* from = backup->GetTable(name);
        if (from == nullptr) continue;
        std::vector<std::vector<zy::jet::Value>> rows;
        for (auto id : from->Rows()) rows.push_back(from->Read(id));
        // Each side times the whole table as one block: a clock read per row would weigh on it.
        zy::jet::Table* to = db->GetTable(name);
        const auto t0 = Clock::now();
        for (const auto& row : rows) to->Append(row);
        directSeconds += Since(t0);
        zy::jet::Table* flushedTo = flushedDb->GetTable(name);
        const auto t1 = Clock::now();
        for (const auto& row : rows) flushedTo->Append(row);
        flushedSeconds += Since(t1);
        stepRows += static_cast<int64_t>(rows.size());
      }
      allRows += stepRows;
      if (seconds.count(n)) {
        stepSeconds += seconds[n];
        state.counters["step" + std::to_string(n) + "_rows"] = static_cast<double>(stepRows);
        state.counters["step" + std::to_string(n) + "_rows_per_s"] =
            seconds[n] > 0 ? static_cast<double>(stepRows) / seconds[n] : 0;
      }
    }
    backup->Close();
    const auto c0 = Clock::now();
    db->Close();
    directSeconds += Since(c0);
    const auto f0 = Clock::now();
    flushedDb->Close();
    flushedSeconds += Since(f0);
    state.counters["rows"] = static_cast<double>(allRows);
    state.counters["steps_s"] = stepSeconds;
    state.counters["direct_append_s"] = directSeconds;
    state.counters["run_vs_direct"] = directSeconds > 0 ? stepSeconds / directSeconds : 0;
    state.counters["direct_flushed_append_s"] = flushedSeconds;
    state.counters["run_vs_direct_flushed"] = flushedSeconds > 0 ? stepSeconds / flushedSeconds : 0;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SilentRunSteps6To21)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->UseRealTime();
ZY_BENCH_COUNTER_GOAL("BM_SilentRunSteps6To21", "run_vs_direct", 3.0);

}  // namespace
