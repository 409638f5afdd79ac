/*
 * Implements Windows calls for SIDs, access lists and security descriptors as operations on flat
 * byte buffers. A SID is built from a table or copied in, placed in a list entry behind an 8-byte
 * prefix, and the list is then attached to a descriptor. Lists must be initialized before entries
 * are added, and descriptors before a list is set, since later calls rely on the sizes and flags
 * written there. Most functions fail through Fail and the last error, while SetEntriesInAclW
 * returns its error code directly.
 */
#include "platform/os/security.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/hresult.h"
#include "platform/os/internal/kernel_object.h"
#include "platform/os/internal/registry_store.h"

namespace {

// Sets the last error and returns FALSE, so a caller can leave in one statement.
BOOL Fail(DWORD err) {
  SetLastError(err);
  return FALSE;
}

struct Known {
  WELL_KNOWN_SID_TYPE type;
  BYTE authority;
  std::vector<DWORD> subs;
};
// Each row gives the authority and sub-authorities of one SID; the Administrators row stands for
// S-1-5-32-544. Types used in SidByName need a row here, because that function dereferences the
// lookup without a null check.
const Known kKnown[] = {
    {WinNullSid, 0, {0}},
    {WinWorldSid, 1, {0}},
    {WinLocalSid, 2, {0}},
    {WinCreatorOwnerSid, 3, {0}},
    {WinCreatorGroupSid, 3, {1}},
    {WinNetworkSid, 5, {2}},
    {WinInteractiveSid, 5, {4}},
    {WinServiceSid, 5, {6}},
    {WinAuthenticatedUserSid, 5, {11}},
    {WinLocalSystemSid, 5, {18}},
    {WinLocalServiceSid, 5, {19}},
    {WinNetworkServiceSid, 5, {20}},
    {WinBuiltinAdministratorsSid, 5, {32, 544}},
    {WinBuiltinUsersSid, 5, {32, 545}},
};

const Known* FindKnown(WELL_KNOWN_SID_TYPE type) {
  for (const auto& k : kKnown) {
    if (k.type == type) return &k;
  }
  return nullptr;
}

// Layout: revision, sub-authority count, six authority bytes with the highest first, then four
// bytes per sub-authority. The table's authorities fit in one byte, so only b[7] is set. SYSTEM
// takes 12 bytes, Administrators 16.
std::vector<BYTE> MakeSid(const Known& k) {
  std::vector<BYTE> b(8 + 4 * k.subs.size(), 0);
  b[0] = 1;
  b[1] = static_cast<BYTE>(k.subs.size());
  b[7] = k.authority;
  std::memcpy(b.data() + 8, k.subs.data(), 4 * k.subs.size());
  return b;
}

bool SidByName(std::u16string name, std::vector<BYTE>& sid) {
  for (std::u16string prefix : {u"NT AUTHORITY\\", u"BUILTIN\\"}) {
    // Both sides are folded, so the prefix matches in any letter case.
    if (zy::FoldName(name).rfind(zy::FoldName(prefix), 0) == 0) name = name.substr(prefix.size());
  }
  struct Name {
    const char16_t* name;
    WELL_KNOWN_SID_TYPE type;
  } names[] = {{u"NETWORK SERVICE", WinNetworkServiceSid}, {u"LOCAL SERVICE", WinLocalServiceSid},
               {u"SYSTEM", WinLocalSystemSid},             {u"EVERYONE", WinWorldSid},
               {u"ADMINISTRATORS", WinBuiltinAdministratorsSid}, {u"USERS", WinBuiltinUsersSid}};
  for (const auto& n : names) {
    // Only the caller's name is folded, so the table's names must already be in folded form.
    if (zy::FoldName(name) == n.name) {
      sid = MakeSid(*FindKnown(n.type));
      return true;
    }
  }
  return false;
}

BYTE* Base(PSECURITY_DESCRIPTOR d) { return static_cast<BYTE*>(d); }
// Both descriptor forms keep the control word at offset 2, so it can be read before the form is
// known.
WORD ControlOf(PSECURITY_DESCRIPTOR d) {
  WORD c;
  std::memcpy(&c, Base(d) + 2, 2);
  return c;
}

// The parts of a descriptor in either form.
struct Parts {
  WORD control = 0;
  PSID owner = nullptr, group = nullptr;
  PACL sacl = nullptr, dacl = nullptr;
};
// In the self-relative form the fields are offsets from the descriptor's start, with 0 for an
// absent part; in the absolute form they are pointers. Either way the result points at existing
// memory and owns nothing, so it is valid only as long as the descriptor and its parts.
Parts PartsOf(PSECURITY_DESCRIPTOR d) {
  Parts p;
  p.control = ControlOf(d);
  if (p.control & SE_SELF_RELATIVE) {
    SECURITY_DESCRIPTOR_RELATIVE r;
    std::memcpy(&r, d, sizeof r);
    p.owner = r.Owner ? Base(d) + r.Owner : nullptr;
    p.group = r.Group ? Base(d) + r.Group : nullptr;
    p.sacl = r.Sacl ? reinterpret_cast<PACL>(Base(d) + r.Sacl) : nullptr;
    p.dacl = r.Dacl ? reinterpret_cast<PACL>(Base(d) + r.Dacl) : nullptr;
  } else {
    auto* a = static_cast<SECURITY_DESCRIPTOR*>(d);
    p.owner = a->Owner;
    p.group = a->Group;
    p.sacl = a->Sacl;
    p.dacl = a->Dacl;
  }
  return p;
}

}  // namespace

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  // A request for zero bytes is raised to one, so a null result means that memory ran out.
  void* p = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  if (!descriptor || revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_INVALID_PARAMETER);
  // Zeroing leaves SE_SELF_RELATIVE clear, which makes this an absolute descriptor without owner,
  // group or lists.
  std::memset(descriptor, 0, sizeof(SECURITY_DESCRIPTOR));
  static_cast<SECURITY_DESCRIPTOR*>(descriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL* present, PACL* dacl, BOOL* defaulted) {
  if (!descriptor || !present || !dacl || !defaulted) return Fail(ERROR_INVALID_PARAMETER);
  if (Base(descriptor)[0] != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_INVALID_SECURITY_DESCR);
  // A list can be present and still null, which Windows treats as full access for everyone, so
  // callers must look at both present and dacl.
  Parts p = PartsOf(descriptor);
  *present = (p.control & SE_DACL_PRESENT) ? TRUE : FALSE;
  *dacl = *present ? p.dacl : nullptr;
  *defaulted = (p.control & SE_DACL_DEFAULTED) ? TRUE : FALSE;
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted) {
  if (!descriptor) return Fail(ERROR_INVALID_PARAMETER);
  auto* a = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  // A self-relative descriptor has offsets where this code would store a pointer.
  if (a->Control & SE_SELF_RELATIVE) return Fail(ERROR_INVALID_SECURITY_DESCR);
  // Both flags are cleared first so that nothing remains from an earlier call; defaulted counts
  // only together with present.
  a->Control = static_cast<WORD>(a->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  if (present) a->Control |= SE_DACL_PRESENT;
  if (present && defaulted) a->Control |= SE_DACL_DEFAULTED;
  // The pointer is stored, not the list, so the caller must keep the list alive as long as the
  // descriptor uses it.
  a->Dacl = present ? dacl : nullptr;
  return TRUE;
}

// Splits a self-relative descriptor into five caller buffers. The usual pattern is two calls: the
// first with zero sizes to learn the needs, the second with buffers of those sizes. The absolute
// descriptor points into the other four buffers, so they must outlive it.
BOOL MakeAbsoluteSD(PSECURITY_DESCRIPTOR selfRelative, PSECURITY_DESCRIPTOR absolute, LPDWORD absoluteSize, PACL dacl,
                    LPDWORD daclSize, PACL sacl, LPDWORD saclSize, PSID owner, LPDWORD ownerSize, PSID group,
                    LPDWORD groupSize) {
  if (!selfRelative || !absoluteSize || !daclSize || !saclSize || !ownerSize || !groupSize) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (!(ControlOf(selfRelative) & SE_SELF_RELATIVE)) return Fail(ERROR_BAD_FORMAT);
  Parts p = PartsOf(selfRelative);
  // The order must match that of have, since the loops pair them by index. An absent part needs 0
  // bytes, so its buffer is not touched.
  DWORD need[5] = {static_cast<DWORD>(sizeof(SECURITY_DESCRIPTOR)), p.dacl ? p.dacl->AclSize : 0u,
                   p.sacl ? p.sacl->AclSize : 0u, p.owner ? GetLengthSid(p.owner) : 0u,
                   p.group ? GetLengthSid(p.group) : 0u};
  DWORD* have[5] = {absoluteSize, daclSize, saclSize, ownerSize, groupSize};
  bool small = false;
  for (int i = 0; i < 5; ++i) small = small || *have[i] < need[i];
  if (small || !absolute) {
    // All five sizes are reported, not just the one that was too small, so one retry is enough.
    for (int i = 0; i < 5; ++i) *have[i] = need[i];
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  auto* a = static_cast<SECURITY_DESCRIPTOR*>(absolute);
  std::memset(a, 0, sizeof *a);
  a->Revision = SECURITY_DESCRIPTOR_REVISION;
  a->Control = static_cast<WORD>(p.control & ~SE_SELF_RELATIVE);
  if (p.dacl) a->Dacl = static_cast<PACL>(std::memcpy(dacl, p.dacl, need[1]));
  if (p.sacl) a->Sacl = static_cast<PACL>(std::memcpy(sacl, p.sacl, need[2]));
  if (p.owner) a->Owner = std::memcpy(owner, p.owner, need[3]);
  if (p.group) a->Group = std::memcpy(group, p.group, need[4]);
  for (int i = 0; i < 5; ++i) *have[i] = need[i];
  return TRUE;
}

BOOL IsValidSid(PSID sid) {
  auto* b = static_cast<BYTE*>(sid);
  // Checks only the revision and the limit of 15 sub-authorities; the caller must ensure that the
  // bytes behind the count can be read.
  return b && b[0] == 1 && b[1] <= 15;
}

// Two sub-authorities give 8 + 4 * 2 = 16 bytes; an invalid SID gives 0.
DWORD GetLengthSid(PSID sid) { return IsValidSid(sid) ? 8u + 4u * static_cast<BYTE*>(sid)[1] : 0u; }

BOOL EqualSid(PSID a, PSID b) {
  if (!IsValidSid(a) || !IsValidSid(b)) return Fail(ERROR_INVALID_SID);
  DWORD n = GetLengthSid(a);
  // Clearing the last error lets a caller tell unequal SIDs from an invalid one, as both return
  // FALSE.
  SetLastError(ERROR_SUCCESS);
  return n == GetLengthSid(b) && std::memcmp(a, b, n) == 0;
}

BOOL CopySid(DWORD size, PSID destination, PSID source) {
  if (!IsValidSid(source)) return Fail(ERROR_INVALID_SID);
  DWORD n = GetLengthSid(source);
  if (size < n || !destination) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(destination, source, n);
  return TRUE;
}

BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID, PSID sid, DWORD* size) {
  const Known* k = FindKnown(type);
  if (!k || !size) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<BYTE> b = MakeSid(*k);
  // A null sid or a short buffer reports the needed size, so callers can ask first and allocate
  // afterwards.
  if (!sid || *size < b.size()) {
    *size = static_cast<DWORD>(b.size());
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(sid, b.data(), b.size());
  *size = static_cast<DWORD>(b.size());
  return TRUE;
}

BOOL InitializeAcl(PACL acl, DWORD size, DWORD revision) {
  // AclSize is a 16-bit field, hence the upper bound.
  if (!acl || size < sizeof(ACL) || size > 0xFFFF || (revision != ACL_REVISION && revision != 4)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *acl = ACL{static_cast<BYTE>(revision), 0, static_cast<WORD>(size & ~3u), 0, 0};
  return TRUE;
}

// The first free byte after the list's entries.
static DWORD UsedSize(PACL acl) {
  // There is no stored end offset; it is found by adding up the AceSize fields, so these must be
  // right for each entry counted.
  DWORD at = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER h;
    std::memcpy(&h, reinterpret_cast<BYTE*>(acl) + at, sizeof h);
    at += h.AceSize;
  }
  return at;
}

BOOL AddAccessAllowedAceEx(PACL acl, DWORD, DWORD flags, DWORD mask, PSID sid) {
  if (!acl || !IsValidSid(sid)) return Fail(ERROR_INVALID_PARAMETER);
  DWORD at = UsedSize(acl), sidLen = GetLengthSid(sid);
  // The 8 bytes are the 4-byte header and the 4-byte mask. With a 12-byte SID an entry takes 20,
  // so an empty list of 28 bytes has room for exactly one.
  DWORD aceSize = 8 + sidLen;
  if (at + aceSize > acl->AclSize) return Fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
  BYTE* p = reinterpret_cast<BYTE*>(acl) + at;
  ACE_HEADER h{ACCESS_ALLOWED_ACE_TYPE, static_cast<BYTE>(flags), static_cast<WORD>(aceSize)};
  std::memcpy(p, &h, sizeof h);
  std::memcpy(p + 4, &mask, 4);
  std::memcpy(p + 8, sid, sidLen);
  // The count goes up only after the entry is complete, because UsedSize and GetAce walk as many
  // entries as it says.
  ++acl->AceCount;
  return TRUE;
}

// Entries vary in size, so reaching one means stepping over those before it. The result points
// into the list itself, and changes through it alter the list.
BOOL GetAce(PACL acl, DWORD index, LPVOID* ace) {
  if (!acl || !ace || index >= acl->AceCount) return Fail(ERROR_INVALID_PARAMETER);
  DWORD at = sizeof(ACL);
  for (DWORD i = 0; i < index; ++i) {
    ACE_HEADER h;
    std::memcpy(&h, reinterpret_cast<BYTE*>(acl) + at, sizeof h);
    at += h.AceSize;
  }
  *ace = reinterpret_cast<BYTE*>(acl) + at;
  return TRUE;
}

BOOL IsValidAcl(PACL acl) {
  if (!acl || acl->AclSize < sizeof(ACL)) return FALSE;
  const BYTE* p = reinterpret_cast<const BYTE*>(acl);
  DWORD at = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    if (at + sizeof(ACE_HEADER) > acl->AclSize) return FALSE;
    ACE_HEADER h;
    std::memcpy(&h, p + at, sizeof h);
    // Every entry must hold at least header and mask and end within AclSize; this also keeps the
    // next step of the walk inside the list.
    if (h.AceSize < 8 || at + h.AceSize > acl->AclSize) return FALSE;
    // The SID's sub-authority count is at byte 9 of the entry. With a count of 1 the entry needs 8
    // + 8 + 4 = 20 bytes.
    if (h.AceSize >= 10 && 8u + 8u + 4u * p[at + 9] > h.AceSize) return FALSE;  // the SID fits its entry
    at += h.AceSize;
  }
  return TRUE;
}

// Builds a self-relative descriptor that carries only the access list, whatever information was
// asked for. A list of 28 bytes after the 20-byte head needs 48.
BOOL GetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR descriptor, DWORD length,
                             LPDWORD needed) {
  std::shared_ptr<zy::KernelObject> o = zy::ObjectOf(object);
  if (!o) return Fail(ERROR_INVALID_HANDLE);
  if (!needed) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<BYTE> dacl;
  if (DWORD e = o->SecurityDacl(dacl)) return Fail(e);  // empty: made without a list
  const DWORD need = static_cast<DWORD>(sizeof(SECURITY_DESCRIPTOR_RELATIVE) + dacl.size());
  *needed = need;
  if (!descriptor || length < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
  BYTE* p = static_cast<BYTE*>(descriptor);
  std::memset(p, 0, need);
  // An object without a list gets SE_DACL_PRESENT with offset 0, which PartsOf reads as a present
  // but null list.
  const SECURITY_DESCRIPTOR_RELATIVE head{SECURITY_DESCRIPTOR_REVISION, 0,
                                          static_cast<WORD>(SE_SELF_RELATIVE | SE_DACL_PRESENT), 0, 0, 0,
                                          dacl.empty() ? 0u : static_cast<DWORD>(sizeof head)};
  std::memcpy(p, &head, sizeof head);
  if (!dacl.empty()) std::memcpy(p + sizeof head, dacl.data(), dacl.size());
  return TRUE;
}

// Unpacks oldAcl into a vector, applies the entries in order, and packs the result into a new list
// that the caller releases with LocalFree. oldAcl is not changed, and newAcl is set only on
// success.
DWORD SetEntriesInAclW(ULONG count, EXPLICIT_ACCESS_W* entries, PACL oldAcl, PACL* newAcl) {
  if (!newAcl || (count && !entries)) return ERROR_INVALID_PARAMETER;
  struct Entry {
    BYTE type, flags;
    DWORD mask;
    std::vector<BYTE> sid;
  };
  std::vector<Entry> list;
  if (oldAcl) {
    for (WORD i = 0; i < oldAcl->AceCount; ++i) {
      void* ace = nullptr;
      GetAce(oldAcl, i, &ace);
      auto* b = static_cast<BYTE*>(ace);
      DWORD mask;
      std::memcpy(&mask, b + 4, 4);
      // Reads each old entry as header, mask, then SID from byte 8, so oldAcl must consist of
      // entries in that layout.
      list.push_back(Entry{b[0], b[1], mask, std::vector<BYTE>(b + 8, b + 8 + GetLengthSid(b + 8))});
    }
  }
  for (ULONG i = 0; i < count; ++i) {
    const EXPLICIT_ACCESS_W& e = entries[i];
    std::vector<BYTE> sid;
    // For this form the name field really holds a SID pointer; any other form is looked up as text
    // by SidByName.
    if (e.Trustee.TrusteeForm == TRUSTEE_IS_SID) {
      PSID s = reinterpret_cast<PSID>(e.Trustee.ptstrName);
      if (!IsValidSid(s)) return ERROR_INVALID_SID;
      sid.assign(static_cast<BYTE*>(s), static_cast<BYTE*>(s) + GetLengthSid(s));
    } else if (!e.Trustee.ptstrName || !SidByName(e.Trustee.ptstrName, sid)) {
      return ERROR_NONE_MAPPED;
    }
    BYTE flags = static_cast<BYTE>(e.grfInheritance & 0x1F);
    if (e.grfAccessMode == SET_ACCESS || e.grfAccessMode == REVOKE_ACCESS) {
      // Removes allowed and denied entries alike for this SID. REVOKE_ACCESS ends there, while
      // SET_ACCESS adds its single new entry below.
      std::erase_if(list, [&](const Entry& x) { return x.sid == sid; });
    }
    if (e.grfAccessMode == GRANT_ACCESS) {
      bool merged = false;
      for (auto& x : list) {
        // Granting mask 1 and then 2 with equal flags leaves one entry with mask 3. Different
        // flags mean different inheritance, so those stay separate.
        if (x.type == ACCESS_ALLOWED_ACE_TYPE && x.sid == sid && x.flags == flags) {
          x.mask |= e.grfAccessPermissions;
          merged = true;
        }
      }
      if (!merged) list.push_back(Entry{ACCESS_ALLOWED_ACE_TYPE, flags, e.grfAccessPermissions, sid});
    } else if (e.grfAccessMode == SET_ACCESS) {
      list.push_back(Entry{ACCESS_ALLOWED_ACE_TYPE, flags, e.grfAccessPermissions, sid});
    } else if (e.grfAccessMode == DENY_ACCESS) {
      // Windows checks entries in order, so a denial has to come before the entries that allow
      // access.
      list.insert(list.begin(), Entry{ACCESS_DENIED_ACE_TYPE, flags, e.grfAccessPermissions, sid});
    }
  }
  // Counts exactly what the loop below writes: two entries with 12-byte SIDs give 8 + 20 + 20 =
  // 48.
  DWORD size = sizeof(ACL);
  for (const auto& x : list) size += 8 + static_cast<DWORD>(x.sid.size());
  auto* acl = static_cast<PACL>(LocalAlloc(LPTR, size));
  if (!acl) return ERROR_NOT_ENOUGH_MEMORY;
  InitializeAcl(acl, size, ACL_REVISION);
  DWORD at = sizeof(ACL);
  for (const auto& x : list) {
    BYTE* p = reinterpret_cast<BYTE*>(acl) + at;
    ACE_HEADER h{x.type, x.flags, static_cast<WORD>(8 + x.sid.size())};
    std::memcpy(p, &h, sizeof h);
    std::memcpy(p + 4, &x.mask, 4);
    std::memcpy(p + 8, x.sid.data(), x.sid.size());
    at += h.AceSize;
    ++acl->AceCount;
  }
  *newAcl = acl;
  return ERROR_SUCCESS;
}
