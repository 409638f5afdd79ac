// Proleptic Gregorian calendar arithmetic, days counted from 1970-01-01.
#pragma once

#include <cstdint>

namespace zy {

int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);

}  // namespace zy
