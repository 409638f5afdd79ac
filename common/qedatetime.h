// CQeDateTime, a point in universal time held as seconds since 1970-01-01 00:00:00 UTC, and
// CQeTimeSpan, a signed count of seconds.
//
// The count is 64 bits wide, but calendar fields are accepted only for the years 1970 to 2039 (the
// range the stored values were made for): anything else gives -1, and 0 also stands for a failed
// conversion. Formatting reads the value as universal time; ToLocalTime and ToUniversalTime shift
// the held value by the process's zone (TZ), so that formatting a shifted value shows wall-clock time.
#pragma once

#include <ctime>

#include "common/qestring.h"

class CQeDateTime {
 public:
  CQeDateTime() = default;
  explicit CQeDateTime(time_t t) : time_(t) {}
  // Month 1 to 12, year in full; out-of-range days, hours, minutes and seconds carry over.
  CQeDateTime(int year, int month, int day, int hour, int minute, int second, int daylight);
  CQeDateTime(WORD dosDate, WORD dosTime, int daylight);
  explicit CQeDateTime(const SYSTEMTIME& st);
  CQeDateTime(const SYSTEMTIME& st, int daylight);  // 0 for a year before 1900
  CQeDateTime(const FILETIME& ft, int daylight);    // 0 when the file time cannot be converted
  explicit CQeDateTime(DATE d);                     // throws E_FAIL for a DATE out of range
  // A date text in a form the variant conversion reads; its failure code is thrown.
  explicit CQeDateTime(const CQeString& text);

  CQeDateTime& operator=(DATE d);
  CQeDateTime& operator=(const FILETIME& ft);  // throws E_FAIL
  CQeDateTime& operator=(const CQeString& text);

  static CQeDateTime Now();
  // Universal calendar fields to seconds; normalises the fields. -1 for years outside 1970 to 2039
  // (as years since 1900: 69 to 139, then before 1970), for an overflow or a NULL `t`.
  static time_t MakeGmTime(struct tm* t);

  time_t GetTime() const { return time_; }
  // The broken-down value; with a NULL `out`, a per-thread structure that the next call overwrites.
  struct tm* GetGmTime(struct tm* out) const;
  int GetYear() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  void GetSystemTime(SYSTEMTIME* out) const;
  void GetAsFileTime(FILETIME* out) const;  // throws E_FAIL
  // The value as the platform's date text.
  CQeString ToString() const;
  // strftime of the universal fields; an empty text when the value cannot be broken down or the
  // result needs more than 127 characters.
  CQeString Format(const WCHAR* format) const;
  CQeString Format(const char* format) const;
  CQeString Format(HINSTANCE module, UINT id) const;

  void ToLocalTime();
  void ToUniversalTime();

  bool operator<(const CQeDateTime& o) const { return time_ < o.time_; }
  bool operator>(const CQeDateTime& o) const { return time_ > o.time_; }

 private:
  void FromFields(int year, int month, int day, int hour, int minute, int second, int daylight);
  time_t time_ = 0;
};

class CQeTimeSpan {
 public:
  explicit CQeTimeSpan(LONG seconds = 0) : seconds_(seconds) {}

  LONG GetDays() const { return seconds_ / 86400; }
  LONG GetTotalHours() const { return seconds_ / 3600; }
  LONG GetHours() const { return seconds_ / 3600 - (seconds_ / 86400) * 24; }
  LONG GetTotalMinutes() const { return seconds_ / 60; }
  LONG GetMinutes() const { return seconds_ / 60 - (seconds_ / 3600) * 60; }
  LONG GetSeconds() const { return seconds_ - (seconds_ / 60) * 60; }
  LONG GetTotalSeconds() const { return seconds_; }

  // %D days, %H hours, %M minutes, %S seconds of the span; any other character after '%' stands for
  // itself. The result is cut at 127 characters.
  CQeString Format(const WCHAR* format) const;
  CQeString Format(const char* format) const;
  CQeString Format(HINSTANCE module, UINT id) const;

 private:
  LONG seconds_;
};
