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

}  // namespace zy::jov
