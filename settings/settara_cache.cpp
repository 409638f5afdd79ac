/*
 * Keeps settings records in a map from full name to shared, constant record, and reads the
 * registry settings for the thread that invalidates them. A lookup takes the record's pointer
 * under the lock and uses it after the lock is released, so a removal never pulls a record from
 * under a reader. Removals also raise a counter. A database read takes that counter first and
 * hands it back with its record, which is how a store learns that its data may be stale.
 */
#include "settings/settara_cache.h"

#include <algorithm>

#include "platform/base/wcase.h"
#include "platform/os/registry.h"
#include "settings/settara_trace.h"

using settara::kTraceInternal;
using settara::Scope;

SettaraEventSettings ReadSettaraEventSettings() {
  SettaraEventSettings s;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quorvel Systems\\Quorvel Orvane\\Settara", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return s;
  // Leaves the caller's default in place unless the value exists, is a REG_DWORD and has its full
  // size.
  auto dword = [&](const WCHAR* name, uint32_t& value) {
    DWORD type = 0, data = 0, size = sizeof data;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof data)
      value = data;
  };
  uint32_t port = s.port;
  dword(u"ChangeEventPort", port);
  // Tested before narrowing: 65537 would otherwise turn into port 1. Zero or too large a number
  // keeps the default.
  if (port > 0 && port <= 0xFFFF) s.port = static_cast<unsigned short>(port);
  dword(u"ChangeEventRetryMs", s.retryMs);
  // A stored 0 becomes 100, so the connect loop always pauses between attempts.
  s.retryMs = std::clamp<uint32_t>(s.retryMs, 100, 300000);
  RegCloseKey(key);
  return s;
}

CConfigNodeCache& CConfigNodeCache::Instance() {
  static CConfigNodeCache cache(true);
  return cache;
}

CConfigNodeCache::CConfigNodeCache(bool startThread) : m_startThread(startThread) { Init(); }

CConfigNodeCache::~CConfigNodeCache() {
  if (m_thread != nullptr) Term();
}

// Does nothing while the thread runs; after Term it makes and starts a new one.
HRESULT CConfigNodeCache::Init() {
  Scope scope(kTraceInternal, "CConfigNodeCache::Init");
  if (!m_startThread) return scope.Result(S_OK);
  if (m_thread == nullptr) m_thread = std::make_unique<CCacheUpdateThread>();
  if (!m_thread->Running()) m_thread->Start(this);
  return scope.Result(S_OK);
}

HRESULT CConfigNodeCache::Term() {
  Scope scope(kTraceInternal, "CConfigNodeCache::Term");
  if (m_thread != nullptr) {
    m_thread->Stop();  // joins: the thread never outlives its object
    m_thread.reset();
  }
  return scope.Result(S_OK);
}

bool CConfigNodeCache::Get(std::u16string_view name, CSettaraValue& record) {
  std::shared_ptr<const CSettaraValue> node = Find(name);
  if (node == nullptr) return false;
  record = *node;
  return true;
}

std::shared_ptr<const CSettaraValue> CConfigNodeCache::Find(std::u16string_view name) {
  Scope scope(kTraceInternal, "CConfigNodeCache::Get");
  std::shared_ptr<const CSettaraValue> node;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_nodes.find(name);
    if (it != m_nodes.end()) node = it->second;
  }
  scope.Result(node != nullptr);
  return node;
}

// An existing record wins: adding a name already present changes nothing.
void CConfigNodeCache::Add(std::u16string_view name, const CSettaraValue& record) {
  Scope scope(kTraceInternal, "CConfigNodeCache::Add");
  try {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_nodes.find(name) == m_nodes.end()) m_nodes.emplace(std::u16string(name), std::make_shared<const CSettaraValue>(record));
  } catch (...) {
    // A record that could not be kept is read from the database next time.
  }
}

bool CConfigNodeCache::Remove(std::u16string_view name) {
  Scope scope(kTraceInternal, "CConfigNodeCache::Remove");
  std::lock_guard<std::mutex> lock(m_lock);
  // Counted even when the name is absent, because a read under way may be about to store it.
  m_removals.fetch_add(1, std::memory_order_acq_rel);
  auto it = m_nodes.find(name);
  if (it == m_nodes.end()) return scope.Result(false);
  m_nodes.erase(it);
  return scope.Result(true);
}

void CConfigNodeCache::Set(std::u16string_view name, const CSettaraValue& record) {
  Scope scope(kTraceInternal, "CConfigNodeCache::Set");
  // Needed first, since Add would keep the old record.
  Remove(name);
  Add(name, record);
}

bool CConfigNodeCache::StoreIfCurrent(std::u16string_view name, const CSettaraValue& record, uint64_t ticket) {
  Scope scope(kTraceInternal, "CConfigNodeCache::Set");
  try {
    // Copied before locking, to keep the lock short.
    auto node = std::make_shared<const CSettaraValue>(record);
    std::lock_guard<std::mutex> lock(m_lock);
    // The counter covers the whole map: with ticket 7, removing any name makes it 8 and this store
    // is refused. The caller's record stays usable; it is just not cached.
    if (m_removals.load(std::memory_order_acquire) != ticket) return scope.Result(false);
    m_nodes.insert_or_assign(std::u16string(name), std::move(node));
  } catch (...) {
    return scope.Result(false);
  }
  return scope.Result(true);
}

int CConfigNodeCache::RemoveAnyCase(std::u16string_view name) {
  Scope scope(kTraceInternal, "CConfigNodeCache::Remove");
  std::lock_guard<std::mutex> lock(m_lock);
  m_removals.fetch_add(1, std::memory_order_acq_rel);
  int removed = 0;
  // The hash is case-sensitive, so finding every spelling takes a walk through the whole map.
  for (auto it = m_nodes.begin(); it != m_nodes.end();) {
    if (zy::EqualNoCase(it->first, name)) {
      it = m_nodes.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  scope.Result(removed > 0);
  return removed;
}

void CConfigNodeCache::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  // Stops reads begun before the clearing from putting their records back.
  m_removals.fetch_add(1, std::memory_order_acq_rel);
  m_nodes.clear();
}

size_t CConfigNodeCache::Size() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_nodes.size();
}
