/*
 * Converts values between SQLite's storage classes, ADO's column types and VARIANTs. On the way
 * out, a statement's column becomes a Cell, a view that owns no bytes, and Convert turns it into a
 * VARIANT of the column's type or an error for that field. On the way in, VariantToValue builds an
 * owning SqlValue from a parameter, CoerceToDeclared fits a value to a declared type, and Bind
 * hands it to a statement. Reading reports what does not fit, while the inbound conversions mostly
 * leave such a value as it is.
 */
#include "platform/ado/internal/sqlite_values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <cfloat>

#include "platform/ado/comerror.h"
#include "platform/ado/internal/sqlite_list.h"
#include "platform/base/text.h"
#include "support/calendar.h"

namespace zy::ado::sqlite {

namespace {

std::string BaseType(const std::string& declared) {
  std::string t;
  for (char c : declared) {
    if (c == '(') break;
    t += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  while (!t.empty() && t.back() == ' ') t.pop_back();
  while (!t.empty() && t.front() == ' ') t.erase(0, 1);
  return t;
}

// atoi stops at the first character that is no digit, so "decimal(10,2)" gives 10 and
// "varchar(max)" gives 0, the same as no size at all.
LONG SizeOf(const std::string& declared) {
  auto open = declared.find('(');
  if (open == std::string::npos) return 0;
  return std::atoi(declared.c_str() + open + 1);
}

// UTF-8 straight into a BSTR: the row loop's hottest path. ASCII is widened in place; other
// text goes through the platform's lenient conversion. `spare` (taken, may be null) is the
// string the row before held in this column: its room is reused when the text fits.
void SetBstr(VARIANT* out, std::string_view utf8, BSTR& spare) {
  BSTR b = spare;
  // The string now belongs to this function. Clearing the caller's pointer keeps CellIntoVariant
  // from freeing it a second time.
  spare = nullptr;
  out->vt = VT_BSTR;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  if (!SysReAllocStringLen(&b, nullptr, static_cast<UINT>(n))) {
    SysFreeString(b);
    out->bstrVal = nullptr;
    return;
  }
  unsigned char any = 0;
  for (size_t i = 0; i < n; ++i) {
    any |= p[i];
    b[i] = p[i];
  }
  // The top bit of any is set if some byte was beyond ASCII, and the widened units are then wrong:
  // "é" is the bytes C3 A9, two units so far, and must become one.
  if (any >= 0x80) {
    thread_local std::u16string buf;
    buf = zy::ToU16KeepingBytes(utf8);  // a stray byte of the stored text is carried, not replaced
    if (!SysReAllocStringLen(&b, buf.data(), static_cast<UINT>(buf.size()))) {
      SysFreeString(b);
      b = nullptr;
    }
  }
  out->bstrVal = b;
}

void SetBytes(VARIANT* out, const char* p, int n) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
  void* data = nullptr;
  if (sa && n > 0 && SUCCEEDED(SafeArrayAccessData(sa, &data))) {
    std::memcpy(data, p, static_cast<size_t>(n));
    SafeArrayUnaccessData(sa);
  }
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = sa;
}

// 2^63: the first double beyond a 64-bit integer.
constexpr double kInt64Limit = 9223372036854775808.0;

// A cell as a whole number: S_OK, DB_E_DATAOVERFLOW beyond 64 bits (or not finite),
// DB_E_CANTCONVERTVALUE for a fraction, a text that is no whole number, or bytes.
HRESULT WholeNumber(const Cell& c, sqlite3_int64* v) {
  switch (c.type) {
    case SQLITE_INTEGER: *v = c.i; return S_OK;
    case SQLITE_FLOAT:
      // The range is tested before the cast, because casting a double that does not fit 64 bits is
      // undefined. -2^63 itself fits and passes, 2^63 does not.
      if (!std::isfinite(c.d) || c.d < -kInt64Limit || c.d >= kInt64Limit) return DB_E_DATAOVERFLOW;
      if (c.d != std::trunc(c.d)) return DB_E_CANTCONVERTVALUE;
      *v = static_cast<sqlite3_int64>(c.d);
      return S_OK;
    case SQLITE_TEXT: {
      // The bytes of a cell need not end in a zero, as in a row read back through CellSpool, so
      // strtoll gets a terminated copy.
      std::string s(c.p, static_cast<size_t>(c.n));
      char* end = nullptr;
      errno = 0;
      long long x = std::strtoll(s.c_str(), &end, 10);
      // The number must reach the end of the text: "12x" and "12.0" are refused, and so is an
      // empty text.
      if (end == s.c_str() || *end != 0) return DB_E_CANTCONVERTVALUE;
      if (errno == ERANGE) return DB_E_DATAOVERFLOW;
      *v = x;
      return S_OK;
    }
    default: return DB_E_CANTCONVERTVALUE;
  }
}

// A cell as a real number: S_OK, DB_E_DATAOVERFLOW for a text beyond a double,
// DB_E_CANTCONVERTVALUE for a text that is no number, or bytes. Not-finite values pass.
HRESULT RealNumber(const Cell& c, double* v) {
  switch (c.type) {
    case SQLITE_INTEGER: *v = static_cast<double>(c.i); return S_OK;
    case SQLITE_FLOAT: *v = c.d; return S_OK;
    case SQLITE_TEXT: {
      std::string s(c.p, static_cast<size_t>(c.n));
      char* end = nullptr;
      errno = 0;
      double x = std::strtod(s.c_str(), &end);
      if (end == s.c_str() || *end != 0) return DB_E_CANTCONVERTVALUE;
      // strtod may also set ERANGE for a number too close to zero. That one passes, so "1e-400" is
      // accepted while "1e400" fails.
      if (errno == ERANGE && std::fabs(x) == HUGE_VAL) return DB_E_DATAOVERFLOW;
      *v = x;
      return S_OK;
    }
    default: return DB_E_CANTCONVERTVALUE;
  }
}

// For assignments and parameters, which take the whole part as the server's conversion does;
// false for anything beyond 64 bits (never a wrapped or clamped number).
bool ParseInt(const Cell& c, sqlite3_int64* v) {
  // A real loses its fraction towards zero, 2.9 to 2 and -2.9 to -2, where WholeNumber would
  // refuse it. The text "2.9" still fails.
  if (c.type == SQLITE_FLOAT) {
    if (!std::isfinite(c.d) || c.d < -kInt64Limit || c.d >= kInt64Limit) return false;
    *v = static_cast<sqlite3_int64>(c.d);
    return true;
  }
  return WholeNumber(c, v) == S_OK;
}

bool ParseReal(const Cell& c, double* v) { return RealNumber(c, v) == S_OK; }

std::string IntText(sqlite3_int64 i) { return std::to_string(i); }
// Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 is written as "0.3". The text
// may therefore not read back as the identical double.
std::string RealText(double d) {
  char b[40];
  std::snprintf(b, sizeof b, "%.15g", d);
  return b;
}

// A 16-byte blob is spelled out in braces and capitals. A text gets its a to f raised, and braces
// if it is 36 long, with no check that it is a GUID; GuidOfValue makes that check first.
std::string GuidText(const Cell& c) {
  static const char* hex = "0123456789ABCDEF";
  if (c.type == SQLITE_BLOB && c.n == 16) {
    const auto* b = reinterpret_cast<const unsigned char*>(c.p);
    // Data1, Data2 and Data3 are little-endian in the platform's GUID layout.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    // The bytes 00, 01, 02 and so on to 0F come out as {03020100-0504-0706-0809-0A0B0C0D0E0F}.
    std::string s = "{";
    for (int k = 0; k < 16; ++k) {
      if (k == 4 || k == 6 || k == 8 || k == 10) s += '-';
      s += hex[b[order[k]] >> 4];
      s += hex[b[order[k]] & 15];
    }
    return s + "}";
  }
  std::string s = c.type == SQLITE_TEXT ? std::string(c.p, static_cast<size_t>(c.n)) : std::string();
  for (auto& ch : s)
    if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 32);
  if (s.size() == 36) s = "{" + s + "}";
  return s;
}

constexpr int64_t kEpochShift = zy::kDateDay0;  // OLE day 0 in days since 1970-01-01
// The fraction of a negative date is the time of day, so -657434.75 is 18:00 on this first day.
// Convert therefore refuses only from kMinDate - 1 downwards.
constexpr double kMinDate = -657434.0;                        // 0100-01-01 (time counts forwards)
constexpr double kMaxDate = 2958466.0;                        // 10000-01-01

}  // namespace

