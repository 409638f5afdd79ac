// DATEADD, DATEDIFF, DATEPART and HASHBYTES for the stored procedures of the embedded provider.
// A date argument is the provider's text "YYYY-MM-DD HH:MM:SS.fff" or a DATE number; a NULL
// argument gives NULL. The translator hands the date part over as a text ('minute').
#include <openssl/evp.h>

#include <cmath>
#include <string>

#include "platform/ado/internal/sqlite_functions.h"
#include "platform/ado/internal/sqlite_values.h"
#include "platform/base/oleauto.h"

namespace zy::ado::sqlite {
namespace {

enum class Part { kYear, kQuarter, kMonth, kDayOfYear, kDay, kWeek, kWeekday, kHour, kMinute, kSecond, kMillisecond, kNone };

// Lower case first, so 'MI' finds minute. Mind the short names: m is month while mi and n are
// minute, and y is day of the year, not year. NULL or an unknown name gives kNone, which the
// callers turn into an error.
Part PartOf(sqlite3_value* v) {
  const auto* p = sqlite3_value_text(v);
  if (p == nullptr) return Part::kNone;
  std::string s(reinterpret_cast<const char*>(p));
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Name {
    const char* name;
    Part part;
  };
  static const Name kNames[] = {
      {"year", Part::kYear},     {"yy", Part::kYear},       {"yyyy", Part::kYear},        {"quarter", Part::kQuarter},
      {"qq", Part::kQuarter},    {"q", Part::kQuarter},     {"month", Part::kMonth},      {"mm", Part::kMonth},
      {"m", Part::kMonth},       {"dayofyear", Part::kDayOfYear}, {"dy", Part::kDayOfYear}, {"y", Part::kDayOfYear},
      {"day", Part::kDay},       {"dd", Part::kDay},        {"d", Part::kDay},            {"week", Part::kWeek},
      {"wk", Part::kWeek},       {"ww", Part::kWeek},       {"weekday", Part::kWeekday},  {"dw", Part::kWeekday},
      {"hour", Part::kHour},     {"hh", Part::kHour},       {"minute", Part::kMinute},    {"mi", Part::kMinute},
      {"n", Part::kMinute},      {"second", Part::kSecond}, {"ss", Part::kSecond},        {"s", Part::kSecond},
      {"millisecond", Part::kMillisecond}, {"ms", Part::kMillisecond}};
  for (const Name& n : kNames)
    if (s == n.name) return n.part;
  return Part::kNone;
}

// False for NULL, for a blob and for text that does not parse; the callers then answer NULL. They
// test this before the date part, so a bad part together with a NULL date gives NULL and no error.
bool DateOf(sqlite3_value* v, double* out) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: *out = sqlite3_value_double(v); return true;
    case SQLITE_TEXT: return TextToDate(reinterpret_cast<const char*>(sqlite3_value_text(v)), out);
    default: return false;
  }
}

// Milliseconds since 1899-12-30 00:00 (DATE's negative days count backwards, with a positive time).
int64_t Millis(double date) {
  // For -1.25 the day is -1 and the fraction 0.25, which gives -86400000 + 21600000 = -64800000,
  // that is 1899-12-29 06:00. Rounding takes up the small error of the double, and a fraction that
  // rounds to a full day carries into the next.
  double days = std::trunc(date);
  double frac = std::fabs(date - days);
  return static_cast<int64_t>(days) * 86400000 + std::llround(frac * 86400000.0);
}

double FromMillis(int64_t ms) {
  // Rounds the day down, so that rest is 0 to 86399999 on both sides of zero. -64800000 gives day
  // -1 and rest 21600000; the fraction is then subtracted, which leads back to -1.25.
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  int64_t rest = ms - days * 86400000;
  double d = static_cast<double>(days);
  return d >= 0 ? d + rest / 86400000.0 : d - rest / 86400000.0;
}

// The day rounded down: -64800000 is day -1, where plain division would give 0. Going through
// Millis gives it the same rounding as the other units.
int64_t DayNumber(double date) { return Millis(date) >= 0 ? Millis(date) / 86400000 : -((-Millis(date) + 86399999) / 86400000); }

// month must be 1 to 12, as it indexes the table. 2000 is a leap year, 1900 is not.
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool Civil(double date, SYSTEMTIME* st) { return VariantTimeToSystemTime(date, st) != 0; }

// DateToText gives an empty text for a date it cannot write; that becomes an error here, not an
// empty result.
void ResultDate(sqlite3_context* ctx, double date) {
  std::string t = DateToText(date);
  if (t.empty()) return sqlite3_result_error(ctx, "The date is out of range.", -1);
  sqlite3_result_text(ctx, t.c_str(), -1, SQLITE_TRANSIENT);
}

