/*
 * Gives waitable objects a common lock and unlock interface, guards that release what they locked,
 * and a wait over large handle arrays. Derived constructors create the handle that the base waits
 * on and closes; the critical section works on its own recursive mutex instead. The multi-lock
 * waits on handles copied at setup, without calling the objects' Lock, but releases through their
 * Unlock. Both guards borrow their objects, which must outlive them, and keep locked flags that
 * decide what a release touches.
 */
#include "common/qesync.h"

#include <algorithm>
#include <vector>

#include "platform/os/sync.h"
#include "platform/os/wait.h"

CQeSyncObject::CQeSyncObject(const WCHAR* name, QeTraceCallback trace) : name_(name), trace_(trace) {}

CQeSyncObject::~CQeSyncObject() {
  if (handle_ != nullptr) CloseHandle(handle_);
  handle_ = nullptr;
}

// A time-out and a failed wait both give FALSE, so callers can't tell them apart here.
BOOL CQeSyncObject::Lock(DWORD timeout) { return WaitForSingleObject(handle_, timeout) == WAIT_OBJECT_0; }
BOOL CQeSyncObject::Unlock(LONG, LONG*) { return TRUE; }

BOOL CQeCriticalSection::Lock(DWORD) {
  mutex_.lock();
  return TRUE;
}
BOOL CQeCriticalSection::Unlock(LONG, LONG*) { return TRUE; }
BOOL CQeCriticalSection::Unlock() {
  mutex_.unlock();
  return TRUE;
}

CQeSemaphore::CQeSemaphore(LONG initialCount, LONG maximumCount, const WCHAR* name, LPSECURITY_ATTRIBUTES security)
    : CQeSyncObject(name, nullptr) {
  // The constructor returns no status: a failed creation shows as a NULL GetHandle().
  handle_ = CreateSemaphoreW(security, initialCount, maximumCount, name);
}
BOOL CQeSemaphore::Unlock(LONG count, LONG* previous) { return ReleaseSemaphore(handle_, count, previous); }
BOOL CQeSemaphore::Unlock() { return Unlock(1, nullptr); }

CQeMutex::CQeMutex(BOOL initiallyOwned, const WCHAR* name, LPSECURITY_ATTRIBUTES security)
    : CQeSyncObject(name, nullptr) {
  handle_ = CreateMutexW(security, initiallyOwned, name);
}
BOOL CQeMutex::Unlock() { return ReleaseMutex(handle_); }

CQeEvent::CQeEvent(BOOL initialState, BOOL manualReset, const WCHAR* name, LPSECURITY_ATTRIBUTES security)
    : CQeSyncObject(name, nullptr) {
  // The platform call takes manualReset before initialState, the reverse of this constructor's
  // order.
  handle_ = CreateEventW(security, manualReset, initialState, name);
}
// The :: is needed because the member of the same name hides the platform function.
BOOL CQeEvent::SetEvent() { return ::SetEvent(handle_); }
BOOL CQeEvent::ResetEvent() { return ::ResetEvent(handle_); }

CQeMultiLock::CQeMultiLock(CQeSyncObject* objects[], DWORD count, BOOL lockNow, BOOL ownsObjectArray) {
  Setup(objects, count, lockNow, ownsObjectArray);
}

CQeMultiLock::CQeMultiLock(BOOL lockNow, CQeSyncObject* o1, CQeSyncObject* o2, CQeSyncObject* o3,
                           CQeSyncObject* o4, CQeSyncObject* o5, CQeSyncObject* o6, CQeSyncObject* o7,
                           CQeSyncObject* o8) {
  // Ownership passes to the guard through the TRUE given to Setup, so its destructor deletes this
  // array.
  auto* objects = new CQeSyncObject*[8]();
  DWORD count = 0;
  for (CQeSyncObject* o : {o1, o2, o3, o4, o5, o6, o7, o8}) {
    // NULL arguments are squeezed out: with o1 and o3 given, o3 gets index 1, and wait results and
    // IsLocked use that index.
    if (o != nullptr) objects[count++] = o;
  }
  Setup(objects, count, lockNow, TRUE);
}

void CQeMultiLock::Setup(CQeSyncObject** objects, DWORD count, BOOL lockNow, BOOL ownsObjectArray) {
  objects_ = objects;
  count_ = count;
  ownsObjectArray_ = ownsObjectArray;
  if (count <= 8) {
    handles_ = inlineHandles_;
    locked_ = inlineLocked_;
  } else {
    handles_ = new HANDLE[count];
    locked_ = new BOOL[count];
  }
  for (DWORD i = 0; i < count; ++i) {
    handles_[i] = objects[i] != nullptr ? objects[i]->GetHandle() : nullptr;
    locked_[i] = FALSE;
  }
  // Must come last, since Lock reads the arrays filled above. The wait result is dropped; IsLocked
  // shows the outcome.
  if (lockNow) Lock(INFINITE, TRUE, 0);
}

CQeMultiLock::~CQeMultiLock() {
  // Must run before the arrays go, because it reads both locked_ and objects_.
  Unlock();
  if (handles_ != inlineHandles_) {
    delete[] handles_;
    delete[] locked_;
  }
  if (ownsObjectArray_) delete[] objects_;
}

