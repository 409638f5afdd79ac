/*
 * Converts between calendar forms and a count of seconds, and formats both points in time and
 * spans. Incoming DATE, FILETIME and text values are first turned into a SYSTEMTIME, whose fields
 * go through FromFields to MakeGmTime, the place where the range is checked. Outgoing values are
 * broken down by GetGmTime, and the file time and date text build on GetSystemTime. No time zone
 * is stored with the value, so a caller must know whether it has been shifted to local time.
 */
#include "common/qedatetime.h"

#include <limits>
#include <string>

#include "common/qeexceptionreport.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "support/calendar.h"

namespace {

[[noreturn]] void ThrowFail() { throw static_cast<HRESULT>(E_FAIL); }

bool Add(int64_t a, int64_t b, int64_t& out) { return !__builtin_add_overflow(a, b, &out); }
bool Mul(int64_t a, int64_t b, int64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// A format kept as a string resource of the module.
CQeString LoadedFormat(HINSTANCE module, UINT id) {
  CQeString format;
  format.LoadString(module, id, 512);
  return format;
}

}  // namespace

// Works in 64 bits: the fields become days, then hours, minutes and seconds, each step checked for
// overflow. Years are counted from 1900, and 69 is let through because a date in 1969 can carry
// into 1970, as 32 December does. On failure *t keeps its old content.
time_t CQeDateTime::MakeGmTime(struct tm* t) {
  if (t == nullptr) return -1;
  int64_t year = t->tm_year;
  int64_t month = t->tm_mon;
  if (year < 69 || year > 139) return -1;
  if (month < 0 || month > 11) {
    // C++ division truncates toward zero, so a negative remainder needs one more borrow: month -1
    // of year 100 becomes month 11 of year 99, December 1999.
    year += month / 12;
    month %= 12;
    if (month < 0) {
      month += 12;
      --year;
    }
    if (year < 69 || year > 139) return -1;
  }
  // Starting one day before the first lets tm_mday be added as it is; day 0 then means the last
  // day of the previous month.
  int64_t days = zy::DaysFromCivil(1900 + year, static_cast<unsigned>(month) + 1, 1) - 1;  // the month's day 0
  int64_t hours = 0, minutes = 0, seconds = 0;
  if (!Add(days, t->tm_mday, days) || !Mul(days, 24, hours) || !Add(hours, t->tm_hour, hours) ||
      !Mul(hours, 60, minutes) || !Add(minutes, t->tm_min, minutes) || !Mul(minutes, 60, seconds) ||
      !Add(seconds, t->tm_sec, seconds)) {
    return -1;
  }
  if (seconds < 0) return -1;  // before 1970
  time_t result = static_cast<time_t>(seconds);
  // Decoding into a separate structure keeps *t unchanged if the call fails. On success the caller
  // gets carried fields, with the weekday and day of the year filled in.
  struct tm normal;
  if (gmtime_r(&result, &normal) == nullptr) return -1;
  *t = normal;
  return result;
}

void CQeDateTime::FromFields(int year, int month, int day, int hour, int minute, int second, int daylight) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = daylight;
  time_ = MakeGmTime(&t);
}

CQeDateTime::CQeDateTime(int year, int month, int day, int hour, int minute, int second, int daylight) {
  FromFields(year, month, day, hour, minute, second, daylight);
}

CQeDateTime::CQeDateTime(WORD dosDate, WORD dosTime, int daylight) {
  // The date word holds years since 1980 in its top 7 bits, then 4 bits of month and 5 of day:
  // 0x2821 is 1 January 2000. The time word holds 5 bits of hour, 6 of minute and 5 of two-second
  // units, so odd seconds cannot be expressed.
  FromFields(1980 + (dosDate >> 9), (dosDate >> 5) & 0x0F, dosDate & 0x1F, dosTime >> 11, (dosTime >> 5) & 0x3F,
             2 * (dosTime & 0x1F), daylight);
}

CQeDateTime::CQeDateTime(const SYSTEMTIME& st) {
  FromFields(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, -1);
}

