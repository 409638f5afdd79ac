// GetDbCredentials and SetDbCredentials: the login in two protected registry values, its cache, and
// the rules on its characters and lengths.
#include "security/wyencrypt/wy_login.h"


#include <atomic>
#include <cstring>
#include <string>

#include "platform/base/secret.h"
#include "platform/os/registry.h"
#include "security/wyencrypt/wy_frame.h"
#include "security/wyencrypt/wy_store.h"
#include "security/wyencrypt/wyencrypt.h"

namespace wy {
namespace {

// 127 characters take 254 of a masked buffer's 256 bytes, which leaves at least one zero character
// behind the text; Unmask stops at it, so the two constants must change together.
constexpr DWORD kMaxChars = 127;
constexpr size_t kMaskSize = 256;

// The cache, behind the global lock.
struct LoginCache {
  CWyLockedBlob name, password;
  BYTE maskedName[kMaskSize] = {};
  BYTE maskedPassword[kMaskSize] = {};
  bool masked = false;  // the masked buffers hold the texts of the cached blobs
  // The registry as it was just before the cached blobs were last read or found unchanged: while it
  // shows no change, the blobs read again would be the same, and the masked texts serve unread.
  zy::RegStamp readAt;
};
// Allocated once and not destroyed, so a call made while static destructors run still finds it.
// Callers hold the global lock while they use what it returns.
LoginCache& Cache() {
  static auto* cache = new LoginCache;
  return *cache;
}
// Rises by one for each blob unprotected, so a full read of a login adds two and one served from
// the cache adds none. Atomic because LoginUnprotectCount reads it without the lock.
std::atomic<unsigned> g_unprotects{0};

// Looks no further than s[limit]. A longer text gives limit + 1 whatever its real length: with
// limit 127, texts of 128 and of 5000 characters both give 128, which the callers take as too
// long.
size_t Length(const WCHAR* s, size_t limit) {
  size_t n = 0;
  while (n <= limit && s[n]) ++n;
  return n;
}

// 0 when every character is allowed, 1 when one is not.
int ValidateCharacters(const WCHAR* text) {
  // An empty text passes, since the loop does not run; SetCredentials refuses an empty name itself
  // and lets an empty password through.
  int result = 0;
  for (const WCHAR* p = text; *p; ++p) {
    WCHAR c = *p;
    // Leaves 0x21 to 0x7D without the quotation mark, full stop, slash, colon, semicolon and
    // backslash. Space, tilde and anything beyond ASCII are refused.
    if (c <= 0x20 || c >= 0x7E || c == 0x22 || c == 0x2E || c == 0x2F || c == 0x3A || c == 0x3B || c == 0x5C) {
      result = 1;
      break;
    }
  }
  WY_TRACE(kExports, u"Leaving WyEncrypt!%s(): %d", u"_ValidateCharacters", result);
  return result;
}

// The text's characters and one zero byte: 2n + 1 bytes.
HRESULT EncryptString(const WCHAR* text, size_t n, std::vector<BYTE>& out) {
  return Internal(u"_EncryptString", [&] {
    zy::SecretBytes plain(2 * n + 1);
    // Low byte first, whatever the machine's own order: "ab" becomes 61 00 62 00 and then the
    // single zero byte, 5 bytes in all. An empty password still gives one byte to encrypt.
    for (size_t i = 0; i < n; ++i) {
      plain.data()[2 * i] = static_cast<BYTE>(text[i]);
      plain.data()[2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
    }
    plain.data()[2 * n] = 0;
    return EncryptData(plain.data(), static_cast<DWORD>(plain.size()), out);
  });
}

HRESULT DecryptString(const std::vector<BYTE>& blob, zy::SecretText16& out) {
  return Internal(u"_DecryptString", [&] {
    zy::SecretBytes plain;
    HRESULT hr = DecryptData(static_cast<DWORD>(blob.size()), blob.data(), plain);
    if (FAILED(hr)) return hr;
    ++g_unprotects;
    out.clear();
    // The odd closing byte of EncryptString's format is never read as half a character: 5 bytes
    // give i = 0 and 1, and i = 2 fails because 5 < 5 is false.
    for (size_t i = 0; 2 * i + 1 < plain.size(); ++i) {  // floor(bytes / 2) characters
      WCHAR c = static_cast<WCHAR>(plain.data()[2 * i] | (plain.data()[2 * i + 1] << 8));
      if (c == 0) break;
      out.push_back(c);
    }
    return S_OK;
  });
}

void Mask(const zy::SecretText16& text, BYTE* masked, const BYTE* pad) {
  BYTE plain[kMaskSize] = {};
  // The copy has no bound of its own: the caller must have checked that the text has at most
  // kMaxChars characters. The zero tail is masked too, so the whole buffer is rewritten and
  // nothing of an earlier, longer text stays.
  std::memcpy(plain, text.data(), text.size() * 2);
  for (size_t i = 0; i < kMaskSize; ++i) masked[i] = plain[i] ^ pad[i];
  zy::SecureWipe(plain, sizeof plain);
}

void Unmask(const BYTE* masked, const BYTE* pad, zy::SecretText16& out) {
  out.clear();
  for (size_t i = 0; i + 1 < kMaskSize; i += 2) {
    WCHAR c = static_cast<WCHAR>((masked[i] ^ pad[i]) | ((masked[i + 1] ^ pad[i + 1]) << 8));
    if (c == 0) break;
    out.push_back(c);
  }
}

HRESULT SetCredentials(const WCHAR* szName, const WCHAR* szPassword) {
  if (!szName || !szPassword) return E_INVALIDARG;
  // Start-up comes before the checks because they write diagnostic lines. Failures up to the
  // length checks return directly, without an audit event; from the character check on, each
  // result reaches the audit at the end.
  HRESULT hr = Enter(false);
  if (FAILED(hr)) return hr;
  size_t nameLen = Length(szName, kMaxChars), pwdLen = Length(szPassword, kMaxChars);
  if (nameLen > kMaxChars) {
    WY_TRACE(kDetail, u"The length of the variable 'szName' is too long; Max=%d, Actual=%d", int(kMaxChars),
          int(std::char_traits<char16_t>::length(szName)));
    return E_INVALIDARG;
  }
  if (nameLen == 0) {
    WY_TRACE(kDetail, u"The length of the variable 'szName' is 0; It must be greater than 0");
    return E_INVALIDARG;
  }
  if (pwdLen > kMaxChars) {
    WY_TRACE(kDetail, u"The length of the variable 'szPassword' is too long; Max=%d, Actual=%d", int(kMaxChars),
          int(std::char_traits<char16_t>::length(szPassword)));
    return E_INVALIDARG;
  }
  if (ValidateCharacters(szName)) hr = E_WYENCRYPT_INVALID_USER;
  else if (ValidateCharacters(szPassword)) hr = E_WYENCRYPT_INVALID_PWD;
  else hr = Enter(true);
  std::vector<BYTE> nameBlob, pwdBlob;
  if (SUCCEEDED(hr)) {
    WY_TRACE(kDetail, u"Encrypting the database account name");
    hr = EncryptString(szName, nameLen, nameBlob);
  }
  if (SUCCEEDED(hr)) {
    WY_TRACE(kDetail, u"Encrypting the database account password");
    hr = EncryptString(szPassword, pwdLen, pwdBlob);
  }
  // Both blobs are complete before anything is written, so a failed encryption leaves the stored
  // login as it was. The cache is not refilled here; GetCredentials compares the registry with it
  // on the next read.
  if (SUCCEEDED(hr)) hr = WriteCredentialsToRegistry(nameBlob, pwdBlob);
  if (SUCCEEDED(hr)) AuditSuccess(2012);
  else AuditFailure(2013, hr);
  return hr;
}

HRESULT GetCredentials(WCHAR* szName, DWORD* pcchName, WCHAR* szPassword, DWORD* pcchPassword) {
  if (!pcchName || !pcchPassword) return E_INVALIDARG;
  HRESULT hr = Enter(false);
  if (FAILED(hr)) return hr;
  // If either buffer is NULL the call is a size query: the incoming sizes are ignored and the
  // lengths are returned without copying.
  const bool copy = szName && szPassword;
  if (copy && (*pcchName == 0 || *pcchPassword == 0)) {
    WY_TRACE(kDetail, u"The buffers 'szName' and 'szPassword' are not NULL, but the buffer sizes are set to 0.");
    return E_INVALIDARG;
  }
  hr = Enter(true);
  zy::SecretText16 name, password;
  if (SUCCEEDED(hr)) {
    WY_TRACE(kDetail, u"Getting the encrypted name and password from the Registry");
    State& s = Global();
    LoginCache& c = Cache();
    // Under the global lock.
    const auto fromSaved = [&] {
      Internal(u"_DecryptSavedCredentials", [&] {
        Unmask(c.maskedName, s.pad, name);
        Unmask(c.maskedPassword, s.pad, password);
        return S_OK;
      });
    };
    // Taken before the blobs are read. A write that lands between this line and the read then
    // makes the next call's stamp differ, which costs one more read; a stamp taken afterwards
    // could mark old blobs as current.
    const zy::RegStamp before = zy::RegChangeStamp(HKEY_LOCAL_MACHINE);
    bool kept = false;
    {
      CQeAutoLock guard(&s.lock, TRUE);
      kept = s.padReady && c.masked && c.readAt == before;
      if (kept) {
        WY_TRACE(kDetail, u"Comparing the Registry credentials to those retrieved earlier");
        fromSaved();
      }
    }
    if (!kept) {
      CWyLockedBlob nameBlob, pwdBlob;
      hr = GetCredentialsFromRegistry(nameBlob, pwdBlob);
      // The lock was free during the registry read, so another thread may have refilled the cache
      // since the first look. That is why the flags and blobs are tested again here.
      CQeAutoLock guard(&s.lock, TRUE);
      c.readAt = {};  // set again below once the saved texts are those of the blobs just read
      if (SUCCEEDED(hr)) {
        WY_TRACE(kDetail, u"Comparing the Registry credentials to those retrieved earlier");
        // Compares the protected blobs, not the texts, so a change elsewhere in the registry costs
        // a read but no decryption.
        bool unchanged = c.name.Equals(nameBlob) && c.password.Equals(pwdBlob);
        if (unchanged && s.padReady && c.masked) {
          fromSaved();
          c.readAt = before;
        } else {
          WY_TRACE(kDetail, u"Decrypting the name");
          hr = DecryptString(nameBlob.Bytes(), name);
          if (SUCCEEDED(hr)) {
            WY_TRACE(kDetail, u"Decrypting the password");
            hr = DecryptString(pwdBlob.Bytes(), password);
          }
          if (SUCCEEDED(hr)) {
            std::vector<BYTE> n = nameBlob.Bytes(), p = pwdBlob.Bytes();
            // Replaced only after both texts were decrypted, so a failure halfway cannot pair a
            // new name with an old password.
            c.name.Assign(static_cast<DWORD>(n.size()), n.data());
            c.password.Assign(static_cast<DWORD>(p.size()), p.data());
            // Texts longer than the masked buffers hold (only another writer stores them) stay uncached.
            c.masked = s.padReady && name.size() <= kMaxChars && password.size() <= kMaxChars;
            if (c.masked) {
              Internal(u"_EncryptAndSaveCredentials", [&] {
                WY_TRACE(kAlloc, u"Allocating new BYTE[%d] for bName", int(kMaskSize));
                WY_TRACE(kAlloc, u"Allocating new BYTE[%d] for bPwd", int(kMaskSize));
                Mask(name, c.maskedName, s.pad);
                Mask(password, c.maskedPassword, s.pad);
                return S_OK;
              });
              c.readAt = before;
            }
          }
        }
      }
    }
  }
  if (SUCCEEDED(hr)) {
    const DWORD nameLen = static_cast<DWORD>(name.size()), pwdLen = static_cast<DWORD>(password.size());
    if (copy && (nameLen > *pcchName || pwdLen > *pcchPassword)) {
      // Cutting a login gives a wrong one; writing past the buffer corrupts the caller.
      WY_TRACE(kDetail, u"The stored name or password is longer than the buffer; Name=%d, Password=%d", int(nameLen),
            int(pwdLen));
      // Neither text is copied when one does not fit, but both lengths are still stored below, so
      // the caller can allocate and call again.
      hr = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    } else {
      WY_TRACE(kDetail, u"Copying the decrypted name and password into the output variables");
      if (copy) {
        // The sizes count characters without the terminator, and the buffer must have room for one
        // more: a name of 8 passes with *pcchName at 8 and writes 9 characters. The Java wrapper
        // allocates n + 1 for this.
        std::memcpy(szName, name.c_str(), (nameLen + 1) * sizeof(WCHAR));
        std::memcpy(szPassword, password.c_str(), (pwdLen + 1) * sizeof(WCHAR));
      }
    }
    *pcchName = nameLen;
    *pcchPassword = pwdLen;
  }
  if (SUCCEEDED(hr)) {
    // A successful size query leaves no event, so the usual pair of calls records one success; a
    // failure is recorded in either call.
    if (copy) AuditSuccess(2009);
  } else {
    AuditFailure(2010, hr);
  }
  return hr;
}

}  // namespace

void ClearLoginCache() {
  State& s = Global();
  CQeAutoLock guard(&s.lock, TRUE);
  LoginCache& c = Cache();
  c.name.Clear();
  c.password.Clear();
  zy::SecureWipe(c.maskedName, kMaskSize);
  zy::SecureWipe(c.maskedPassword, kMaskSize);
  // Must fall together with the wipe: zeroed buffers unmasked with the pad would give the pad's
  // own bytes as a login.
  c.masked = false;
  c.readAt = {};
}

// Runs outside Export, so it writes no audit event of its own and lets an exception through to its
// caller.
HRESULT ClearDbCredentials() {
  HRESULT hr = Enter(true);
  if (SUCCEEDED(hr)) hr = ClearCredentialsInRegistry();
  return hr;
}

unsigned LoginUnprotectCount() { return g_unprotects.load(); }

}  // namespace wy

// The id here serves only for something thrown; ordinary failures are audited inside
// GetCredentials with the same id.
HRESULT GetDbCredentials(WCHAR* szName, DWORD* pcchName, WCHAR* szPassword, DWORD* pcchPassword) {
  return wy::Export(u"GetDbCredentials", 2010,
                    [&] { return wy::GetCredentials(szName, pcchName, szPassword, pcchPassword); });
}

HRESULT SetDbCredentials(const WCHAR* szName, const WCHAR* szPassword) {
  return wy::Export(u"SetDbCredentials", 2013, [&] { return wy::SetCredentials(szName, szPassword); });
}
