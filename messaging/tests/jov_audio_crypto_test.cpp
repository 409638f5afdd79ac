// The crypt keeper and the audio part against a testbed server whose system mailbox user has two
// message-encryption certificates made by openssl: which certificate a recording is encrypted for,
// which keys open it, the decoy's plain audio, and the failures a bad certificate, a missing decoy
// or an undecryptable recording give. One server per process: the cases run in one process.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/tests/dbhelper_fixture.h"
#include "messaging/tests/jov_audio_util.h"
#include "messaging/tests/jov_test_backend.h"
#include "messaging/drafts/zyjovaudiopart.h"
#include "messaging/zyjovconfig.h"
#include "messaging/drafts/zyjovcryptkeeper.h"
#include "platform/base/text.h"
#include "security/wyencrypt/wyencrypt.h"
#include "testbed/message_crypto.h"

using namespace jovtest;
namespace fs = std::filesystem;

namespace {

void Sql(const std::string& sql) { jovtest::Sql(zy::dbtest::Server().layout().directoryDb, sql); }

HINSTANCE Module() { return jovtest::TestModule(); }

// The fixture's state is static: one server, one set of certificates, one decoy and one clear
// recording serve all the cases. A case that changes the directory database or the configuration
// therefore has to put it back before it ends.
class AudioCrypto : public ::testing::Test {
 protected:
  // The login must exist before the credentials are set. The decoy is installed under the same
  // folder that WY_HOME then names, which is where the audio part's decoy path leads. The members
  // are pointers because their values can only be made once the server is there.
  static void SetUpTestSuite() {
    const auto& server = zy::dbtest::Server();
    zy::dbtest::AddLogin(u"jovaudio", u"Pw-4242x");
    ASSERT_EQ(SetDbCredentials(u"jovaudio", u"Pw-4242x"), S_OK);
    certificates_ = new zy::testbed::MessageCertificates(zy::testbed::InstallMessageCertificates(server.layout()));
    home_ = new fs::path(server.root() / "WyHome");
    decoy_ = new fs::path(zy::testbed::InstallDecoyPrompt(*home_, "ENU"));
    setenv("WY_HOME", home_->c_str(), 1);
    clear_ = new std::vector<uint8_t>(zy::testbed::MakeToneWavWithFact(400, 440));
  }

  static const zy::testbed::MessageCertificates& Certs() { return *certificates_; }
  static fs::path Scratch(const std::string& name) { return zy::dbtest::Server().root() / name; }

  // A draft part holding the clear recording.
  static void Fill(CZyJovAudioPart& part, const std::vector<uint8_t>& bytes) {
    // The cast is there because Write takes a pointer to non-const bytes. A failing ASSERT leaves
    // only this helper, not the case that called it.
    ULONG written = 0;
    ASSERT_EQ(part.Write(const_cast<uint8_t*>(bytes.data()), static_cast<ULONG>(bytes.size()), written), S_OK);
    ASSERT_EQ(written, bytes.size());
  }

  // Reads in blocks until a read fails or returns no bytes. `first` receives the result of the
  // first read alone, so a caller can tell a part that could not be opened from an empty one. A
  // failure in a later block just ends the loop with the bytes collected so far.
  static std::vector<uint8_t> ReadAll(CZyJovAudioPart& part, HRESULT* first = nullptr) {
    std::vector<uint8_t> out;
    uint8_t buffer[4096];
    for (;;) {
      ULONG read = 0;
      const HRESULT hr = part.Read(buffer, sizeof buffer, read);
      if (first != nullptr) {
        *first = hr;
        // Cleared so that later reads do not overwrite the first result.
        first = nullptr;
        if (FAILED(hr)) return out;
      }
      if (FAILED(hr) || read == 0) return out;
      out.insert(out.end(), buffer, buffer + read);
    }
  }

  // The recording of a part as its stream holds it.
  static std::vector<uint8_t> StreamBytes(CZyJovAudioPart& part) {
    // Rewinds first, so the whole recording comes back wherever earlier writes or reads left the
    // position.
    EXPECT_EQ(part.Seek(0), S_OK);
    return ReadAll(part);
  }