// ms is the time within the day: 45296789 gives 12:34:56.789. The fixed widths make texts with
// four-digit years sort in date order, and TextToDate can read them back.
std::string DateToText(double date) {
  const zy::DateParts parts = zy::SplitDate(date);
  const int64_t ms = parts.ms;
  int64_t y; unsigned m, d;
  zy::CivilFromDays(parts.day + kEpochShift, y, m, d);
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u %02d:%02d:%02d.%03d", static_cast<int>(y), m, d, static_cast<int>(ms / 3600000),
                static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  return b;
}

bool TextToDate(std::string_view text, double* date) {
  // YYYY-MM-DD[( |T)HH:MM[:SS[.fff...]]][Z]
  size_t i = 0;
  auto digits = [&](size_t count, int* v) {
    if (i + count > text.size()) return false;
    int x = 0;
    for (size_t k = 0; k < count; ++k) {
      char c = text[i + k];
      if (c < '0' || c > '9') return false;
      x = x * 10 + (c - '0');
    }
    i += count;
    *v = x;
    return true;
  };
  auto sep = [&](char c) {
    if (i < text.size() && text[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  int y, mo, d, h = 0, mi = 0, s = 0;
  double ms = 0;
  if (!digits(4, &y) || !sep('-') || !digits(2, &mo) || !sep('-') || !digits(2, &d)) return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return false;
  if (i < text.size()) {
    if (!(sep(' ') || sep('T')) || !digits(2, &h) || !sep(':') || !digits(2, &mi)) return false;
    if (sep(':')) {
      if (!digits(2, &s)) return false;
      if (sep('.')) {
        // Each digit weighs a tenth of the one before, so ".5" is 500 ms and ".1234567" rounds to
        // 123. ".9996" rounds to 1000, which adds a full second to the sum below.
        double scale = 100;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
          ms += (text[i] - '0') * scale;
          scale /= 10;
          ++i;
        }
        ms = std::round(ms);
      }
    }
    // A Z is accepted but shifts nothing. An offset such as +02:00 is left over and makes the text
    // fail.
    sep('Z');
    if (i != text.size() || h > 23 || mi > 59 || s > 59) return false;
  }
  *date = zy::JoinDate(zy::DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) - kEpochShift,
                       h * 3600000.0 + mi * 60000.0 + s * 1000.0 + ms);
  return true;
}

// Exact names are tried before substrings, or tinyint and smallint would end up as adBigInt
// through their "int". The size starts as the number in parentheses, or 0, and fixed-size types
// replace it with their size in bytes.
DataTypeEnum AdoTypeOfDeclared(const std::string& declared, LONG* definedSize) {
  const std::string t = BaseType(declared);
  *definedSize = SizeOf(declared);
  if (t.empty()) return adVariant;
  if (t == "uniqueidentifier") { *definedSize = 16; return adGUID; }
  if (t == "bit" || t == "boolean") { *definedSize = 2; return adBoolean; }
  if (t == "tinyint") { *definedSize = 1; return adUnsignedTinyInt; }
  if (t == "smallint") { *definedSize = 2; return adSmallInt; }
  if (t == "int" || t == "integer") { *definedSize = 4; return adInteger; }
  if (t == "bigint") { *definedSize = 8; return adBigInt; }
  if (t == "real") { *definedSize = 4; return adSingle; }
  if (t == "float" || t == "double" || t == "double precision" || t == "decimal" || t == "numeric") {
    *definedSize = 8;
    return adDouble;
  }
  if (t == "money" || t == "smallmoney") { *definedSize = 8; return adCurrency; }
  if (t == "datetime" || t == "smalldatetime" || t == "datetime2" || t == "date" || t == "datetimeoffset") {
    *definedSize = 16;
    return adDBTimeStamp;
  }
  if (t == "char") return adChar;
  if (t == "varchar") return adVarChar;
  if (t == "text") return adLongVarChar;
  if (t == "nchar") return adWChar;
  if (t == "nvarchar" || t == "sysname") return adVarWChar;
  if (t == "ntext" || t == "xml") return adLongVarWChar;
  if (t == "binary") return adBinary;
  if (t == "varbinary") return adVarBinary;
  if (t == "image" || t == "blob") return adLongVarBinary;
  // Other names by SQLite's affinity rules.
  if (t.find("int") != std::string::npos) { *definedSize = 8; return adBigInt; }
  // "int" has been tested already, so "floating point" counts as an integer type, as it does in
  // SQLite. "character varying(20)" becomes adVarWChar and keeps its 20.
  if (t.find("char") != std::string::npos || t.find("clob") != std::string::npos || t.find("text") != std::string::npos)
    return adVarWChar;
  if (t.find("real") != std::string::npos || t.find("floa") != std::string::npos || t.find("doub") != std::string::npos)
    return adDouble;
  return adVariant;
}

// The type follows this one value: 5 gives adInteger and 3000000000 gives adBigInt, so two rows of
// a column can differ. NULL gives adVarWChar, as text does.
DataTypeEnum AdoTypeOfValue(int storageClass, sqlite3_int64 i) {
  switch (storageClass) {
    case SQLITE_INTEGER: return (i >= INT32_MIN && i <= INT32_MAX) ? adInteger : adBigInt;
    case SQLITE_FLOAT: return adDouble;
    case SQLITE_BLOB: return adVarBinary;
    default: return adVarWChar;
  }
}

// The text and blob pointers belong to SQLite and go stale when the statement is stepped, reset or
// finalized.
Cell CellOf(sqlite3_stmt* stmt, int column) {
  Cell c;
  c.type = sqlite3_column_type(stmt, column);
  switch (c.type) {
    case SQLITE_INTEGER: c.i = sqlite3_column_int64(stmt, column); break;
    case SQLITE_FLOAT: c.d = sqlite3_column_double(stmt, column); break;
    case SQLITE_TEXT:
      c.p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      // The length is asked for after the text, since sqlite3_column_text may convert the value to
      // UTF-8 and so change its byte count.
      c.n = sqlite3_column_bytes(stmt, column);
      break;
    case SQLITE_BLOB:
      c.p = static_cast<const char*>(sqlite3_column_blob(stmt, column));
      c.n = sqlite3_column_bytes(stmt, column);
      break;
    default: break;
  }
  return c;
}

Cell CellOf(const SqlValue& v) {
  Cell c;
  c.type = v.type;
  c.i = v.i;
  c.d = v.d;
  c.p = v.s.data();
  c.n = static_cast<int>(v.s.size());
  return c;
}

SqlValue CellToValue(const Cell& c) {
  SqlValue v;
  v.type = c.type;
  v.i = c.i;
  v.d = c.d;
  if (c.type == SQLITE_TEXT || c.type == SQLITE_BLOB) v.s.assign(c.p ? c.p : "", static_cast<size_t>(c.n));
  return v;
}

namespace {

// A case that returns has filled out. One that breaks with a failure in hr ends as VT_ERROR
// carrying that code, and one that breaks with hr still S_OK is converted by its storage class.
// Only SetBstr takes spare; otherwise it stays with the caller.
HRESULT Convert(const Cell& c, DataTypeEnum type, VARIANT* out, BSTR& spare) {
  out->vt = VT_EMPTY;
  if (c.type == SQLITE_NULL) { out->vt = VT_NULL; return S_OK; }
  sqlite3_int64 i = 0;
  double d = 0;
  HRESULT hr = S_OK;
  // A whole number of the column's range, or the failure for the field.
  auto whole = [&](sqlite3_int64 lo, sqlite3_int64 hi) {
    hr = WholeNumber(c, &i);
    if (SUCCEEDED(hr) && (i < lo || i > hi)) hr = DB_E_DATAOVERFLOW;
    return SUCCEEDED(hr);
  };
  switch (type) {
    case adGUID:
      if (c.type == SQLITE_TEXT && c.n == 38 && c.p[0] == '{' &&
          std::none_of(c.p, c.p + c.n, [](char ch) { return ch >= 'a' && ch <= 'f'; })) {
        SetBstr(out, std::string_view(c.p, 38), spare);  // already in its stored form
        return S_OK;
      }
      SetBstr(out, GuidText(c), spare);
      return S_OK;
    case adBoolean:
      // The words are tried before RealNumber, which would refuse them. Case is ignored, so "True"
      // works. The text "0.5" goes on to be true, and "0.0" false.
      if (c.type == SQLITE_TEXT) {
        std::string s(c.p, static_cast<size_t>(c.n));
        for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (s == "true") { out->vt = VT_BOOL; out->boolVal = VARIANT_TRUE; return S_OK; }
        if (s == "false") { out->vt = VT_BOOL; out->boolVal = VARIANT_FALSE; return S_OK; }
      }
      // Any other number is true, as the server's conversion to bit makes it; "NaN" or "inf" is no
      // number the server converts.
      if (FAILED(hr = RealNumber(c, &d))) break;
      if (!std::isfinite(d)) { hr = DB_E_CANTCONVERTVALUE; break; }
      out->vt = VT_BOOL;
      out->boolVal = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    case adUnsignedTinyInt:
    case adTinyInt:
      // Both tiny types go out as an unsigned byte, so -1 is an overflow even for adTinyInt.
      if (!whole(0, UINT8_MAX)) break;
      out->vt = VT_UI1;
      out->bVal = static_cast<BYTE>(i);
      return S_OK;
    case adSmallInt:
      if (!whole(INT16_MIN, INT16_MAX)) break;
      out->vt = VT_I2;
      out->iVal = static_cast<SHORT>(i);
      return S_OK;
    case adInteger:
      if (!whole(INT32_MIN, INT32_MAX)) break;
      out->vt = VT_I4;
      out->lVal = static_cast<LONG>(i);
      return S_OK;
    case adBigInt:
      if (!whole(INT64_MIN, INT64_MAX)) break;
      out->vt = VT_I8;
      out->llVal = i;
      return S_OK;
    case adSingle:
      if (FAILED(hr = RealNumber(c, &d))) break;
      if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) { hr = DB_E_DATAOVERFLOW; break; }
      out->vt = VT_R4;
      out->fltVal = static_cast<float>(d);
      return S_OK;
    case adDouble:
    case adNumeric:
    case adDecimal:
      if (FAILED(hr = RealNumber(c, &d))) break;
      if (!std::isfinite(d)) { hr = DB_E_DATAOVERFLOW; break; }
      out->vt = VT_R8;
      out->dblVal = d;
      return S_OK;
    case adCurrency:
      if (c.type == SQLITE_INTEGER) {
        // Currency counts ten-thousandths. An integer is scaled without a double, which is exact
        // only up to 2^53. Dividing the limit keeps the test itself from overflowing:
        // 922337203685477 is the largest value that passes.
        if (c.i > INT64_MAX / 10000 || c.i < INT64_MIN / 10000) { hr = DB_E_DATAOVERFLOW; break; }
        out->vt = VT_CY;
        out->cyVal.int64 = c.i * 10000;
        return S_OK;
      }
      if (FAILED(hr = RealNumber(c, &d))) break;
      d *= 10000.0;
      if (!std::isfinite(d) || d < -kInt64Limit || d >= kInt64Limit) { hr = DB_E_DATAOVERFLOW; break; }
      out->vt = VT_CY;
      // Rounds to the nearest ten-thousandth: 12.34567 is about 123456.7 by now and becomes
      // 123457, which stands for 12.3457.
      out->cyVal.int64 = std::llround(d);
      return S_OK;
    case adDate:
    case adDBDate:
    case adDBTimeStamp:
      if (c.type == SQLITE_TEXT) {
        if (!TextToDate(std::string_view(c.p, static_cast<size_t>(c.n)), &d)) { hr = DB_E_CANTCONVERTVALUE; break; }
      } else if (FAILED(hr = RealNumber(c, &d))) {
        break;
      }
      // The automation date's range: the years 100 to 9999.
      if (!std::isfinite(d) || d <= kMinDate - 1.0 || d >= kMaxDate) { hr = DB_E_DATAOVERFLOW; break; }
      out->vt = VT_DATE;
      out->date = d;
      return S_OK;
    case adBinary:
    case adVarBinary:
    case adLongVarBinary:
      if (c.type == SQLITE_TEXT || c.type == SQLITE_BLOB) {
        SetBytes(out, c.p, c.n);
        return S_OK;
      }
      break;
    case adChar: case adVarChar: case adLongVarChar: case adWChar: case adVarWChar: case adLongVarWChar: case adBSTR:
      if (c.type == SQLITE_INTEGER) { SetBstr(out, IntText(c.i), spare); return S_OK; }
      if (c.type == SQLITE_FLOAT) { SetBstr(out, RealText(c.d), spare); return S_OK; }
      SetBstr(out, std::string_view(c.p, static_cast<size_t>(c.n)), spare);
      return S_OK;
    default:
      break;
  }
  if (FAILED(hr)) {
    // Never another number: the field fails when it is read.
    out->vt = VT_ERROR;
    out->scode = hr;
    return hr;
  }
  // By storage class: adVariant, and binary columns holding a number.
  switch (c.type) {
    case SQLITE_INTEGER:
      if (c.i >= INT32_MIN && c.i <= INT32_MAX) {
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(c.i);
      } else {
        out->vt = VT_I8;
        out->llVal = c.i;
      }
      return S_OK;
    case SQLITE_FLOAT:
      out->vt = VT_R8;
      out->dblVal = c.d;
      return S_OK;
    case SQLITE_BLOB:
      SetBytes(out, c.p, c.n);
      return S_OK;
    default:
      SetBstr(out, std::string_view(c.p, static_cast<size_t>(c.n)), spare);
      return S_OK;
  }
}

}  // namespace

