// CZyRegistry: one registry key (a root and a path below it), opened on demand with a stored access
// mask, with typed values, enumeration, key-tree deletion, hive files, key security and change
// notification. CZyProductRegistry is the same class bound to the product key.
//
// Every operation returns the platform's registry result (a Win32 error, 0 for success) and never
// throws, except for a failed copy of a path or name (E_OUTOFMEMORY as an HRESULT). ERROR_INVALID_HANDLE
// (6) stands for a missing key, root or path. Operations that open on demand with create (values,
// enumeration, security) create a missing key; the getters only with the caller's create flag.
// An object has no lock and belongs to one thread at a time.
#pragma once

#include <string>

#include "common/qestring.h"
#include "platform/os/registry.h"

class CZyRegistry {
 public:
  explicit CZyRegistry(bool open = false);
  CZyRegistry(HKEY root, const WCHAR* path, bool open);
  CZyRegistry(const WCHAR* path, REGSAM access, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor,
              bool open);
  CZyRegistry(HKEY root, const WCHAR* path, REGSAM access, SECURITY_INFORMATION info,
              PSECURITY_DESCRIPTOR descriptor, bool open);
  // Takes over an open key; the object closes it.
  explicit CZyRegistry(HKEY key);
  CZyRegistry(const CZyRegistry&) = delete;
  CZyRegistry& operator=(const CZyRegistry&) = delete;
  virtual ~CZyRegistry();

  void Attach(HKEY key);
  void SetSubKey(const WCHAR* path, bool open);
  CZyRegistry& operator=(const WCHAR* path);
  void AppendSubKey(const WCHAR* name, bool open);
  LONG OpenParentKey();
  LONG SetRootKey(HKEY root, bool open);
  CQeString GetSubKeyName() const;
  HKEY GetRootKey() const { return root_; }
  HKEY GetKey() const { return key_; }
  BOOL IsOpen() const { return key_ != nullptr; }
  BOOL IsRemote() const { return ownsRoot_; }

  LONG Open(bool create);
  LONG Create();
  LONG CloseKey();
  LONG Flush();
  // Deletes the key with everything below it (a missing key is created first, then deleted).
  LONG DeleteKey();
  LONG DeleteKeyTree(const WCHAR* subkey);

  BOOL ValueExists(const WCHAR* name);
  LONG SetDwordValue(const WCHAR* name, DWORD value, BOOL overwrite = TRUE);
  LONG SetStringValue(const WCHAR* name, const WCHAR* text, BOOL overwrite = TRUE);
  LONG SetStringValue(const WCHAR* name, const CQeString& text, BOOL overwrite = TRUE);
  LONG SetBinaryValue(const WCHAR* name, const void* data, DWORD size, BOOL overwrite = TRUE);
  LONG DeleteValue(const WCHAR* name);
  LONG QueryValue(const WCHAR* name, DWORD* type, void* data, DWORD* size, bool create = false);
  // Four bytes, whatever their type (a four-byte REG_BINARY too); a longer value gives
  // ERROR_MORE_DATA, a text that fits in four bytes ERROR_INVALID_DATATYPE.
  LONG GetValue(const WCHAR* name, DWORD* value, bool create = false);
  // `size` in bytes, in and out. The bytes as stored; with `expand`, a text value (REG_SZ or
  // REG_EXPAND_SZ) has its %NAME% references expanded, cut to the buffer and terminated.
  LONG GetValue(const WCHAR* name, WCHAR* buffer, DWORD* size, bool create = false, bool expand = false);
  // A text value (REG_SZ, REG_EXPAND_SZ, or the first text of a REG_MULTI_SZ); another type gives
  // ERROR_INVALID_DATATYPE. A text stored without its terminator ends with the data. Any failure
  // leaves `text` as it was.
  LONG GetValue(const WCHAR* name, CQeString& text, bool create = false, bool expand = false);
  LONG GetValue(const WCHAR* name, std::u16string& text, bool create = false, bool expand = false);

  LONG ResetEnumeration();
  void ResetValueEnumeration() { valueIndex_ = 0; }
  LONG EnumKey(WCHAR* buffer, DWORD size);
  LONG EnumNextKey(CQeString& name);
  LONG EnumKey(DWORD index, CQeString& name);
  LONG EnumValue(WCHAR* name, DWORD* nameSize, DWORD* type, void* data, DWORD* dataSize);
  LONG EnumValue(DWORD index, WCHAR* name, DWORD* nameSize, DWORD* type);
  // -1 when the key cannot be opened or the query fails.
  LONG GetSubKeyCount();
  LONG GetValueCount();

  LONG QueryInfoKey(WCHAR* keyClass, DWORD* classChars, DWORD* subKeys, DWORD* maxSubKeyLen,
                    DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen, DWORD* maxValueLen,
                    DWORD* securityDescriptorSize, FILETIME* lastWriteTime);
  LONG NotifyChange(BOOL watchSubtree, DWORD filter, HANDLE event, BOOL asynchronous);
  LONG SetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor);
  LONG GetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor, DWORD* size);

  // Hive files: the key's subtree in a file of our own (text) form; NULL names "QEKey".
  LONG SaveKey(const WCHAR* file, const SECURITY_ATTRIBUTES* security);
  LONG SaveKey(const WCHAR* file = nullptr);
  LONG LoadKey(const WCHAR* file = nullptr);
  LONG UnloadKey();
  LONG ReplaceKey(const WCHAR* newFile, const WCHAR* oldFile);
  LONG RestoreKey(const WCHAR* file);

  // Grants `account` `access` on root\subkey (and, with recurse, on every existing key below it),
  // merged into the key's access list for that account. The key is created when missing.
  static LONG GrantKeyAccess(HKEY root, const WCHAR* subkey, WELL_KNOWN_SID_TYPE account, DWORD access,
                             BOOL recurse);

  // A registry object on another machine's root (only this machine is reachable here; any other
  // name fails with ERROR_BAD_NETPATH after ReportRemoteRegistryState). The caller deletes *out.
  static LONG ConnectRemote(const WCHAR* machine, HKEY hive, CZyRegistry** out);
  // Writes event 103 or 104 of "QuorvelOrvane_ZyCommon" when the machine's remote-registry service
  // cannot be asked or is not running.
  static void ReportRemoteRegistryState(const WCHAR* machine);

 protected:
  // The close rule: an open key is closed, unless it is the owned remote root (then forgotten).
  void CloseRule();
  // Opens on demand; 0 when a key is open afterwards.
  LONG EnsureOpen(bool create);

 private:
  void Init(HKEY root, const WCHAR* path, REGSAM access);
  LONG SetBinaryLike(const WCHAR* name, DWORD type, const void* data, DWORD size, BOOL overwrite);
  void SetPath(const WCHAR* path);

  BOOL ownsRoot_ = FALSE;
  HKEY root_ = HKEY_LOCAL_MACHINE;
  HKEY key_ = nullptr;
  CQeString path_;
  REGSAM access_ = 0x2001F;
  DWORD keyIndex_ = 0;
  DWORD valueIndex_ = 0;
};

class CZyProductRegistry : public CZyRegistry {
 public:
  explicit CZyProductRegistry(bool open = false);
};

// The product key below HKEY_LOCAL_MACHINE.
inline constexpr const WCHAR* kZyProductKey = u"Software\\Quorvel Systems\\Quorvel Orvane";