  // Encrypts the clear recording with the keeper's encryption handle into a file; returns its bytes.
  static std::vector<uint8_t> EncryptWithKeeper(const fs::path& file) {
    // The handle comes from this keeper, which is kept in scope until the part has been encrypted
    // with it.
    CZyJovCryptKeeper keeper;
    HSEALTONEO handle = nullptr;
    EXPECT_EQ(keeper.GetEncryptHandle(handle), S_OK);
    CZyJovAudioPart part;
    Fill(part, *clear_);
    EXPECT_EQ(part.Encrypt(handle), S_OK);
    std::vector<uint8_t> bytes = StreamBytes(part);
    WriteFile(file, bytes);
    return bytes;
  }

  // Encrypts for one certificate alone, with a job of the test's own.
  static void EncryptFor(const fs::path& der, const fs::path& out) {
    // Goes round the keeper, which encrypts for the first certificate only, so that recordings for
    // the second or the spare certificate can be made. The context comes first, then the job made
    // from it, then the recipient; they are ended in the reverse order.
    const fs::path in = Scratch("clear-in.wav");
    WriteFile(in, *clear_);
    HCRYPTO ctx = CryptoInit(SEALTONE_CRYPTO_VERSION, Module(), nullptr, nullptr, 0, 0, 0, 0, 0x28);
    ASSERT_NE(ctx, nullptr);
    HSEALTONEO job = SealtoneoInit(SEALTONE_JOB_VERSION, Module(), ctx, 2);
    const std::vector<uint8_t> cert = ReadFile(der);
    ASSERT_EQ(SealtoneoSetRecipient(job, ctx, nullptr, cert.data(), static_cast<UINT>(cert.size()), nullptr, nullptr,
                                    nullptr, 0, 0), 0);
    const std::u16string win = zy::ToU16(in.string()), wout = zy::ToU16(out.string()),
                         wdecoy = zy::ToU16(decoy_->string());
    ASSERT_EQ(SealtoneoProcess(job, win.c_str(), nullptr, nullptr, wout.c_str(), nullptr, nullptr, wdecoy.c_str(),
                               nullptr, nullptr, SEALTONEO_ENCRYPT), 0);
    SealtoneoTerm(job);
    CryptoTerm(ctx);
  }

  // Whether a decryption job holding only this certificate (its key in the machine store) opens a file.
  static bool OpensWith(const fs::path& der, const fs::path& encrypted) {
    // Unlike EncryptFor, the recipient is set with the store name "MY", since decrypting needs the
    // private key and not just the certificate. A refused recipient counts as not opened.
    HCRYPTO ctx = CryptoInit(SEALTONE_CRYPTO_VERSION, Module(), nullptr, nullptr, 0, 0, 0, 0, 0x28);
    HSEALTONEO job = SealtoneoInit(SEALTONE_JOB_VERSION, Module(), ctx, 2);
    const std::vector<uint8_t> cert = ReadFile(der);
    bool opened = false;
    if (SealtoneoSetRecipient(job, ctx, nullptr, cert.data(), static_cast<UINT>(cert.size()), u"MY", nullptr,
                              nullptr, 0, 2) >= 0) {
      const std::u16string in = zy::ToU16(encrypted.string()), out = zy::ToU16(Scratch("opened.wav").string());
      // The comparison runs only after the job has succeeded, so an opened.wav left by an earlier
      // call cannot pass for this one's result. The job's success alone is not enough: the bytes
      // must equal the clear recording.
      opened = SealtoneoProcess(job, in.c_str(), nullptr, nullptr, out.c_str(), nullptr, nullptr, nullptr, nullptr,
                                nullptr, SEALTONEO_DECRYPT) == 0 &&
               ReadFile(Scratch("opened.wav")) == *clear_;
    }
    // Reached on both paths, also when the recipient was refused.
    SealtoneoTerm(job);
    CryptoTerm(ctx);
    return opened;
  }