// Whatever out held is overwritten without being cleared, so it must hold nothing that needs
// freeing.
HRESULT CellToVariant(const Cell& c, DataTypeEnum type, VARIANT* out) {
  BSTR none = nullptr;
  return Convert(c, type, out, none);
}

// Unlike CellToVariant, this takes an out that already holds a value, so it must be an initialised
// VARIANT. A string in it is lent to Convert instead of being freed, which can save an allocation
// for each row.
HRESULT CellIntoVariant(const Cell& c, DataTypeEnum type, VARIANT* out) {
  BSTR spare = nullptr;
  switch (out->vt) {
    case VT_BSTR: spare = out->bstrVal; break;
    case VT_EMPTY: case VT_NULL: case VT_BOOL: case VT_UI1: case VT_I2: case VT_I4: case VT_I8:
    case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_ERROR:
      break;  // nothing to free
    default: VariantClear(out); break;
  }
  out->vt = VT_EMPTY;
  const HRESULT hr = Convert(c, type, out, spare);
  // spare is null by now if SetBstr took the string. After a number, a NULL or a failure it is
  // still set and would leak. SysFreeString accepts null.
  SysFreeString(spare);
  return hr;
}

namespace {

bool IsIntegerType(DataTypeEnum t) {
  return t == adSmallInt || t == adInteger || t == adTinyInt || t == adUnsignedTinyInt || t == adUnsignedSmallInt ||
         t == adUnsignedInt || t == adBigInt || t == adUnsignedBigInt;
}
bool IsRealType(DataTypeEnum t) { return t == adSingle || t == adDouble || t == adNumeric || t == adDecimal; }
bool IsDateType(DataTypeEnum t) { return t == adDate || t == adDBDate || t == adDBTimeStamp; }

}  // namespace

