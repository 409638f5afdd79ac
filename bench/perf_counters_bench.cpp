// Counter increments per second from 4 threads: through the performance-counter library (a "sum"
// counter of this process's block) against a plain atomic increment of a word in a shared-memory
// section. Target: the library within 3x of the atomic.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "diagnostics/perf_counters.h"
#include "platform/os/file_mapping.h"
#include "platform/os/os_owners.h"
#include "platform/os/temp_machine_root.h"
#include "ratio.h"

namespace {

constexpr int kIncrements = 1'000'000;

struct Machine {
  Machine() {
    const std::string prefix = "zybench." + std::to_string(getpid()) + ".";
    setenv("ZY_SHM_PREFIX", prefix.c_str(), 1);
    QePerf_InitPerformanceCounters(6);
    section.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\ZyBenchWord"));
    word = static_cast<uint32_t*>(MapViewOfFile(section.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    gate = "/" + prefix + "gate";
  }
  ~Machine() {
    QePerf_TermPerformanceCounters(6);
    UnmapViewOfFile(word);
    section.reset();
    shm_unlink(gate.c_str());
  }
  zy::TempMachineRoot root;
  zy::UniqueHandle section;
  uint32_t* word = nullptr;
  std::string gate;
};

Machine& TheMachine() {
  static Machine m;
  return m;
}

void BM_LibraryCounter(benchmark::State& state) {
  TheMachine();
  for (auto _ : state) {
    for (int i = 0; i < kIncrements; ++i) QePerf_SetPerformanceCounter(6, 1, 0, 1);
  }
  state.SetItemsProcessed(state.iterations() * kIncrements);
}

void BM_AtomicInSharedMemory(benchmark::State& state) {
  uint32_t* word = TheMachine().word;
  for (auto _ : state) {
    for (int i = 0; i < kIncrements; ++i) std::atomic_ref<uint32_t>(*word).fetch_add(1, std::memory_order_relaxed);
  }
  state.SetItemsProcessed(state.iterations() * kIncrements);
}

BENCHMARK(BM_LibraryCounter)->Threads(4)->UseRealTime();
BENCHMARK(BM_AtomicInSharedMemory)->Threads(4)->UseRealTime();

ZY_BENCH_RATIO("BM_LibraryCounter", "BM_AtomicInSharedMemory", 3);

}  // namespace
