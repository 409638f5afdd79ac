#include "platform/os/handle.h"

#include <condition_variable>
#include <unordered_map>
#include <vector>

#include "platform/os/kernel_object.h"

namespace zy {
namespace {

struct Table {
  std::mutex mu;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  uintptr_t next = 0x100;
};

Table& table() {
  static Table* t = new Table;  // never destroyed: handles may be closed during static destruction
  return *t;
}

std::condition_variable& waitCv() {
  static auto* cv = new std::condition_variable;
  return *cv;
}

constexpr auto kPollInterval = std::chrono::milliseconds(2);

}  // namespace

HANDLE MakeHandle(std::shared_ptr<KernelObject> object) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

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

void WakeWaiters() {
  { std::lock_guard<std::mutex> lock(WaitLock()); }
  waitCv().notify_all();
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
    gone = std::move(it->second);
    t.objects.erase(it);
  }
  gone.reset();  // the object's destructor runs outside the table lock
  return TRUE;
}

BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* target, DWORD, BOOL, DWORD) {
  auto object = zy::ObjectOf(source);
  if (!object || target == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *target = zy::MakeHandle(std::move(object));
  return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<KernelObject>> objects;
  bool polled = false;
  for (DWORD i = 0; i < count; ++i) {
    auto o = zy::ObjectOf(handles[i]);
    if (!o) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    polled = polled || o->Polled();
    objects.push_back(std::move(o));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock<std::mutex> lock(zy::WaitLock());
  for (;;) {
    if (waitAll) {
      bool anyAbandoned = false;
      DWORD taken = 0;
      for (; taken < count; ++taken) {
        bool abandoned = false;
        if (!objects[taken]->TryAcquire(abandoned)) break;
        anyAbandoned = anyAbandoned || abandoned;
      }
      if (taken == count) return anyAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
      while (taken > 0) objects[--taken]->Undo();
    } else {
      for (DWORD i = 0; i < count; ++i) {
        bool abandoned = false;
        if (objects[i]->TryAcquire(abandoned)) return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
      }
    }
    if (milliseconds == 0) return WAIT_TIMEOUT;
    auto now = std::chrono::steady_clock::now();
    if (milliseconds != INFINITE && now >= deadline) return WAIT_TIMEOUT;
    auto until = milliseconds == INFINITE ? now + std::chrono::hours(1) : deadline;
    if (polled) until = std::min(until, now + zy::kPollInterval);
    zy::waitCv().wait_until(lock, until);
  }
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &h, FALSE, milliseconds);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD) {
  return WaitForMultipleObjects(count, handles, waitAll, milliseconds);
}