// Cases that return are final, and those that break go on to the adjustment at the end. There a
// value that cannot follow the type keeps its own kind: the text "abc" for adInteger stays text.
SqlValue VariantToValue(const VARIANT& in, DataTypeEnum type) {
  const VARIANT* v = &in;
  while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  SqlValue out;
  switch (v->vt) {
    case VT_EMPTY:
    case VT_NULL:
      return out;
    case VT_BOOL:
      return SqlValue::Int(v->boolVal ? 1 : 0);
    case VT_I1: return SqlValue::Int(v->cVal);
    case VT_UI1: return SqlValue::Int(v->bVal);
    case VT_I2: return SqlValue::Int(v->iVal);
    case VT_UI2: return SqlValue::Int(v->uiVal);
    case VT_I4: case VT_INT: out = SqlValue::Int(v->lVal); break;
    case VT_UI4: case VT_UINT: out = SqlValue::Int(v->ulVal); break;
    case VT_I8: out = SqlValue::Int(v->llVal); break;
    case VT_UI8: out = SqlValue::Int(static_cast<sqlite3_int64>(v->ullVal)); break;
    case VT_R4: out = SqlValue::Real(v->fltVal); break;
    case VT_R8: out = SqlValue::Real(v->dblVal); break;
    case VT_CY: out = SqlValue::Real(static_cast<double>(v->cyVal.int64) / 10000.0); break;
    case VT_DATE: return SqlValue::Text(DateToText(v->date));
    case VT_BSTR: {
      // Taking the length from SysStringLen keeps zero characters inside the string. A null BSTR
      // is sent as an empty text, not as NULL.
      out = SqlValue::Text(zy::ToU8KeepingBytes(std::u16string_view(v->bstrVal ? v->bstrVal : u"", v->bstrVal ? SysStringLen(v->bstrVal) : 0)));
      if (type == adGUID) {
        Cell c = CellOf(out);
        return SqlValue::Text(GuidText(c));
      }
      if (type == adBinary || type == adVarBinary || type == adLongVarBinary) out.type = SQLITE_BLOB;
      break;
    }
    case VT_ARRAY | VT_UI1: {
      SAFEARRAY* sa = v->parray;
      out.type = SQLITE_BLOB;
      void* data = nullptr;
      if (sa && sa->cDims == 1 && SUCCEEDED(SafeArrayAccessData(sa, &data))) {
        out.s.assign(static_cast<const char*>(data), sa->rgsabound[0].cElements);
        SafeArrayUnaccessData(sa);
      }
      return out;
    }
    default: {
      VARIANT t;
      VariantInit(&t);
      // A decimal goes through a double, and t then holds nothing to free. Other types become a
      // string and pass through a second call, so they get the same GUID, binary and number
      // handling as a BSTR.
      if (v->vt == VT_DECIMAL && SUCCEEDED(VariantChangeType(&t, v, 0, VT_R8))) return SqlValue::Real(t.dblVal);
      if (FAILED(VariantChangeType(&t, v, 0, VT_BSTR)))
        throw ComError(DISP_E_TYPEMISMATCH, u"A parameter value of this VARIANT type cannot be sent");
      out = VariantToValue(t, type);
      VariantClear(&t);
      return out;
    }
  }
  // Numbers and texts follow the parameter's type where they can.
  Cell c = CellOf(out);
  sqlite3_int64 i;
  double d;
  // A real must be whole, since ParseInt alone would drop its fraction: 3.0 becomes 3, but 3.5
  // stays a real. The text "42" becomes 42.
  if (IsIntegerType(type) && out.type != SQLITE_INTEGER && ParseInt(c, &i) && (out.type != SQLITE_FLOAT || out.d == std::trunc(out.d)))
    return SqlValue::Int(i);
  if (IsRealType(type) && out.type == SQLITE_TEXT && ParseReal(c, &d)) return SqlValue::Real(d);
  if (type == adCurrency && out.type == SQLITE_TEXT && ParseReal(c, &d)) return SqlValue::Real(d);
  // A real given for a date is an automation date: 1.5 becomes "1899-12-31 12:00:00.000".
  if (IsDateType(type) && out.type == SQLITE_FLOAT) return SqlValue::Text(DateToText(out.d));
  if (type == adBoolean && out.type != SQLITE_TEXT) return SqlValue::Int((out.type == SQLITE_INTEGER ? out.i != 0 : out.d != 0) ? 1 : 0);
  return out;
}

