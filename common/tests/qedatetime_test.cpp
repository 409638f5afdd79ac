/*
 * Checks CQeDateTime, which holds a time as seconds since 1970, against calendar fields, DOS
 * dates, SYSTEMTIME, FILETIME, DATE and text, and CQeTimeSpan, which splits a number of seconds
 * into parts. Most expected values are absolute second counts, so an error in one conversion
 * cannot be hidden by its inverse. The zone test changes TZ for each case and shifts a value to
 * local time and back.
 */
#include "common/qedatetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testsupport/env.h"

namespace {

std::u16string Text(const CQeString& s) { return std::u16string(s.GetSafeText(), s.GetLength()); }
std::u16string Stamp(const CQeDateTime& d) { return Text(d.Format(u"%Y-%m-%d %H:%M:%S")); }

TEST(QeDateTimeTest, CalendarFieldsAndRangeEnds) {
  // Months and days outside their range carry over: month 13 of 2004 is January 2005, month 0 is
  // December 2003 and 32 January is 1 February. Years before 1970 or after 2039 give -1. For the
  // last second of 1969 that is also the true count, so the 1968 case shows that -1 is the failure
  // value. A SYSTEMTIME of 1899 gives 0 instead, and milliseconds are dropped.
  struct Case {
    const char* name;
    CQeDateTime got;
    time_t want;
  } cases[] = {
      {"leap day", CQeDateTime(2004, 2, 29, 12, 0, 0, 0), 1078056000},
      {"month 13", CQeDateTime(2004, 13, 1, 0, 0, 0, 0), 1104537600},
      {"month 0", CQeDateTime(2004, 0, 1, 0, 0, 0, 0), 1070236800},
      {"32 January", CQeDateTime(2004, 1, 32, 0, 0, 0, 0), 1075593600},
      {"first second", CQeDateTime(1970, 1, 1, 0, 0, 0, 0), 0},
      {"before 1970", CQeDateTime(1969, 12, 31, 23, 59, 59, 0), -1},
      {"1968", CQeDateTime(1968, 12, 31, 0, 0, 0, 0), -1},
      {"2040", CQeDateTime(2040, 1, 1, 0, 0, 0, 0), -1},
      {"past the 32-bit end", CQeDateTime(2038, 1, 19, 3, 14, 8, 0), 2147483648LL},
      {"last second", CQeDateTime(2039, 12, 31, 23, 59, 59, 0), 2208988799LL},
      {"DOS date", CQeDateTime(static_cast<WORD>(0x3021), static_cast<WORD>(0x8C20), 0), 1072978380},
      {"SYSTEMTIME 1899", CQeDateTime(SYSTEMTIME{1899, 12, 0, 31, 0, 0, 0, 0}, 0), 0},
      {"SYSTEMTIME", CQeDateTime(SYSTEMTIME{2004, 2, 0, 29, 12, 0, 0, 999}), 1078056000},
      {"DATE", CQeDateTime(38046.5), 1078056000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.GetTime(), c.want);
  }
  // 0x3021 holds 24 years after 1980, month 1, day 1; 0x8C20 holds hour 17, minute 33 and no
  // seconds.
  EXPECT_EQ(Stamp(CQeDateTime(static_cast<WORD>(0x3021), static_cast<WORD>(0x8C20), 0)), u"2004-01-01 17:33:00");
  EXPECT_EQ(Stamp(CQeDateTime(time_t{0})), u"1970-01-01 00:00:00");

  struct tm t = {};
  t.tm_year = 104;
  t.tm_mon = 14;  // March of the next year
  t.tm_mday = 1;
  // MakeGmTime also writes the carried fields back: index 14 of 2004 becomes index 2 of 2005.
  EXPECT_EQ(CQeDateTime::MakeGmTime(&t), 1109635200);
  EXPECT_EQ(t.tm_year, 105);
  EXPECT_EQ(t.tm_mon, 2);
  EXPECT_EQ(CQeDateTime::MakeGmTime(nullptr), -1);
}

TEST(QeDateTimeTest, ConversionsAndBadInput) {
  CQeDateTime d(2004, 2, 29, 12, 0, 0, 0);
  FILETIME ft;
  d.GetAsFileTime(&ft);
  EXPECT_EQ(CQeDateTime(ft, 0).GetTime(), d.GetTime());
  SYSTEMTIME st;
  d.GetSystemTime(&st);
  EXPECT_EQ(st.wDayOfWeek, 0);  // a Sunday
  EXPECT_EQ(d.GetYear(), 2004);
  EXPECT_EQ(d.GetHour(), 12);
  EXPECT_EQ(Text(d.ToString()), u"2/29/2004 12:00:00 PM");
  EXPECT_EQ(CQeDateTime(CQeString(u"2/29/2004 12:00:00 PM")).GetTime(), d.GetTime());

  for (const char16_t* bad : {u"not a date", u"13/45/2004", u"", u"2004-02-30"}) {
    try {
      CQeDateTime parsed{CQeString(bad)};
      ADD_FAILURE() << "parsed";
    } catch (HRESULT hr) {
      EXPECT_TRUE(FAILED(hr));
    }
  }
  EXPECT_THROW(CQeDateTime(1e9), HRESULT);  // a DATE out of range
  FILETIME huge = {0xFFFFFFFF, 0xFFFFFFFF};
  // The constructor turns a FILETIME out of range into 0; the assignment of the same value throws.
  EXPECT_EQ(CQeDateTime(huge, 0).GetTime(), 0);
  CQeDateTime assigned;
  EXPECT_THROW(assigned = huge, HRESULT);

  std::u16string longFormat(100, u'x');
  longFormat += u"%Y%Y%Y%Y%Y%Y%Y%Y";  // 132 characters
  // A result too long for the buffer comes back empty, not cut as in CQeTimeSpan::Format.
  EXPECT_TRUE(d.Format(longFormat.c_str()).IsEmpty());
  EXPECT_EQ(Text(d.Format("%d.%m.%Y")), u"29.02.2004");
}

TEST(QeDateTimeTest, LocalAndUniversalInTwoZones) {
  struct Case {
    const char* zone;
    CQeDateTime universal;
    const char16_t* local;
  } cases[] = {
      {"UTC", CQeDateTime(2004, 1, 15, 12, 0, 0, 0), u"2004-01-15 12:00:00"},
      {"UTC", CQeDateTime(2004, 7, 15, 12, 0, 0, 0), u"2004-07-15 12:00:00"},
      {"Europe/Berlin", CQeDateTime(2004, 1, 15, 12, 0, 0, 0), u"2004-01-15 13:00:00"},
      {"Europe/Berlin", CQeDateTime(2004, 7, 15, 12, 0, 0, 0), u"2004-07-15 14:00:00"},
      {"Europe/Berlin", CQeDateTime(2004, 12, 31, 23, 30, 0, 0), u"2005-01-01 00:30:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    // Both shifts must run while this zone is set, since they take their offset from it.
    zy::testsupport::ScopedEnv zone("TZ", c.zone);
    CQeDateTime d = c.universal;
    d.ToLocalTime();
    EXPECT_EQ(Stamp(d), c.local);
    // ToLocalTime moved the stored seconds themselves, so the way back must restore the exact
    // count.
    d.ToUniversalTime();
    EXPECT_EQ(d.GetTime(), c.universal.GetTime());
  }
}

TEST(QeTimeSpanTest, PartsAndFormats) {
  // 86400 + 2 * 3600 + 3 * 60 + 4 = 93784. The totals count whole units over the entire span, so
  // the day adds 24 to the 2 hours.
  CQeTimeSpan span(93784);
  EXPECT_EQ(Text(span.Format(u"%D %H:%M:%S")), u"1 02:03:04");
  EXPECT_EQ(span.GetTotalHours(), 26);
  EXPECT_EQ(span.GetTotalMinutes(), 1563);
  // -(3600 + 60 + 1): each part carries the sign of the span.
  CQeTimeSpan negative(-3661);
  EXPECT_EQ(negative.GetHours(), -1);
  EXPECT_EQ(negative.GetMinutes(), -1);
  EXPECT_EQ(negative.GetSeconds(), -1);
  EXPECT_EQ(negative.GetDays(), 0);
  EXPECT_EQ(Text(CQeTimeSpan(-90061).Format(u"%D|%H|%M|%S")), u"-1|-1|-1|-1");
  // An unknown specifier loses only its percent sign, and a lone one at the end vanishes.
  EXPECT_EQ(Text(span.Format(u"100%% %x %")), u"100% x ");
  EXPECT_EQ(Text(span.Format("%S")), u"04");
  std::u16string many;
  for (int i = 0; i < 50; ++i) many += u"%S";
  EXPECT_EQ(span.Format(many.c_str()).GetLength(), 100);
  many += many;
  EXPECT_EQ(span.Format(many.c_str()).GetLength(), 127);  // cut at the buffer's end
}

}  // namespace
