/*
 * Answers questions about a column type by plain switches, with no state. FixedSize returns 0 both
 * for Boolean and for the variable-length types, so a caller has to ask IsFixedType to tell them
 * apart.
 */
#include "platform/jet/types.h"

namespace zy::jet {

bool IsFixedType(ColumnType t) {
  switch (t) {
    case ColumnType::Text:
    case ColumnType::Memo:
    case ColumnType::Ole:
      return false;
    // Type codes outside the enumeration also land here and count as fixed.
    default:
      return true;
  }
}

bool IsLongValueType(ColumnType t) { return t == ColumnType::Memo || t == ColumnType::Ole; }

uint16_t FixedSize(ColumnType t) {
  switch (t) {
    case ColumnType::Boolean: return 0;
    case ColumnType::Byte: return 1;
    case ColumnType::Integer: return 2;
    case ColumnType::Long: return 4;
    case ColumnType::Single: return 4;
    case ColumnType::Currency:
    case ColumnType::Double:
    case ColumnType::DateTime: return 8;
    default: return 0;
  }
}

const char* TypeName(ColumnType t) {
  switch (t) {
    case ColumnType::Boolean: return "YESNO";
    case ColumnType::Byte: return "BYTE";
    case ColumnType::Integer: return "INTEGER";
    case ColumnType::Long: return "LONG";
    case ColumnType::Currency: return "CURRENCY";
    case ColumnType::Single: return "SINGLE";
    case ColumnType::Double: return "DOUBLE";
    case ColumnType::DateTime: return "DATETIME";
    case ColumnType::Text: return "TEXT";
    case ColumnType::Ole: return "OLE";
    case ColumnType::Memo: return "MEMO";
  }
  // Reached when a raw code read from a file and cast to ColumnType matches no enumerator.
  return "?";
}

}  // namespace zy::jet
