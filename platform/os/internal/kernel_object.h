// Inside the platform layer: the objects behind HANDLEs and the one lock that waits use.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/handle.h"

namespace zy {

struct BlockedWait;  // a thread blocked in a wait (handle.cpp)

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Called with WaitLock() held. True when the object is signalled for the calling thread; it then
  // takes the object (an auto-reset event resets, a mutex becomes owned). `abandoned` reports a mutex
  // whose owner died while holding it.
  virtual bool TryAcquire(bool& abandoned) = 0;
  // Gives back what TryAcquire took, for a wait-all that could not take everything.
  virtual void Undo() {}
  // Called with WaitLock() held once the wait that took the object has ended with it.
  virtual void Commit() {}
  // True when the state can change without a call in this process (another process, a child's exit):
  // waits then look again every few milliseconds.
  virtual bool Polled() const { return false; }
  // The access list the object was made with (an ACL's bytes), left empty when it has none: 0, or
  // ERROR_INVALID_ACL for a kept list that is no longer whole.
  virtual DWORD SecurityDacl(std::vector<uint8_t>& dacl) const {
    dacl.clear();
    return 0;
  }

  // The waits of this process's threads blocked on this object, each woken on its own
  // (WakeWaitersLocked); guarded by WaitLock().
  std::vector<BlockedWait*> blocked;
};

// Registers an object and returns its new handle.
HANDLE MakeHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null for an invalid handle.
std::shared_ptr<KernelObject> ObjectOf(HANDLE h);
template <class T>
std::shared_ptr<T> ObjectAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(ObjectOf(h));
}

// A named object's name as a file name: the "Global\" or "Local\" prefix dropped (one namespace
// here), every byte outside [A-Za-z0-9_.-] escaped as %XX.
std::string ObjectFileName(std::u16string_view name);
std::string EscapeFileName(std::string_view bytes);

// The lock that guards every object's signalled state; after a state change WakeWaitersLocked(object)
// with the lock still held, or WakeWaiters() for a change that no object of this process names.
std::mutex& WaitLock();
void WakeWaiters();
// Under WaitLock(): wakes only the waits that include `object` (for a polled object, every wait that
// includes a polled object), so that a release does not wake the process's other waiting threads.
void WakeWaitersLocked(const KernelObject& object);

}  // namespace zy
