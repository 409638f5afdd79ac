/*
 * Builds a shared/exclusive lock from two critical sections and an event. Readers pass through the
 * writer lock only long enough to be counted, while a writer keeps it until UnlockExclusive. The
 * guard remembers the mode it was made with and releases what it holds when destroyed.
 */
#include "common/qerwlock.h"

CQeReadWriteLock::CQeReadWriteLock() : noReaders_(TRUE, TRUE, nullptr, nullptr) {}

DWORD CQeReadWriteLock::LockShared(DWORD timeout) {
  writerLock_.Lock(timeout);  // a reader never enters while a writer holds the lock
  counterLock_.Lock(INFINITE);
  if (readers_ == 0) {
    readers_ = 1;
    noReaders_.ResetEvent();
  } else {
    ++readers_;
  }
  counterLock_.Unlock();
  writerLock_.Unlock();
  return 0;
}

DWORD CQeReadWriteLock::LockExclusive(DWORD timeout) {
  writerLock_.Lock(timeout);
  counterLock_.Lock(INFINITE);
  if (readers_ > 0) {
    // Must be released before the wait: leaving readers need it to lower the count, and the event
    // would otherwise never be set.
    counterLock_.Unlock();
    if (WaitForSingleObject(noReaders_.GetHandle(), INFINITE) != WAIT_OBJECT_0) {
      writerLock_.Unlock();
      return static_cast<DWORD>(E_FAIL);
    }
  } else {
    counterLock_.Unlock();
  }
  return 0;
}

DWORD CQeReadWriteLock::UnlockShared() {
  counterLock_.Lock(INFINITE);
  if (--readers_ == 0) noReaders_.SetEvent();
  counterLock_.Unlock();
  return 0;
}

DWORD CQeReadWriteLock::UnlockExclusive() { return writerLock_.Unlock() ? 0 : GetLastError(); }

CQeReadWriteGuard::CQeReadWriteGuard(CQeReadWriteLock* lock, BOOL exclusive, BOOL lockNow)
    : lock_(lock), shared_(!exclusive) {
  if (lockNow) Lock(INFINITE);
}

CQeReadWriteGuard::~CQeReadWriteGuard() {
  if (held_) Unlock();
}

BOOL CQeReadWriteGuard::Lock(DWORD timeout) {
  DWORD r = shared_ ? lock_->LockShared(timeout) : lock_->LockExclusive(timeout);
  // E_FAIL is negative as a LONG, so a failed exclusive lock leaves held_ unset.
  if (static_cast<LONG>(r) >= 0) held_ = TRUE;
  return held_;
}

BOOL CQeReadWriteGuard::Unlock() {
  if (!held_) return FALSE;
  if (shared_) {
    lock_->UnlockShared();
  } else if (static_cast<LONG>(lock_->UnlockExclusive()) < 0) {
    return FALSE;  // kept: a later Unlock tries again
  }
  held_ = FALSE;
  return TRUE;
}
