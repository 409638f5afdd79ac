// The provider wrapper checked against OpenSSL's own tools: the SIMPLEBLOB unwrapped by "openssl
// pkeyutl", triple-DES against "openssl enc", signatures against "openssl dgst -verify", the password
// derivation against python3's hashlib, the PUBLICKEYBLOB against "openssl rsa -modulus".
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "security/tests/sealtone_test_util.h"

namespace zy::sealtone::test {
namespace {

// Runs the wrapper's key, cipher and signature calls and compares the resulting bytes with what
// independent tools compute from the same key files and data. Hex turns bytes into the text those
// tools take and print. The fixture supplies repeatable data and a reference cipher, while Take
// moves each library buffer into a vector so that it is freed in one place. Raw numbers in the
// provider's blobs are little-endian and OpenSSL's are big-endian, so tests reverse the bytes
// before comparing. Keys are destroyed before the context they came from is ended.
std::string Hex(const uint8_t* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02x", p[i]);
    out += b;
  }
  return out;
}
std::string Hex(const std::vector<uint8_t>& v) { return Hex(v.data(), v.size()); }

// A library buffer as a vector; the buffer is freed.
std::vector<uint8_t> Take(BYTE* p, DWORD n) {
  // The copy has to come first, because p is no longer valid after MemFreeEx.
  std::vector<uint8_t> v(p, p + n);
  EXPECT_EQ(MemFreeEx(nullptr, p, __FILE__, __LINE__), nullptr);
  return v;
}

class SealtoneCryptoTest : public SealtoneTest {
 protected:
  std::vector<uint8_t> Encrypt(HCRYPTO h, HCRYPTKEY key, const std::vector<uint8_t>& data) {
    BYTE* out = nullptr;
    DWORD n = 0;
    EXPECT_EQ(CryptoEncryptDataWithSessionKey(h, data.data(), static_cast<DWORD>(data.size()), key, &out, &n), 0);
    // On failure out stays null, and an empty vector is returned so that the test goes on to
    // report a mismatch instead of copying from null.
    return out ? Take(out, n) : std::vector<uint8_t>();
  }

  // Each call starts a new openssl process with a fixed IV, so the result depends on the key and
  // data alone. openssl enc adds PKCS padding by default, so the reference includes the padded
  // last block.
  std::vector<uint8_t> OpensslEnc(const std::string& keyHex, const std::vector<uint8_t>& data) {
    WriteFile(Path("plain.bin"), data);
    const auto r = Spawn({"openssl", "enc", "-des-ede3-cbc", "-K", keyHex, "-iv", "0000000000000000", "-in",
                          Path("plain.bin"), "-out", Path("ref.bin")});
    EXPECT_EQ(r.status, 0);
    return ReadFile(Path("ref.bin"));
  }