void DateAdd(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const Part part = PartOf(argv[0]);
  double date = 0;
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL || !DateOf(argv[2], &date)) return sqlite3_result_null(ctx);
  // A fractional count loses its fraction: 1.9 adds 1.
  const int64_t n = sqlite3_value_int64(argv[1]);
  int64_t unit = 0;
  switch (part) {
    case Part::kYear:
    case Part::kQuarter:
    case Part::kMonth: {
      SYSTEMTIME st;
      if (!Civil(date, &st)) return sqlite3_result_error(ctx, "The date is out of range.", -1);
      int64_t months = part == Part::kYear ? n * 12 : part == Part::kQuarter ? n * 3 : n;
      // Months counted from year 0, so that carrying over a year is plain division. 2023-01-31
      // plus one month is 24276 + 0 + 1 = 24277, which gives year 2023 and month 2.
      int64_t index = st.wYear * 12 + (st.wMonth - 1) + months;
      // Must come before the casts below, since a WORD would silently wrap a negative or very
      // large year.
      if (index < 100 * 12 || index > 9999 * 12 + 11) return sqlite3_result_error(ctx, "The date is out of range.", -1);
      st.wYear = static_cast<WORD>(index / 12);
      st.wMonth = static_cast<WORD>(index % 12 + 1);
      // A day the new month lacks becomes its last day: 31 January plus one month is 28 February,
      // or 29 in a leap year.
      st.wDay = static_cast<WORD>(std::min<int>(st.wDay, DaysInMonth(st.wYear, st.wMonth)));
      double out = 0;
      SystemTimeToVariantTime(&st, &out);
      return ResultDate(ctx, out);
    }
    // When adding, these three parts all mean whole days.
    case Part::kDayOfYear:
    case Part::kDay:
    case Part::kWeekday: unit = 86400000; break;
    case Part::kWeek: unit = 7 * 86400000LL; break;
    case Part::kHour: unit = 3600000; break;
    case Part::kMinute: unit = 60000; break;
    case Part::kSecond: unit = 1000; break;
    case Part::kMillisecond: unit = 1; break;
    case Part::kNone: return sqlite3_result_error(ctx, "Invalid parameter 1 specified for dateadd.", -1);
  }
  // The sum is made in milliseconds because a negative DATE cannot simply be added to. -1.25 plus
  // 18 hours is -64800000 + 64800000 = 0, midnight of 1899-12-30; adding 0.75 to the double would
  // give -0.5, noon of that day.
  ResultDate(ctx, FromMillis(Millis(date) + n * unit));
}

// Boundaries crossed between two dates, as the server counts them (weeks begin on Sunday).
void DateDiff(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const Part part = PartOf(argv[0]);
  double a = 0, b = 0;
  if (!DateOf(argv[1], &a) || !DateOf(argv[2], &b)) return sqlite3_result_null(ctx);
  // Rounds down also below zero. From one millisecond before 1899-12-30 to its midnight is one
  // hour boundary: the hours are -1 and 0, where plain division would make both 0.
  auto floorDiv = [](int64_t x, int64_t d) { return x >= 0 ? x / d : -((-x + d - 1) / d); };
  SYSTEMTIME sa, sb;
  switch (part) {
    case Part::kYear:
    case Part::kQuarter:
    case Part::kMonth: {
      if (!Civil(a, &sa) || !Civil(b, &sb)) return sqlite3_result_null(ctx);
      // Months counted from year 0. 2023-12-31 is 24287 and 2024-01-01 is 24288, so one day apart
      // already counts as one month, one quarter (8095 to 8096) and one year.
      int64_t ma = sa.wYear * 12 + sa.wMonth - 1, mb = sb.wYear * 12 + sb.wMonth - 1;
      if (part == Part::kYear) return sqlite3_result_int64(ctx, sb.wYear - sa.wYear);
      if (part == Part::kQuarter) return sqlite3_result_int64(ctx, mb / 3 - ma / 3);
      return sqlite3_result_int64(ctx, mb - ma);
    }
    case Part::kDayOfYear:
    case Part::kDay:
    // Only the day numbers count, so 23:59 to 00:01 the next day is 1.
    case Part::kWeekday: return sqlite3_result_int64(ctx, DayNumber(b) - DayNumber(a));
    case Part::kWeek:  // day 1 (1899-12-31) is a Sunday
      // Taking 1 off puts each Sunday on a multiple of 7. Saturday, day 7, gives 6 / 7 = 0 and
      // Sunday, day 8, gives 7 / 7 = 1, so one boundary lies between them.
      return sqlite3_result_int64(ctx, floorDiv(DayNumber(b) - 1, 7) - floorDiv(DayNumber(a) - 1, 7));
    case Part::kHour: return sqlite3_result_int64(ctx, floorDiv(Millis(b), 3600000) - floorDiv(Millis(a), 3600000));
    case Part::kMinute: return sqlite3_result_int64(ctx, floorDiv(Millis(b), 60000) - floorDiv(Millis(a), 60000));
    case Part::kSecond: return sqlite3_result_int64(ctx, floorDiv(Millis(b), 1000) - floorDiv(Millis(a), 1000));
    case Part::kMillisecond: return sqlite3_result_int64(ctx, Millis(b) - Millis(a));
    case Part::kNone: return sqlite3_result_error(ctx, "Invalid parameter 1 specified for datediff.", -1);
  }
}

