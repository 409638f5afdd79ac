// Audio jobs end to end on real WAV files: recipients, signatures, passwords, expiry, the file layout,
// and independent readers of the output (python3's wave module, soxi).
#include <gtest/gtest.h>

#include "security/memory_stream.h"
#include "security/tests/sealtone_test_util.h"

namespace zy::sealtone::test {
namespace {

// Process takes its operations or-ed together, so one call signs and encrypts, or decrypts and
// verifies. FlagsAndSetUpRules shows the pairs that are refused.
constexpr DWORD kEncSign = SEALTONEO_ENCRYPT | SEALTONEO_SIGN;
constexpr DWORD kDecVerify = SEALTONEO_DECRYPT | SEALTONEO_VERIFY;

// SetUp writes in.wav afresh into the test's own machine root, and the other files derive from it.
// EncryptForTwo has to run before OpenAs is used with its default input, because OpenAs reads the
// enc.wav it leaves behind.
class SealtoneJobTest : public SealtoneTest {
 protected:
  void SetUp() override {
    // 1500 ms at 8000 samples a second give 12000 samples of 16 bits, so "data" holds 24000 bytes.
    // The frame count in PlainOutputIsReadByOtherTools depends on this length.
    wav_ = PcmWavWithFact(1500);
    WriteFile(Path("in.wav"), wav_);
  }

  // in.wav signed by "sender" and encrypted for alice (id "alice@x") and bob (no id) into enc.wav.
  void EncryptForTwo() {
    // A failed ASSERT returns from this helper alone; the calling test goes on and then fails at
    // its own checks of enc.wav.
    HSEALTONEO job = Job();
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(AddRecipient(job, u"alice", "alice@x"), 0);
    ASSERT_EQ(AddRecipient(job, u"bob"), 0);
    ASSERT_EQ(SetSender(job, u"sender"), 0);
    ASSERT_EQ(Process(job, WPath("in.wav"), WPath("enc.wav"), kEncSign), 0);
    EXPECT_EQ(SealtoneoTerm(job), 0);
  }

  // Decrypts and verifies enc.wav as `who`, checked against the sender's key; the result of the job.
  int OpenAs(const char16_t* who, const std::string& out, const char16_t* sender = u"sender",
             const std::string& in = "enc.wav") {
    // Here the recipient names the container whose private key opens the file, and the sender the
    // one whose key checks the signature. The set-up calls use EXPECT because gtest's ASSERT needs
    // a void function, and this one returns the job's result.
    HSEALTONEO job = Job();
    EXPECT_EQ(AddRecipient(job, who), 0);
    EXPECT_EQ(SetSender(job, sender), 0);
    const int r = Process(job, WPath(in), WPath(out), kDecVerify);
    SealtoneoTerm(job);
    return r;
  }

