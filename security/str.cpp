// 8-bit string routines of the library. Text is UTF-8 (the machine's code page): every byte of a
// multibyte character is 0x80 or above, so the ASCII characters these routines look for are never found
// inside one. The number routines share static buffers, as callers expect.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "security/sealtone.h"
#include "security/util.h"

namespace {

// The longest text is 32 binary digits and a terminator, so 40 bytes are enough.
char g_numberText[40];
char g_parseText[40];

bool IsWhite(char c) {
  const auto u = static_cast<unsigned char>(c);
  // A range test and not isspace, so the locale has no say: space, and the five controls from tab
  // to carriage return.
  return u < 0x80 && (u == ' ' || (u >= '\t' && u <= '\r'));
}

void NumberText(long long value, int radix, char* out) {
  if (radix < 2 || radix > 36) radix = 10;
  const bool negative = value < 0 && radix == 10;
  // Negated as unsigned so that the most negative value does not overflow. Only decimal has a
  // minus sign; other radices show the low 32 bits, so -1 in radix 16 gives ffffffff.
  unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value)
                                  : static_cast<unsigned long long>(value) & (radix == 10 ? ~0ULL : 0xFFFFFFFFULL);
  char digits[40];
  int n = 0;
  // Digits come out lowest first and are copied back to front below. Testing at the end lets 0
  // still give one digit.
  do {
    const int d = static_cast<int>(v % radix);
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    v /= radix;
  } while (v != 0);
  int i = 0;
  if (negative) out[i++] = '-';
  while (n > 0) out[i++] = digits[--n];
  out[i] = '\0';
}

}  // namespace

char* StrItoA(int value, char* out, int radix) {
  NumberText(value, radix, g_numberText);
  // With a null `out` the text is left in g_numberText alone and the result is null.
  if (out != nullptr) std::strcpy(out, g_numberText);
  return out;
}

char* StrLtoA(LONG value, char* out, int radix) { return StrItoA(value, out, radix); }

int StrAtoI(const char* text) {
  if (text == nullptr) return 0;
  // The size includes the terminator, so at most 16 characters are parsed. strtol stops at the
  // first one that does not belong to the number, and text without a number gives 0.
  std::snprintf(g_parseText, 17, "%s", text);
  return static_cast<int>(std::strtol(g_parseText, nullptr, 10));
}

LONG StrAtoL(const char* text) {
  if (text == nullptr) return 0;
  std::snprintf(g_parseText, 33, "%s", text);
  return static_cast<LONG>(std::strtol(g_parseText, nullptr, 10));
}

char* StrDup(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(ST_ALLOC(n + 1));
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

int StrDupFree(char* copy) {
  if (copy == nullptr) return -1;
  // ST_FREE answers null on success, which becomes 0 here.
  return ST_FREE(copy) == nullptr ? 0 : -1;
}

char StrGetLastChr(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  return text[std::strlen(text) - 1];
}

char* StrSetLastChr(char* text, char c) {
  if (text != nullptr && *text != '\0') text[std::strlen(text) - 1] = c;
  return text;
}

char* StrTrimChr(char* text, char c) {
  if (text == nullptr) return text;
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == c) text[--n] = '\0';
  return text;
}

char* StrTrimChrLeading(char* text, char c) {
  if (text == nullptr) return text;
  size_t skip = 0;
  while (text[skip] != '\0' && text[skip] == c) ++skip;
  // The two areas can overlap, hence memmove; the + 1 takes the terminator along.
  std::memmove(text, text + skip, std::strlen(text + skip) + 1);
  return text;
}

char* StrTrimWhite(char* text) {
  if (text == nullptr) return text;
  size_t n = std::strlen(text);
  while (n > 0 && IsWhite(text[n - 1])) text[--n] = '\0';
  return text;
}

char* StrTrimWhiteLeading(char* text) {
  if (text == nullptr) return text;
  size_t skip = 0;
  while (text[skip] != '\0' && IsWhite(text[skip])) ++skip;
  std::memmove(text, text + skip, std::strlen(text + skip) + 1);
  return text;
}

// Each call removes a whole run of quotes, so ""a" becomes a. Trimming the end first leaves fewer
// bytes to move.
char* StrTrimQuotes(char* text) { return StrTrimChrLeading(StrTrimChr(text, '"'), '"'); }

char* StrChrCat(char* text, char c) {
  if (text == nullptr) return text;
  const size_t n = std::strlen(text);
  text[n] = c;
  text[n + 1] = '\0';
  return text;
}

char* StrChrCatLeft(char* text, char c) {
  if (text == nullptr) return text;
  std::memmove(text + 1, text, std::strlen(text) + 1);
  text[0] = c;
  return text;
}

char* StrInsert(char* buffer, const char* text) {
  if (buffer == nullptr || text == nullptr) return buffer;
  const size_t n = std::strlen(text);
  // Moves the old text and its terminator first; copying `text` first would overwrite the start of
  // it.
  std::memmove(buffer + n, buffer, std::strlen(buffer) + 1);
  std::memcpy(buffer, text, n);
  return buffer;
}

char* StrSetN(char* buffer, char c, UINT n) {
  if (buffer == nullptr) return buffer;
  std::memset(buffer, c, n);
  buffer[n] = '\0';
  return buffer;
}

char* StrCpyXChr(char* destination, const char* source, char c) {
  if (destination == nullptr || source == nullptr) return destination;
  // The write pointer does not get ahead of the read pointer, so `destination` may be the source
  // buffer itself.
  char* d = destination;
  for (const char* s = source; *s != '\0'; ++s)
    if (c == 0 || *s != c) *d++ = *s;
  if (c != 0) *d = '\0';
  return destination;
}

int StrGetRowColumnCount(const char* text, int* rows, int* columns) {
  if (text == nullptr || rows == nullptr || columns == nullptr) return -1;
  int r = 0, widest = 0, width = 0;
  bool open = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') {
      ++r;
      widest = width > widest ? width : widest;
      width = 0;
      open = false;
    } else {
      ++width;
      open = true;
    }
  }
  // A last row without a newline still counts, while a final newline adds no empty row: "ab\ncde"
  // and "ab\ncde\n" both give 2 rows and 3 columns. Widths are in bytes.
  if (open) {
    ++r;
    widest = width > widest ? width : widest;
  }
  *rows = r;
  *columns = widest;
  return 0;
}

int StrGetRow(const char* text, int row, char* out, int outSize) {
  if (text == nullptr || out == nullptr || row < 0 || outSize < 1) return -1;
  const char* p = text;
  for (int r = 0; r < row; ++r) {
    p = std::strchr(p, '\n');
    if (p == nullptr) return 0;
    ++p;
  }
  // Nothing after the last newline means no row, the same rule as in StrGetRowColumnCount.
  if (*p == '\0') return 0;
  const char* end = std::strchr(p, '\n');
  size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
  // Leaves one byte for the terminator: with outSize 4, "hello" gives "hel".
  if (n > static_cast<size_t>(outSize - 1)) n = static_cast<size_t>(outSize - 1);
  std::memcpy(out, p, n);
  out[n] = '\0';
  return 0;
}

char* StrClean(char* destination, const void* source, int length) {
  if (destination == nullptr || source == nullptr || length < 0) return destination;
  // memmove lets source and destination overlap. A zero byte within `length` ends the result
  // early, since the trimming below works on terminated text.
  std::memmove(destination, source, static_cast<size_t>(length));
  destination[length] = '\0';
  return StrTrimWhiteLeading(StrTrimWhite(destination));
}