CQeDateTime::CQeDateTime(const SYSTEMTIME& st, int daylight) {
  // Returning here leaves time_ at 0, whereas a year from 1900 to 1968 goes on to MakeGmTime and
  // gives -1.
  if (st.wYear < 1900) return;
  FromFields(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, daylight);
}

CQeDateTime::CQeDateTime(const FILETIME& ft, int daylight) {
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(&ft, &st)) return;
  *this = CQeDateTime(st, daylight);
}

CQeDateTime::CQeDateTime(DATE d) { *this = d; }

CQeDateTime::CQeDateTime(const CQeString& text) { *this = text; }

CQeDateTime& CQeDateTime::operator=(DATE d) {
  SYSTEMTIME st;
  // Only a DATE the platform cannot convert throws. One that converts but lies outside the
  // accepted years is stored as -1.
  if (!VariantTimeToSystemTime(d, &st)) ThrowFail();
  *this = CQeDateTime(st);
  return *this;
}

CQeDateTime& CQeDateTime::operator=(const FILETIME& ft) {
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(&ft, &st)) ThrowFail();
  *this = CQeDateTime(st);
  return *this;
}

CQeDateTime& CQeDateTime::operator=(const CQeString& text) {
  VARIANT in;
  VariantInit(&in);
  in.vt = VT_BSTR;
  in.bstrVal = text.GetBSTR();  // borrowed: never cleared here
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = VariantChangeType(&out, &in, 0, VT_DATE);
  if (FAILED(hr)) throw hr;
  if (out.vt != VT_DATE) {
    // A result of another type may own memory, so it is cleared before the throw; a VT_DATE owns
    // none and needs no clearing.
    VariantClear(&out);
    ThrowFail();
  }
  return *this = out.date;
}

CQeDateTime CQeDateTime::Now() { return CQeDateTime(time(nullptr)); }

struct tm* CQeDateTime::GetGmTime(struct tm* out) const {
  static thread_local struct tm own;
  struct tm* target = out != nullptr ? out : &own;
  if (gmtime_r(&time_, target) == nullptr) return nullptr;
  return target;
}

// Returns 0 only when the value cannot be broken down. The failure value -1 is itself a time,
// 1969-12-31 23:59:59, so it gives 1969 here.
int CQeDateTime::GetYear() const {
  struct tm t;
  return GetGmTime(&t) ? t.tm_year + 1900 : 0;
}
int CQeDateTime::GetDay() const {
  struct tm t;
  return GetGmTime(&t) ? t.tm_mday : 0;
}
int CQeDateTime::GetHour() const {
  struct tm t;
  return GetGmTime(&t) ? t.tm_hour : 0;
}
int CQeDateTime::GetMinute() const {
  struct tm t;
  return GetGmTime(&t) ? t.tm_min : 0;
}

void CQeDateTime::GetSystemTime(SYSTEMTIME* out) const {
  struct tm t;
  if (out == nullptr) throw static_cast<HRESULT>(E_POINTER);
  *out = SYSTEMTIME{};
  if (GetGmTime(&t) == nullptr || t.tm_year + 1900 < 0 || t.tm_year + 1900 > 0xFFFF) {
    // The fallback sets the year and month but leaves the day 0, so it is not a real calendar
    // date.
    out->wYear = 1900;
    out->wMonth = 1;
    return;
  }
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  out->wSecond = static_cast<WORD>(t.tm_sec);
}

void CQeDateTime::GetAsFileTime(FILETIME* out) const {
  SYSTEMTIME st;
  GetSystemTime(&st);
  if (!SystemTimeToFileTime(&st, out)) ThrowFail();
}

CQeString CQeDateTime::ToString() const {
  SYSTEMTIME st;
  GetSystemTime(&st);
  VARIANT in;
  VariantInit(&in);
  in.vt = VT_DATE;
  if (!SystemTimeToVariantTime(&st, &in.date)) ThrowFail();
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = VariantChangeType(&out, &in, 0, VT_BSTR);
  if (FAILED(hr)) throw hr;
  if (out.vt != VT_BSTR || out.bstrVal == nullptr) {
    VariantClear(&out);
    ThrowFail();
  }
  CQeString text(out.bstrVal);
  VariantClear(&out);
  return text;
}