void DatePart(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const Part part = PartOf(argv[0]);
  double date = 0;
  SYSTEMTIME st;
  if (!DateOf(argv[1], &date) || !Civil(date, &st)) return sqlite3_result_null(ctx);
  int64_t day = DayNumber(date);
  switch (part) {
    case Part::kYear: return sqlite3_result_int(ctx, st.wYear);
    // May gives 4 / 3 + 1 = 2.
    case Part::kQuarter: return sqlite3_result_int(ctx, (st.wMonth - 1) / 3 + 1);
    case Part::kMonth: return sqlite3_result_int(ctx, st.wMonth);
    case Part::kDayOfYear: {
      int n = st.wDay;
      // Adds the full months before this one: 1 March 2024 is 1 + 31 + 29 = 61.
      for (int m = 1; m < st.wMonth; ++m) n += DaysInMonth(st.wYear, m);
      return sqlite3_result_int(ctx, n);
    }
    case Part::kDay: return sqlite3_result_int(ctx, st.wDay);
    case Part::kWeekday: return sqlite3_result_int(ctx, st.wDayOfWeek + 1);  // Sunday is 1
    case Part::kWeek: {
      int n = st.wDay;
      for (int m = 1; m < st.wMonth; ++m) n += DaysInMonth(st.wYear, m);
      // Week 1 holds 1 January; each Sunday begins the next.
      int firstWeekday = static_cast<int>(((day - (n - 1)) % 7 + 7 + 6) % 7);  // 0 Sunday
      // firstWeekday is the weekday of 1 January; the added 7 keeps the remainder positive for
      // days before 1899-12-30. For 1900-01-07, day 8 and n 7, 1 January is day 2, a Monday, so
      // firstWeekday is 1 and the week is (6 + 1) / 7 + 1 = 2. The Saturday before gives 6 / 7 + 1
      // = 1.
      return sqlite3_result_int(ctx, (n - 1 + firstWeekday) / 7 + 1);
    }
    case Part::kHour: return sqlite3_result_int(ctx, st.wHour);
    case Part::kMinute: return sqlite3_result_int(ctx, st.wMinute);
    case Part::kSecond: return sqlite3_result_int(ctx, st.wSecond);
    case Part::kMillisecond: return sqlite3_result_int(ctx, st.wMilliseconds);
    case Part::kNone: return sqlite3_result_error(ctx, "Invalid parameter 1 specified for datepart.", -1);
  }
}

// HASHBYTES('SHA1' | 'SHA2_256' | 'SHA2_512' | 'MD5', value): a text is hashed as UTF-16LE, as the
// server hashes an nvarchar; bytes as they are.
void HashBytes(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string algo = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]) ? sqlite3_value_text(argv[0]) : (const unsigned char*)"");
  for (auto& c : algo) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const EVP_MD* md = algo == "SHA1" ? EVP_sha1() : algo == "SHA2_256" ? EVP_sha256() : algo == "SHA2_512" ? EVP_sha512()
                     : algo == "MD5" ? EVP_md5() : nullptr;
  // An unknown or NULL algorithm name gives NULL, not an error.
  if (md == nullptr) return sqlite3_result_null(ctx);
  const void* data;
  int size;
  if (sqlite3_value_type(argv[1]) == SQLITE_BLOB) {
    data = sqlite3_value_blob(argv[1]);
    size = sqlite3_value_bytes(argv[1]);
  } else {
    // Asks for little-endian by name, so the hash is the same on any host: "A" goes in as the
    // bytes 41 00. Numbers come this way too and are hashed as their text. The length has to be
    // read after this call, which may convert the value.
    data = sqlite3_value_text16le(argv[1]);
    size = sqlite3_value_bytes16(argv[1]);
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data, static_cast<size_t>(size), out, &n, md, nullptr) != 1) return sqlite3_result_null(ctx);
  sqlite3_result_blob(ctx, out, static_cast<int>(n), SQLITE_TRANSIENT);
}

}  // namespace

void RegisterDateAndHashFunctions(sqlite3* db) {
  // Deterministic holds for these, as the result depends on the arguments alone; the current time
  // comes in only as an argument.
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  sqlite3_create_function_v2(db, "dateadd", 3, flags, nullptr, &DateAdd, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "datediff", 3, flags, nullptr, &DateDiff, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "datepart", 2, flags, nullptr, &DatePart, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "hashbytes", 2, flags, nullptr, &HashBytes, nullptr, nullptr, nullptr);
}

}  // namespace zy::ado::sqlite
