/*
 * Resolves an event source's name to up to two message catalogues and turns message ids into text
 * from them. The constructor runs Load, which goes to this module's folder or to the registry
 * depending on the form of the name. The formatting methods all end in Format, which only reads
 * the loaded catalogues. The cache keeps modules by exact name behind one mutex and hands out raw
 * pointers that it goes on owning, so they stay good until RemoveAll or the end of the cache.
 */
#include "common/qemessagemodule.h"

#include "common/zyregistry.h"
#include "platform/base/text.h"

CQeMessageModule::CQeMessageModule(const CQeString& source) {
  // Set before the load, so GetSource names the source even when nothing loads.
  if (!source.IsEmpty()) source_ = source;
  Load(source);
}

CQeMessageModule::~CQeMessageModule() = default;

std::unique_ptr<CQeMessageCatalogue> CQeMessageModule::LoadFile(const std::string& path) {
  DWORD error = ERROR_SUCCESS;
  std::unique_ptr<CQeMessageCatalogue> cat = CQeMessageCatalogue::Load(path, error);
  // The first failure wins: if the event file gives ERROR_BAD_FORMAT and the category file then
  // gives ERROR_FILE_NOT_FOUND, ERROR_BAD_FORMAT stays.
  if (!cat && loadError_ == ERROR_SUCCESS) loadError_ = error;
  return cat;
}

const CQeMessageCatalogue* CQeMessageModule::Load(const CQeString& source) {
  if (eventFile_ || categoryFile_) return nullptr;
  loadError_ = ERROR_SUCCESS;
  std::u16string name(source.GetSafeText(), static_cast<size_t>(source.GetLength()));
  // The name becomes part of a file path or a registry key path below, where a separator would
  // lead to another folder or subkey.
  if (name.empty() || name.find_first_of(u"\\/") != std::u16string::npos || name[0] == u'.') {
    loadError_ = ERROR_INVALID_NAME;
    return nullptr;
  }
  // This branch sets no category file, so Format looks categories up in the event file.
  if (name.find(u'.') != std::u16string::npos) {
    // A catalogue file of this module's own folder.
    std::string folder = QeThisModuleFolder();
    if (folder.empty()) {
      loadError_ = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    eventFile_ = LoadFile(folder + "/" + zy::ToU8(name));
    if (eventFile_) source_ = source;
    return eventFile_.get();
  }
  // Read only: an unknown source must not leave a key behind.
  CZyRegistry reg(HKEY_LOCAL_MACHINE, (std::u16string(kQeEventSourceKey) + name).c_str(), false);
  if (LONG e = reg.Open(false)) {
    loadError_ = e == ERROR_INVALID_HANDLE ? ERROR_FILE_NOT_FOUND : static_cast<DWORD>(e);
    return nullptr;
  }
  CQeString eventPath, categoryPath;
  LONG e = reg.GetValue(u"EventMessageFile", eventPath, false, true);
  if (e == ERROR_SUCCESS) {
    eventFile_ = LoadFile(zy::ToU8(eventPath.GetSafeText()));
    if (eventFile_) source_ = source;
  } else {
    loadError_ = static_cast<DWORD>(e);
  }
  // When both values name the same file it is not read twice: categoryFile_ stays null and Format
  // falls back to the event file.
  if (reg.GetValue(u"CategoryMessageFile", categoryPath, false, true) == ERROR_SUCCESS &&
      categoryPath.Compare(eventPath.GetSafeText()) != 0) {
    categoryFile_ = LoadFile(zy::ToU8(categoryPath.GetSafeText()));
  }
  // LoadFile may have recorded a failure of the category file; the event file alone decides the
  // load status.
  if (eventFile_) loadError_ = ERROR_SUCCESS;
  return eventFile_.get();
}

CQeString CQeMessageModule::FormatMessage(DWORD messageId, const WCHAR* const* strings, DWORD count,
                                          BOOL category, DWORD language) const {
  CQeString text;
  Format(messageId, strings, count, category, language, text);
  return text;
}

DWORD CQeMessageModule::FormatMessageChecked(DWORD messageId, const WCHAR* const* strings, DWORD count,
                                             BOOL category, CQeString& text) const {
  return Format(messageId, strings, count, category, kQeDefaultLanguage, text);
}

DWORD CQeMessageModule::Format(DWORD messageId, const WCHAR* const* strings, DWORD count, BOOL category,
                               DWORD language, CQeString& text) const {
  text.Empty();
  const CQeMessageCatalogue* file = category && categoryFile_ ? categoryFile_.get() : eventFile_.get();
  if (file == nullptr) return ERROR_FILE_NOT_FOUND;
  const std::u16string* message = file->Find(messageId, language);
  if (message == nullptr) return ERROR_NOT_FOUND;
  DWORD highest = 0;
  std::u16string out = QeFormatMessageText(*message, strings, count, strings == nullptr, kQeMaxWidth, &highest);
  text = CQeString(out.c_str(), static_cast<UINT>(out.size()));
  // The highest insert number is compared with the count. "%1 and %3" with two strings gives
  // highest 3 against 2, hence ERROR_INVALID_PARAMETER, yet `text` is already filled.
  return strings != nullptr && highest != count ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

CQeString CQeMessageModule::FormatMessage(DWORD messageId, const std::vector<std::u16string>& strings,
                                          BOOL category) const {
  std::vector<const WCHAR*> pointers;
  pointers.reserve(strings.size());
  for (const auto& s : strings) pointers.push_back(s.c_str());
  return FormatMessage(messageId, pointers.data(), static_cast<DWORD>(pointers.size()), category);
}

CQeMessageModuleCache::~CQeMessageModuleCache() { RemoveAll(); }

CQeMessageModule* CQeMessageModuleCache::GetModule(const CQeString& source) {
  std::u16string key(source.GetSafeText(), static_cast<size_t>(source.GetLength()));
  std::lock_guard<std::mutex> lock(mu_);
  auto now = std::chrono::steady_clock::now();
  auto it = modules_.find(key);
  if (it != modules_.end()) {
    Entry& e = it->second;
    // Setting `tried` before the load makes a failed retry wait a full interval again. With 30
    // seconds, a source that failed at 0 s is answered from the old module at 10 s and looked up
    // again at 31 s.
    if (!e.module->HasEventFile() && now - e.tried >= retry_) {
      // Another thread may be reading the old module: it is never changed. A fresh one replaces it
      // only when it loaded, and the old one stays with the cache until the cache ends.
      e.tried = now;
      auto fresh = std::make_unique<CQeMessageModule>(source);
      if (fresh->HasEventFile()) {
        retired_.push_back(std::move(e.module));
        e.module = std::move(fresh);
      }
    }
    return e.module.get();
  }
  // Loading happens under the lock, so two threads asking for one new name cannot both load it.
  Entry e{std::make_unique<CQeMessageModule>(source), now};
  CQeMessageModule* module = e.module.get();
  modules_.emplace(std::move(key), std::move(e));
  return module;
}

void CQeMessageModuleCache::RemoveAll() {
  std::lock_guard<std::mutex> lock(mu_);
  // Deletes every module handed out so far, so no caller may still hold a pointer from GetModule.
  modules_.clear();
  retired_.clear();
}

void CQeMessageModuleCache::SetRetryInterval(std::chrono::milliseconds interval) {
  std::lock_guard<std::mutex> lock(mu_);
  retry_ = interval;
}

CQeMessageModuleCache& QeProcessMessageModuleCache() {
  static CQeMessageModuleCache cache;
  return cache;
}
