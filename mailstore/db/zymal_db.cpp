/*
 * Runs queries and stored procedures through ADO, opening a fresh connection for each call. The
 * query methods are thin wrappers round Run, which validates, connects, binds, executes and shapes
 * the rows, while DoQueryCount follows the same steps for a single number. DoStoredProc takes
 * records built by CZyMalSpParams and writes outputs back into them. Most provider failures pass
 * through DumpConnectionErrorInfo, which logs the details and may replace the code the caller
 * sees. An object holds just the server, database, login and log flag, so calls share no open
 * connection or transaction.
 */
#include "mailstore/db/zymal_db.h"


#include <cstring>
#include <vector>

#include "mailstore/zymal_config.h"
#include "mailstore/zymal_log.h"
#include "mailstore/zymal_variant.h"
#include "platform/base/guid.h"
#include "platform/base/secret.h"
#include "platform/base/wcase.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalDb";
// Native provider codes that DumpConnectionErrorInfo translates, for store databases, into
// E_ZYMAL_MBX_UNMOUNTED and E_INVALIDARG.
constexpr LONG kNativeUnmounted = 51002;
constexpr LONG kNativeUnknownId = 50104;

// DoStoredProc hands the result directly to AddParameter, so a parameter of a new VARIANT type
// needs its own case here.
zy::ado::DataTypeEnum AdoType(VARTYPE vt) {
  switch (vt) {
    case VT_I2: return zy::ado::adSmallInt;
    case VT_I4: return zy::ado::adInteger;
    case VT_DATE: return zy::ado::adDate;
    case VT_BSTR: return zy::ado::adBSTR;
    case VT_BOOL: return zy::ado::adBoolean;
    case VT_ARRAY | VT_UI1: return zy::ado::adBinary;
    default: return static_cast<zy::ado::DataTypeEnum>(10);
  }
}

const WCHAR* Null(const std::u16string& s) { return s.c_str(); }

}  // namespace

// Null arguments become empty strings and are not rejected here; an empty server or database makes
// GetConnection fail later. The login is used only if account and password are both given, though
// an empty password still counts as given.
CZyMalDb::CZyMalDb(const WCHAR* server, const WCHAR* database, const WCHAR* account, const WCHAR* password, LONG flag)
    : m_database(database != nullptr ? database : u""),
      m_server(server != nullptr ? server : u""),
      m_account(account != nullptr ? account : u""),
      m_password(password != nullptr ? password : u""),
      m_hasLogin(account != nullptr && password != nullptr),
      m_flag(flag) {}

// Takes the directory database and server from the configuration and throws a HRESULT if either is
// unavailable, so callers need a catch for that type.
CZyMalDb::CZyMalDb(LONG flag) : m_flag(flag) {
  CZyMalConfig config(flag);
  HRESULT hr = config.GetDirDbName(m_database);
  if (SUCCEEDED(hr)) hr = config.GetDbServer(m_server);
  if (FAILED(hr)) throw hr;
}

CZyMalDb::~CZyMalDb() {
  // The wipe length is in bytes: a password of 8 characters clears 16.
  if (!m_password.empty()) zy::SecureWipe(m_password.data(), m_password.size() * sizeof(char16_t));
}

