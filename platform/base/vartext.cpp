// Reading and writing the texts of numbers, booleans, currency and dates (en-US forms).
#include <cstdio>
#include <string>

#include "platform/base/internal/oleauto_detail.h"

namespace zy::detail {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x00A0; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// ASCII only, which is enough for the words and markers compared here and independent of the
// locale.
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + 32 : c; }

// Returns a view into the caller's text, so that text must outlive the result.
std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Cursor over a date/time text.
struct Reader {
  std::u16string_view s;
  size_t pos = 0;
  bool AtEnd() const { return pos >= s.size(); }
  // Gives 0 at the end, so Take fails there for any separator without a check of its own.
  char16_t Peek() const { return AtEnd() ? 0 : s[pos]; }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(s[pos])) ++pos;
  }
  // Up to `maxDigits` digits; false when there is none.
  bool Number(int& value, int& count, int maxDigits = 4) {
    value = 0;
    count = 0;
    while (!AtEnd() && IsDigit(s[pos]) && count < maxDigits) {
      value = value * 10 + (s[pos] - u'0');
      ++pos;
      ++count;
    }
    // A digit left over after `maxDigits` is a failure, so "123" read with a limit of 2 is refused
    // and not split into 12 and 3. `count` lets callers tell "5" from "05".
    return count > 0 && !(IsDigit(Peek()));
  }
  bool Take(char16_t c) {
    if (Peek() != c) return false;
    ++pos;
    return true;
  }
};

// h:mm[:ss[.fff]] [AM|PM]
bool ReadTime(Reader& r, int& h, int& m, int& sec, int& ms) {
  int n;
  // The hour may have one or two digits, the minutes need exactly two.
  if (!r.Number(h, n, 2) || !r.Take(u':') || !r.Number(m, n, 2) || n != 2) return false;
  sec = ms = 0;
  if (r.Take(u':')) {
    if (!r.Number(sec, n, 2) || n != 2) return false;
    if (r.Take(u'.')) {
      int frac;
      if (!r.Number(frac, n, 3)) return false;
      // Scales by the number of digits read: ".5" is 500 ms, ".05" is 50 ms and ".005" is 5 ms.
      ms = frac * (n == 1 ? 100 : n == 2 ? 10 : 1);
    }
  }
  r.SkipBlanks();
  if (r.s.size() - r.pos >= 2 && Lower(r.s[r.pos + 1]) == u'm' &&
      (Lower(r.s[r.pos]) == u'a' || Lower(r.s[r.pos]) == u'p')) {
    const bool pm = Lower(r.s[r.pos]) == u'p';
    r.pos += 2;
    // With AM or PM the hour must be on the 12-hour clock, so "0:30 AM" and "13:00 PM" fail.
    if (h < 1 || h > 12) return false;
    // The remainder turns 12 into 0 first: 12 AM gives 0, 12 PM gives 12 and 1 PM gives 13.
    h = (h % 12) + (pm ? 12 : 0);
  }
  return h < 24 && m < 60 && sec < 60;
}

}  // namespace

// Splits the text into a sign, digits without leading zeros, and a power of ten: "-12.50" becomes
// negative, "1250", -2. Keeping the digits as text lets callers round exactly. Zero is an empty
// digit string, which callers test for.
bool ParseNumberText(std::u16string_view text, DecimalNumber& out) {
  std::u16string_view s = Trim(text);
  out = DecimalNumber{};
  size_t i = 0;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) out.negative = s[i++] == u'-';
  bool anyDigit = false;
  int fractionDigits = 0;
  std::string digits;
  for (; i < s.size() && IsDigit(s[i]); ++i, anyDigit = true) digits += static_cast<char>(s[i]);
  if (i < s.size() && s[i] == u'.') {
    for (++i; i < s.size() && IsDigit(s[i]); ++i, anyDigit = true, ++fractionDigits)
      digits += static_cast<char>(s[i]);
  }
  // "5." and ".5" are numbers, a lone "." or sign is not.
  if (!anyDigit) return false;
  long exponent = 0;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    ++i;
    bool negExp = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negExp = s[i++] == u'-';
    if (i >= s.size() || !IsDigit(s[i])) return false;
    // The exponent stops growing once it has six digits, so a long one cannot overflow;
    // "1e9999999" is kept as 999999. The remaining digits are still consumed.
    for (; i < s.size() && IsDigit(s[i]); ++i)
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - u'0');
    if (negExp) exponent = -exponent;
  }
  // Everything must be used up, so thousands separators, currency signs and trailing words make
  // the text invalid.
  if (i != s.size()) return false;
  const size_t first = digits.find_first_not_of('0');
  out.digits = first == std::string::npos ? std::string() : digits.substr(first);
  out.exponent = static_cast<int>(exponent - fractionDigits);
  return true;
}

