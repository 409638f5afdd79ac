// Audio encryption jobs: a job holds its provider context, a sender and up to 9999 recipients, an
// optional password and expiry, and turns one audio file into another in SealtoneoProcess.
//
// Keys of a party come from its own context (the one given for it, or the one made for its container);
// a party added by default has the job's context. A signature is checked against the sender's public
// key, never taken on trust.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/secret.h"
#include "security/capi.h"
#include "security/crypto_context.h"
#include "security/format.h"
#include "security/riff.h"
#include "security/util.h"

using namespace zy::sealtone;

namespace {

// One sender or recipient. The party owns its certificate, both keys and the id copy, and
// PartyTerm releases them; ctx is released with them only when ctxIsCallers is false. NewParty
// sets just the first two fields, so the others must start out as zero from ST_ALLOC.
struct Party {
  HCRYPTO ctx;
  BOOL ctxIsCallers;
  CERT_CONTEXT* cert;
  HCRYPTKEY pub;
  HCRYPTKEY priv;
  BYTE* id;
  UINT idLength;
};

}  // namespace

// The state behind an HSEALTONEO handle. The entries of `recipients` below `count` are filled
// without gaps, and an entry's index later becomes its chunk name in the output. An expiry of 0
// means no time limit, a null password means that recipients' keys protect the data key.
struct SEALTONE_JOB {
  DWORD version;
  HINSTANCE module;
  HANDLE process;
  HCRYPTO ctx;
  BOOL ctxIsCallers;
  LONG expiry;
  WCHAR* password;
  DWORD count;
  Party* sender;
  Party* recipients[kMaxRecipients];
};

