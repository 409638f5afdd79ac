/*
 * Builds and splits embedded ids around one rule: Compose refuses a colon in the first part, so
 * Extract can cut at the first colon after the prefix and leave the second part free to hold
 * colons.
 */
#include "mailstore/db/zymal_embedded_id.h"

#include "mailstore/zymal_variant.h"
#include "platform/base/wcase.h"

bool CZyMalEmbeddedMessageId::IsEmbeddedId(const VARIANT& id) {
  if (id.vt != VT_BSTR || id.bstrVal == nullptr) return false;
  const std::u16string_view text(id.bstrVal, SysStringLen(id.bstrVal));
  return text.size() >= 4 && zy::EqualNoCase(text.substr(0, 4), u"EMB:");
}

HRESULT CZyMalEmbeddedMessageId::Compose(const WCHAR* first, const WCHAR* second, VARIANT& out) {
  if (first == nullptr || second == nullptr) return E_INVALIDARG;
  const std::u16string head(first);
  if (head.find(u':') != std::u16string::npos) return E_INVALIDARG;
  const std::u16string text = u"EMB:" + head + u":" + second;
  // The text is complete before this reset, so a part may point into the old string of out.
  zy::mal::Reset(out);
  out.vt = VT_BSTR;
  out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (out.bstrVal == nullptr) {
    out.vt = VT_EMPTY;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CZyMalEmbeddedMessageId::Extract(const VARIANT& id, std::u16string& first, VARIANT& second) {
  if (!IsEmbeddedId(id)) return E_UNEXPECTED;
  const std::u16string_view text(id.bstrVal, SysStringLen(id.bstrVal));
  // "EMB:1.2:EMB:3:x" has its colon at index 7, giving "1.2" and "EMB:3:x".
  const auto colon = text.find(u':', 4);
  if (colon == std::u16string_view::npos) return E_INVALIDARG;
  first.assign(text.substr(4, colon - 4));
  const std::u16string_view rest = text.substr(colon + 1);
  // The rest is still a view into id, so second must be a different VARIANT.
  zy::mal::Reset(second);
  second.vt = VT_BSTR;
  second.bstrVal = SysAllocStringLen(rest.data(), static_cast<UINT>(rest.size()));
  if (second.bstrVal == nullptr) {
    second.vt = VT_EMPTY;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