// A number or text that cannot be read as the declared numeric type comes back unchanged instead
// of failing, and NULL stays NULL whatever the type.
SqlValue CoerceToDeclared(const SqlValue& v, const std::string& declared) {
  if (v.type == SQLITE_NULL) return v;
  LONG size = 0;
  DataTypeEnum t = AdoTypeOfDeclared(declared, &size);
  Cell c = CellOf(v);
  sqlite3_int64 i;
  double d;
  if (t == adBoolean) {
    // Anything but zero is 1, so 0.5 and the text "2" both give 1. The finite test turns away
    // "inf" and "nan", which ParseReal accepts.
    if (ParseReal(c, &d) && std::isfinite(d)) return SqlValue::Int(d != 0);
    std::string s = v.s;
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (s == "true") return SqlValue::Int(1);
    if (s == "false") return SqlValue::Int(0);
    return v;
  }
  // A real loses its fraction here, where VariantToValue would keep it: 2.9 becomes 2. One beyond
  // 64 bits stays a real.
  if (IsIntegerType(t)) return ParseInt(c, &i) ? SqlValue::Int(i) : v;
  if (IsRealType(t) || t == adCurrency) return ParseReal(c, &d) ? SqlValue::Real(d) : v;
  if (t == adGUID) return v.type == SQLITE_TEXT || v.type == SQLITE_BLOB ? SqlValue::Text(GuidText(c)) : v;
  if (IsDateType(t)) {
    if (v.type == SQLITE_FLOAT || v.type == SQLITE_INTEGER) return SqlValue::Text(DateToText(v.type == SQLITE_FLOAT ? v.d : static_cast<double>(v.i)));
    return v;
  }
  // Only the type changes from text to blob. The bytes stay the same, the declared size is not
  // applied, and numbers stay numbers.
  if (t == adBinary || t == adVarBinary || t == adLongVarBinary) {
    SqlValue b = v;
    if (b.type == SQLITE_TEXT) b.type = SQLITE_BLOB;
    return b;
  }
  if (t != adVariant) {
    std::string s = v.type == SQLITE_INTEGER ? IntText(v.i) : v.type == SQLITE_FLOAT ? RealText(v.d) : v.s;
    // size counts characters and s.size() counts bytes. A text with no more bytes than size has no
    // more characters either, so it needs no walk. A size of 0 sets no limit.
    if (size > 0 && static_cast<LONG>(s.size()) > size) {
      // Cut at a character boundary, as a fixed-length variable would.
      size_t cut = 0, chars = 0;
      while (cut < s.size() && chars < static_cast<size_t>(size)) {
        unsigned char ch = static_cast<unsigned char>(s[cut]);
        // The first byte of a character tells its length. With size 2, "éab" takes cut to 2 and
        // then 3, which leaves "éa".
        cut += ch < 0x80 ? 1 : ch < 0xE0 ? 2 : ch < 0xF0 ? 3 : 4;
        ++chars;
      }
      // A last character with bytes missing can carry cut past the end, and resize would then
      // lengthen the text.
      s.resize(std::min(cut, s.size()));
    }
    return SqlValue::Text(std::move(s));
  }
  return v;
}