CQeString CQeDateTime::Format(const WCHAR* format) const {
  CQeString result(u"");
  struct tm t;
  if (format == nullptr || GetGmTime(&t) == nullptr) return result;
  std::string narrowFormat = zy::ToU8(format);
  if (narrowFormat.empty()) return result;
  char buffer[128 * 4];  // 127 characters of up to 3 UTF-8 bytes each, and the NUL
  size_t n = strftime(buffer, sizeof buffer, narrowFormat.c_str(), &t);
  // strftime returns 0 both for a result that does not fit and for one that is empty, so the two
  // cannot be told apart here.
  if (n == 0) return result;
  std::u16string wide = zy::ToU16(std::string_view(buffer, n));
  // The buffer holds more than 127 single-byte characters, so the limit is checked again after
  // conversion. A longer result is dropped whole, unlike a time span's text, which is cut.
  if (wide.size() > 127) return result;
  return CQeString(wide.c_str());
}

CQeString CQeDateTime::Format(const char* format) const { return Format(CQeString(format).GetSafeText()); }

CQeString CQeDateTime::Format(HINSTANCE module, UINT id) const {
  return Format(LoadedFormat(module, id).GetSafeText());
}

// The local wall-clock fields are stored as if they were universal. In a zone two hours ahead,
// 36000 (10:00) becomes 43200 (12:00). A second call would shift the value again.
void CQeDateTime::ToLocalTime() {
  SYSTEMTIME universal, local;
  GetSystemTime(&universal);
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
    time_ = 0;
    return;
  }
  *this = CQeDateTime(local);
}

// Undoes the shift by way of file times. Exceptions do not leave this method: a failure sets the
// value to 0 and is logged.
void CQeDateTime::ToUniversalTime() {
  try {
    SYSTEMTIME local, universal;
    FILETIME localFile, universalFile;
    GetSystemTime(&local);
    if (!SystemTimeToFileTime(&local, &localFile)) ThrowFail();
    if (!LocalFileTimeToFileTime(&localFile, &universalFile)) {
      time_ = 0;
      return;
    }
    if (!FileTimeToSystemTime(&universalFile, &universal)) ThrowFail();
    *this = CQeDateTime(universal);
  } catch (...) {
    time_ = 0;
    try {
      LogCaughtException(u"QeVariant", 1546, E_FAIL);
    } catch (...) {  // the report could not be built: the value stays 0 all the same
    }
  }
}

// A span of 93784 seconds with "%D %H:%M:%S" gives "1 02:03:04". The parts come from divisions
// that truncate toward zero, so in a negative span each nonzero part carries its own minus sign.
CQeString CQeTimeSpan::Format(const WCHAR* format) const {
  std::u16string out;
  const WCHAR* p = format != nullptr ? format : u"";
  for (; *p != 0; ++p) {
    if (*p != u'%') {
      out += *p;
      continue;
    }
    // A '%' at the very end is dropped; stepping past the terminator would read beyond the text.
    if (*++p == 0) break;
    switch (*p) {
      case u'D': out += zy::FormatW(u"%ld", GetDays()); break;
      case u'H': out += zy::FormatW(u"%02d", GetHours()); break;
      case u'M': out += zy::FormatW(u"%02d", GetMinutes()); break;
      case u'S': out += zy::FormatW(u"%02d", GetSeconds()); break;
      default: out += *p; break;
    }
  }
  if (out.size() > 127) out.resize(127);
  return CQeString(out.c_str());
}

CQeString CQeTimeSpan::Format(const char* format) const { return Format(CQeString(format).GetSafeText()); }

CQeString CQeTimeSpan::Format(HINSTANCE module, UINT id) const {
  return Format(LoadedFormat(module, id).GetSafeText());
}
