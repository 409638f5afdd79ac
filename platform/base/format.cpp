/*
 * Expands printf-style formats into narrow or UTF-16 strings. RunImpl copies literal text and
 * hands each '%' to Convert, which parses flags, width, precision and size into a Spec and picks
 * the Put function that reads the argument. The output goes through one Sink, which stores a
 * limited prefix but counts the full length. A single argument list is passed down by reference,
 * so width, precision and value must be read in the order the format names them. A false from a
 * step ends the run and empties the result.
 */
#include "platform/base/format.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <type_traits>

#include "platform/base/internal/format_core.h"
#include "platform/base/text.h"

namespace zy::format_detail {
namespace {

// A piece that would take the full length past this fails the whole format, even when `keep` is
// far smaller.
constexpr size_t kMaxOutput = INT_MAX;

// Collects the output, keeping its first `keep` units and counting the rest.
template <class C>
class Sink {
 public:
  // Clearing happens before the format is read, so neither the format nor an argument may point
  // into the string that receives the output.
  Sink(std::basic_string<C>& kept, size_t keep) : kept_(kept), keep_(keep) { kept_.clear(); }

  bool Put(const C* s, size_t n) {
    if (!Reserve(n)) return false;
    // With keep 5 and 3 units already counted, putting 4 appends 2 and raises the total to 7. The
    // cut counts units, so it can fall inside a character.
    kept_.append(s, Keepable(n));
    total_ += n;
    return true;
  }
  bool Put(std::basic_string_view<C> s) { return Put(s.data(), s.size()); }
  bool Fill(C c, size_t n) {
    if (!Reserve(n)) return false;
    kept_.append(Keepable(n), c);
    total_ += n;
    return true;
  }
  size_t total() const { return total_; }

 private:
  // `total_` never exceeds kMaxOutput, so the subtraction cannot wrap; adding first and comparing
  // afterwards could.
  bool Reserve(size_t n) const { return n <= kMaxOutput - total_; }
  size_t Keepable(size_t n) const {
    const size_t room = total_ < keep_ ? keep_ - total_ : 0;
    return n < room ? n : room;
  }

  std::basic_string<C>& kept_;
  size_t keep_;
  size_t total_ = 0;
};

enum class Size { kDefault, kChar, kShort, k32, k64, kLongDouble, kWide };

struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  size_t width = 0;
  // An explicit 0 differs from none: "%.0s" prints no text, while "%s" prints all of it.
  int precision = -1;  // -1: none
  Size size = Size::kDefault;
  char conv = 0;
};

// Text of the argument's own width, converted to the output's.
template <class Out>
std::basic_string<Out> Recode(std::string_view narrow) {
  if constexpr (std::is_same_v<Out, char>) {
    return std::string(narrow);
  } else {
    return ToU16(narrow);
  }
}
template <class Out>
std::basic_string<Out> Recode(std::u16string_view wide) {
  if constexpr (std::is_same_v<Out, char16_t>) {
    return std::u16string(wide);
  } else {
    return ToU8(wide);
  }
}

// Length of `s` limited to `precision` units; a cut never splits a character.
size_t TakenLength(const char* s, int precision) {
  // The limit is tested before the unit is read, so with a precision the text needs no NUL as long
  // as it holds that many units.
  size_t n = 0;
  while ((precision < 0 || n < static_cast<size_t>(precision)) && s[n] != 0) ++n;
  if (precision < 0 || n < static_cast<size_t>(precision)) return n;
  // The cut fell at the precision: drop a last sequence that is not complete.
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    // Walks back over continuation bytes to the lead byte and compares the length it announces
    // with the bytes present. For C3 A9 cut at 1, the lead C3 needs 2 but has 1, so the result is
    // 0; cut at 2, both bytes stay.
    const auto b = static_cast<unsigned char>(s[n - back]);
    if ((b & 0xC0) == 0x80) continue;
    const size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return need > back ? n - back : n;
  }
  return n;
}
size_t TakenLength(const char16_t* s, int precision) {
  size_t n = 0;
  while ((precision < 0 || n < static_cast<size_t>(precision)) && s[n] != 0) ++n;
  // A high surrogate as the last unit taken has lost its partner to the cut, so it is dropped too.
  if (precision >= 0 && n == static_cast<size_t>(precision) && n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) {
    --n;
  }
  return n;
}

