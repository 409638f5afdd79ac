// GrantKeyAccess: an account's entry merged into the access list of a key tree. Failures, a failed
// allocation included (E_OUTOFMEMORY), are returned, never thrown.
#include <memory>
#include <vector>

#include "common/zyregistry.h"

namespace {

// Serves both the LocalAlloc buffers and the list from SetEntriesInAclW, which must also be
// released with LocalFree.
struct LocalDeleter {
  void operator()(void* p) const { LocalFree(p); }
};
using LocalPtr = std::unique_ptr<void, LocalDeleter>;

}  // namespace

// Handles the subkeys first, then reads this key's descriptor, changes its access list and writes
// it back.
LONG CZyRegistry::GrantKeyAccess(HKEY root, const WCHAR* subkey, WELL_KNOWN_SID_TYPE account, DWORD access,
                                 BOOL recurse) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (LONG r = RegCreateKeyExW(root, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition)) return r;
  struct Closer {
    HKEY k;
    ~Closer() { RegCloseKey(k); }
  } closer{key};

  // A key just created has no subkeys to visit.
  if (disposition == REG_OPENED_EXISTING_KEY && recurse) {
    std::u16string base = subkey ? subkey : u"";
    for (DWORD i = 0;; ++i) {
      WCHAR name[256];
      DWORD chars = 256;
      LONG r = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
      if (r == ERROR_NO_MORE_ITEMS) break;
      if (r != ERROR_SUCCESS) continue;
      // The result is dropped: a failure below neither stops the other subkeys nor reaches the
      // caller.
      GrantKeyAccess(root, (base + u"\\" + name).c_str(), account, access, recurse);
    }
  }

  DWORD size = 0;
  // Asks only for the size, so ERROR_INSUFFICIENT_BUFFER is the expected answer.
  LONG r = RegGetKeySecurity(key, 7, nullptr, &size);
  if (r != ERROR_INSUFFICIENT_BUFFER) return r;
  std::vector<BYTE> relative(size);
  if ((r = RegGetKeySecurity(key, 7, relative.data(), &size)) != ERROR_SUCCESS) return r;

  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(relative.data(), &present, &dacl, &defaulted)) return static_cast<LONG>(GetLastError());
  DWORD sidSize = 0;
  CreateWellKnownSid(account, nullptr, nullptr, &sidSize);
  if (sidSize == 0) return ERROR_INVALID_PARAMETER;
  LocalPtr sid(LocalAlloc(LPTR, sidSize));
  if (!sid) return static_cast<LONG>(E_OUTOFMEMORY);
  if (!CreateWellKnownSid(account, nullptr, sid.get(), &sidSize)) return static_cast<LONG>(GetLastError());
  // A null list lets everyone in; merging into it would leave this account as the only one with
  // access.
  if (dacl == nullptr) return ERROR_INVALID_PARAMETER;

  // The account's own allowed entry gets the new mask in place; otherwise its entry joins the list.
  bool found = false;
  for (DWORD i = 0; i < dacl->AceCount && !found; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return static_cast<LONG>(GetLastError());
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The SID is stored inside the entry from SidStart on, so that field's address serves as the
    // SID pointer.
    if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(&allowed->SidStart, sid.get())) {
      // Replaces the mask rather than adding to it: 0x3 granted 0x1 ends as 0x1. dacl points into
      // relative, so the edit happens in that buffer.
      allowed->Mask = access;
      found = true;
    }
  }
  LocalPtr merged;
  // Points into relative or at merged, so both must live until the final write.
  PACL newDacl = dacl;
  if (!found) {
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = access;
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    // With TRUSTEE_IS_SID this field carries the SID pointer, not a name.
    entry.Trustee.ptstrName = static_cast<LPWSTR>(sid.get());
    PACL out = nullptr;
    if (DWORD e = SetEntriesInAclW(1, &entry, dacl, &out)) return static_cast<LONG>(e);
    merged.reset(out);
    newDacl = out;
  }

  DWORD absSize = 0, daclSize = 0, saclSize = 0, ownerSize = 0, groupSize = 0;
  // This first call only collects the five buffer sizes. The conversion is needed because
  // SetSecurityDescriptorDacl does not accept a self-relative descriptor.
  MakeAbsoluteSD(relative.data(), nullptr, &absSize, nullptr, &daclSize, nullptr, &saclSize, nullptr, &ownerSize,
                 nullptr, &groupSize);
  LocalPtr abs(LocalAlloc(LPTR, absSize)), d(LocalAlloc(LPTR, daclSize)), s(LocalAlloc(LPTR, saclSize)),
      o(LocalAlloc(LPTR, ownerSize)), g(LocalAlloc(LPTR, groupSize));
  if (!abs || !d || !s || !o || !g) return static_cast<LONG>(E_OUTOFMEMORY);
  if (!MakeAbsoluteSD(relative.data(), abs.get(), &absSize, static_cast<PACL>(d.get()), &daclSize,
                      static_cast<PACL>(s.get()), &saclSize, o.get(), &ownerSize, g.get(), &groupSize)) {
    return static_cast<LONG>(GetLastError());
  }
  // The absolute descriptor holds pointers to its parts, so the buffers must outlive the write
  // below.
  if (!SetSecurityDescriptorDacl(abs.get(), present, newDacl, defaulted)) return static_cast<LONG>(GetLastError());
  return RegSetKeySecurity(key, 7, abs.get());
}
