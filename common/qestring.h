// CQeString: the foundation library's wide text, a system string (BSTR) with a narrow (UTF-8) copy
// built on request. NULL and a zero-length text are both the empty text to every reading operation;
// which of the two an operation leaves behind is part of its contract, because callers that read the
// raw BSTR see the difference. Every failed allocation is thrown as the HRESULT E_OUTOFMEMORY.
//
// The narrow copy is rebuilt by every narrow request and is not touched by edits of the text: take it
// once and use it at once. An instance is not safe for use from two threads at once.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "common/qemodule.h"
#include "platform/base/hresult.h"
#include "platform/base/oleauto.h"

// Owns one array (array delete).
template <class T>
class TQeAutoArray {
 public:
  explicit TQeAutoArray(T* p = nullptr) : p_(p) {}
  TQeAutoArray(const TQeAutoArray&) = delete;
  TQeAutoArray& operator=(const TQeAutoArray&) = delete;
  ~TQeAutoArray() { delete[] p_; }
  TQeAutoArray& operator=(T* p) {
    if (p != p_) {
      delete[] p_;
      p_ = p;
    }
    return *this;
  }
  T* Get() const { return p_; }
  // Gives the array up without freeing it.
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_;
};

// Owns one object (scalar delete).
template <class T>
class TQeAutoPtr {
 public:
  explicit TQeAutoPtr(T* p = nullptr) : p_(p) {}
  TQeAutoPtr(const TQeAutoPtr&) = delete;
  TQeAutoPtr& operator=(const TQeAutoPtr&) = delete;
  ~TQeAutoPtr() { delete p_; }
  TQeAutoPtr& operator=(T* p) {
    if (p_ != nullptr && p_ != p) delete p_;
    p_ = p;
    return *this;
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }

 private:
  T* p_;
};

// A narrow buffer; its wide assignment stores the text's UTF-8 form (array delete, since the buffer
// is an array).
template <>
class TQeAutoPtr<char> {
 public:
  explicit TQeAutoPtr(char* p = nullptr) : p_(p) {}
  TQeAutoPtr(const TQeAutoPtr&) = delete;
  TQeAutoPtr& operator=(const TQeAutoPtr&) = delete;
  ~TQeAutoPtr() { delete[] p_; }
  TQeAutoPtr& operator=(char* p) {
    if (p_ != nullptr && p_ != p) delete[] p_;
    p_ = p;
    return *this;
  }
  TQeAutoPtr& operator=(const WCHAR* s);
  char* Get() const { return p_; }

 private:
  char* p_;
};

// Owns one BSTR.
class CQeAutoBstr {
 public:
  CQeAutoBstr() = default;
  explicit CQeAutoBstr(BSTR s) : s_(s) {}
  CQeAutoBstr(CQeAutoBstr&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  CQeAutoBstr(const CQeAutoBstr&) = delete;
  CQeAutoBstr& operator=(const CQeAutoBstr&) = delete;
  ~CQeAutoBstr() {
    if (s_ != nullptr) SysFreeString(s_);
  }
  BSTR Get() const { return s_; }

 private:
  BSTR s_ = nullptr;
};

class CQeString {
 public:
  CQeString() = default;
  CQeString(const WCHAR* s);  // NOLINT: implicit, as callers pass texts freely
  CQeString(const WCHAR* s, UINT count);
  CQeString(const char* s);  // UTF-8
  CQeString(const VARIANT& v);
  CQeString(const CQeString& s);
  CQeString(CQeString&& s) noexcept;
  ~CQeString();

  CQeString& operator=(const WCHAR* s);
  CQeString& operator=(const char* s);
  CQeString& operator=(const CQeString& s);
  CQeString& operator=(CQeString&& s) noexcept;
  CQeString& operator=(LONG n);
  CQeString& operator+=(const CQeString& s);

  friend CQeString operator+(const CQeString& a, const CQeString& b);
  friend CQeString operator+(const CQeString& a, const WCHAR* b);
  friend CQeString operator+(const WCHAR* a, const CQeString& b);

  // Never NULL: a NULL text is first replaced by a zero-length one.
  operator const WCHAR*();
  CQeString& EnsureText();
  // The text, or a static empty text; allocates nothing.
  const WCHAR* GetSafeText() const;
  int GetLength() const;
  int GetByteLength() const;
  bool IsEmpty() const;
  void Empty();
  BSTR GetBSTR() const { return text_; }
  // Index from 0 to the length minus 1; anything else throws E_INVALIDARG.
  WCHAR GetAt(int index) const;
  void SetAt(int index, WCHAR c);
  // The text reallocated to `length` characters (what it held is kept up to that length).
  WCHAR* GetBuffer(UINT length);
  // 0xFFFFFFFF: the length of the NUL-terminated content.
  void ReleaseBuffer(UINT length = 0xFFFFFFFF);

  int Compare(const WCHAR* s) const;
  int CompareNoCase(const WCHAR* s) const;
  friend bool operator<(const CQeString& a, const CQeString& b);
  friend bool operator!=(const CQeString& a, const CQeString& b);

  // Index in characters, or -1 (also for a NULL text).
  int Find(WCHAR c) const;
  int Find(const WCHAR* s) const;
  int FindOneOf(const WCHAR* set) const;
  int ReverseFind(WCHAR c) const;

  CQeString Left(int count) const;
  CQeString Right(int count) const;
  CQeString Mid(int first, int count) const;
  CQeString SpanIncluding(const WCHAR* set) const;
  CQeString SpanExcluding(const WCHAR* set) const;

  void TrimLeft();
  void TrimRight();
  // %NAME% references replaced by the variable's value; undefined ones disappear.
  void ExpandEnvironment();

  // Windows printf semantics (platform/base/format.h). A format the formatter refuses throws
  // E_INVALIDARG and leaves the text as it was.
  void Format(const WCHAR* format, ...);
  void FormatV(const WCHAR* format, va_list args);
  // From the module's string table (common/qemodule.h); a missing entry gives a zero-length text.
  bool LoadString(HINSTANCE module, UINT id, int initialSize = 512);

  // The text in UTF-8, valid until the next narrow request or the string's end.
  const char* GetAnsi();
  // Plain 7-bit ASCII: Latin-1 letters folded to their base letter, every other non-ASCII character
  // dropped.
  const char* GetAsciiText();
  // The same into a new array for the caller (array delete); `out`'s old array is deleted.
  void CopyAsciiText(char*& out);

  // '(long hr, CQeString &text)' -> '(long | CQeString&)'.
  static void ReduceParameterList(const WCHAR* list, CQeString& out);
  static int SafeStrlen(const WCHAR* s);
  static int SafeByteLen(const WCHAR* s) { return 2 * SafeStrlen(s); }

 private:
  void ConcatCopy(int count1, const WCHAR* s1, int count2, const WCHAR* s2);
  void Assign(const WCHAR* s, UINT count);  // count 0 or NULL gives NULL
  void BuildAscii(char*& out) const;

  BSTR text_ = nullptr;
  TQeAutoArray<char> narrow_;
};

// The three-letter abbreviation of a language: "ENU" for 1033. E_FAIL for an id it does not know.
HRESULT LcidToLanguageAbbreviation(LCID lcid, CQeString& out);
