// Result-code look-ups through the library against a std::unordered_map of the same entries built in
// memory. Target: the library is not slower than the map.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "diagnostics/result_codes.h"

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

void BM_Library(benchmark::State& state) {
  const auto& codes = Codes();
  for (auto _ : state) {
    for (int32_t code : codes) benchmark::DoNotOptimize(GetResultCodeLiteral(code));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * codes.size()));
}

void BM_UnorderedMap(benchmark::State& state) {
  std::unordered_map<int32_t, const char16_t*> map;
  for (std::size_t i = 0; i < kResultCodeCount; ++i) map.emplace(static_cast<int32_t>(kResultCodes[i]), kResultCodeLiterals[i]);
  const auto& codes = Codes();
  for (auto _ : state) {
    for (int32_t code : codes) {
      auto it = map.find(code);
      benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * codes.size()));
}

}  // namespace

BENCHMARK(BM_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMap)->Unit(benchmark::kMillisecond);
