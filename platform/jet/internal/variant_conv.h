// VARIANT values in and out of Jet columns, by the automation conversion rules: what the DAO
// layer and the ADO provider hand to the engine.
#pragma once
#include <string>

#include "platform/base/oleauto.h"
#include "platform/jet/internal/table_def.h"

namespace zy::jet {

// The engine value a VARIANT gives for a column; 0, or the DAO error number of the failure
// (3421 conversion, 3349 overflow, 3163 text too long, 3259 column type). On failure *out is
// unchanged; a text is copied into the text *out already holds, reusing its room.
LONG VariantToValue(const ColumnDef& c, const VARIANT& in, Value* out);
// A column's value as a VARIANT (VT_NULL for NULL; long binary as a byte array).
HRESULT ValueToVariant(const ColumnDef& c, const Value& v, VARIANT* out);

std::u16string BstrText(BSTR b);
// Bytes of a byte array (VT_ARRAY|VT_UI1, also by reference), or false.
bool ArrayBytes(const VARIANT& v, Bytes& out);
HRESULT BytesToVariant(const uint8_t* p, size_t n, VARIANT* out);
// UTF-16LE bytes of a text.
Bytes TextBytes(const std::u16string& s);

}  // namespace zy::jet
