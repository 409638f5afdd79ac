/*
 * Moves values between record fields, recordset columns and stored-procedure parameters, and runs
 * the queries and procedures themselves. The attribute setters store a new value and raise a
 * change flag, and the parameter writers add nothing to the CZyDbHelper while that flag is false.
 * The readers fetch a column through GetData after resetting their output to a default that stands
 * for NULL. Parameters collect in the caller's helper, so the writers have to run before
 * ExecuteStoredProc. DbQuery and ExecuteStoredProc turn exceptions into failure codes.
 */
#include "directory/vrel_common.h"

#include <cmath>

#include "diagnostics/result_codes_named.h"
#include "directory/vrel_diagnostics.h"
#include "platform/base/format.h"

using namespace zy::vrel;

namespace {
constexpr const char16_t* kSource = u".\\ZyVrelCommon";
const char16_t* TrueFalse(bool b) { return b ? u"True" : u"False"; }

// The mismatch line and code of a reader.
HRESULT Mismatch(const char16_t* reader, const char16_t* column, int expected, VARTYPE actual) {
  // The reader's name becomes part of the format string itself, so it must not contain a percent
  // sign. The column name is passed as an argument and has no such limit.
  std::u16string format = std::u16string(reader) +
                          u": Type Mismatch in retrieving column: %s from recordset; Expected: %d; Actual: %d";
  WriteError(kFlagQueryError, E_VREL_DATA_TYPE_MISMATCH, kSource, __LINE__, format.c_str(), column, expected,
             static_cast<int>(actual));
  return E_VREL_DATA_TYPE_MISMATCH;
}

// Both the unset and the NULL variant count as no value: readers then keep their default, and
// DbQuery skips such a key.
bool IsNothing(const VARIANT& v) { return v.vt == VT_EMPTY || v.vt == VT_NULL; }

// Assigns a different value and raises the change flag; never lowers it.
template <class T>
void Change(T& field, const T& value, bool& changed) {
  if (!(field == value)) {
    field = value;
    changed = true;
  }
}
}  // namespace

// Produces text for trace lines only. The year is cut to two digits, so 1924 and 2024 look alike,
// and the unset date 0.0 prints as 12/30/99 00:00:00 because an automation date counts days from
// 30 December 1899.
std::u16string VrelDateText(double date) {
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(date, &st)) return u"(invalid date)";
  return zy::FormatW(u"%02u/%02u/%02u %02u:%02u:%02u", st.wMonth, st.wDay, st.wYear % 100, st.wHour, st.wMinute,
                     st.wSecond);
}

// The trace line has to come before Change, which overwrites the old value it reports. With shown
// false neither the old nor the new value is written, only the attribute number.
void CZyVrelCommon::SetStringAttribute(int32_t attrId, std::u16string& field, const std::u16string& value,
                                       bool& changed, bool shown) {
  Trace trace(kFlagTrace, kStaticObject, u"CZyVrelCommon::SetStringAttribute");
  if (shown)
    WriteTrace(kFlagChangeTrace, u"CZyVrelCommon::SetStringAttribute: AttrId: %d, Old Value: %s, New Value: %s", attrId,
               field.c_str(), value.c_str());
  else
    WriteTrace(kFlagChangeTrace, u"CZyVrelCommon::SetStringAttribute: AttrId: %d. Value is confidential and not displayed",
               attrId);
  Change(field, value, changed);
}

void CZyVrelCommon::SetIdAttribute(int32_t attrId, CZyVrelID& field, const CZyVrelID& value, bool& changed) {
  Trace trace(kFlagTrace, kStaticObject, u"CZyVrelCommon::SetIdAttribute");
  // The check spares the conversion of both ids to text while change tracing is off. The
  // comparison below runs either way.
  if (IsEnabled(kFlagChangeTrace))
    WriteTrace(kFlagChangeTrace, u"CZyVrelCommon::SetIdAttribute: AttrId: %d, Old Value: %s, New Value: %s", attrId,
               ZyVrelIDAccess::Text(field).c_str(), ZyVrelIDAccess::Text(value).c_str());
  if (std::memcmp(field.Bytes(), value.Bytes(), 16) != 0) {
    field = value;
    changed = true;  // compared untraced: operator== writes its own lines
  }
}

