/*
 * Moves binary values in and out of one machine-wide registry key, and turns plaintext into DPAPI
 * blobs and back. The registry functions store and return bytes as they are; encryption is a
 * separate step through EncryptData and DecryptData. Single values take one read or one write,
 * while the login's name and password go through a staged write that SettleInterruptedWrite can
 * finish or drop later. The public writers hold the mutex while they change values and call
 * StoreChanged before it is released. The login reader holds it too, because settling may itself
 * write.
 */
#include "security/wyencrypt/wy_store.h"


#include <cstring>

#include "platform/base/secret.h"
#include "platform/crypto/dpapi.h"
#include "platform/os/os_owners.h"
#include "platform/os/registry.h"
#include "platform/os/security.h"
#include "security/wyencrypt/wy_frame.h"

namespace wy {
namespace {

// Present only while a login write is under way or after one was cut short. The switch counts by
// being there: its data is never examined.
constexpr const char16_t* kNewName = u"WyEncryptNewName";
constexpr const char16_t* kNewPassword = u"WyEncryptNewPassword";
constexpr const char16_t* kSwitch = u"WyEncryptNewLogin";
// The same for every blob of the store.
constexpr char16_t kDescription[] = u"Quorvel Orvane WyEncrypt Secret";
// DecryptData compares the whole description, so changing the text makes blobs already stored fail
// with E_UNEXPECTED.
static_assert(sizeof kDescription / sizeof(char16_t) - 1 == 31);
// DPAPI unprotects only with the entropy used to protect, so a change here makes existing blobs
// unreadable. Both calls pass sizeof minus 1, that is 12 bytes, leaving out the terminator.
constexpr char kEntropy[] = "Moraq Tuvein";
// Machine scope lets a blob written under one account be opened under another on the same machine.
constexpr DWORD kProtectFlags = CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_AUDIT | CRYPTPROTECT_VERIFY_PROTECTION;

// Null means no hook, and Step then does nothing.
void (*g_stepHook)(int) = nullptr;

void Step(int n) {
  if (g_stepHook) g_stepHook(n);
}

// Also fits a success code: 0 becomes S_OK, while 2 (file not found) becomes 0x80070002. Callers
// can therefore return its result without testing first.
HRESULT FromWin32(LSTATUS e) { return HRESULT_FROM_WIN32(static_cast<DWORD>(e)); }

// The key is made with the store's common descriptor; a key that exists keeps its own list.
HRESULT OpenForWrite(zy::UniqueKey& key) {
  CommonSecurity security;
  if (const HRESULT hr = security.Build(); FAILED(hr)) return hr;
  // Read access is asked for as well because SettleInterruptedWrite reads the staged values back
  // through this same handle.
  LSTATUS e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE | KEY_READ,
                              security.Attributes(), key.put(), nullptr);
  if (e != ERROR_SUCCESS) {
    WY_TRACE(kAlways, u"RegCreateKeyEx(%s) returned %s", kKeyPath, HrText(FromWin32(e)).c_str());
    return FromWin32(e);
  }
  return S_OK;
}

HRESULT SetBinary(HKEY key, const char16_t* name, const BYTE* data, DWORD size) {
  WY_TRACE(kDetail, u"Setting the value of '%s' in the registry", name);
  LSTATUS e = RegSetValueExW(key, name, 0, REG_BINARY, data, size);
  if (e != ERROR_SUCCESS) {
    WY_TRACE(kAlways, u"RegSetValueEx(%s) returned %s", name, HrText(FromWin32(e)).c_str());
    return FromWin32(e);
  }
  return S_OK;
}

// The value's bytes into `out`; ERROR_FILE_NOT_FOUND when it is missing. One read covers a protected
// blob of the usual size; a larger (or meanwhile grown) value is read again at the size it reports.
LSTATUS ReadRaw(HKEY key, const char16_t* name, DWORD& type, std::vector<BYTE>& out) {
  // On ERROR_MORE_DATA the call leaves the needed size in `size`, which the next pass allocates. A
  // 1500-byte value fails at 1024, then fits at 1500; if it grew in between, the loop goes round
  // again.
  DWORD size = 1024;
  LSTATUS e;
  do {
    out.assign(size, 0);
    e = RegQueryValueExW(key, name, nullptr, &type, out.data(), &size);
  } while (e == ERROR_MORE_DATA);
  // Cuts the buffer to the bytes really read, or to nothing on failure, so callers can rely on
  // out.size().
  out.resize(e == ERROR_SUCCESS ? size : 0);
  return e;
}

// A missing value counts as deleted, so a cleanup that was cut short can be repeated from the
// start.
LSTATUS DeleteIfThere(HKEY key, const char16_t* name) {
  LSTATUS e = RegDeleteValueW(key, name);
  return e == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : e;
}

// Under the mutex: finishes a login write that passed its switch, drops one that did not. With `keep`,
// the key opened for the check stays open there for the caller's reads.
HRESULT SettleInterruptedWrite(zy::UniqueKey* keep = nullptr) {
  zy::UniqueKey probe;
  // No key means nothing to settle. `keep` then stays empty, and ReadStoreValue opens the key
  // itself and reports the error.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, probe.put()) != ERROR_SUCCESS) return S_OK;
  DWORD type = 0, size = 0;
  // With a null buffer the query only tells whether the value exists.
  bool switched = RegQueryValueExW(probe.get(), kSwitch, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
  bool pending = switched ||
                 RegQueryValueExW(probe.get(), kNewName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS ||
                 RegQueryValueExW(probe.get(), kNewPassword, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
  // Handed over before the pending test, so the caller gets the handle whether or not there is
  // work. It refers to the same key, so later reads through it see what is settled below.
  if (keep) std::swap(*keep, probe);
  if (!pending) return S_OK;
  zy::UniqueKey key;
  if (HRESULT hr = OpenForWrite(key); FAILED(hr)) return hr;
  if (switched) {
    std::vector<BYTE> name, password;
    DWORD t1 = 0, t2 = 0;
    // Both staged values are read before either live one is written; if one cannot be read, the
    // live login stays as it is and the switch stays set.
    LSTATUS e = ReadRaw(key.get(), kNewName, t1, name);
    if (e == ERROR_SUCCESS) e = ReadRaw(key.get(), kNewPassword, t2, password);
    if (e != ERROR_SUCCESS) return FromWin32(e);
    if (HRESULT hr = SetBinary(key.get(), kNameValue, name.data(), static_cast<DWORD>(name.size())); FAILED(hr)) return hr;
    if (HRESULT hr = SetBinary(key.get(), kPasswordValue, password.data(), static_cast<DWORD>(password.size()));
        FAILED(hr))
      return hr;
  }
  // The switch must go first. Once it is gone, leftover staged values are merely dropped by the
  // next settle. If kNewName went first and the process died, the next settle would still see the
  // switch and fail on the missing name.
  LSTATUS e = DeleteIfThere(key.get(), kSwitch);
  if (e == ERROR_SUCCESS) e = DeleteIfThere(key.get(), kNewName);
  if (e == ERROR_SUCCESS) e = DeleteIfThere(key.get(), kNewPassword);
  return FromWin32(e);
}

}  // namespace

// A cleared blob equals nothing, not even itself, whereas two blobs assigned zero bytes are equal.
// The self test comes first so that the same lock is not taken twice.
bool CWyLockedBlob::Equals(CWyLockedBlob& other) {
  if (&other == this) return bytes_ != nullptr;
  CQeAutoLock a(&lock_, TRUE);
  CQeAutoLock b(&other.lock_, TRUE);
  return bytes_ && other.bytes_ && count_ == other.count_ && std::memcmp(bytes_, other.bytes_, count_) == 0;
}

// Holds the lock across Clear, which takes it again, so the lock must be re-entrant. `bytes` must
// not point into this blob, since the old buffer is freed before the copy.
void CWyLockedBlob::Assign(DWORD count, const BYTE* bytes) {
  CQeAutoLock guard(&lock_, TRUE);
  Clear();
  // A non-null bytes_ marks the blob as assigned, even with a count of 0. If the allocation fails,
  // the blob is left cleared.
  bytes_ = new (std::nothrow) BYTE[count ? count : 1];
  if (!bytes_) return;
  if (count) std::memcpy(bytes_, bytes, count);
  count_ = count;
}

void CWyLockedBlob::Clear() {
  CQeAutoLock guard(&lock_, TRUE);
  delete[] bytes_;
  bytes_ = nullptr;
  count_ = 0;
}

// A cleared blob and one assigned zero bytes both give an empty vector; only Equals tells them
// apart.
std::vector<BYTE> CWyLockedBlob::Bytes() {
  CQeAutoLock guard(&lock_, TRUE);
  return bytes_ ? std::vector<BYTE>(bytes_, bytes_ + count_) : std::vector<BYTE>();
}

void SetWriteStepHookForTest(void (*hook)(int)) { g_stepHook = hook; }

namespace {

// `held`: the store's key as the caller already holds it open under the mutex, or null to open it here.
HRESULT ReadStoreValue(const char16_t* valueName, CWyLockedBlob& out, HKEY held) {
  // `hr` carries a failure to open the key and `e` the result of the read, whichever handle it
  // used. `out` is assigned only after a successful read of a REG_BINARY value, so on those
  // failures it keeps its earlier content.
  return Internal(u"_GetDataValueFromRegistry", [&] {
    return Guarded(u"_GetDataValueFromRegistry", [&] {
      HRESULT hr = S_OK;
      WY_TRACE(kDetail, u"Getting the value of '%s' from the registry", valueName);
      DWORD type = 0;
      std::vector<BYTE> data;
      LSTATUS e = ERROR_SUCCESS;
      // A held key deleted meanwhile is opened afresh, so it fails as a missing key always has.
      if (held) e = ReadRaw(held, valueName, type, data);
      if (!held || e == ERROR_KEY_DELETED) {
        zy::UniqueKey key;
        e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, key.put());
        if (e != ERROR_SUCCESS) {
          hr = FromWin32(e);
          WY_TRACE(kAlways, u"RegOpenKey(%s) returned %s", kKeyPath, HrText(hr).c_str());
        } else {
          e = ReadRaw(key.get(), valueName, type, data);
        }
      }
      if (SUCCEEDED(hr)) {
        if (e != ERROR_SUCCESS) {
          hr = FromWin32(e);
          WY_TRACE(kAlways, u"RegQueryValueEx() returned %s", HrText(hr).c_str());
        } else if (type != REG_BINARY) {
          WY_TRACE(kDetail, u"The data found in '%s' is not the proper data type. Expected: %d; Actual: %d",
                   valueName, int(REG_BINARY), int(type));
          hr = E_UNEXPECTED;
        } else {
          WY_TRACE(kAlloc, u"Allocating new BYTE[%d] for pblobEnc->pbData", int(data.size()));
          out.Assign(static_cast<DWORD>(data.size()), data.data());
        }
      }
      return hr;
    });
  });
}

}  // namespace

HRESULT GetDataValueFromRegistry(const char16_t* valueName, CWyLockedBlob& out) {
  return ReadStoreValue(valueName, out, nullptr);
}

HRESULT SetDataValueInRegistry(const char16_t* valueName, DWORD size, const BYTE* data) {
  return Internal(u"_SetDataValueInRegistry", [&] {
    return Guarded(u"_SetDataValueInRegistry", [&] {
      MutexOwner owner(true);
      HRESULT hr = owner.result();
      if (SUCCEEDED(hr)) {
        zy::UniqueKey key;
        hr = OpenForWrite(key);
        if (SUCCEEDED(hr)) hr = SetBinary(key.get(), valueName, data, size);
        // Announced even when the write failed, and still under the mutex.
        StoreChanged();
      }
      return hr;
    });
  });
}

HRESULT GetCredentialsFromRegistry(CWyLockedBlob& name, CWyLockedBlob& password) {
  WY_TRACE(kInternal, u"Entering WyEncrypt!%s()", u"_GetCredentialsFromRegistry");
  MutexOwner owner(false);
  HRESULT hr = owner.result();
  zy::UniqueKey held;  // one open of the key serves the check and both reads
  // Settling comes before both reads, and the mutex is held throughout, so name and password
  // belong to the same login. If the password read fails, `name` has already been filled.
  if (SUCCEEDED(hr)) hr = SettleInterruptedWrite(&held);
  if (SUCCEEDED(hr)) hr = ReadStoreValue(kNameValue, name, held.get());
  if (SUCCEEDED(hr)) hr = ReadStoreValue(kPasswordValue, password, held.get());
  WY_TRACE(kInternal, u"Leaving WyEncrypt!%s(): %s", u"_GetCredentialsFromRegistry", HrText(hr).c_str());
  return hr;
}

HRESULT WriteCredentialsToRegistry(const std::vector<BYTE>& name, const std::vector<BYTE>& password) {
  return Internal(u"_SetDataValueInRegistry", [&] {
    return Guarded(u"_SetDataValueInRegistry", [&] {
      MutexOwner owner(true);
      HRESULT hr = owner.result();
      if (SUCCEEDED(hr)) hr = SettleInterruptedWrite();  // a dead writer's leftovers first
      zy::UniqueKey key;
      if (SUCCEEDED(hr)) hr = OpenForWrite(key);
      const DWORD n = static_cast<DWORD>(name.size()), p = static_cast<DWORD>(password.size());
      if (SUCCEEDED(hr)) hr = SetBinary(key.get(), kNewName, name.data(), n);
      if (SUCCEEDED(hr)) hr = SetBinary(key.get(), kNewPassword, password.data(), p);
      if (SUCCEEDED(hr)) {
        Step(1);
        const DWORD one = 1;
        // This is the commit point. Before it, a stopped write is dropped and the old login
        // stands; after it, the staged pair is copied over the live one.
        hr = FromWin32(RegSetValueExW(key.get(), kSwitch, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
      }
      if (SUCCEEDED(hr)) {
        Step(2);
        WY_TRACE(kDetail, u"Writing the encrypted name in the registry");
        hr = SetBinary(key.get(), kNameValue, name.data(), n);
      }
      if (SUCCEEDED(hr)) {
        Step(3);
        WY_TRACE(kDetail, u"Writing the encrypted password in the registry");
        hr = SetBinary(key.get(), kPasswordValue, password.data(), p);
      }
      // Without the mutex the store must not be touched, not even to clean up. An earlier failure
      // in `hr` is kept over the result of settling.
      if (SUCCEEDED(owner.result())) {
        StoreChanged();
        // Whatever happened, the new values are settled now: the write finished when the switch was set,
        // dropped when not (and left to the next reader when even this fails).
        HRESULT settled = SettleInterruptedWrite();
        if (SUCCEEDED(hr)) hr = settled;
      }
      return hr;
    });
  });
}

HRESULT ClearCredentialsInRegistry() {
  MutexOwner owner(true);
  HRESULT hr = owner.result();
  if (FAILED(hr)) return hr;
  zy::UniqueKey key;
  LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_WRITE, key.put());
  if (e == ERROR_FILE_NOT_FOUND) return S_OK;
  if (e != ERROR_SUCCESS) return FromWin32(e);
  // The switch goes first, so a clear that stops early cannot be taken for a committed write and
  // bring the staged login back. The first failure leaves the remaining values in place.
  for (const char16_t* name : {kSwitch, kNewName, kNewPassword, kNameValue, kPasswordValue})
    if (e == ERROR_SUCCESS) e = DeleteIfThere(key.get(), name);
  key.reset();
  StoreChanged();
  return FromWin32(e);
}

HRESULT EncryptData(const BYTE* data, DWORD size, std::vector<BYTE>& out) {
  return Internal(u"_EncryptData", [&] {
    return Guarded(u"_EncryptData", [&]() -> HRESULT {
      // Null is refused even with a size of 0.
      if (!data) return E_INVALIDARG;
      WY_TRACE(kDetail, u"Encrypting the data input");
      DATA_BLOB in{size, const_cast<BYTE*>(data)};
      DATA_BLOB entropy{sizeof kEntropy - 1, reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))};
      DATA_BLOB blob{};
      if (!CryptProtectData(&in, kDescription, &entropy, nullptr, nullptr, kProtectFlags, &blob)) {
        const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        WY_TRACE(kAlways, u"CryptProtectData() failed; GetLastError() returned %s", HrText(hr).c_str());
        return hr;
      }
      // Frees the DPAPI buffer even if the copy into `out` throws.
      struct Freed {
        BYTE* p;
        ~Freed() { LocalFree(p); }
      } freed{blob.pbData};
      out.assign(blob.pbData, blob.pbData + blob.cbData);
      return S_OK;
    });
  });
}

// `plain` is assigned only after both the unprotect and the description check succeed.
HRESULT DecryptData(DWORD size, const BYTE* blob, zy::SecretBytes& plain) {
  return Internal(u"_DecryptData", [&] {
    return Guarded(u"_DecryptData", [&]() -> HRESULT {
      DATA_BLOB in{size, const_cast<BYTE*>(blob)};
      DATA_BLOB entropy{sizeof kEntropy - 1, reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))};
      DATA_BLOB out{};
      LPWSTR description = nullptr;
      if (!CryptUnprotectData(&in, &description, &entropy, nullptr, nullptr, kProtectFlags, &out)) {
        const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        WY_TRACE(kAlways, u"CryptUnprotectData() failed; GetLastError() returned %s", HrText(hr).c_str());
        return hr;
      }
      // The platform's plaintext copy is wiped and freed whatever happens next.
      struct Freed {
        DATA_BLOB& out;
        LPWSTR description;
        ~Freed() {
          zy::SecureWipe(out.pbData, out.cbData);
          LocalFree(out.pbData);
          LocalFree(description);
        }
      } freed{out, description};
      if (!description || std::u16string_view(description) != kDescription) {
        WY_TRACE(kDetail, u"The decrypted encryption description does NOT match the expected decryption string!");
        return E_UNEXPECTED;
      }
      plain = zy::SecretBytes(out.pbData, out.cbData);
      return S_OK;
    });
  });
}

}  // namespace wy
