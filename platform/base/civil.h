// Proleptic Gregorian calendar arithmetic, days counted from 1970-01-01.
#pragma once

#include <cstdint>

#include "platform/base/api.h"

namespace zy {

ZY_PLATFORM_API int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
ZY_PLATFORM_API void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);

}  // namespace zy
