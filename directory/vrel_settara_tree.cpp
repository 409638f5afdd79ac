/*
 * Forwards each typed GetSetting and SetSetting overload to a temporary CSettara that lives only
 * for that one read or write, so no settings object is held between calls.
 */
#include "directory/vrel_settara.h"
#include "settings/settara.h"

namespace zy::vrel {

HRESULT GetSetting(const char16_t* name, bool& value) { return CSettara(nullptr).GetValue(name, &value); }

HRESULT GetSetting(const char16_t* name, int32_t& value) {
  // Reads into a LONG and assigns `value` only on success, so a failed read keeps the caller's
  // default.
  LONG read = 0;
  HRESULT hr = CSettara(nullptr).GetValue(name, &read);
  if (SUCCEEDED(hr)) value = static_cast<int32_t>(read);
  return hr;
}

HRESULT GetSetting(const char16_t* name, CQeDateTime& value) { return CSettara(nullptr).GetValue(name, value); }

HRESULT GetSetting(const char16_t* name, CQeString& value) { return CSettara(nullptr).GetValue(name, value); }

HRESULT SetSetting(const char16_t* name, int32_t value) {
  return CSettara(nullptr).SetValue(name, static_cast<LONG>(value));
}

HRESULT SetSetting(const char16_t* name, const char16_t* value) { return CSettara(nullptr).SetValue(name, value); }

}  // namespace zy::vrel