  // The input as written to disk, kept so that decrypted chunks can be compared with it without
  // reading in.wav again.
  std::vector<uint8_t> wav_;
};

TEST_F(SealtoneJobTest, EachRecipientOpensWithItsOwnKeyAndAThirdCannot) {
  EncryptForTwo();
  const std::u16string enc = WPath("enc.wav");
  EXPECT_EQ(SealtoneoFileIsEncrypted(enc.c_str(), nullptr, nullptr), 1);
  EXPECT_EQ(SealtoneoFileIsSigned(enc.c_str(), nullptr, nullptr), 1);
  EXPECT_TRUE(DataOf(ReadFile(Path("enc.wav"))).empty()) << "the default plain part has no samples";

  ASSERT_EQ(OpenAs(u"alice", "alice.wav"), 0);
  ASSERT_EQ(OpenAs(u"bob", "bob.wav"), 0);
  // Chunks are compared one at a time instead of whole files, so the test does not depend on how
  // the output arranges its chunks.
  EXPECT_EQ(DataOf(ReadFile(Path("alice.wav"))), DataOf(wav_));
  EXPECT_EQ(DataOf(ReadFile(Path("bob.wav"))), DataOf(wav_));
  // The plain part of enc.wav has its own mu-law "fmt " and a zero "fact". Equality with the input
  // shows that the decrypted file gets both chunks back from the encrypted part, not from the
  // plain one.
  EXPECT_EQ(DataOf(ReadFile(Path("alice.wav")), "fmt "), DataOf(wav_, "fmt "));
  EXPECT_EQ(DataOf(ReadFile(Path("alice.wav")), "fact"), DataOf(wav_, "fact"));

  // Adding carol to the job is expected to succeed even though the file has no data key for her;
  // the failure comes from Process.
  EXPECT_EQ(OpenAs(u"carol", "carol.wav"), -1);
  EXPECT_FALSE(std::filesystem::exists(Path("carol.wav"))) << "a failed decryption writes nothing";
  // Alice's key does open this file, so the -1 comes from the verification alone: a bad signature
  // fails the whole job.
  EXPECT_EQ(OpenAs(u"alice", "wrongsender.wav", u"mallory"), -1) << "signature checked against another key";
}

TEST_F(SealtoneJobTest, AChangedSampleByteFailsTheSignature) {
  EncryptForTwo();
  std::vector<uint8_t> enc = ReadFile(Path("enc.wav"));
  const std::vector<uint8_t> edat = DataOf(enc);  // plain part is empty, so look for "edat" itself
  auto at = std::search(enc.begin(), enc.end(), std::begin("edat"), std::begin("edat") + 4);
  ASSERT_NE(at, enc.end());
  // The 8 skips the chunk's code and size. Byte 1000 lies in cipher block 125 (1000 / 8), so under
  // CBC that block decrypts to garbage and one bit flips in the next. The last block, with the
  // padding, stays intact, so it is the signature that has to catch the change.
  at[8 + 1000] ^= 0x01;
  WriteFile(Path("tampered.wav"), enc);
  EXPECT_EQ(OpenAs(u"alice", "t.wav", u"sender", "tampered.wav"), -1);

  // Signed only: a flipped byte in "data".
  HSEALTONEO job = Job();
  ASSERT_EQ(SetSender(job, u"sender"), 0);
  ASSERT_EQ(Process(job, WPath("in.wav"), WPath("signed.wav"), SEALTONEO_SIGN), 0);
  SealtoneoTerm(job);
  std::vector<uint8_t> signedWav = ReadFile(Path("signed.wav"));
  EXPECT_EQ(DataOf(signedWav), DataOf(wav_));
  HSEALTONEO check = Job();
  ASSERT_EQ(SetSender(check, u"sender"), 0);
  // The empty output name reaches SealtoneoProcess as a null pointer: verifying needs no output
  // file. The same job is used again below for the changed file, so a good result must not carry
  // over to the next run.
  EXPECT_EQ(Process(check, WPath("signed.wav"), {}, SEALTONEO_VERIFY), 0);
  auto data = std::search(signedWav.begin(), signedWav.end(), std::begin("data"), std::begin("data") + 4);
  // Byte 10 of the samples is the low byte of sample 5. Its top bit is flipped and no size
  // changes, so the file still parses and differs in content alone.
  data[8 + 10] ^= 0x80;
  WriteFile(Path("signed2.wav"), signedWav);
  EXPECT_EQ(Process(check, WPath("signed2.wav"), {}, SEALTONEO_VERIFY), -1);
  SealtoneoTerm(check);
}

TEST_F(SealtoneJobTest, LayoutOfAFileForTwoRecipients) {
  EncryptForTwo();
  const std::vector<uint8_t> enc = ReadFile(Path("enc.wav"));
  // Looks for four bytes anywhere in the file, so it finds form types such as "SESK" as well as
  // chunk codes, but says nothing of nesting or order.
  // EveryChunkOfAnEncryptedFileCheckedWithOpenssl checks those.
  auto has = [&](const char* code) {
    return std::search(enc.begin(), enc.end(), code, code + 4) != enc.end();
  };
  for (const char* code : {"vers", "ealg", "efmt", "efac", "edat", "nrec", "SESK", "PUBK", "ID  ", "SIGN", "sign"})
    EXPECT_TRUE(has(code)) << code;
  EXPECT_EQ(DataOf(enc, "fmt ").size(), 18u);
  // The size field leaves out the 8 bytes of "RIFF" and of the field itself, hence the + 8.
  EXPECT_EQ(Le32(&enc[4]) + 8, enc.size()) << "RIFF size covers the whole file";
  const std::vector<uint8_t> edat = [&] {
    auto at = std::search(enc.begin(), enc.end(), std::begin("edat"), std::begin("edat") + 4);
    return std::vector<uint8_t>(at + 8, at + 8 + Le32(&at[4]));
  }();
  // Padding adds 1 to 8 bytes, a whole block when the samples already fill their last one: 24000
  // bytes become (3000 + 1) * 8 = 24008.
  EXPECT_EQ(edat.size(), (DataOf(wav_).size() / 8 + 1) * 8);

  const std::u16string p = WPath("enc.wav");
  const std::string alice = "alice@x";
  // Three results are told apart: 0 for alice's id, -1 for an id that no recipient of the
  // encrypted file has, and -2 for a file that is not encrypted at all.
  EXPECT_EQ(SealtoneoFileFindRecipient(p.c_str(), nullptr, nullptr, reinterpret_cast<const BYTE*>(alice.data()),
                                       static_cast<UINT>(alice.size())),
            0);
  EXPECT_EQ(SealtoneoFileFindRecipient(p.c_str(), nullptr, nullptr, reinterpret_cast<const BYTE*>("nobody"), 6), -1);
  const std::u16string plain = WPath("in.wav");
  EXPECT_EQ(SealtoneoFileFindRecipient(plain.c_str(), nullptr, nullptr, reinterpret_cast<const BYTE*>("x"), 1), -2);
  EXPECT_EQ(SealtoneoFileIsEncrypted(plain.c_str(), nullptr, nullptr), 0);
  const std::u16string missing = WPath("missing.wav");
  // A file that does not exist is reported as not encrypted, with the same 0 as a plain one, so a
  // caller cannot tell the two apart by this result.
  EXPECT_EQ(SealtoneoFileIsEncrypted(missing.c_str(), nullptr, nullptr), 0);
}

// One chunk of a RIFF file as an independent reader sees it: its path of RIFF/LIST forms, its code,
// and its data (a RIFF or LIST chunk's data after its form type).
struct Chunk {
  std::string path, code;
  std::vector<uint8_t> data;
};

// Walks every chunk in file order, checking sizes against the parent and each odd chunk's zero pad.
void Walk(const std::vector<uint8_t>& file, size_t begin, size_t end, const std::string& path,
          std::vector<Chunk>& out) {
  // Invariant: pos stands on a chunk header or equals end. The ASSERTs come before the reads they
  // guard, and since a failed one leaves just the current level of the recursion, the caller has
  // to test HasFatalFailure afterwards.
  size_t pos = begin;
  while (pos < end) {
    ASSERT_LE(pos + 8, end) << "chunk header at " << pos << " runs past its parent";
    const std::string code(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos + 4));
    const uint32_t n = Le32(&file[pos + 4]);
    ASSERT_LE(pos + 8 + n + (n & 1), end) << code << " runs past its parent";
    // The pad byte is not counted in n but does take up room in the parent. Alice's id "alice@x"
    // is such a case: 7 bytes of data, one zero, and a step of 8 + 7 + 1 = 16 to the next header.
    if (n & 1) {
      EXPECT_EQ(file[pos + 8 + n], 0) << code << ": pad byte";
    }
    if (code == "RIFF" || code == "LIST") {
      ASSERT_GE(n, 4u);
      const std::string form(file.begin() + static_cast<long>(pos + 8), file.begin() + static_cast<long>(pos + 12));
      // The container goes into the list before its children, which keeps the list in file order.
      // The children start after the 4-byte form type, at pos + 12, and end where the container's
      // data ends, at pos + 8 + n.
      out.push_back({path, code + ":" + form, {}});
      Walk(file, pos + 12, pos + 8 + n, path + (path.empty() ? "" : "\\") + code + ":" + form, out);
    } else {
      out.push_back({path, code, std::vector<uint8_t>(file.begin() + static_cast<long>(pos + 8),
                                                     file.begin() + static_cast<long>(pos + 8 + n))});
    }
    pos += 8 + n + (n & 1);
  }
}

// Upper-case digits, two to a byte, match what "openssl rsa -modulus" prints; the same text serves
// as the -K argument of "openssl enc". b has room for two digits and the terminating NUL.
std::string HexOf(const std::vector<uint8_t>& v) {
  std::string out;
  char b[3];
  for (uint8_t x : v) {
    std::snprintf(b, sizeof(b), "%02X", x);
    out += b;
  }
  return out;
}

// A file signed by "sender" and encrypted for alice and bob, read chunk by chunk in file order: every
// code, size, pad byte, number and blob header as the format lays them down; then openssl unwraps each
// recipient's data key with its own private key, decrypts "edat" to the exact samples, checks "sign"
// with the sender's public key and finds each "PUBK" to be its recipient's public key.
TEST_F(SealtoneJobTest, EveryChunkOfAnEncryptedFileCheckedWithOpenssl) {
  EncryptForTwo();
  const std::vector<uint8_t> file = ReadFile(Path("enc.wav"));
  ASSERT_GE(file.size(), 12u);
  ASSERT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  ASSERT_EQ(Le32(&file[4]) + 8, file.size()) << "RIFF size covers the whole file, nothing after it";
  std::vector<Chunk> chunks;
  Walk(file, 0, file.size(), "", chunks);
  ASSERT_FALSE(HasFatalFailure());

  const std::string wave = "RIFF:WAVE", cryp = wave + "\\LIST:CRYP";
  // The checks below address chunks by their position in this table: 9 is "edat", 12 and 13 the
  // wrapped keys, 15 and 16 the public keys, 18 the id, 20 the signature. Bob has no id, so the
  // "ID  " list has one entry. A new chunk in the format shifts the indexes after it.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"", "RIFF:WAVE"},           {wave, "fmt "},           {wave, "fact"},           {wave, "data"},
      {wave, "LIST:CRYP"},         {cryp, "vers"},           {cryp, "ealg"},           {cryp, "efmt"},
      {cryp, "efac"},              {cryp, "edat"},           {cryp, "nrec"},           {cryp, "LIST:SESK"},
      {cryp + "\\LIST:SESK", "0000"}, {cryp + "\\LIST:SESK", "0001"}, {cryp, "LIST:PUBK"},
      {cryp + "\\LIST:PUBK", "0000"}, {cryp + "\\LIST:PUBK", "0001"}, {cryp, "LIST:ID  "},
      {cryp + "\\LIST:ID  ", "0000"}, {cryp, "LIST:SIGN"},     {cryp + "\\LIST:SIGN", "sign"}};
  ASSERT_EQ(chunks.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(chunks[i].path, expected[i].first) << i;
    EXPECT_EQ(chunks[i].code, expected[i].second) << i;
  }
  auto data = [&](size_t i) { return chunks[i].data; };
  // A chunk of the wrong size is reported and read as 0, so that Le32 does not run past its data.
  auto le32 = [&](size_t i) {
    EXPECT_EQ(chunks[i].data.size(), 4u) << chunks[i].code;
    return chunks[i].data.size() == 4 ? Le32(chunks[i].data.data()) : 0u;
  };

