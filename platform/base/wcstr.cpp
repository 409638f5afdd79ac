/*
 * Measures, compares, copies, searches and parses NUL-terminated char16_t strings. The comparisons
 * share one loop that takes a folding function, and the number readers share one parser whose
 * 64-bit result each then clamps or wraps to 32 bits. The copying functions take the size of the
 * destination in units, terminator included, and report through their return value; the numeric
 * ones and the case-insensitive comparisons use errno, which they set on error and do not clear on
 * success.
 */
#include "platform/base/wcstr.h"

#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/base/wcase.h"

namespace zy {
namespace {

int Sign(int d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// Stops at the first difference or at a common NUL, so a huge `count` is fine for terminated
// strings. The units are at most 65535, so x - y cannot overflow.
template <class Fold>
int CompareN(const char16_t* a, const char16_t* b, size_t count, Fold fold) {
  for (size_t i = 0; i < count; ++i) {
    const int x = fold(a[i]);
    const int y = fold(b[i]);
    if (x != y || x == 0) return Sign(x - y);
  }
  return 0;
}

int Digit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  // Larger than any base allowed (36), so the NUL and other non-digits end the digit loop.
  return 99;
}

// The common part of wcstol and wcstoul: the magnitude in 64 bits (saturated past 2^32), its sign,
// and where the digits ended.
struct Parsed {
  uint64_t magnitude = 0;
  bool negative = false;
  // Whether a digit was seen; without one `end` stays at the start of the string, even after
  // blanks or a sign.
  bool any = false;
  const char16_t* end = nullptr;
};

Parsed ParseNumber(const char16_t* s, int base) {
  Parsed r;
  r.end = s;
  if (s == nullptr || base < 0 || base == 1 || base > 36) {
    errno = EINVAL;
    return r;
  }
  const char16_t* p = s;
  while (IsSpace(*p)) ++p;
  if (*p == u'-' || *p == u'+') r.negative = *p++ == u'-';
  // The prefix counts only if a hex digit follows: "0xg" gives 0 and ends at the 'x'. The tests
  // run left to right, so nothing past the NUL is read.
  if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && Digit(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    // The leading 0 is not skipped, so a lone "0" still counts as a digit.
    base = *p == u'0' ? 8 : 10;
  }
  for (; Digit(*p) < base; ++p) {
    r.any = true;
    // Once past 32 bits the magnitude stops growing, which keeps it from wrapping in 64 bits,
    // while the loop still moves `end` over the remaining digits.
    if (r.magnitude <= UINT32_MAX) r.magnitude = r.magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(Digit(*p));
  }
  if (r.any) r.end = p;
  return r;
}

template <class T>
T* Mutable(const T* p) {
  return const_cast<T*>(p);
}

}  // namespace

size_t WcsLen(const char16_t* s) {
  size_t n = 0;
  if (s != nullptr) while (s[n] != 0) ++n;
  return n;
}

// The limit is tested before the unit is read, so `s` need not be terminated within `max`.
size_t WcsNLen(const char16_t* s, size_t max) {
  size_t n = 0;
  if (s != nullptr) while (n < max && s[n] != 0) ++n;
  return n;
}

int WcsCmp(const char16_t* a, const char16_t* b) { return WcsNCmp(a, b, SIZE_MAX); }

int WcsNCmp(const char16_t* a, const char16_t* b, size_t count) {
  return CompareN(a, b, count, [](char16_t c) { return static_cast<int>(c); });
}

int WcsICmp(const char16_t* a, const char16_t* b) { return WcsNICmp(a, b, SIZE_MAX); }

int WcsNICmp(const char16_t* a, const char16_t* b, size_t count) {
  if (a == nullptr || b == nullptr) {
    errno = EINVAL;
    return INT_MAX;
  }
  return CompareN(a, b, count, [](char16_t c) { return static_cast<int>(ToLower(c)); });
}

int WcsCpyS(char16_t* dest, size_t size, const char16_t* src) {
  // One less than SIZE_MAX, because that value is _TRUNCATE: a source that does not fit must give
  // ERANGE, not a cut copy.
  return WcsNCpyS(dest, size, src, SIZE_MAX - 1);
}

int WcsNCpyS(char16_t* dest, size_t size, const char16_t* src, size_t count) {
  if (count == 0 && dest == nullptr && size == 0) return 0;
  if (dest == nullptr || size == 0) return EINVAL;
  // Tested before `src`, so copying nothing succeeds even from NULL.
  if (count == 0) {
    dest[0] = 0;
    return 0;
  }
  if (src == nullptr) {
    dest[0] = 0;
    return EINVAL;
  }
  const size_t len = WcsNLen(src, count);
  // Strictly less, to leave room for the NUL: a size of 4 takes 3 units.
  if (len < size) {
    for (size_t i = 0; i < len; ++i) dest[i] = src[i];
    dest[len] = 0;
    return 0;
  }
  // With size 4, "abcdef" becomes "abc" and the result is kStruncate.
  if (count == _TRUNCATE) {
    for (size_t i = 0; i + 1 < size; ++i) dest[i] = src[i];
    dest[size - 1] = 0;
    return kStruncate;
  }
  dest[0] = 0;
  return ERANGE;
}

int WcsCatS(char16_t* dest, size_t size, const char16_t* src) {
  if (dest == nullptr || size == 0) return EINVAL;
  const size_t used = WcsNLen(dest, size);
  if (used == size || src == nullptr) {  // dest not terminated within its size, or nothing to add
    dest[0] = 0;
    return EINVAL;
  }
  const size_t len = WcsLen(src);
  // With 3 units used and 2 to add, a size of 6 is enough and 5 is not.
  if (used + len >= size) {
    dest[0] = 0;
    return ERANGE;
  }
  // Runs to `len` inclusive, to copy the terminator.
  for (size_t i = 0; i <= len; ++i) dest[used + i] = src[i];
  return 0;
}

char16_t* WcsUpr(char16_t* s) {
  for (char16_t* p = s; p != nullptr && *p != 0; ++p) *p = ToUpper(*p);
  return s;
}

char16_t* WcsLwr(char16_t* s) {
  for (char16_t* p = s; p != nullptr && *p != 0; ++p) *p = ToLower(*p);
  return s;
}

int WToI(const char16_t* s) { return WToL(s); }

LONG WToL(const char16_t* s) { return WcsToL(s, nullptr, 10); }

LONG WcsToL(const char16_t* s, char16_t** end, int base) {
  const Parsed r = ParseNumber(s, base);
  if (end != nullptr) *end = Mutable(r.end);
  // The negative range is one larger: "-2147483648" is valid, "2147483648" is clamped to
  // INT32_MAX.
  const uint64_t limit = r.negative ? uint64_t{1} << 31 : INT32_MAX;
  if (r.magnitude > limit) {
    errno = ERANGE;
    return r.negative ? INT32_MIN : INT32_MAX;
  }
  // Negated in 64 bits, since 2^31 has no positive 32-bit form.
  return static_cast<LONG>(r.negative ? -static_cast<int64_t>(r.magnitude) : static_cast<int64_t>(r.magnitude));
}

ULONG WcsToUL(const char16_t* s, char16_t** end, int base) {
  const Parsed r = ParseNumber(s, base);
  if (end != nullptr) *end = Mutable(r.end);
  if (r.magnitude > UINT32_MAX) {
    errno = ERANGE;
    return UINT32_MAX;
  }
  const auto v = static_cast<ULONG>(r.magnitude);
  // Negation wraps modulo 2^32: "-1" gives 4294967295, without an error.
  return r.negative ? 0u - v : v;
}

const char16_t* WcsChr(const char16_t* s, char16_t c) {
  for (;; ++s) {
    // Compared before the end test, so that searching for 0 finds the terminator.
    if (*s == c) return s;
    if (*s == 0) return nullptr;
  }
}

const char16_t* WcsRChr(const char16_t* s, char16_t c) {
  const char16_t* found = nullptr;
  for (;; ++s) {
    if (*s == c) found = s;
    if (*s == 0) return found;
  }
}

const char16_t* WcsStr(const char16_t* s, const char16_t* find) {
  // An empty `find` has length 0 and matches at `s` at once.
  const size_t n = WcsLen(find);
  for (;; ++s) {
    if (WcsNCmp(s, find, n) == 0) return s;
    if (*s == 0) return nullptr;
  }
}

const char16_t* WcsPBrk(const char16_t* s, const char16_t* set) {
  // The loop must stop at the NUL itself: WcsChr would find it in `set`, as the set's own
  // terminator.
  for (; *s != 0; ++s) {
    if (WcsChr(set, *s) != nullptr) return s;
  }
  return nullptr;
}

// The casts to const pick the overloads above; without them these functions would call themselves.
char16_t* WcsChr(char16_t* s, char16_t c) { return Mutable(WcsChr(static_cast<const char16_t*>(s), c)); }
char16_t* WcsRChr(char16_t* s, char16_t c) { return Mutable(WcsRChr(static_cast<const char16_t*>(s), c)); }
char16_t* WcsStr(char16_t* s, const char16_t* find) { return Mutable(WcsStr(static_cast<const char16_t*>(s), find)); }
char16_t* WcsPBrk(char16_t* s, const char16_t* set) { return Mutable(WcsPBrk(static_cast<const char16_t*>(s), set)); }

size_t WcsSpn(const char16_t* s, const char16_t* set) {
  // The test for 0 is needed, as WcsChr finds a NUL in any set and the run would go on past the
  // end.
  size_t n = 0;
  while (s[n] != 0 && WcsChr(set, s[n]) != nullptr) ++n;
  return n;
}

size_t WcsCSpn(const char16_t* s, const char16_t* set) {
  size_t n = 0;
  while (s[n] != 0 && WcsChr(set, s[n]) == nullptr) ++n;
  return n;
}

}  // namespace zy
