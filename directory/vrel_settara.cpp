#include "directory/vrel_settara.h"

#include <cstdio>

#include "common/zydbhelper.h"
#include "diagnostics/result_codes_named.h"
#include "directory/vrel_diagnostics.h"
#include "directory/vrel_records.h"
#include "platform/base/format.h"

using namespace zy::vrel;

namespace zy::vrel {

// Until the settings tree's library is linked here, its nodes are read from the directory database's
// settings view, with the library's codes for a missing node, another type and a node without value.
HRESULT ReadSetting(const char16_t* fullName, SettingType type, std::u16string& text) {
  try {
    CZyDbHelper db;
    HRESULT hr = db.Connect();
    if (FAILED(hr)) return hr;
    hr = db.AddStringParameter(fullName, nullptr);
    if (FAILED(hr)) return hr;
    ZyRecordsetPtr rs;
    hr = db.ExecuteQuery(u"select [Type], [Value] from OrvaneDirDb.dbo.vw_Configuration where [FullName] = ?", rs);
    if (FAILED(hr)) return hr;
    if (!rs || rs->State() != zy::ado::adStateOpen || rs->IsEOF()) return E_NODE_NOT_FOUND;
    CQeVariant nodeType = GetFieldValue(rs, u"Type");
    CQeVariant value = GetFieldValue(rs, u"Value");
    if (nodeType.vt != VT_I4 || nodeType.lVal != type) return E_NODE_TYPE_MISMATCH;
    if (value.vt != VT_BSTR) return E_NODE_VALUE_NOT_SET;
    text.assign(value.bstrVal, SysStringLen(value.bstrVal));
    return S_OK;
  } catch (const zy::ado::ComError& e) {
    return e.Error();
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT WriteSetting(const char16_t*, SettingType, const std::u16string&) {
  // Writing goes through the settings tree's library only.
  return E_NOTIMPL;
}

}  // namespace zy::vrel

namespace {

constexpr const char16_t* kSource = u".\\ZyVrelSettara";

const char16_t* NameOf(int32_t id, int32_t low, int32_t high) {
  if (id < low || id > high) return nullptr;
  for (size_t i = 0; i < kSettingCount; ++i)
    if (kSettings[i].id == id) return kSettings[i].name;
  return nullptr;
}

// The setting's text, or nullopt after the line for a refused id or a failed read.
bool Read(int32_t id, int32_t low, int32_t high, SettingType type, const char16_t* invalid, const char16_t* failed,
          std::u16string& text) {
  const char16_t* name = NameOf(id, low, high);
  if (name == nullptr) {
    WriteError(kFlagInvalidGet, E_VREL_INVALID_ATTRIBUTE, kSource, __LINE__, invalid, id);
    return false;
  }
  HRESULT hr = ReadSetting(name, type, text);
  if (FAILED(hr)) {
    WriteError(kFlagInvalidGet, hr, kSource, __LINE__, failed, id);
    return false;
  }
  return true;
}

}  // namespace

CZyVrelSettara::CZyVrelSettara() { Trace trace(kFlagTrace, this, u"CZyVrelSettara default constructor"); }

CZyVrelSettara::~CZyVrelSettara() { Trace trace(kFlagTrace, this, u"CZyVrelSettara destructor"); }

bool CZyVrelSettara::GetBoolAttribute(const CFG_BOOL_PROP& id) {
  Trace trace(kFlagTrace, this, u"CZyVrelSettara::GetBoolAttribute");
  std::u16string text;
  if (!Read(id, 201, 299, kSettingBool, u"CZyVrelSettara::GetBoolAttribute: Invalid boolean attribute: %d.",
            u"CZyVrelSettara::GetBoolAttribute: Cannot get boolean attribute: %d.", text))
    return false;
  return text != u"0" && !text.empty();
}

int32_t CZyVrelSettara::GetLongAttribute(const CFG_LONG_PROP& id) {
  Trace trace(kFlagTrace, this, u"CZyVrelSettara::GetLongAttribute");
  std::u16string text;
  if (!Read(id, 301, 399, kSettingLong, u"CZyVrelSettara::GetLongAttribute: Invalid long attribute: %d.",
            u"CZyVrelSettara::GetLongAttribute: Cannot get long attribute: %d.", text))
    return -1;
  std::string narrow(text.begin(), text.end());
  long value = -1;
  return std::sscanf(narrow.c_str(), "%ld", &value) == 1 ? static_cast<int32_t>(value) : -1;
}

double CZyVrelSettara::GetDateAttribute(const CFG_DATE_PROP& id) {
  Trace trace(kFlagTrace, this, u"CZyVrelSettara::GetDateAttribute");
  std::u16string text;
  if (!Read(id, 401, 499, kSettingDate, u"CZyVrelSettara::GetDateAttribute: Invalid DATE attribute: %d.",
            u"CZyVrelSettara::GetDateAttribute: Cannot get DATE attribute: %d.", text))
    return 0.0;
  std::string narrow(text.begin(), text.end());
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  if (std::sscanf(narrow.c_str(), "%u-%u-%u %u:%u:%u.%u", &y, &mo, &d, &h, &mi, &s, &ms) < 3) return 0.0;
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y), st.wMonth = static_cast<WORD>(mo), st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h), st.wMinute = static_cast<WORD>(mi), st.wSecond = static_cast<WORD>(s);
  st.wMilliseconds = static_cast<WORD>(ms);
  double date = 0.0;
  return SystemTimeToVariantTime(&st, &date) ? date : 0.0;
}