void CZyVrelCommon::SetBoolAttribute(int32_t attrId, bool& field, bool value, bool& changed) {
  Trace trace(kFlagTrace, kStaticObject, u"CZyVrelCommon::SetBoolAttribute");
  WriteTrace(kFlagChangeTrace, u"CZyVrelCommon::SetBoolAttribute: AttrId: %d, Old Value: %s, New Value: %s", attrId,
             TrueFalse(field), TrueFalse(value));
  Change(field, value, changed);
}

void CZyVrelCommon::SetShortAttribute(int32_t attrId, int16_t& field, int16_t value, bool& changed) {
  Trace trace(kFlagTrace, kStaticObject, u"CZyVrelCommon::SetShortAttribute");
  WriteTrace(kFlagChangeTrace, u"CZyVrelCommon::SetShortAttribute: AttrId: %d, Old Value: %d, New Value: %d", attrId,
             int(field), int(value));
  Change(field, value, changed);
}

void CZyVrelCommon::SetIntAttribute(int32_t attrId, int32_t& field, int32_t value, bool& changed) {
  Trace trace(kFlagTrace, kStaticObject, u"CZyVrelCommon::SetIntAttribute");
  WriteTrace(kFlagChangeTrace, u"CZyVrelCommon::SetIntAttribute: AttrId: %d, Old Value: %d, New Value: %d", attrId,
             field, value);
  Change(field, value, changed);
}

void CZyVrelCommon::SetDateAttribute(int32_t attrId, double& field, double value, bool& changed) {
  Trace trace(kFlagTrace, kStaticObject, u"CZyVrelCommon::SetDateAttribute");
  if (IsEnabled(kFlagChangeTrace))
    WriteTrace(kFlagChangeTrace, u"CZyVrelCommon::SetDateAttribute: AttrId: %d, Old Value: %s, New Value: %s", attrId,
               VrelDateText(field).c_str(), VrelDateText(value).c_str());
  // Two dates that are not both numbers count as different.
  Change(field, value, changed);
}

// A non-negative index selects the field and the column name then serves only the messages; a
// negative index looks the field up by name. The result is an address and not a copy made here, so
// it should be used before the recordset moves on. On failure out is left as it was, which is why
// readers test the result before touching the pointer.
HRESULT CZyVrelCommon::GetData(ZyRecordsetPtr& rs, const char16_t* column, const VARIANT*& out, int index) {
  Trace trace(kFlagTrace, kStaticObject, u"CZyVrelCommon::GetData");
  try {
    out = index >= 0 ? &rs->Fields().Item(index).Value() : &rs->Fields().Item(column).Value();
  } catch (...) {
    WriteError(kFlagQueryError, E_VREL_INVALID_COLUMN, kSource, __LINE__,
               u"CZyVrelCommon::GetData: Column: %s is not found in the recordset", column);
    return E_VREL_INVALID_COLUMN;
  }
  WriteTrace(kFlagQueryTrace, u"CZyVrelCommon::GetData: Retrieved Column: %s from recordset; Type: %d", column,
             int(out->vt));
  return S_OK;
}

