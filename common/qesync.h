// Waitable objects behind one interface (Lock with a time-out, two forms of Unlock): a critical
// section, a semaphore, a mutex and an event; CQeMultiLock waits on several at once, CQeTracedLock
// reports each lock step to the object's trace callback, and WaitForManyObjects waits on up to 4032
// handles.
//
// A wait that ends on an abandoned mutex is not a success (Lock gives FALSE, a multi-lock marks
// nothing), but the mutex is then owned by the waiting thread, as the platform does it.
#pragma once

#include "common/qestring.h"
#include "platform/os/handle.h"
#include "platform/os/security.h"

#include <mutex>

using QeTraceCallback = void (*)(const WCHAR* name, const WCHAR* label, const WCHAR* step);

class CQeSyncObject {
 public:
  CQeSyncObject(const WCHAR* name, QeTraceCallback trace);
  CQeSyncObject(const CQeSyncObject&) = delete;
  CQeSyncObject& operator=(const CQeSyncObject&) = delete;
  virtual ~CQeSyncObject();

  // TRUE only when the wait gave WAIT_OBJECT_0.
  virtual BOOL Lock(DWORD timeout = INFINITE);
  virtual BOOL Unlock(LONG count, LONG* previous);
  virtual BOOL Unlock() = 0;

  HANDLE GetHandle() const { return handle_; }
  const CQeString& GetName() const { return name_; }
  QeTraceCallback GetTraceCallback() const { return trace_; }

 protected:
  HANDLE handle_ = nullptr;

 private:
  CQeString name_;
  QeTraceCallback trace_;
};

// Waits without limit whatever the time-out; never fails. Has no handle.
class CQeCriticalSection : public CQeSyncObject {
 public:
  explicit CQeCriticalSection(const WCHAR* name = nullptr, QeTraceCallback trace = nullptr)
      : CQeSyncObject(name, trace) {}
  BOOL Lock(DWORD timeout = INFINITE) override;
  BOOL Unlock(LONG count, LONG* previous) override;
  BOOL Unlock() override;

 private:
  std::recursive_mutex mutex_;
};

class CQeSemaphore : public CQeSyncObject {
 public:
  CQeSemaphore(LONG initialCount = 1, LONG maximumCount = 1, const WCHAR* name = nullptr,
               LPSECURITY_ATTRIBUTES security = nullptr);
  BOOL Unlock(LONG count, LONG* previous) override;
  BOOL Unlock() override;
};

class CQeMutex : public CQeSyncObject {
 public:
  explicit CQeMutex(BOOL initiallyOwned = FALSE, const WCHAR* name = nullptr,
                    LPSECURITY_ATTRIBUTES security = nullptr);
  using CQeSyncObject::Unlock;
  BOOL Unlock() override;
};

class CQeEvent : public CQeSyncObject {
 public:
  explicit CQeEvent(BOOL initialState = FALSE, BOOL manualReset = FALSE, const WCHAR* name = nullptr,
                    LPSECURITY_ATTRIBUTES security = nullptr);
  using CQeSyncObject::Unlock;
  BOOL Unlock() override { return TRUE; }
  BOOL SetEvent();
  BOOL ResetEvent();
};

// Several objects locked together. Up to 8 use the guard's own arrays; more get heap arrays.
class CQeMultiLock {
 public:
  CQeMultiLock(CQeSyncObject* objects[], DWORD count, BOOL lockNow = TRUE, BOOL ownsObjectArray = FALSE);
  // The non-NULL arguments, in argument order.
  CQeMultiLock(BOOL lockNow, CQeSyncObject* o1, CQeSyncObject* o2 = nullptr, CQeSyncObject* o3 = nullptr,
               CQeSyncObject* o4 = nullptr, CQeSyncObject* o5 = nullptr, CQeSyncObject* o6 = nullptr,
               CQeSyncObject* o7 = nullptr, CQeSyncObject* o8 = nullptr);
  CQeMultiLock(const CQeMultiLock&) = delete;
  CQeMultiLock& operator=(const CQeMultiLock&) = delete;
  ~CQeMultiLock();

  // The platform's wait result (WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT, WAIT_FAILED).
  // A success marks every object (wait-all) or the signalled one as locked.
  DWORD Lock(DWORD timeout = INFINITE, BOOL waitForAll = TRUE, DWORD wakeMask = 0);
  BOOL Unlock();
  BOOL Unlock(LONG count, LONG* previous);

  DWORD GetCount() const { return count_; }
  BOOL IsLocked(DWORD index) const { return index < count_ ? locked_[index] : FALSE; }
  bool UsesInlineArrays() const { return handles_ == inlineHandles_; }

 private:
  void Setup(CQeSyncObject** objects, DWORD count, BOOL lockNow, BOOL ownsObjectArray);

  HANDLE inlineHandles_[8] = {};
  BOOL inlineLocked_[8] = {};
  CQeSyncObject** objects_ = nullptr;
  HANDLE* handles_ = nullptr;
  BOOL* locked_ = nullptr;
  DWORD count_ = 0;
  BOOL ownsObjectArray_ = FALSE;
};

// A guard that reports "Locking", "Locked"/"Abandoned" and "Unlocking" to the object's callback.
class CQeTracedLock {
 public:
  CQeTracedLock(CQeSyncObject* object, BOOL lockNow, const WCHAR* label);
  CQeTracedLock(const CQeTracedLock&) = delete;
  CQeTracedLock& operator=(const CQeTracedLock&) = delete;
  ~CQeTracedLock();

  BOOL Lock(DWORD timeout = INFINITE);
  BOOL Unlock();
  BOOL Unlock(LONG count, LONG* previous);
  BOOL IsHeld() const { return held_; }

 private:
  void Report(const WCHAR* step) const;

  CQeSyncObject* object_;
  HANDLE handle_;
  BOOL held_ = FALSE;
  CQeString label_;
};

// Results of WaitForManyObjects besides the index of the signalled handle.
constexpr DWORD QE_WAIT_ABANDONED_0 = 0x1F80;  // plus the index of the abandoned mutex
constexpr DWORD QE_WAIT_TIMEOUT = 0x3F02;
constexpr DWORD QE_WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD QE_WAIT_RESULT_LIST = 0xFFFFFFFE;  // the result list was filled
constexpr DWORD QE_WAIT_MAX_HANDLES = 4032;

// One wait on up to 4032 handles by the calling thread. Wait-all gives 0 on success. With more than
// 64 handles, wait-any, and a result list of capacity *resultCount >= 1: results[0] is the result
// (QE_WAIT_TIMEOUT and QE_WAIT_FAILED included), followed, for each other group of 63 handles in
// ascending order, by the first of its handles that is signalled too (taken by this thread);
// *resultCount becomes the number filled and the function returns QE_WAIT_RESULT_LIST.
// An abandoned mutex in another group is listed as QE_WAIT_ABANDONED_0 plus its index in the caller's
// array, as the result itself names one; not as 63 times the group number plus the group's raw wait
// code (WAIT_ABANDONED_0 plus the slot) less one, which a wait by one worker per group would give: an
// entry past the end of the caller's array that cannot be told from an index.
DWORD WaitForManyObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeout, DWORD* results,
                         int* resultCount);