SqlValue GuidTextOfId(const SqlValue& v) {
  if (v.type != SQLITE_BLOB || v.s.size() != 16) return SqlValue();
  return SqlValue::Text(GuidText(CellOf(v)));
}

// Unlike GuidText, this checks the form, and it sets braced only when it returns true. A 16-byte
// blob, a bare text and a braced text of the same GUID give the same result, so results can be
// compared as strings.
bool GuidOfValue(const Cell& c, std::string& braced) {
  if (c.type == SQLITE_BLOB) {
    if (c.n != 16) return false;
    braced = GuidText(c);
    return true;
  }
  if (c.type != SQLITE_TEXT) return false;
  std::string_view s(c.p, static_cast<size_t>(c.n));
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36) return false;
  for (size_t k = 0; k < 36; ++k) {
    const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
    if (dash ? s[k] != '-' : !std::isxdigit(static_cast<unsigned char>(s[k]))) return false;
  }
  Cell text{SQLITE_TEXT, 0, 0, s.data(), 36};
  braced = GuidText(text);
  return true;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so v may go away after the call. An empty text
// binds as empty and not as NULL, because the data pointer of a std::string is not null.
void Bind(sqlite3_stmt* stmt, int index, const SqlValue& v) {
  switch (v.type) {
    case SQLITE_INTEGER: sqlite3_bind_int64(stmt, index, v.i); break;
    case SQLITE_FLOAT: sqlite3_bind_double(stmt, index, v.d); break;
    case SQLITE_TEXT: sqlite3_bind_text(stmt, index, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
    case SQLITE_BLOB: sqlite3_bind_blob(stmt, index, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
    case kValueList: {
      // The statement holds the list while the binding stands, and lets it go when it is replaced.
      using Held = std::shared_ptr<const ValueList>;
      // The binding takes a bare pointer, so a shared_ptr of its own goes on the heap and SQLite
      // calls the lambda to delete it. That drops one reference, and the list lives on while
      // others hold it.
      sqlite3_bind_pointer(stmt, index, std::make_unique<Held>(v.list).release(), kValueListPointer,
                           [](void* p) { const std::unique_ptr<Held> ended(static_cast<Held*>(p)); });
      break;
    }
    default: sqlite3_bind_null(stmt, index); break;
  }
}

}  // namespace zy::ado::sqlite
