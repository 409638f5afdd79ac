// Events and semaphores: process-local kernel objects.
#include <map>
#include <string>

#include "platform/base/text.h"
#include "platform/os/internal/kernel_object.h"
#include "platform/os/sync.h"

namespace zy {
namespace {

// A manual-reset event stays set through successful acquires until it is reset; an auto-reset
// event is cleared by the acquire that succeeds, so one set lets one waiter through.
class Event : public KernelObject {
 public:
  Event(bool manual, bool state) : manual_(manual), state_(state) {}
  bool TryAcquire(bool&) override {
    if (!state_) return false;
    if (!manual_) state_ = false;
    return true;
  }
  // Gives back what a successful TryAcquire took. A manual-reset event gave up nothing, so it has
  // nothing to restore.
  void Undo() override {
    if (!manual_) state_ = true;
  }
  // The state changes and the waiters are woken under the same lock, so a waiter cannot check the
  // old state and then miss the wake. Clearing the event wakes nobody.
  void Set(bool state) {
    {
      std::lock_guard<std::mutex> lock(WaitLock());
      state_ = state;
      if (state) WakeWaitersLocked(*this);
    }
  }

 private:
  bool manual_;
  bool state_;  // guarded by WaitLock()
};

class Semaphore : public KernelObject {
 public:
  Semaphore(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}
  bool TryAcquire(bool&) override {
    if (count_ <= 0) return false;
    --count_;
    return true;
  }
  void Undo() override { ++count_; }
  // All or nothing: with a count of 2 and a maximum of 5, releasing 4 would give 6, so it returns
  // false and leaves both the count and *previous untouched.
  bool Release(LONG n, LONG* previous) {
    {
      std::lock_guard<std::mutex> lock(WaitLock());
      if (n <= 0 || count_ + n > maximum_) return false;
      if (previous) *previous = count_;
      count_ += n;
      WakeWaitersLocked(*this);
    }
    return true;
  }

 private:
  LONG count_;
  LONG maximum_;
};

// Named events and semaphores of this process, kept while a handle refers to them.
std::mutex g_namesMu;
// Events and semaphores share this one name space. The weak pointers keep no object alive, and an
// entry whose object is gone stays in the map and reads as null.
std::map<std::u16string, std::weak_ptr<KernelObject>> g_names;

template <class T, class Make>
HANDLE CreateNamed(LPCWSTR name, Make make) {
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_SUCCESS);
    return MakeHandle(make());
  }
  // Held from lookup to insertion, so two threads creating the same name end up with one object.
  std::lock_guard<std::mutex> lock(g_namesMu);
  std::u16string key(name);
  if (auto existing = g_names[key].lock()) {
    if (!std::dynamic_pointer_cast<T>(existing)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // The existing object is returned as it is: make is not called, so the caller's initial state
    // or counts have no effect.
    SetLastError(ERROR_ALREADY_EXISTS);
    return MakeHandle(existing);
  }
  std::shared_ptr<KernelObject> object = make();
  g_names[key] = object;
  SetLastError(ERROR_SUCCESS);
  return MakeHandle(object);
}

}  // namespace
}  // namespace zy

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return zy::CreateNamed<zy::Event>(
      name, [&] { return std::make_shared<zy::Event>(manualReset != FALSE, initialState != FALSE); });
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (name == nullptr) return CreateEventW(attributes, manualReset, initialState, nullptr);
  std::u16string w = zy::ToU16(name);
  return CreateEventW(attributes, manualReset, initialState, w.c_str());
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(zy::g_namesMu);
  // find, unlike operator[], adds no entry for an unknown name. A name never created, one whose
  // object is gone and one held by a semaphore all fail the cast below and give the same error.
  auto it = zy::g_names.find(name);
  auto object = it == zy::g_names.end() ? nullptr : it->second.lock();
  if (!std::dynamic_pointer_cast<zy::Event>(object)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return zy::MakeHandle(object);
}

static BOOL SetEventState(HANDLE h, bool state) {
  auto event = zy::ObjectAs<zy::Event>(h);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->Set(state);
  return TRUE;
}

BOOL SetEvent(HANDLE h) { return SetEventState(h, true); }
BOOL ResetEvent(HANDLE h) { return SetEventState(h, false); }

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return zy::CreateNamed<zy::Semaphore>(
      name, [&] { return std::make_shared<zy::Semaphore>(initialCount, maximumCount); });
}

BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LONG* previousCount) {
  auto sem = zy::ObjectAs<zy::Semaphore>(h);
  if (!sem) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!sem->Release(releaseCount, previousCount)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}
