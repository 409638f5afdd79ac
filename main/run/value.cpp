#include "main/run/value.h"

#include "main/run/vbrt.h"
#include "platform/base/ole_owners.h"
#include "platform/base/text.h"

namespace zy::mainrun {

Var Var::Null() {
  Var r;
  r.v_->vt = VT_NULL;
  return r;
}
Var Var::I2(int16_t v) {
  Var r;
  r.v_->vt = VT_I2;
  r.v_->iVal = v;
  return r;
}
Var Var::I4(int32_t v) {
  Var r;
  r.v_->vt = VT_I4;
  r.v_->lVal = v;
  return r;
}
Var Var::Bool(bool v) {
  Var r;
  r.v_->vt = VT_BOOL;
  r.v_->boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return r;
}
Var Var::Text(const std::string& utf8) {
  Var r;
  // The one conversion of the run's text, the reverse of TextOf's: a stray byte read from the
  // directory or a message is stored as it was read (U+DC80 to U+DCFF), never replaced.
  const std::u16string w = ToU16KeepingBytes(utf8);
  r.v_->vt = VT_BSTR;
  r.v_->bstrVal = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
  return r;
}
Var Var::Date(double date) {
  Var r;
  r.v_->vt = VT_DATE;
  r.v_->date = date;
  return r;
}
Var Var::Double(double v) {
  Var r;
  r.v_->vt = VT_R8;
  r.v_->dblVal = v;
  return r;
}

void ThrowConversionFailure(HRESULT hr) {
  if (hr == DISP_E_OVERFLOW) throw RunFailure(kErrOverflow, "Overflow");
  if (hr == DISP_E_TYPEMISMATCH) throw RunFailure(kErrTypeMismatch, "Type mismatch");
  throw RunFailure(hr, "Conversion failed");
}

std::string Var::ToText() const { return TextOf(*v_); }

std::string TextOf(const VARIANT& v) {
  // A stray byte of the source's text, carried through its UTF-16, is that byte again.
  if (v.vt == VT_BSTR) return ToU8KeepingBytes(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)));
  if (v.vt == VT_NULL) throw RunFailure(94, "Invalid use of Null");
  zy::UniqueVariant out;
  HRESULT hr = VariantChangeType(out.get(), &v, VARIANT_ALPHABOOL, VT_BSTR);
  if (FAILED(hr)) ThrowConversionFailure(hr);
  std::string s = ToU8KeepingBytes(std::u16string_view(out->bstrVal, SysStringLen(out->bstrVal)));
  return s;
}

int16_t Var::ToI2() const {
  if (v_->vt == VT_NULL) throw RunFailure(94, "Invalid use of Null");
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = VariantChangeType(&out, v_.get(), 0, VT_I2);
  if (FAILED(hr)) ThrowConversionFailure(hr);
  return out.iVal;
}

int32_t Var::ToI4() const {
  if (v_->vt == VT_NULL) throw RunFailure(94, "Invalid use of Null");
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = VariantChangeType(&out, v_.get(), 0, VT_I4);
  if (FAILED(hr)) ThrowConversionFailure(hr);
  return out.lVal;
}

}  // namespace zy::mainrun
