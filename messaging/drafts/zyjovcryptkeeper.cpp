/*
 * Turns the system mailbox user's certificates into ready encryption or decryption handles of the
 * audio encryption library, and holds the Base64 and UTF conversions this needs. A request first
 * makes a crypto context and a job in InitPair, then loads the certificates, decodes what it uses
 * from Base64 and adds it to the job as a recipient. The caller gets the job handle only when all
 * of that succeeded. Context and job are stored in members at once, so the destructor ends them
 * whichever step failed. Failures in these steps are logged under the requesting method's name and
 * returned as crypto error codes.
 */
#include "messaging/drafts/zyjovcryptkeeper.h"

#include <dlfcn.h>

#include <vector>

#include "directory/vrel_records.h"
#include "messaging/zyjovconfig.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "platform/base/text.h"

namespace {

// The value of an alphabet character, or -1.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Collects 6 bits per alphabet character and hands each full group of four to flush. Counting goes
// on when the buffer is full or absent, so a caller can ask with a null buffer, allocate *size
// bytes and call again.
bool Base64Decode(const char* text, uint32_t length, unsigned char* bytes, uint32_t* size) {
  if (text == nullptr || size == nullptr) return false;
  const uint32_t capacity = *size;
  uint32_t total = 0;
  bool fits = bytes != nullptr;
  uint32_t group = 0;  // the bits of the group so far
  int count = 0;       // characters in the group
  auto flush = [&](int characters) {
    // Whole bytes only: 4 characters give 3, 3 give 2 and 2 give 1. A single left-over character
    // gives 6 / 8 = 0, so its bits are dropped.
    const int produced = characters * 6 / 8;
    unsigned char out[3];
    // Moves a short group up to the place it would have in a full 24-bit one. For "TWE=" the
    // values 19, 22 and 4 make 79236; shifted left by 6 that is 0x4D6100, whose first two bytes,
    // 0x4D and 0x61, are "Ma".
    const uint32_t bits = group << (6 * (4 - characters));
    out[0] = static_cast<unsigned char>(bits >> 16);
    out[1] = static_cast<unsigned char>(bits >> 8);
    out[2] = static_cast<unsigned char>(bits);
    // A group is written whole or not at all. Once one did not fit, fits stays false and no later
    // group is written, so the buffer holds an unbroken start of the data. The 64-bit sum cannot
    // wrap.
    if (fits && static_cast<uint64_t>(total) + produced <= capacity) {
      for (int i = 0; i < produced; ++i) bytes[total + i] = out[i];
    } else {
      fits = false;
    }
    total += static_cast<uint32_t>(produced);
  };
  for (uint32_t i = 0; i < length; ++i) {
    const int v = Base64Value(static_cast<unsigned char>(text[i]));
    if (v < 0) continue;
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      flush(4);
      group = 0;
      count = 0;
    }
  }
  if (count > 0) flush(count);
  *size = total;
  return fits;
}

void ConvertToWide(const std::string& text, std::u16string& result) { result = zy::ToU16(text); }

void ConvertToNarrow(const std::u16string& text, std::string& result) { result = zy::ToU8(text); }

// ---- the crypt keeper -------------------------------------------------------------------------------

