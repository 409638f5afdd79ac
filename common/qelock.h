// The plain mutual-exclusion lock: CQeLock, its critical-section form CQeCritSect (recursive: the
// owning thread may take it again and releases it as often), and the scoped guard CQeAutoLock.
// The lock has no time-out and no failure result.
#pragma once

#include <mutex>

#include "platform/base/wintypes.h"

class CQeLock {
 public:
  virtual ~CQeLock() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

class CQeCritSect : public CQeLock {
 public:
  CQeCritSect() = default;
  CQeCritSect(const CQeCritSect&) = delete;
  CQeCritSect& operator=(const CQeCritSect&) = delete;
  void Lock() override { mutex_.lock(); }
  void Unlock() override { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a CQeLock for the length of a block. An exception thrown by the lock's Lock or Unlock is
// dropped: the guard is then not locked, and a destructor never lets one escape.
class CQeAutoLock {
 public:
  CQeAutoLock(CQeLock* lock, BOOL lockNow) : lock_(lock) {
    if (lockNow && lock_ != nullptr) {
      try {
        lock_->Lock();
        locked_ = TRUE;
      } catch (...) {
      }
    }
  }
  CQeAutoLock(const CQeAutoLock&) = delete;
  CQeAutoLock& operator=(const CQeAutoLock&) = delete;
  ~CQeAutoLock() {
    if (locked_) {
      locked_ = FALSE;
      try {
        lock_->Unlock();
      } catch (...) {
      }
    }
  }
  void Unlock() {
    if (locked_) lock_->Unlock();
    locked_ = FALSE;
  }

 private:
  CQeLock* lock_;
  BOOL locked_ = FALSE;
};
