/*
 * Keeps one registry key, given as a root and a path below it, and turns calls on it into Win32
 * registry calls whose result codes are handed back. Value, enumeration, security and notification
 * calls pass through EnsureOpen, which opens key_ at first use and leaves it open for later calls.
 * A new path, root or attached key first closes the old handle through CloseRule. Flushing,
 * saving, replacing and restoring need a key that is already open, while loading and unloading a
 * hive work on root_ and path_. Sequential enumeration shares two cursors in the object, so a
 * second pass needs a reset.
 */
#include "common/zyregistry.h"
#include "platform/os/os_owners.h"

#include <cstring>
#include <vector>

namespace {

constexpr const WCHAR* kDefaultPath = u"Software\\Brenmoor";
constexpr const WCHAR* kDefaultHive = u"QEKey";
// Writable because RegCreateKeyExW takes the class name as a non-const pointer.
WCHAR kKeyClass[] = u"Brenm";

bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// UTF-16LE bytes as text, ending at the first terminator or at the end of the data.
std::u16string TextOf(const BYTE* data, DWORD size) {
  std::u16string out;
  out.reserve(size / 2);
  // Takes whole byte pairs only: with size 5 the loop runs for i = 0 and 2 and drops the odd fifth
  // byte, and size 0 or 1 gives an empty text.
  for (DWORD i = 0; i + 1 < size; i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    out += c;
  }
  return out;
}

}  // namespace

CZyRegistry::CZyRegistry(bool open) {
  Init(HKEY_LOCAL_MACHINE, kDefaultPath, 0x2001F);
  if (open) Open(true);
}

CZyRegistry::CZyRegistry(HKEY root, const WCHAR* path, bool open) {
  Init(root, path, 0x2001F);
  if (open) Open(true);
}

CZyRegistry::CZyRegistry(const WCHAR* path, REGSAM access, SECURITY_INFORMATION info,
                         PSECURITY_DESCRIPTOR descriptor, bool open)
    : CZyRegistry(HKEY_LOCAL_MACHINE, path, access, info, descriptor, open) {}

CZyRegistry::CZyRegistry(HKEY root, const WCHAR* path, REGSAM access, SECURITY_INFORMATION info,
                         PSECURITY_DESCRIPTOR descriptor, bool open) {
  Init(root, path, access);
  // Without open, info and descriptor are not kept, so a later open on demand does not apply them.
  if (!open) return;
  Open(true);
  if (key_ == nullptr) Open(true);
  // Applies to a key that already existed as well as to a new one. The result is dropped;
  // SetKeySecurity reports it.
  if (key_ != nullptr) RegSetKeySecurity(key_, info, descriptor);
}

// root_ and path_ get the defaults, not the place of the adopted key, so calls that go by path,
// such as Open and DeleteKey, act on the default key.
CZyRegistry::CZyRegistry(HKEY key) {
  Init(HKEY_LOCAL_MACHINE, kDefaultPath, 0x2001F);
  key_ = key;
}

CZyRegistry::~CZyRegistry() {
  // The key goes before the root: if both are the same owned handle, CloseRule only forgets it and
  // the next line closes it once.
  CloseRule();
  if (ownsRoot_) RegCloseKey(root_);
}

// Overwrites both handles without closing them, so a caller with open handles must release them
// first, as Attach does.
void CZyRegistry::Init(HKEY root, const WCHAR* path, REGSAM access) {
  ownsRoot_ = FALSE;
  root_ = root;
  key_ = nullptr;
  access_ = access;
  keyIndex_ = valueIndex_ = 0;
  SetPath(path);
}

// A null path becomes an empty one, which Open, Create, LoadKey and UnloadKey refuse with
// ERROR_INVALID_HANDLE.
void CZyRegistry::SetPath(const WCHAR* path) { path_ = path ? path : u""; }

void CZyRegistry::CloseRule() {
  if (key_ == nullptr) return;
  if (!(ownsRoot_ && key_ == root_)) RegCloseKey(key_);
  key_ = nullptr;
}

