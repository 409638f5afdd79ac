// The store back end's access to the variant arrays that cross to and from the message-store layer:
// rows, values and arguments. Every access checks the shape: anything but a one-dimensional array of
// variants, or an index outside it, throws E_INVALIDARG (as an HRESULT).
#pragma once

#include <vector>
#include <string>

#include "common/qevariant.h"
#include "platform/base/oleauto.h"

namespace zy::jov {

LONG ArrayCount(const VARIANT& array);
VARIANT& ArrayAt(const VARIANT& array, LONG index);
// A new one-dimensional array of copies of the values (VariantCopyInd).
CQeVariant MakeVariantArray(const std::vector<const VARIANT*>& values);
// A text value; NULL for an empty text.
CQeVariant TextVariant(const std::u16string& text);

// The store mailbox's six values ("Mounted", "ByteSize", "Warning", "Receive", "Send", "Notify"), each
// read only when it has its column's type (VT_BOOL, VT_I4 or VT_I2; NULL: false, 0, or no limit).
// False, and nothing written, when one has another type.
struct MailboxValues {
  bool mounted = false, notify = false;
  LONG size = 0, warning = 0, receive = 0, send = 0;
};
bool ReadMailboxValues(const VARIANT& values, MailboxValues& out);
// The same for one boolean value.
bool ReadBoolValue(const VARIANT& value, bool& out);

// One recipient row of the store (RecipType, Email, Display), each value read through the member of
// its own type only: the type VT_I4 or VT_I2 and one of 0 to 2, the address a text (VT_EMPTY and
// VT_NULL: empty), the display name a text or else empty. False, and nothing written, for a row
// that does not fit.
// `untyped` is the type of a row whose type is VT_EMPTY or VT_NULL (-1: such a row is refused).
bool ReadRecipientRow(const VARIANT& row, LONG& type, std::u16string& address, std::u16string& display,
                      LONG untyped = -1);

}  // namespace zy::jov
