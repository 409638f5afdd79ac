// The pieces every generated Find member is made of: key VARIANTs, the run through a temporary
// record, and the refusal of an object or option type outside the tables.
#pragma once

#include <iterator>
#include <new>
#include <vector>

#include "common/qevariant.h"
#include "directory/vrel_diagnostics.h"
#include "directory/zyvrelid.h"

namespace zy::vrel {

// One key VARIANT, cleared when the member returns.
class Key {
 public:
  Key() = default;
  Key(Key&&) = default;
  CQeVariant value;
};

inline Key EmptyKey() { return Key(); }

inline Key IdKey(const CZyVrelID& id) {
  Key key;
  id.AsVariantBstr(key.value);
  return key;
}

inline Key TextKey(const std::u16string& text, bool prefix = false) {
  Key key;
  std::u16string t = prefix ? text + u"%" : text;
  BSTR b = SysAllocStringLen(t.data(), static_cast<UINT>(t.size()));
  if (b == nullptr) throw static_cast<HRESULT>(0x8007000Eu);  // E_OUTOFMEMORY, to the caller
  key.value.vt = VT_BSTR;
  key.value.bstrVal = b;
  return key;
}

inline Key IntKey(int32_t n) {
  Key key;
  key.value.vt = VT_INT;
  key.value.intVal = n;
  return key;
}

inline Key ShortKey(int16_t n) {
  Key key;
  key.value.vt = VT_I2;
  key.value.iVal = n;
  return key;
}

// 1 "Alternate", 2 "Off Hours", 3 "Standard"; NULL for another value.
inline const char16_t* TransferOptionText(int32_t type) {
  switch (type) {
    case 1: return u"Alternate";
    case 2: return u"Off Hours";
    case 3: return u"Standard";
    default: return nullptr;
  }
}

inline Key TransferOptionKey(int32_t type) { return TextKey(TransferOptionText(type)); }

HRESULT RefuseType(const char16_t* message, int32_t line, int32_t value);

template <class T>
HRESULT RunFindMember(const std::u16string& statement, Key k1, Key k2, Key k3, std::vector<T>& records) {
  T probe;
  return probe.FindMatchingData(statement, records, k1.value, k2.value, k3.value);
}

}  // namespace zy::vrel
