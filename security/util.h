// Internal helpers of the library: trace lines for failures and buffers from the library's heap.
#pragma once

#include "security/sealtone.h"

#define ST_ALLOC(size) MemAllocEx(nullptr, static_cast<DWORD>(size), 0, __FILE__, __LINE__)
#define ST_FREE(block) MemFreeEx(nullptr, (block), __FILE__, __LINE__)

// A failed step: its position at level 3.
#define ST_POS() TracePrintf(nullptr, 3, "%s(%u) : *** TracePosition\n", __FILE__, static_cast<unsigned>(__LINE__))
// A failed platform call: its name and error at level 2, then the position.
#define ST_CALLERR(name, err) \
  (TracePrintf(nullptr, 2, "%s error (%08X)\n", (name), static_cast<unsigned>(err)), ST_POS())

#include <mutex>
#include <set>

namespace zy::sealtone {

// The objects of one kind that the library handed out and that are still alive: a handle is followed
// only after it is found here.
template <typename T>
class LiveSet {
 public:
  void Add(const T* p) {
    std::lock_guard<std::mutex> guard(lock_);
    live_.insert(p);
  }
  bool Has(const T* p) {
    std::lock_guard<std::mutex> guard(lock_);
    return p != nullptr && live_.count(p) != 0;
  }
  bool Remove(const T* p) {
    std::lock_guard<std::mutex> guard(lock_);
    return live_.erase(p) != 0;
  }

  // The same for objects handed out as numeric handles, which the set owns until Destroy.
  uintptr_t Issue(T* p) {
    if (p == nullptr) return 0;
    Add(p);
    return reinterpret_cast<uintptr_t>(p);
  }
  T* From(uintptr_t handle) {
    auto* p = reinterpret_cast<T*>(handle);
    return Has(p) ? p : nullptr;
  }
  bool Destroy(uintptr_t handle) {
    auto* p = reinterpret_cast<T*>(handle);
    if (!Remove(p)) return false;
    delete p;
    return true;
  }

 private:
  std::mutex lock_;
  std::set<const T*> live_;
};

}  // namespace zy::sealtone
