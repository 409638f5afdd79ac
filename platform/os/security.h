// Security types the callers pass around. Access control is not enforced on this platform.
#pragma once

#include "platform/base/api.h"
#include "platform/base/wintypes.h"
#include "platform/os/handle.h"

using PSID = void*;
using PSECURITY_DESCRIPTOR = void*;
using SECURITY_INFORMATION = DWORD;

struct ZY_PLATFORM_API SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x1;
constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x2;
constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x4;
constexpr SECURITY_INFORMATION SACL_SECURITY_INFORMATION = 0x8;

constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD STANDARD_RIGHTS_REQUIRED = 0x000F0000;

// Security descriptors, access lists and SIDs in their Windows binary forms. Nothing is enforced:
// these let callers read, change and write back the descriptors that the registry and named objects
// keep.
constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
constexpr WORD SE_OWNER_DEFAULTED = 0x0001;
constexpr WORD SE_GROUP_DEFAULTED = 0x0002;
constexpr WORD SE_DACL_PRESENT = 0x0004;
constexpr WORD SE_DACL_DEFAULTED = 0x0008;
constexpr WORD SE_SACL_PRESENT = 0x0010;
constexpr WORD SE_SELF_RELATIVE = 0x8000;

struct ZY_PLATFORM_API SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
struct ZY_PLATFORM_API SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];
};
constexpr DWORD SECURITY_MAX_SID_SIZE = 68;

enum WELL_KNOWN_SID_TYPE {
  WinNullSid = 0,
  WinWorldSid = 1,
  WinLocalSid = 2,
  WinCreatorOwnerSid = 3,
  WinCreatorGroupSid = 4,
  WinNetworkSid = 9,
  WinInteractiveSid = 11,
  WinServiceSid = 12,
  WinAuthenticatedUserSid = 17,
  WinLocalSystemSid = 22,
  WinLocalServiceSid = 23,
  WinNetworkServiceSid = 24,
  WinBuiltinAdministratorsSid = 26,
  WinBuiltinUsersSid = 27,
};

struct ZY_PLATFORM_API ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
};
using PACL = ACL*;
constexpr DWORD ACL_REVISION = 2;

struct ZY_PLATFORM_API ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
};
struct ZY_PLATFORM_API ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  DWORD Mask;
  DWORD SidStart;
};
constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr BYTE ACCESS_DENIED_ACE_TYPE = 1;
constexpr BYTE OBJECT_INHERIT_ACE = 0x1;
constexpr BYTE CONTAINER_INHERIT_ACE = 0x2;
constexpr DWORD SUB_CONTAINERS_AND_OBJECTS_INHERIT = 0x3;

// The absolute form (pointers); the self-relative form has 32-bit offsets in their place.
struct ZY_PLATFORM_API SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  WORD Control;
  PSID Owner;
  PSID Group;
  PACL Sacl;
  PACL Dacl;
};
struct ZY_PLATFORM_API SECURITY_DESCRIPTOR_RELATIVE {
  BYTE Revision;
  BYTE Sbz1;
  WORD Control;
  DWORD Owner;
  DWORD Group;
  DWORD Sacl;
  DWORD Dacl;
};
constexpr DWORD SECURITY_DESCRIPTOR_MIN_LENGTH = sizeof(SECURITY_DESCRIPTOR);

enum ACCESS_MODE { NOT_USED_ACCESS = 0, GRANT_ACCESS = 1, SET_ACCESS = 2, DENY_ACCESS = 3, REVOKE_ACCESS = 4 };
enum TRUSTEE_FORM { TRUSTEE_IS_SID = 0, TRUSTEE_IS_NAME = 1 };
enum TRUSTEE_TYPE { TRUSTEE_IS_UNKNOWN = 0, TRUSTEE_IS_USER = 1, TRUSTEE_IS_GROUP = 2, TRUSTEE_IS_WELL_KNOWN_GROUP = 5 };
struct ZY_PLATFORM_API TRUSTEE_W {
  TRUSTEE_W* pMultipleTrustee;
  DWORD MultipleTrusteeOperation;
  TRUSTEE_FORM TrusteeForm;
  TRUSTEE_TYPE TrusteeType;
  LPWSTR ptstrName;  // a name, or a PSID with TRUSTEE_IS_SID
};
struct ZY_PLATFORM_API EXPLICIT_ACCESS_W {
  DWORD grfAccessPermissions;
  ACCESS_MODE grfAccessMode;
  DWORD grfInheritance;
  TRUSTEE_W Trustee;
};

using HLOCAL = void*;
constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;
ZY_PLATFORM_API HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
ZY_PLATFORM_API HLOCAL LocalFree(HLOCAL memory);  // NULL on success

ZY_PLATFORM_API BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
ZY_PLATFORM_API BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL* present, PACL* dacl, BOOL* defaulted);
ZY_PLATFORM_API BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted);
ZY_PLATFORM_API BOOL MakeAbsoluteSD(PSECURITY_DESCRIPTOR selfRelative, PSECURITY_DESCRIPTOR absolute, LPDWORD absoluteSize, PACL dacl,
                    LPDWORD daclSize, PACL sacl, LPDWORD saclSize, PSID owner, LPDWORD ownerSize, PSID group,
                    LPDWORD groupSize);
ZY_PLATFORM_API BOOL IsValidSid(PSID sid);
ZY_PLATFORM_API DWORD GetLengthSid(PSID sid);
ZY_PLATFORM_API BOOL EqualSid(PSID a, PSID b);
ZY_PLATFORM_API BOOL CopySid(DWORD size, PSID destination, PSID source);
// Machine-independent types only (no domain SIDs); *size gets the size needed.
ZY_PLATFORM_API BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domainSid, PSID sid, DWORD* size);
ZY_PLATFORM_API BOOL InitializeAcl(PACL acl, DWORD size, DWORD revision);
ZY_PLATFORM_API BOOL AddAccessAllowedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid);
ZY_PLATFORM_API BOOL GetAce(PACL acl, DWORD index, LPVOID* ace);
// Every entry of the list lies inside its AclSize, and the SID of an allowed or denied entry inside
// the entry.
ZY_PLATFORM_API BOOL IsValidAcl(PACL acl);
// The descriptor a kernel object was made with, self-relative: its access list as the creator gave it
// (a mutex keeps it, a named one for every process that opens it), or a NULL list (everyone may)
// for an object made without one. FALSE with ERROR_INSUFFICIENT_BUFFER and *needed when `length` is
// short; ERROR_INVALID_HANDLE for a handle that is none.
ZY_PLATFORM_API BOOL GetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor,
                                             DWORD length, LPDWORD needed);
// Builds a new list (LocalAlloc) from the old one and the entries. Trustees by name: the service and
// well-known accounts ("Network Service", "Local Service", "SYSTEM", "Everyone", "Administrators",
// "Users", with or without "NT AUTHORITY\" / "BUILTIN\"); others give ERROR_NONE_MAPPED.
ZY_PLATFORM_API DWORD SetEntriesInAclW(ULONG count, EXPLICIT_ACCESS_W* entries, PACL oldAcl, PACL* newAcl);

constexpr DWORD ERROR_INVALID_SID = 1337;
constexpr DWORD ERROR_INVALID_ACL = 1336;
constexpr DWORD ERROR_INVALID_SECURITY_DESCR = 1338;
constexpr DWORD ERROR_NONE_MAPPED = 1332;
constexpr DWORD ERROR_ALLOTTED_SPACE_EXCEEDED = 1344;