HRESULT CZyVrelCommon::GetStringData(ZyRecordsetPtr& rs, const char16_t* column, std::u16string& out, bool shown, int index) {
  Trace trace(kFlagTrace, kStaticObject, u"CZyVrelCommon::GetStringData");
  // Clearing first means that a missing column, a NULL or a type mismatch leaves an empty string
  // instead of the caller's old text. NULL still counts as success.
  out.clear();
  const VARIANT* v = nullptr;
  HRESULT hr = GetData(rs, column, v, index);
  if (FAILED(hr)) return hr;
  if (v->vt == VT_BSTR) {
    // A null BSTR is a legal empty string. The length comes from the BSTR itself, so embedded zero
    // characters do not cut the text short.
    if (v->bstrVal != nullptr) out.assign(v->bstrVal, SysStringLen(v->bstrVal));
  } else if (v->vt == (VT_ARRAY | VT_UI1)) {
    // Byte arrays become hexadecimal text. The bound read is that of the last entry in rgsabound,
    // which for a one-dimensional array is entry 0.
    const SAFEARRAY* a = v->parray;
    if (a != nullptr && a->cDims >= 1 && a->pvData != nullptr)
      ConvertArrayToString(static_cast<const uint8_t*>(a->pvData), a->rgsabound[a->cDims - 1].cElements, out);
  } else if (!IsNothing(*v)) {
    return Mismatch(u"CZyVrelCommon::GetStringData", column, VT_BSTR, v->vt);
  }
  if (shown)
    WriteTrace(kFlagQueryTrace, u"CZyVrelCommon::GetStringData: Retrieved Column: %s from recordset; Value: %s", column,
               out.c_str());
  else
    WriteTrace(kFlagQueryTrace, u"CZyVrelCommon::GetStringData: Retrieved Column: %s from recordset", column);
  return S_OK;
}

HRESULT CZyVrelCommon::GetIdData(ZyRecordsetPtr& rs, const char16_t* column, CZyVrelID& out, int index) {
  Trace trace(kFlagTrace, kStaticObject, u"CZyVrelCommon::GetIdData");
  out = CZyVrelID();
  const VARIANT* v = nullptr;
  HRESULT hr = GetData(rs, column, v, index);
  if (FAILED(hr)) return hr;
  // There is no type check here, unlike in the other readers: once the column is found, the id
  // constructor decides what the variant yields and the result is S_OK.
  out = CZyVrelID(const_cast<VARIANT&>(*v));
  if (IsEnabled(kFlagQueryTrace))
    WriteTrace(kFlagQueryTrace, u"CZyVrelCommon::GetIdData: Retrieved Column: %s from recordset; Value: %s", column,
               ZyVrelIDAccess::Text(out).c_str());
  return S_OK;
}

HRESULT CZyVrelCommon::GetBoolData(ZyRecordsetPtr& rs, const char16_t* column, bool& out, int index) {
  Trace trace(kFlagTrace, kStaticObject, u"CZyVrelCommon::GetBoolData");
  out = false;
  const VARIANT* v = nullptr;
  HRESULT hr = GetData(rs, column, v, index);
  if (FAILED(hr)) return hr;
  // True is stored as -1 in a VARIANT, so the test is for non-zero and not for 1. A 16-bit integer
  // column is accepted as a flag as well; wider integers are a mismatch.
  if (v->vt == VT_BOOL)
    out = v->boolVal != 0;
  else if (v->vt == VT_I2)
    out = v->iVal != 0;
  else if (!IsNothing(*v))
    return Mismatch(u"CZyVrelCommon::GetBoolData", column, VT_BOOL, v->vt);
  WriteTrace(kFlagQueryTrace, u"CZyVrelCommon::GetBoolData: Retrieved Column: %s from recordset; Value: %d", column,
             int(out));
  return S_OK;
}

HRESULT CZyVrelCommon::GetIntData(ZyRecordsetPtr& rs, const char16_t* column, int32_t& out, int index) {
  Trace trace(kFlagTrace, kStaticObject, u"CZyVrelCommon::GetIntData");
  // -1 stands for NULL, matching SetIntData, which writes -1 back as NULL. A column that really
  // holds -1 cannot be told apart from a NULL one.
  out = -1;
  const VARIANT* v = nullptr;
  HRESULT hr = GetData(rs, column, v, index);
  if (FAILED(hr)) return hr;
  // Only the two 32-bit signed types are accepted. A 16-bit column is reported as a mismatch and
  // is not widened, and out then stays -1.
  if (v->vt == VT_I4)
    out = v->lVal;
  else if (v->vt == VT_INT)
    out = v->intVal;
  else if (!IsNothing(*v))
    return Mismatch(u"CZyVrelCommon::GetIntData", column, VT_I4, v->vt);
  WriteTrace(kFlagQueryTrace, u"CZyVrelCommon::GetIntData: Retrieved Column: %s from recordset; Value: %d", column, out);
  return S_OK;
}

