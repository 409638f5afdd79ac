// The logger against spdlog's synchronous file sink: 1,000,000 diagnostic lines from 4 threads into
// one file, lines of the same length and layout. The logger hands every line to the system as it is
// written (another process reads it at once); spdlog is measured both with its default buffering and
// flushing every line, which is the same promise. Also: the cost of a call whose flag is off.
#include <benchmark/benchmark.h>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdarg>
#include <memory>

#include "diagnostics/logger/logger_registry.h"
#include "diagnostics/logger/qelogmgr.h"
#include "platform/base/text.h"
#include "platform/os/temp_machine_root.h"
#include "ratio.h"

namespace {

constexpr int kThreads = 4;
constexpr int kLinesPerThread = 250000;

std::unique_ptr<zy::TempMachineRoot> g_root;
std::unique_ptr<CQeLogMgr> g_engine;
LONG g_handle = -2;
std::shared_ptr<spdlog::logger> g_spd;

void MakeEngine(const benchmark::State&) {
  g_root = std::make_unique<zy::TempMachineRoot>();
  qelog::RegKey key;
  key.Create(std::u16string(qelog::kGridKey) + u"\\Vrel");
  key.WriteDword(u"Flags", 0x8);  // flag 3 on, flag 4 off
  key.Create(qelog::kSettingsKey);
  key.WriteString(u"Output Path", zy::ToU16(g_root->path() + "/out"));
  g_engine = std::make_unique<CQeLogMgr>();
  g_engine->SetAppName(u"bench");
  g_engine->GetDiagnosticHandle(u"Vrel", &g_handle, FALSE);
}

void DropEngine(const benchmark::State&) {
  g_engine.reset();
  g_root.reset();
}

HRESULT WriteFormat(LONG handle, LONG flag, const WCHAR* format, ...) {
  if (!g_engine->IsDiagnosticFlagEnabled(handle, flag)) return S_OK;
  va_list args;
  va_start(args, format);
  const HRESULT hr = g_engine->FormatAndWrite(handle, flag, nullptr, nullptr, format, args);
  va_end(args);
  return hr;
}

// "%08x %s Enter", as the directory layer traces its methods.
void BM_Logger(benchmark::State& state) {
  const unsigned object = 0xABCD0000u + static_cast<unsigned>(state.thread_index());
  for (auto _ : state) {
    WriteFormat(g_handle, 3, u"%08x %s Enter", object, u"CZyVrelDataAccess::FindSubscriberByObjectId");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Logger)->Setup(MakeEngine)->Teardown(DropEngine)->Threads(kThreads)->Iterations(kLinesPerThread)
    ->UseRealTime()->Unit(benchmark::kNanosecond);

void MakeSpdlog(const benchmark::State& state) {
  g_root = std::make_unique<zy::TempMachineRoot>();
  g_spd = spdlog::basic_logger_mt("bench", g_root->path() + "/spdlog.txt", true);
  // The same fields as a diagnostic line, CR LF included.
  g_spd->set_formatter(std::make_unique<spdlog::pattern_formatter>("%H:%M:%S:%e,**,-1,%t,,,Vrel,3,%v",
                                                                    spdlog::pattern_time_type::local, "\r\n"));
  if (state.range(0) != 0) g_spd->flush_on(spdlog::level::trace);
}

void DropSpdlog(const benchmark::State&) {
  g_spd.reset();
  spdlog::drop_all();
  g_root.reset();
}

// range(0): 1 flushes every line (the logger's promise), 0 leaves spdlog's buffering on.
void BM_Spdlog(benchmark::State& state) {
  const unsigned object = 0xABCD0000u + static_cast<unsigned>(state.thread_index());
  for (auto _ : state) g_spd->info("{:08x} {} Enter", object, "CZyVrelDataAccess::FindSubscriberByObjectId");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Spdlog)->Arg(1)->Arg(0)->Setup(MakeSpdlog)->Teardown(DropSpdlog)->Threads(kThreads)
    ->Iterations(kLinesPerThread)->UseRealTime()->Unit(benchmark::kNanosecond);

// A line whose flag is off: the flag test alone, nothing formatted, no lock.
void BM_FlagOff(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        WriteFormat(g_handle, 4, u"%08x %s Enter", 0xABCDu, u"CZyVrelDataAccess::FindSubscriberByObjectId"));
  }
}
BENCHMARK(BM_FlagOff)->Setup(MakeEngine)->Teardown(DropEngine)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FlagOff)->Setup(MakeEngine)->Teardown(DropEngine)->Threads(kThreads)->UseRealTime()
    ->Unit(benchmark::kNanosecond);

ZY_BENCH_RATIO("BM_Logger", "BM_Spdlog/1", 1.5);
ZY_BENCH_RATIO("BM_Logger", "BM_Spdlog/0", 0);

}  // namespace