  static zy::testbed::MessageCertificates* certificates_;
  static fs::path* home_;
  static fs::path* decoy_;
  static std::vector<uint8_t>* clear_;
};

zy::testbed::MessageCertificates* AudioCrypto::certificates_ = nullptr;
fs::path* AudioCrypto::home_ = nullptr;
fs::path* AudioCrypto::decoy_ = nullptr;
std::vector<uint8_t>* AudioCrypto::clear_ = nullptr;

TEST_F(AudioCrypto, EncryptionNamesOnlyTheFirstCertificateAndPlaysTheDecoy) {
  const fs::path file = Scratch("keeper.wav");
  const std::vector<uint8_t> encrypted = EncryptWithKeeper(file);
  ASSERT_FALSE(encrypted.empty());
  // A player that knows nothing of the encryption plays the decoy.
  const std::vector<uint8_t> decoy = ReadFile(*decoy_);
  // A player reads the format and the samples from these two chunks, so both must be the decoy's.
  EXPECT_EQ(ChunkOf(encrypted, "data"), ChunkOf(decoy, "data"));
  EXPECT_EQ(ChunkOf(encrypted, "fmt "), ChunkOf(decoy, "fmt "));
  // Guards the checks above: they would prove little if the decoy and the clear recording had the
  // same samples.
  EXPECT_NE(ChunkOf(encrypted, "data"), ChunkOf(*clear_, "data"));

  // The first certificate's key opens it; the second's and a third's do not.
  zy::testbed::InstallInMachineStore(zy::dbtest::Server().layout(), Certs().spare, "vms-spare");
  // The spare's key was put in the machine store just above, so its refusal below shows that the
  // recording is not meant for it, not that its key is absent. That the second certificate's key
  // works at all is shown by the next case, which reads back a recording made for it.
  EXPECT_TRUE(OpensWith(Certs().installed[0].der, file));
  EXPECT_FALSE(OpensWith(Certs().installed[1].der, file));
  EXPECT_FALSE(OpensWith(Certs().spare.der, file));
}

TEST_F(AudioCrypto, StoredRecordingsReadBackClearForEitherCertificate) {
  const fs::path forFirst = Scratch("for-first.wav"), forSecond = Scratch("for-second.wav");
  // The keeper's own output covers the first certificate, a separate job covers the second, and
  // the plain file shows that an unencrypted recording passes through unchanged.
  EncryptWithKeeper(forFirst);
  EncryptFor(Certs().installed[1].der, forSecond);
  const fs::path plain = Scratch("plain.wav");
  WriteFile(plain, *clear_);
  for (const fs::path& file : {forFirst, forSecond, plain}) {
    // Taken before the part is read, to be compared at the end with what is then on disk; a part
    // that wrote its decrypted audio back would show up there.
    const std::vector<uint8_t> stored = ReadFile(file);
    CZyJovAudioPart part(zy::ToU16(file.string()));
    EXPECT_EQ(ReadAll(part), *clear_) << file;
    LONG size = 0;
    EXPECT_EQ(part.GetStreamSize(size), S_OK);
    // The size is that of the decrypted recording, not of the encrypted file it came from.
    EXPECT_EQ(static_cast<size_t>(size), clear_->size());
    EXPECT_EQ(ReadFile(file), stored) << "the stored file is only read";
  }
}

TEST_F(AudioCrypto, AnUndecryptableRecordingFailsOnceThenServesTheStoredFile) {
  const fs::path file = Scratch("for-spare.wav");
  EncryptFor(Certs().spare.der, file);
  // Made before the part is used, so that it catches the error the first read logs.
  RecordingSink sink;
  CZyJovAudioPart part(zy::ToU16(file.string()));
  // Starts as success, so the check below passes only if ReadAll really stored a failure.
  HRESULT first = S_OK;
  ReadAll(part, &first);
  EXPECT_LT(first, 0);
  EXPECT_NE(sink.Find(JOV_MESSAGE_ERROR, u"Unable to decrypt encrypted audio part audio[pos= URL="), u"");
  // The second attempt rewinds and succeeds, but yields the file as stored, still encrypted. A
  // caller that ignores the first failure therefore gets bytes that are not the clear recording.
  EXPECT_EQ(StreamBytes(part), ReadFile(file));
}

TEST_F(AudioCrypto, DraftPartStates) {
  RecordingSink sink;
  CZyJovAudioPart part;
  part.SetPosition(u"2");
  std::u16string text;
  part.ToString(text);
  // A part without a location leaves the URL out altogether, while a stored part without a
  // position, further down, still shows an empty "pos=".
  EXPECT_EQ(text, u"audio[pos=2]");
  CZyJovAudioPart stored(u"/x/y.wav");
  text.clear();
  stored.ToString(text);
  EXPECT_EQ(text, u"audio[pos= URL=/x/y.wav]");

  // Never used: encrypting leaves it alone; a size question makes the empty temporary file.
  CZyJovCryptKeeper keeper;
  HSEALTONEO handle = nullptr;
  ASSERT_EQ(keeper.GetEncryptHandle(handle), S_OK);
  EXPECT_EQ(part.Encrypt(handle), S_OK);
  // Starts at -1, so that the 0 expected below must have been written by the call.
  LONG size = -1;
  EXPECT_EQ(part.GetStreamSize(size), S_OK);
  EXPECT_EQ(size, 0);
  Fill(part, *clear_);
  EXPECT_FALSE(part.IsEncrypted());
  ASSERT_EQ(part.Encrypt(handle), S_OK);
  EXPECT_TRUE(part.IsEncrypted());
  // Kept for comparison: S_OK from the second Encrypt does not tell whether it did anything, only
  // unchanged bytes do.
  const std::vector<uint8_t> once = StreamBytes(part);
  EXPECT_EQ(part.Encrypt(handle), S_OK);
  EXPECT_EQ(StreamBytes(part), once) << "an encrypted part is not encrypted again";

  // After closing, a read must report that there is no stream instead of quietly starting an empty
  // one.
  EXPECT_EQ(part.CloseStream(), S_OK);
  uint8_t b[4];
  ULONG read = 0;
  EXPECT_EQ(part.Read(b, sizeof b, read), E_ZYMAL_STM_NOT_INIT);

  // A missing stored file fails every stream call anew.
  CZyJovAudioPart missing(zy::ToU16(Scratch("no-such.wav").string()));
  // Asked twice on purpose. A missing file must not be remembered as an opened stream after the
  // first failure, in contrast to the undecryptable recording, which fails once and is then served
  // as stored.
  EXPECT_LT(missing.GetStreamSize(size), 0);
  EXPECT_LT(missing.GetStreamSize(size), 0);
}

TEST_F(AudioCrypto, BufferOverACallersStreamHandsItBack) {
  TQeAutoUnknown<IStream> mine;
  // TRUE lets the stream free its memory with its last release, so the case has nothing to free.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, mine.ReleaseForOutput()), S_OK);
  CZyJovAudioBuffer over(mine);
  TQeAutoUnknown<IStream> got;
  EXPECT_EQ(over.GetStream(got), S_OK);
  // Compares the pointers: the buffer must hand back the caller's own stream, not a copy of it.
  EXPECT_EQ(got.Get(), mine.Get());
  LONG size = 0;
  EXPECT_EQ(over.GetStreamHelper()->Size(&size), E_ZYMAL_STM_NOT_INIT) << "no temporary file";

  CZyJovAudioBuffer own;
  // A buffer without a caller's stream starts uninitialized, and asking for the stream is what
  // creates it.
  EXPECT_FALSE(own.IsInitialized());
  EXPECT_EQ(own.GetStream(got), S_OK);
  EXPECT_TRUE(own.IsInitialized());
  EXPECT_EQ(own.GetStreamHelper()->Size(&size), S_OK);
}

// Breaks one thing at a time and restores it before the next step: the certificate's text, the
// system mailbox user, then the language. The checks made while something is broken do not leave
// the case when they fail, so each restore is still reached.
TEST_F(AudioCrypto, BadCertificatesMissingDecoyAndLanguageTexts) {
  RecordingSink sink;
  const std::string first = Certs().installed[0].objectId;
  struct Case {
    const char* name;
    std::string key;  // the first certificate's text, or none to keep it
    HRESULT encrypt;
  };
  const Case cases[] = {
      {"not Base64", "!!!! ---- ****", E_JOV_CRYPTO_CERT_NOT_BASE64},
      {"Base64 of no certificate", "aGVsbG8gd29ybGQ=", E_JOV_CRYPTO_SET_RECIP_FAILED},
  };
  // Every case uses new keepers, so no handle obtained earlier can hide the changed row.
  for (const Case& c : cases) {
    Sql("UPDATE tbl_VmsCertificate SET EncryptionPublicKey = '" + c.key + "' WHERE ObjectId = '" + first + "'");
    CZyJovCryptKeeper keeper;
    HSEALTONEO handle = nullptr;
    EXPECT_EQ(keeper.GetEncryptHandle(handle), c.encrypt) << c.name;
    EXPECT_EQ(handle, nullptr) << c.name;
    CZyJovCryptKeeper other;
    // Only the first certificate is damaged, yet the decryption handle fails as well, with the
    // same code: one unusable certificate is not skipped in favour of the good second one.
    EXPECT_EQ(other.GetDecryptHandle(handle), c.encrypt) << c.name;
  }
  Sql("UPDATE tbl_VmsCertificate SET EncryptionPublicKey = '" + Certs().installed[0].base64 + "' WHERE ObjectId = '" +
      first + "'");
  // The log line must carry the certificate's object id, which is the key of the row that has to
  // be corrected.
  EXPECT_NE(sink.Find(JOV_MESSAGE_ERROR, u"could not be Base64 decoded.  Certificate ID is " + zy::ToU16(first)), u"");
  EXPECT_NE(sink.Find(JOV_MESSAGE_ERROR, u"Unable to assign a certificate to sealtone object as a recipient"), u"");

  // A system mailbox user without certificates.
  CZyJovConfig& config = CZyJovConfig::GetInstance();
  const std::u16string user = config.GetProperty(CZyJovConfig::SYSTEM_MAILBOX);
  config.SetProperty(CZyJovConfig::SYSTEM_MAILBOX, u"{00000000-0000-0000-0000-000000000000}");
  {
    CZyJovCryptKeeper keeper;
    HSEALTONEO handle = nullptr;
    EXPECT_EQ(keeper.GetEncryptHandle(handle), E_JOV_CRYPTO_CERT_NOT_FOUND);
  }
  config.SetProperty(CZyJovConfig::SYSTEM_MAILBOX, user);

  // No decoy for the language, or a language text that would leave the prompt folder.
  CZyJovCryptKeeper keeper;
  HSEALTONEO handle = nullptr;
  ASSERT_EQ(keeper.GetEncryptHandle(handle), S_OK);
  const std::u16string language = config.GetProperty(CZyJovConfig::DEFAULT_TUI_LANGUAGE);
  // Only the ENU prompt was installed. "FRA" is a well-formed language without a file, while the
  // other three hold path characters: a parent folder step, with or without a name, and a single
  // backslash.
  for (const char16_t* text : {u"FRA", u"../ENU", u"..", u"EN\\U"}) {
    config.SetProperty(CZyJovConfig::DEFAULT_TUI_LANGUAGE, text);
    CZyJovAudioPart part;
    // The part must hold audio, because encrypting one that was never used succeeds without doing
    // anything, as DraftPartStates shows.
    Fill(part, *clear_);
    EXPECT_LT(part.Encrypt(handle), 0) << zy::ToU8(text);
    EXPECT_FALSE(part.IsEncrypted());
    std::u16string path;
    part.GetDecoyPath(path);
    // Both kinds of text make Encrypt fail, and the path tells them apart: for "FRA" it is built
    // in full and names a file that is not there, for the others it is not built at all.
    if (std::u16string(text) == u"FRA") {
      EXPECT_EQ(path, zy::ToU16(home_->string()) + u"/TuiResources/Prompts/FRA/G711/QeCommon/Security/QeDecoyFRA001.wav");
    } else {
      EXPECT_EQ(path, u"");
    }
  }
  // Later cases in the same process encrypt with the installed decoy and need the original
  // language back.
  config.SetProperty(CZyJovConfig::DEFAULT_TUI_LANGUAGE, language);
}

TEST_F(AudioCrypto, TraceLinesOfTheEncryptionLibrary) {
  RecordingSink sink;
  // The second argument is the level: 3 is still traced and 4 no longer is.
  EXPECT_TRUE(CZyJovCryptKeeper::TraceIsEnabled(0, 3, 0, 0));
  EXPECT_FALSE(CZyJovCryptKeeper::TraceIsEnabled(0, 4, 0, 0));
  // An empty text still gives a complete line, and the flags are written in hexadecimal without a
  // prefix, so 0x1f appears as "1f".
  EXPECT_TRUE(CZyJovCryptKeeper::TraceWriteString(0, 2, "", 0, 0x1f));
  EXPECT_TRUE(CZyJovCryptKeeper::TraceWriteString(0, 1, "job made", 0, 0));
  EXPECT_NE(sink.Find(JOV_SEALTONE_TRACE, u"Sealtone trace (level 2): .  Flags are 1f."), u"");
  EXPECT_NE(sink.Find(JOV_SEALTONE_TRACE, u"Sealtone trace (level 1): job made.  Flags are 0."), u"");
}

}  // namespace