HRESULT CZyVrelCommon::GetShortData(ZyRecordsetPtr& rs, const char16_t* column, int16_t& out, int index) {
  Trace trace(kFlagTrace, kStaticObject, u"CZyVrelCommon::GetShortData");
  // Same convention as GetIntData and SetShortData: -1 means NULL. A 32-bit column is refused
  // below, so no value is ever silently narrowed.
  out = -1;
  const VARIANT* v = nullptr;
  HRESULT hr = GetData(rs, column, v, index);
  if (FAILED(hr)) return hr;
  if (v->vt == VT_I2)
    out = v->iVal;
  else if (!IsNothing(*v))
    return Mismatch(u"CZyVrelCommon::GetShortData", column, VT_I2, v->vt);
  WriteTrace(kFlagQueryTrace, u"CZyVrelCommon::GetShortData: Retrieved Column: %s from recordset; Value: %d", column,
             int(out));
  return S_OK;
}

HRESULT CZyVrelCommon::GetDateData(ZyRecordsetPtr& rs, const char16_t* column, double& out, int index) {
  Trace trace(kFlagTrace, kStaticObject, u"CZyVrelCommon::GetDateData");
  // 0.0 stands for NULL, and SetDateData turns it back into a NULL parameter.
  out = 0.0;
  const VARIANT* v = nullptr;
  HRESULT hr = GetData(rs, column, v, index);
  if (FAILED(hr)) return hr;
  if (v->vt == VT_DATE)
    out = v->date;
  else if (!IsNothing(*v))
    return Mismatch(u"CZyVrelCommon::GetDateData", column, VT_DATE, v->vt);
  if (IsEnabled(kFlagQueryTrace))
    WriteTrace(kFlagQueryTrace, u"CZyVrelCommon::GetDateData: Retrieved Column: %s from recordset; Value: %s", column,
               VrelDateText(out).c_str());
  return S_OK;
}

// Replaces whatever out held and returns that same string, so a call can be nested in an argument
// list: "Name" gives "@Name", and a null column gives just "@". The pointer from c_str() stays
// good only while the caller's string lives unchanged.
std::u16string& CZyVrelCommon::SpPrefixCat(std::u16string& out, const char16_t* column) {
  out = u"@";
  if (column != nullptr) out += column;
  return out;
}

// Only logs. The caller still has to act on the result itself, and success codes leave no line.
void CZyVrelCommon::CheckForError(const char16_t* label, HRESULT hr) {
  if (FAILED(hr))
    WriteError(kFlagQueryError, hr, kSource, __LINE__, u"CZyVrelCommon::CheckForError: Problem Encountered in %s", label);
}

// Writes two lower-case digits for each byte, high half first and without separators: the bytes AB
// 05 become "ab05". A count of zero gives an empty string.
void CZyVrelCommon::ConvertArrayToString(const uint8_t* bytes, size_t count, std::u16string& out) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  out.clear();
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  WriteTrace(kFlagQueryTrace, u"CZyVrelCommon::ConvertArrayToString: Converted String Value: %s", out.c_str());
}

void CZyVrelCommon::SetStringData(CZyDbHelper& db, const char16_t* column, const std::u16string& value, bool changed,
                                  bool shown) {
  // An unchanged value adds no parameter at all, which is different from sending NULL: the
  // procedure sees the argument as not supplied.
  if (!changed) return;
  if (shown)
    WriteTrace(kFlagProcTrace, u"CZyVrelCommon::SetStringData: Column: %s, Value: %s", column, value.c_str());
  else
    WriteTrace(kFlagProcTrace, u"CZyVrelCommon::SetStringData: Column: %s; Value is confidential and not displayed",
               column);
  std::u16string name;
  SpPrefixCat(name, column);
  // Empty text is sent as NULL, so the database does not receive an empty string from here.
  // GetStringData reads NULL back as empty.
  if (value.empty()) {
    db.AddNullParameter(zy::ado::adInteger, name.c_str());
    return;
  }
  CQeVariant v(value.c_str());
  // The size is the number of UTF-16 units without a terminator, not a number of bytes.
  db.AddParameter(&v, static_cast<LONG>(value.size()), name.c_str(), zy::ado::adBSTR, zy::ado::adParamInput);
}