void CZyVrelSettara::GetStringAttribute(const CFG_STR_PROP& id, std::u16string& value) {
  Trace trace(kFlagTrace, this, u"CZyVrelSettara::GetStringAttribute");
  value.clear();
  std::u16string text;
  if (Read(id, 1, 99, kSettingText, u"CZyVrelSettara::GetStringAttribute: Invalid String Attribute: %d.",
           u"CZyVrelSettara::GetStringAttribute: Cannot get String Attribute: %d.", text))
    value = text;
}

void CZyVrelSettara::GetIdAttribute(const CFG_ID_PROP& id, CZyVrelID& value) {
  Trace trace(kFlagTrace, this, u"CZyVrelSettara::GetIdAttribute");
  value = CZyVrelID();
  std::u16string text;
  if (Read(id, 101, 199, kSettingId, u"CZyVrelSettara::GetIdAttribute: Invalid ObjectId Attribute: %d.",
           u"CZyVrelSettara::GetIdAttribute: Cannot get ObjectId Attribute: %d.", text))
    value = CZyVrelID(text);
}

void CZyVrelSettara::SetLongAttribute(const CFG_MOD_LONG_PROP& id, int32_t value) {
  Trace trace(kFlagTrace, this, u"CZyVrelSettara::SetLongAttribute");
  const char16_t* name = NameOf(id, 801, 899);
  if (name == nullptr) {
    WriteError(kFlagInvalidGet, E_VREL_INVALID_ATTRIBUTE, kSource, __LINE__,
               u"CZyVrelSettara::SetLongAttribute: Invalid long attribute: %d.", int32_t(id));
    return;
  }
  HRESULT hr = WriteSetting(name, kSettingLong, zy::FormatW(u"%d", value));
  if (FAILED(hr))
    WriteError(kFlagInvalidGet, hr, kSource, __LINE__,
               u"CZyVrelSettara::SetLongAttribute: Cannot set long attribute: %d with value: %ld.", int32_t(id), value);
}

void CZyVrelSettara::SetStringAttribute(const CFG_MOD_STR_PROP& id, const std::u16string& value) {
  Trace trace(kFlagTrace, this, u"CZyVrelSettara::SetStringAttribute");
  const char16_t* name = NameOf(id, 501, 599);
  if (name == nullptr) {
    WriteError(kFlagInvalidGet, E_VREL_INVALID_ATTRIBUTE, kSource, __LINE__,
               u"CZyVrelSettara::SetStringAttribute: Invalid String Attribute: %d.", int32_t(id));
    return;
  }
  HRESULT hr = WriteSetting(name, kSettingText, value);
  if (FAILED(hr))
    WriteError(kFlagInvalidGet, hr, kSource, __LINE__,
               u"CZyVrelSettara::SetStringAttribute: Cannot set String Attribute: %d with value %s.", int32_t(id),
               value.c_str());
}