template <class C>
bool PutPadded(Sink<C>& sink, const Spec& spec, std::basic_string_view<C> body) {
  // Width is measured in output units, after any recoding, while precision has already been
  // applied in the argument's units. The '0' flag has no effect here: the fill is spaces.
  const size_t pad = spec.width > body.size() ? spec.width - body.size() : 0;
  if (!spec.left && !sink.Fill(C(' '), pad)) return false;
  if (!sink.Put(body)) return false;
  return !spec.left ? true : sink.Fill(C(' '), pad);
}

// Text of either width, padded; copied only when it has to change width.
template <class C, class In>
bool PutRecoded(Sink<C>& sink, const Spec& spec, std::basic_string_view<In> text) {
  if constexpr (std::is_same_v<C, In>) {
    return PutPadded<C>(sink, spec, text);
  } else {
    // The recoded text needs a name because PutPadded takes only a view of it.
    const std::basic_string<C> body = Recode<C>(text);
    return PutPadded<C>(sink, spec, body);
  }
}

// ASCII pieces (digits, signs) in the output's width, without a copy on the heap.
template <class C>
bool PutAscii(Sink<C>& sink, std::string_view s) {
  if constexpr (std::is_same_v<C, char>) {
    return sink.Put(s);
  } else {
    // Widens in pieces of at most 32 units: 70 characters go out as 32, 32 and 6.
    C wide[32];
    for (size_t done = 0; done < s.size();) {
      const size_t n = std::min(s.size() - done, sizeof wide / sizeof wide[0]);
      for (size_t i = 0; i < n; ++i) wide[i] = C(static_cast<unsigned char>(s[done + i]));
      if (!sink.Put(wide, n)) return false;
      done += n;
    }
    return true;
  }
}

template <class C>
bool PutText(Sink<C>& sink, const Spec& spec, bool wide, va_list& args) {
  if (wide) {
    const auto* s = va_arg(args, const char16_t*);
    // A null pointer prints as "(null)", also subject to the precision: "%.3s" gives "(nu".
    const std::u16string_view text = s ? std::u16string_view(s, TakenLength(s, spec.precision))
                                       : std::u16string_view(u"(null)").substr(0, TakenLength(u"(null)", spec.precision));
    return PutRecoded(sink, spec, text);
  }
  const auto* s = va_arg(args, const char*);
  const std::string_view text = s ? std::string_view(s, TakenLength(s, spec.precision))
                                  : std::string_view("(null)").substr(0, TakenLength("(null)", spec.precision));
  return PutRecoded(sink, spec, text);
}

template <class C>
bool PutChar(Sink<C>& sink, const Spec& spec, bool wide, va_list& args) {
  // Character types are promoted to int when passed through "...", so both widths are read as int
  // and then narrowed.
  const int value = va_arg(args, int);
  std::basic_string<C> body;
  if (wide) {
    const auto ch = static_cast<char16_t>(value);
    // The view has an explicit length of 1, so a zero character is still passed on as one unit
    // instead of ending the text.
    body = Recode<C>(std::u16string_view(&ch, 1));
  } else {
    const auto ch = static_cast<char>(value);
    body = Recode<C>(std::string_view(&ch, 1));
  }
  return PutPadded<C>(sink, spec, body);
}