void CZyVrelCommon::SetIdData(CZyDbHelper& db, const char16_t* column, const CZyVrelID& value, bool changed) {
  if (!changed) return;
  // The text is made and traced before the zero test, so a trace line for an id does not prove
  // that a parameter was added.
  std::u16string text = ZyVrelIDAccess::Text(value);
  WriteTrace(kFlagProcTrace, u"CZyVrelCommon::SetIdData: Column: %s, Value: %s", column, text.c_str());
  // The all-zero id leaves the procedure's own default.
  bool valid = false;
  // One non-zero byte anywhere is enough to make the id count as set.
  for (int i = 0; i < 16; ++i) valid = valid || value.Bytes()[i] != 0;
  if (!valid) return;
  std::u16string name;
  SpPrefixCat(name, column);
  CQeVariant v(text.c_str());
  db.AddVariantParameter(&v, name.c_str());
}

void CZyVrelCommon::SetBoolData(CZyDbHelper& db, const char16_t* column, bool value, bool changed) {
  if (!changed) return;
  WriteTrace(kFlagProcTrace, u"CZyVrelCommon::SetBoolData: Column: %s, Value: %s", column, TrueFalse(value));
  std::u16string name;
  // A flag has no value that means NULL, so once changed it is sent as 1 or 0, including when it
  // is false.
  db.AddLongParameter(value ? 1 : 0, SpPrefixCat(name, column).c_str());
}

void CZyVrelCommon::SetShortData(CZyDbHelper& db, const char16_t* column, int16_t value, bool changed) {
  if (!changed) return;
  WriteTrace(kFlagProcTrace, u"CZyVrelCommon::SetShortData: Column: %s, Value: %d", column, int(value));
  std::u16string name;
  SpPrefixCat(name, column);
  // The writing half of the -1 convention in GetShortData. The NULL is typed as a plain integer,
  // the same as in SetIntData.
  if (value == -1)
    db.AddNullParameter(zy::ado::adInteger, name.c_str());
  else
    db.AddLongParameter(value, name.c_str());
}

void CZyVrelCommon::SetIntData(CZyDbHelper& db, const char16_t* column, int32_t value, bool changed) {
  if (!changed) return;
  WriteTrace(kFlagProcTrace, u"CZyVrelCommon::SetIntData: Column: %s, Value: %d", column, value);
  std::u16string name;
  SpPrefixCat(name, column);
  // Because -1 is taken for NULL, this writer cannot store a real -1; zero and other negative
  // numbers are sent as they are.
  if (value == -1)
    db.AddNullParameter(zy::ado::adInteger, name.c_str());
  else
    db.AddLongParameter(value, name.c_str());
}

void CZyVrelCommon::SetDateData(CZyDbHelper& db, const char16_t* column, double value, bool changed) {
  if (!changed) return;
  if (IsEnabled(kFlagProcTrace))
    WriteTrace(kFlagProcTrace, u"CZyVrelCommon::SetDateData: Column: %s, Value: %s", column, VrelDateText(value).c_str());
  std::u16string name;
  SpPrefixCat(name, column);
  // 0.0 is the unset date, so midnight of 30 December 1899 cannot be written as a real value.
  if (value == 0.0) {
    db.AddNullParameter(zy::ado::adDBTimeStamp, name.c_str());
    return;
  }
  // A date variant owns no memory, so it needs no VariantClear afterwards.
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DATE;
  v.date = value;
  db.AddParameter(&v, sizeof(double), name.c_str(), zy::ado::adDate, zy::ado::adParamInput);
}

