/*
 * Reads and writes configuration values by numeric id. Each accessor hands its own id range to
 * Reach, which finds the setting's name in kSettings, runs the accessor's lambda with that name
 * and logs an unknown id or a failed call. The getters report a failure only through a fallback
 * value and the setters return nothing, so the log line is the one place that tells what went
 * wrong. No value is cached here: each call goes through GetSetting or SetSetting again.
 */
#include "directory/vrel_settara.h"

#include <ctime>
#include <string>

#include "diagnostics/result_codes_named.h"
#include "directory/vrel_diagnostics.h"
#include "directory/vrel_records.h"
#include "platform/base/oleauto.h"

using namespace zy::vrel;

namespace {

constexpr const char16_t* kSource = u".\\ZyVrelSettara";

// The range keeps an id of one kind from reaching a setting of another: 301 asked for within 201
// to 299 gives nullptr even when the table lists it. An id in range but absent from the table
// gives nullptr too, so Reach reports both as invalid.
const char16_t* NameOf(int32_t id, int32_t low, int32_t high) {
  if (id < low || id > high) return nullptr;
  for (size_t i = 0; i < kSettingCount; ++i)
    if (kSettings[i].id == id) return kSettings[i].name;
  return nullptr;
}

// Runs `access` with the setting's full name. False after the line for an id outside [low, high] or a
// failed read or write; `failed` takes the id and `extra`.
template <class Access, class... Extra>
bool Reach(int32_t id, int32_t low, int32_t high, const char16_t* invalid, const char16_t* failed, Access&& access,
           Extra... extra) {
  const char16_t* name = NameOf(id, low, high);
  if (name == nullptr) {
    WriteError(kFlagInvalidGet, E_VREL_INVALID_ATTRIBUTE, kSource, __LINE__, invalid, id);
    return false;
  }
  HRESULT hr = access(name);
  if (FAILED(hr)) {
    // The id comes first and `extra` after it, so the text in `failed` needs its placeholders in
    // that order. The getters pass no extra; the setters pass the value they tried to write.
    WriteError(kFlagInvalidGet, hr, kSource, __LINE__, failed, id, extra...);
    return false;
  }
  return true;
}

}  // namespace

CZyVrelSettara::CZyVrelSettara() { Trace trace(kFlagTrace, this, u"CZyVrelSettara default constructor"); }

CZyVrelSettara::~CZyVrelSettara() { Trace trace(kFlagTrace, this, u"CZyVrelSettara destructor"); }

bool CZyVrelSettara::GetBoolAttribute(const CFG_BOOL_PROP& id) {
  Trace trace(kFlagTrace, this, u"CZyVrelSettara::GetBoolAttribute");
  // False is a possible stored value as well as the answer after a failure, so a caller cannot
  // tell the two apart from the result.
  bool value = false;
  if (!Reach(id, 201, 299, u"CZyVrelSettara::GetBoolAttribute: Invalid boolean attribute: %d.",
             u"CZyVrelSettara::GetBoolAttribute: Cannot get boolean attribute: %d.",
             [&](const char16_t* name) { return GetSetting(name, value); }))
    return false;
  return value;
}

int32_t CZyVrelSettara::GetLongAttribute(const CFG_LONG_PROP& id) {
  Trace trace(kFlagTrace, this, u"CZyVrelSettara::GetLongAttribute");
  // As with the booleans, -1 is both a possible setting and the failure answer.
  int32_t value = -1;
  if (!Reach(id, 301, 399, u"CZyVrelSettara::GetLongAttribute: Invalid long attribute: %d.",
             u"CZyVrelSettara::GetLongAttribute: Cannot get long attribute: %d.",
             [&](const char16_t* name) { return GetSetting(name, value); }))
    return -1;
  return value;
}