template <class C>
bool PutInteger(Sink<C>& sink, const Spec& spec, va_list& args) {
  const bool is_signed = spec.conv == 'd' || spec.conv == 'i';
  uint64_t magnitude;
  bool negative = false;
  if (spec.conv == 'p') {
    magnitude = reinterpret_cast<uintptr_t>(va_arg(args, void*));
  } else if (spec.size == Size::k64 || spec.size == Size::kLongDouble) {
    const auto v = va_arg(args, unsigned long long);
    negative = is_signed && static_cast<long long>(v) < 0;
    // Negating in unsigned arithmetic also works for the smallest value, whose magnitude 2^63 does
    // not fit in a signed 64-bit integer.
    magnitude = negative ? 0 - v : v;
  } else {
    // Sizes other than the 64-bit ones arrive as an int. That includes 'l', which means 32 bits
    // here, so a 64-bit argument needs "ll", "I64", "I", "z", "t" or "j".
    const auto raw = static_cast<unsigned int>(va_arg(args, int));
    int64_t v;
    switch (spec.size) {
      case Size::kChar:
        // Only the low byte counts: 200 prints as -56 with "%hhd" and as 200 with "%hhu".
        v = is_signed ? int64_t{static_cast<signed char>(raw)} : int64_t{static_cast<unsigned char>(raw)};
        break;
      case Size::kShort:
        v = is_signed ? int64_t{static_cast<int16_t>(raw)} : int64_t{static_cast<uint16_t>(raw)};
        break;
      default:
        v = is_signed ? int64_t{static_cast<int32_t>(raw)} : int64_t{raw};
        break;
    }
    negative = v < 0;
    magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  }

  const unsigned base = spec.conv == 'o' ? 8 : (spec.conv == 'x' || spec.conv == 'X' || spec.conv == 'p') ? 16 : 10;
  const char* digit_set = (spec.conv == 'x') ? "0123456789abcdef" : "0123456789ABCDEF";
  // Written from the end: 64 bits take at most 22 octal digits. The first digit is never '0'.
  char buffer[24];
  char* const end = buffer + sizeof buffer;
  char* first = end;
  // Zero produces no digits at all. The default precision of 1 below then supplies its "0", and an
  // explicit precision of 0 prints nothing for it.
  for (uint64_t m = magnitude; m != 0; m /= base) *--first = digit_set[m % base];
  const std::string_view digits(first, static_cast<size_t>(end - first));

  int precision = spec.precision;
  if (spec.conv == 'p' && precision < 0) precision = 16;
  if (precision < 0) precision = 1;
  // Leading zeros: up to the precision, or the one '0' of an alternate octal form.
  size_t zeros = digits.size() < static_cast<size_t>(precision) ? static_cast<size_t>(precision) - digits.size() : 0;
  // Skipped when the precision already added a zero, so the alternate form never adds a second
  // one.
  if (spec.conv == 'o' && spec.alt && zeros == 0) zeros = 1;

  std::string_view prefix;
  if (is_signed) {
    if (negative) prefix = "-";
    else if (spec.plus) prefix = "+";
    else if (spec.space) prefix = " ";
  }
  // Only the hexadecimal forms get here, and a zero value gets no prefix. 'p' takes "0X", matching
  // its upper-case digits.
  if (spec.alt && magnitude != 0 && spec.conv != 'o' && spec.conv != 'd' && spec.conv != 'i' && spec.conv != 'u') {
    prefix = (spec.conv == 'x') ? "0x" : "0X";
  }

  const size_t body = prefix.size() + zeros + digits.size();
  const size_t pad = spec.width > body ? spec.width - body : 0;
  // Zero fill goes between prefix and digits: "%05d" with -42 gives "-0042". The test reads
  // `spec.precision`, not the local copy, which has its default by now; a given precision turns
  // zero fill off, so "%05.3d" with 7 gives "  007".
  if (spec.zero && !spec.left && spec.precision < 0) {
    return PutAscii(sink, prefix) && sink.Fill(C('0'), pad + zeros) && PutAscii(sink, digits);
  }
  if (!spec.left && !sink.Fill(C(' '), pad)) return false;
  if (!PutAscii(sink, prefix) || !sink.Fill(C('0'), zeros) || !PutAscii(sink, digits)) return false;
  return !spec.left ? true : sink.Fill(C(' '), pad);
}