// Connects, binds up to three keys and runs the statement. A failed connection returns before
// count is touched; once the query has been run, count holds the reported row number even if the
// query failed.
HRESULT CZyVrelCommon::DbQuery(const std::u16string& statement, CZyDbHelper& db, ZyRecordsetPtr& rs, int32_t& count,
                               const VARIANT& key1, const VARIANT& key2, const VARIANT& key3) {
  Trace trace(kFlagTrace, kStaticObject, u"CZyVrelCommon::DbQuery");
  try {
    HRESULT hr = db.Connect();
    if (FAILED(hr)) {
      WriteError(kFlagQueryError, hr, kSource, __LINE__, u"CZyVrelCommon::DbQuery: Unable to connect to database.");
      return E_VREL_DB_CONNECT_FAILURE;
    }
    // Keys are added without names, in argument order, and unset ones are skipped without leaving
    // a gap. With key1 and key3 given and key2 NULL, key3 becomes the second parameter, so the
    // statement must be written for the keys actually passed.
    for (const VARIANT* key : {&key1, &key2, &key3}) {
      if (IsNothing(*key)) continue;
      hr = db.AddVariantParameter(const_cast<VARIANT*>(key), nullptr);
      // Leaves through the catch-all below, so the caller gets E_VREL_DB_QUERY_FAILURE and not
      // this particular code.
      if (FAILED(hr)) throw hr;
    }
    zy::ado::ComError error(S_OK, u"");
    LONG rows = 0;
    hr = db.ExecuteQuery(statement.c_str(), rs, error, &rows);
    count = rows;
    if (key1.vt == VT_BSTR)
      WriteTrace(kFlagQueryTrace, u"CZyVrelCommon::DbQuery: Executed query %s; With Param: %s; Got %d matches.",
                 statement.c_str(), key1.bstrVal != nullptr ? key1.bstrVal : u"", count);
    else
      WriteTrace(kFlagQueryTrace, u"CZyVrelCommon::DbQuery: Executed query %s; Got %d matches.", statement.c_str(), count);
    if (FAILED(hr)) {
      // The code in the error object takes precedence over the returned one when it is itself a
      // failure, and it is also what the caller receives.
      if (FAILED(error.Error())) {
        hr = error.Error();
        WriteError(kFlagQueryError, hr, kSource, __LINE__, u"CZyVrelCommon::DbQuery: Error in executing query %s; Description: %s",
                   statement.c_str(), error.Description().c_str());
      } else {
        WriteError(kFlagQueryError, hr, kSource, __LINE__, u"CZyVrelCommon::DbQuery: Error in executing query %s.",
                   statement.c_str());
      }
    }
    return hr;
  } catch (...) {
    // The log carries E_VREL_CAUGHT_EXCEPTION while the caller gets E_VREL_DB_QUERY_FAILURE, so
    // the two will not match when a log is compared with a returned code.
    WriteError(kFlagQueryError, E_VREL_CAUGHT_EXCEPTION, kSource, __LINE__,
               u"CZyVrelCommon::DbQuery: Error in executing query %s.", statement.c_str());
    return E_VREL_DB_QUERY_FAILURE;
  }
}

// Looks up the positions once so that readers can pass them as index for each row. The result has
// one entry per name, in the same order. A null or unmatched name stays -1, which makes GetData
// fall back to a lookup by name and report the column if it is missing.
std::vector<int> CZyVrelCommon::ColumnIndexes(ZyRecordsetPtr& rs, const std::vector<const char16_t*>& names) {
  auto same = [](const std::u16string& a, const char16_t* b) {
    // The loop stops at the end of the shorter name, so the final test needs both to have ended;
    // otherwise "Id" would match "IdType".
    size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i) {
      char16_t x = a[i], y = b[i];
      // Case is folded for the letters a to z only, by the fixed distance of 32 between the cases
      // (97 becomes 65). Other characters must match exactly.
      if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
      if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
      if (x != y) return false;
    }
    return i == a.size() && b[i] == 0;
  };
  std::vector<int> out(names.size(), -1);
  zy::ado::Fields& fields = rs->Fields();
  const LONG count = fields.Count();
  // Views list their columns mostly in the records' order: look behind the last match first.
  LONG next = 0;
  for (size_t n = 0; n < names.size(); ++n) {
    if (names[n] == nullptr || count == 0) continue;
    for (LONG k = 0; k < count; ++k) {
      // Starts at next and wraps round, so each column is tried once. With five columns and a last
      // match at 2, the order is 3, 4, 0, 1, 2. After a match on the final column next equals
      // count, and the remainder brings it back to 0.
      LONG f = (next + k) % count;
      if (same(fields.Item(f).Name(), names[n])) {
        out[n] = static_cast<int>(f);
        next = f + 1;
        break;
      }
    }
  }
  return out;
}

