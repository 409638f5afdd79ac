// The Reg* calls: handles over the store, Win32 buffer and size rules, the narrow (UTF-8) forms.
#include "platform/os/registry.h"

#include <cstring>
#include <unordered_map>

#include "platform/base/text.h"
#include "platform/os/internal/registry_internal.h"
#include "platform/os/internal/registry_store.h"

namespace zy {
namespace {

// Turns registry handles into a store and a numeric key id, then runs each registry call against
// that store. Opening or creating a key puts an entry in one process-wide, mutex-guarded table,
// and closing it takes the entry out; the four predefined roots have no entry and find the current
// store on each use. Most calls follow one path: ResolveKey, a store operation, then a copy into
// the caller's buffers by shared size rules. Text is UTF-16 inside, so the narrow calls convert on
// the way in and out around the same helpers. Key security is checked for shape here and kept by
// the store as raw access list bytes.
struct OpenKey {
  // Shared ownership ties the handle to the store it was opened in, even if the current root's
  // store is a different one later.
  std::shared_ptr<RegStore> store;
  int64_t id;
};

// Guards both the map and the counter, so take mu before touching either one.
struct KeyTable {
  std::mutex mu;
  std::unordered_map<uintptr_t, OpenKey> keys;
  // Grows by 4 with each handle, so the first ones are 0x1000, 0x1004 and 0x1008. A closed value
  // is not handed out again, which keeps a stale handle from reaching a newer key.
  uintptr_t next = 0x1000;
};

KeyTable& keyTable() {
  // Allocated once and never freed, so registry calls made by static destructors at process exit
  // still find a live table.
  static auto* t = new KeyTable;
  return *t;
}

// Gives 0 for anything but a predefined root. Callers use the result as a truth value, so the
// kRoot ids must stay nonzero.
int64_t RootId(HKEY key) {
  switch (reinterpret_cast<uintptr_t>(key)) {
    case 0x80000000u: return kRootClasses;
    case 0x80000001u: return kRootCurrentUser;
    case 0x80000002u: return kRootLocalMachine;
    case 0x80000003u: return kRootUsers;
    default: return 0;
  }
}

HKEY NewHandle(std::shared_ptr<RegStore> store, int64_t id) {
  KeyTable& t = keyTable();
  std::lock_guard<std::mutex> lock(t.mu);
  uintptr_t value = t.next;
  t.next += 4;
  t.keys.emplace(value, OpenKey{std::move(store), id});
  return reinterpret_cast<HKEY>(value);
}

// A null name becomes the empty string, which stands for the key itself as a subkey and for the
// default value as a value name.
std::u16string W(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }
std::u16string A(LPCSTR s) { return s ? ToU16(s) : std::u16string(); }

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Stored UTF-16LE text as UTF-8 bytes, for the narrow calls.
std::vector<uint8_t> NarrowData(DWORD type, const std::vector<uint8_t>& data) {
  // Binary and numeric types pass through byte for byte; converting them would damage the data.
  if (!IsText(type)) return data;
  // Two bytes make one unit, so an odd last byte is dropped. A stored terminator is converted like
  // any other character: the four bytes E9 00 00 00 (é and a zero) come out as the three bytes C3
  // A9 00.
  std::u16string w(data.size() / 2, u'\0');
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  std::string n = ToU8(w);
  return std::vector<uint8_t>(n.begin(), n.end());
}

// The reverse of NarrowData, used when a narrow call stores text. Null data gives an empty vector
// whatever the size says; RegSetValueExA has refused null data with a nonzero size before this.
std::vector<uint8_t> WideData(DWORD type, const BYTE* data, DWORD size) {
  if (!data) return {};
  if (!IsText(type)) return std::vector<uint8_t>(data, data + size);
  // The length is passed explicitly so that zeros inside the data, as between the strings of a
  // REG_MULTI_SZ, do not cut the text short.
  std::u16string w = ToU16(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<uint8_t> out(w.size() * 2);
  for (size_t i = 0; i < w.size(); ++i) {
    // Low byte first, the order NarrowData reads back.
    out[2 * i] = static_cast<uint8_t>(w[i] & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(w[i] >> 8);
  }
  return out;
}

// Copies a value out under the Win32 size rules.
LSTATUS CopyOut(const RegValue& v, const std::vector<uint8_t>& data, LPDWORD type, LPBYTE out, LPDWORD size) {
  // Checked before anything is written, so this failure leaves the type untouched too.
  if (out && !size) return ERROR_INVALID_PARAMETER;
  // Set before the size test, so a caller whose buffer is too small still learns the type.
  if (type) *type = v.type;
  if (!size) return ERROR_SUCCESS;
  DWORD need = static_cast<DWORD>(data.size());
  if (out == nullptr) {
    *size = need;
    return ERROR_SUCCESS;
  }
  // Nothing is copied in part. With 6 bytes of data and a 4-byte buffer, the size becomes 6, the
  // buffer stays as it was, and a second call with 6 bytes succeeds.
  if (*size < need) {
    *size = need;
    return ERROR_MORE_DATA;
  }
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (need) std::memcpy(out, data.data(), need);
  *size = need;
  return ERROR_SUCCESS;
}

// Copies a key, value or class name with its terminator. The count includes room for the
// terminator on entry but leaves it out on return: "Software" needs at least 9 and reports 8. When
// the buffer is too small, neither it nor the count is changed.
template <class Ch>
LSTATUS CopyName(const std::basic_string<Ch>& name, Ch* out, LPDWORD chars) {
  if (!chars) return ERROR_INVALID_PARAMETER;
  if (!out || *chars <= name.size()) return ERROR_MORE_DATA;
  std::memcpy(out, name.data(), name.size() * sizeof(Ch));
  out[name.size()] = 0;
  *chars = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

// Turns a handle into a store and key id for nearly every call here. Use the outputs only after
// ERROR_SUCCESS: an unknown handle leaves both as they were. It does not check that the key still
// exists in the store; that is left to the store call that follows.
DWORD ResolveKey(HKEY key, std::shared_ptr<RegStore>& store, int64_t& id) {
  if (int64_t root = RootId(key)) {
    DWORD err = ERROR_SUCCESS;
    // Looked up on each call rather than remembered, so a predefined root follows the current
    // machine root, while an opened key stays with its own store.
    store = RegStore::ForCurrentRoot(err);
    id = root;
    return err;
  }
  KeyTable& t = keyTable();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.keys.find(reinterpret_cast<uintptr_t>(key));
  if (it == t.keys.end()) return ERROR_INVALID_HANDLE;
  // Copied under the lock, so the caller's own reference keeps the store alive even if another
  // thread closes this handle right afterwards.
  store = it->second.store;
  id = it->second.id;
  return ERROR_SUCCESS;
}

// Shared by the wide and narrow open calls. Those accept options and an access mask but do not use
// them, so the handle carries no record of the rights asked for.
LSTATUS OpenKeyW(HKEY key, const std::u16string& sub, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<RegStore> store;
  int64_t base = 0, id = 0;
  if (DWORD e = ResolveKey(key, store, base)) return e;
  if (DWORD e = store->FindKey(base, sub, id)) return e;
  // A predefined root opened with no subkey gives the root handle itself back, as on Windows.
  *result = RootId(key) && id == base ? key : NewHandle(store, id);
  return ERROR_SUCCESS;
}

// Like OpenKeyW, but the store makes the key when it is missing and reports through created which
// case it was. The handle is made last, so a failed call leaves no table entry behind.
LSTATUS CreateKeyW(HKEY key, const std::u16string& sub, const std::u16string& keyClass, PHKEY result,
                   LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<RegStore> store;
  int64_t base = 0, id = 0;
  if (DWORD e = ResolveKey(key, store, base)) return e;
  bool created = false;
  if (DWORD e = store->CreateKey(base, sub, keyClass, id, created)) return e;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = RootId(key) && id == base ? key : NewHandle(store, id);
  return ERROR_SUCCESS;
}

std::u16string RegKeyPath(HKEY key) {
  std::shared_ptr<RegStore> store;
  int64_t id = 0;
  std::u16string path;
  // The order matters: after a failed ResolveKey the store may be null, and the short circuit
  // keeps KeyPath from being called on it. Either failure gives an empty path.
  if (ResolveKey(key, store, id) || store->KeyPath(id, path)) return {};
  return path;
}

// Both names go through the same folding as the root names below, so "Run" and "RUN" are equal.
bool RegNamesEqual(std::u16string_view a, std::u16string_view b) { return FoldName(a) == FoldName(b); }

RegStamp RegChangeStamp(HKEY key) {
  std::shared_ptr<RegStore> store;
  int64_t id = 0;
  DWORD err = ERROR_SUCCESS;
  // Roots bypass ResolveKey here because only this path passes the extra argument to
  // ForCurrentRoot.
  if (RootId(key)) store = RegStore::ForCurrentRoot(err, true);
  else err = ResolveKey(key, store, id);
  // Starts with store 0, which is invalid and equal to no stamp, not even itself. Any failure
  // therefore makes the caller read again instead of trusting old values.
  RegStamp stamp;
  if (err == ERROR_SUCCESS && store) store->Stamp(stamp.store, stamp.file, stamp.mark);
  return stamp;
}

// Matches whole names only, so a path such as "HKLM\Software" gives null.
HKEY RegRootByName(std::u16string_view name) {
  std::u16string n = FoldName(name);
  // The literals are in upper case, so the match relies on FoldName producing upper-case letters.
  if (n == u"HKEY_LOCAL_MACHINE" || n == u"HKLM") return HKEY_LOCAL_MACHINE;
  if (n == u"HKEY_CURRENT_USER" || n == u"HKCU") return HKEY_CURRENT_USER;
  if (n == u"HKEY_USERS" || n == u"HKU") return HKEY_USERS;
  if (n == u"HKEY_CLASSES_ROOT" || n == u"HKCR") return HKEY_CLASSES_ROOT;
  return nullptr;
}

}  // namespace zy

using zy::RegStore;
using zy::RegValue;

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
  return zy::OpenKeyW(key, zy::W(subKey), result);
}
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
  return zy::OpenKeyW(key, zy::A(subKey), result);
}
LSTATUS RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result) { return zy::OpenKeyW(key, zy::W(subKey), result); }
LSTATUS RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) { return zy::OpenKeyW(key, zy::A(subKey), result); }

