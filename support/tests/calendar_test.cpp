/*
 * Checks the calendar conversions against literal expected values. Civil dates are turned into day
 * counts and back, and DATE values are split into a day and a time, then joined again. Because the
 * expected numbers are fixed, an error made alike in both directions still shows.
 */
#include "support/calendar.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Calendar, CivilDaysRoundTripAcrossLeapRulesAndEras) {
  struct Case {
    int64_t y;
    unsigned m, d;
    int64_t days;
  };
  // 1900-02-28 and 1900-03-01 are neighbours because 1900 is no leap year, while 2000, divisible
  // by 400, has its 29 February.
  const Case cases[] = {
      {1970, 1, 1, 0},       {1969, 12, 31, -1},   {1899, 12, 30, -25569}, {1601, 1, 1, -134774},
      {2000, 2, 29, 11016},  {2000, 3, 1, 11017},  {1900, 3, 1, -25508},   {1900, 2, 28, -25509},
      {2024, 2, 29, 19782},  {100, 1, 1, -683003}, {9999, 12, 31, 2932896}, {0, 3, 1, -719468},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zy::DaysFromCivil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    int64_t y;
    unsigned m, d;
    zy::CivilFromDays(c.days, y, m, d);
    EXPECT_EQ(y, c.y) << c.days;
    EXPECT_EQ(m, c.m) << c.days;
    EXPECT_EQ(d, c.d) << c.days;
  }
}

TEST(Calendar, DateFractionIsTheTimeOfItsDayOnBothSidesOfDayZero) {
  constexpr double kMs = 1.0 / zy::kMsPerDay;
  struct Case {
    const char* name;
    double date;
    int64_t unitMs;
    int64_t day, ms;
  };
  // For -2.0 plus 0.1 ms the day is -1 and its time 86399999.9 ms; that rounds to 86400000, a full
  // day, so the result is day 0 at 0 ms.
  const Case cases[] = {
      {"day zero", 0.0, 1, 0, 0},
      {"a quarter day", 0.25, 1, 0, 21600000},
      {"minus a quarter day is day zero too", -0.25, 1, 0, 21600000},
      {"before day zero counts forwards", -1.25, 1, -1, 21600000},
      {"late on a negative day", -1.75, 1, -1, 64800000},
      {"rounds to the millisecond", 0.5 + 0.6 * kMs, 1, 0, 43200001},
      {"rounds into the next day", 1.0 - 0.1 * kMs, 1, 1, 0},
      {"rounds into the next day below zero", -2.0 + 0.1 * kMs, 1, 0, 0},
      {"rounds to whole seconds", 0.5 + 600 * kMs, 1000, 0, 43201000},
  };
  for (const auto& c : cases) {
    const zy::DateParts p = zy::SplitDate(c.date, c.unitMs);
    EXPECT_EQ(p.day, c.day) << c.name;
    EXPECT_EQ(p.ms, c.ms) << c.name;
  }
  // Joining gives the date back, the fraction following the sign of the day.
  for (double date : {0.0, 0.25, 45351.5, -1.25, -1.75, -657434.5, 2958465.999}) {
    const zy::DateParts p = zy::SplitDate(date);
    // 1e-8 of a day is 0.864 ms, so a join that is off by a whole millisecond fails.
    EXPECT_NEAR(zy::JoinDate(p.day, static_cast<double>(p.ms)), date, 1e-8) << date;
  }
}

}  // namespace
