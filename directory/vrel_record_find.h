// RunFind, the body shared by every FindMatchingData (included by vrel_record.h).
#pragma once

#include "directory/vrel_common.h"
#include "directory/vrel_diagnostics.h"

namespace zy::vrel {

// The caught-exception line of FindMatchingData.
void LogFindException(const ClassDef& def, const std::u16string& statement);

// Unless the select throws, a successful one always ends in a call of `fill`, with or without
// rows.
template <class Fill>
HRESULT RunFind(const ClassDef& def, const std::u16string& statement, const VARIANT& key1, const VARIANT& key2,
                const VARIANT& key3, int32_t limit, Fill&& fill) {
  try {
    CZyDbHelper db;
    ZyRecordsetPtr rs;
    int32_t count = 0;
    HRESULT hr = CZyVrelCommon::DbQuery(statement, db, rs, count, key1, key2, key3);
    if (FAILED(hr)) return hr;
    // With 12 rows and a limit of 5, count becomes 5. The next line raises a negative count to 0,
    // since the cast to size_t would turn it into a huge vector size.
    if (limit != -1 && count > limit) count = limit;
    if (count < 0) count = 0;
    if (rs && rs->State() == zy::ado::adStateOpen) {
      fill(static_cast<size_t>(count), rs);
      rs->Close();
    } else {
      ZyRecordsetPtr none;
      // No open record set still counts as an answer: filling with zero rows empties the caller's
      // vector.
      fill(0, none);
    }
    return hr;
  } catch (...) {
    LogFindException(def, statement);
    return static_cast<HRESULT>(0x80046506u);  // E_VREL_CAUGHT_EXCEPTION
  }
}

}  // namespace zy::vrel