// A descriptor given with the call becomes the access list of a key the call makes; a key that was
// there keeps its own. A list that cannot be set undoes the new key.
static LSTATUS CreateKeyWithSecurity(HKEY key, const std::u16string& sub, const std::u16string& keyClass,
                                     const SECURITY_ATTRIBUTES* attributes, PHKEY result, LPDWORD disposition) {
  // A local variable, because the caller's disposition pointer may be null while the steps below
  // must know whether the key is new.
  DWORD made = 0;
  LSTATUS e = zy::CreateKeyW(key, sub, keyClass, result, &made);
  if (e != ERROR_SUCCESS) return e;
  if (made == REG_CREATED_NEW_KEY && attributes != nullptr && attributes->lpSecurityDescriptor != nullptr) {
    e = RegSetKeySecurity(*result, DACL_SECURITY_INFORMATION, attributes->lpSecurityDescriptor);
    if (e != ERROR_SUCCESS) {
      // The handle is closed and cleared before the key is deleted, so the caller is not left with
      // a handle to a key that is gone. The disposition is not written on this path.
      RegCloseKey(*result);
      *result = nullptr;
      RegDeleteKeyW(key, sub.c_str());
      return e;
    }
  }
  if (disposition) *disposition = made;
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR keyClass, DWORD, REGSAM,
                        const SECURITY_ATTRIBUTES* attributes, PHKEY result, LPDWORD disposition) {
  return CreateKeyWithSecurity(key, zy::W(subKey), zy::W(keyClass), attributes, result, disposition);
}
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR keyClass, DWORD, REGSAM,
                        const SECURITY_ATTRIBUTES* attributes, PHKEY result, LPDWORD disposition) {
  return CreateKeyWithSecurity(key, zy::A(subKey), zy::A(keyClass), attributes, result, disposition);
}
// The short forms pass no class, security or disposition, so they go straight to CreateKeyW.
LSTATUS RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result) {
  return zy::CreateKeyW(key, zy::W(subKey), u"", result, nullptr);
}
LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  return zy::CreateKeyW(key, zy::A(subKey), u"", result, nullptr);
}

