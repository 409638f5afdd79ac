// Inside the platform layer: the objects behind HANDLEs and the one lock that waits use.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/os/handle.h"

namespace zy {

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

  // Threads of this process blocked in a wait that includes this object; guarded by WaitLock().
  int waiters = 0;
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

// The lock that guards every object's signalled state; WakeWaiters() after a state change.
std::mutex& WaitLock();
void WakeWaiters();
// Under WaitLock(): whether a thread of this process may be waiting for the object, so that a change
// of its state must wake the waiters. A polled object (a named mutex) may be open under several
// handles, so any wait for a polled object counts for all of them.
bool Waited(const KernelObject& object);

}  // namespace zy