  // Gives the bytes 3, 10, 17 and so on, modulo 256. As 7 is odd the pattern repeats only after
  // 256 bytes, so neighbouring cipher blocks differ and a swapped or skipped block would show.
  std::vector<uint8_t> Sample(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
  }
};

TEST_F(SealtoneCryptoTest, InitRules) {
  EXPECT_EQ(CryptoInit(0x101, Module(), nullptr, nullptr, 0, 0, 0, 0, CRYPT_NEWKEYSET), nullptr);
  EXPECT_EQ(CryptoInit(SEALTONE_CRYPTO_VERSION, nullptr, nullptr, nullptr, 0, 0, 0, 0, CRYPT_NEWKEYSET), nullptr);
  EXPECT_EQ(CryptoInit(SEALTONE_CRYPTO_VERSION, Module(), nullptr, u"#-1", 0, 0, 0, 0, CRYPT_NEWKEYSET), nullptr);

  // "#1" picks the provider by its index in place of a name. Index -1 in the name queries below
  // means the context's own provider, so both queries must agree.
  HCRYPTO byIndex = CryptoInit(SEALTONE_CRYPTO_VERSION, Module(), u"c1", u"#1", 0, 0, 0, 0, CRYPT_NEWKEYSET);
  ASSERT_NE(byIndex, nullptr);
  WCHAR mine[128], first[128];
  DWORD type = 0, typeAt = 0;
  ASSERT_EQ(CryptoGetProviderName(byIndex, -1, mine, sizeof(mine), &type), 0);
  ASSERT_EQ(CryptoGetProviderName(byIndex, 1, first, sizeof(first), &typeAt), 0);
  EXPECT_EQ(std::u16string(mine), std::u16string(first));
  EXPECT_EQ(type, typeAt);
  EXPECT_EQ(CryptoGetEncryptAlg(byIndex), CALG_3DES);
  EXPECT_EQ(CryptoGetHashAlg(byIndex), CALG_SHA1);

  // A caller's buffer is never written past its stated size.
  WCHAR small[8];
  // The sizes are in bytes and a WCHAR takes two. A size of 6 covers small[0] to small[2], so
  // small[3] is the first element that must keep its '#'. For the container name, 4 bytes hold two
  // characters, but "c1" with its terminator needs 6.
  std::fill(std::begin(small), std::end(small), u'#');
  EXPECT_EQ(CryptoGetProviderName(byIndex, -1, small, 6, nullptr), -1);
  EXPECT_EQ(small[3], u'#');
  EXPECT_EQ(CryptoGetContainerName(byIndex, -1, small, 4), -1);
  EXPECT_EQ(CryptoGetProviderName(byIndex, 99, mine, sizeof(mine), nullptr), -1);
  ASSERT_EQ(CryptoGetContainerName(byIndex, -1, mine, sizeof(mine)), 0);
  EXPECT_EQ(std::u16string(mine), u"c1");
  EXPECT_EQ(CryptoTerm(byIndex), 0);
  EXPECT_EQ(CryptoTerm(byIndex), -1) << "a terminated handle is refused";

  // A missing container: refused without 0x8, made with it, deleted again at the end with 0x18.
  EXPECT_EQ(CryptoInit(SEALTONE_CRYPTO_VERSION, Module(), u"temp", nullptr, 0, 0, 0, 0, 0), nullptr);
  HCRYPTO temp = CryptoInit(SEALTONE_CRYPTO_VERSION, Module(), u"temp", nullptr, 0, 0, 0, 0,
                            CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET);
  ASSERT_NE(temp, nullptr);
  // The key pair is requested so that the container holds a real key file, which gives the
  // deletion at the end something to remove.
  const HCRYPTKEY tempKey = CryptoGetExchangeKey(temp);
  ASSERT_NE(tempKey, 0u);
  CryptDestroyKey(tempKey);
  EXPECT_TRUE(std::filesystem::exists(KeyFile("temp", "keyx.pem")));
  EXPECT_EQ(CryptoTerm(temp), 0);
  // An empty file name makes this the container's folder, so the folder must go as well as the
  // key.
  EXPECT_FALSE(std::filesystem::exists(KeyFile("temp", "")));
  EXPECT_EQ(CryptoInit(SEALTONE_CRYPTO_VERSION, Module(), u"temp", nullptr, 0, 0, 0, 0, 0), nullptr);

  // A container name cannot leave the key folder.
  HCRYPTO odd = Context(u"../../escape");
  ASSERT_NE(odd, nullptr);
  // The folder name is the hex of the container name, in which '.' becomes 2e and '/' becomes 2f,
  // so no path separator survives.
  EXPECT_TRUE(std::filesystem::exists(KeyFile("../../escape", "name")));
  CryptoTerm(odd);
}

TEST_F(SealtoneCryptoTest, KeyPairsPersistInTheirContainer) {
  HCRYPTO h = Context(u"alice");
  const HCRYPTKEY a = CryptoGetExchangeKey(h), b = CryptoGetExchangeKey(h);
  BYTE* pa = nullptr;
  BYTE* pb = nullptr;
  DWORD na = 0, nb = 0, size = 0;
  // A null buffer asks for the length only; the real call below must then report the same length.
  ASSERT_EQ(CryptoCreatePublicKeyBlob(h, a, nullptr, &size), 0);
  ASSERT_EQ(CryptoCreatePublicKeyBlob(h, a, &pa, &na), 0);
  ASSERT_EQ(CryptoCreatePublicKeyBlob(h, b, &pb, &nb), 0);
  const std::vector<uint8_t> blob = Take(pa, na);
  EXPECT_EQ(size, na);
  EXPECT_EQ(blob, Take(pb, nb)) << "the second call returns the same pair";
  struct stat st {};
  ASSERT_EQ(stat(KeyFile("alice", "keyx.pem").c_str(), &st), 0);
  // The private key lies unencrypted in this file, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // PUBLICKEYBLOB: type 6, version 2, CALG_RSA_KEYX, "RSA1", bit length, exponent, modulus little-endian.
  ASSERT_EQ(blob.size(), 20u + 256u);
  EXPECT_EQ(blob[0], 6);
  EXPECT_EQ(blob[1], 2);
  EXPECT_EQ(Le32(&blob[4]), CALG_RSA_KEYX);
  EXPECT_EQ(Le32(&blob[8]), 0x31415352u);
  EXPECT_EQ(Le32(&blob[12]), 2048u);
  EXPECT_EQ(Le32(&blob[16]), 65537u);
  const auto modulus = Spawn({"openssl", "rsa", "-in", KeyFile("alice", "keyx.pem"), "-modulus", "-noout"});
  // The modulus starts after the 20 header bytes. openssl prints it with the highest byte first
  // and in upper case, so bytes 01 02 in the blob would read 0201.
  std::vector<uint8_t> le(blob.begin() + 20, blob.end());
  std::reverse(le.begin(), le.end());
  std::string upper = Hex(le);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_EQ(modulus.out, "Modulus=" + upper + "\n");
  CryptDestroyKey(a);
  CryptDestroyKey(b);
  CryptoTerm(h);
}

TEST_F(SealtoneCryptoTest, WrappedKeyAndTripleDesMatchOpenssl) {
  HCRYPTO h = Context(u"alice");
  const HCRYPTKEY keyx = CryptoGetExchangeKey(h), session = CryptoGetSessionKeyFromRandom(h);
  BYTE* p = nullptr;
  DWORD n = 0;
  ASSERT_EQ(CryptoEncryptSessionKeyWithPublicKey(h, session, keyx, &p, &n), 0);
  const std::vector<uint8_t> blob = Take(p, n);
  // Twelve bytes of header, made of the 8-byte blob header and the algorithm of the wrapping key,
  // come before one RSA block of 256 bytes.
  ASSERT_EQ(blob.size(), 12u + 256u);
  EXPECT_EQ(blob[0], 1);
  EXPECT_EQ(blob[1], 2);
  EXPECT_EQ(Le32(&blob[4]), CALG_3DES);
  EXPECT_EQ(Le32(&blob[8]), CALG_RSA_KEYX);

  std::vector<uint8_t> wrapped(blob.begin() + 12, blob.end());
  // pkeyutl expects the RSA block with its highest byte first. Without the reversal it would be a
  // different number and would not decrypt to the key.
  std::reverse(wrapped.begin(), wrapped.end());
  WriteFile(Path("wrapped.bin"), wrapped);
  ASSERT_EQ(Spawn({"openssl", "pkeyutl", "-decrypt", "-inkey", KeyFile("alice", "keyx.pem"), "-pkeyopt",
                   "rsa_padding_mode:pkcs1", "-in", Path("wrapped.bin"), "-out", Path("key.bin")})
                .status,
            0);
  const std::vector<uint8_t> key = ReadFile(Path("key.bin"));
  // Three DES keys of 8 bytes each, parity bits included.
  ASSERT_EQ(key.size(), 24u);

  // The sizes cover empty data, a partial block, an exact block and many blocks with a rest.
  for (size_t size : {0, 5, 8, 1001}) {
    const std::vector<uint8_t> data = Sample(size);
    DWORD expected = 0;
    ASSERT_EQ(CryptoEncryptDataWithSessionKey(h, data.data(), static_cast<DWORD>(size), session, nullptr, &expected), 0);
    // Padding adds at least one byte, so a full block gains another: 0 and 5 give 8, 8 gives 16,
    // and 1001 gives (125 + 1) * 8 = 1008.
    EXPECT_EQ(expected, (size / 8 + 1) * 8);
    const std::vector<uint8_t> mine = Encrypt(h, session, data);
    // The same session handle serves all sizes, while the reference starts afresh each time. A
    // match therefore also shows that no chaining state carries over from one call to the next.
    EXPECT_EQ(mine, OpensslEnc(Hex(key), data)) << size;
    BYTE* back = nullptr;
    DWORD backLength = 0;
    ASSERT_EQ(CryptoDecryptDataWithSessionKey(h, mine.data(), static_cast<DWORD>(mine.size()), session, &back,
                                              &backLength),
              0);
    EXPECT_EQ(Take(back, backLength), data);
  }

  // The unwrapped key is the same key.
  const HCRYPTKEY again = CryptoDecryptSessionKeyWithPrivateKey(h, keyx, blob.data(), static_cast<DWORD>(blob.size()));
  ASSERT_NE(again, 0u);
  // The key bytes are not compared directly; equal ciphertext for equal data stands for equal
  // keys.
  EXPECT_EQ(Encrypt(h, again, Sample(40)), Encrypt(h, session, Sample(40)));
  for (HCRYPTKEY k : {keyx, session, again}) CryptDestroyKey(k);
  CryptoTerm(h);
}

TEST_F(SealtoneCryptoTest, WrongPrivateKeyNeverUnwraps) {
  HCRYPTO alice = Context(u"alice"), bob = Context(u"bob");
  const HCRYPTKEY aliceKey = CryptoGetExchangeKey(alice), bobKey = CryptoGetExchangeKey(bob);
  // Decrypting with the wrong RSA key yields bytes that could by chance resemble valid padding, so
  // one refusal proves little. Every round wraps a new session key, and the round number is
  // printed on failure.
  for (int i = 0; i < 64; ++i) {
    const HCRYPTKEY session = CryptoGetSessionKeyFromRandom(alice);
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(CryptoEncryptSessionKeyWithPublicKey(alice, session, aliceKey, &p, &n), 0);
    const std::vector<uint8_t> blob = Take(p, n);
    EXPECT_EQ(CryptoDecryptSessionKeyWithPrivateKey(bob, bobKey, blob.data(), n), 0u) << i;
    CryptDestroyKey(session);
  }
  EXPECT_EQ(CryptoDecryptSessionKeyWithPrivateKey(bob, bobKey, nullptr, 0), 0u);
  CryptDestroyKey(aliceKey);
  CryptDestroyKey(bobKey);
  CryptoTerm(alice);
  CryptoTerm(bob);
}

// The data key of a password: SHA-1 over the first L bytes of its UTF-16LE text (L its length in
// characters), then the 0x36/0x5C expansion to 24 bytes.
TEST_F(SealtoneCryptoTest, PasswordKeyDerivation) {
  HCRYPTO h = Context(u"pw");
  const std::vector<uint8_t> data = Sample(77);
  // Reduces a password to the ciphertext of fixed data, so two passwords can be compared, or
  // checked against openssl, without reading the key out of its handle.
  auto withPassword = [&](const char16_t* pw) {
    const HCRYPTKEY k = CryptoGetSessionKeyFromPassword(h, pw);
    EXPECT_NE(k, 0u);
    const std::vector<uint8_t> out = Encrypt(h, k, data);
    CryptDestroyKey(k);
    return out;
  };
  // Each 20-byte hash is filled up to 64 bytes with 44 pad bytes. The two final digests make 40
  // bytes, of which the key takes 24: all of the first and 4 of the second.
  const char* script =
      "import hashlib, sys\n"
      "pw = sys.argv[1].encode('utf-16-le')[:len(sys.argv[1])]\n"
      "h = hashlib.sha1(pw).digest()\n"
      "a = bytes(b ^ 0x36 for b in h) + bytes([0x36] * (64 - len(h)))\n"
      "b = bytes(x ^ 0x5c for x in h) + bytes([0x5c] * (64 - len(h)))\n"
      "print((hashlib.sha1(a).digest() + hashlib.sha1(b).digest())[:24].hex(), end='')\n";
  // Eleven characters give 22 bytes of UTF-16LE, of which the first 11 are hashed: "Pässw" and the
  // low byte of 'o'. The ä makes a wrong text encoding change the key.
  const auto key = Spawn({"python3", "-c", script, "Pässwort-42"});
  ASSERT_EQ(key.status, 0);
  EXPECT_EQ(withPassword(u"Pässwort-42"), OpensslEnc(key.out, data));

  // Four characters mean four bytes, which are 'a' and 'b' in UTF-16LE. The next line changes a
  // character inside that range, so the key must differ.
  EXPECT_EQ(withPassword(u"abcd"), withPassword(u"abXY")) << "only the first two characters' bytes count";
  EXPECT_NE(withPassword(u"abcd"), withPassword(u"xbcd"));
  CryptoTerm(h);
}

TEST_F(SealtoneCryptoTest, SignaturesCheckAgainstTheSignersKey) {
  HCRYPTO alice = Context(u"alice"), bob = Context(u"bob");
  const HCRYPTKEY aliceSig = CryptoGetSignatureKey(alice), bobSig = CryptoGetSignatureKey(bob);
  const std::vector<uint8_t> data = Sample(5000);
  BYTE* p = nullptr;
  DWORD n = 0, size = 0;
  ASSERT_EQ(CryptoCreateSignatureWithPrivateKey(alice, data.data(), 5000, aliceSig, nullptr, &size), 0);
  ASSERT_EQ(CryptoCreateSignatureWithPrivateKey(alice, data.data(), 5000, aliceSig, &p, &n), 0);
  const std::vector<uint8_t> sig = Take(p, n);
  EXPECT_EQ(size, n);

  // Verification follows the key handle and not the context: alice's key works through bob's
  // context, while bob's key fails through alice's.
  EXPECT_EQ(CryptoVerifySignatureWithPublicKey(bob, data.data(), 5000, aliceSig, sig.data(), n), 0);
  EXPECT_EQ(CryptoVerifySignatureWithPublicKey(alice, data.data(), 5000, bobSig, sig.data(), n), -1);
  std::vector<uint8_t> changed = data;
  // A single flipped bit far into the data must break the signature, which shows that the hash
  // covers more than the beginning.
  changed[4321] ^= 1;
  EXPECT_EQ(CryptoVerifySignatureWithPublicKey(alice, changed.data(), 5000, aliceSig, sig.data(), n), -1);

  // openssl checks the same signature, byte-reversed, with alice's public key.
  EXPECT_EQ(OpensslVerify("alice", sig, data), "Verified OK\n");
  CryptDestroyKey(aliceSig);
  CryptDestroyKey(bobSig);
  CryptoTerm(alice);
  CryptoTerm(bob);
}

}  // namespace
}  // namespace zy::sealtone::test