// Accepts just the two words, in any ASCII case. ToBool tries this first and then reads the text
// as a number. `out` is untouched when this fails.
bool ParseBoolText(std::u16string_view text, bool& out) {
  const std::u16string_view s = Trim(text);
  if (EqualsNoCase(s, u"true")) return out = true, true;
  if (EqualsNoCase(s, u"false")) return out = false, true;
  return false;
}

// Accepts a date, a time, or a date followed by a time. The parts are collected in a SYSTEMTIME,
// and FieldsToDate has the last word on them.
bool ParseDateText(std::u16string_view text, DATE& out) {
  Reader r{Trim(text)};
  if (r.s.empty()) return false;
  SYSTEMTIME st{};
  bool haveDate = false;
  // A leading number followed by '/' or '-' starts a date; one followed by ':' a time.
  size_t k = 0;
  while (k < r.s.size() && IsDigit(r.s[k])) ++k;
  if (k == 0) return false;
  if (k < r.s.size() && (r.s[k] == u'/' || r.s[k] == u'-')) {
    int a, b, c, na, nb, nc;
    const char16_t sep = r.s[k];
    // Both separators must be the same, so "1/2-2020" fails.
    if (!r.Number(a, na) || !r.Take(sep) || !r.Number(b, nb, 2) || !r.Take(sep) || !r.Number(c, nc)) return false;
    int year, month, day;
    // The digit count of the first number decides the order, whatever the separator: "2024/3/5" is
    // year first, "3-5-2024" month first.
    if (na == 4) {  // Y-M-D
      year = a, month = b, day = c;
      if (nc > 2) return false;
    } else {  // M/D/Y
      if (na > 2) return false;
      month = a, day = b, year = c;
      // Short years up to 29 belong to 2000 and the rest to 1900: 29 is 2029, 30 is 1930.
      if (nc <= 2) year += year < 30 ? 2000 : 1900;
      else if (nc == 3) return false;
    }
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    haveDate = true;
    if (r.AtEnd()) return FieldsToDate(st, &out);
    if (!(r.Take(u'T') || r.Take(u' '))) return false;
    r.SkipBlanks();
  }
  int h, m, s, ms;
  if (!ReadTime(r, h, m, s, ms)) return false;
  r.SkipBlanks();
  if (!r.AtEnd()) return false;
  // 30 December 1899 is day zero of DATE, so a time alone becomes a pure fraction: "6:00 PM" is
  // 0.75.
  if (!haveDate) st.wYear = 1899, st.wMonth = 12, st.wDay = 30;
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(m);
  st.wSecond = static_cast<WORD>(s);
  st.wMilliseconds = static_cast<WORD>(ms);
  return FieldsToDate(st, &out);
}

std::u16string FormatReal(double value, int significantDigits) {
  if (value == 0) return u"0";  // no "-0"
  char buf[64];
  // %G drops trailing zeros and switches to an exponent for very large or small values, so 1e20 at
  // 15 digits is "1E+20".
  std::snprintf(buf, sizeof buf, "%.*G", significantDigits, value);
  return Widen(buf);
}

std::u16string FormatCurrency(LONGLONG value) {
  const bool negative = value < 0;
  // Negated as unsigned because the smallest LONGLONG has no positive counterpart in its own type.
  const ULONGLONG magnitude = negative ? 0 - static_cast<ULONGLONG>(value) : static_cast<ULONGLONG>(value);
  std::string text = (negative ? "-" : "") + std::to_string(magnitude / 10000);
  if (unsigned fraction = magnitude % 10000) {
    char buf[8];
    // Padding to four digits keeps the place value: 10005 is 1 and 5, written "1.0005". For 12500
    // the text ".2500" is trimmed to ".25". The fraction is nonzero here, so trimming stops before
    // the point.
    std::snprintf(buf, sizeof buf, ".%04u", fraction);
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    text += f;
  }
  return Widen(text);
}

bool FormatDate(DATE value, std::u16string& out) {
  SYSTEMTIME st;
  if (!DateToFields(value, 1000, &st)) return false;
  const bool noTime = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
  const bool noDate = st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30;
  char buf[64];
  int n = 0;
  // Day zero is left out when there is a time, mirroring how a time alone is parsed. With neither
  // part the date is still written, so 0 gives "12/30/1899" and `buf` is filled on every path.
  if (noTime || !noDate) n = std::snprintf(buf, sizeof buf, "%u/%u/%u", st.wMonth, st.wDay, st.wYear);
  if (!noTime) {
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const unsigned h12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
    std::snprintf(buf + n, sizeof buf - n, "%s%u:%02u:%02u %s", n ? " " : "", h12, st.wMinute, st.wSecond,
                  st.wHour < 12 ? "AM" : "PM");
  }
  out = Widen(buf);
  return true;
}

}  // namespace zy::detail
