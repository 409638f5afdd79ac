// Owners of the automation values: a BSTR freed with SysFreeString, a VARIANT cleared with
// VariantClear, a SAFEARRAY destroyed with SafeArrayDestroy, each exactly once (platform/base/owner.h).
// Code that holds one of these beyond a single statement holds it in one of these types; only the
// implementations of the value types themselves free them by hand.
#pragma once

#include <string_view>
#include <utility>

#include "platform/base/oleauto.h"
#include "platform/base/owner.h"

namespace zy {

struct BstrTraits {
  using Value = BSTR;
  static BSTR Invalid() noexcept { return nullptr; }
  static bool Valid(BSTR b) noexcept { return b != nullptr; }
  static void Close(BSTR b) noexcept { SysFreeString(b); }
};

// A BSTR; empty holds NULL, which is also the empty BSTR.
class UniqueBstr : public Owner<BstrTraits> {
 public:
  using Owner::Owner;
  // A new BSTR holding a copy of `text` (embedded NULs kept); NULL only when out of memory.
  static UniqueBstr Copy(std::u16string_view text) {
    return UniqueBstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
  }
  std::u16string_view view() const noexcept {
    return get() != nullptr ? std::u16string_view(get(), SysStringLen(get())) : std::u16string_view();
  }
};

struct SafeArrayTraits {
  using Value = SAFEARRAY*;
  static SAFEARRAY* Invalid() noexcept { return nullptr; }
  static bool Valid(SAFEARRAY* a) noexcept { return a != nullptr; }
  static void Close(SAFEARRAY* a) noexcept { SafeArrayDestroy(a); }
};
using UniqueSafeArray = Owner<SafeArrayTraits>;

// A VARIANT, VT_EMPTY when new or released, cleared when it goes or is reset.
class UniqueVariant {
 public:
  UniqueVariant() noexcept { VariantInit(&v_); }
  // Takes over what v holds; the caller no longer clears v.
  explicit UniqueVariant(const VARIANT& v) noexcept : v_(v) {}
  UniqueVariant(UniqueVariant&& o) noexcept : v_(o.release()) {}
  UniqueVariant& operator=(UniqueVariant&& o) noexcept {
    if (this != &o) {
      VariantClear(&v_);
      v_ = o.release();
    }
    return *this;
  }
  UniqueVariant(const UniqueVariant&) = delete;
  UniqueVariant& operator=(const UniqueVariant&) = delete;
  ~UniqueVariant() { VariantClear(&v_); }

  VARIANT* get() noexcept { return &v_; }
  const VARIANT* get() const noexcept { return &v_; }
  VARIANT* operator->() noexcept { return &v_; }
  const VARIANT* operator->() const noexcept { return &v_; }
  VARIANT& operator*() noexcept { return v_; }
  const VARIANT& operator*() const noexcept { return v_; }

  // Hands the value to the caller, who clears it; this one is left VT_EMPTY.
  [[nodiscard]] VARIANT release() noexcept {
    VARIANT v = v_;
    VariantInit(&v_);
    return v;
  }
  void reset() noexcept { VariantClear(&v_); }
  // For an out-parameter: cleared, then written by the call.
  VARIANT* put() noexcept {
    VariantClear(&v_);
    return &v_;
  }

 private:
  VARIANT v_;
};

}  // namespace zy