LSTATUS RegCloseKey(HKEY key) {
  // Roots have no table entry; closing one succeeds any number of times, whereas a second close of
  // an opened key gives ERROR_INVALID_HANDLE.
  if (zy::RootId(key)) return ERROR_SUCCESS;
  // Declared outside the locked block so that the store reference is dropped after the mutex is
  // released. If it is the last one, the store's destruction does not hold up other threads'
  // handle lookups.
  zy::OpenKey gone;
  {
    auto& t = zy::keyTable();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.keys.find(reinterpret_cast<uintptr_t>(key));
    if (it == t.keys.end()) return ERROR_INVALID_HANDLE;
    gone = std::move(it->second);
    t.keys.erase(it);
  }
  // Runs with the table unlocked, since std::mutex is not recursive and the callee must remain
  // free to look up handles.
  zy::SignalWatchesOf(key);  // as on Windows, closing the key ends its notifications with a signal
  return ERROR_SUCCESS;
}

LSTATUS RegFlushKey(HKEY key) {
  std::shared_ptr<RegStore> store;
  int64_t id = 0;
  if (DWORD e = zy::ResolveKey(key, store, id)) return e;
  if (DWORD e = store->CheckKey(id)) return e;
  // Takes no key id: flushing one key checkpoints the whole store.
  return store->Checkpoint();
}