DWORD CQeMultiLock::Lock(DWORD timeout, BOOL waitForAll, DWORD) {
  // There is no message queue here, so the wake mask never ends the wait.
  zy::WaitResult r = zy::WaitForObjects(count_, handles_, waitForAll, timeout);
  switch (r.kind) {
    case zy::WaitResult::kSignalled:
      if (waitForAll) {
        for (DWORD i = 0; i < count_; ++i) locked_[i] = TRUE;
      } else {
        locked_[r.index] = TRUE;
      }
      return WAIT_OBJECT_0 + r.index;
    case zy::WaitResult::kAbandoned: return WAIT_ABANDONED_0 + r.index;
    case zy::WaitResult::kTimeout: return WAIT_TIMEOUT;
    case zy::WaitResult::kFailed: break;
  }
  return WAIT_FAILED;
}

BOOL CQeMultiLock::Unlock() {
  for (DWORD i = 0; i < count_; ++i) {
    // An object whose Unlock fails keeps its mark, so a later call, or the destructor, tries it
    // again.
    if (locked_[i]) locked_[i] = !objects_[i]->Unlock();
  }
  return TRUE;
}

BOOL CQeMultiLock::Unlock(LONG count, LONG* previous) {
  BOOL called = FALSE;
  for (DWORD i = 0; i < count_; ++i) {
    if (locked_[i]) {
      locked_[i] = !objects_[i]->Unlock(count, previous);
      // Set even when that Unlock failed; FALSE means that nothing was marked as locked.
      called = TRUE;
    }
  }
  return called;
}

CQeTracedLock::CQeTracedLock(CQeSyncObject* object, BOOL lockNow, const WCHAR* label)
    : object_(object), handle_(object != nullptr ? object->GetHandle() : nullptr), label_(label) {
  if (lockNow) Lock(INFINITE);
}

CQeTracedLock::~CQeTracedLock() { Unlock(); }

void CQeTracedLock::Report(const WCHAR* step) const {
  // The semaphore, mutex and event constructors set a NULL callback, so for them no step is
  // reported.
  QeTraceCallback trace = object_ != nullptr ? object_->GetTraceCallback() : nullptr;
  if (trace != nullptr) trace(object_->GetName().GetSafeText(), label_.GetSafeText(), step);
}

BOOL CQeTracedLock::Lock(DWORD timeout) {
  if (object_ == nullptr) return FALSE;
  Report(u"Locking");
  held_ = object_->Lock(timeout);
  Report(held_ ? u"Locked" : u"Abandoned");
  return held_;
}

BOOL CQeTracedLock::Unlock() {
  // Makes a second release harmless, as when the destructor follows an explicit Unlock. It also
  // covers a NULL object, for which held_ never becomes TRUE.
  if (!held_) return TRUE;
  Report(u"Unlocking");
  held_ = !object_->Unlock();
  return !held_;
}

BOOL CQeTracedLock::Unlock(LONG count, LONG* previous) {
  if (!held_) return TRUE;
  Report(u"Unlocking");
  held_ = !object_->Unlock(count, previous);
  return !held_;
}

DWORD WaitForManyObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeout, DWORD* results,
                         int* resultCount) {
  if (count == 0 || count > QE_WAIT_MAX_HANDLES || handles == nullptr) return QE_WAIT_FAILED;
  zy::WaitResult r = zy::WaitForObjects(count, handles, waitAll, timeout);
  DWORD result = QE_WAIT_FAILED;
  bool satisfied = false;  // a handle ended the wait (r.index names it)
  switch (r.kind) {
    case zy::WaitResult::kSignalled:
      result = waitAll ? 0 : r.index;
      satisfied = true;
      break;
    case zy::WaitResult::kAbandoned:
      result = QE_WAIT_ABANDONED_0 + r.index;
      satisfied = true;
      break;
    case zy::WaitResult::kTimeout: result = QE_WAIT_TIMEOUT; break;
    case zy::WaitResult::kFailed: result = QE_WAIT_FAILED; break;
  }
  // Up to 64 handles, or without a usable list, the plain result is returned and the list and its
  // count stay untouched.
  if (count <= MAXIMUM_WAIT_OBJECTS || waitAll || results == nullptr || resultCount == nullptr ||
      *resultCount < 1) {
    return result;
  }
  // The handles go in groups of 63: after the result (a time-out or a failure too), each other group,
  // ascending, adds the first of its handles that is signalled, found by one look at the group (taken
  // by the calling thread, which owns what it takes). A group whose look fails adds nothing.
  constexpr DWORD kGroup = MAXIMUM_WAIT_OBJECTS - 1;
  // At 4032 handles there are 64 groups, so the list can reach 64 entries after a satisfied wait
  // and 65 after a time-out.
  int filled = 0;
  results[filled++] = result;
  // Capacity is checked before each look, so no handle is taken that the list has no room to
  // report.
  for (DWORD first = 0; first < count && filled < *resultCount; first += kGroup) {
    // With 130 handles and index 70 signalled, the group 63 to 125 is skipped; looking again could
    // take a second handle from it.
    if (satisfied && r.index >= first && r.index < first + kGroup) continue;  // the group that satisfied the wait
    const DWORD size = std::min(kGroup, count - first);
    // The zero time-out keeps this from blocking, and wait-any takes at most one handle per group.
    const zy::WaitResult other = zy::WaitForObjects(size, &handles[first], FALSE, 0);
    // The index is relative to the group: slot 2 of the group starting at 126 is listed as 128, or
    // as 0x1F80 + 128 = 0x2000 if abandoned.
    if (other.kind == zy::WaitResult::kSignalled) results[filled++] = first + other.index;
    else if (other.kind == zy::WaitResult::kAbandoned) results[filled++] = QE_WAIT_ABANDONED_0 + first + other.index;
  }
  *resultCount = filled;
  return QE_WAIT_RESULT_LIST;
}
