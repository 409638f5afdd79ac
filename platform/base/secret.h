// Secrets in memory: one wipe and one buffer.
//
// SecureWipe zeroes memory with explicit_bzero, which the compiler keeps even just before the memory
// is freed or goes out of scope (a plain memset there is a dead store it may remove).
//
// SecretBuffer<T> holds a password, a key or a plaintext. Its promises:
//   - every element it ever held is wiped before its memory is released: when it goes, when it is
//     cleared or cut, and when it grows (the new room is allocated, the text copied, the old room
//     wiped and freed), so no copy of the secret is left behind in freed memory;
//   - it moves (the memory goes along) but never copies;
//   - one zero element always follows the contents, so a text's c_str() is terminated.
// Never turn the contents into a std::string or std::u16string that outlives the call at hand: those
// reallocate and free without wiping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/base/api.h"

namespace zy {

ZY_PLATFORM_API void SecureWipe(void* p, size_t bytes) noexcept;

template <class T>
class SecretBuffer {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  SecretBuffer() noexcept = default;
  explicit SecretBuffer(size_t n) { resize(n); }
  SecretBuffer(const T* p, size_t n) { assign(p, n); }
  template <class U = T, class = std::enable_if_t<!std::is_same_v<U, uint8_t>>>
  explicit SecretBuffer(std::basic_string_view<U> s) {
    assign(s.data(), s.size());
  }
  SecretBuffer(SecretBuffer&& o) noexcept
      : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)), cap_(std::exchange(o.cap_, 0)) {}
  SecretBuffer& operator=(SecretBuffer&& o) noexcept {
    if (this != &o) {
      Release();
      p_ = std::exchange(o.p_, nullptr);
      n_ = std::exchange(o.n_, 0);
      cap_ = std::exchange(o.cap_, 0);
    }
    return *this;
  }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() { Release(); }

  // Never NULL: an empty buffer gives a shared zero element, which is not to be written.
  T* data() noexcept { return p_ != nullptr ? p_ : const_cast<T*>(Empty()); }
  const T* data() const noexcept { return p_ != nullptr ? p_ : Empty(); }
  // Terminated; an empty buffer gives an empty text.
  const T* c_str() const noexcept { return data(); }
  size_t size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }
  T& operator[](size_t i) noexcept { return p_[i]; }
  const T& operator[](size_t i) const noexcept { return p_[i]; }
  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + n_; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + n_; }
  template <class U = T, class = std::enable_if_t<!std::is_same_v<U, uint8_t>>>
  std::basic_string_view<U> view() const noexcept {
    return std::basic_string_view<U>(c_str(), n_);
  }

  // New elements are zero; elements cut off are wiped.
  void resize(size_t n) {
    if (n > n_) {
      Reserve(n);  // the room past the contents is zero already
    } else if (p_ != nullptr) {
      SecureWipe(p_ + n, (n_ - n) * sizeof(T));
    }
    n_ = n;
  }
  void assign(const T* p, size_t n) {
    clear();
    append(p, n);
  }
  void append(const T* p, size_t n) {
    if (n == 0) return;
    Reserve(n_ + n);
    std::memcpy(static_cast<void*>(p_ + n_), p, n * sizeof(T));
    n_ += n;
  }
  void push_back(T v) { append(&v, 1); }
  // Wipes the contents; the room is kept.
  void clear() noexcept { resize(0); }

 private:
  static const T* Empty() noexcept {
    static const T kNone{};
    return &kNone;
  }
  // Room for n elements and the zero after them.
  void Reserve(size_t n) {
    if (n < cap_) return;
    if (n >= SIZE_MAX / (2 * sizeof(T))) throw std::bad_alloc();
    size_t cap = cap_ < 16 ? 16 : cap_ * 2;
    while (cap <= n) cap *= 2;
    T* room = new T[cap]();
    if (p_ != nullptr) std::memcpy(static_cast<void*>(room), p_, n_ * sizeof(T));
    Free();
    p_ = room;
    cap_ = cap;
  }
  void Free() noexcept {
    if (p_ != nullptr) {
      SecureWipe(p_, cap_ * sizeof(T));
      delete[] p_;
    }
  }
  void Release() noexcept {
    Free();
    p_ = nullptr;
    n_ = 0;
    cap_ = 0;
  }

  T* p_ = nullptr;
  size_t n_ = 0;    // elements held
  size_t cap_ = 0;  // elements allocated, more than n_ once allocated; those past n_ are zero
};

using SecretBytes = SecretBuffer<uint8_t>;
using SecretText = SecretBuffer<char>;
using SecretText16 = SecretBuffer<char16_t>;

}  // namespace zy
