// One owner for every kind of handle the platform hands out: it holds one value, closes it exactly
// once (when it goes, is reset or is assigned another), and moves but never copies. A kind is a small
// traits type:
//   struct Traits {
//     using Value = ...;                       // the raw handle
//     static Value Invalid() noexcept;         // what an empty owner holds
//     static bool Valid(Value v) noexcept;     // whether v needs closing
//     static void Close(Value v) noexcept;     // closes a valid v; never throws
//   };
// The owners of each kind sit beside the calls that make the handles: platform/base/ole_owners.h
// (BSTR, VARIANT, SAFEARRAY), platform/os/os_owners.h (HKEY, HANDLE, file descriptor, DIR*) and
// platform/crypto/openssl_owners.h (the OpenSSL objects).
#pragma once

#include <utility>

namespace zy {

template <class Traits>
class Owner {
 public:
  using Value = typename Traits::Value;

  Owner() noexcept = default;
  // Takes over v: it is closed by this owner from now on.
  explicit Owner(Value v) noexcept : v_(v) {}
  Owner(Owner&& o) noexcept : v_(o.release()) {}
  Owner& operator=(Owner&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner() { reset(); }

  Value get() const noexcept { return v_; }
  explicit operator bool() const noexcept { return Traits::Valid(v_); }

  // Hands the value to the caller, who closes it; the owner is left empty.
  [[nodiscard]] Value release() noexcept { return std::exchange(v_, Traits::Invalid()); }
  // Closes what is held and takes over v.
  void reset(Value v = Traits::Invalid()) noexcept {
    Value old = std::exchange(v_, v);
    if (Traits::Valid(old)) Traits::Close(old);
  }
  // For an out-parameter (RegOpenKeyExW(..., key.put())): closes what is held and returns where the
  // call writes the new value.
  Value* put() noexcept {
    reset();
    return &v_;
  }

 private:
  Value v_ = Traits::Invalid();
};

}  // namespace zy