static LSTATUS DeleteKeyImpl(HKEY key, const std::u16string& sub) {
  std::shared_ptr<RegStore> store;
  int64_t base = 0;
  if (DWORD e = zy::ResolveKey(key, store, base)) return e;
  return store->DeleteKey(base, sub);
}
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  // Null is refused here, unlike in RegDeleteTreeW, while an empty string goes through and names
  // the key itself. The test must come first, because a std::u16string cannot be built from a null
  // pointer.
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return DeleteKeyImpl(key, subKey);
}
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return DeleteKeyImpl(key, zy::A(subKey));
}

// A null sub and an empty one end the same way: the key is emptied but stays.
static LSTATUS DeleteTreeImpl(HKEY key, const std::u16string* sub) {
  std::shared_ptr<RegStore> store;
  int64_t base = 0, id = 0;
  if (DWORD e = zy::ResolveKey(key, store, base)) return e;
  if (!sub) return store->DeleteTree(base, true);
  if (DWORD e = store->FindKey(base, *sub, id)) return e;
  // The flag tells the store to keep the top key. A path that leads back to the base keeps it; a
  // real subkey such as "A" has another id and is removed with its contents.
  return store->DeleteTree(id, id == base);
}
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  if (!subKey) return DeleteTreeImpl(key, nullptr);
  std::u16string s(subKey);
  return DeleteTreeImpl(key, &s);
}
LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey) {
  if (!subKey) return DeleteTreeImpl(key, nullptr);
  std::u16string s = zy::ToU16(subKey);
  return DeleteTreeImpl(key, &s);
}

// The narrow form converts before CopyOut, so the size it checks and reports counts UTF-8 bytes,
// not the stored UTF-16 bytes.
static LSTATUS QueryValue(HKEY key, const std::u16string& name, LPDWORD type, LPBYTE data, LPDWORD size,
                          bool narrow) {
  std::shared_ptr<RegStore> store;
  int64_t id = 0;
  if (DWORD e = zy::ResolveKey(key, store, id)) return e;
  RegValue v;
  if (DWORD e = store->GetValue(id, name, v)) return e;
  return zy::CopyOut(v, narrow ? zy::NarrowData(v.type, v.data) : v.data, type, data, size);
}
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  return QueryValue(key, zy::W(name), type, data, size, false);
}
LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  return QueryValue(key, zy::A(name), type, data, size, true);
}

static LSTATUS SetValue(HKEY key, const std::u16string& name, DWORD type, const std::vector<uint8_t>& data) {
  std::shared_ptr<RegStore> store;
  int64_t id = 0;
  if (DWORD e = zy::ResolveKey(key, store, id)) return e;
  // Counts UTF-16 units after conversion, so wide and narrow callers share one limit: 16383 passes
  // and 16384 fails.
  if (name.size() > 16383) return ERROR_INVALID_PARAMETER;
  return store->SetValue(id, name, type, data.data(), data.size());
}
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  // Null data is accepted only with size 0, which stores an empty value.
  if (!data && size) return ERROR_NOACCESS;
  // Wide data is stored exactly as given, even for text types; no terminator is added.
  return SetValue(key, zy::W(name), type, data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>());
}
LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (!data && size) return ERROR_NOACCESS;
  return SetValue(key, zy::A(name), type, zy::WideData(type, data, size));
}

static LSTATUS DeleteValue(HKEY key, const std::u16string& name) {
  std::shared_ptr<RegStore> store;
  int64_t id = 0;
  if (DWORD e = zy::ResolveKey(key, store, id)) return e;
  return store->DeleteValue(id, name);
}
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) { return DeleteValue(key, zy::W(name)); }
LSTATUS RegDeleteValueA(HKEY key, LPCSTR name) { return DeleteValue(key, zy::A(name)); }

