// CQeAnsiString: an owning holder of narrow (UTF-8) text for code that speaks byte protocols. NULL
// is the empty text. Failures are thrown as HRESULTs: E_OUTOFMEMORY, and E_INVALIDARG for wide text
// that has no UTF-8 form or a format with a conversion outside "cCsSdiouxXefgGpn" (size prefixes
// F, L, N and l only). Buffers come from the global operator new, so a library that replaces it
// with a heap of its own gets them from that heap.
#pragma once

#include <cstdarg>

#include "platform/base/hresult.h"

class CQeAnsiString {
 public:
  CQeAnsiString() = default;
  explicit CQeAnsiString(const WCHAR* s);
  explicit CQeAnsiString(const char* s);
  CQeAnsiString(const CQeAnsiString&) = delete;
  CQeAnsiString& operator=(const CQeAnsiString&) = delete;
  virtual ~CQeAnsiString() { Free(); }

  CQeAnsiString& operator=(const WCHAR* s);
  CQeAnsiString& operator=(const char* s);
  CQeAnsiString& operator+=(const CQeAnsiString& other);

  // Windows printf semantics for narrow formats: %s narrow, %S wide. The text is unchanged on failure.
  void Format(const char* format, ...);
  void FormatV(const char* format, va_list args);
  void Free();

  // The text; NULL for the empty text.
  const char* GetText() const { return data_; }
  // Bytes of the text without its terminator (0 without a buffer).
  int GetLength() const;
  // True without a buffer or with an empty text.
  bool IsEmpty() const { return data_ == nullptr || *data_ == 0; }

 private:
  void ConcatCopy(int count1, const char* s1, int count2, const char* s2);
  char* data_ = nullptr;
};