namespace {

bool Named(const char16_t* name) { return name != nullptr && name[0] != 0; }

// Stores a typed output; false for a VARIANT of another type than expected.
bool StoreOutput(const VARIANT& v, int type, void* out) {
  // The types must match exactly; nothing is converted. The untyped target has to point at the
  // matching C++ type: int16_t, int32_t, double or bool.
  if (v.vt != type) return false;
  switch (type) {
    case VT_I2: *static_cast<int16_t*>(out) = v.iVal; return true;
    case VT_I4: *static_cast<int32_t*>(out) = v.lVal; return true;
    case VT_DATE: *static_cast<double*>(out) = v.date; return true;
    case VT_BOOL: *static_cast<bool*>(out) = v.boolVal != 0; return true;
    default: return false;
  }
}

// A procedure that ran but ended with a non-zero return value has failed, even without raising an
// error: E_VREL_SP_EXEC_FAILURE, never S_OK.
HRESULT ReturnValueResult(const char16_t* procedure, const CZyDbHelper& db) {
  if (db.GetReturnValue() == 0) return S_OK;
  WriteError(kFlagProcError, E_VREL_SP_EXEC_FAILURE, kSource, __LINE__,
             u"CZyVrelCommon::ExecuteStoredProc: SProc %s execution failed. Return value: %d.", procedure,
             static_cast<int>(db.GetReturnValue()));
  return E_VREL_SP_EXEC_FAILURE;
}

}  // namespace