// Keeps no position between calls; the caller drives the enumeration through index. The name is
// written before the class, so a class buffer that is too small fails the call with the name
// already filled in.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD, LPWSTR keyClass,
                      LPDWORD classChars, FILETIME* lastWriteTime) {
  std::shared_ptr<RegStore> store;
  int64_t id = 0, mtime = 0;
  if (DWORD e = zy::ResolveKey(key, store, id)) return e;
  std::u16string n, c;
  if (DWORD e = store->EnumKey(id, index, n, c, mtime)) return e;
  if (LSTATUS e = zy::CopyName(n, name, nameChars)) return e;
  // The class is optional and is copied only when both its buffer and its count are given.
  if (keyClass && classChars) {
    if (LSTATUS e = zy::CopyName(c, keyClass, classChars)) return e;
  }
  if (lastWriteTime) {
    // Splits the 64-bit time into halves without converting it, so the store must supply FILETIME
    // units. For example, 0x01D9000012345678 gives low 0x12345678 and high 0x01D90000.
    lastWriteTime->dwLowDateTime = static_cast<DWORD>(mtime);
    lastWriteTime->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(mtime) >> 32);
  }
  return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD, LPSTR keyClass,
                      LPDWORD classChars, FILETIME* lastWriteTime) {
  std::shared_ptr<RegStore> store;
  int64_t id = 0, mtime = 0;
  if (DWORD e = zy::ResolveKey(key, store, id)) return e;
  std::u16string n, c;
  if (DWORD e = store->EnumKey(id, index, n, c, mtime)) return e;
  // Converted before the size check, so counts are UTF-8 bytes: a key named "é" needs room for 3
  // and reports 2.
  if (LSTATUS e = zy::CopyName(zy::ToU8(n), name, nameChars)) return e;
  if (keyClass && classChars) {
    if (LSTATUS e = zy::CopyName(zy::ToU8(c), keyClass, classChars)) return e;
  }
  if (lastWriteTime) {
    lastWriteTime->dwLowDateTime = static_cast<DWORD>(mtime);
    lastWriteTime->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(mtime) >> 32);
  }
  return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameChars) {
  // The count is a by-value parameter, so the length written back is lost and the caller has to
  // rely on the terminator.
  return RegEnumKeyExW(key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
  std::shared_ptr<RegStore> store;
  int64_t id = 0;
  if (DWORD e = zy::ResolveKey(key, store, id)) return e;
  RegValue v;
  if (DWORD e = store->EnumValue(id, index, v)) return e;
  // The name and its count are required, while type and data are optional. ERROR_MORE_DATA can
  // come from either copy: if the name did not fit, dataSize is unchanged; if the data did not
  // fit, the name is already written and dataSize holds the size needed.
  if (LSTATUS e = zy::CopyName(v.name, name, nameChars)) return e;
  return zy::CopyOut(v, v.data, type, data, dataSize);
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
  std::shared_ptr<RegStore> store;
  int64_t id = 0;
  if (DWORD e = zy::ResolveKey(key, store, id)) return e;
  RegValue v;
  if (DWORD e = store->EnumValue(id, index, v)) return e;
  if (LSTATUS e = zy::CopyName(zy::ToU8(v.name), name, nameChars)) return e;
  return zy::CopyOut(v, zy::NarrowData(v.type, v.data), type, data, dataSize);
}

static LSTATUS QueryInfo(HKEY key, zy::RegKeyInfo& info) {
  std::shared_ptr<RegStore> store;
  int64_t id = 0;
  if (DWORD e = zy::ResolveKey(key, store, id)) return e;
  if (DWORD e = store->Info(id, info)) return e;
  DWORD sd = 0;
  // Called without a buffer just to learn the size, so ERROR_INSUFFICIENT_BUFFER is the expected
  // answer and anything else is passed on as a failure. A key with no stored list reports 28: a
  // 20-byte descriptor and an 8-byte empty list.
  LSTATUS e = RegGetKeySecurity(key, 7, nullptr, &sd);
  if (e != ERROR_INSUFFICIENT_BUFFER) return e;
  info.securitySize = sd;
  return ERROR_SUCCESS;
}

// Each output may be null on its own, so callers ask only for what they need.
static void FillInfo(const zy::RegKeyInfo& info, LPDWORD subKeys, LPDWORD maxSubKeyLen, LPDWORD maxClassLen,
                     LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen, LPDWORD sdSize,
                     FILETIME* lastWriteTime) {
  if (subKeys) *subKeys = info.subKeys;
  if (maxSubKeyLen) *maxSubKeyLen = info.maxSubKeyLen;
  if (maxClassLen) *maxClassLen = info.maxClassLen;
  if (values) *values = info.values;
  if (maxValueNameLen) *maxValueNameLen = info.maxValueNameLen;
  if (maxValueLen) *maxValueLen = info.maxValueLen;
  if (sdSize) *sdSize = info.securitySize;
  if (lastWriteTime) {
    lastWriteTime->dwLowDateTime = static_cast<DWORD>(info.lastWrite);
    lastWriteTime->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(info.lastWrite) >> 32);
  }
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classChars, LPDWORD, LPDWORD subKeys,
                         LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                         LPDWORD maxValueLen, LPDWORD sdSize, FILETIME* lastWriteTime) {
  zy::RegKeyInfo info;
  if (LSTATUS e = QueryInfo(key, info)) return e;
  // With a count but no buffer, the class length is reported without its terminator: "Shell" gives
  // 5, and the next call needs room for 6. A buffer that is too small ends the call before
  // FillInfo writes the other outputs.
  if (keyClass && classChars) {
    if (LSTATUS e = zy::CopyName(info.keyClass, keyClass, classChars)) return e;
  } else if (classChars) {
    *classChars = static_cast<DWORD>(info.keyClass.size());
  }
  FillInfo(info, subKeys, maxSubKeyLen, maxClassLen, values, maxValueNameLen, maxValueLen, sdSize, lastWriteTime);
  return ERROR_SUCCESS;
}

LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classChars, LPDWORD, LPDWORD subKeys,
                         LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                         LPDWORD maxValueLen, LPDWORD sdSize, FILETIME* lastWriteTime) {
  zy::RegKeyInfo info;
  if (LSTATUS e = QueryInfo(key, info)) return e;
  std::string cls = zy::ToU8(info.keyClass);
  if (keyClass && classChars) {
    if (LSTATUS e = zy::CopyName(cls, keyClass, classChars)) return e;
  } else if (classChars) {
    *classChars = static_cast<DWORD>(cls.size());
  }
  FillInfo(info, subKeys, maxSubKeyLen, maxClassLen, values, maxValueNameLen, maxValueLen, sdSize, lastWriteTime);
  return ERROR_SUCCESS;
}

LSTATUS RegConnectRegistryW(LPCWSTR machineName, HKEY key, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  // Only predefined roots can be connected. The same value is handed back with no table entry, so
  // closing the result does nothing.
  if (!zy::RootId(key)) return ERROR_INVALID_HANDLE;
  if (machineName && *machineName && !zy::IsLocalMachineName(machineName)) return ERROR_BAD_NETPATH;
  *result = key;
  return ERROR_SUCCESS;
}

LSTATUS RegConnectRegistryA(LPCSTR machineName, HKEY key, PHKEY result) {
  // Null is passed on as null, since it means the local machine and is not text to convert.
  if (!machineName) return RegConnectRegistryW(nullptr, key, result);
  std::u16string w = zy::ToU16(machineName);
  return RegConnectRegistryW(w.c_str(), key, result);
}

namespace zy {
namespace {

// An access list whose entries all lie inside its AclSize, as stored or handed in.
bool ValidAcl(const uint8_t* p, size_t n) {
  if (n < sizeof(ACL)) return false;
  ACL head;
  // Copied into a local struct because the bytes may not be aligned for direct access; the entry
  // headers below are treated the same way.
  std::memcpy(&head, p, sizeof head);
  // Bytes after AclSize are allowed, but the entries are measured against AclSize and not against
  // n.
  if (head.AclSize < sizeof(ACL) || head.AclSize > n) return false;
  size_t at = sizeof(ACL);
  for (WORD i = 0; i < head.AceCount; ++i) {
    // The header must fit before it is read. Since at never passes AclSize, this keeps each read
    // inside the list.
    if (at + sizeof(ACE_HEADER) > head.AclSize) return false;
    ACE_HEADER h;
    std::memcpy(&h, p + at, sizeof h);
    // The minimum of 8 also guarantees that each step moves forward.
    if (h.AceSize < 8 || at + h.AceSize > head.AclSize) return false;
    if (h.AceSize >= 10) {  // an allowed or denied entry: mask, then a SID that must fit
      // The SID starts 8 bytes into the entry and its second byte counts the 4-byte
      // sub-authorities, hence offset 9 and the need for at least 10 bytes. A count of 1 gives a
      // 12-byte SID, so the entry must have 20 bytes or more.
      size_t sidLen = 8u + 4u * p[at + 9];
      if (8 + sidLen > h.AceSize) return false;
    }
    at += h.AceSize;
  }
  return true;
}

}  // namespace
}  // namespace zy

