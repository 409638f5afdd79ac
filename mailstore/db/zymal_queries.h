// CZyMalQueries: the SQL texts of the listing, from a fixed table of WHERE texts by query kind, with
// the caller's criteria bound as parameters (never written into the text). Column names go into the
// text only when they are made of letters and digits.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/qevariant.h"
#include "platform/base/oleauto.h"

struct ZyMalQueryRow {
  const char16_t* where;  // with its leading blank
  int criteria;           // criteria values a caller must give
  int operators;          // "%s" places the criteria fill
};

class CZyMalQueries {
 public:
  CZyMalQueries();  // throws a failed Initialize as its HRESULT
  CZyMalQueries(const CZyMalQueries&) = delete;
  CZyMalQueries& operator=(const CZyMalQueries&) = delete;
  virtual ~CZyMalQueries() = default;

  HRESULT Initialize();
  HRESULT PrepareQueryInfo(LONG kind, std::u16string& where, const VARIANT& criteria, CQeVariant& params);
  HRESULT MakeMsgInfoQuery(LONG kind, std::u16string& sql, LONG columnCount, const WCHAR* const* columns, LONG sort,
                           LONG startUid, LONG maxRows, const VARIANT& criteria, CQeVariant& params);
  HRESULT MakeCountInfoQuery(LONG kind, std::u16string& sql, const VARIANT& criteria, CQeVariant& params);
  bool AreValidQueries(LONG count, const LONG* kinds, const VARIANT& criteria);

  // "SELECT a, b FROM view WHERE condition"; E_INVALIDARG for a name that is not letters and digits.
  static HRESULT MakeAttributeQuery(LONG count, const WCHAR* const* names, const WCHAR* view, const WCHAR* condition,
                                    std::u16string& sql);
  // The select list of a body-part listing: "SELECT " and the columns the names read joined by ","
  // ("AttType" reads Type, "MessageObjectId" Position, "URI" FileName), then ",Type"; `columns` gets
  // the same columns in order. E_INVALIDARG for a name that is not letters and digits.
  static HRESULT MakeAttachInfoQuery(LONG count, const WCHAR* const* names, std::u16string& sql,
                                     std::vector<const WCHAR*>& columns);
  static bool IsValidColumn(const WCHAR* name);
  // The message types a kind binds before its criteria (0, 1 or 2 values).
  static int TypeParameters(LONG kind, LONG* values);

 private:
  std::mutex m_lock;
  std::map<LONG, ZyMalQueryRow> m_rows;
};

namespace zy::mal {
// The process's query table, made on first use.
CZyMalQueries& ProcessQueries();
}  // namespace zy::mal
