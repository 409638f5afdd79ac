/*
 * Converts Gregorian dates to and from day numbers with 1970-01-01 as day 0, and splits or joins
 * doubles holding a day and its time as a fraction.
 */
#include "support/calendar.h"

#include <cmath>

namespace zy {

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years start in March here, so the leap day comes last and shifts no other month.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // On an era's last day, 146096, the final term keeps the year at 399 instead of 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

DateParts SplitDate(double date, int64_t unitMs) {
  const double whole = std::trunc(date);
  DateParts p{static_cast<int64_t>(whole), std::llround(std::fabs(date - whole) * kMsPerDay / unitMs) * unitMs};
  // Rounding can reach midnight: 0.999999 with a 1000 ms unit becomes the next day at 0.
  if (p.ms >= kMsPerDay) {
    p.ms -= kMsPerDay;
    ++p.day;
  }
  return p;
}

double JoinDate(int64_t day, double msOfDay) {
  const double time = msOfDay / kMsPerDay;
  // The fraction's size is the time even below zero: day -1 at 06:00 is -1.25.
  return day >= 0 ? static_cast<double>(day) + time : static_cast<double>(day) - time;
}

}  // namespace zy
