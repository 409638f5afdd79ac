// TZyJovCountedPtr<T>: the library's reference-counted holder. A holder points at one shared block
// {count, object}; copying a holder adds one to the count, releasing subtracts one, and the release
// that reaches zero destroys the object and frees the block. The count changes only atomically, so
// holders of one object may be copied and released on different threads; one holder object itself is
// used by one thread at a time. A holder of a derived class converts to a holder of its base.
//
// A library object is destroyed through its virtual destructor; a VARIANT is cleared, then freed.
// New objects are made with zy::jov::MakeCounted<T>(arguments...).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/base/ole_owners.h"
#include "platform/base/oleauto.h"

namespace zy::jov {
// How the last release disposes of what it held.
template <class T>
struct CountedDisposer : std::default_delete<T> {};
template <>
struct CountedDisposer<VARIANT> {
  void operator()(VARIANT* value) const {
    zy::UniqueVariant cleared(*value);  // takes the value over and clears it
    std::default_delete<VARIANT>()(value);
  }
};

// The shared part of the holders of one object: the count, and the object's owner.
struct CountedBlock {
  std::atomic<int32_t> count{1};
  virtual ~CountedBlock() = default;
};
template <class T>
struct CountedObject final : CountedBlock {
  std::unique_ptr<T, CountedDisposer<T>> object;
};
}  // namespace zy::jov

template <class T>
class TZyJovCountedPtr {
 public:
  TZyJovCountedPtr() = default;
  // Takes ownership of `object` (empty: an empty holder); if the block cannot be made, the object goes.
  explicit TZyJovCountedPtr(std::unique_ptr<T> object) { Adopt(object.release()); }
  // Takes ownership of `object` (NULL: an empty holder).
  explicit TZyJovCountedPtr(T* object) { Adopt(object); }
  TZyJovCountedPtr(const TZyJovCountedPtr& other) : m_block(other.m_block), m_object(other.m_object) { AddRef(); }
  TZyJovCountedPtr(TZyJovCountedPtr&& other) noexcept
      : m_block(std::exchange(other.m_block, nullptr)), m_object(std::exchange(other.m_object, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  TZyJovCountedPtr(const TZyJovCountedPtr<U>& other)  // NOLINT(google-explicit-constructor): as T* from U*
      : m_block(other.m_block), m_object(other.m_object) {
    AddRef();
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  TZyJovCountedPtr(TZyJovCountedPtr<U>&& other) noexcept  // NOLINT(google-explicit-constructor)
      : m_block(std::exchange(other.m_block, nullptr)), m_object(std::exchange(other.m_object, nullptr)) {}
  TZyJovCountedPtr& operator=(const TZyJovCountedPtr& other) {
    if (m_block != other.m_block) {
      zy::jov::CountedBlock* old = m_block;
      m_block = other.m_block;
      m_object = other.m_object;
      AddRef();
      Release(old);
    }
    return *this;
  }
  TZyJovCountedPtr& operator=(TZyJovCountedPtr&& other) noexcept {
    if (this != &other) {
      zy::jov::CountedBlock* old = std::exchange(m_block, std::exchange(other.m_block, nullptr));
      m_object = std::exchange(other.m_object, nullptr);
      Release(old);
    }
    return *this;
  }
  ~TZyJovCountedPtr() { Release(m_block); }

  // Drops this holder's reference; the holder is empty afterwards.
  void Reset() {
    m_object = nullptr;
    Release(std::exchange(m_block, nullptr));
  }

  T* Get() const { return m_object; }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  explicit operator bool() const { return Get() != nullptr; }
  // The number of holders of the object (0 for an empty holder); for diagnostics and tests.
  int32_t UseCount() const { return m_block != nullptr ? m_block->count.load(std::memory_order_acquire) : 0; }

 private:
  template <class U>
  friend class TZyJovCountedPtr;

  void Adopt(T* object) {
    std::unique_ptr<T, zy::jov::CountedDisposer<T>> owned(object);
    if (!owned) return;
    auto block = std::make_unique<zy::jov::CountedObject<T>>();
    block->object = std::move(owned);
    m_object = object;
    m_block = block.release();
  }
  void AddRef() {
    if (m_block != nullptr) m_block->count.fetch_add(1, std::memory_order_relaxed);
  }
  static void Release(zy::jov::CountedBlock* block) {
    if (block == nullptr) return;
    if (block->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::unique_ptr<zy::jov::CountedBlock> last(block);  // destroys the object with its block
    }
  }

  zy::jov::CountedBlock* m_block = nullptr;
  T* m_object = nullptr;
};

namespace zy::jov {
// A new T made from `arguments`, held by its first counted holder.
template <class T, class... Args>
TZyJovCountedPtr<T> MakeCounted(Args&&... arguments) {
  return TZyJovCountedPtr<T>(std::make_unique<T>(std::forward<Args>(arguments)...));
}
}  // namespace zy::jov
