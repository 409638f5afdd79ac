// The foundation library's text formatting and variant ordering against the plain forms:
// CQeString::Format of a typical diagnostic line against snprintf into a buffer, and sorting and
// hashing 1,000,000 CQeVariant values against the same int32_t / std::u16string values.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/qestring.h"
#include "common/qevariant.h"
#include "ratio.h"

namespace {

// Shared by the number and text lists, so both sides of each sort and hash pair work through the
// same count and their times can be compared directly.
constexpr size_t kValues = 1000000;

void BM_FormatLine_CQeString(benchmark::State& state) {
  CQeString line;
  unsigned n = 0;
  for (auto _ : state) {
    // The counter changes the first and third values on each pass: n = 250 gives 1234acc7 and (50
    // of 100). The arguments match those of the snprintf case apart from the UTF-16 text, and the
    // two must stay alike for the ratio to mean anything.
    line.Format(u"%08x %s Enter (%d of %d) [0x%8.8X]", 0x1234ABCDu + n, u"CZyVrelDataAccess::FindSubscriberByObjectId",
                static_cast<int>(n % 100), 100, 0x80046500u);
    benchmark::DoNotOptimize(line.GetBSTR());
    ++n;
  }
}
BENCHMARK(BM_FormatLine_CQeString);

void BM_FormatLine_Snprintf(benchmark::State& state) {
  char buffer[256];
  unsigned n = 0;
  for (auto _ : state) {
    std::snprintf(buffer, sizeof buffer, "%08x %s Enter (%d of %d) [0x%8.8X]", 0x1234ABCDu + n,
                  "CZyVrelDataAccess::FindSubscriberByObjectId", static_cast<int>(n % 100), 100, 0x80046500u);
    benchmark::DoNotOptimize(buffer);
    ++n;
  }
}
BENCHMARK(BM_FormatLine_Snprintf);

// Built on the first call and then shared by the plain and the variant cases. The fixed seed gives
// the same numbers in every run. The cast from the generator's unsigned 32-bit output makes about
// half of them negative. Callers fetch the list before their timed loop, so building it is not
// measured.
const std::vector<int32_t>& Integers() {
  static const std::vector<int32_t> values = [] {
    std::mt19937 rng(18);
    std::vector<int32_t> v(kValues);
    for (auto& x : v) x = static_cast<int32_t>(rng());
    return v;
  }();
  return values;
}

const std::vector<std::u16string>& Texts() {
  static const std::vector<std::u16string> values = [] {
    std::mt19937 rng(18);
    std::vector<std::u16string> v(kValues);
    for (auto& s : v) {
      // Lengths run from 8 to 23 characters, and the letters from a to z.
      s.resize(8 + rng() % 16);
      for (auto& c : s) c = static_cast<char16_t>(u'a' + rng() % 26);
    }
    return v;
  }();
  return values;
}

// Each iteration sorts a fresh copy, because a second sort of the same vector would meet ordered
// input. Copying is kept out of the measured time.
template <class T, class Less>
void SortCopies(benchmark::State& state, const std::vector<T>& source, Less less) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<T> values(source);
    state.ResumeTiming();
    std::sort(values.begin(), values.end(), less);
    benchmark::DoNotOptimize(values.data());
    // Elements are destroyed while the clock is stopped; the vector's destructor, which runs after
    // the clock resumes, then has only its storage to free.
    state.PauseTiming();
    values.clear();
    state.ResumeTiming();
  }
}

// std::sort needs a strict ordering, so equal values must give false here.
bool VariantLess(const CQeVariant& a, const CQeVariant& b) { return a.Compare(b) < 0; }

void BM_Sort_Int32(benchmark::State& state) { SortCopies(state, Integers(), std::less<int32_t>()); }
BENCHMARK(BM_Sort_Int32)->Unit(benchmark::kMillisecond);

void BM_Sort_VariantI4(benchmark::State& state) {
  std::vector<CQeVariant> source;
  source.reserve(kValues);
  for (int32_t x : Integers()) source.emplace_back(static_cast<LONG>(x), VT_I4);
  SortCopies(state, source, VariantLess);
}
BENCHMARK(BM_Sort_VariantI4)->Unit(benchmark::kMillisecond);

void BM_Sort_U16String(benchmark::State& state) { SortCopies(state, Texts(), std::less<std::u16string>()); }
BENCHMARK(BM_Sort_U16String)->Unit(benchmark::kMillisecond);

void BM_Sort_VariantBstr(benchmark::State& state) {
  std::vector<CQeVariant> source;
  source.reserve(kValues);
  // The constructor gets a bare pointer; the texts hold only letters, so no embedded null can cut
  // one short.
  for (const auto& s : Texts()) source.emplace_back(s.c_str());
  SortCopies(state, source, VariantLess);
}
BENCHMARK(BM_Sort_VariantBstr)->Unit(benchmark::kMillisecond);

void BM_Hash_Int32(benchmark::State& state) {
  const auto& values = Integers();
  for (auto _ : state) {
    size_t sum = 0;
    // Adding up the hashes makes each result count, so the loop cannot be dropped. In libstdc++
    // this hash is the number itself, which leaves the baseline little more than a sum over the
    // vector.
    for (int32_t x : values) sum += std::hash<int32_t>()(x);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Hash_Int32)->Unit(benchmark::kMillisecond);

void BM_Hash_VariantI4(benchmark::State& state) {
  std::vector<CQeVariant> values;
  values.reserve(kValues);
  for (int32_t x : Integers()) values.emplace_back(static_cast<LONG>(x), VT_I4);
  for (auto _ : state) {
    size_t sum = 0;
    for (const auto& v : values) sum += CQeVariant::HashKey(&v);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Hash_VariantI4)->Unit(benchmark::kMillisecond);

void BM_Hash_U16String(benchmark::State& state) {
  const auto& values = Texts();
  for (auto _ : state) {
    size_t sum = 0;
    for (const auto& s : values) sum += std::hash<std::u16string>()(s);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Hash_U16String)->Unit(benchmark::kMillisecond);

void BM_Hash_VariantBstr(benchmark::State& state) {
  std::vector<CQeVariant> values;
  values.reserve(kValues);
  for (const auto& s : Texts()) values.emplace_back(s.c_str());
  for (auto _ : state) {
    size_t sum = 0;
    for (const auto& v : values) sum += CQeVariant::HashKey(&v);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Hash_VariantBstr)->Unit(benchmark::kMillisecond);

// The strings repeat the function names registered above, so renaming a benchmark means changing
// its string here too.
ZY_BENCH_RATIO("BM_FormatLine_CQeString", "BM_FormatLine_Snprintf", 2);
ZY_BENCH_RATIO("BM_Sort_VariantI4", "BM_Sort_Int32", 2);
ZY_BENCH_RATIO("BM_Sort_VariantBstr", "BM_Sort_U16String", 2);
ZY_BENCH_RATIO("BM_Hash_VariantI4", "BM_Hash_Int32", 2);
ZY_BENCH_RATIO("BM_Hash_VariantBstr", "BM_Hash_U16String", 2);

}  // namespace
