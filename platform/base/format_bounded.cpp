// The C-style bounded forms of format.h, each with the results of its Windows namesake.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/base/format.h"
#include "platform/base/internal/format_core.h"

namespace {

constexpr size_t kWindowLimit = 1024;  // units of a window-manager buffer, NUL included

// Shared error exit: it empties the buffer if there is room for one unit, sets errno and yields
// -1, so a caller can return its result directly.
template <class C>
int Fail(C* buffer, size_t size, int error) {
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  errno = error;
  return -1;
}

// One engine pass gives both the part to store and the full length, since the engine goes on
// counting after `count` units. With count 3, "ab" is stored with a NUL and returns 2, "abc" fills
// the buffer and returns 3, and "abcd" stores "abc" and returns -1.
template <class C>
int Unterminated(C* buffer, size_t count, const C* fmt, va_list args) {
  // A null buffer is accepted only with count 0, the call that measures a text.
  if (fmt == nullptr || (buffer == nullptr && count > 0)) return Fail(buffer, count, EINVAL);
  std::basic_string<C> kept;
  size_t total;
  if (!zy::format_detail::Run(fmt, args, count, kept, total)) return Fail(buffer, count, EINVAL);
  if (buffer == nullptr) return static_cast<int>(total);  // the length a caller must provide
  std::memcpy(buffer, kept.data(), kept.size() * sizeof(C));
  if (total < count) buffer[total] = 0;
  return total <= count ? static_cast<int>(total) : -1;  // exactly full: no NUL, still a success
}

// Unlike Unterminated, every text stored here ends in a NUL, so at most size - 1 units of it are
// kept.
template <class C>
int Secure(C* buffer, size_t size, size_t count, const C* fmt, va_list args) {
  if (fmt == nullptr) return Fail(buffer, size, EINVAL);
  // This one null-buffer call counts as an empty success; the format is not run at all.
  if (buffer == nullptr && size == 0 && count == 0) return 0;
  if (buffer == nullptr || size == 0) return Fail(buffer, size, EINVAL);
  std::basic_string<C> kept;
  size_t total;
  if (!zy::format_detail::Run(fmt, args, size, kept, total)) return Fail(buffer, size, EINVAL);
  size_t stored = total;
  bool cut = false;
  // A count below size leaves room for the NUL by itself: with size 10 and count 4, "abcdef"
  // becomes "abcd" and returns -1.
  if (count < size) {
    cut = total > count;
    if (cut) stored = count;
  } else if (total >= size) {
    // _TRUNCATE is the largest size_t, so it always reaches this side. With size 4 and "abcdef", a
    // count of 4 empties the buffer and sets ERANGE, while _TRUNCATE stores "abc" and returns -1.
    if (count != _TRUNCATE) return Fail(buffer, size, ERANGE);
    cut = true;
    stored = size - 1;
  }
  std::memcpy(buffer, kept.data(), stored * sizeof(C));
  buffer[stored] = 0;
  return cut ? -1 : static_cast<int>(total);
}

// No size is passed in, so the caller must provide room for the whole text with its NUL, up to
// 1024 units. A cut is not reported: the result is simply 1023.
template <class C>
int Window(C* buffer, const C* fmt, va_list args) {
  // Size 0 keeps Fail from touching the buffer here; a refused format below passes 1 and so
  // empties it.
  if (buffer == nullptr || fmt == nullptr) return Fail(buffer, 0, EINVAL);
  std::basic_string<C> kept;
  size_t total;
  if (!zy::format_detail::Run(fmt, args, kWindowLimit - 1, kept, total)) return Fail(buffer, 1, EINVAL);
  std::memcpy(buffer, kept.data(), kept.size() * sizeof(C));
  buffer[kept.size()] = 0;
  return static_cast<int>(kept.size());
}

}  // namespace

int _vsnprintf(char* buffer, size_t count, const char* fmt, va_list args) {
  return Unterminated(buffer, count, fmt, args);
}
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* fmt, va_list args) {
  return Unterminated(buffer, count, fmt, args);
}
int vsprintf_s(char* buffer, size_t size, const char* fmt, va_list args) {
  // Passing size as the count too turns a text that does not fit into the ERANGE error instead of
  // a cut.
  return Secure(buffer, size, size, fmt, args);
}
int vswprintf_s(WCHAR* buffer, size_t size, const WCHAR* fmt, va_list args) {
  return Secure(buffer, size, size, fmt, args);
}
int _vsnprintf_s(char* buffer, size_t size, size_t count, const char* fmt, va_list args) {
  return Secure(buffer, size, count, fmt, args);
}
int _vsnwprintf_s(WCHAR* buffer, size_t size, size_t count, const WCHAR* fmt, va_list args) {
  return Secure(buffer, size, count, fmt, args);
}
int wvsprintfA(char* buffer, const char* fmt, va_list args) { return Window(buffer, fmt, args); }
int wvsprintfW(WCHAR* buffer, const WCHAR* fmt, va_list args) { return Window(buffer, fmt, args); }

// Expands to a whole function body, so the last named parameter must be called fmt. The result is
// held in a local because va_end has to run before the return.
#define ZY_VARIADIC(call)     \
  va_list args;               \
  va_start(args, fmt);        \
  const int result = (call);  \
  va_end(args);               \
  return result

int _snprintf(char* buffer, size_t count, const char* fmt, ...) { ZY_VARIADIC(_vsnprintf(buffer, count, fmt, args)); }
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* fmt, ...) { ZY_VARIADIC(_vsnwprintf(buffer, count, fmt, args)); }
int sprintf_s(char* buffer, size_t size, const char* fmt, ...) { ZY_VARIADIC(vsprintf_s(buffer, size, fmt, args)); }
int swprintf_s(WCHAR* buffer, size_t size, const WCHAR* fmt, ...) { ZY_VARIADIC(vswprintf_s(buffer, size, fmt, args)); }
int _snprintf_s(char* buffer, size_t size, size_t count, const char* fmt, ...) {
  ZY_VARIADIC(_vsnprintf_s(buffer, size, count, fmt, args));
}
int _snwprintf_s(WCHAR* buffer, size_t size, size_t count, const WCHAR* fmt, ...) {
  ZY_VARIADIC(_vsnwprintf_s(buffer, size, count, fmt, args));
}
int wsprintfA(char* buffer, const char* fmt, ...) { ZY_VARIADIC(wvsprintfA(buffer, fmt, args)); }
int wsprintfW(WCHAR* buffer, const WCHAR* fmt, ...) { ZY_VARIADIC(wvsprintfW(buffer, fmt, args)); }
