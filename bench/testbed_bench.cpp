// Making a server root: a 1000-user root should take seconds, a 50000-user root under a minute.
// The goals are absolute times: there is no peer, so no ratio. Three repetitions.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "testbed/make_server.h"
#include "testbed/temp_server.h"

namespace {

void BM_MakeServer(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto base = zy::testbed::MakeTempFolder("zy-bench-");
    state.ResumeTiming();
    rows = zy::testbed::MakeServer(base / "root", {users, 1}).rows;
    state.PauseTiming();
    std::filesystem::remove_all(base);
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows) * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_MakeServer)->Arg(1000)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeServer)->Arg(50000)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

}  // namespace
