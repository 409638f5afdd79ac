/*
 * Keeps one heap buffer of NUL-terminated narrow text, or NULL. Assignment frees the old buffer
 * first, so a wide text that fails to convert leaves the holder empty, while formatting and
 * appending build the new buffer before they let go of the old one. Format strings are checked
 * before any argument is read.
 */
#include "common/qeansistring.h"

#include <cstring>
#include <string>

#include "platform/base/format.h"
#include "platform/base/text.h"

namespace {

[[noreturn]] void ThrowInvalid() { throw static_cast<HRESULT>(E_INVALIDARG); }

char* NewCopy(const char* s, size_t n) {
  char* p = new char[n + 1];
  std::memcpy(p, s, n);
  p[n] = 0;
  return p;
}

// Refuses the conversions the system's narrow formats never use, before anything is formatted.
void CheckConversions(const char* format) {
  // Walks flags, width, precision, one size prefix and the conversion, in that order. "%-08.3lf"
  // passes; "%lld" throws, because the second l is no conversion.
  for (const char* p = format; *p != 0; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p != 0 && std::strchr("#*-+0 ", *p) != nullptr) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') ++p;
      }
    }
    if (*p != 0 && std::strchr("FLNl", *p) != nullptr) ++p;
    // The test for 0 comes first because strchr also finds the terminator: a format that ends
    // inside a conversion would otherwise pass.
    if (*p == 0 || std::strchr("cCsSdiouxXefgGpn", *p) == nullptr) ThrowInvalid();
  }
}

}  // namespace

CQeAnsiString::CQeAnsiString(const WCHAR* s) { *this = s; }
CQeAnsiString::CQeAnsiString(const char* s) { *this = s; }

CQeAnsiString& CQeAnsiString::operator=(const WCHAR* s) {
  Free();
  if (s == nullptr) return *this;
  std::string narrow;
  if (!zy::Utf16ToUtf8(std::u16string_view(s, zy::WideLength(s)), narrow)) ThrowInvalid();
  // An empty wide text leaves NULL, an empty narrow one a buffer with just its terminator; IsEmpty
  // is true for both.
  if (!narrow.empty()) data_ = NewCopy(narrow.data(), narrow.size());
  return *this;
}

CQeAnsiString& CQeAnsiString::operator=(const char* s) {
  Free();
  if (s != nullptr) data_ = NewCopy(s, std::strlen(s));
  return *this;
}

void CQeAnsiString::ConcatCopy(int count1, const char* s1, int count2, const char* s2) {
  // Two empty texts end as NULL, even if this one had a buffer.
  if (count1 + count2 < 1) {
    Free();
    return;
  }
  char* joined = new char[static_cast<size_t>(count1) + count2 + 1];
  if (s1 != nullptr) std::memcpy(joined, s1, static_cast<size_t>(count1));
  if (s2 != nullptr) std::memcpy(joined + count1, s2, static_cast<size_t>(count2));
  joined[count1 + count2] = 0;
  delete[] data_;  // only now: either source may be this text
  data_ = joined;
}

CQeAnsiString& CQeAnsiString::operator+=(const CQeAnsiString& other) {
  int n1 = data_ ? static_cast<int>(std::strlen(data_)) : 0;
  int n2 = other.data_ ? static_cast<int>(std::strlen(other.data_)) : 0;
  ConcatCopy(n1, data_, n2, other.data_);
  return *this;
}

void CQeAnsiString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    FormatV(format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

void CQeAnsiString::FormatV(const char* format, va_list args) {
  if (format == nullptr) throw static_cast<HRESULT>(E_POINTER);
  CheckConversions(format);
  std::string out;
  va_list copy;
  // The formatter consumes the copy, so the caller's list stays as it was.
  va_copy(copy, args);
  bool ok = zy::VFormatTo(out, format, copy);
  va_end(copy);
  if (!ok) ThrowInvalid();
  // Copied before the old text is freed: an argument may point to this text, and a failed
  // allocation leaves it unchanged.
  char* fresh = NewCopy(out.data(), out.size());
  Free();
  data_ = fresh;
}

void CQeAnsiString::Free() {
  delete[] data_;
  data_ = nullptr;
}

int CQeAnsiString::GetLength() const { return data_ != nullptr ? static_cast<int>(std::strlen(data_)) : 0; }
