// Encrypting and Base64-encoding 100,000 passwords of 16 characters through the credential store,
// against the same through OpenSSL's EVP calls directly (triple DES, CBC, zero IV, then Base64), in
// one run. Target: the store within 1.5x.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/os/temp_machine_root.h"
#include "security/wyencrypt/wyencrypt.h"
#include "ratio.h"

namespace {

constexpr int kPasswords = 100000;

// Both benchmarks draw on one instance, so they encrypt the same texts under the same key. `ok`
// stays false when the setup returns early, and each benchmark then skips itself.
struct Fixture {
  zy::TempMachineRoot root;
  std::vector<std::u16string> passwords;
  std::vector<unsigned char> key;  // the store's own key, for the direct calls
  bool ok = false;

  Fixture() {
    for (int i = 0; i < kPasswords; ++i) {
      // 3 + 10 + 3 characters: the last number is 1000099999, so it keeps ten digits and fits an
      // int.
      std::string p = "Pw!" + std::to_string(1000000000 + i) + "xyz";  // 16 characters
      passwords.push_back(zy::ToU16(p));
    }
    std::string file = root.path() + "/key.bin";
    if (GenerateSessionKey(FALSE) != S_OK || GetSessionKey(zy::ToU16(file).c_str()) != S_OK) return;
    std::ifstream f(file, std::ios::binary);
    std::vector<unsigned char> blob((std::istreambuf_iterator<char>(f)), {});
    // The key starts after the first 12 bytes: 36 - 12 leaves 24, the length that EVP_des_ede3_cbc
    // reads from key.data().
    if (blob.size() != 36) return;
    key.assign(blob.begin() + 12, blob.end());
    ok = true;
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_StoreEncryptTextBase64(benchmark::State& state) {
  // Called before the loop, so that the key setup and the 100,000 conversions stay out of the
  // timing.
  Fixture& f = Shared();
  if (!f.ok) return state.SkipWithError("no data key");
  WCHAR out[128];
  for (auto _ : state) {
    for (const auto& p : f.passwords) {
      DWORD size = 0;
      if (EncryptTextBase64(p.c_str(), out, &size) != S_OK) return state.SkipWithError("encryption failed");
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPasswords);
}
BENCHMARK(BM_StoreEncryptTextBase64)->Unit(benchmark::kMillisecond);

void BM_EvpEncryptBase64(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.ok) return state.SkipWithError("no data key");
  static const unsigned char iv[8] = {};
  // 16 UTF-16 characters are 32 bytes; the padding adds a whole block of 8, which makes 40, and
  // Base64 turns these into 56 characters and a NUL.
  unsigned char cipher[64], text[128];
  for (auto _ : state) {
    for (const auto& p : f.passwords) {
      // A new context for each password: its cost is part of the direct time, and every password
      // starts again from the same IV.
      EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
      int a = 0, b = 0;
      EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, f.key.data(), iv);
      EVP_EncryptUpdate(ctx, cipher, &a, reinterpret_cast<const unsigned char*>(p.data()),
                        static_cast<int>(p.size() * 2));
      EVP_EncryptFinal_ex(ctx, cipher + a, &b);
      EVP_CIPHER_CTX_free(ctx);
      benchmark::DoNotOptimize(EVP_EncodeBlock(text, cipher, a + b));
    }
  }
  state.SetItemsProcessed(state.iterations() * kPasswords);
}
BENCHMARK(BM_EvpEncryptBase64)->Unit(benchmark::kMillisecond);

ZY_BENCH_RATIO("BM_StoreEncryptTextBase64", "BM_EvpEncryptBase64", 1.5);

}  // namespace