LSTATUS RegSetKeySecurity(HKEY key, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor) {
  std::shared_ptr<RegStore> store;
  int64_t id = 0;
  if (DWORD e = zy::ResolveKey(key, store, id)) return e;
  // Comes before the early successes below, so a key that fails the check is reported even when
  // there is nothing to set.
  if (DWORD e = store->CheckKey(id)) return e;
  if (!(info & DACL_SECURITY_INFORMATION)) return ERROR_SUCCESS;  // owner and group are not kept
  if (!descriptor) return ERROR_SUCCESS;  // nothing to set
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return ERROR_INVALID_SECURITY_DESCR;
  // Three cases reach the store: a present but null list as zero bytes, an absent list as a bare
  // 8-byte header, and a real list as its own bytes. Zero bytes and the bare header mean opposite
  // things, open to everyone and open to no one, so they must not be merged.
  std::vector<uint8_t> bytes;  // empty: no list (everyone may)
  if (present && dacl) {
    auto* p = reinterpret_cast<const uint8_t*>(dacl);
    if (!zy::ValidAcl(p, dacl->AclSize)) return ERROR_INVALID_ACL;
    bytes.assign(p, p + dacl->AclSize);
  } else if (!present) {
    bytes = {ACL_REVISION, 0, 8, 0, 0, 0, 0, 0};  // not present: an empty list, as a new key has
  }
  return store->SetSecurity(id, bytes);
}

// The information mask is not used: the result is the access list whatever was asked for. As in
// CopyOut, a missing or small buffer gets the needed size back, but here the code is
// ERROR_INSUFFICIENT_BUFFER.
LSTATUS RegGetKeySecurity(HKEY key, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR descriptor, LPDWORD size) {
  std::shared_ptr<RegStore> store;
  int64_t id = 0;
  if (DWORD e = zy::ResolveKey(key, store, id)) return e;
  if (DWORD e = store->CheckKey(id)) return e;
  if (!size) return ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> dacl;
  // Separates a key that never had a list from one stored with zero bytes; dacl alone would be
  // empty in both cases.
  bool stored = false;
  if (DWORD e = store->GetSecurity(id, dacl, stored)) return e;
  if (!stored) dacl = {ACL_REVISION, 0, 8, 0, 0, 0, 0, 0};  // an empty list, present
  // Stored bytes are checked again on reading, so a damaged list is reported and not handed to
  // code that would walk its entries.
  if (!dacl.empty() && !zy::ValidAcl(dacl.data(), dacl.size())) return ERROR_REGISTRY_CORRUPT;
  DWORD need = static_cast<DWORD>(sizeof(SECURITY_DESCRIPTOR_RELATIVE) + dacl.size());
  if (!descriptor || *size < need) {
    *size = need;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  // Self-relative, revision 1, no owner or group, the list present (offset 0 for a NULL list).
  auto* p = static_cast<uint8_t*>(descriptor);
  std::memset(p, 0, need);
  // The list follows directly after the 20-byte head, so its offset is 20. A null list keeps the
  // present flag with offset 0, and the whole descriptor is then just 20 bytes.
  SECURITY_DESCRIPTOR_RELATIVE head{SECURITY_DESCRIPTOR_REVISION, 0,
                                    static_cast<WORD>(SE_SELF_RELATIVE | SE_DACL_PRESENT), 0, 0, 0,
                                    dacl.empty() ? 0u : static_cast<DWORD>(sizeof head)};
  std::memcpy(p, &head, sizeof head);
  if (!dacl.empty()) std::memcpy(p + sizeof head, dacl.data(), dacl.size());
  *size = need;
  return ERROR_SUCCESS;
}
