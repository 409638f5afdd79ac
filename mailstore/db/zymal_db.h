// CZyMalDb: one ad hoc query or one stored procedure on a fresh connection to a store database (or
// the directory database), rows as VARIANT arrays, failures logged with their SQL and parameters.
//
// Promises:
//   - Each operation connects, runs and disconnects; nothing is kept between operations (the
//     platform pools the sessions of closed connections, so a connection costs little).
//   - Native error 51002 from a store database ("OrvaneMbxDb..." in any case) is
//     E_ZYMAL_MBX_UNMOUNTED, 50104 is E_INVALIDARG; the same numbers elsewhere pass as they are.
//   - The password is held in one copy, wiped when the object goes, and never logged.
//   - A GUID text converts to the 16 bytes of its platform layout; a text that is no GUID leaves the
//     out VARIANT empty.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "common/zydbhelper.h"
#include "mailstore/zymal_api.h"
#include "mailstore/zymal_variant.h"
#include "platform/base/oleauto.h"

// One stored-procedure parameter: its value is the input, or receives the output.
struct ZYMAL_SP_PARAM {
  LONG size = 0;
  const WCHAR* name = nullptr;
  bool input = true;
  VARTYPE type = VT_EMPTY;
  VARIANT value{};
};

// The parameter records of one procedure call, which own their values.
class CZyMalSpParams {
 public:
  CZyMalSpParams() = default;
  CZyMalSpParams(const CZyMalSpParams&) = delete;
  CZyMalSpParams& operator=(const CZyMalSpParams&) = delete;
  ~CZyMalSpParams() {
    for (auto& r : m_records) zy::mal::Reset(r.value);
  }
  // An input record holding a copy of `value`; for VT_BSTR the size is the text's length plus one.
  void In(const WCHAR* name, VARTYPE type, const VARIANT& value, LONG size = 0);
  void Text(const WCHAR* name, const WCHAR* text);
  void Short(const WCHAR* name, SHORT value);
  void Long(const WCHAR* name, LONG value);
  void Out(const WCHAR* name, VARTYPE type, LONG size);
  LONG count() const { return static_cast<LONG>(m_records.size()); }
  ZYMAL_SP_PARAM* data() { return m_records.data(); }
  const VARIANT& value(LONG i) const { return m_records[static_cast<size_t>(i)].value; }

 private:
  std::vector<ZYMAL_SP_PARAM> m_records;
};

class CZyMalDb {
 public:
  CZyMalDb(const WCHAR* server, const WCHAR* database, const WCHAR* account, const WCHAR* password, LONG flag);
  // The directory database, with the directory's login; a failed lookup is thrown as its HRESULT.
  explicit CZyMalDb(LONG flag);
  CZyMalDb(const CZyMalDb&) = delete;
  CZyMalDb& operator=(const CZyMalDb&) = delete;
  ~CZyMalDb();

  static HRESULT StrGuidToVarGuid(const WCHAR* text, LONG flag, VARIANT* out);
  // Flag columns (by name, without case) that hold 16-bit integers become VT_BOOL.
  static void ConvertShortColumnsToBool(LONG count, const WCHAR* const* names, VARIANT& row,
                                        std::initializer_list<const char16_t*> flagColumns);

  HRESULT GetConnection(CZyDbHelper& cmd);
  HRESULT DoAdHocOne(const WCHAR* sql, const VARIANT& params, const WCHAR* column, VARIANT* value);
  HRESULT DoAdHocManyOne(const WCHAR* sql, const VARIANT& params, LONG count, const WCHAR* const* columns, VARIANT* out);
  HRESULT DoAdHocMany(const WCHAR* sql, const VARIANT* params, const WCHAR* column, VARIANT* out);
  HRESULT DoAdHocMany(const WCHAR* sql, const VARIANT* params, LONG count, const WCHAR* const* columns, VARIANT* out);
  HRESULT DoStoredProc(const WCHAR* name, LONG count, ZYMAL_SP_PARAM* records);
  HRESULT DoQueryCount(const WCHAR* sql, LONG count, const VARIANT* params, LONG* out);
  HRESULT DumpConnectionErrorInfo(CZyDbHelper& cmd, HRESULT hr);

  const std::u16string& database() const { return m_database; }

 private:
  enum class Shape { One, ManyOne, ManyColumn, Many };
  HRESULT Run(Shape shape, const char16_t* op, const WCHAR* sql, const VARIANT* params, bool required, LONG count,
              const WCHAR* const* columns, VARIANT* out);
  // Adds the elements of a parameters array (at most `most`, all when negative) in order; on a
  // failure `failed` is the element's index.
  HRESULT BindParams(CZyDbHelper& cmd, const VARIANT* params, LONG most, LONG& failed);
  void LogDbError(HRESULT hr, const char16_t* op, const WCHAR* sql, const VARIANT* params);

  std::u16string m_database;
  std::u16string m_server;
  std::u16string m_account;
  std::u16string m_password;
  bool m_hasLogin = false;
  LONG m_flag;
};
