// Damaged files, read through the calls callers use: each damage is a clear failure, never a crash,
// and a bounded loop of random flips and cuts of a real signed and encrypted file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <random>

#include "security/memory_stream.h"
#include "security/tests/sealtone_test_util.h"

namespace zy::sealtone::test {
namespace {

constexpr DWORD kDecVerify = SEALTONEO_DECRYPT | SEALTONEO_VERIFY;

class SealtoneBadInputTest : public SealtoneTest {
 protected:
  void SetUp() override {
    wav_ = PcmWavWithFact(200);
    MemoryStream in(wav_), out;
    job_ = Job();
    ASSERT_NE(job_, nullptr);
    ASSERT_EQ(SealtoneoSetExpirationTime(job_, nullptr, 3600, 0), 0);
    ASSERT_EQ(SealtoneoProcess(job_, nullptr, in.Proc(), in.Info(), nullptr, out.Proc(), out.Info(), nullptr,
                               nullptr, nullptr, SEALTONEO_ENCRYPT | SEALTONEO_SIGN),
              0);
    good_ = out.bytes();
  }
  void TearDown() override { SealtoneoTerm(job_); }

  // Decrypts and verifies `file` with the job that made it; the samples on success.
  int Open(std::vector<uint8_t> file, std::vector<uint8_t>* samples = nullptr) {
    MemoryStream in(std::move(file)), out;
    const int r = SealtoneoProcess(job_, nullptr, in.Proc(), in.Info(), nullptr, out.Proc(), out.Info(), nullptr,
                                   nullptr, nullptr, kDecVerify);
    if (r == 0 && samples) *samples = DataOf(out.bytes());
    return r;
  }

  size_t Find(const char* code) const {
    auto at = std::search(good_.begin(), good_.end(), code, code + 4);
    EXPECT_NE(at, good_.end()) << code;
    return static_cast<size_t>(at - good_.begin());
  }

  void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }

  std::vector<uint8_t> wav_, good_;
  HSEALTONEO job_ = nullptr;
};

TEST_F(SealtoneBadInputTest, EachDamageFailsClearly) {
  std::vector<uint8_t> samples;
  ASSERT_EQ(Open(good_, &samples), 0);
  EXPECT_EQ(samples, DataOf(wav_));

  struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
  };
  const Damage damages[] = {
      {"truncated", [&](auto& b) { b.resize(b.size() / 2); }},
      {"cut in a chunk header", [&](auto& b) { b.resize(Find("edat") + 6); }},
      {"chunk size past the end", [&](auto& b) { Put32(b, Find("edat") + 4, 0x7FFFFF00); }},
      {"list size past the end", [&](auto& b) { Put32(b, Find("CRYP") - 4, 0xFFFFFFF0); }},
      {"riff size past the end", [&](auto& b) { Put32(b, 4, static_cast<uint32_t>(b.size())); }},
      {"missing efac", [&](auto& b) { b[Find("efac")] = 'x'; }},
      {"missing sign", [&](auto& b) { b[Find("sign")] = 'x'; }},
      {"missing key list", [&](auto& b) { b[Find("SESK")] = 'x'; }},
      {"unknown version", [&](auto& b) { Put32(b, Find("vers") + 8, 0x202); }},
      {"wrapped key cut short", [&](auto& b) { Put32(b, Find("0000") + 4, 100); }},
      {"not a RIFF file", [&](auto& b) { b[0] = 'X'; }},
      {"empty", [&](auto& b) { b.clear(); }},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> bad = good_;
    d.apply(bad);
    EXPECT_EQ(Open(bad), -1) << d.name;
  }

  // The queries answer "no" on a damaged file.
  std::vector<uint8_t> cut(good_.begin(), good_.begin() + static_cast<long>(good_.size() / 2));
  MemoryStream s(cut);
  EXPECT_EQ(SealtoneoFileIsSigned(nullptr, s.Proc(), s.Info()), 0);
  std::vector<uint8_t> many = good_;
  Put32(many, Find("nrec") + 8, 0xFFFFFFFF);
  MemoryStream m(many);
  EXPECT_EQ(SealtoneoFileFindRecipient(nullptr, m.Proc(), m.Info(), reinterpret_cast<const BYTE*>("x"), 1), -1);
}

// A FIFO without a writer, or a folder, where a file is expected: refused at once, never waited on.
TEST_F(SealtoneBadInputTest, FifosAndFoldersAreRefusedWithoutWaiting) {
  WriteFile(Path("in.wav"), wav_);
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0700), 0);
  for (const char* name : {"fifo", "folder"}) {
    EXPECT_EQ(Process(job_, WPath(name), WPath("out.wav"), kDecVerify), -1) << name;
    EXPECT_EQ(SealtoneoFileIsEncrypted(WPath(name).c_str(), nullptr, nullptr), 0) << name;
    EXPECT_EQ(Process(job_, WPath("in.wav"), WPath(name), SEALTONEO_ENCRYPT), -1) << "output " << name;
    EXPECT_EQ(Process(job_, WPath("in.wav"), WPath("out.wav"), SEALTONEO_ENCRYPT, WPath(name)), -1) << "third " << name;
    HCRYPTO ctx = Context(u"reader");
    const std::u16string path = WPath(name);
    EXPECT_EQ(CryptoGetCertificateFromBlob(ctx, reinterpret_cast<const BYTE*>(path.c_str()), 0, 0), nullptr) << name;
    CryptoTerm(ctx);
  }
  // The trace settings file as a FIFO: read and written as if it were missing.
  ASSERT_EQ(::mkfifo((root_.path() + "/trace.ini").c_str(), 0600), 0);
  EXPECT_EQ(TraceSetLevel(nullptr, -1), 0);
  EXPECT_EQ(TraceGetLevel(nullptr), 0);
  EXPECT_EQ(TraceSetLevel(nullptr, 3), 0);
}

// Random byte flips and cuts of a real file: every result is a failure or the exact samples (the
// signature guards them), within a bounded number of rounds and time.
TEST_F(SealtoneBadInputTest, RandomFlipsAndCuts) {
  std::mt19937 rng(20261214);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  const std::vector<uint8_t> expected = DataOf(wav_);
  int rounds = 0, opened = 0;
  for (; rounds < 600 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    std::vector<uint8_t> bad = good_;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    if (rng() % 4 == 0) bad.resize(rng() % bad.size());
    MemoryStream q(bad);
    const int enc = SealtoneoFileIsEncrypted(nullptr, q.Proc(), q.Info());
    EXPECT_TRUE(enc == 0 || enc == 1);
    const int exp = SealtoneoFileHasExpired(nullptr, q.Proc(), q.Info(), nullptr);
    EXPECT_TRUE(exp == 0 || exp == 1);
    const int who = SealtoneoFileFindRecipient(nullptr, q.Proc(), q.Info(), reinterpret_cast<const BYTE*>("id"), 2);
    EXPECT_TRUE(who >= -2 && who < 10000);
    std::vector<uint8_t> samples;
    const int r = Open(bad, &samples);
    ASSERT_TRUE(r == 0 || r == -1);
    if (r == 0) {
      ++opened;
      ASSERT_EQ(samples, expected) << "round " << rounds;
    }
  }
  EXPECT_GT(rounds, 0);
  std::printf("%d rounds, %d opened intact\n", rounds, opened);
}

}  // namespace
}  // namespace zy::sealtone::test
