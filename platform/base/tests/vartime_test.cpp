/*
 * Checks the conversions between DATE, SYSTEMTIME, FILETIME, time_t and local time. The tests run
 * tables of known moments, in several cases both ways, and compare SYSTEMTIME values through Show
 * so that a failure prints a readable date. Tests that depend on a time zone use the LocalTime
 * fixture, which fixes TZ while they run; the others work without a zone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/base/oleauto.h"
#include "testsupport/env.h"

namespace {

// Includes the day of the week and the milliseconds, so equal texts mean that all eight fields are
// equal.
std::string Show(const SYSTEMTIME& st) {
  char buf[64];
  snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow %u", st.wYear, st.wMonth, st.wDay, st.wHour,
           st.wMinute, st.wSecond, st.wMilliseconds, st.wDayOfWeek);
  return buf;
}

// Does no checking, which lets the tests build impossible dates such as month 13. The day of the
// week stays 0 unless given, so it must be passed wherever the result is compared through Show.
SYSTEMTIME St(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0, int dow = 0) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  st.wMilliseconds = static_cast<WORD>(ms);
  st.wDayOfWeek = static_cast<WORD>(dow);
  return st;
}

constexpr double kDay = 86400.0;

// The whole part of a DATE picks the day and the size of the fraction gives the time, also below
// zero: -1.75 is day -1 at 18:00. That makes -0.25 and 0.25 the same moment, and converting back
// can yield just one of them. Times round to the nearest millisecond; 0.1 ms before midnight
// becomes the next day, so a value just above -2 lands on day 0.
TEST(VariantTime, DateToSystemTimeAtTheEdges) {
  struct Case {
    const char* name;
    double date;
    SYSTEMTIME expected;
    bool roundTrips;  // SystemTimeToVariantTime gives the same DATE back
  };
  const Case cases[] = {
      {"day zero", 0.0, St(1899, 12, 30, 0, 0, 0, 0, 6), true},
      {"day one", 1.0, St(1899, 12, 31, 0, 0, 0, 0, 0), true},
      {"the day before", -1.0, St(1899, 12, 29, 0, 0, 0, 0, 5), true},
      {"a quarter day", 0.25, St(1899, 12, 30, 6, 0, 0, 0, 6), true},
      {"minus a quarter day is the same time", -0.25, St(1899, 12, 30, 6, 0, 0, 0, 6), false},
      {"before day zero with a fraction", -1.25, St(1899, 12, 29, 6, 0, 0, 0, 5), true},
      {"fraction stays the time of day", -1.75, St(1899, 12, 29, 18, 0, 0, 0, 5), true},
      {"1900-01-01 noon", 2.5, St(1900, 1, 1, 12, 0, 0, 0, 1), true},
      {"date and time", 37623 + (16 * 3600 + 5 * 60 + 6) / kDay, St(2003, 1, 2, 16, 5, 6, 0, 4), true},
      {"milliseconds", 37623 + 0.789 / kDay, St(2003, 1, 2, 0, 0, 0, 789, 4), true},
      {"below half a millisecond", 0.5 + 0.0004 / kDay, St(1899, 12, 30, 12, 0, 0, 0, 6), false},
      {"above half a millisecond", 0.5 + 0.0006 / kDay, St(1899, 12, 30, 12, 0, 0, 1, 6), false},
      {"rounds into the next day", 1.0 - 0.0001 / kDay, St(1899, 12, 31, 0, 0, 0, 0, 0), false},
      {"rounds into the next day below zero", -1.0 - (1.0 - 0.0001 / kDay), St(1899, 12, 30, 0, 0, 0, 0, 6),
       false},
      {"first day", -657434.0, St(100, 1, 1, 0, 0, 0, 0, 5), true},
      {"first day, last second", -657434.0 - 86399 / kDay, St(100, 1, 1, 23, 59, 59, 0, 5), true},
      {"last day", 2958465.0, St(9999, 12, 31, 0, 0, 0, 0, 5), true},
      {"last day, last second", 2958465.0 + 86399 / kDay, St(9999, 12, 31, 23, 59, 59, 0, 5), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SYSTEMTIME st;
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, &st));
    EXPECT_EQ(Show(st), Show(c.expected));
    double back = 0;
    // Starts from the expected fields, so this direction is tested independently of the first. It
    // must succeed even for rows that don't return to the same DATE.
    ASSERT_TRUE(SystemTimeToVariantTime(&c.expected, &back));
    if (c.roundTrips) {
      // The tolerance of 1e-9 days is about 0.09 ms, well below the millisecond that a SYSTEMTIME
      // can hold.
      EXPECT_NEAR(back, c.date, 1e-9);
    }
  }
}

TEST(VariantTime, OutOfRangeAndInvalidFieldsFail) {
  SYSTEMTIME st;
  // 2958466 - 1e-9 is still within the last day, but it rounds up to midnight of 10000-01-01 and
  // so falls out of range.
  for (double bad : {2958466.0, 2958466.0 - 1e-9, -657435.0, std::nan(""), HUGE_VAL}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(VariantTimeToSystemTime(bad, &st));
  }
  // Each entry has a single field out of range, so no other field can be the cause of the failure.
  // 1900 is not a leap year, while 2000, tested below, is.
  const SYSTEMTIME invalid[] = {St(99, 12, 31),         St(10000, 1, 1),         St(2003, 13, 1),
                                St(2003, 1, 0),         St(1900, 2, 29),         St(2003, 4, 31),
                                St(2003, 1, 1, 24),     St(2003, 1, 1, 0, 60),   St(2003, 1, 1, 0, 0, 60),
                                St(2003, 1, 1, 0, 0, 0, 1000)};
  for (const SYSTEMTIME& s : invalid) {
    SCOPED_TRACE(Show(s));
    double d;
    EXPECT_FALSE(SystemTimeToVariantTime(&s, &d));
  }
  double d;
  const SYSTEMTIME leap = St(2000, 2, 29);
  EXPECT_TRUE(SystemTimeToVariantTime(&leap, &d));
  EXPECT_EQ(d, 36585.0);
}

// A FILETIME counts steps of 100 ns from 1601-01-01, which is why that date gives 0 and the day
// before it can't be expressed.
TEST(FileTime, EpochsRoundTripAndBounds) {
  struct Case {
    SYSTEMTIME st;
    ULONGLONG ticks;
  };
  const Case cases[] = {
      {St(1601, 1, 1, 0, 0, 0, 0, 1), 0},
      {St(1970, 1, 1, 0, 0, 0, 0, 4), 116444736000000000ULL},
      {St(2003, 1, 2, 16, 5, 6, 789, 4), 126859971067890000ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.st));
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ((ULONGLONG{ft.dwHighDateTime} << 32) | ft.dwLowDateTime, c.ticks);
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(Show(back), Show(c.st));
  }
  // The low half comes first in the structure, so this sets the top bit of the 64-bit count, which
  // makes it negative when read as signed.
  const FILETIME negative{0, 0x80000000u};
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&negative, &st));
  const SYSTEMTIME early = St(1600, 12, 31);
  FILETIME ft;
  EXPECT_FALSE(SystemTimeToFileTime(&early, &ft));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Runs the test body with TZ set to a zone, then puts the old TZ back.
class LocalTime : public ::testing::Test {
 protected:
  // In this notation a positive offset lies west of Greenwich: EST5 is UTC minus 5 hours, and
  // daylight time, from the second Sunday in March to the first Sunday in November, is UTC minus
  // 4.
  zy::testsupport::ScopedEnv tz_{"TZ", "EST5EDT,M3.2.0,M11.1.0"};  // a POSIX rule: no zone files needed
};

// A null zone selects the zone of the process. The last row crosses midnight at New Year, so day,
// month, year and day of the week all have to change along with the hour.
TEST_F(LocalTime, FollowsTheProcessZoneInWinterAndSummer) {
  struct Case {
    SYSTEMTIME utc, local;
  };
  const Case cases[] = {
      {St(2003, 1, 2, 16, 5, 6, 250, 4), St(2003, 1, 2, 11, 5, 6, 250, 4)},
      {St(2003, 7, 1, 12, 0, 0, 0, 2), St(2003, 7, 1, 8, 0, 0, 0, 2)},
      {St(2003, 1, 1, 3, 0, 0, 0, 3), St(2002, 12, 31, 22, 0, 0, 0, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.utc));
    SYSTEMTIME local, utc;
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.utc, &local));
    EXPECT_EQ(Show(local), Show(c.local));
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &c.local, &utc));
    EXPECT_EQ(Show(utc), Show(c.utc));
  }
  // Any non-null pointer will do here, because an explicit zone is refused.
  int zone = 0;
  SYSTEMTIME out;
  EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(&zone, &cases[0].utc, &out));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(LocalTime, ClockReadingsAgree) {
  const time_t before = time(nullptr);
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const ULONGLONG ticks = (ULONGLONG{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  // 11644473600 is the number of seconds from 1601 to 1970, which turns the tick count into Unix
  // time.
  const int64_t seconds = static_cast<int64_t>(ticks / 10000000) - 11644473600LL;
  EXPECT_GE(seconds, before);
  // time() reads the kernel's coarse clock, which may be a tick behind the precise one.
  EXPECT_LE(seconds, time(nullptr) + 1);
  SYSTEMTIME utc, local;
  GetSystemTime(&utc);
  GetLocalTime(&local);
  // Adding 24 keeps the difference positive when the two clocks are on different days: 02 UTC and
  // 21 local give (2 - 21 + 24) % 24 = 5.
  const int diff = (utc.wHour - local.wHour + 24) % 24;
  EXPECT_TRUE(diff == 4 || diff == 5 || (diff == 3 && utc.wMinute == 59));  // EST or EDT; the hour may turn between the reads
}

// 1970-01-01 is day 25569. The last row shows that adding a fraction of days isn't enough below
// zero: plain arithmetic gives 25569 - 25570 + 0.25 = -0.75, but day -1 at 06:00 is written as
// -1.25.
TEST(VariantTime, DateFromTimeT) {
  struct Case {
    time_t t;
    double date;
  };
  const Case cases[] = {
      {0, 25569.0},
      {86400 + 43200, 25570.5},
      {-25570LL * 86400 + 6 * 3600, -1.25},  // 1899-12-29 06:00 UTC
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    DATE d = 0;
    ASSERT_TRUE(zy::DateFromTimeT(c.t, &d));
    EXPECT_DOUBLE_EQ(d, c.date);
  }
  DATE d;
  EXPECT_FALSE(zy::DateFromTimeT(253402300800LL, &d));  // 10000-01-01
}

}  // namespace