namespace {

constexpr const char16_t* kKeeperSource = u"ZyJovCryptKeeper";

// The module handle of the process's executable.
HINSTANCE ExecutableModule() {
  // A null name asks dlopen for the main program itself. The static is set on the first call and
  // the handle is then kept for the life of the process.
  static HINSTANCE module = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
  return module;
}

// Only logs; the caller returns the code itself. The line is a parameter because __LINE__ in here
// would name this function and not the place that failed.
void Fail(HRESULT hr, const char16_t* function, int line, const std::u16string& text) {
  zy::jov::Log(JOV_MESSAGE_ERROR, hr, function, kKeeperSource, line, [&](CZyJovLogEntry& e) { e << text; });
}

std::u16string IdText(const CZyVrelVmsCertificate& certificate) {
  std::u16string id;
  certificate.GetIdAttribute(CZyVrelVmsCertificate::VCRT_ID_OBJECT_ID).AsWstring(id);
  return id;
}

// The certificates of the system mailbox user, in the query's order.
HRESULT SystemMailboxCertificates(std::vector<CZyVrelVmsCertificate>& certificates, const char16_t* function) {
  const CZyVrelID user(CZyJovConfig::GetInstance().GetProperty(CZyJovConfig::SYSTEM_MAILBOX));
  const HRESULT hr = CZyVrelDataAccess::FindVmsCertificateByUserObjectId(user, certificates);
  // A failed query and an empty answer end in the same code. After S_OK the vector therefore holds
  // at least one certificate, which GetEncryptHandle relies on when it calls front().
  if (FAILED(hr) || certificates.empty()) {
    Fail(E_JOV_CRYPTO_CERT_NOT_FOUND, function, __LINE__, u"No certificates could be retrieved from the database");
    return E_JOV_CRYPTO_CERT_NOT_FOUND;
  }
  return S_OK;
}

// The certificate's bytes from its Base64 text; empty when it does not decode or decodes to nothing.
std::vector<unsigned char> CertificateBytes(const CZyVrelVmsCertificate& certificate) {
  const std::u16string& text = certificate.GetStringAttribute(CZyVrelVmsCertificate::VCRT_STR_ENCRYPTION_PUBLIC_KEY);
  std::string narrow;
  ConvertToNarrow(text, narrow);
  // Four characters give three bytes, so 0.75 of the length is enough: 1000 characters get 755
  // bytes. The extra 5 keeps the buffer non-empty for an empty text, which decodes to size 0 and
  // gives an empty result. A character beyond ASCII takes several bytes in narrow, but the decoder
  // skips them.
  uint32_t size = static_cast<uint32_t>(static_cast<double>(text.size()) * 0.75 + 5);
  std::vector<unsigned char> bytes(size);
  if (!Base64Decode(narrow.data(), static_cast<uint32_t>(narrow.size()), bytes.data(), &size) || size == 0) return {};
  bytes.resize(size);
  return bytes;
}

HRESULT NotBase64(const CZyVrelVmsCertificate& certificate, const char16_t* function, int line) {
  Fail(E_JOV_CRYPTO_CERT_NOT_BASE64, function, line,
       u"A certificates retrieved from the database could not be Base64 decoded.  Certificate ID is " +
           IdText(certificate));
  return E_JOV_CRYPTO_CERT_NOT_BASE64;
}

HRESULT RecipientRefused(const CZyVrelVmsCertificate& certificate, const char16_t* function, int line) {
  Fail(E_JOV_CRYPTO_SET_RECIP_FAILED, function, line,
       u"Unable to assign a certificate to sealtone object as a recipient.  Certificate ID is " + IdText(certificate));
  return E_JOV_CRYPTO_SET_RECIP_FAILED;
}

}  // namespace

CZyJovCryptKeeper::CZyJovCryptKeeper()
    : m_hEncryptCrypto(nullptr), m_hEncrypt(nullptr), m_hDecryptCrypto(nullptr), m_hDecrypt(nullptr) {}

CZyJovCryptKeeper::~CZyJovCryptKeeper() {
  // Each job ends before the context it was made on. A keeper asked for only one kind of handle
  // still has nulls in the other pair, hence the checks.
  if (m_hEncrypt != nullptr) SealtoneoTerm(m_hEncrypt);
  if (m_hEncryptCrypto != nullptr) CryptoTerm(m_hEncryptCrypto);
  if (m_hDecrypt != nullptr) SealtoneoTerm(m_hDecrypt);
  if (m_hDecryptCrypto != nullptr) CryptoTerm(m_hDecryptCrypto);
  m_hEncrypt = nullptr;
  m_hEncryptCrypto = nullptr;
  m_hDecrypt = nullptr;
  m_hDecryptCrypto = nullptr;
}

HRESULT CZyJovCryptKeeper::InitPair(HCRYPTO& crypto, HSEALTONEO& job, const char16_t* function) {
  crypto = CryptoInit(SEALTONE_CRYPTO_VERSION, ExecutableModule(), nullptr, nullptr, 0, 0, 0, 0,
                      CRYPT_NEWKEYSET | CRYPT_MACHINE_KEYSET);
  // Without a context no job is tried and job stays null, so the check below catches both cases. A
  // context whose job failed stays in its member for the destructor to end.
  if (crypto != nullptr) job = SealtoneoInit(SEALTONE_JOB_VERSION, ExecutableModule(), crypto, SEALTONEO_MACHINE);
  if (crypto == nullptr || job == nullptr) {
    Fail(E_JOV_CRYPTO_INIT_FAILED, function, __LINE__, u"Unable to initialize sealtone module");
    return E_JOV_CRYPTO_INIT_FAILED;
  }
  SealtoneoTraceSetCallback(0, 0, &CZyJovCryptKeeper::TraceIsEnabled, &CZyJovCryptKeeper::TraceWriteString, 0, 0);
  return S_OK;
}

