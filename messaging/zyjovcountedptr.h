// TZyJovCountedPtr<T>: the library's reference-counted holder. A holder points at one shared block
// {count, object}; copying a holder adds one to the count, releasing subtracts one, and the release
// that reaches zero destroys the object and frees the block. The count changes only atomically, so
// holders of one object may be copied and released on different threads; one holder object itself is
// used by one thread at a time.
//
// A library object is destroyed through its virtual destructor; a VARIANT is cleared, then freed.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/base/ole_owners.h"
#include "platform/base/oleauto.h"

namespace zy::jov {
// How the last release disposes of what it held.
template <class T>
inline void DestroyCounted(T* object) {
  delete object;
}
template <>
inline void DestroyCounted<VARIANT>(VARIANT* value) {
  zy::UniqueVariant cleared(*value);  // takes the value over and clears it
  delete value;
}
}  // namespace zy::jov

template <class T>
class TZyJovCountedPtr {
 public:
  TZyJovCountedPtr() = default;
  // Takes ownership of `object` (NULL: an empty holder).
  explicit TZyJovCountedPtr(T* object) {
    if (object != nullptr) m_block = new Block{{1}, object};
  }
  TZyJovCountedPtr(const TZyJovCountedPtr& other) : m_block(other.m_block) { AddRef(); }
  TZyJovCountedPtr(TZyJovCountedPtr&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
  TZyJovCountedPtr& operator=(const TZyJovCountedPtr& other) {
    if (m_block != other.m_block) {
      Block* old = m_block;
      m_block = other.m_block;
      AddRef();
      Release(old);
    }
    return *this;
  }
  TZyJovCountedPtr& operator=(TZyJovCountedPtr&& other) noexcept {
    if (this != &other) {
      Block* old = std::exchange(m_block, std::exchange(other.m_block, nullptr));
      Release(old);
    }
    return *this;
  }
  ~TZyJovCountedPtr() { Release(m_block); }

  // Drops this holder's reference; the holder is empty afterwards.
  void Reset() { Release(std::exchange(m_block, nullptr)); }

  T* Get() const { return m_block != nullptr ? m_block->object : nullptr; }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  explicit operator bool() const { return Get() != nullptr; }
  // The number of holders of the object (0 for an empty holder); for diagnostics and tests.
  int32_t UseCount() const { return m_block != nullptr ? m_block->count.load(std::memory_order_acquire) : 0; }

 private:
  struct Block {
    std::atomic<int32_t> count;
    T* object;
  };
  void AddRef() {
    if (m_block != nullptr) m_block->count.fetch_add(1, std::memory_order_relaxed);
  }
  static void Release(Block* block) {
    if (block == nullptr) return;
    if (block->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      zy::jov::DestroyCounted(block->object);
      delete block;
    }
  }

  Block* m_block = nullptr;
};
