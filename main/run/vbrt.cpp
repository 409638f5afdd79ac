/*
 * Converts text to numbers, rounds them, writes dates and numbers as text, and compares text
 * without regard to case. A setting read as text typically passes through Val to a double and then
 * through CInt or CLng, which throw RunFailure instead of wrapping around. The only state that can
 * change is the clock pointer behind LocalNow; it has no lock, so a test must swap it while no
 * other thread reads the time.
 */
#include "main/run/vbrt.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "support/calendar.h"

namespace zy::mainrun {

// Copies the numeric prefix into num and converts only that. Scanning by hand keeps out forms
// strtod would accept, such as "inf" or hexadecimal: "0x10" ends at the x and gives 0.
double Val(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  std::string num;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) num += t[i++];
  bool digits = false;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) { num += t[i++]; digits = true; }
  if (i < t.size() && t[i] == '.') {
    num += t[i++];
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) { num += t[i++]; digits = true; }
  }
  if (!digits) return 0.0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
    size_t j = i + 1;
    // Gathered apart from num and always with "e", since strtod does not know D. It is appended
    // only when a digit follows, so "01D2" becomes "01e2" and "1E" stays "1".
    std::string exp = "e";
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) exp += t[j++];
    size_t start = j;
    while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) exp += t[j++];
    if (j > start) num += exp;
  }
  // Read in the "C" locale: "." is the decimal point whatever the process's locale says.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(num.c_str(), nullptr, c);
}

std::string NumberText(double v) {
  // Whole numbers take this path because to_chars picks the shortest form and would write 100000
  // as "1e+05". The limit keeps the cast within range; infinity and NaN fail the test and go on to
  // to_chars.
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  char b[64];
  const auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

static double RoundHalfEven(double v) {
  // NaN has to be caught here: both range comparisons in CInt and CLng are false for it, so it
  // would reach the cast.
  if (!std::isfinite(v)) throw RunFailure(kErrOverflow, "Overflow");
  return std::nearbyint(v);  // the default rounding mode rounds halves to even
}

int16_t CInt(double v) {
  double r = RoundHalfEven(v);
  // Checked after rounding: -32768.5 rounds to -32768 and passes, while 32767.5 rounds to 32768
  // and throws.
  if (r < -32768.0 || r > 32767.0) throw RunFailure(kErrOverflow, "Overflow");
  return static_cast<int16_t>(r);
}

int32_t CLng(double v) {
  double r = RoundHalfEven(v);
  if (r < -2147483648.0 || r > 2147483647.0) throw RunFailure(kErrOverflow, "Overflow");
  return static_cast<int32_t>(r);
}

std::string TimeStamp(const std::tm& t) {
  char b[32];
  // tm_year counts from 1900, so 2026 is 126 and the remainder gives 26.
  std::snprintf(b, sizeof b, "%02d%02d%02d_%02d_%02d_%02d", t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return b;
}

std::string GeneralDate(const std::tm& t) {
  // Hours 0 and 12 both leave 0 and are shown as 12; 13 becomes 1.
  int h = t.tm_hour % 12;
  if (h == 0) h = 12;
  char b[64];
  std::snprintf(b, sizeof b, "%d/%d/%d %d:%02d:%02d %s", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, h, t.tm_min,
                t.tm_sec, t.tm_hour < 12 ? "AM" : "PM");
  return b;
}

static std::tm SystemLocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t;
}

static std::tm (*g_localClock)() = SystemLocalNow;

std::tm LocalNow() { return g_localClock(); }

void SetLocalClockForTest(std::tm (*clock)()) { g_localClock = clock != nullptr ? clock : SystemLocalNow; }

void AddOneSecond(std::tm& t) {
  t.tm_sec += 1;
  // Lets mktime work out daylight saving for the new time; a stale flag could shift the hour. It
  // also carries second 60 into the minute and beyond.
  t.tm_isdst = -1;
  std::mktime(&t);
}

// Built from the date fields alone, so days of 23 or 25 hours do not disturb the difference.
static int64_t DayNumber(const std::tm& t) {
  return zy::DaysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday));
}

int64_t CalendarDaysBetween(const std::tm& from, const std::tm& to) { return DayNumber(to) - DayNumber(from); }

static char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool ContainsNoCase(std::string_view text, std::string_view what) {
  // Also guards the read of what[0] below.
  if (what.empty()) return true;
  if (what.size() > text.size()) return false;
  // Every logged line is searched: positions whose first character cannot match are passed over
  // without folding.
  const char lo = Lower(what[0]);
  const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(what[0])));
  for (size_t i = 0; i + what.size() <= text.size(); ++i) {
    if (text[i] != lo && text[i] != up) continue;
    size_t k = 1;
    while (k < what.size() && Lower(text[i + k]) == Lower(what[k])) ++k;
    if (k == what.size()) return true;
  }
  return false;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k)
    if (Lower(text[k]) != Lower(prefix[k])) return false;
  return true;
}

int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t k = 0; k < n; ++k) {
    char x = Lower(a[k]), y = Lower(b[k]);
    // Compared as unsigned, so bytes above 127 sort after ASCII whether or not char is signed.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool IsSilentCommandLine(const std::vector<std::string>& commandLine) {
  std::string joined;
  for (const std::string& a : commandLine) joined += a + " ";
  return ContainsNoCase(joined, "Silent");
}

std::string ErrorText(const RunError& e) { return std::to_string(e.number) + " (" + e.description + ")"; }

}  // namespace zy::mainrun
