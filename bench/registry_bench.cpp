// One RegOpenKeyExW of a four-part path under HKEY_LOCAL_MACHINE (with its RegCloseKey), and one
// RegQueryValueExW of a present and of a missing value, against a registry in a temporary machine root.
// Repeated reads of an unchanged store are answered from what the process read before.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/os/os_owners.h"
#include "platform/os/registry.h"

namespace {

constexpr const char16_t* kPath = u"Software\\Bench Maker\\Bench Product\\Store";

struct Root {
  std::filesystem::path dir;
  zy::UniqueKey key;
  Root() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "registry-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    setenv("ZY_MACHINE_ROOT", dir.c_str(), 1);
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    BYTE blob[300] = {1, 2, 3};
    RegSetValueExW(key.get(), u"Blob", 0, REG_BINARY, blob, sizeof blob);
  }
  ~Root() {
    key.reset();
    std::filesystem::remove_all(dir);
  }
};

Root& R() {
  static Root r;
  return r;
}

void BM_RegOpenKeyExW(benchmark::State& state) {
  R();
  for (auto _ : state) {
    zy::UniqueKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPath, 0, KEY_READ, key.put()) != ERROR_SUCCESS) state.SkipWithError("open");
  }
}
BENCHMARK(BM_RegOpenKeyExW);

void BM_RegQueryValueExW(benchmark::State& state) {
  HKEY key = R().key.get();
  const char16_t* name = state.range(0) ? u"Blob" : u"Missing";
  for (auto _ : state) {
    BYTE data[1024];
    DWORD type = 0, size = sizeof data;
    benchmark::DoNotOptimize(RegQueryValueExW(key, name, nullptr, &type, data, &size));
  }
  state.SetLabel(state.range(0) ? "present" : "missing");
}
BENCHMARK(BM_RegQueryValueExW)->Arg(1)->Arg(0);

}  // namespace
