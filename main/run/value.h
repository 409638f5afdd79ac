// A field value: an owned VARIANT, as the data-access layers hand values in and out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/ole_owners.h"
#include "platform/base/oleauto.h"

namespace zy::mainrun {

class Var {
 public:
  Var() = default;
  Var(const Var& o) { VariantCopy(v_.get(), o.v_.get()); }
  Var& operator=(const Var& o) {
    if (this != &o) VariantCopy(v_.get(), o.v_.get());
    return *this;
  }
  Var(Var&&) noexcept = default;
  Var& operator=(Var&&) noexcept = default;

  static Var Null();
  static Var I2(int16_t v);
  static Var I4(int32_t v);
  static Var Bool(bool v);
  static Var Text(const std::string& utf8);
  static Var Date(double date);
  static Var Double(double v);

  bool IsNull() const { return v_->vt == VT_NULL; }
  bool IsEmpty() const { return v_->vt == VT_EMPTY; }
  VARTYPE type() const { return v_->vt; }

  // Conversions as the program's runtime makes them; a failure throws RunFailure (6 Overflow,
  // 13 Type mismatch).
  std::string ToText() const;
  int16_t ToI2() const;
  int32_t ToI4() const;

  VARIANT* get() { return v_.get(); }
  const VARIANT* get() const { return v_.get(); }

 private:
  zy::UniqueVariant v_;
};

// Var::ToText of a value held elsewhere, without a copy of it.
std::string TextOf(const VARIANT& v);

// The runtime's error for a failed variant conversion.
[[noreturn]] void ThrowConversionFailure(HRESULT hr);

}  // namespace zy::mainrun
