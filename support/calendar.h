// Proleptic Gregorian calendar days, and the day and time of an automation DATE.
#pragma once

#include <cstdint>

namespace zy {

// Days counted from 1970-01-01.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);

// A DATE counts days from 1899-12-30; its fraction is the time of that day, also below zero
// (-1.25 is 1899-12-29 06:00, not 1899-12-28 18:00).
constexpr int64_t kDateDay0 = -25569;  // 1899-12-30 in days since 1970-01-01
constexpr int64_t kMsPerDay = 86400000;

struct DateParts {
  int64_t day;  // 0 = 1899-12-30
  int64_t ms;   // of that day, 0 .. kMsPerDay - 1
};

// The time is rounded to the nearest `unitMs` milliseconds; a time that rounds to midnight moves
// to the next day. `date` must be finite.
DateParts SplitDate(double date, int64_t unitMs = 1);
// The DATE of a day and a time of that day (ms may be fractional, below one day).
double JoinDate(int64_t day, double msOfDay);

}  // namespace zy
