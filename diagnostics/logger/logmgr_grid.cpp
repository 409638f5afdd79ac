// Component handles and the diagnostic grid: one 32-bit flag mask per component, loaded from the
// subkeys of the grid key ("Flags", else "DefaultFlags"). A handle is the index of its component.
//
// Entries change only under the grid lock held exclusive; each change then publishes a fresh copy of
// the masks, which the flag test reads without a lock. Old copies stay until the engine ends (a
// reader may still hold one), which costs a few bytes per grid load.
#include "platform/base/wcstr.h"
#include "platform/base/text.h"
#include "diagnostics/logger/logger_registry.h"
#include "diagnostics/logger/qelogmgr.h"
#include "diagnostics/result_codes_named.h"

namespace {

HRESULT FromWin32(LONG e) { return e > 0 ? static_cast<HRESULT>(0x80070000u | (static_cast<DWORD>(e) & 0xFFFF)) : e; }

}  // namespace

LONG CQeLogMgr::FindComponent(const WCHAR* name) const {
  for (size_t i = 0; i < grid_.size(); ++i) {
    if (zy::WcsICmp(grid_[i]->name.GetSafeText(), name) == 0) return static_cast<LONG>(i);
  }
  return -1;
}

LONG CQeLogMgr::FindComponent(const MaskSnapshot& grid, const WCHAR* name) {
  for (size_t i = 0; i < grid.keys.size(); ++i) {
    if (zy::WcsICmp(grid.keys[i].c_str(), name) == 0) return static_cast<LONG>(i);
  }
  return -1;
}

void CQeLogMgr::PublishMasks() {
  auto snapshot = std::make_unique<MaskSnapshot>();
  snapshot->masks.reserve(grid_.size());
  snapshot->names.reserve(grid_.size());
  snapshot->keys.reserve(grid_.size());
  for (const auto& entry : grid_) {
    snapshot->masks.push_back(entry->mask);
    snapshot->names.push_back(entry->nameAnsi);
    snapshot->keys.emplace_back(entry->name.GetSafeText());
  }
  masks_.store(snapshot.get(), std::memory_order_release);
  maskSnapshots_.push_back(std::move(snapshot));
}

HRESULT CQeLogMgr::GetDiagnosticHandle(const WCHAR* componentName, LONG* handle, BOOL create) {
  if (handle == nullptr) return E_INVALIDARG;
  *handle = QE_DIAG_HANDLE_UNKNOWN;
  if (componentName == nullptr) return E_LOGMGR_NAMENOTFOUND;
  try {
    // The published grid answers without the lock (every library asks before each line it might
    // write, and mostly for a component the grid does not list); only an addition takes the lock.
    if (const MaskSnapshot* grid = masks_.load(std::memory_order_acquire)) {
      const LONG found = FindComponent(*grid, componentName);
      if (found >= 0) {
        *handle = found;
        return S_OK;
      }
      if (!create) return E_LOGMGR_NAMENOTFOUND;
    }
    {
      CQeReadWriteGuard shared(&gridLock_, FALSE);
      const LONG found = FindComponent(componentName);
      if (found >= 0) {
        *handle = found;
        return S_OK;
      }
    }
    if (!create) return E_LOGMGR_NAMENOTFOUND;
    CQeReadWriteGuard exclusive(&gridLock_, TRUE);
    auto entry = std::make_unique<GridEntry>();
    entry->name = componentName;
    entry->nameAnsi = zy::ToU8(componentName);
    grid_.push_back(std::move(entry));
    PublishMasks();
    const LONG found = FindComponent(componentName);
    if (found < 0) return E_LOGMGR_NAMENOTFOUND;
    *handle = found;
    return S_OK;
  } catch (...) {
    return E_LOGMGR_FATAL;
  }
}

HRESULT CQeLogMgr::GetDiagnosticFlagEnabled(LONG handle, LONG flag, int* enabled) {
  if (enabled == nullptr) return E_INVALIDARG;
  *enabled = 0;
  if (handle == QE_DIAG_HANDLE_UNKNOWN) return S_OK;
  if (handle == QE_DIAG_ALWAYS || flag == QE_DIAG_ALWAYS) {
    *enabled = 1;
    return S_OK;
  }
  const MaskSnapshot* masks = masks_.load(std::memory_order_acquire);
  if (masks == nullptr || masks->masks.empty()) return S_OK;
  if (handle < 0 || static_cast<size_t>(handle) >= masks->masks.size() || flag < 0 || flag >= 32)
    return E_LOGMGR_INVALIDHANDLE;
  *enabled = (masks->masks[handle] >> flag) & 1;
  return S_OK;
}

BOOL CQeLogMgr::IsDiagnosticFlagEnabled(LONG handle, LONG flag) {
  int enabled = 0;
  return SUCCEEDED(GetDiagnosticFlagEnabled(handle, flag, &enabled)) && enabled ? TRUE : FALSE;
}

HRESULT CQeLogMgr::FetchDiagnosticGrid(const WCHAR* keyPath, BSTR* failedComponent) {
  return LoadGrid(keyPath == nullptr ? qelog::kGridKey : keyPath, failedComponent);
}

HRESULT CQeLogMgr::ReloadGrid() {
  std::u16string path;
  {
    CQeReadWriteGuard shared(&gridLock_, FALSE);
    path = gridKeyPath_.GetSafeText();
  }
  return LoadGrid(path.c_str(), nullptr);
}

HRESULT CQeLogMgr::LoadGrid(const WCHAR* keyPath, BSTR* failedComponent) {
  if (keyPath == nullptr || *keyPath == 0) return E_INVALIDARG;
  try {
    CQeReadWriteGuard exclusive(&gridLock_, TRUE);
    grid_.clear();
    HRESULT enumError = S_OK, readError = S_OK;
    std::u16string failed;
    qelog::RegKey key;
    if (key.Create(keyPath) == ERROR_SUCCESS) {
      DWORD subkeys = 0;
      if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        subkeys = 0;
      }
      for (DWORD i = 0; i < subkeys; ++i) grid_.push_back(std::make_unique<GridEntry>());
      for (DWORD i = 0; i < subkeys; ++i) {
        WCHAR name[256];
        DWORD chars = 256;
        const LONG rc = RegEnumKeyExW(key.Get(), i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
          enumError = FromWin32(rc);
          break;
        }
        GridEntry& entry = *grid_[i];
        entry.name = name;
        entry.nameAnsi = zy::ToU8(name);
        qelog::RegKey component;
        LONG readRc = component.Open(name, key.Get());
        DWORD mask = 0;
        if (readRc == ERROR_SUCCESS) readRc = component.ReadBytes(u"Flags", &mask, sizeof mask);
        if (readRc != ERROR_SUCCESS && component.IsOpen()) readRc = component.ReadBytes(u"DefaultFlags", &mask, sizeof mask);
        if (readRc != ERROR_SUCCESS) {
          mask = 0;
          readError = FromWin32(readRc);
          failed = name;
        }
        entry.mask = mask;
      }
    }
    gridKeyPath_ = keyPath;
    PublishMasks();
    if (FAILED(enumError)) return enumError;
    if (failedComponent != nullptr) {
      if (*failedComponent != nullptr) SysFreeString(*failedComponent);
      *failedComponent = SysAllocStringLen(failed.data(), static_cast<UINT>(failed.size()));
    }
    return readError;
  } catch (...) {
    return E_LOGMGR_FATAL;
  }
}
