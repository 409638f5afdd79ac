// The one place where the layer touches the database: change-tracking setters, column readers with
// strict type rules, parameter binders and the select runner. A reader leaves its output at the
// kind's empty value (text "", id all zero, bool false, number -1, date 0.0) when the column is
// missing, NULL or of another VARIANT type, and says which in its code and lines.
#pragma once

#include <string>
#include <vector>

#include "common/zydbhelper.h"
#include "directory/zyvrelid.h"

class CZyVrelCommon {
 public:
  static void SetStringAttribute(int32_t attrId, std::u16string& field, const std::u16string& value, bool& changed,
                                 bool shown = true);
  static void SetIdAttribute(int32_t attrId, CZyVrelID& field, const CZyVrelID& value, bool& changed);
  static void SetBoolAttribute(int32_t attrId, bool& field, bool value, bool& changed);
  static void SetShortAttribute(int32_t attrId, int16_t& field, int16_t value, bool& changed);
  static void SetIntAttribute(int32_t attrId, int32_t& field, int32_t value, bool& changed);
  static void SetDateAttribute(int32_t attrId, double& field, double value, bool& changed);

  // `index`, when not -1, is the column's place in the record set, found once per select.
  static HRESULT GetStringData(ZyRecordsetPtr& rs, const char16_t* column, std::u16string& out, bool shown = true,
                               int index = -1);
  static HRESULT GetIdData(ZyRecordsetPtr& rs, const char16_t* column, CZyVrelID& out, int index = -1);
  static HRESULT GetBoolData(ZyRecordsetPtr& rs, const char16_t* column, bool& out, int index = -1);
  static HRESULT GetIntData(ZyRecordsetPtr& rs, const char16_t* column, int32_t& out, int index = -1);
  static HRESULT GetShortData(ZyRecordsetPtr& rs, const char16_t* column, int16_t& out, int index = -1);
  static HRESULT GetDateData(ZyRecordsetPtr& rs, const char16_t* column, double& out, int index = -1);
  // The column's value in the current row; E_VREL_INVALID_COLUMN when the row has no such column.
  static HRESULT GetData(ZyRecordsetPtr& rs, const char16_t* column, const VARIANT*& out, int index = -1);
  // Each name's place in the record set's columns (without regard to case), -1 where it has none.
  static std::vector<int> ColumnIndexes(ZyRecordsetPtr& rs, const std::vector<const char16_t*>& names);

  static void SetStringData(CZyDbHelper& db, const char16_t* column, const std::u16string& value, bool changed,
                            bool shown = true);
  static void SetIdData(CZyDbHelper& db, const char16_t* column, const CZyVrelID& value, bool changed);
  static void SetBoolData(CZyDbHelper& db, const char16_t* column, bool value, bool changed);
  static void SetShortData(CZyDbHelper& db, const char16_t* column, int16_t value, bool changed);
  static void SetIntData(CZyDbHelper& db, const char16_t* column, int32_t value, bool changed);
  static void SetDateData(CZyDbHelper& db, const char16_t* column, double value, bool changed);

  static std::u16string& SpPrefixCat(std::u16string& out, const char16_t* column);
  static void CheckForError(const char16_t* label, HRESULT hr);
  static void ConvertArrayToString(const uint8_t* bytes, size_t count, std::u16string& out);

  // Runs a select with up to three positional keys (an empty or NULL key binds nothing).
  static HRESULT DbQuery(const std::u16string& statement, CZyDbHelper& db, ZyRecordsetPtr& rs, int32_t& count,
                         const VARIANT& key1, const VARIANT& key2, const VARIANT& key3);
  // Runs a stored procedure with up to three outputs (a name that is empty or NULL: none). The id output
  // is an object id (type 8); the others are read as `type2`/`type3` (2, 3, 7 or 11) into `out2`/`out3`
  // (int16_t, int32_t, double or bool). `audit` adds "@AuditComponent" = "Vrel".
  static HRESULT ExecuteStoredProc(const char16_t* procedure, CZyDbHelper& db, const char16_t* idName, CZyVrelID* idOut,
                                   const char16_t* name2, void* out2, int type2, const char16_t* name3, void* out3,
                                   int type3, bool audit);
};

// The locale's date and time form of a DATE, for the trace lines.
std::u16string VrelDateText(double date);