  // The default plain part: 8 kHz mu-law, one channel, no samples.
  EXPECT_EQ(data(1), (std::vector<uint8_t>{7, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0, 0, 0}));
  EXPECT_EQ(data(2), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_TRUE(data(3).empty());
  EXPECT_EQ(le32(5), 0x101u) << "format version";
  EXPECT_EQ(le32(6), 0x6603u) << "CALG_3DES";
  EXPECT_EQ(data(7), DataOf(wav_, "fmt "));
  EXPECT_EQ(data(8), DataOf(wav_, "fact"));
  const std::vector<uint8_t> samples = DataOf(wav_);
  EXPECT_EQ(data(9).size(), (samples.size() / 8 + 1) * 8);
  EXPECT_EQ(le32(10), 2u) << "nrec";
  EXPECT_EQ(data(18), (std::vector<uint8_t>{'a', 'l', 'i', 'c', 'e', '@', 'x'}));

  const char* owners[] = {"alice", "bob"};
  std::vector<uint8_t> dataKey;
  for (int r = 0; r < 2; ++r) {
    // Chunks 12 + r and 15 + r belong to the same recipient, in the order in which EncryptForTwo
    // added them: alice is 0000, bob 0001.
    const std::vector<uint8_t> sesk = data(12 + static_cast<size_t>(r)), pubk = data(15 + static_cast<size_t>(r));
    // SIMPLEBLOB: type 1, version 2, reserved, CALG_3DES, wrapped with CALG_RSA_KEYX, the RSA block reversed.
    ASSERT_EQ(sesk.size(), 12u + 256u) << owners[r];
    EXPECT_EQ(std::vector<uint8_t>(sesk.begin(), sesk.begin() + 4), (std::vector<uint8_t>{1, 2, 0, 0}));
    EXPECT_EQ(Le32(&sesk[4]), 0x6603u);
    EXPECT_EQ(Le32(&sesk[8]), 0xA400u);
    std::vector<uint8_t> wrapped(sesk.begin() + 12, sesk.end());
    // The blob holds the RSA block with its least significant byte first, while openssl expects
    // the most significant byte first. Without the reversal the unwrapping fails.
    std::reverse(wrapped.begin(), wrapped.end());
    WriteFile(Path("wrapped.bin"), wrapped);
    ASSERT_EQ(Spawn({"openssl", "pkeyutl", "-decrypt", "-inkey", KeyFile(owners[r], "keyx.pem"), "-pkeyopt",
                     "rsa_padding_mode:pkcs1", "-in", Path("wrapped.bin"), "-out", Path("key.bin")})
                  .status,
              0)
        << owners[r];
    const std::vector<uint8_t> key = ReadFile(Path("key.bin"));
    // 24 bytes are the three 8-byte keys of 3DES.
    ASSERT_EQ(key.size(), 24u);
    // On alice's turn the comparison below is trivially true; it gains its meaning on bob's turn,
    // when his key must equal hers.
    if (r == 0) dataKey = key;
    EXPECT_EQ(key, dataKey) << "both recipients unwrap the one data key";

    // PUBLICKEYBLOB: type 6, version 2, CALG_RSA_KEYX, "RSA1", 2048 bits, exponent, modulus little-endian.
    ASSERT_EQ(pubk.size(), 20u + 256u) << owners[r];
    EXPECT_EQ(std::vector<uint8_t>(pubk.begin(), pubk.begin() + 4), (std::vector<uint8_t>{6, 2, 0, 0}));
    EXPECT_EQ(Le32(&pubk[4]), 0xA400u);
    EXPECT_EQ(std::string(pubk.begin() + 8, pubk.begin() + 12), "RSA1");
    EXPECT_EQ(Le32(&pubk[12]), 2048u);
    EXPECT_EQ(Le32(&pubk[16]), 65537u);
    // The modulus follows 20 bytes of header: 8 of the blob, then the magic, the bit length and
    // the exponent at 4 bytes each.
    std::vector<uint8_t> modulus(pubk.begin() + 20, pubk.end());
    std::reverse(modulus.begin(), modulus.end());
    const auto rsa = Spawn({"openssl", "rsa", "-in", KeyFile(owners[r], "keyx.pem"), "-modulus", "-noout"});
    ASSERT_EQ(rsa.status, 0);
    EXPECT_EQ(rsa.out, "Modulus=" + HexOf(modulus) + "\n") << owners[r];
  }

  // "edat" is the samples under that key: 3DES-CBC, zero IV, PKCS #5 padding.
  WriteFile(Path("edat.bin"), data(9));
  // openssl strips the padding itself, so samples.bin has to match the input's samples exactly,
  // 24000 bytes from 24008. It also fails on bad padding, which a wrong key would nearly always
  // cause.
  ASSERT_EQ(Spawn({"openssl", "enc", "-d", "-des-ede3-cbc", "-K", HexOf(dataKey), "-iv", "0000000000000000", "-in",
                   Path("edat.bin"), "-out", Path("samples.bin")})
                .status,
            0);
  EXPECT_EQ(ReadFile(Path("samples.bin")), samples);

  // "sign" is the sender's RSA signature of the samples' SHA-1 hash, byte-reversed.
  ASSERT_EQ(data(20).size(), 256u);
  // The signature is passed as stored, since OpensslVerify does the reversal. It covers the plain
  // samples, not the bytes of "edat".
  EXPECT_EQ(OpensslVerify("sender", data(20), samples), "Verified OK\n");
}

TEST_F(SealtoneJobTest, PasswordOpensTheFileAndNothingElseDoes) {
  HSEALTONEO job = Job();
  ASSERT_EQ(SealtoneoSetPassword(job, u"s3cret pass"), 0);
  ASSERT_EQ(Process(job, WPath("in.wav"), WPath("pw.wav"), SEALTONEO_ENCRYPT), 0);
  SealtoneoTerm(job);
  const std::vector<uint8_t> enc = ReadFile(Path("pw.wav"));
  // With a password there is no recipient, so the chunks that count recipients and carry their
  // wrapped and public keys must be absent.
  for (const char* code : {"nrec", "SESK", "PUBK"})
    EXPECT_EQ(std::search(enc.begin(), enc.end(), code, code + 4), enc.end()) << code;

  auto open = [&](const char16_t* password, const std::string& out) {
    // Every attempt gets a new job, so the right password from one attempt cannot help the next. A
    // null password means that none is set, which must fail just like a wrong one.
    HSEALTONEO j = Job();
    if (password) SealtoneoSetPassword(j, password);
    const int r = Process(j, WPath("pw.wav"), WPath(out), SEALTONEO_DECRYPT);
    SealtoneoTerm(j);
    return r;
  };
  ASSERT_EQ(open(u"s3cret pass", "ok.wav"), 0);
  EXPECT_EQ(DataOf(ReadFile(Path("ok.wav"))), DataOf(wav_));
  EXPECT_EQ(open(u"wrong", "bad.wav"), -1);
  EXPECT_EQ(open(nullptr, "none.wav"), -1);
}

TEST_F(SealtoneJobTest, ExpiryIsHonoured) {
  // The offset is in seconds and no start time is given: -100 yields a file that has already
  // expired, 3600 one that still opens.
  auto encryptWithExpiry = [&](LONG offset, const std::string& out) {
    HSEALTONEO job = Job();
    EXPECT_EQ(SealtoneoSetExpirationTime(job, nullptr, offset, 0), 0);
    EXPECT_EQ(Process(job, WPath("in.wav"), WPath(out), SEALTONEO_ENCRYPT), 0);
    SealtoneoTerm(job);
  };
  encryptWithExpiry(-100, "old.wav");
  encryptWithExpiry(3600, "fresh.wav");
  // One job handles both files, so the refusal of old.wav must leave it fit to decrypt fresh.wav.
  HSEALTONEO job = Job();
  EXPECT_EQ(Process(job, WPath("old.wav"), WPath("o.wav"), SEALTONEO_DECRYPT), -1);
  EXPECT_EQ(Process(job, WPath("fresh.wav"), WPath("f.wav"), SEALTONEO_DECRYPT), 0) << "default recipient: own key";
  SealtoneoTerm(job);
  EXPECT_EQ(DataOf(ReadFile(Path("f.wav"))), DataOf(wav_));

  // "expi" equal to now has not expired; one second later it has.
  const std::vector<uint8_t> fresh = ReadFile(Path("fresh.wav"));
  auto at = std::search(fresh.begin(), fresh.end(), std::begin("expi"), std::begin("expi") + 4);
  // "expi" holds a signed 32-bit count of seconds since 1970, 8 bytes after the chunk's start. It
  // is widened to 64 bits, so expiry + 1 cannot overflow.
  const int64_t expiry = static_cast<int32_t>(Le32(&at[8]));
  auto at1970 = [](int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    tm u{};
    gmtime_r(&t, &u);
    // tm counts years from 1900 and months from 0, SYSTEMTIME years in full and months from 1. The
    // third field is the day of the week, left at 0. Second 0 becomes 1970, 1, 0, 1 and a time of
    // midnight.
    return SYSTEMTIME{static_cast<WORD>(u.tm_year + 1900), static_cast<WORD>(u.tm_mon + 1), 0,
                      static_cast<WORD>(u.tm_mday), static_cast<WORD>(u.tm_hour), static_cast<WORD>(u.tm_min),
                      static_cast<WORD>(u.tm_sec), 0};
  };
  const std::u16string p = WPath("fresh.wav");
  const SYSTEMTIME same = at1970(expiry), later = at1970(expiry + 1);
  EXPECT_EQ(SealtoneoFileHasExpired(p.c_str(), nullptr, nullptr, &same), 0);
  EXPECT_EQ(SealtoneoFileHasExpired(p.c_str(), nullptr, nullptr, &later), 1);
  const std::u16string plain = WPath("in.wav");
  // A plain file has no expiry, so it has not expired even at a time when fresh.wav has.
  EXPECT_EQ(SealtoneoFileHasExpired(plain.c_str(), nullptr, nullptr, &later), 0);
}

TEST_F(SealtoneJobTest, FlagsAndSetUpRules) {
  // 0x100 is a version that TraceInit accepts in the trace tests, but the job interface refuses
  // it.
  EXPECT_EQ(SealtoneoInit(0x100, Module(), nullptr, 0), nullptr);
  HSEALTONEO job = Job();
  EXPECT_EQ(Process(job, WPath("in.wav"), WPath("x.wav"), SEALTONEO_ENCRYPT | SEALTONEO_DECRYPT), -1);
  EXPECT_EQ(Process(job, WPath("in.wav"), WPath("x.wav"), SEALTONEO_SIGN | SEALTONEO_VERIFY), -1);
  // Neither a path nor a stream is given for the input or the output.
  EXPECT_EQ(SealtoneoProcess(job, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             SEALTONEO_ENCRYPT),
            -1);
  // A plain WAVE without "fact" cannot be read.
  WriteFile(Path("nofact.wav"), zy::testbed::MakeToneWav(100, 440));
  EXPECT_EQ(Process(job, WPath("nofact.wav"), WPath("x.wav"), SEALTONEO_ENCRYPT), -1);

  EXPECT_EQ(SealtoneoTerm(job), 0);

  // The recipient limit: the 10000th fails and leaves 9999.
  job = Job();
  // One context serves all 9999 recipients, so the loop does not open a container for every entry.
  // The job borrows it: the caller still has to release it after SealtoneoTerm.
  HCRYPTO ctx = CryptoInit(SEALTONE_CRYPTO_VERSION, Module(), nullptr, nullptr, 0, 0, 0, 0, CRYPT_NEWKEYSET);
  for (int i = 0; i < 9999; ++i)
    ASSERT_EQ(SealtoneoSetRecipient(job, ctx, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0), 0) << i;
  EXPECT_EQ(SealtoneoSetRecipient(job, ctx, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(SealtoneoTerm(job), 0);
  EXPECT_EQ(CryptoTerm(ctx), 0) << "a caller's context outlives the job";
}

TEST_F(SealtoneJobTest, ThirdFileIsThePlainPartAndMemoryStreamsCarryTheFile) {
  const std::vector<uint8_t> cover = PcmWavWithFact(200);
  WriteFile(Path("cover.wav"), cover);
  MemoryStream in(wav_), out;
  HSEALTONEO job = Job();
  // No recipient is set, so the job encrypts for its own default key, and the same job can decrypt
  // the result below. Input and output go through streams while the third file is still named by a
  // path.
  ASSERT_EQ(SealtoneoProcess(job, nullptr, in.Proc(), in.Info(), nullptr, out.Proc(), out.Info(),
                             WPath("cover.wav").c_str(), nullptr, nullptr, SEALTONEO_ENCRYPT),
            0);
  // Anyone who plays the encrypted file hears the cover: 200 ms, or 3200 bytes of samples,
  // whatever the length of the hidden recording.
  EXPECT_EQ(DataOf(out.bytes()), DataOf(cover));
  EXPECT_EQ(SealtoneoFileIsEncrypted(nullptr, out.Proc(), out.Info()), 1);

  MemoryStream back;
  ASSERT_EQ(SealtoneoProcess(job, nullptr, out.Proc(), out.Info(), nullptr, back.Proc(), back.Info(), nullptr,
                             nullptr, nullptr, SEALTONEO_DECRYPT),
            0);
  // Decryption gives the 1500 ms input back and drops the cover.
  EXPECT_EQ(DataOf(back.bytes()), DataOf(wav_));
  SealtoneoTerm(job);
}

// Independent readers: python3's wave module for PCM, soxi for a mu-law file that sox made.
TEST_F(SealtoneJobTest, PlainOutputIsReadByOtherTools) {
  EncryptForTwo();
  ASSERT_EQ(OpenAs(u"alice", "alice.wav"), 0);
  const auto py = Spawn({"python3", "-c",
                         "import sys, wave\nw = wave.open(sys.argv[1])\n"
                         "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())",
                         Path("alice.wav")});
  ASSERT_EQ(py.status, 0);
  // Channels, bytes per sample, rate and frames, as the script prints them: 1.5 s * 8000 = 12000
  // frames.
  EXPECT_EQ(py.out, "1 2 8000 12000\n");

  const auto made = Spawn({"sox", "-n", "-r", "8000", "-c", "1", "-e", "u-law", Path("ulaw.wav"), "synth", "0.5",
                           "sine", "300"});
  ASSERT_EQ(made.status, 0) << "sox is installed by scripts/install-deps";
  HSEALTONEO job = Job();
  // Neither recipient nor sender is set, so both runs rest on the job's defaults. The file holds
  // 8-bit mu-law samples, which shows that the library is not tied to 16-bit PCM.
  ASSERT_EQ(Process(job, WPath("ulaw.wav"), WPath("ulaw.enc"), kEncSign), 0);
  ASSERT_EQ(Process(job, WPath("ulaw.enc"), WPath("ulaw.out.wav"), kDecVerify), 0);
  SealtoneoTerm(job);
  EXPECT_EQ(DataOf(ReadFile(Path("ulaw.out.wav"))), DataOf(ReadFile(Path("ulaw.wav"))));
  const auto soxi = Spawn({"soxi", "-e", Path("ulaw.out.wav")});
  ASSERT_EQ(soxi.status, 0);
  EXPECT_NE(soxi.out.find("u-law"), std::string::npos) << soxi.out;
  // 0.5 s at 8000 samples a second; soxi takes the count from the decrypted file.
  const auto samples = Spawn({"soxi", "-s", Path("ulaw.out.wav")});
  EXPECT_EQ(samples.out, "4000\n");
}

}  // namespace
}  // namespace zy::sealtone::test
