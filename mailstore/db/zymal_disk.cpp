/*
 * Measures how full a disk is against a configured percentage and reports whether that mark is
 * reached. IsStoreAboveDiskThreshold resolves a store name to its attachment folder with one
 * query, then passes the folder to IsDiskAboveThreshold, which reads the disk's size and the
 * setting. The answer is computed afresh on each call. Only the time of the last event is shared,
 * under one mutex, so the limit on events covers all disks of the process together.
 */
#include "mailstore/db/zymal_disk.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>

#include "mailstore/zymal_config.h"
#include "mailstore/db/zymal_db.h"
#include "mailstore/zymal_log.h"
#include "mailstore/zymal_variant.h"
#include "platform/base/text.h"
#include "platform/os/disk_space.h"
#include "mailstore/zymal_events.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalDisk";
constexpr auto kEventInterval = std::chrono::milliseconds(300000);

struct LastEvent {
  std::mutex lock;
  std::optional<std::chrono::steady_clock::time_point> at;
};
// Allocated once and never deleted, so the mutex stays usable by threads that still run while
// statics are destroyed at exit.
LastEvent& Last() {
  static LastEvent* const last = new LastEvent;
  return *last;
}

// Keeps the low 16 bits of the last error: ERROR_PATH_NOT_FOUND (3) becomes 0x80040003. Call it
// before anything else can change the last error.
HRESULT SystemFailure() { return static_cast<HRESULT>(0x80040000u | (GetLastError() & 0xFFFF)); }

}  // namespace

HRESULT IsDiskAboveThreshold(LONG flag, const WCHAR* path, bool* above) {
  CZyMalEntryExit scope(zy::mal::kFlagInner, static_cast<uintptr_t>(0), u"IsDiskAboveThreshold", u"(%s)",
                        path != nullptr ? path : u"<NULL>");
  if (path == nullptr || above == nullptr) return E_INVALIDARG;
  *above = false;
  // The disk of the folder that holds the path (a path ending in a separator is that folder).
  std::u16string directory;
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(zy::ToU8(path)), ec);
  if (ec || *path == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    const HRESULT hr = SystemFailure();
    ZYMAL_ERROR(flag, hr, u"GetFullPathName(%s) failed", path);
    return hr;
  }
  const std::string text = full.string();
  directory = zy::ToU16(text.back() == '/' ? text : full.parent_path().string());
  // The percentage below uses the disk's whole free space, not the share available to the calling
  // account.
  ULARGE_INTEGER available{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(directory.c_str(), &available, &total, &free)) {
    const HRESULT hr = SystemFailure();
    ZYMAL_ERROR(flag, hr, u"GetDiskFreeSpaceEx(%s) failed", directory.c_str());
    return hr;
  }
  // A zero size would divide by zero below.
  if (total.QuadPart == 0) {
    SetLastError(ERROR_INVALID_DATA);
    const HRESULT hr = SystemFailure();
    ZYMAL_ERROR(flag, hr, u"IsDiskAboveThreshold Total Disk size is invalid");
    return hr;
  }
  LONG threshold = 0;
  HRESULT hr = CZyMalConfig(flag).GetDiskThreshold(threshold);
  if (FAILED(hr)) {
    ZYMAL_ERROR(zy::mal::kFlagAlways, hr, u"GetDiskThreshold failed");
    return hr;
  }
  // 128-bit arithmetic: a disk's byte count times 100 does not overflow.
  const auto percentFree = static_cast<LONG>(static_cast<unsigned __int128>(free.QuadPart) * 100 / total.QuadPart);
  *above = percentFree <= 100 - threshold;
  // With a threshold of 90, 95 free of 1000 bytes rounds down to 9, and 9 <= 10 is above; 110 free
  // gives 11, which is not.
  if (*above) {
    LastEvent& last = Last();
    std::lock_guard<std::mutex> hold(last.lock);
    const auto now = std::chrono::steady_clock::now();
    // An empty time means no event yet, so the first one is logged. The lock is held from test to
    // logging, so two threads cannot both pass.
    if (!last.at || now - *last.at > kEventInterval) {
      last.at = now;
      zy::mal::LogEvent(zy::mal::kEventError, zy::mal::kEventDiskAboveThreshold, {directory, zy::ToU16(std::to_string(100 - percentFree)), zy::ToU16(std::to_string(threshold))});
    }
  }
  return S_OK;
}

HRESULT IsStoreAboveDiskThreshold(LONG flag, const WCHAR* store, bool* above) {
  CZyMalEntryExit scope(zy::mal::kFlagInner, static_cast<uintptr_t>(0), u"IsStoreAboveDiskThreshold", u"(%s)",
                        store != nullptr ? store : u"<NULL>");
  if (above == nullptr) return E_INVALIDARG;
  *above = false;
  if (store == nullptr || *store == 0) return E_INVALIDARG;
  bool backend = false;
  // Elsewhere than on a backend, or when the role cannot be read, the answer is S_OK with false
  // and no disk is measured.
  if (FAILED(IsBackendServer(backend)) || !backend) return S_OK;
  for (const WCHAR* p = store; *p != 0; ++p) {
    if (*p == u' ' || *p == u'\'' || *p == u'-') {
      ZYMAL_ERROR(flag, E_INVALIDARG, u"IsStoreAboveDiskThreshold passed invalid store(%s)", store);
      return E_INVALIDARG;
    }
  }
  // A closing bracket is doubled so the name stays one bracketed identifier: "a]b" becomes [a]]b].
  std::u16string quoted;
  for (const WCHAR* p = store; *p != 0; ++p) quoted += *p == u']' ? std::u16string(u"]]") : std::u16string(1, *p);
  const std::u16string sql = u"SELECT Value FROM [" + quoted + u"].dbo.vw_Parameter WHERE Name = (?)";
  CQeVariant name(u"MailAttachDir");
  CQeVariant folder;
  HRESULT hr;
  // The constructor throws its HRESULT when the directory lookup fails; catching it here sends it
  // through the same logging as a failed query.
  try {
    CZyMalDb directory(flag);
    hr = directory.DoAdHocOne(sql.c_str(), zy::mal::Params({&name}), u"Value", &folder);
  } catch (HRESULT thrown) {
    hr = thrown;
  }
  if (FAILED(hr)) {
    ZYMAL_ERROR(flag, hr, u"DoAdHocOne(%s) failed", sql.c_str());
    return hr;
  }
  if (!zy::mal::IsString(folder)) return E_UNEXPECTED;
  return IsDiskAboveThreshold(flag, folder.bstrVal, above);
}