HRESULT CZyJovCryptKeeper::GetEncryptHandle(HSEALTONEO& handle) {
  constexpr const char16_t* kName = u"CZyJovCryptKeeper::GetEncryptHandle";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  HRESULT hr = InitPair(m_hEncryptCrypto, m_hEncrypt, kName);
  if (FAILED(hr)) return hr;
  std::vector<CZyVrelVmsCertificate> certificates;
  if (FAILED(hr = SystemMailboxCertificates(certificates, kName))) return hr;
  // Only the first: a recording is encrypted for one certificate.
  std::vector<unsigned char> bytes = CertificateBytes(certificates.front());
  if (bytes.empty()) return NotBase64(certificates.front(), kName, __LINE__);
  const int set = SealtoneoSetRecipient(m_hEncrypt, m_hEncryptCrypto, nullptr, bytes.data(),
                                        static_cast<UINT>(bytes.size()), nullptr, nullptr, nullptr, 0, 0);
  if (set < 0) return RecipientRefused(certificates.front(), kName, __LINE__);
  handle = m_hEncrypt;
  // Not negative here, yet not necessarily S_OK: the library's own result is passed on, so callers
  // must test it with FAILED and not compare it with S_OK.
  return set;
}

HRESULT CZyJovCryptKeeper::GetDecryptHandle(HSEALTONEO& handle) {
  constexpr const char16_t* kName = u"CZyJovCryptKeeper::GetDecryptHandle";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  HRESULT hr = InitPair(m_hDecryptCrypto, m_hDecrypt, kName);
  if (FAILED(hr)) return hr;
  std::vector<CZyVrelVmsCertificate> certificates;
  if (FAILED(hr = SystemMailboxCertificates(certificates, kName))) return hr;
  int set = 0;
  // The first certificate that does not decode or is refused ends the request, even when earlier
  // ones were added. The list is not empty here, so the value returned is that of the last
  // SealtoneoSetRecipient call.
  for (const CZyVrelVmsCertificate& certificate : certificates) {
    std::vector<unsigned char> bytes = CertificateBytes(certificate);
    if (bytes.empty()) return NotBase64(certificate, kName, __LINE__);
    set = SealtoneoSetRecipient(m_hDecrypt, m_hDecryptCrypto, nullptr, bytes.data(), static_cast<UINT>(bytes.size()),
                                u"MY", nullptr, nullptr, 0, SEALTONEO_MACHINE);
    if (set < 0) return RecipientRefused(certificate, kName, __LINE__);
  }
  handle = m_hDecrypt;
  return set;
}

BOOL CZyJovCryptKeeper::TraceIsEnabled(DWORD, LONG level, DWORD, DWORD) { return level < 4 ? TRUE : FALSE; }

int CZyJovCryptKeeper::TraceWriteString(DWORD, LONG level, const char* text, DWORD, DWORD flags) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, nullptr, u"CZyJovCryptKeeper::TraceWriteString");
  // TRUE is returned also when the log flag is off, so the library is not told that its line was
  // dropped.
  if (!CZyJovLogEntry::IsEnabled(JOV_SEALTONE_TRACE)) return TRUE;
  zy::jov::Export(zy::jov::Silent(), [&] {
    std::u16string wide;
    if (text != nullptr && text[0] != 0) ConvertToWide(text, wide);
    CZyJovLogEntry entry(JOV_SEALTONE_TRACE, S_OK);
    entry << u"Sealtone trace (level " << zy::jov::Decimal(level) << u"): " << wide << u".  Flags are ";
    entry.AppendUnsigned(flags, 16);
    entry.Write(u"CZyJovCryptKeeper::TraceWriteString", nullptr, 0);
  });
  return TRUE;
}