template <class C>
bool PutFloat(Sink<C>& sink, const Spec& spec, va_list& args) {
  // The C library does the digits; the conversion is rebuilt as a narrow format for it.
  std::string f = "%";
  // Flags and width go to snprintf as well, so its result is already padded and must not pass
  // through PutPadded.
  if (spec.left) f += '-';
  if (spec.plus) f += '+';
  if (spec.space) f += ' ';
  if (spec.alt) f += '#';
  if (spec.zero) f += '0';
  if (spec.width > 0) f += std::to_string(spec.width);
  if (spec.precision >= 0) f += "." + std::to_string(spec.precision);
  const bool long_double = spec.size == Size::kLongDouble;
  if (long_double) f += 'L';
  f += spec.conv;

  // Exactly one argument is taken, with the type the size names; reading the other type would put
  // all later arguments out of step.
  const long double ld = long_double ? va_arg(args, long double) : 0.0L;
  const double d = long_double ? 0.0 : va_arg(args, double);
  const auto print = [&](char* buf, size_t n) {
    return long_double ? std::snprintf(buf, n, f.c_str(), ld) : std::snprintf(buf, n, f.c_str(), d);
  };
  // The first call only measures. The second needs one byte more for the NUL, which the resize
  // then drops.
  const int n = print(nullptr, 0);
  if (n < 0) return false;
  std::string out(static_cast<size_t>(n) + 1, '\0');
  print(out.data(), out.size());
  out.resize(static_cast<size_t>(n));
  return PutAscii(sink, out);
}

// Reads a decimal number for a width or precision; false when it passes INT_MAX.
template <class C>
bool ReadNumber(const C*& p, size_t& value) {
  // No digits leaves 0, so "%.f" means precision 0. The limit is checked after each digit, which
  // stops a long number before it can grow further.
  value = 0;
  while (*p >= C('0') && *p <= C('9')) {
    value = value * 10 + static_cast<size_t>(*p - C('0'));
    if (value > static_cast<size_t>(INT_MAX)) return false;
    ++p;
  }
  return true;
}

// Moves `p` past the size letters, or leaves it in place when there are none and the default size
// stays.
template <class C>
bool ReadSize(const C*& p, Size& size) {
  switch (*p) {
    case C('h'):
      ++p;
      if (*p == C('h')) ++p, size = Size::kChar;
      else size = Size::kShort;
      return true;
    case C('l'):
      ++p;
      if (*p == C('l')) ++p, size = Size::k64;
      else size = Size::k32;
      return true;
    case C('I'):
      ++p;
      if (p[0] == C('6') && p[1] == C('4')) p += 2, size = Size::k64;
      else if (p[0] == C('3') && p[1] == C('2')) p += 2, size = Size::k32;
      else size = Size::k64;
      return true;
    case C('z'): case C('t'): case C('j'):
      ++p, size = Size::k64;
      return true;
    case C('L'):
      ++p, size = Size::kLongDouble;
      return true;
    case C('w'):
      ++p, size = Size::kWide;
      return true;
    default:
      return true;
  }
}

template <class C>
bool Convert(Sink<C>& sink, const C*& p, va_list& args) {
  Spec spec;
  // Flags may come in any order and repeat. Leading zeros are taken here, so in "%08d" the width
  // read next is 8.
  for (;; ++p) {
    if (*p == C('-')) spec.left = true;
    else if (*p == C('+')) spec.plus = true;
    else if (*p == C(' ')) spec.space = true;
    else if (*p == C('#')) spec.alt = true;
    else if (*p == C('0')) spec.zero = true;
    else break;
  }
  if (*p == C('*')) {
    ++p;
    const int w = va_arg(args, int);
    // INT_MIN has no positive counterpart in an int, so the negation below would overflow.
    if (w == INT_MIN) return false;
    if (w < 0) spec.left = true;
    spec.width = static_cast<size_t>(w < 0 ? -w : w);
  } else if (!ReadNumber(p, spec.width)) {
    return false;
  }
  if (*p == C('.')) {
    ++p;
    if (*p == C('*')) {
      ++p;
      const int prec = va_arg(args, int);
      // A negative precision from an argument counts as none given, while a negative width means
      // left alignment.
      spec.precision = prec < 0 ? -1 : prec;
    } else {
      size_t prec;
      if (!ReadNumber(p, prec)) return false;
      spec.precision = static_cast<int>(prec);
    }
  }
  if (!ReadSize(p, spec.size)) return false;
  const C conv = *p;
  // Returning before the increment keeps `p` from passing the terminator when the format ends
  // inside a conversion. Units above 0x7F are refused before the narrowing cast, which would
  // otherwise turn 0x0173 into 's'.
  if (conv == 0 || conv > C(0x7F)) return false;
  ++p;
  spec.conv = static_cast<char>(conv);

  // The text and character conversions whose width follows the format's own are 's' and 'c'.
  constexpr bool kWideFormat = std::is_same_v<C, char16_t>;
  // Without a size, 's' and 'c' follow the format's own width and 'S' and 'C' take the opposite
  // one. 'h' forces narrow, 'l' and 'w' force wide, whichever case the letter has.
  const auto wide_arg = [&](bool upper) {
    if (spec.size == Size::kShort) return false;
    if (spec.size == Size::k32 || spec.size == Size::kWide) return true;
    return upper != kWideFormat;
  };
  switch (spec.conv) {
    case 's': case 'S':
      return PutText(sink, spec, wide_arg(spec.conv == 'S'), args);
    case 'c': case 'C':
      return PutChar(sink, spec, wide_arg(spec.conv == 'C'), args);
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'p':
      return PutInteger(sink, spec, args);
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
      return PutFloat(sink, spec, args);
    case '%':
      // Flags and width are ignored for a percent sign, so "%5%" still gives a single '%'.
      return sink.Fill(C('%'), 1);
    default:  // 'n' (never written through) and anything unknown
      return false;
  }
}