void CZyRegistry::Attach(HKEY key) {
  CloseRule();
  // Must come before Init, which clears ownsRoot_ and replaces root_; afterwards the owned handle
  // could no longer be closed.
  if (ownsRoot_) RegCloseKey(root_);
  Init(HKEY_LOCAL_MACHINE, kDefaultPath, 0x2001F);
  key_ = key;
}

// With open false, the next call that opens on demand uses the new path. A failed open is not
// reported here, but IsOpen shows it.
void CZyRegistry::SetSubKey(const WCHAR* path, bool open) {
  CloseRule();
  SetPath(path);
  if (open) Open(true);
}

CZyRegistry& CZyRegistry::operator=(const WCHAR* path) {
  SetSubKey(path, true);
  return *this;
}

void CZyRegistry::AppendSubKey(const WCHAR* name, bool open) {
  CQeString path = path_;
  if (path.IsEmpty()) {
    path = name;
  } else {
    // "A\B" and "A\B\" both give "A\B\C" for the name "C". The empty path is handled above because
    // GetAt would get index -1.
    if (path.GetAt(path.GetLength() - 1) != u'\\') path += CQeString(u"\\");
    path += CQeString(name);
  }
  SetSubKey(path.GetSafeText(), open);
}

LONG CZyRegistry::OpenParentKey() {
  CloseRule();
  CQeString path = path_;
  int slash = path.ReverseFind(u'\\');
  // "A\B\C" becomes "A\B". A path without a backslash stays whole, so the same key is opened
  // again.
  if (slash >= 0) path = path.Left(slash);
  SetSubKey(path.GetSafeText(), true);
  return key_ != nullptr ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// path_ and access_ stay, so the same path is now looked up below the new root.
LONG CZyRegistry::SetRootKey(HKEY root, bool open) {
  CloseRule();
  root_ = root;
  return open ? Open(true) : ERROR_SUCCESS;
}

CQeString CZyRegistry::GetSubKeyName() const { return CQeString(path_.GetSafeText()); }

LONG CZyRegistry::Open(bool create) {
  CloseRule();
  if (root_ == nullptr || path_.IsEmpty()) return ERROR_INVALID_HANDLE;
  LONG r = RegOpenKeyExW(root_, path_.GetSafeText(), 0, access_, &key_);
  // Elsewhere a non-null key_ means an open key, so a failed call must leave null behind.
  if (r != ERROR_SUCCESS) key_ = nullptr;
  if (r == ERROR_SUCCESS || !create) return r;
  // Any failed open leads here, not just a missing key; if access was denied, the caller sees the
  // result of the create attempt.
  return Create();
}

// Expects key_ to be closed already, as Open ensures, because the handle is overwritten.
// RegCreateKeyExW opens the key if it exists.
LONG CZyRegistry::Create() {
  if (root_ == nullptr || path_.IsEmpty()) return ERROR_INVALID_HANDLE;
  LONG r = RegCreateKeyExW(root_, path_.GetSafeText(), 0, kKeyClass, REG_OPTION_NON_VOLATILE, access_, nullptr,
                           &key_, nullptr);
  if (r != ERROR_SUCCESS) key_ = nullptr;
  return r;
}

// Like CloseRule, but with a result: ERROR_INVALID_HANDLE if nothing was open or the key was the
// owned root, which is only forgotten.
LONG CZyRegistry::CloseKey() {
  if (ownsRoot_ && key_ != nullptr && key_ == root_) {
    key_ = nullptr;
    return ERROR_INVALID_HANDLE;
  }
  LONG r = key_ != nullptr ? RegCloseKey(key_) : static_cast<LONG>(ERROR_INVALID_HANDLE);
  key_ = nullptr;
  return r;
}

LONG CZyRegistry::Flush() { return key_ == nullptr ? ERROR_INVALID_HANDLE : RegFlushKey(key_); }

LONG CZyRegistry::DeleteKey() {
  if (LONG r = Open(true)) return r;
  if (path_.IsEmpty() || key_ == root_) return ERROR_SUCCESS;
  CloseKey();
  LONG r = RegDeleteKeyW(root_, path_.GetSafeText());
  // RegDeleteKeyW refuses a key that has subkeys, so the walk through the tree runs only after the
  // plain delete has failed.
  if (r != ERROR_SUCCESS) r = DeleteKeyTree(path_.GetSafeText());
  return r;
}

// Deletes depth first, with subkey taken relative to root_, not to key_. The result is that of the
// last delete: if a child could not be removed, its parent still has a subkey and its delete fails
// too.
LONG CZyRegistry::DeleteKeyTree(const WCHAR* subkey) {
  std::u16string sub = subkey ? subkey : u"";
  zy::UniqueKey key;
  LONG r = RegOpenKeyExW(root_, sub.c_str(), 0, access_, key.put());
  if (r == ERROR_SUCCESS) {
    for (;;) {
      WCHAR name[256];
      DWORD chars = 256;
      // Index 0 each time, because a deleted child moves the others down: after A of A, B, C is
      // gone, B is at 0.
      if (RegEnumKeyExW(key.get(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      r = DeleteKeyTree((sub + u"\\" + name).c_str());
      // Without this the loop would meet the same undeletable child at index 0 forever.
      if (r != ERROR_SUCCESS) break;
    }
    if (key.get() == root_) {
      static_cast<void>(key.release());  // the root itself: not ours to close
      return r;
    }
    key.reset();
  }
  return RegDeleteKeyW(root_, sub.c_str());
}

// An open handle is reused as it is, so create matters only when key_ is null.
LONG CZyRegistry::EnsureOpen(bool create) { return key_ != nullptr ? ERROR_SUCCESS : Open(create); }

BOOL CZyRegistry::ValueExists(const WCHAR* name) {
  // Opens with create, so asking about a value in a missing key creates that key.
  if (EnsureOpen(true) != ERROR_SUCCESS) return FALSE;
  return RegQueryValueExW(key_, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

LONG CZyRegistry::SetDwordValue(const WCHAR* name, DWORD value, BOOL overwrite) {
  return SetBinaryLike(name, REG_DWORD, &value, sizeof value, overwrite);
}

LONG CZyRegistry::SetStringValue(const WCHAR* name, const WCHAR* text, BOOL overwrite) {
  if (text == nullptr) return ERROR_INVALID_PARAMETER;
  // The stored size is in bytes and includes the terminator: "abc" gives (3 + 1) * 2 = 8.
  DWORD bytes = static_cast<DWORD>((CQeString::SafeStrlen(text) + 1) * 2);
  return SetBinaryLike(name, REG_SZ, text, bytes, overwrite);
}

LONG CZyRegistry::SetStringValue(const WCHAR* name, const CQeString& text, BOOL overwrite) {
  return SetStringValue(name, text.GetSafeText(), overwrite);
}

LONG CZyRegistry::SetBinaryValue(const WCHAR* name, const void* data, DWORD size, BOOL overwrite) {
  return SetBinaryLike(name, REG_BINARY, data, size, overwrite);
}

// All typed setters end here. With overwrite false, an existing value of whatever type is kept and
// success returned, so the caller cannot tell whether anything was written.
LONG CZyRegistry::SetBinaryLike(const WCHAR* name, DWORD type, const void* data, DWORD size, BOOL overwrite) {
  if (LONG r = EnsureOpen(true)) return r;
  if (!overwrite && RegQueryValueExW(key_, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
    return ERROR_SUCCESS;
  }
  return RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), size);
}

LONG CZyRegistry::DeleteValue(const WCHAR* name) {
  if (LONG r = EnsureOpen(true)) return r;
  return RegDeleteValueW(key_, name);
}

LONG CZyRegistry::QueryValue(const WCHAR* name, DWORD* type, void* data, DWORD* size, bool create) {
  if (LONG r = EnsureOpen(create)) return r;
  return RegQueryValueExW(key_, name, nullptr, type, static_cast<BYTE*>(data), size);
}

LONG CZyRegistry::GetValue(const WCHAR* name, DWORD* value, bool create) {
  if (LONG r = EnsureOpen(create)) return r;
  if (value == nullptr) return ERROR_INVALID_PARAMETER;
  // read starts at zero, so a value shorter than four bytes leaves the remaining bytes zero.
  DWORD type = 0, read = 0, size = sizeof read;
  LONG r = RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size);
  if (r != ERROR_SUCCESS) return r;
  if (IsTextType(type)) return ERROR_INVALID_DATATYPE;  // four bytes of text are not a number
  *value = read;
  return ERROR_SUCCESS;
}

LONG CZyRegistry::GetValue(const WCHAR* name, WCHAR* buffer, DWORD* size, bool create, bool expand) {
  if (LONG r = EnsureOpen(create)) return r;
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  // Saved because the query replaces *size with the stored length. The stored text must fit the
  // buffer before expansion, otherwise ERROR_MORE_DATA is returned below.
  DWORD capacity = *size, type = 0;
  LONG r = RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), size);
  // Capacity below 2 has to leave here, since capacity / 2 - 1 would wrap around for 0 or 1.
  if (r != ERROR_SUCCESS || !expand || buffer == nullptr || capacity < 2 ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return r;
  }
  CQeString text(TextOf(reinterpret_cast<const BYTE*>(buffer), *size).c_str());
  text.ExpandEnvironment();
  // A capacity of 10 bytes keeps at most 10 / 2 - 1 = 4 characters plus the terminator. A longer
  // expansion is cut and still returns success.
  DWORD keep = std::min<DWORD>(static_cast<DWORD>(text.GetLength()), capacity / 2 - 1);
  std::memcpy(buffer, text.GetSafeText(), keep * 2);
  buffer[keep] = 0;
  *size = (keep + 1) * 2;
  return ERROR_SUCCESS;
}

LONG CZyRegistry::GetValue(const WCHAR* name, std::u16string& text, bool create, bool expand) {
  if (LONG r = EnsureOpen(create)) return r;
  DWORD type = 0, size = 0;
  std::vector<BYTE> data;
  LONG r = ERROR_MORE_DATA;
  while (r == ERROR_MORE_DATA) {  // the value may grow between the two reads
    if ((r = RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size)) != ERROR_SUCCESS) return r;
    data.assign(size, 0);
    r = RegQueryValueExW(key_, name, nullptr, &type, data.data(), &size);
  }
  if (r != ERROR_SUCCESS) return r;
  if (!IsTextType(type)) return ERROR_INVALID_DATATYPE;
  std::u16string read = TextOf(data.data(), size);
  // The caller's flag decides, not the type: REG_SZ is expanded too, and REG_EXPAND_SZ comes back
  // raw without the flag.
  if (expand) {
    CQeString expanded(read.c_str());
    expanded.ExpandEnvironment();
    read.assign(expanded.GetSafeText(), static_cast<size_t>(expanded.GetLength()));
  }
  text = std::move(read);
  return ERROR_SUCCESS;
}

LONG CZyRegistry::GetValue(const WCHAR* name, CQeString& text, bool create, bool expand) {
  std::u16string read;
  LONG r = GetValue(name, read, create, expand);
  if (r == ERROR_SUCCESS) text = CQeString(read.c_str(), static_cast<UINT>(read.size()));
  return r;
}

LONG CZyRegistry::ResetEnumeration() {
  keyIndex_ = valueIndex_ = 0;
  return ERROR_SUCCESS;
}

LONG CZyRegistry::EnumKey(WCHAR* buffer, DWORD size) {
  if (LONG r = EnsureOpen(true)) return r;
  DWORD chars = size;
  // size counts characters. The cursor moves even when the call fails, so repeating an entry needs
  // EnumKey with its index.
  return RegEnumKeyExW(key_, keyIndex_++, buffer, &chars, nullptr, nullptr, nullptr, nullptr);
}

LONG CZyRegistry::EnumNextKey(CQeString& name) {
  WCHAR buffer[256];
  buffer[0] = 0;
  LONG r = EnumKey(buffer, 256);
  name = r == ERROR_SUCCESS ? CQeString(buffer) : CQeString(u"");
  return r;
}

LONG CZyRegistry::EnumKey(DWORD index, CQeString& name) {
  // Moves the shared cursor: after index 3, EnumNextKey reads 4.
  keyIndex_ = index;
  return EnumNextKey(name);
}

LONG CZyRegistry::EnumValue(WCHAR* name, DWORD* nameSize, DWORD* type, void* data, DWORD* dataSize) {
  if (LONG r = EnsureOpen(true)) return r;
  return RegEnumValueW(key_, valueIndex_++, name, nameSize, nullptr, type, static_cast<BYTE*>(data), dataSize);
}

LONG CZyRegistry::EnumValue(DWORD index, WCHAR* name, DWORD* nameSize, DWORD* type) {
  if (LONG r = EnsureOpen(true)) return r;
  // Leaves valueIndex_ alone, unlike EnumKey with an index.
  return RegEnumValueW(key_, index, name, nameSize, nullptr, type, nullptr, nullptr);
}

LONG CZyRegistry::GetSubKeyCount() {
  DWORD n = 0;
  // A missing key is created by the open and so counts 0, not -1.
  if (EnsureOpen(true) != ERROR_SUCCESS ||
      RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr) != ERROR_SUCCESS) {
    return -1;
  }
  return static_cast<LONG>(n);
}

