// CConfigNodeCache: the process's one cache of settings nodes, by full name, and
// CCacheUpdateThread, which subscribes to the change-event service for settings changes and drops
// each changed setting from the cache, so that its next lookup reads the database again.
//
// Promises:
//   - The lock guards the map alone; it is never held across a database call or a call into the
//     change-event client.
//   - A record read from the database is stored only when no removal came between the start of
//     that read and its store (StoreIfCurrent): a change event is never undone by a read that was
//     already under way.
//   - A change event removes the name in every letter case: the database finds a node without
//     regard to case, so a record may sit in the cache under another case of its name.
//   - While the subscription is down, events are lost: the cache is emptied when the connection
//     drops and again when it is back, and the thread keeps trying to connect for as long as the
//     process runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "settings/settara.h"

class CDbEventBlock;
class CConfigNodeCache;

// Where and how the invalidation thread connects: registry values under
// HKLM\Software\Quorvel Systems\Quorvel Orvane\Settara, "ChangeEventPort" (33187) and
// "ChangeEventRetryMs" (5000, the pause between failed connects; 100 to 300000).
struct SettaraEventSettings {
  unsigned short port = 33187;
  uint32_t retryMs = 5000;
};
SettaraEventSettings ReadSettaraEventSettings();

class SETTARA_API CCacheUpdateThread {
 public:
  CCacheUpdateThread() = default;
  ~CCacheUpdateThread();
  CCacheUpdateThread(const CCacheUpdateThread&) = delete;
  CCacheUpdateThread& operator=(const CCacheUpdateThread&) = delete;

  // E_UNEXPECTED when a thread runs; E_INVALIDARG for a NULL cache; E_FAIL when it cannot start.
  HRESULT Start(CConfigNodeCache* cache);
  // Raises the stop flag and joins the thread (it ends within one event wait and its Close).
  void Stop();
  bool Running() const { return !m_stop.load(); }
  HRESULT HandleEvent(CDbEventBlock* block);

 private:
  void Run();
  // Waits up to `ms` or until Stop; false when stopped.
  bool Pause(uint32_t ms);

  CConfigNodeCache* m_cache = nullptr;
  std::thread m_thread;
  std::atomic<bool> m_stop{true};
  std::mutex m_waitLock;
  std::condition_variable m_wake;
};

class SETTARA_API CConfigNodeCache {
 public:
  // The process-wide instance, made (and its thread started) on the first call.
  static CConfigNodeCache& Instance();

  // A cache of its own; `startThread` false leaves it without invalidation thread.
  explicit CConfigNodeCache(bool startThread);
  ~CConfigNodeCache();
  CConfigNodeCache(const CConfigNodeCache&) = delete;
  CConfigNodeCache& operator=(const CConfigNodeCache&) = delete;

  HRESULT Init();
  HRESULT Term();

  bool Get(std::u16string_view name, CSettaraValue& record);
  // The cached record itself (shared, never changed), or NULL: a read without copying its texts.
  std::shared_ptr<const CSettaraValue> Find(std::u16string_view name);
  void Add(std::u16string_view name, const CSettaraValue& record);
  bool Remove(std::u16string_view name);
  void Set(std::u16string_view name, const CSettaraValue& record);

  // A ticket taken before a database read; the read's record is stored only when nothing was
  // removed since.
  uint64_t Ticket() const { return m_removals.load(std::memory_order_acquire); }
  bool StoreIfCurrent(std::u16string_view name, const CSettaraValue& record, uint64_t ticket);
  // Removes the name in every letter case; the number removed.
  int RemoveAnyCase(std::u16string_view name);
  void Clear();
  size_t Size();

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>()(s); }
  };
  using Map = std::unordered_map<std::u16string, std::shared_ptr<const CSettaraValue>, Hash, std::equal_to<>>;

  std::mutex m_lock;
  Map m_nodes;                           // guarded by m_lock
  std::atomic<uint64_t> m_removals{0};   // changed under m_lock
  std::unique_ptr<CCacheUpdateThread> m_thread;
  bool m_startThread;
};