template <class C>
bool RunImpl(const C* fmt, va_list args, size_t keep, std::basic_string<C>& kept, size_t& total) {
  Sink<C> sink(kept, keep);
  kept.reserve(keep < 256 ? keep : 256);  // most lines fit at once
  total = 0;
  // Leaves before va_copy, so there is no copy to end; `kept` is already empty and `total` is 0.
  if (fmt == nullptr) return false;
  va_list ap;
  // The copy keeps the caller's list where it was. It also gives the helpers a real va_list to
  // refer to: where that type is an array, the parameter `args` is only a pointer.
  va_copy(ap, args);
  bool ok = true;
  for (const C* p = fmt; *p != 0 && ok;) {
    const C* literal = p;
    while (*p != 0 && *p != C('%')) ++p;
    // The literal may be empty, as between two adjacent conversions; putting zero units succeeds.
    ok = sink.Put(literal, static_cast<size_t>(p - literal));
    if (ok && *p == C('%')) {
      ++p;
      ok = Convert(sink, p, ap);
    }
  }
  va_end(ap);
  if (!ok) {
    // Drops what was written before the failure, so callers never see partial output.
    kept.clear();
    return false;
  }
  total = sink.total();
  return true;
}

}  // namespace

// On success `total` is the full length and can exceed the size of `kept`, which tells the caller
// that the text was cut.
bool Run(const char* fmt, va_list args, size_t keep, std::string& kept, size_t& total) {
  return RunImpl(fmt, args, keep, kept, total);
}
bool Run(const char16_t* fmt, va_list args, size_t keep, std::u16string& kept, size_t& total) {
  return RunImpl(fmt, args, keep, kept, total);
}

}  // namespace zy::format_detail

namespace zy {

bool VFormatTo(std::string& out, const char* fmt, va_list args) {
  size_t total;
  // SIZE_MAX keeps everything, so `total` equals the string's size and is not passed on.
  return format_detail::Run(fmt, args, SIZE_MAX, out, total);
}
bool VFormatTo(std::u16string& out, const char16_t* fmt, va_list args) {
  size_t total;
  return format_detail::Run(fmt, args, SIZE_MAX, out, total);
}

std::string VFormatA(const char* fmt, va_list args) {
  std::string out;
  // The result is ignored: a failed format returns an empty string, just like one that produces no
  // text. Callers that must tell them apart need VFormatTo.
  VFormatTo(out, fmt, args);
  return out;
}
std::u16string VFormatW(const char16_t* fmt, va_list args) {
  std::u16string out;
  VFormatTo(out, fmt, args);
  return out;
}

std::string FormatA(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = VFormatA(fmt, args);
  va_end(args);
  return out;
}
std::u16string FormatW(const char16_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::u16string out = VFormatW(fmt, args);
  va_end(args);
  return out;
}

}  // namespace zy