LONG CZyRegistry::GetValueCount() {
  DWORD n = 0;
  if (EnsureOpen(true) != ERROR_SUCCESS ||
      RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr,
                       nullptr) != ERROR_SUCCESS) {
    return -1;
  }
  return static_cast<LONG>(n);
}

LONG CZyRegistry::QueryInfoKey(WCHAR* keyClass, DWORD* classChars, DWORD* subKeys, DWORD* maxSubKeyLen,
                               DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen, DWORD* maxValueLen,
                               DWORD* securityDescriptorSize, FILETIME* lastWriteTime) {
  if (LONG r = EnsureOpen(true)) return r;
  return RegQueryInfoKeyW(key_, keyClass, classChars, nullptr, subKeys, maxSubKeyLen, maxClassLen, values,
                          maxValueNameLen, maxValueLen, securityDescriptorSize, lastWriteTime);
}

LONG CZyRegistry::NotifyChange(BOOL watchSubtree, DWORD filter, HANDLE event, BOOL asynchronous) {
  if (LONG r = EnsureOpen(true)) return r;
  // With asynchronous FALSE this waits until a matching change happens.
  return RegNotifyChangeKeyValue(key_, watchSubtree, filter, event, asynchronous);
}

LONG CZyRegistry::SetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor) {
  if (LONG r = EnsureOpen(true)) return r;
  return RegSetKeySecurity(key_, info, descriptor);
}

