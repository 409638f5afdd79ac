// A lock that many readers hold at once and one writer alone. A writer that arrives shuts new
// readers out (they queue behind it on the writer lock) and waits for the readers inside to leave,
// so writers never starve. The writer may take the lock shared again (re-entry); a reader must never
// ask for it exclusive. Lock order: writer lock, then counter lock.
#pragma once

#include "common/qesync.h"

class CQeReadWriteLock {
 public:
  CQeReadWriteLock();
  CQeReadWriteLock(const CQeReadWriteLock&) = delete;
  CQeReadWriteLock& operator=(const CQeReadWriteLock&) = delete;

  // 0 on success. The time-outs are accepted but neither lock ever times out.
  DWORD LockShared(DWORD timeout = INFINITE);
  // 0, or E_FAIL when the wait for the readers to leave failed (the lock is then not held).
  DWORD LockExclusive(DWORD timeout = INFINITE);
  DWORD UnlockShared();
  DWORD UnlockExclusive();

 private:
  CQeCriticalSection counterLock_;
  CQeCriticalSection writerLock_;
  CQeEvent noReaders_;   // signalled exactly while readers_ is 0
  LONG readers_ = 0;     // guarded by counterLock_
};

class CQeReadWriteGuard {
 public:
  CQeReadWriteGuard(CQeReadWriteLock* lock, BOOL exclusive, BOOL lockNow = TRUE);
  CQeReadWriteGuard(const CQeReadWriteGuard&) = delete;
  CQeReadWriteGuard& operator=(const CQeReadWriteGuard&) = delete;
  ~CQeReadWriteGuard();

  BOOL Lock(DWORD timeout = INFINITE);
  // FALSE when nothing is held.
  BOOL Unlock();
  BOOL IsHeld() const { return held_; }

 private:
  CQeReadWriteLock* lock_;
  BOOL held_ = FALSE;
  BOOL shared_;
};
