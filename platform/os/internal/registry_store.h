// Inside the registry: the SQLite store behind the Reg* calls. One per database file and process;
// every call takes the store's lock and returns a Win32 error code.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"

namespace zy {

// Root key ids, fixed in every store.
constexpr int64_t kRootClasses = 1, kRootCurrentUser = 2, kRootLocalMachine = 3, kRootUsers = 4;

struct RegValue {
  std::u16string name;
  DWORD type = 0;
  std::vector<uint8_t> data;
};

struct RegKeyInfo {
  std::u16string keyClass;
  DWORD subKeys = 0, maxSubKeyLen = 0, maxClassLen = 0;
  DWORD values = 0, maxValueNameLen = 0, maxValueLen = 0;
  int64_t lastWrite = 0;  // FILETIME units
  DWORD securitySize = 0;  // the bytes RegGetKeySecurity gives
};

struct RegVersions {
  bool exists = false;
  int64_t names = 0, values = 0, treeNames = 0, treeValues = 0;
};

class RegGeneration;
class RegReadCache;

// Upper-case form of a name for case-insensitive lookup and ordering.
std::u16string FoldName(std::u16string_view name);

class RegStore {
 public:
  // The store of the current machine root, opened (and created) on first use. On failure returns null
  // with a Win32 code in `err` and the reason in RegistryErrorText().
  // With `recentLookServes`, a store whose file was looked at lately (kLookAgainAfter) serves
  // without a look now: for change stamps, which writes through a store move at once anyway.
  static std::shared_ptr<RegStore> ForCurrentRoot(DWORD& err, bool recentLookServes = false);
  static constexpr std::chrono::milliseconds kLookAgainAfter{10};
  // A store by file path. Without `mayCreate` a missing file is ERROR_FILE_NOT_FOUND, quietly.
  static std::shared_ptr<RegStore> ForPath(const std::string& path, DWORD& err, bool mayCreate = true);

  ~RegStore();
  const std::string& path() const { return path_; }

  DWORD FindKey(int64_t base, std::u16string_view subPath, int64_t& id);
  DWORD CreateKey(int64_t base, std::u16string_view subPath, std::u16string_view keyClass, int64_t& id,
                  bool& created);
  DWORD DeleteKey(int64_t base, std::u16string_view subPath);  // no subkeys allowed
  DWORD DeleteTree(int64_t id, bool keepKey);
  DWORD CheckKey(int64_t id);
  DWORD KeyPath(int64_t id, std::u16string& path);

  DWORD GetValue(int64_t key, std::u16string_view name, RegValue& out);
  DWORD SetValue(int64_t key, std::u16string_view name, DWORD type, const uint8_t* data, size_t size);
  DWORD DeleteValue(int64_t key, std::u16string_view name);

  DWORD EnumKey(int64_t key, DWORD index, std::u16string& name, std::u16string& keyClass, int64_t& lastWrite);
  DWORD EnumValue(int64_t key, DWORD index, RegValue& out);
  DWORD Info(int64_t key, RegKeyInfo& info);
  DWORD Versions(int64_t key, RegVersions& v);
  // The key's access list as set by RegSetKeySecurity; `present` false when none was ever set.
  DWORD GetSecurity(int64_t key, std::vector<uint8_t>& dacl, bool& present);
  DWORD SetSecurity(int64_t key, const std::vector<uint8_t>& dacl);
  DWORD Checkpoint();
  // The store's part of a RegStamp: this open store, its file as ForPath last saw it, its change mark.
  void Stamp(uint64_t& store, uint64_t& file, uint64_t& mark) const;

 private:
  RegStore();
  static std::shared_ptr<RegStore> Open(const std::string& path, DWORD& err);
  static std::shared_ptr<RegStore> ForPathChecked(const std::string& path, DWORD& err, bool mayCreate);
  static std::shared_ptr<RegStore> LookedAtLately(const std::string& path);
  DWORD Fail(int rc, const char* what);
  DWORD FindLocked(int64_t base, std::u16string_view subPath, int64_t& id);
  DWORD CheckLocked(int64_t id);
  bool Touch(int64_t key, bool names);  // bumps change counters on the key and its ancestors
  DWORD DeleteTreeLocked(int64_t id);
  // The store file as ForPath last saw it; a change made in place (not through a store) empties the cache.
  void SeenFile(const struct stat& st);

  std::mutex mu_;
  sqlite3* db_ = nullptr;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  int64_t size_ = -1, mtime_ = -1;  // guarded by StoreCache::mu
  std::chrono::steady_clock::time_point lookedAt_{};  // the last look at the file; guarded by StoreCache::mu
  uint64_t serial_ = 0;  // set once at open, unique in the process
  std::atomic<uint64_t> fileSeen_{1};  // moves when ForPath finds the file changed outside a store
  std::unique_ptr<RegGeneration> gen_;  // set once at open
  std::unique_ptr<RegReadCache> cache_;  // guarded by mu_
  friend struct StoreCache;
};

void SetRegistryError(std::string text);

}  // namespace zy
