// Certificates: read from a blob or a file, found in a store folder by each find rule, their private
// key taken from the key container their companion file names, and used by a job.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include "security/tests/sealtone_test_util.h"
#include "testsupport/scoped.h"

namespace zy::sealtone::test {
namespace {

// Builds one real certificate on disk and drives the certificate calls against it, from parsing up
// to a whole encrypt and decrypt job. The fixture makes a key pair in the "alice" container,
// issues a certificate over its public half, and places that certificate in the user's MY folder
// with a companion .prov file pointing back to the container. The tests then work through other
// contexts, so reaching alice's private key depends on following that companion file. Certificate
// contexts, keys and blobs handed out by the calls are released by the test that asked for them.
class SealtoneCertTest : public SealtoneTest {
 protected:
  void SetUp() override {
    // alice's key-exchange key pair lives in her container; the certificate carries its public half.
    HCRYPTO h = Context(u"alice");
    // Asking for the exchange key is what puts keyx.pem on disk. The handle is not needed here, so
    // it is destroyed at once, and the key pair is read back from the file below.
    CryptDestroyKey(CryptoGetExchangeKey(h));
    CryptoTerm(h);
    std::string hex;
    // The container's folder is named by the hex of its name, two digits a byte, so "alice"
    // becomes 616c696365. The cast to unsigned char keeps a byte above 0x7f from being
    // sign-extended into more than two digits.
    for (char c : std::string("alice")) {
      char b[3];
      std::snprintf(b, sizeof(b), "%02x", static_cast<unsigned char>(c));
      hex += b;
    }
    FILE* f = std::fopen((root_.path() + "/crypto/keys/user-" + std::to_string(geteuid()) + "/" + hex + "/keyx.pem").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EVP_PKEY* alice = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    EVP_PKEY* ca = EVP_RSA_gen(2048);
    X509* x = X509_new();
    // X.509 versions count from zero in the encoding, so 2 means a version 3 certificate.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 4242);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_NAME* subject = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Alice Example"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Zy"), -1, -1, 0);
    X509_NAME* issuer = X509_get_issuer_name(x);
    X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Test CA"), -1, -1, 0);
    // The certificate takes its own reference to the key, so both the certificate and alice can be
    // freed separately below.
    X509_set_pubkey(x, alice);
    // The signing key is a throwaway one, distinct from alice's, which goes with an issuer name
    // different from the subject. The issuer find rules need that difference to tell the two names
    // apart. X509_sign returns the signature length, hence the check for a value above zero.
    ASSERT_GT(X509_sign(x, ca, EVP_sha256()), 0);
    // With a null pointer passed in, i2d_X509 allocates the buffer itself, so it must be released
    // with OPENSSL_free once copied into der_.
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    der_.assign(der, der + n);
    OPENSSL_free(der);
    X509_free(x);
    EVP_PKEY_free(ca);
    EVP_PKEY_free(alice);

    const std::string my = root_.path() + "/crypto/certs/user-" + std::to_string(geteuid()) + "/MY";
    std::filesystem::create_directories(my);
    WriteFile(my + "/alice.cer", der_);
    // Key spec 1 is the key-exchange pair, matching the keyx.pem whose public half was certified.
    // A different container or spec here would lead to a key that does not fit the certificate.
    const std::string prov = "container=alice\nkeyspec=1\nmachine=0\n";
    WriteFile(my + "/alice.cer.prov", std::vector<uint8_t>(prov.begin(), prov.end()));
    // The unparsable neighbour stays in the store for every test, so a search of MY has to pass
    // over it instead of failing.
    WriteFile(my + "/junk.cer", {'n', 'o', 't', ' ', 'a', ' ', 'c', 'e', 'r', 't'});
    // This copy lies outside the store and has no .prov beside it. It serves as a plain
    // certificate file and as a store file.
    WriteFile(Path("alice.der"), der_);
  }

  std::vector<uint8_t> der_;
};

// Spells a path as UTF-16LE bytes with a two-byte terminator: 'a' becomes 61 00. The path is
// passed with a length of 0, so the terminator is what marks its end.
std::vector<uint8_t> PathBlob(const std::u16string& path) {
  std::vector<uint8_t> b;
  for (char16_t c : path) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

TEST_F(SealtoneCertTest, ReadFromBlobOrFile) {
  HCRYPTO h = Context(u"reader");
  CERT_CONTEXT* fromBlob = CryptoGetCertificateFromBlob(h, der_.data(), static_cast<UINT>(der_.size()), 0);
  ASSERT_NE(fromBlob, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(fromBlob->pbCertEncoded, fromBlob->pbCertEncoded + fromBlob->cbCertEncoded), der_);
  const std::vector<uint8_t> path = PathBlob(WPath("alice.der"));
  // A length of 0 switches the call from reading the bytes as a certificate to reading them as the
  // path of a file.
  CERT_CONTEXT* fromFile = CryptoGetCertificateFromBlob(h, path.data(), 0, 0);
  ASSERT_NE(fromFile, nullptr);
  EXPECT_EQ(fromFile->cbCertEncoded, der_.size());

  // Not a certificate, an empty file, a missing file, a cut certificate: a failure, never a crash.
  WriteFile(Path("empty.cer"), {});
  WriteFile(Path("notcert.cer"), {'h', 'e', 'l', 'l', 'o'});
  for (const char* name : {"empty.cer", "notcert.cer", "missing.cer"}) {
    const std::vector<uint8_t> p = PathBlob(WPath(name));
    EXPECT_EQ(CryptoGetCertificateFromBlob(h, p.data(), 0, 0), nullptr) << name;
  }
  // The outer DER length still announces the full certificate, so half the bytes cannot satisfy
  // it.
  EXPECT_EQ(CryptoGetCertificateFromBlob(h, der_.data(), static_cast<UINT>(der_.size() / 2), 0), nullptr);
  EXPECT_TRUE(CertFreeCertificateContext(fromBlob));
  EXPECT_TRUE(CertFreeCertificateContext(fromFile));
  CryptoTerm(h);
}

TEST_F(SealtoneCertTest, FindRulesInTheDefaultStore) {
  HCRYPTO h = Context(u"reader");
  CERT_CONTEXT* known = CryptoGetCertificateFromBlob(h, der_.data(), static_cast<UINT>(der_.size()), 0);
  ASSERT_NE(known, nullptr);
  struct Case {
    DWORD findType;
    const CERT_INFO* info;
    const char16_t* subject;
    bool found;
  };
  // The attribute rules match whole name parts, in part or in full: "O=Zy" alone is enough. The
  // string rules look for a piece of text without regard to case, so "alice ex" finds "Alice
  // Example", while "alice" is not in the issuer "Test CA". The cases with info borrow
  // known->pCertInfo, so known must stay alive until the loop ends. The last row is a find type
  // that matches nothing.
  const Case cases[] = {
      {CERT_FIND_SUBJECT_ATTR, nullptr, u"CN=Alice Example; O=Zy", true},
      {CERT_FIND_SUBJECT_ATTR, nullptr, u"O=Zy", true},
      {CERT_FIND_SUBJECT_ATTR, nullptr, u"CN=Bob", false},
      {CERT_FIND_ISSUER_ATTR, nullptr, u"CN=Test CA", true},
      {CERT_FIND_SUBJECT_STR_W, nullptr, u"alice ex", true},
      {CERT_FIND_ISSUER_STR_W, nullptr, u"alice", false},
      {CERT_FIND_PUBLIC_KEY, known->pCertInfo, nullptr, true},
      {CERT_FIND_SUBJECT_NAME, known->pCertInfo, nullptr, true},
      {CERT_FIND_ISSUER_NAME, known->pCertInfo, nullptr, true},
      {CERT_FIND_SUBJECT_CERT, known->pCertInfo, nullptr, true},
      {0x12345, known->pCertInfo, nullptr, false},
  };
  for (const Case& c : cases) {
    CERT_CONTEXT* cert = CryptoGetCertificateFromStore(h, nullptr, c.findType, c.info, c.subject, 0);
    EXPECT_EQ(cert != nullptr, c.found) << std::hex << c.findType;
    if (cert) {
      EXPECT_EQ(cert->cbCertEncoded, der_.size());
      CertFreeCertificateContext(cert);
    }
  }
  // The certificate was written only to MY, so the same subject must not turn up under another
  // store's name.
  EXPECT_EQ(CryptoGetCertificateFromStore(h, u"CA", CERT_FIND_SUBJECT_ATTR, nullptr, u"CN=Alice Example", 0), nullptr);
  const std::u16string file = WPath("alice.der");
  CERT_CONTEXT* inFile = CryptoGetCertificateFromStore(h, file.c_str(), CERT_FIND_SUBJECT_ATTR, nullptr, u"O=Zy", 0);
  EXPECT_NE(inFile, nullptr) << "any other store name is a store file";
  CertFreeCertificateContext(inFile);
  CertFreeCertificateContext(known);
  CryptoTerm(h);
}

TEST_F(SealtoneCertTest, PrivateKeyComesFromTheNamedContainer) {
  HCRYPTO h = Context(u"reader");
  // The store folder is called MY; the lower-case name must reach it too.
  CERT_CONTEXT* cert = CryptoGetCertificateFromStore(h, u"my", CERT_FIND_SUBJECT_ATTR, nullptr, u"CN=Alice Example", 0);
  ASSERT_NE(cert, nullptr);
  const HCRYPTKEY pub = CryptoGetPublicKeyFromCertificate(h, cert);
  const HCRYPTKEY priv = CryptoGetPrivateKeyFromCertificate(h, cert);
  ASSERT_NE(pub, 0u);
  ASSERT_NE(priv, 0u);
  const HCRYPTKEY session = CryptoGetSessionKeyFromRandom(h);
  BYTE* blob = nullptr;
  DWORD n = 0;
  // Wrapping with the certificate's public key and unwrapping with the container's private key
  // succeeds only if the two are halves of one pair, which a check for non-zero handles alone
  // would not show.
  ASSERT_EQ(CryptoEncryptSessionKeyWithPublicKey(h, session, pub, &blob, &n), 0);
  const HCRYPTKEY back = CryptoDecryptSessionKeyWithPrivateKey(h, priv, blob, n);
  EXPECT_NE(back, 0u);
  MemFreeEx(nullptr, blob, __FILE__, __LINE__);

  // A certificate without a companion file has no private key.
  CERT_CONTEXT* bare = CryptoGetCertificateFromBlob(h, der_.data(), static_cast<UINT>(der_.size()), 0);
  EXPECT_EQ(CryptoGetPrivateKeyFromCertificate(h, bare), 0u);
  for (HCRYPTKEY k : {pub, priv, session, back}) CryptDestroyKey(k);
  CertFreeCertificateContext(bare);
  CertFreeCertificateContext(cert);
  CryptoTerm(h);
}

// The dump of a certificate shows its stored properties where present: the key's provider information,
// the key context once the context holds the private key, the friendly name and the key file.
TEST_F(SealtoneCertTest, DumpShowsTheStoredPropertiesWherePresent) {
  const std::string my = root_.path() + "/crypto/certs/user-" + std::to_string(geteuid()) + "/MY";
  const std::string prov = "container=alice\nkeyspec=1\nmachine=0\nfriendlyname=Alice's key\npvkfile=/keys/alice.pvk\n";
  WriteFile(my + "/alice.cer.prov", std::vector<uint8_t>(prov.begin(), prov.end()));
  // The trace callbacks are lambdas without captures, as plain function pointers require, so the
  // text has to go to a static. It outlives the test body, and clearing it keeps a repeated run
  // from starting with old text.
  static std::string dumped;
  dumped.clear();
  zy::testsupport::Scoped collect(
      [] {
        SealtoneoTraceSetCallback(
            0, 0, [](DWORD, LONG level, DWORD, DWORD) -> BOOL { return level == 1; },
            [](DWORD, LONG, const char* text, DWORD, DWORD) {
              dumped += text;
              return 0;
            },
            0, 0);
      },
      [] { SealtoneoTraceSetCallback(0, 0, nullptr, nullptr, 0, 0); });
  HCRYPTO h = Context(u"reader");
  CERT_CONTEXT* cert = CryptoGetCertificateFromStore(h, u"MY", CERT_FIND_SUBJECT_ATTR, nullptr, u"CN=Alice Example", 0);
  ASSERT_NE(cert, nullptr);
  const std::string head =
      "Alice\n-------------Certificate-------------\n\nSubject:\nCN=Alice Example, O=Zy\n\n"
      "CRYPT_KEY_PROV_INFO:\n    pwszContainerName=alice\n    pwszProvName=\n    dwProvType=1\n    dwFlags=0\n"
      "    cProvParam=0\n    dwKeySpec=1\n\n";
  const std::string tail = "CERT_FRIENDLY_NAME:\n    Alice's key\n\nCERT_PVK_FILE:\n    /keys/alice.pvk\n\n";
  // Drops whatever the store lookup traced, so the comparison sees the dump alone.
  dumped.clear();
  ASSERT_EQ(CryptoDumpCert(cert, 1, u"Alice", 0), 0);
  EXPECT_EQ(dumped, head + tail) << "no key context before the key is taken";
  // Taking the private key has a side effect on cert: it now carries a key context, which the
  // second dump shows between the provider information and the friendly name.
  const HCRYPTKEY priv = CryptoGetPrivateKeyFromCertificate(h, cert);
  ASSERT_NE(priv, 0u);
  dumped.clear();
  ASSERT_EQ(CryptoDumpCert(cert, 1, u"Alice", 0), 0);
  EXPECT_EQ(dumped, head + "CERT_KEY_CONTEXT:\n    dwKeySpec=1\n\n" + tail);

  // A certificate without stored properties shows its subject alone.
  CERT_CONTEXT* bare = CryptoGetCertificateFromBlob(h, der_.data(), static_cast<UINT>(der_.size()), 0);
  ASSERT_NE(bare, nullptr);
  dumped.clear();
  ASSERT_EQ(CryptoDumpCert(bare, 1, u"Bare", 0), 0);
  EXPECT_EQ(dumped, "Bare\n-------------Certificate-------------\n\nSubject:\nCN=Alice Example, O=Zy\n\n");
  CryptDestroyKey(priv);
  CertFreeCertificateContext(bare);
  CertFreeCertificateContext(cert);
  CryptoTerm(h);
}

TEST_F(SealtoneCertTest, JobEncryptsForACertificateRecipient) {
  WriteFile(Path("in.wav"), PcmWavWithFact(300));
  HSEALTONEO job = Job();
  ASSERT_EQ(SealtoneoSetRecipient(job, nullptr, u"sendside", nullptr, 0, nullptr, u"CN=Alice Example", nullptr, 0, 0), 0);
  // The failed lookup must leave the job usable, since the same job encrypts on the next line.
  EXPECT_EQ(SealtoneoSetRecipient(job, nullptr, u"sendside", nullptr, 0, nullptr, u"CN=Nobody", nullptr, 0, 0), -1);
  ASSERT_EQ(Process(job, WPath("in.wav"), WPath("enc.wav"), SEALTONEO_ENCRYPT), 0);
  SealtoneoTerm(job);

  // The recipient named by certificate blob and store opens it with the certificate's private key.
  HSEALTONEO open = Job();
  // A certificate given as a blob alone has no private key, so the store name is needed to reach
  // the copy in MY and its companion file. The fresh job, under another container name, shares no
  // session key with the one that encrypted.
  ASSERT_EQ(SealtoneoSetRecipient(open, nullptr, u"openside", der_.data(), static_cast<UINT>(der_.size()), u"MY",
                                  nullptr, nullptr, 0, 0),
            0);
  ASSERT_EQ(Process(open, WPath("enc.wav"), WPath("out.wav"), SEALTONEO_DECRYPT), 0);
  SealtoneoTerm(open);
  // Compares the sample data and not the whole files, so a difference in other chunks would not
  // fail the test.
  EXPECT_EQ(DataOf(ReadFile(Path("out.wav"))), DataOf(ReadFile(Path("in.wav"))));
}

}  // namespace
}  // namespace zy::sealtone::test