LONG CZyRegistry::GetKeySecurity(SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor, DWORD* size) {
  if (LONG r = EnsureOpen(true)) return r;
  return RegGetKeySecurity(key_, info, descriptor, size);
}

LONG CZyRegistry::SaveKey(const WCHAR* file, const SECURITY_ATTRIBUTES* security) {
  if (key_ == nullptr || file == nullptr || *file == 0) return ERROR_INVALID_HANDLE;
  return RegSaveKeyW(key_, file, security);
}

// Only null selects the default name; an empty one is refused by the overload above.
LONG CZyRegistry::SaveKey(const WCHAR* file) { return SaveKey(file ? file : kDefaultHive, nullptr); }

LONG CZyRegistry::LoadKey(const WCHAR* file) {
  if (root_ == nullptr || path_.IsEmpty()) return ERROR_INVALID_HANDLE;
  // Does not open key_; the next call that opens on demand enters the loaded tree.
  return RegLoadKeyW(root_, path_.GetSafeText(), file ? file : kDefaultHive);
}

LONG CZyRegistry::UnloadKey() {
  if (root_ == nullptr || path_.IsEmpty()) return ERROR_INVALID_HANDLE;
  CloseRule();  // the loaded tree goes away with its key
  return RegUnLoadKeyW(root_, path_.GetSafeText());
}

LONG CZyRegistry::ReplaceKey(const WCHAR* newFile, const WCHAR* oldFile) {
  if (key_ == nullptr || newFile == nullptr || *newFile == 0) return ERROR_INVALID_HANDLE;
  return RegReplaceKeyW(key_, nullptr, newFile, oldFile);
}

LONG CZyRegistry::RestoreKey(const WCHAR* file) {
  if (key_ == nullptr || file == nullptr || *file == 0) return ERROR_INVALID_HANDLE;
  return RegRestoreKeyW(key_, file, 0);
}

CZyProductRegistry::CZyProductRegistry(bool open) : CZyRegistry(HKEY_LOCAL_MACHINE, kZyProductKey, false) {
  if (open) Open(true);
}
