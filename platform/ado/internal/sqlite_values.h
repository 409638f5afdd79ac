// How the embedded provider stores the server's column types in SQLite and which VARIANT each
// gives (Field.Type in brackets). The type is the column's declared type, seen through views for
// columns that a view selects directly; an expression without a declared type takes its type
// from the storage class of its first row (integer: VT_I4 [adInteger], or VT_I8 [adBigInt]
// beyond 32 bits; real: VT_R8 [adDouble]; text: VT_BSTR [adVarWChar]; blob: byte array
// [adVarBinary]).
//
//   declared type              stored as                                    VARIANT [Field.Type]
//   uniqueidentifier           text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"    VT_BSTR, braced upper case [adGUID]
//                              (also read: unbraced text, 16-byte blob in
//                              the platform's GUID byte order)
//   bit                        integer 0/1                                  VT_BOOL [adBoolean]
//   tinyint                    integer                                      VT_UI1 [adUnsignedTinyInt]
//   smallint                   integer                                      VT_I2 [adSmallInt]
//   int, integer               integer                                      VT_I4 [adInteger]
//   bigint                     integer                                      VT_I8 [adBigInt]
//   real                       real                                         VT_R4 [adSingle]
//   float, double              real                                         VT_R8 [adDouble]
//   decimal, numeric           real (or integer)                            VT_R8 [adDouble]: no VT_DECIMAL here
//   money, smallmoney          real, in currency units                      VT_CY [adCurrency]
//   datetime, smalldatetime,   text "YYYY-MM-DD HH:MM:SS.fff" (local time,  VT_DATE [adDBTimeStamp]
//   datetime2, date            as the server's GETDATE() gives it); a
//                              number is read as a DATE value
//   char, varchar, text        text (UTF-8)                                 VT_BSTR [adChar, adVarChar, adLongVarChar]
//   nchar, nvarchar, ntext     text (UTF-8)                                 VT_BSTR [adWChar, adVarWChar, adLongVarWChar]
//   binary, varbinary, image   blob                                         VT_ARRAY|VT_UI1 [adBinary, adVarBinary, adLongVarBinary]
//   NULL of any type           NULL                                         VT_NULL
//
// Text columns should be declared COLLATE NOCASE (SQLite's own, see sqlite_provider.h); the
// provider makes every literal and parameter compare without regard to case anyway, beyond ASCII
// too. Parameters are stored the same way (a VT_DATE as the text above, a VT_BOOL as
// 0/1, an adGUID text braced and upper-cased).
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "platform/ado/adodef.h"
#include "platform/base/oleauto.h"

namespace zy::ado::sqlite {

struct ValueList;  // sqlite_list.h

// The type of a value that is an IN list's values, bound as one table (sqlite_list.h).
inline constexpr int kValueList = 100;

// A value as SQLite holds it.
struct SqlValue {
  int type = SQLITE_NULL;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL or kValueList
  sqlite3_int64 i = 0;
  double d = 0;
  std::string s;  // text (UTF-8) or blob bytes
  std::shared_ptr<const ValueList> list;  // kValueList

  static SqlValue Int(sqlite3_int64 v) { SqlValue x; x.type = SQLITE_INTEGER; x.i = v; return x; }
  static SqlValue Real(double v) { SqlValue x; x.type = SQLITE_FLOAT; x.d = v; return x; }
  static SqlValue Text(std::string v) { SqlValue x; x.type = SQLITE_TEXT; x.s = std::move(v); return x; }
};

// A column's declared type (lower case, any "(n)" kept) to its ADO type and size;
// adVariant for no declared type.
DataTypeEnum AdoTypeOfDeclared(const std::string& declared, LONG* definedSize);

// The ADO type of an undeclared column, from a value's storage class.
DataTypeEnum AdoTypeOfValue(int storageClass, sqlite3_int64 i);

// A cell to a VARIANT of the column's ADO type (adVariant: by storage class). `out` is
// overwritten without being cleared. A value the type cannot hold is never made into another
// number: `out` becomes VT_ERROR holding the failure, which is returned: DB_E_DATAOVERFLOW
// outside the type's range (70000 in a smallint, 1e300 in a real, a date beyond the year 9999),
// DB_E_CANTCONVERTVALUE for a fraction in an integer type, a text that is no number or no date,
// or bytes in a number column. Bit columns take any number, non-zero as true.
struct Cell {
  int type = SQLITE_NULL;
  sqlite3_int64 i = 0;
  double d = 0;
  const char* p = nullptr;  // text (UTF-8) or blob
  int n = 0;
};
Cell CellOf(sqlite3_stmt* stmt, int column);
Cell CellOf(const SqlValue& v);
HRESULT CellToVariant(const Cell& cell, DataTypeEnum type, VARIANT* out);
// CellToVariant into a VARIANT that holds a value already (the column's value of the row before,
// or VT_EMPTY): that value is cleared, except that a text's room is reused for a text that fits.
HRESULT CellIntoVariant(const Cell& cell, DataTypeEnum type, VARIANT* out);

// A parameter's VARIANT to a value to bind, steered by its ADO type. Throws ComError
// (DISP_E_TYPEMISMATCH) for a value that the type cannot take.
SqlValue VariantToValue(const VARIANT& v, DataTypeEnum type);
SqlValue CellToValue(const Cell& c);

// A value changed to a declared T-SQL type, as an assignment to a variable of that type does.
SqlValue CoerceToDeclared(const SqlValue& v, const std::string& declared);

void Bind(sqlite3_stmt* stmt, int index, const SqlValue& v);

// The braced upper-case GUID text of a 16-byte value (as the server converts binary where it meets
// a uniqueidentifier); NULL for any other value.
SqlValue GuidTextOfId(const SqlValue& v);
// A uniqueidentifier from a 16-byte value or a GUID text (braced or not, either case): false for
// anything else. `braced` is "{XXXXXXXX-...}".
bool GuidOfValue(const Cell& c, std::string& braced);

// DATE <-> "YYYY-MM-DD HH:MM:SS.fff".
std::string DateToText(double date);
bool TextToDate(std::string_view text, double* date);

}  // namespace zy::ado::sqlite
