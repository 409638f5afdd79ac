// Test helpers for the audio encryption library: a temporary machine root, real WAV files, whole-file
// access and the library's calls in a shorter form.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/os/temp_machine_root.h"
#include "security/sealtone.h"
#include "testbed/wav.h"
#include "testsupport/spawn.h"

namespace zy::sealtone::test {

inline zy::testsupport::Captured Spawn(const std::vector<std::string>& argv) {
  return zy::testsupport::SpawnAndCapture(argv);
}

inline HINSTANCE Module() {
  static int self;
  return &self;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The testbed's 16-bit PCM tone with a "fact" chunk (sample count) after "fmt ", as the library requires.
inline std::vector<uint8_t> PcmWavWithFact(uint32_t millis) {
  std::vector<uint8_t> wav = zy::testbed::MakeToneWav(millis, 440);
  const uint32_t samples = (static_cast<uint32_t>(wav.size()) - 44) / 2;
  const uint8_t fact[12] = {'f', 'a', 'c', 't', 4, 0, 0, 0, static_cast<uint8_t>(samples),
                            static_cast<uint8_t>(samples >> 8), static_cast<uint8_t>(samples >> 16), 0};
  wav.insert(wav.begin() + 36, fact, fact + 12);
  const uint32_t riff = static_cast<uint32_t>(wav.size()) - 8;
  for (int i = 0; i < 4; ++i) wav[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  return wav;
}

// The samples of a plain WAVE file (the "data" chunk), found by walking its chunks.
inline std::vector<uint8_t> DataOf(const std::vector<uint8_t>& wav, const char* code = "data") {
  size_t pos = 12;
  while (pos + 8 <= wav.size()) {
    const uint32_t n = Le32(&wav[pos + 4]);
    if (std::equal(code, code + 4, wav.begin() + static_cast<long>(pos)) && pos + 8 + n <= wav.size())
      return std::vector<uint8_t>(wav.begin() + static_cast<long>(pos + 8), wav.begin() + static_cast<long>(pos + 8 + n));
    pos += 8 + n + (n & 1);
  }
  return {};
}

// Every test gets its own machine root and a folder for its files inside it.
class SealtoneTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }
  std::u16string WPath(const std::string& name) const { return zy::ToU16(Path(name)); }

  // A file of a container of this account (keyx.pem, sig.pem), as the provider keeps it.
  std::string KeyFile(const std::string& container, const char* file) const {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : container) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    return root_.path() + "/crypto/keys/user-" + std::to_string(geteuid()) + "/" + hex + "/" + file;
  }

  // What "openssl dgst -sha1 -verify" says of a signature in the platform's byte order (reversed) over
  // data, with the public half of a container's signature key: "Verified OK\n" when it holds.
  std::string OpensslVerify(const std::string& container, std::vector<uint8_t> signature,
                            const std::vector<uint8_t>& data) {
    std::reverse(signature.begin(), signature.end());
    WriteFile(Path("sig.bin"), signature);
    WriteFile(Path("signed.bin"), data);
    if (Spawn({"openssl", "pkey", "-in", KeyFile(container, "sig.pem"), "-pubout", "-out", Path("pub.pem")}).status != 0)
      return "no public key";
    return Spawn({"openssl", "dgst", "-sha1", "-verify", Path("pub.pem"), "-signature", Path("sig.bin"),
                  Path("signed.bin")})
        .out;
  }

  // A context on a named container, made when missing.
  HCRYPTO Context(const char16_t* container, DWORD flags = CRYPT_NEWKEYSET) {
    HCRYPTO h = CryptoInit(SEALTONE_CRYPTO_VERSION, Module(), container, nullptr, 0, 0, 0, 0, flags);
    EXPECT_NE(h, nullptr);
    return h;
  }

  zy::TempMachineRoot root_;
};

// A job with its own context; recipients and sender by container name.
inline HSEALTONEO Job() { return SealtoneoInit(SEALTONE_JOB_VERSION, Module(), nullptr, 0); }

inline int AddRecipient(HSEALTONEO job, const char16_t* container, const std::string& id = {}) {
  return SealtoneoSetRecipient(job, nullptr, container, nullptr, 0, nullptr, nullptr,
                               id.empty() ? nullptr : reinterpret_cast<const BYTE*>(id.data()),
                               static_cast<UINT>(id.size()), 0);
}

inline int SetSender(HSEALTONEO job, const char16_t* container) {
  return SealtoneoSetSender(job, nullptr, container, nullptr, 0, nullptr, nullptr, nullptr, 0, 0);
}

inline int Process(HSEALTONEO job, const std::u16string& in, const std::u16string& out, DWORD flags,
                   const std::u16string& third = {}) {
  return SealtoneoProcess(job, in.c_str(), nullptr, nullptr, out.empty() ? nullptr : out.c_str(), nullptr, nullptr,
                          third.empty() ? nullptr : third.c_str(), nullptr, nullptr, flags);
}

}  // namespace zy::sealtone::test