namespace {

// Handles are looked up here before they are dereferenced, so a stale or foreign one is refused
// instead of followed.
LiveSet<SEALTONE_JOB> g_jobs;

// The address of one of the library's own functions serves as a non-null module handle.
HINSTANCE OwnModule() { return reinterpret_cast<HINSTANCE>(&SealtoneoInit); }

DWORD ContextFlags(DWORD jobFlags) {
  return ((jobFlags & SEALTONEO_MACHINE) ? CRYPT_NEWKEYSET | CRYPT_MACHINE_KEYSET : CRYPT_NEWKEYSET) |
         ((jobFlags & SEALTONEO_SILENT) ? CRYPT_SILENT : 0);
}

// The new key is an argument, so it has already been fetched when the old one is destroyed.
// Parties outlive a run, and without this a second SealtoneoProcess on the same job would leak the
// keys of the first.
void ReplaceKey(HCRYPTKEY& slot, HCRYPTKEY key) {
  if (slot) CryptDestroyKey(slot);
  slot = key;
}

// Accepts null, which lets SetParty and SealtoneoTerm pass a sender that was not set.
void PartyTerm(Party* p) {
  if (p == nullptr) return;
  if (p->ctx && !p->ctxIsCallers) CryptoTerm(p->ctx);
  if (p->cert) CertFreeCertificateContext(p->cert);
  if (p->pub) CryptDestroyKey(p->pub);
  if (p->priv) CryptDestroyKey(p->priv);
  if (p->id) ST_FREE(p->id);
  ST_FREE(p);
}

Party* NewParty(HCRYPTO ctx, BOOL ctxIsCallers) {
  auto* p = static_cast<Party*>(ST_ALLOC(sizeof(Party)));
  if (p != nullptr) {
    p->ctx = ctx;
    p->ctxIsCallers = ctxIsCallers;
  }
  return p;
}

// The default party of a job that needs one: the job's context and nothing else.
Party* DefaultParty(SEALTONE_JOB* job) { return NewParty(job->ctx, TRUE); }

// The default party stays in the job after the run, so a recipient set later is added behind it at
// index 1.
bool EnsureRecipient(SEALTONE_JOB* job) {
  if (job->count > 0) return true;
  Party* p = DefaultParty(job);
  if (p == nullptr) return false;
  job->recipients[job->count++] = p;
  return true;
}

bool EnsureSender(SEALTONE_JOB* job) {
  if (job->sender == nullptr) job->sender = DefaultParty(job);
  return job->sender != nullptr;
}

// Builds the party completely before touching the job, so a failed call leaves the earlier sender
// and recipients as they were. The certificate comes from the given bytes, from the store entry
// with the same public key when a store is named too, or else from a search of the store by
// subject. With neither bytes nor subject the party works with the keys of its context.
int SetParty(HSEALTONEO h, HCRYPTO context, const WCHAR* container, const BYTE* certificate, UINT certificateLength,
             const WCHAR* store, const WCHAR* subject, const BYTE* id, UINT idLength, DWORD flags, bool recipient) {
  SEALTONE_JOB* job = g_jobs.Has(h) ? h : nullptr;
  // The limit applies to recipients only and keeps the later write at `count` inside the array; a
  // sender replaces the one before.
  if (job == nullptr || (recipient && job->count >= kMaxRecipients)) return ST_POS(), -1;
  HCRYPTO ctx = context;
  if (ctx == nullptr) {
    ctx = CryptoInit(SEALTONE_CRYPTO_VERSION, OwnModule(), container, nullptr, 0, 0, 0, 0, ContextFlags(flags));
    if (ctx == nullptr) return ST_POS(), -1;
  }
  Party* p = NewParty(ctx, context != nullptr);
  // No party owns the new context yet, so it is released by hand here. From the next step on
  // PartyTerm does it.
  if (p == nullptr) {
    if (context == nullptr) CryptoTerm(ctx);
    return ST_POS(), -1;
  }
  const DWORD storeFlags =
      (flags & SEALTONEO_MACHINE) ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
  bool ok = true;
  if (certificate != nullptr) {
    p->cert = CryptoGetCertificateFromBlob(ctx, certificate, certificateLength, 0);
    ok = p->cert != nullptr;
    if (ok && store != nullptr) {
      // The lookup reads pCertInfo of the certificate decoded from the bytes, so that certificate
      // may be freed only afterwards.
      CERT_CONTEXT* inStore =
          CryptoGetCertificateFromStore(ctx, store, CERT_FIND_PUBLIC_KEY, p->cert->pCertInfo, nullptr, storeFlags);
      CertFreeCertificateContext(p->cert);
      // Stored even when null: otherwise PartyTerm would free the old certificate a second time.
      p->cert = inStore;
      ok = inStore != nullptr;
    }
  } else if (subject != nullptr) {
    p->cert = CryptoGetCertificateFromStore(ctx, store, CERT_FIND_SUBJECT_ATTR, nullptr, subject, storeFlags);
    ok = p->cert != nullptr;
  }
  if (ok && id != nullptr && idLength != 0) {
    p->id = static_cast<BYTE*>(ST_ALLOC(idLength));
    ok = p->id != nullptr;
    if (ok) {
      std::memcpy(p->id, id, idLength);
      p->idLength = idLength;
    }
  }
  if (!ok) {
    PartyTerm(p);
    return ST_POS(), -1;
  }
  if (recipient) {
    job->recipients[job->count++] = p;
  } else {
    // The old sender is released only now that its successor is complete.
    PartyTerm(job->sender);
    job->sender = p;
  }
  return 0;
}

// A buffer of the library's heap, freed on every path.
struct HeapBuffer {
  // Process and WriteRecipients hand the addresses of both fields to the provider calls, which
  // fill them in.
  BYTE* p = nullptr;
  DWORD n = 0;
  ~HeapBuffer() {
    if (p) ST_FREE(p);
  }
};

// The bodies of the three audio chunks as raw bytes; format and fact pass through a run without
// being interpreted.
struct Audio {
  std::vector<uint8_t> format, fact, samples;
};

bool ReadAudio(const FileRef& file, bool encrypted, Audio& a) {
  // A protection list of a version this library does not know is not read as if it were ours.
  uint32_t version = 0;
  // ReadLong leaves `version` at 0 when the chunk is missing, so the trace then shows 00000000.
  if (encrypted && (!ReadLong(file, kCrypPath, "vers", version) || version != kFormatVersion)) {
    TracePrintf(nullptr, 2, "unknown format version (%08X)\n", version);
    return false;
  }
  if (encrypted)
    return ReadChunk(file, kCrypPath, "efmt", a.format) && ReadChunk(file, kCrypPath, "efac", a.fact) &&
           ReadChunk(file, kCrypPath, "edat", a.samples);
  // The extra room is for the cipher block by which an encryption in place can outgrow the
  // samples.
  return ReadChunk(file, kWavePath, "fmt ", a.format) && ReadChunk(file, kWavePath, "fact", a.fact) &&
         ReadChunk(file, kWavePath, "data", a.samples, kCipherBlock);
}

// The plain part of an encrypted file when no recording is given for it: silence in 8 kHz mu-law.
Audio DefaultPlainPart() {
  // `samples` stays empty, so the "data" chunk of such a file has length 0.
  Audio a;
  a.format = {7, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0, 0, 0};
  a.fact = {0, 0, 0, 0};
  return a;
}

// The inverse of ReadLong: 0x101 becomes 01 01 00 00.
std::vector<uint8_t> Long(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

bool WriteBytes(const FileRef& f, std::string_view path, std::string_view code, const std::vector<uint8_t>& v,
                bool create = false) {
  return WriteChunk(f, path, code, v.data(), v.size(), create);
}

// Only the first chunk carries the create flag. Passing it again would ask for a new file in the
// middle of the output, so the later chunks are written without it.
bool WriteAudio(const FileRef& f, const Audio& a, const BYTE* samples, size_t n, bool create) {
  return WriteBytes(f, kWavePath, "fmt ", a.format, create) && WriteBytes(f, kWavePath, "fact", a.fact) &&
         WriteChunk(f, kWavePath, "data", samples, n);
}

// Unwraps the data key with each recipient in turn, trying every SESK chunk of the input.
HCRYPTKEY UnwrapDataKey(SEALTONE_JOB* job, const FileRef& in) {
  std::vector<uint8_t> blob;
  for (DWORD r = 0; r < job->count; ++r) {
    Party* p = job->recipients[r];
    // A certificate leads to its own private key; without one the exchange key of the party's
    // context is used.
    ReplaceKey(p->priv, p->cert ? CryptoGetPrivateKeyFromCertificate(job->ctx, p->cert) : CryptoGetExchangeKey(p->ctx));
    // A recipient whose private key is not available here is skipped, since another one may still
    // open the file.
    if (!p->priv) continue;
    for (DWORD i = 0; i < kMaxRecipients; ++i) {
      // WriteRecipients numbers these chunks without gaps, so the first one that cannot be read
      // ends the list. With 2 recipients in the job and 3 chunks in the file there are at most 6
      // attempts.
      if (!ReadChunk(in, kSeskPath, RecipientName(i), blob)) break;
      const HCRYPTKEY key =
          CryptoDecryptSessionKeyWithPrivateKey(job->ctx, p->priv, blob.data(), static_cast<DWORD>(blob.size()));
      if (key) return key;
    }
  }
  return 0;
}

// The state of a single SealtoneoProcess call. Process first gets the data key, then the party
// keys, then the audio; it signs or verifies, transforms the samples and writes the output.
// DataKey leaves the wrapped copies of the data key in wrapped_ for WriteRecipients, which depends
// on their order.
class Run {
 public:
  Run(SEALTONE_JOB* job, DWORD flags) : job_(job), flags_(flags) {}
  // Process returns early in many places, so the wrapped blobs and the data key are released here.
  // Party keys belong to the job and stay.
  ~Run() {
    for (BYTE* w : wrapped_) ST_FREE(w);
    if (dataKey_) CryptDestroyKey(dataKey_);
  }

  int Process(const FileRef& in, const FileRef& out, const FileRef& third) {
    const bool encrypt = flags_ & SEALTONEO_ENCRYPT, decrypt = flags_ & SEALTONEO_DECRYPT;
    const bool sign = flags_ & SEALTONEO_SIGN, verify = flags_ & SEALTONEO_VERIFY;
    // Comes before the audio is read, so a missing or unusable key fails without loading a large
    // recording.
    if (!DataKey(in, encrypt, decrypt)) return ST_POS(), -1;

    HeapBuffer signature;
    std::vector<uint8_t> expected;
    if (sign) {
      if (!EnsureSender(job_)) return ST_POS(), -1;
      Party* s = job_->sender;
      ReplaceKey(s->priv, s->cert ? CryptoGetPrivateKeyFromCertificate(job_->ctx, s->cert)
                                  : CryptoGetSignatureKey(s->ctx));
      if (!s->priv) return ST_POS(), -1;
    }
    if (verify) {
      // The signature is taken from the input, while the key to check it comes from the sender set
      // in the job.
      if (!ReadChunk(in, kSignPath, "sign", expected) || !EnsureSender(job_)) return ST_POS(), -1;
      Party* s = job_->sender;
      ReplaceKey(s->pub, s->cert ? CryptoGetPublicKeyFromCertificate(job_->ctx, s->cert)
                                 : CryptoGetSignatureKey(s->ctx));
      if (!s->pub) return ST_POS(), -1;
    }

    Audio audio;
    // The file decides which chunks are read, not the flags: with an "edat" chunk present the
    // format and fact also come from the encrypted set.
    if (!ReadAudio(in, HasChunk(in, kCrypPath, "edat"), audio)) return ST_POS(), -1;
    std::vector<uint8_t>& samples = audio.samples;
    // Taken before the buffer is resized below, because the cipher calls need the length of the
    // input and not that of the enlarged buffer.
    const DWORD n = static_cast<DWORD>(samples.size());
    // Signing precedes encryption, so the signature covers the samples as they were before it.
    // That is why a run that decrypts and verifies checks only after decrypting.
    if (sign && CryptoCreateSignatureWithPrivateKey(job_->ctx, samples.data(), n, job_->sender->priv, &signature.p,
                                                    &signature.n) != 0)
      return ST_POS(), -1;
    if (verify && !decrypt && !Verify(samples, expected)) return ST_POS(), -1;

    // The samples are encrypted or decrypted in place: recordings are large, and one buffer of them
    // is enough.
    if (encrypt || decrypt) {
      Key* key = KeyFromHandle(dataKey_);
      size_t written = 0;
      // Encryption can produce more bytes than it takes in, so the buffer grows first; the
      // pointers below are fetched after this, as resize may move the data.
      if (encrypt) samples.resize(key ? EncryptedSize(*key, n) : 0);
      const DWORD err = key == nullptr ? NTE_BAD_KEY
                        : encrypt      ? EncryptFinal(*key, samples.data(), n, samples.data(), written)
                                       : DecryptFinal(*key, samples.data(), n, samples.data(), written);
      if (err) return ST_CALLERR(encrypt ? "CryptEncrypt" : "CryptDecrypt", err), -1;
      // Trims the buffer to the bytes really produced, so that neither Verify nor Write sees
      // leftovers at its end.
      samples.resize(written);
    }
    if (verify && decrypt && !Verify(samples, expected)) return ST_POS(), -1;

    // Without an output the run is only a check, for instance of a signature, and succeeds at this
    // point.
    if (!out.Given()) return 0;
    return Write(out, third, audio, encrypt, sign ? &signature : nullptr) ? 0 : -1;
  }

 private:
  // A password takes precedence over the recipients and is turned into the key whatever the flags.
  // Otherwise encryption makes a random key and wraps it for each recipient, and decryption
  // unwraps one from the input. A run that only signs, verifies or copies needs no key and leaves
  // dataKey_ at 0.
  bool DataKey(const FileRef& in, bool encrypt, bool decrypt) {
    if (job_->password != nullptr) {
      dataKey_ = CryptoGetSessionKeyFromPassword(job_->ctx, job_->password);
      return dataKey_ != 0;
    }
    if (encrypt) {
      if (!EnsureRecipient(job_) || !(dataKey_ = CryptoGetSessionKeyFromRandom(job_->ctx))) return false;
      for (DWORD r = 0; r < job_->count; ++r) {
        Party* p = job_->recipients[r];
        ReplaceKey(p->pub,
                   p->cert ? CryptoGetPublicKeyFromCertificate(job_->ctx, p->cert) : CryptoGetExchangeKey(p->ctx));
        BYTE* blob = nullptr;
        DWORD len = 0;
        if (!p->pub || CryptoEncryptSessionKeyWithPublicKey(job_->ctx, dataKey_, p->pub, &blob, &len) != 0)
          return false;
        // Both vectors grow together, one entry per recipient, so index r means the same party
        // here, in job_->recipients and in the chunk names.
        wrapped_.push_back(blob);
        wrappedLength_.push_back(len);
      }
      return true;
    }
    if (decrypt) {
      if (!EnsureRecipient(job_)) return false;
      dataKey_ = UnwrapDataKey(job_, in);
      return dataKey_ != 0;
    }
    return true;
  }

  // Process must have set the sender's public key before this. The provider call reports success
  // as 0.
  bool Verify(const std::vector<uint8_t>& samples, const std::vector<uint8_t>& expected) {
    return CryptoVerifySignatureWithPublicKey(job_->ctx, samples.data(), static_cast<DWORD>(samples.size()),
                                              job_->sender->pub, expected.data(),
                                              static_cast<DWORD>(expected.size())) == 0;
  }

  // The output: `audio` holds the samples as they are written (encrypted, decrypted, or as read).
  bool Write(const FileRef& out, const FileRef& third, const Audio& audio, bool encrypt,
             const HeapBuffer* signature) {
    const BYTE* samples = audio.samples.data();
    const size_t n = audio.samples.size();
    bool first;
    // An encrypted file is still a playable WAVE: its ordinary chunks hold the third recording or
    // silence, while the real format, fact and samples go into the CRYP list. A third file that is
    // given but cannot be read fails the run instead of falling back to silence.
    if (encrypt) {
      Audio plain = DefaultPlainPart();
      if (third.Given() && !ReadAudio(third, false, plain)) return ST_POS(), false;
      first = WriteAudio(out, plain, plain.samples.data(), plain.samples.size(), true);
    } else {
      first = WriteAudio(out, audio, samples, n, true);
    }
    if (!first) {
      // An output may be given without a path, and the trace needs some text for it.
      const std::string name = out.path ? Narrow(out.path) : "NULL";
      TracePrintf(nullptr, 2, "unable to create file: %s\n", name.c_str());
      return false;
    }
    if (encrypt && !(WriteBytes(out, kCrypPath, "vers", Long(kFormatVersion)) &&
                     WriteBytes(out, kCrypPath, "ealg", Long(CryptoGetEncryptAlg(job_->ctx))) &&
                     WriteBytes(out, kCrypPath, "efmt", audio.format) &&
                     WriteBytes(out, kCrypPath, "efac", audio.fact) && WriteChunk(out, kCrypPath, "edat", samples, n)))
      return ST_POS(), false;
    // Independent of encryption: a plain output gets the chunk as well, and
    // SealtoneoFileHasExpired finds it there.
    if (job_->expiry != 0 && !WriteBytes(out, kCrypPath, "expi", Long(static_cast<uint32_t>(job_->expiry))))
      return ST_POS(), false;
    // With a password there is no recipient list, so SealtoneoFileFindRecipient answers -2 for
    // such a file.
    if (encrypt && job_->password == nullptr && !WriteRecipients(out)) return false;
    if (signature != nullptr && !WriteChunk(out, kSignPath, "sign", signature->p, signature->n))
      return ST_POS(), false;
    return true;
  }

  // Uses what DataKey prepared in the same run: the wrapped keys and each recipient's public key.
  // The chunks of one recipient share a name across the three lists, such as "0002" for index 2.
  bool WriteRecipients(const FileRef& out) {
    if (!WriteBytes(out, kCrypPath, "nrec", Long(job_->count))) return ST_POS(), false;
    for (DWORD r = 0; r < job_->count; ++r)
      if (!WriteChunk(out, kSeskPath, RecipientName(r), wrapped_[r], wrappedLength_[r])) return ST_POS(), false;
    for (DWORD r = 0; r < job_->count; ++r) {
      HeapBuffer blob;
      if (CryptoCreatePublicKeyBlob(job_->ctx, job_->recipients[r]->pub, &blob.p, &blob.n) != 0 ||
          !WriteChunk(out, kPubkPath, RecipientName(r), blob.p, blob.n))
        return ST_POS(), false;
    }
    for (DWORD r = 0; r < job_->count; ++r) {
      const Party* p = job_->recipients[r];
      // Ids are optional; skipping one keeps the numbers of the others unchanged.
      if (p->id && !WriteChunk(out, kIdPath, RecipientName(r), p->id, p->idLength)) return ST_POS(), false;
    }
    return true;
  }

  SEALTONE_JOB* job_;
  DWORD flags_;
  HCRYPTKEY dataKey_ = 0;
  std::vector<BYTE*> wrapped_;
  std::vector<DWORD> wrappedLength_;
};

}  // namespace

// The job joins the live set only once it has a context, so a failed start leaves no handle
// behind. A context passed in remains the caller's and is not released by SealtoneoTerm.
HSEALTONEO SealtoneoInit(DWORD version, HINSTANCE module, HCRYPTO context, DWORD flags) {
  if (version != SEALTONE_JOB_VERSION || module == nullptr) return ST_POS(), nullptr;
  auto* job = static_cast<SEALTONE_JOB*>(ST_ALLOC(sizeof(SEALTONE_JOB)));
  if (job == nullptr) return ST_POS(), nullptr;
  job->version = SEALTONE_JOB_VERSION;
  job->module = module;
  job->process = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
  job->ctx = context;
  job->ctxIsCallers = context != nullptr;
  if (job->ctx == nullptr) {
    job->ctx = CryptoInit(SEALTONE_CRYPTO_VERSION, OwnModule(), nullptr, nullptr, 0, 0, 0, 0, ContextFlags(flags));
    if (job->ctx == nullptr) {
      ST_FREE(job);
      return ST_POS(), nullptr;
    }
  }
  g_jobs.Add(job);
  return job;
}

int SealtoneoTerm(HSEALTONEO h) {
  // Removing the handle first makes a second call with it fail here, before anything is freed
  // twice.
  if (!g_jobs.Remove(h)) return ST_POS(), -1;
  SEALTONE_JOB* job = h;
  // Parties go before the job's context, because default parties borrow it.
  PartyTerm(job->sender);
  for (DWORD r = 0; r < job->count; ++r) PartyTerm(job->recipients[r]);
  if (job->password) ST_FREE(job->password);
  const int result = job->ctxIsCallers ? 0 : CryptoTerm(job->ctx);
  ST_FREE(job);
  return result;
}

int SealtoneoSetPassword(HSEALTONEO h, const WCHAR* password) {
  if (!g_jobs.Has(h) || password == nullptr) return ST_POS(), -1;
  // The terminator is copied too: three characters of two bytes each take 8 bytes.
  const size_t bytes = (std::char_traits<char16_t>::length(password) + 1) * sizeof(WCHAR);
  auto* copy = static_cast<WCHAR*>(ST_ALLOC(bytes));
  if (copy == nullptr) return ST_POS(), -1;
  std::memcpy(copy, password, bytes);
  // The old password is wiped and freed only after the new copy exists, so a failed allocation
  // keeps the old one in force.
  if (h->password) {
    zy::SecureWipe(h->password, std::char_traits<char16_t>::length(h->password) * sizeof(WCHAR));
    ST_FREE(h->password);
  }
  h->password = copy;
  return 0;
}

int SealtoneoSetSender(HSEALTONEO job, HCRYPTO context, const WCHAR* container, const BYTE* certificate,
                       UINT certificateLength, const WCHAR* store, const WCHAR* subject, const BYTE* id, UINT idLength,
                       DWORD flags) {
  return SetParty(job, context, container, certificate, certificateLength, store, subject, id, idLength, flags, false);
}

int SealtoneoSetRecipient(HSEALTONEO job, HCRYPTO context, const WCHAR* container, const BYTE* certificate,
                          UINT certificateLength, const WCHAR* store, const WCHAR* subject, const BYTE* id,
                          UINT idLength, DWORD flags) {
  return SetParty(job, context, container, certificate, certificateLength, store, subject, id, idLength, flags, true);
}

// A null time counts from now: at second 1000 an offset of 3600 gives 4600. The sum is formed in
// 64 bits so that the addition itself cannot overflow.
int SealtoneoSetExpirationTime(HSEALTONEO h, const SYSTEMTIME* time, LONG offsetSeconds, DWORD) {
  LONG seconds = 0;
  if (!g_jobs.Has(h) || !SecondsSince1970(time, seconds)) return ST_POS(), -1;
  h->expiry = static_cast<LONG>(static_cast<int64_t>(seconds) + offsetSeconds);
  return 0;
}

int SealtoneoTraceSetCallback(DWORD, DWORD callbackContext, SEALTONE_TRACE_ISENABLED isEnabled,
                              SEALTONE_TRACE_WRITE write, DWORD a, DWORD b) {
  return TraceSetCallback(nullptr, callbackContext, isEnabled, write, a, b);
}

int SealtoneoProcess(HSEALTONEO h, const WCHAR* inPath, LPMMIOPROC inProc, const DWORD* inInfo, const WCHAR* outPath,
                     LPMMIOPROC outProc, const DWORD* outInfo, const WCHAR* thirdPath, LPMMIOPROC thirdProc,
                     const DWORD* thirdInfo, DWORD flags) {
  const FileRef in{inPath, inProc, inInfo}, out{outPath, outProc, outInfo}, third{thirdPath, thirdProc, thirdInfo};
  // Opposite operations exclude each other, but encrypting with signing or decrypting with
  // verifying may be combined. The expiry is tested against the current time before any key is
  // touched.
  if (!g_jobs.Has(h) || ((flags & SEALTONEO_ENCRYPT) && (flags & SEALTONEO_DECRYPT)) ||
      ((flags & SEALTONEO_SIGN) && (flags & SEALTONEO_VERIFY)) || !in.Given() ||
      SealtoneoFileHasExpired(inPath, inProc, inInfo, nullptr) != 0)
    return ST_POS(), -1;
  return Run(h, flags).Process(in, out, third);
}