double CZyVrelSettara::GetDateAttribute(const CFG_DATE_PROP& id) {
  Trace trace(kFlagTrace, this, u"CZyVrelSettara::GetDateAttribute");
  CQeDateTime value;
  if (!Reach(id, 401, 499, u"CZyVrelSettara::GetDateAttribute: Invalid DATE attribute: %d.",
             u"CZyVrelSettara::GetDateAttribute: Cannot get DATE attribute: %d.",
             [&](const char16_t* name) { return GetSetting(name, value); }))
    return 0.0;
  // The calendar fields as universal time, so no zone shifts the moment.
  struct tm fields {};
  // A date that cannot be broken into calendar fields gives 0.0, the same answer as a failed read.
  if (value.GetGmTime(&fields) == nullptr) return 0.0;
  SYSTEMTIME st{};
  // struct tm counts years from 1900 and months from 0, SYSTEMTIME takes the full year and counts
  // months from 1: tm_year 124 with tm_mon 0 becomes 2024 and 1.
  st.wYear = static_cast<WORD>(fields.tm_year + 1900), st.wMonth = static_cast<WORD>(fields.tm_mon + 1);
  st.wDay = static_cast<WORD>(fields.tm_mday), st.wHour = static_cast<WORD>(fields.tm_hour);
  st.wMinute = static_cast<WORD>(fields.tm_min), st.wSecond = static_cast<WORD>(fields.tm_sec);
  double date = 0.0;
  // The double counts days from 30 December 1899 with the time of day as its fraction, so noon on
  // 1 January 1900 gives 2.5.
  return SystemTimeToVariantTime(&st, &date) ? date : 0.0;
}

void CZyVrelSettara::GetStringAttribute(const CFG_STR_PROP& id, std::u16string& value) {
  Trace trace(kFlagTrace, this, u"CZyVrelSettara::GetStringAttribute");
  // Cleared before the lookup, so a failure leaves an empty text and not whatever the caller's
  // string held before.
  value.clear();
  CQeString text;
  if (Reach(id, 1, 99, u"CZyVrelSettara::GetStringAttribute: Invalid String Attribute: %d.",
            u"CZyVrelSettara::GetStringAttribute: Cannot get String Attribute: %d.",
            [&](const char16_t* name) { return GetSetting(name, text); }))
    value = text.GetSafeText();
}

void CZyVrelSettara::GetIdAttribute(const CFG_ID_PROP& id, CZyVrelID& value) {
  Trace trace(kFlagTrace, this, u"CZyVrelSettara::GetIdAttribute");
  value = CZyVrelID();
  // Ids are kept in the settings as text, so the string overload reads them and the CZyVrelID
  // constructor parses the result. After a failure the caller holds the default id set above.
  CQeString text;
  if (Reach(id, 101, 199, u"CZyVrelSettara::GetIdAttribute: Invalid ObjectId Attribute: %d.",
            u"CZyVrelSettara::GetIdAttribute: Cannot get ObjectId Attribute: %d.",
            [&](const char16_t* name) { return GetSetting(name, text); }))
    value = CZyVrelID(std::u16string(text.GetSafeText()));
}

// The value travels twice: captured by the lambda for the write, and as `extra` for the line
// logged when the write fails. The result of Reach is dropped.
void CZyVrelSettara::SetLongAttribute(const CFG_MOD_LONG_PROP& id, int32_t value) {
  Trace trace(kFlagTrace, this, u"CZyVrelSettara::SetLongAttribute");
  Reach(id, 801, 899, u"CZyVrelSettara::SetLongAttribute: Invalid long attribute: %d.",
        u"CZyVrelSettara::SetLongAttribute: Cannot set long attribute: %d with value: %ld.",
        [&](const char16_t* name) { return SetSetting(name, value); }, value);
}

void CZyVrelSettara::SetStringAttribute(const CFG_MOD_STR_PROP& id, const std::u16string& value) {
  Trace trace(kFlagTrace, this, u"CZyVrelSettara::SetStringAttribute");
  Reach(id, 501, 599, u"CZyVrelSettara::SetStringAttribute: Invalid String Attribute: %d.",
        u"CZyVrelSettara::SetStringAttribute: Cannot set String Attribute: %d with value %s.",
        [&](const char16_t* name) { return SetSetting(name, value.c_str()); }, value.c_str());
}
