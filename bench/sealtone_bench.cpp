// Encrypting a 10 MB WAV (sox-made, 8 kHz mu-law) with a job, against "openssl enc -des-ede3-cbc" over
// the same samples, file to file, in one run. Target: the job within 1.3x of the openssl tool.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "platform/base/text.h"
#include "platform/os/temp_machine_root.h"
#include "security/sealtone.h"
#include "testsupport/spawn.h"
#include "ratio.h"

namespace {

zy::testsupport::Captured Spawn(const std::vector<std::string>& argv) { return zy::testsupport::SpawnAndCapture(argv); }

struct Fixture {
  zy::TempMachineRoot root;
  std::string wav = root.path() + "/in.wav";
  std::string raw = root.path() + "/samples.raw";
  bool ok = false;

  Fixture() {
    // 1310 s of 8000 one-byte samples: 10.48 MB.
    ok = Spawn({"sox", "-n", "-r", "8000", "-c", "1", "-e", "u-law", wav, "synth", "1310", "sine", "440"}).status == 0 &&
         Spawn({"sox", wav, "-t", "raw", raw}).status == 0;
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_SealtoneEncrypt(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.ok) return state.SkipWithError("sox could not make the input");
  static int module;
  HSEALTONEO job = SealtoneoInit(SEALTONE_JOB_VERSION, &module, nullptr, 0);
  const std::u16string in = zy::ToU16(f.wav), out = zy::ToU16(f.root.path() + "/out.wav");
  // The first run makes the recipient's key pair; that is set-up, not encryption.
  SealtoneoProcess(job, in.c_str(), nullptr, nullptr, out.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                   SEALTONEO_ENCRYPT);
  for (auto _ : state) {
    if (SealtoneoProcess(job, in.c_str(), nullptr, nullptr, out.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                         SEALTONEO_ENCRYPT) != 0)
      return state.SkipWithError("encryption failed");
  }
  SealtoneoTerm(job);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(f.raw)));
}

void BM_OpensslEnc(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.ok) return state.SkipWithError("sox could not make the input");
  const std::string out = f.root.path() + "/out.bin";
  for (auto _ : state) {
    if (Spawn({"openssl", "enc", "-des-ede3-cbc", "-K", "0123456789abcdeffedcba987654321089abcdef01234567", "-iv",
               "0000000000000000", "-in", f.raw, "-out", out})
            .status != 0)
      return state.SkipWithError("openssl enc failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(f.raw)));
}

BENCHMARK(BM_SealtoneEncrypt)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_OpensslEnc)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

ZY_BENCH_RATIO("BM_SealtoneEncrypt", "BM_OpensslEnc", 1.3);

}  // namespace
