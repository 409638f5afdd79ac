// Automation dates, file times and calendar fields; local time follows the process's TZ.
#include <cmath>
#include <ctime>

#include "platform/base/oleauto.h"
#include "platform/base/internal/oleauto_detail.h"
#include "support/calendar.h"

namespace {

using zy::kMsPerDay;
// Day 0 of a DATE in days since 1970-01-01: adding it to a DATE's day gives what CivilFromDays
// takes, subtracting it goes back.
constexpr int64_t kDate0 = zy::kDateDay0;
constexpr int64_t kFileTime0 = -134774;  // 1601-01-01 in days since 1970-01-01
constexpr int64_t kTicksPerSecond = 10000000;
// 134774 days * 86400 seconds * 10,000,000 ticks, so it must stay in step with kFileTime0 and
// kTicksPerSecond.
constexpr int64_t kUnixEpochTicks = 116444736000000000;  // 1970-01-01 as a file time
// A negative DATE holds its time of day in the size of the fraction: -657434.75 is 18:00 on
// 0100-01-01. The bound therefore lies a whole day below -657434, or the times of that first day
// would be lost.
constexpr double kDateLow = -657435.0;  // exclusive bounds: 0100-01-01 and 9999-12-31 whole days
constexpr double kDateHigh = 2958466.0;

using zy::CivilFromDays;
using zy::DaysFromCivil;

// 2000 is a leap year, 1900 is not.
bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table unchecked.
unsigned DaysInMonth(unsigned y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The month is tested before DaysInMonth uses it as an index, so the order of the conditions
// matters. wDayOfWeek is not looked at, and a leap second (60) is refused.
bool ValidFields(const SYSTEMTIME& st, unsigned minYear, unsigned maxYear) {
  return st.wYear >= minYear && st.wYear <= maxYear && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
         st.wDay <= DaysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 &&
         st.wMilliseconds < 1000;
}

// The seconds fit an int (86399 at most) and 1000LL widens the rest; 23:59:59.999 gives 86399999.
int64_t MsOfDay(const SYSTEMTIME& st) {
  return ((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) * 1000LL + st.wMilliseconds;
}

// Days since 1970 and milliseconds of the day into calendar fields.
void FillFields(int64_t days1970, int64_t msOfDay, SYSTEMTIME* st) {
  int64_t y;
  unsigned m, d;
  CivilFromDays(days1970, y, m, d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  // The second % 7 keeps days before 1970 in range: for day -5, (-5 + 4) % 7 is -1, which becomes
  // 6, a Saturday.
  st->wDayOfWeek = static_cast<WORD>(((days1970 + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  st->wHour = static_cast<WORD>(msOfDay / 3600000);
  st->wMinute = static_cast<WORD>(msOfDay / 60000 % 60);
  st->wSecond = static_cast<WORD>(msOfDay / 1000 % 60);
  st->wMilliseconds = static_cast<WORD>(msOfDay % 1000);
}

// The high half is widened before the shift. A file time with its top bit set comes out negative,
// which FileTimeToSystemTime refuses.
int64_t Ticks(const FILETIME& ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

FILETIME FromTicks(int64_t t) {
  return FILETIME{static_cast<DWORD>(static_cast<uint64_t>(t)), static_cast<DWORD>(static_cast<uint64_t>(t) >> 32)};
}

// Division rounding down, where C++ rounds toward zero: one tick before 1970 belongs to second -1,
// not 0. `b` must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Seconds that local time is ahead of UTC at the UTC instant `t`.
bool LocalOffsetAtUtc(time_t t, int64_t& offset) {
  // localtime_r need not look at TZ itself, so a change to it during the run is picked up here.
  tzset();
  struct tm tm;
  if (!localtime_r(&t, &tm)) return false;
  // timegm reads the local fields as if they were UTC, so the difference is the offset: two hours
  // ahead at t = 0 gives 02:00, hence 7200.
  offset = static_cast<int64_t>(timegm(&tm)) - t;
  return true;
}

// The same for a local wall-clock time `local` (seconds, read as if UTC).
bool LocalOffsetAtLocal(time_t local, int64_t& offset) {
  tzset();
  struct tm tm;
  if (!gmtime_r(&local, &tm)) return false;
  // gmtime_r has set this to 0, which would mean standard time; -1 lets mktime decide whether
  // daylight time applies on that date.
  tm.tm_isdst = -1;
  const time_t utc = mktime(&tm);
  if (utc == static_cast<time_t>(-1) && local != -1) return false;
  offset = static_cast<int64_t>(local) - utc;
  return true;
}

}  // namespace

namespace zy::detail {

// The finite test is needed because a NaN would pass both range comparisons.
bool DateToFields(DATE date, int unitMs, SYSTEMTIME* st) {
  if (!std::isfinite(date) || date <= kDateLow || date >= kDateHigh) return false;
  const zy::DateParts parts = zy::SplitDate(date, unitMs);
  SYSTEMTIME out;
  FillFields(parts.day + kDate0, parts.ms, &out);
  // The bounds were tested on the value before the split, so the resulting year is checked too.
  // `*st` is written only after that and keeps its old content on failure.
  if (out.wYear < 100 || out.wYear > 9999) return false;
  *st = out;
  return true;
}

// `*date` is untouched when the fields are invalid. 1970-01-02 06:00 becomes day 25570 and
// 21600000 ms.
bool FieldsToDate(const SYSTEMTIME& st, DATE* date) {
  if (!ValidFields(st, 100, 9999)) return false;
  *date = zy::JoinDate(DaysFromCivil(st.wYear, st.wMonth, st.wDay) - kDate0, static_cast<double>(MsOfDay(st)));
  return true;
}

}  // namespace zy::detail

// Unlike the file time functions below, failure is told by the return value alone, without
// SetLastError here.
INT SystemTimeToVariantTime(const SYSTEMTIME* lpSystemTime, DOUBLE* pvtime) {
  return lpSystemTime && pvtime && zy::detail::FieldsToDate(*lpSystemTime, pvtime) ? TRUE : FALSE;
}

INT VariantTimeToSystemTime(DOUBLE vtime, SYSTEMTIME* lpSystemTime) {
  return lpSystemTime && zy::detail::DateToFields(vtime, 1, lpSystemTime) ? TRUE : FALSE;
}

// The year limit of 30827 keeps the tick count within a signed 64-bit integer, which the
// arithmetic below and Ticks rely on.
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, FILETIME* lpFileTime) {
  if (!lpSystemTime || !lpFileTime || !ValidFields(*lpSystemTime, 1601, 30827)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // kFileTime0 is negative, so this adds 134774 days: 1970-01-01 gives 134774.
  const int64_t days = DaysFromCivil(lpSystemTime->wYear, lpSystemTime->wMonth, lpSystemTime->wDay) - kFileTime0;
  *lpFileTime = FromTicks((days * kMsPerDay + MsOfDay(*lpSystemTime)) * 10000);
  return TRUE;
}

// Ticks below a millisecond are dropped. With negative values refused first, plain / and % split
// the rest correctly.
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, SYSTEMTIME* lpSystemTime) {
  if (!lpFileTime || !lpSystemTime || Ticks(*lpFileTime) < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t ms = Ticks(*lpFileTime) / 10000;
  FillFields(ms / kMsPerDay + kFileTime0, ms % kMsPerDay, lpSystemTime);
  return TRUE;
}

// The offset is looked up for the whole second, rounded down, but added to the full tick count, so
// fractions of a second survive.
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, FILETIME* lpLocalFileTime) {
  int64_t offset;
  if (!lpFileTime || !lpLocalFileTime ||
      !LocalOffsetAtUtc(static_cast<time_t>(FloorDiv(Ticks(*lpFileTime) - kUnixEpochTicks, kTicksPerSecond)),
                        offset)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpLocalFileTime = FromTicks(Ticks(*lpFileTime) + offset * kTicksPerSecond);
  return TRUE;
}

// The offset is that of the wall-clock time itself; for an hour that a clock change repeats or
// skips, mktime's choice decides.
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, FILETIME* lpFileTime) {
  int64_t offset;
  if (!lpLocalFileTime || !lpFileTime ||
      !LocalOffsetAtLocal(
          static_cast<time_t>(FloorDiv(Ticks(*lpLocalFileTime) - kUnixEpochTicks, kTicksPerSecond)), offset)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpFileTime = FromTicks(Ticks(*lpLocalFileTime) - offset * kTicksPerSecond);
  return TRUE;
}

// The steps run in order and stop at the first failure, whose last error stays set. Null pointers
// are caught by the steps that use them.
BOOL SystemTimeToTzSpecificLocalTime(const void* tz, const SYSTEMTIME* lpUniversalTime, SYSTEMTIME* lpLocalTime) {
  FILETIME utc, local;
  if (tz) {  // only the process's own zone is known here
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return SystemTimeToFileTime(lpUniversalTime, &utc) && FileTimeToLocalFileTime(&utc, &local) &&
         FileTimeToSystemTime(&local, lpLocalTime);
}

BOOL TzSpecificLocalTimeToSystemTime(const void* tz, const SYSTEMTIME* lpLocalTime, SYSTEMTIME* lpUniversalTime) {
  FILETIME utc, local;
  if (tz) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return SystemTimeToFileTime(lpLocalTime, &local) && LocalFileTimeToFileTime(&local, &utc) &&
         FileTimeToSystemTime(&utc, lpUniversalTime);
}

void GetSystemTimeAsFileTime(FILETIME* lpSystemTimeAsFileTime) {
  struct timespec ts;
  // Nanoseconds are cut to 100 ns ticks: 999999999 becomes 9999999, still below one second.
  clock_gettime(CLOCK_REALTIME, &ts);
  *lpSystemTimeAsFileTime = FromTicks(kUnixEpochTicks + ts.tv_sec * kTicksPerSecond + ts.tv_nsec / 100);
}

void GetSystemTime(SYSTEMTIME* lpSystemTime) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  FileTimeToSystemTime(&ft, lpSystemTime);
}

void GetLocalTime(SYSTEMTIME* lpSystemTime) {
  FILETIME ft, local;
  GetSystemTimeAsFileTime(&ft);
  // When the zone conversion fails, the caller gets UTC instead of unfilled fields.
  if (!FileTimeToLocalFileTime(&ft, &local)) local = ft;
  FileTimeToSystemTime(&local, lpSystemTime);
}

namespace zy {

// Rounding down keeps the time of day positive before 1970: t = -1 is day -1 with 86399 seconds.
bool DateFromTimeT(time_t t, DATE* out) {
  const int64_t days = FloorDiv(t, 86400);
  const double date = JoinDate(days - kDate0, static_cast<double>(t - days * 86400) * 1000.0);
  // Written as a negated range test so that a NaN fails it as well; `*out` is then left alone.
  if (!(date > kDateLow && date < kDateHigh)) return false;
  *out = date;
  return true;
}

}  // namespace zy
