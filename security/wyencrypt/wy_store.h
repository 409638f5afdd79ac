// The store's registry values and their protection.
//
// The login is two values, name and password. A new login is written beside the old one first
// ("WyEncryptNewName", "WyEncryptNewPassword"), then the switch value "WyEncryptNewLogin" is set, then
// the two live values are overwritten and the new ones removed; all under one ownership of the mutex.
// A reader (under the mutex) finishes a write that passed the switch and drops one that did not, so a
// writer killed at any step leaves either the old login or the new one, never half of each.
#pragma once

#include <utility>
#include <vector>

#include "common/qelock.h"
#include "platform/base/secret.h"
#include "platform/base/wintypes.h"

namespace wy {

constexpr const char16_t* kNameValue = u"WyEncryptName";
constexpr const char16_t* kPasswordValue = u"WyEncryptPassword";
constexpr const char16_t* kSessionKeyValue = u"WyEncryptSessionKey";

// A byte blob with its own lock.
class CWyLockedBlob {
 public:
  CWyLockedBlob() = default;
  CWyLockedBlob(const CWyLockedBlob&) = delete;
  CWyLockedBlob& operator=(const CWyLockedBlob&) = delete;
  ~CWyLockedBlob() { Clear(); }
  bool Equals(CWyLockedBlob& other);
  void Assign(DWORD count, const BYTE* bytes);
  void Clear();
  // A copy of the bytes, taken under the lock.
  std::vector<BYTE> Bytes();

 private:
  CQeCritSect lock_;
  DWORD count_ = 0;
  BYTE* bytes_ = nullptr;
};

HRESULT GetDataValueFromRegistry(const char16_t* valueName, CWyLockedBlob& out);
HRESULT SetDataValueInRegistry(const char16_t* valueName, DWORD size, const BYTE* data);
HRESULT GetCredentialsFromRegistry(CWyLockedBlob& name, CWyLockedBlob& password);
HRESULT WriteCredentialsToRegistry(const std::vector<BYTE>& name, const std::vector<BYTE>& password);
HRESULT ClearCredentialsInRegistry();
// Tests stop a writer between its steps: called with 1 after the new values, 2 after the switch,
// 3 after the live name.
void SetWriteStepHookForTest(void (*hook)(int step));

HRESULT EncryptData(const BYTE* data, DWORD size, std::vector<BYTE>& out);
HRESULT DecryptData(DWORD size, const BYTE* blob, zy::SecretBytes& plain);

}  // namespace wy