// Expects the input parameters to be in db already, adds the outputs behind them, runs the
// procedure and copies the outputs back. Targets are filled one after another and the return value
// is judged last, so a failure code can come back with some or all targets already overwritten.
// Callers should use them only on success.
HRESULT CZyVrelCommon::ExecuteStoredProc(const char16_t* procedure, CZyDbHelper& db, const char16_t* idName,
                                         CZyVrelID* idOut, const char16_t* name2, void* out2, int type2,
                                         const char16_t* name3, void* out3, int type3, bool audit) {
  Trace trace(kFlagTrace, kStaticObject, u"CZyVrelCommon::ExecuteStoredProc");
  try {
    HRESULT hr = db.Connect();
    if (FAILED(hr)) {
      WriteError(kFlagProcError, hr, kSource, __LINE__, u"CZyVrelCommon::ExecuteStoredProc: Unable to connect to database.");
      return E_VREL_DB_CONNECT_FAILURE;
    }
    struct Output {
      const char16_t* name;
      void* target;
      int type;
    };
    std::vector<Output> outputs;
    // The id output is bound by its name alone: with a null idOut it is still checked for NULL,
    // and its value is dropped. The other two outputs are left out entirely when their target is
    // null.
    if (Named(idName)) outputs.push_back({idName, idOut, VT_BSTR});
    if (Named(name2) && out2 != nullptr) outputs.push_back({name2, out2, type2});
    if (Named(name3) && out3 != nullptr) outputs.push_back({name3, out3, type3});
    for (const Output& o : outputs) {
      std::u16string name;
      VARIANT null;
      VariantInit(&null);
      // An output parameter carries no value on the way in, so it starts as NULL with its type
      // given separately.
      null.vt = VT_NULL;
      hr = db.AddParameter(&null, -1, SpPrefixCat(name, o.name).c_str(), static_cast<zy::ado::DataTypeEnum>(o.type),
                           zy::ado::adParamOutput);
      // Caught below as a ComError, so unlike a failed key in DbQuery the original code reaches
      // the caller.
      if (FAILED(hr)) throw zy::ado::ComError(hr, u"The output parameter cannot be added.");
    }
    if (audit) SetStringData(db, u"AuditComponent", u"Vrel", true);
    zy::ado::ComError error(S_OK, u"");
    hr = db.ExecuteStoredProc(procedure, error);
    WriteTrace(kFlagProcTrace, u"CZyVrelCommon::ExecuteStoredProc: Executed SProc %s.", procedure);
    if (SUCCEEDED(hr)) {
      zy::ado::Parameters* parameters = db.GetParameters();
      // With fewer parameters than outputs there is nothing dependable to read back. The return
      // value alone then decides, and the targets keep their former contents even on S_OK.
      if (parameters == nullptr || static_cast<size_t>(parameters->Count()) < outputs.size())
        return ReturnValueResult(procedure, db);
      for (const Output& o : outputs) {
        std::u16string name;
        const VARIANT& v = parameters->Item(SpPrefixCat(name, o.name))->Value();
        // A NULL output counts as a failed execution even though the call succeeded, so a
        // procedure must set each output that is asked for.
        if (v.vt == VT_NULL) {
          WriteError(kFlagProcError, E_VREL_SP_EXEC_FAILURE, kSource, __LINE__,
                     u"CZyVrelCommon::ExecuteStoredProc: SProc %s execution failed. Output Param: %s has null value.",
                     procedure, o.name);
          return E_VREL_SP_EXEC_FAILURE;
        }
        // Ids travel as text and go through the id constructor. The other outputs need the exact
        // type they were declared with.
        if (o.type == VT_BSTR) {
          if (o.target != nullptr) *static_cast<CZyVrelID*>(o.target) = CZyVrelID(const_cast<VARIANT&>(v));
        } else if (!StoreOutput(v, o.type, o.target)) {
          WriteError(kFlagProcError, E_VREL_SP_EXEC_FAILURE, kSource, __LINE__,
                     u"CZyVrelCommon::ExecuteStoredProc: SProc %s; Return value type mismatch. Expected: %d, Actual: %d.",
                     procedure, o.type, int(v.vt));
          return E_VREL_SP_EXEC_FAILURE;
        }
      }
      return ReturnValueResult(procedure, db);
    }
    if (FAILED(error.Error())) {
      hr = error.Error();
      WriteError(kFlagProcError, hr, kSource, __LINE__,
                 u"CZyVrelCommon::ExecuteStoredProc: Error in executing SProc %s; Description: %s; SP Return Code: %lX",
                 procedure, error.Description().c_str(), static_cast<uint32_t>(db.GetFirstNativeError()));
    } else {
      WriteError(kFlagProcError, hr, kSource, __LINE__, u"CZyVrelCommon::ExecuteStoredProc: Error in executing SProc %s.",
                 procedure);
    }
    return hr;
  } catch (const zy::ado::ComError& e) {
    // An exception may carry a code that is not a failure. Returning it would look like success,
    // so that case is replaced by E_VREL_SP_EXEC_FAILURE.
    if (FAILED(e.Error())) {
      WriteError(kFlagProcError, e.Error(), kSource, __LINE__,
                 u"CZyVrelCommon::ExecuteStoredProc: Com Error exception in executing SProc %s; Description: %s", procedure,
                 e.Description().c_str());
      return e.Error();
    }
    WriteError(kFlagProcError, E_VREL_SP_EXEC_FAILURE, kSource, __LINE__,
               u"CZyVrelCommon::ExecuteStoredProc: Com Error exception in executing SProc %s.", procedure);
    return E_VREL_SP_EXEC_FAILURE;
  } catch (...) {
    // As in DbQuery, the logged code differs from the returned one: callers see
    // E_VREL_SP_EXEC_FAILURE, the same as for a bad output or a non-zero return value.
    WriteError(kFlagProcError, E_VREL_CAUGHT_EXCEPTION, kSource, __LINE__,
               u"CZyVrelCommon::ExecuteStoredProc: Caught Exception while executing SProc %s.", procedure);
    return E_VREL_SP_EXEC_FAILURE;
  }
}
