// CZyMalEmbeddedMessageId: the text id "EMB:" + first part + ":" + second part by which the mailbox
// helper names a message embedded in a stored message (its position, and the containing message's id).
#pragma once

#include <string>

#include "mailstore/zymal_api.h"
#include "platform/base/oleauto.h"

class CZyMalEmbeddedMessageId {
 public:
  // A non-NULL BSTR that begins with "EMB:" in any case.
  static bool IsEmbeddedId(const VARIANT& id);
  // E_INVALIDARG for a NULL part; a part that holds ":" cannot be split again and is refused too.
  static HRESULT Compose(const WCHAR* first, const WCHAR* second, VARIANT& out);
  // E_UNEXPECTED for an id that is not embedded, E_INVALIDARG without a second ":".
  static HRESULT Extract(const VARIANT& id, std::u16string& first, VARIANT& second);
};