// Accepts GUID text with or without braces and produces a 16-byte array. After the null check out
// is reset, so a later failure leaves it empty.
HRESULT CZyMalDb::StrGuidToVarGuid(const WCHAR* text, LONG flag, VARIANT* out) {
  CZyMalEntryExit scope(zy::mal::kFlagInner, nullptr, u"CZyMalDb::StrGuidToVarGuid");
  if (out == nullptr) {
    zy::mal::WriteError(flag, E_INVALIDARG, kSource, __LINE__, u"CZyMalDb::StrGuidToVarGuid(NULL out) failed");
    return E_INVALIDARG;
  }
  zy::mal::Reset(*out);
  if (text == nullptr) {
    zy::mal::WriteError(flag, E_INVALIDARG, kSource, __LINE__, u"CZyMalDb::StrGuidToVarGuid failed");
    return E_INVALIDARG;
  }
  std::u16string copy;
  // Opening braces are dropped and reading stops at the first closing one, so anything after it is
  // ignored.
  for (const WCHAR* p = text; *p != 0 && *p != u'}'; ++p)
    if (*p != u'{') copy += *p;
  GUID guid{};
  // 36 is 32 hex digits plus 4 hyphens; the length is checked before parsing.
  if (copy.size() != 36 || !zy::ParseGuid(copy, guid)) {
    zy::mal::WriteError(flag, E_INVALIDARG, kSource, __LINE__, u"UuidFromString(%s) failed", copy.c_str());
    return E_INVALIDARG;
  }
  const auto bytes = zy::GuidToBytes(guid);
  if (!zy::mal::MakeBytes(bytes.data(), 16, *out)) {
    zy::mal::WriteError(flag, E_OUTOFMEMORY, kSource, __LINE__, u"SafeArrayCreate(GUID) failed");
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Changes the row in place, and returns quietly if it is not an array of variants. Names and cells
// are paired by position.
void CZyMalDb::ConvertShortColumnsToBool(LONG count, const WCHAR* const* names, VARIANT& row,
                                         std::initializer_list<const char16_t*> flagColumns) {
  if (names == nullptr || row.vt != (VT_ARRAY | VT_VARIANT) || row.parray == nullptr) return;
  VARIANT* values = static_cast<VARIANT*>(row.parray->pvData);
  // The smaller of the two lengths keeps the loop inside both the cell array and the names.
  const LONG n = std::min<LONG>(count, static_cast<LONG>(row.parray->rgsabound[0].cElements));
  for (LONG i = 0; i < n; ++i) {
    // Cells that are not shorts stay as they are, so a null column remains null and does not turn
    // into false.
    if (names[i] == nullptr || values[i].vt != VT_I2) continue;
    for (const char16_t* flag : flagColumns) {
      if (zy::EqualNoCase(names[i], flag)) {
        // Read before the type changes, because iVal and boolVal share storage. A short 1 ends up
        // as VARIANT_TRUE, which is -1.
        const bool on = values[i].iVal != 0;
        values[i].vt = VT_BOOL;
        values[i].boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      }
    }
  }
}

HRESULT CZyMalDb::GetConnection(CZyDbHelper& cmd) {
  CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalDb::GetConnection");
  // Fails without a log line of its own; the callers write one.
  if (m_server.empty() || m_database.empty()) return E_UNEXPECTED;
  HRESULT hr = m_hasLogin ? cmd.Connect(Null(m_server), Null(m_database), Null(m_account), Null(m_password))
                         : cmd.Connect(Null(m_server), Null(m_database));
  if (FAILED(hr)) {
    // Called for its logging; the translated code is dropped, and callers see
    // E_ZYMAL_DB_CONNECT_FAILED whatever the reason for the failed connect.
    DumpConnectionErrorInfo(cmd, hr);
    ZYMAL_ERROR(m_flag, hr, u"dbCmd.Connect(%s,%s) failed", m_server.c_str(), m_database.c_str());
    return E_ZYMAL_DB_CONNECT_FAILED;
  }
  return S_OK;
}

// Logs the provider's errors and returns the given code unless a known native code replaces it.
// Callers assign the result back to hr, so the translation reaches their own callers.
HRESULT CZyMalDb::DumpConnectionErrorInfo(CZyDbHelper& cmd, HRESULT hr) {
  CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalDb::DumpConnectionErrorInfo");
  // The translation applies to databases whose name starts with these 11 characters, in any case,
  // so "orvanembxdb07" qualifies. A shorter name simply compares unequal.
  const bool store = zy::EqualNoCase(std::u16string_view(m_database).substr(0, 11), u"OrvaneMbxDb");
  const LONG count = cmd.GetErrorCount();
  for (LONG i = 0; i < count; ++i) {
    zy::ado::Error e;
    if (FAILED(cmd.GetError(i, &e))) continue;
    zy::mal::WriteLine(m_flag, u"\t%d) n=%d src=%s desc=%s state=%s err=%d", static_cast<int>(i), static_cast<int>(e.Number),
                     e.Source.empty() ? u"<Null Source>" : e.Source.c_str(),
                     e.Description.empty() ? u"<Null Description>" : e.Description.c_str(),
                     e.SQLState.empty() ? u"<Null SQL State>" : e.SQLState.c_str(), static_cast<int>(e.NativeError));
    // Both checks run for each error read, so if several match, the last one in the list decides
    // the code.
    if (store && e.NativeError == kNativeUnmounted) hr = E_ZYMAL_MBX_UNMOUNTED;
    if (store && e.NativeError == kNativeUnknownId) hr = E_INVALIDARG;
  }
  // Clears the list so that a later failure on the same command does not log these entries again.
  cmd.ClearErrors();
  return hr;
}

// Writes the statement, then its parameters one per line, or a single line if params is not an
// array.
void CZyMalDb::LogDbError(HRESULT hr, const char16_t* op, const WCHAR* sql, const VARIANT* params) {
  ZYMAL_ERROR(m_flag, hr, u"%s(%s) failed", op, sql);
  if (params != nullptr && zy::mal::IsVariantArray(*params)) {
    const LONG n = zy::mal::Count(*params);
    for (LONG i = 0; i < n; ++i)
      zy::mal::WriteLine(m_flag, u"Params(%d,%s)", static_cast<int>(i), zy::mal::VariantText(zy::mal::At(*params, i)).c_str());
  } else if (params != nullptr) {
    zy::mal::WriteLine(m_flag, u"Params(%s)", zy::mal::VariantText(*params).c_str());
  }
}

HRESULT CZyMalDb::BindParams(CZyDbHelper& cmd, const VARIANT* params, LONG most, LONG& failed) {
  if (params == nullptr || !zy::mal::IsVariantArray(*params)) return S_OK;
  // A negative limit binds all parameters; otherwise the smaller number counts, so a limit of 5
  // with 2 parameters binds 2.
  const LONG n = most < 0 ? zy::mal::Count(*params) : std::min(most, zy::mal::Count(*params));
  for (LONG i = 0; i < n; ++i) {
    VARIANT value = zy::mal::At(*params, i);  // a view: AddVariantParameter copies it
    const HRESULT hr = cmd.AddVariantParameter(&value, nullptr);
    if (FAILED(hr)) {
      // The index is set when adding a parameter fails, and the callers use it to log the
      // offending value.
      failed = i;
      return DumpConnectionErrorInfo(cmd, hr);
    }
  }
  return S_OK;
}

// Shape decides two things: whether a row becomes a bare value or an array of cells, and whether
// exactly one row or any number is expected.
HRESULT CZyMalDb::Run(Shape shape, const char16_t* op, const WCHAR* sql, const VARIANT* params, bool required, LONG count,
                      const WCHAR* const* columns, VARIANT* out) {
  if (out == nullptr) return E_INVALIDARG;
  // Emptied before validation, so a failure after this point leaves no old value for the caller to
  // mistake for a result.
  zy::mal::Reset(*out);
  const bool oneColumn = shape == Shape::One || shape == Shape::ManyColumn;
  bool valid = sql != nullptr && (oneColumn ? columns != nullptr && columns[0] != nullptr : count > 0 && columns != nullptr);
  // The single-row wrappers demand a parameter array; the DoAdHocMany forms may run without one.
  if (valid && required && (params == nullptr || !zy::mal::IsVariantArray(*params))) valid = false;
  if (!valid) {
    ZYMAL_ERROR(m_flag, E_INVALIDARG, shape == Shape::ManyColumn ? u"CZyMalDb::DoAdHocMany failed" : u"CZyMalDb::DoAdHocOne failed");
    return E_INVALIDARG;
  }
  if (oneColumn) count = 1;
  CZyDbHelper cmd;
  HRESULT hr = GetConnection(cmd);
  if (FAILED(hr)) {
    ZYMAL_ERROR(m_flag, hr, u"GetConnection failed");
    return hr;
  }
  LONG failed = 0;
  if (FAILED(hr = BindParams(cmd, params, -1, failed))) {
    const std::u16string text = zy::mal::VariantText(zy::mal::At(*params, failed));
    if (shape == Shape::ManyOne)
      ZYMAL_ERROR(m_flag, hr, u"DoAdHocManyOne(%s), AddParam(%s) failed", sql, text.c_str());
    else
      ZYMAL_ERROR(m_flag, hr, u"%s(%s), AddParam(%s) %d failed", op, sql, text.c_str(), static_cast<int>(failed));
    return hr;
  }
  // Declared after cmd, so the recordset is released before the command helper goes away.
  ZyRecordsetPtr rows;
  zy::ado::ComError error(S_OK, u"");
  if (FAILED(hr = cmd.ExecuteQuery(sql, rows, error))) {
    hr = DumpConnectionErrorInfo(cmd, hr);
    LogDbError(hr, u"ExecuteAdHoc", sql, params);
    return hr;
  }
  std::vector<CQeVariant> collected;
  // Tracks the operation under way, so the catch block can log whether reading or moving failed.
  const char16_t* step = u"ExecuteAdHoc";
  try {
    const bool open = rows && rows->State() == zy::ado::adStateOpen;
    // For one column the cell is stored as it is; otherwise the cells are packed into an array in
    // the order of columns.
    auto readRow = [&](CQeVariant& into) {
      if (oneColumn) {
        into = GetFieldValue(rows, columns[0]);
        return;
      }
      std::vector<CQeVariant> cells;
      cells.reserve(static_cast<size_t>(count));
      for (LONG c = 0; c < count; ++c) cells.push_back(GetFieldValue(rows, columns[c]));
      zy::mal::MakeArray(cells, into);
    };
    if (shape == Shape::One || shape == Shape::ManyOne) {
      // A statement that leaves no open recordset is treated like one that found no rows.
      if (!open || rows->IsEOF()) {
        LogDbError(E_ZYMAL_NOT_FOUND, u"ExecuteAdHoc", sql, params);
        return E_ZYMAL_NOT_FOUND;
      }
      CQeVariant value;
      readRow(value);
      step = u"MoveNext";
      // The value is read before moving because fields belong to the current row. Moving on shows
      // whether a second row exists: 0 rows give E_ZYMAL_NOT_FOUND, 1 gives the value, 2 or more
      // give E_ZYMAL_AMBIG, and out is filled only in the middle case.
      rows->MoveNext();
      if (!rows->IsEOF()) {
        LogDbError(E_ZYMAL_AMBIG, u"ExecuteAdHoc", sql, params);
        return E_ZYMAL_AMBIG;
      }
      *out = value.Detach();
      return S_OK;
    }
    // Three rows of one column give three values; three rows of two columns through Shape::Many
    // give three arrays of two cells.
    while (open && !rows->IsEOF()) {
      collected.emplace_back();
      step = u"ExecuteAdHoc";
      readRow(collected.back());
      step = u"MoveNext";
      rows->MoveNext();
    }
  } catch (const zy::ado::ComError& e) {
    // An exception carrying a success code is turned into E_FAIL, so the caller cannot take it for
    // success.
    hr = DumpConnectionErrorInfo(cmd, FAILED(e.Error()) ? e.Error() : E_FAIL);
    LogDbError(hr, step, sql, params);
    return hr;
  }
  // Finding no rows is not an error for the list shapes: collected is empty and the call still
  // returns S_OK.
  CQeVariant all;
  zy::mal::MakeArray(collected, all);
  *out = all.Detach();
  return S_OK;
}

HRESULT CZyMalDb::DoAdHocOne(const WCHAR* sql, const VARIANT& params, const WCHAR* column, VARIANT* value) {
  CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalDb::DoAdHocOne");
  // Run takes a list of columns, so the single name is wrapped in an array of one.
  const WCHAR* columns[] = {column};
  return Run(Shape::One, u"DoAdHocOne", sql, &params, true, 1, columns, value);
}

HRESULT CZyMalDb::DoAdHocManyOne(const WCHAR* sql, const VARIANT& params, LONG count, const WCHAR* const* columns,
                                 VARIANT* out) {
  CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalDb::DoAdHocManyOne");
  return Run(Shape::ManyOne, u"DoAdHocManyOne", sql, &params, true, count, columns, out);
}

HRESULT CZyMalDb::DoAdHocMany(const WCHAR* sql, const VARIANT* params, const WCHAR* column, VARIANT* out) {
  CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalDb::DoAdHocMany");
  const WCHAR* columns[] = {column};
  return Run(Shape::ManyColumn, u"DoAdHocMany", sql, params, false, 1, columns, out);
}

HRESULT CZyMalDb::DoAdHocMany(const WCHAR* sql, const VARIANT* params, LONG count, const WCHAR* const* columns,
                              VARIANT* out) {
  CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalDb::DoAdHocMany");
  return Run(Shape::Many, u"DoAdHocMany", sql, params, false, count, columns, out);
}

// The statement must name its result column cnt, and just the first row is read. count limits how
// many parameters are bound, with a negative number meaning all. On failure after the argument
// check out stays 0, so the code must be tested before the number is used.
HRESULT CZyMalDb::DoQueryCount(const WCHAR* sql, LONG count, const VARIANT* params, LONG* out) {
  CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalDb::DoQueryCount");
  if (sql == nullptr || out == nullptr) {
    ZYMAL_ERROR(m_flag, E_INVALIDARG, u"CZyMalDb::DoQueryCount failed");
    return E_INVALIDARG;
  }
  *out = 0;
  CZyDbHelper cmd;
  HRESULT hr = GetConnection(cmd);
  if (FAILED(hr)) {
    ZYMAL_ERROR(m_flag, hr, u"GetConnection failed");
    return hr;
  }
  LONG failed = 0;
  if (FAILED(hr = BindParams(cmd, params, count, failed))) {
    ZYMAL_ERROR(m_flag, hr, u"DoQueryCount(%s), AddParam(%d,%s) failed", sql, static_cast<int>(failed),
                zy::mal::VariantText(zy::mal::At(*params, failed)).c_str());
    return hr;
  }
  ZyRecordsetPtr rows;
  zy::ado::ComError error(S_OK, u"");
  if (FAILED(hr = cmd.ExecuteQuery(sql, rows, error))) {
    hr = DumpConnectionErrorInfo(cmd, hr);
    ZYMAL_ERROR(m_flag, hr, u"ExecuteAdHoc(%s) failed", sql);
    return hr;
  }
  try {
    if (!rows || rows->State() != zy::ado::adStateOpen || rows->IsEOF()) {
      ZYMAL_ERROR(m_flag, E_ZYMAL_NOT_FOUND, u"ExecuteAdHoc(%s) failed", sql);
      return E_ZYMAL_NOT_FOUND;
    }
    CQeVariant value = GetFieldValue(rows, u"cnt");
    VARIANT number;
    // VariantChangeType clears its destination first, so the variant has to be initialised. A
    // VT_I4 result owns no memory and needs no clearing afterwards.
    VariantInit(&number);
    if (FAILED(hr = VariantChangeType(&number, &value, 0, VT_I4))) {
      ZYMAL_ERROR(m_flag, hr, u"ExecuteAdHoc(%s) failed", sql);
      return hr;
    }
    *out = number.lVal;
  } catch (const zy::ado::ComError& e) {
    hr = DumpConnectionErrorInfo(cmd, FAILED(e.Error()) ? e.Error() : E_FAIL);
    ZYMAL_ERROR(m_flag, hr, u"ExecuteAdHoc(%s) failed", sql);
    return hr;
  }
  return S_OK;
}

// Records are both input and output: those with input false get their value replaced after the
// call. A procedure without parameters may pass a null record pointer with count 0.
HRESULT CZyMalDb::DoStoredProc(const WCHAR* name, LONG count, ZYMAL_SP_PARAM* records) {
  CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalDb::DoStoredProc");
  if (name == nullptr || (count > 0 && records == nullptr)) {
    ZYMAL_ERROR(m_flag, E_INVALIDARG, u"CZyMalDb::DoStoredProc failed");
    return E_INVALIDARG;
  }
  CZyDbHelper cmd;
  HRESULT hr = GetConnection(cmd);
  if (FAILED(hr)) {
    ZYMAL_ERROR(m_flag, hr, u"GetConnection failed");
    return hr;
  }
  for (LONG i = 0; i < count; ++i) {
    ZYMAL_SP_PARAM& r = records[i];
    hr = cmd.AddParameter(&r.value, r.size, r.name, AdoType(r.type),
                          r.input ? zy::ado::adParamInput : zy::ado::adParamOutput);
    if (FAILED(hr)) {
      hr = DumpConnectionErrorInfo(cmd, hr);
      ZYMAL_ERROR(m_flag, hr, u"DoStoredProc(%s) AddParam(%d,%s) failed", name, static_cast<int>(i),
                  zy::mal::VariantText(r.value).c_str());
      return hr;
    }
  }
  zy::ado::ComError error(S_OK, u"");
  if (FAILED(hr = cmd.ExecuteStoredProc(name, error))) {
    hr = DumpConnectionErrorInfo(cmd, hr);
    ZYMAL_ERROR(m_flag, hr, u"SpExecute(%s) failed", name);
    return hr;
  }
  try {
    for (LONG i = 0; i < count; ++i) {
      ZYMAL_SP_PARAM& r = records[i];
      if (r.input || cmd.GetParameters() == nullptr) continue;
      // Outputs are looked up by name, not position, so the record's name must match the one
      // registered above.
      const VARIANT& v = cmd.GetParameters()->Item(std::u16string_view(r.name))->Value();
      // Releases whatever the record held before the new value is written over it.
      zy::mal::Reset(r.value);
      if (v.vt == VT_BSTR && v.bstrVal != nullptr) {
        // Trailing white space is cut from string outputs, so "ab  " comes back as "ab". Using the
        // stored length keeps any embedded null characters.
        std::u16string text(v.bstrVal, SysStringLen(v.bstrVal));
        while (!text.empty() && zy::IsSpace(text.back())) text.pop_back();
        r.value.vt = VT_BSTR;
        r.value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      } else {
        VariantCopy(&r.value, &v);
      }
    }
  } catch (const zy::ado::ComError& e) {
    // The procedure has already run by now, so its changes may stand although a failure is
    // returned, and some outputs may already be filled.
    ZYMAL_ERROR(m_flag, e.Error(), u"SpExecute(%s) failed", name);
    return e.Error();
  }
  return hr;
}

// Stores its own copy of the value, so the caller's variant may change afterwards. A failed copy
// is thrown as a HRESULT, not returned.
void CZyMalSpParams::In(const WCHAR* name, VARTYPE type, const VARIANT& value, LONG size) {
  ZYMAL_SP_PARAM r;
  r.name = name;
  r.type = type;
  r.input = true;
  VariantInit(&r.value);
  if (FAILED(VariantCopy(&r.value, &value))) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  // A size of 0 asks for one to be worked out. Strings count characters plus a terminator, so
  // "abc" gives 4 and an empty string 1; byte arrays use their byte count. A VT_NULL value keeps
  // 0.
  if (size == 0 && value.vt == VT_BSTR) size = static_cast<LONG>(value.bstrVal != nullptr ? SysStringLen(value.bstrVal) : 0) + 1;
  if (size == 0 && zy::mal::IsByteArray(value)) size = zy::mal::ByteCount(value);
  r.size = size;
  m_records.push_back(r);
}

void CZyMalSpParams::Text(const WCHAR* name, const WCHAR* text) {
  CQeVariant v;
  // A null pointer is sent as a typed null, which differs from the empty string that "" produces.
  if (text != nullptr) v = text; else v.vt = VT_NULL;
  In(name, VT_BSTR, v);
}

void CZyMalSpParams::Short(const WCHAR* name, SHORT value) { In(name, VT_I2, zy::mal::ShortValue(value), 2); }
void CZyMalSpParams::Long(const WCHAR* name, LONG value) { In(name, VT_I4, zy::mal::LongValue(value), 4); }

// The value starts empty and is filled by DoStoredProc. Callers read it back by its position in
// the list, so the order of these calls matters to them.
void CZyMalSpParams::Out(const WCHAR* name, VARTYPE type, LONG size) {
  ZYMAL_SP_PARAM r;
  r.name = name;
  r.type = type;
  r.input = false;
  r.size = size;
  VariantInit(&r.value);
  m_records.push_back(r);
}
