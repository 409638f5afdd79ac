// Result-code look-ups through the library against a std::unordered_map of the same entries built in
// memory, for codes of the table and for a code it lacks (the miss that leads callers to their
// fallback text). Target: the library is not slower than the map.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "diagnostics/result_codes.h"
#include "ratio.h"

namespace {
#include "diagnostics/result_code_table.inc"

constexpr std::size_t kLookups = 10'000'000;

// The same random sequence of table codes for both sides.
const std::vector<int32_t>& Codes() {
  static const std::vector<int32_t> codes = [] {
    std::mt19937 rng(42);
    std::uniform_int_distribution<std::size_t> pick(0, kResultCodeCount - 1);
    std::vector<int32_t> v(kLookups);
    for (auto& c : v) c = static_cast<int32_t>(kResultCodes[pick(rng)]);
    return v;
  }();
  return codes;
}

// The same number of look-ups of one code the table lacks: the library answers null, from which
// its callers make their fallback text.
const std::vector<int32_t>& UnknownCodes() {
  static const std::vector<int32_t> codes = [] {
    int32_t unknown = 0x7F0F0F0F;
    while (GetResultCodeLiteral(unknown) != nullptr) ++unknown;
    return std::vector<int32_t>(kLookups, unknown);
  }();
  return codes;
}

const std::vector<int32_t>& CodesFor(const benchmark::State& state) { return state.range(0) ? UnknownCodes() : Codes(); }

// Argument 0: codes of the table; 1: a code it lacks.
void BM_Library(benchmark::State& state) {
  const auto& codes = CodesFor(state);
  for (auto _ : state) {
    for (int32_t code : codes) benchmark::DoNotOptimize(GetResultCodeLiteral(code));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * codes.size()));
}

void BM_UnorderedMap(benchmark::State& state) {
  std::unordered_map<int32_t, const char16_t*> map;
  for (std::size_t i = 0; i < kResultCodeCount; ++i) map.emplace(static_cast<int32_t>(kResultCodes[i]), kResultCodeLiterals[i]);
  const auto& codes = CodesFor(state);
  for (auto _ : state) {
    for (int32_t code : codes) {
      auto it = map.find(code);
      benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * codes.size()));
}

}  // namespace

BENCHMARK(BM_Library)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
ZY_BENCH_RATIO("BM_Library/0", "BM_UnorderedMap/0", 1);
ZY_BENCH_RATIO("BM_Library/1", "BM_UnorderedMap/1", 1);
