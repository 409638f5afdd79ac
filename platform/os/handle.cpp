/*
 * Maps handle values to shared kernel objects and lets threads block until those objects can be
 * taken. The table's mutex guards the map, while WaitLock() guards signalled state and the lists
 * of blocked waits. A wait first turns its handles into shared references, then tries the objects
 * under WaitLock() and sleeps on its own condition variable between tries. A wake is only a hint:
 * the woken thread tries its objects again and may go back to sleep.
 */
#include "platform/os/handle.h"

#include <algorithm>
#include <condition_variable>
#include <unordered_map>
#include <vector>

#include "platform/os/internal/kernel_object.h"
#include "platform/os/wait.h"

namespace zy {
namespace {

struct Table {
  std::mutex mu;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Grows by four per handle (0x100, 0x104, 0x108) and does not go back on close, so a stale
  // handle does not come to name a newer object.
  uintptr_t next = 0x100;
};

Table& table() {
  static Table* t = new Table;  // never destroyed: handles may be closed during static destruction
  return *t;
}

constexpr auto kPollInterval = std::chrono::milliseconds(2);

// Every blocked wait, for WakeWaiters(); guarded by WaitLock(). Never destroyed.
std::vector<BlockedWait*>& AllBlocked() {
  static auto* all = new std::vector<BlockedWait*>;
  return *all;
}

}  // namespace

HANDLE MakeHandle(std::shared_ptr<KernelObject> object) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

// The reference is copied under the table lock, so the object outlives a CloseHandle on another
// thread for as long as the caller keeps it.
std::shared_ptr<KernelObject> ObjectOf(HANDLE h) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
  return it == t.objects.end() ? nullptr : it->second;
}

std::mutex& WaitLock() {
  static auto* mu = new std::mutex;
  return *mu;
}

// A thread blocked in WaitForObjects, on its own condition variable (on its stack, listed while it waits).
struct BlockedWait {
  std::condition_variable cv;
  bool polled = false;
};

// Takes WaitLock() itself; a caller that already holds it would deadlock, as the mutex is not
// recursive.
void WakeWaiters() {
  std::lock_guard<std::mutex> lock(WaitLock());
  for (BlockedWait* w : AllBlocked()) w->cv.notify_one();
}

void WakeWaitersLocked(const KernelObject& object) {
  if (object.Polled()) {
    for (BlockedWait* w : AllBlocked())
      if (w->polled) w->cv.notify_one();
  }
  // The pointers lead to other threads' stacks. The held lock keeps those threads from returning
  // from their wait and destroying the condition variable.
  for (BlockedWait* w : object.blocked) w->cv.notify_one();
}

}  // namespace zy

using zy::KernelObject;

BOOL CloseHandle(HANDLE h) {
  std::shared_ptr<KernelObject> gone;
  {
    auto& t = zy::table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Moved out so that erasing the entry destroys nothing here: a destructor that closed another
    // handle would lock this mutex twice.
    gone = std::move(it->second);
    t.objects.erase(it);
  }
  gone.reset();  // the object's destructor runs outside the table lock
  return TRUE;
}

// The new handle shares the source's object, and each must be closed on its own. The process,
// access, inherit and option arguments are not read.
BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* target, DWORD, BOOL, DWORD) {
  auto object = zy::ObjectOf(source);
  if (!object || target == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *target = zy::MakeHandle(std::move(object));
  return TRUE;
}

namespace zy {

WaitResult WaitForObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {WaitResult::kFailed, 0};
  }
  std::vector<std::shared_ptr<KernelObject>> objects;
  objects.reserve(count);
  bool polled = false;
  for (DWORD i = 0; i < count; ++i) {
    auto o = ObjectOf(handles[i]);
    if (!o) {
      SetLastError(ERROR_INVALID_HANDLE);
      return {WaitResult::kFailed, 0};
    }
    polled = polled || o->Polled();
    objects.push_back(std::move(o));
  }
  // Fixed once, so early wakes do not lengthen the wait; unused for INFINITE.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // Held from the first try until the sleep releases it, so a state change made under this lock
  // cannot slip in between and be missed.
  std::unique_lock<std::mutex> lock(WaitLock());
  for (;;) {
    // All or nothing: with three objects and the third not ready, taken stops at 2 and objects 1
    // and 0 are undone, before another thread can get the lock.
    if (waitAll) {
      bool anyAbandoned = false;
      DWORD firstAbandoned = 0;
      DWORD taken = 0;
      for (; taken < count; ++taken) {
        bool abandoned = false;
        if (!objects[taken]->TryAcquire(abandoned)) break;
        if (abandoned && !anyAbandoned) firstAbandoned = taken;
        anyAbandoned = anyAbandoned || abandoned;
      }
      if (taken == count) {
        for (auto& o : objects) o->Commit();
        return anyAbandoned ? WaitResult{WaitResult::kAbandoned, firstAbandoned}
                            : WaitResult{WaitResult::kSignalled, 0};
      }
      while (taken > 0) objects[--taken]->Undo();
    } else {
      // The lowest ready index wins; later objects are not tried, so they keep their state.
      for (DWORD i = 0; i < count; ++i) {
        bool abandoned = false;
        if (objects[i]->TryAcquire(abandoned)) {
          objects[i]->Commit();
          return {abandoned ? WaitResult::kAbandoned : WaitResult::kSignalled, i};
        }
      }
    }
    if (milliseconds == 0) return {WaitResult::kTimeout, 0};
    auto now = std::chrono::steady_clock::now();
    if (milliseconds != INFINITE && now >= deadline) return {WaitResult::kTimeout, 0};
    // An infinite wait sleeps in slices of an hour and loops. With a polled object and a 5 ms
    // timeout, the sleeps end at about 2, 4 and 5 ms.
    auto until = milliseconds == INFINITE ? now + std::chrono::hours(1) : deadline;
    if (polled) until = std::min(until, now + kPollInterval);
    BlockedWait self;
    self.polled = polled;
    for (auto& o : objects) o->blocked.push_back(&self);
    AllBlocked().push_back(&self);
    self.cv.wait_until(lock, until);
    AllBlocked().erase(std::find(AllBlocked().begin(), AllBlocked().end(), &self));
    // An object given twice lists this wait twice; each pass removes one entry, so none is left
    // pointing at the dead stack variable.
    for (auto& o : objects) o->blocked.erase(std::find(o->blocked.begin(), o->blocked.end(), &self));
  }
}

}  // namespace zy

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count > MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  zy::WaitResult r = zy::WaitForObjects(count, handles, waitAll, milliseconds);
  switch (r.kind) {
    case zy::WaitResult::kSignalled: return WAIT_OBJECT_0 + r.index;
    case zy::WaitResult::kAbandoned: return WAIT_ABANDONED_0 + r.index;
    case zy::WaitResult::kTimeout: return WAIT_TIMEOUT;
    case zy::WaitResult::kFailed: break;
  }
  return WAIT_FAILED;
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &h, FALSE, milliseconds);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD) {
  return WaitForMultipleObjects(count, handles, waitAll, milliseconds);
}
