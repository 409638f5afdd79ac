// Change notification. Every change bumps counters on the key and its ancestors in the store; a
// watcher thread compares them every few milliseconds, so a change made by any process is seen.
#include <condition_variable>
#include <list>
#include <thread>

#include "platform/os/internal/registry_internal.h"
#include "platform/os/sync.h"

namespace zy {
namespace {

struct Watch {
  HKEY key;  // the handle it was asked on: closing that handle signals it too
  std::string path;
  int64_t id;
  bool subtree;
  DWORD filter;
  HANDLE event;  // our own duplicate of the caller's handle
  RegVersions seen;
};

struct Watcher {
  std::mutex mu;
  std::condition_variable cv;
  std::list<Watch> watches;
  bool running = false;
};

Watcher& watcher() {
  static auto* w = new Watcher;
  return *w;
}

bool Changed(const Watch& w, const RegVersions& now) {
  if (!now.exists) return true;  // the key was deleted
  bool names = w.filter & REG_NOTIFY_CHANGE_NAME;
  bool values = w.filter & REG_NOTIFY_CHANGE_LAST_SET;
  if (w.subtree) {
    return (names && now.treeNames != w.seen.treeNames) || (values && now.treeValues != w.seen.treeValues);
  }
  return (names && now.names != w.seen.names) || (values && now.values != w.seen.values);
}

void Run() {
  Watcher& wr = watcher();
  std::unique_lock<std::mutex> lock(wr.mu);
  for (;;) {
    wr.cv.wait_for(lock, std::chrono::milliseconds(10));
    if (wr.watches.empty()) {
      wr.cv.wait(lock, [&] { return !wr.watches.empty(); });
    }
    for (auto it = wr.watches.begin(); it != wr.watches.end();) {
      DWORD err = ERROR_SUCCESS;
      auto store = RegStore::ForPath(it->path, err, false);
      RegVersions now;
      bool fire = false;
      if (!store) {
        fire = true;  // the store is gone: the waiter must not hang
      } else if (store->Versions(it->id, now) == ERROR_SUCCESS) {
        fire = Changed(*it, now);
      }
      if (fire) {
        SetEvent(it->event);
        CloseHandle(it->event);
        it = wr.watches.erase(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace

void SignalWatchesOf(HKEY key) {
  Watcher& wr = watcher();
  std::lock_guard<std::mutex> lock(wr.mu);
  for (auto it = wr.watches.begin(); it != wr.watches.end();) {
    if (it->key == key) {
      SetEvent(it->event);
      CloseHandle(it->event);
      it = wr.watches.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace zy

LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event, BOOL asynchronous) {
  constexpr DWORD kAllFilters = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
                                REG_NOTIFY_CHANGE_SECURITY;
  if ((filter & ~kAllFilters) || filter == 0) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<zy::RegStore> store;
  int64_t id = 0;
  if (DWORD e = zy::ResolveKey(key, store, id)) return e;
  zy::RegVersions seen;
  if (DWORD e = store->Versions(id, seen)) return e;
  if (!seen.exists) return ERROR_KEY_DELETED;

  HANDLE own = nullptr;
  HANDLE waitOn = nullptr;
  if (asynchronous) {
    if (!event || !DuplicateHandle(nullptr, event, nullptr, &own, 0, FALSE, 0)) return ERROR_INVALID_HANDLE;
  } else {
    waitOn = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DuplicateHandle(nullptr, waitOn, nullptr, &own, 0, FALSE, 0);
  }
  {
    zy::Watcher& wr = zy::watcher();
    std::lock_guard<std::mutex> lock(wr.mu);
    wr.watches.push_back(zy::Watch{key, store->path(), id, watchSubtree != FALSE, filter, own, seen});
    if (!wr.running) {
      wr.running = true;
      std::thread(zy::Run).detach();
    }
    wr.cv.notify_all();
  }
  if (waitOn) {
    WaitForSingleObject(waitOn, INFINITE);
    CloseHandle(waitOn);
  }
  return ERROR_SUCCESS;
}
