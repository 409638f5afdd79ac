/*
 * Keeps a UTF-16 text in one owned BSTR, where a null pointer stands for the empty text. Reading
 * methods accept that null, and EnsureText replaces it with a real empty BSTR where a caller needs
 * a pointer into the text. Lengths come from the BSTR's own prefix, and failures are thrown as
 * HRESULT values. Narrow copies live in narrow_, so a pointer from GetAnsi or GetAsciiText lasts
 * only until the next such call or the end of the object.
 */
#include "common/qestring.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/format.h"
#include "platform/base/locale.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"
#include "platform/base/wcstr.h"

namespace {

const WCHAR kEmpty[1] = {0};

[[noreturn]] void ThrowOutOfMemory() { throw static_cast<HRESULT>(E_OUTOFMEMORY); }

BSTR AllocOrThrow(const WCHAR* s, UINT count) {
  BSTR b = SysAllocStringLen(s, count);
  if (b == nullptr) ThrowOutOfMemory();
  return b;
}

// Allocated with new[] because the owners of these buffers release them with delete[].
char* CopyToNewArray(const std::string& s) {
  char* out = new char[s.size() + 1];
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = 0;
  return out;
}

}  // namespace

TQeAutoPtr<char>& TQeAutoPtr<char>::operator=(const WCHAR* s) {
  std::string narrow = zy::ToU8(std::u16string_view(s ? s : kEmpty));
  // Copied before the old buffer is deleted, so `s` and a failed allocation cannot leave p_
  // dangling.
  char* fresh = CopyToNewArray(narrow);
  delete[] p_;
  p_ = fresh;
  return *this;
}

int CQeString::SafeStrlen(const WCHAR* s) { return static_cast<int>(zy::WcsLen(s)); }

CQeString::CQeString(const WCHAR* s) {
  if (s != nullptr) text_ = AllocOrThrow(s, static_cast<UINT>(zy::WcsLen(s)));
}

CQeString::CQeString(const WCHAR* s, UINT count) {
  if (s != nullptr && count != 0) text_ = AllocOrThrow(s, count);
}

CQeString::CQeString(const char* s) { *this = s; }

// A BSTR is copied by its stored length, embedded NULs included; other types go through
// VariantChangeType. A conversion that fails leaves the text empty and does not throw.
CQeString::CQeString(const VARIANT& v) {
  if (v.vt == VT_EMPTY || v.vt == VT_NULL) return;
  if (v.vt == VT_BSTR) {
    if (v.bstrVal != nullptr) text_ = AllocOrThrow(v.bstrVal, SysStringLen(v.bstrVal));
    return;
  }
  VARIANT tmp;
  VariantInit(&tmp);
  if (SUCCEEDED(VariantChangeType(&tmp, &v, 0, VT_BSTR)) && tmp.vt == VT_BSTR && tmp.bstrVal != nullptr) {
    text_ = SysAllocStringLen(tmp.bstrVal, SysStringLen(tmp.bstrVal));
    // AllocOrThrow is not used here: its throw would skip VariantClear and leak the converted
    // string.
    if (text_ == nullptr) {
      VariantClear(&tmp);
      ThrowOutOfMemory();
    }
  }
  VariantClear(&tmp);
}

CQeString::CQeString(const CQeString& s) {
  // An empty source gives a null text_, with no allocation.
  if (s.GetLength() > 0) text_ = AllocOrThrow(s.text_, SysStringLen(s.text_));
}

CQeString::CQeString(CQeString&& s) noexcept : text_(s.text_) { s.text_ = nullptr; }

CQeString::~CQeString() { SysFreeString(text_); }

void CQeString::Assign(const WCHAR* s, UINT count) {
  if (s == nullptr) {
    Empty();
    return;
  }
  // SysReAllocStringLen copies before it frees, so `s` may point into the text itself.
  if (!SysReAllocStringLen(&text_, s, count)) ThrowOutOfMemory();
}

CQeString& CQeString::operator=(const WCHAR* s) {
  Assign(s, static_cast<UINT>(zy::WcsLen(s)));
  return *this;
}

CQeString& CQeString::operator=(const char* s) {
  // Frees only text_, not narrow_, so `s` may be the result of this object's own GetAnsi.
  Empty();
  if (s == nullptr || *s == 0) return *this;
  std::u16string wide = zy::ToU16(s);
  if (!wide.empty()) text_ = AllocOrThrow(wide.data(), static_cast<UINT>(wide.size()));
  return *this;
}

CQeString& CQeString::operator=(const CQeString& s) {
  if (this == &s) return *this;
  if (s.GetLength() > 0) {
    Assign(s.text_, SysStringLen(s.text_));
  } else {
    Empty();
  }
  return *this;
}

CQeString& CQeString::operator=(CQeString&& s) noexcept {
  if (this != &s) {
    SysFreeString(text_);
    text_ = s.text_;
    s.text_ = nullptr;
  }
  return *this;
}

CQeString& CQeString::operator=(LONG n) {
  std::u16string digits = zy::FormatW(u"%ld", n);
  Assign(digits.c_str(), static_cast<UINT>(digits.size()));
  return *this;
}

// Joins two counted pieces into a new BSTR. For "ab" and "cde" the counts 2 and 3 give five
// characters, the second piece starting at joined + 2; SysAllocStringLen adds the terminator. A
// null piece must come with count 0, or its part of the buffer stays unset.
void CQeString::ConcatCopy(int count1, const WCHAR* s1, int count2, const WCHAR* s2) {
  if (count1 + count2 < 1) {
    Empty();
    return;
  }
  BSTR joined = SysAllocStringLen(nullptr, static_cast<UINT>(count1 + count2));
  if (joined == nullptr) {
    // A failed allocation empties the text before the throw; the old content is not kept.
    Empty();
    ThrowOutOfMemory();
  }
  if (s1 != nullptr) std::memcpy(joined, s1, sizeof(WCHAR) * count1);
  if (s2 != nullptr) std::memcpy(joined + count1, s2, sizeof(WCHAR) * count2);
  SysFreeString(text_);  // only now: either source may be this text
  text_ = joined;
}

CQeString& CQeString::operator+=(const CQeString& s) {
  ConcatCopy(GetLength(), text_, s.GetLength(), s.text_);
  return *this;
}

CQeString operator+(const CQeString& a, const CQeString& b) {
  CQeString r;
  r.ConcatCopy(a.GetLength(), a.text_, b.GetLength(), b.text_);
  return r;
}

CQeString operator+(const CQeString& a, const WCHAR* b) {
  CQeString r;
  r.ConcatCopy(a.GetLength(), a.text_, CQeString::SafeStrlen(b), b);
  return r;
}

CQeString operator+(const WCHAR* a, const CQeString& b) {
  CQeString r;
  r.ConcatCopy(CQeString::SafeStrlen(a), a, b.GetLength(), b.text_);
  return r;
}

// Not const, because an empty string may have to allocate its buffer first. The pointer is good
// until the text is next changed.
CQeString::operator const WCHAR*() { return EnsureText().text_; }

CQeString& CQeString::EnsureText() {
  if (text_ == nullptr) text_ = AllocOrThrow(kEmpty, 0);
  return *this;
}

const WCHAR* CQeString::GetSafeText() const { return text_ ? text_ : kEmpty; }
int CQeString::GetLength() const { return static_cast<int>(SysStringLen(text_)); }
int CQeString::GetByteLength() const { return static_cast<int>(SysStringByteLen(text_)); }
bool CQeString::IsEmpty() const { return GetLength() == 0; }

void CQeString::Empty() {
  SysFreeString(text_);
  text_ = nullptr;
}

WCHAR CQeString::GetAt(int index) const {
  // An index equal to the length is refused too, so the terminator can be neither read nor
  // overwritten through these methods. A null text has length 0 and refuses every index.
  if (index < 0 || index >= GetLength()) throw static_cast<HRESULT>(E_INVALIDARG);
  return text_[index];
}

void CQeString::SetAt(int index, WCHAR c) {
  if (index < 0 || index >= GetLength()) throw static_cast<HRESULT>(E_INVALIDARG);
  text_[index] = c;
}

WCHAR* CQeString::GetBuffer(UINT length) {
  // The text now has the full requested length, whatever the caller writes; ReleaseBuffer must
  // follow to set the real one.
  if (!SysReAllocStringLen(&text_, nullptr, length)) ThrowOutOfMemory();
  return text_;
}

void CQeString::ReleaseBuffer(UINT length) {
  // This value means "up to the first NUL", searched within the buffer only. After GetBuffer(260)
  // and five characters with a NUL, the length becomes 5.
  if (length == 0xFFFFFFFF) {
    if (text_ == nullptr) return;
    length = static_cast<UINT>(zy::WcsNLen(text_, SysStringLen(text_)));
  }
  // Passes no source, so it relies on SysReAllocStringLen keeping the characters already in the
  // buffer.
  if (!SysReAllocStringLen(&text_, nullptr, length)) ThrowOutOfMemory();
}

// A null argument and a null text both count as the empty text here, so they compare as equal.
int CQeString::Compare(const WCHAR* s) const { return zy::WcsCmp(GetSafeText(), s ? s : kEmpty); }
int CQeString::CompareNoCase(const WCHAR* s) const { return zy::WcsICmp(GetSafeText(), s ? s : kEmpty); }
bool operator<(const CQeString& a, const CQeString& b) { return zy::WcsCmp(a.GetSafeText(), b.GetSafeText()) < 0; }
bool operator!=(const CQeString& a, const CQeString& b) {
  return zy::WcsCmp(a.GetSafeText(), b.GetSafeText()) != 0;
}

int CQeString::Find(WCHAR c) const {
  if (text_ == nullptr) return -1;
  const WCHAR* p = zy::WcsChr(text_, c);
  // Searching for the NUL character would hit the terminator, which is not part of the text:
  // reported as not found.
  return p == nullptr || *p == 0 ? -1 : static_cast<int>(p - text_);
}

int CQeString::Find(const WCHAR* s) const {
  if (text_ == nullptr || s == nullptr) return -1;
  const WCHAR* p = zy::WcsStr(text_, s);
  return p == nullptr ? -1 : static_cast<int>(p - text_);
}

int CQeString::FindOneOf(const WCHAR* set) const {
  if (text_ == nullptr || set == nullptr) return -1;
  const WCHAR* p = zy::WcsPBrk(text_, set);
  return p == nullptr ? -1 : static_cast<int>(p - text_);
}

int CQeString::ReverseFind(WCHAR c) const {
  if (text_ == nullptr) return -1;
  const WCHAR* p = zy::WcsRChr(text_, c);
  return p == nullptr || *p == 0 ? -1 : static_cast<int>(p - text_);
}

CQeString CQeString::Left(int count) const {
  int len = GetLength();
  count = count < 0 ? 0 : (count > len ? len : count);
  return CQeString(text_, static_cast<UINT>(count));
}

CQeString CQeString::Right(int count) const {
  int len = GetLength();
  count = count < 0 ? 0 : (count > len ? len : count);
  // For "abcdef" and count 2 the copy starts at text_ + 6 - 2 and gives "ef".
  return CQeString(text_ ? text_ + len - count : nullptr, static_cast<UINT>(count));
}

CQeString CQeString::Mid(int first, int count) const {
  int len = GetLength();
  if (first < 0) first = 0;
  if (count < 0) count = 0;
  if (first >= len) return CQeString();
  // Compared with the remainder, since first + count could overflow for a huge count. For
  // "abcdef", Mid(4, 10) is cut to 2 characters, "ef".
  if (count > len - first) count = len - first;
  return CQeString(text_ + first, static_cast<UINT>(count));
}

CQeString CQeString::SpanIncluding(const WCHAR* set) const {
  if (text_ == nullptr) return CQeString();
  // A null set counts as empty, so nothing is spanned here, whereas SpanExcluding with a null set
  // stops at no character of a set.
  return Left(static_cast<int>(zy::WcsSpn(text_, set ? set : kEmpty)));
}

CQeString CQeString::SpanExcluding(const WCHAR* set) const {
  if (text_ == nullptr) return CQeString();
  return Left(static_cast<int>(zy::WcsCSpn(text_, set ? set : kEmpty)));
}

void CQeString::TrimRight() {
  int len = GetLength();
  if (len == 0) return;
  int end = len;
  while (end > 0 && zy::IsSpace(text_[end - 1])) --end;
  if (end == len) return;
  // Copied before the old text is freed, as the source lies inside it. A text of blanks alone
  // becomes a BSTR of length 0, not null.
  BSTR kept = SysAllocStringLen(text_, static_cast<UINT>(end));
  SysFreeString(text_);
  text_ = kept;
  // Checked after the assignment, so on failure the object is left validly empty instead of
  // pointing at freed memory.
  if (text_ == nullptr) ThrowOutOfMemory();
}

void CQeString::TrimLeft() {
  if (text_ == nullptr) return;
  int len = GetLength();
  int start = 0;
  while (start < len && zy::IsSpace(text_[start])) ++start;
  if (start == 0) return;
  // For two blanks and "ab", start is 2 and len is 4, so two characters are copied from text_ + 2.
  BSTR kept = SysAllocStringLen(text_ + start, static_cast<UINT>(len - start));
  SysFreeString(text_);
  text_ = kept;
  if (text_ == nullptr) ThrowOutOfMemory();
}

// Replaces each %NAME% by the variable's value: with A set to "x", "%A%/b" becomes "x/b". An unset
// variable and an empty "%%" leave nothing behind. Values are not expanded again, because the
// search runs on the original text and never on `out`.
void CQeString::ExpandEnvironment() {
  if (text_ == nullptr) return;
  std::u16string work(text_, SysStringLen(text_));
  std::u16string out;
  size_t pos = 0;
  for (;;) {
    size_t open = work.find(u'%', pos);
    // Without the test, npos + 1 would wrap to 0 and the search would start again at the
    // beginning.
    size_t close = open == std::u16string::npos ? open : work.find(u'%', open + 1);
    if (close == std::u16string::npos) {
      // A percent sign without a partner is ordinary text: "50%" stays as it is.
      out.append(work, pos, std::u16string::npos);
      break;
    }
    out.append(work, pos, open - pos);
    std::string name = zy::ToU8(std::u16string_view(work).substr(open + 1, close - open - 1));
    if (const char* value = name.empty() ? nullptr : std::getenv(name.c_str())) out += zy::ToU16(value);
    pos = close + 1;
  }
  Assign(out.c_str(), static_cast<UINT>(out.size()));
}

void CQeString::Format(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    FormatV(format, args);
  } catch (...) {
    // FormatV throws on a bad format or on lack of memory, and va_end must run on that path too.
    va_end(args);
    throw;
  }
  va_end(args);
}

void CQeString::FormatV(const WCHAR* format, va_list args) {
  if (format == nullptr) throw static_cast<HRESULT>(E_POINTER);
  // Diagnostic lines are formatted all the time: the work buffer is kept per thread, and a text of
  // the same length is rewritten in place.
  static thread_local std::u16string out;
  va_list copy;
  // Formatting uses up the copy, so the caller's `args` stays as it was passed.
  va_copy(copy, args);
  bool ok = zy::VFormatTo(out, format, copy);
  va_end(copy);
  // Thrown before text_ is touched, so the old text survives a failed format. For the same reason
  // an argument may point into this string's own text.
  if (!ok) throw static_cast<HRESULT>(E_INVALIDARG);
  if (text_ != nullptr && SysStringLen(text_) == out.size()) {
    std::memcpy(text_, out.data(), out.size() * sizeof(WCHAR));
  } else {
    Assign(out.c_str(), static_cast<UINT>(out.size()));
  }
  // One very long text would otherwise keep its memory for the life of the thread.
  if (out.capacity() > 4096) std::u16string().swap(out);
}

bool CQeString::LoadString(HINSTANCE module, UINT id, int initialSize) {
  // At least 2: with size 1 the test below would be 0 < 0 for an empty result and could never
  // succeed.
  int size = initialSize < 2 ? 2 : initialSize;
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::u16string buffer(static_cast<size_t>(size) + 1, u'\0');
    int n = QeLoadStringW(module, id, buffer.data(), size);
    // A result of size - 1 may have been cut, so the size is doubled. "Hello" with initialSize 4
    // gives 3, which is not below 3, then 5 with size 8, which is below 7. A missing id gives 0
    // and ends as an empty text with true. After ten attempts the old text is left unchanged.
    if (n < size - 1) {
      Assign(buffer.c_str(), static_cast<UINT>(n));
      return true;
    }
    size *= 2;
  }
  return false;
}

const char* CQeString::GetAnsi() {
  EnsureText();
  // The bytes are UTF-8, whatever the platform's code page. The object owns the buffer, so callers
  // must not delete it.
  narrow_ = CopyToNewArray(zy::ToU8(std::u16string_view(text_, SysStringLen(text_))));
  return narrow_.Get();
}

void CQeString::BuildAscii(char*& out) const {
  // Base letters of U+00C0 to U+00FF.
  static const char kFold[] = "AAAAAAACEEEEIIIIDNOOOOOXOUUUUYdsaaaaaaaceeeeiiiidnooooooouuuuyDy";
  const WCHAR* s = GetSafeText();
  int len = GetLength();
  std::string ascii;
  ascii.reserve(static_cast<size_t>(len));
  for (int i = 0; i < len; ++i) {
    WCHAR c = s[i];
    if (c < 0x80) {
      ascii += static_cast<char>(c);
    } else if (c >= 0xC0 && c <= 0xFF) {
      // U+00C9 gives index 9, the letter E. The table has 64 entries, one for each character the
      // range test lets through.
      ascii += kFold[c - 0xC0];
    }  // everything else has no ASCII form: dropped (a surrogate pair drops both halves)
  }
  out = CopyToNewArray(ascii);
}

const char* CQeString::GetAsciiText() {
  EnsureText();
  char* out = nullptr;
  BuildAscii(out);
  narrow_ = out;
  return narrow_.Get();
}

void CQeString::CopyAsciiText(char*& out) {
  EnsureText();
  char* fresh = nullptr;
  // Built before the old buffer is deleted, so a throw leaves `out` intact. `out` must be null or
  // come from new[], and the caller owns the new buffer.
  BuildAscii(fresh);
  delete[] out;
  out = fresh;
}

// Reduces a parameter list to its types: "(int a, char** b, long c[4])" becomes "(int | char** |
// long[])". From each parameter it keeps the first word, any * or & after it, and square brackets
// without their content. A null list gives "()".
void CQeString::ReduceParameterList(const WCHAR* list, CQeString& out) {
  std::u16string r = u"(";
  auto space = [](WCHAR c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  const WCHAR* p = list ? list : kEmpty;
  if (*p != 0) ++p;  // the opening parenthesis
  if (*p == u')') {
    out = u"()";
    return;
  }
  bool first = true;
  while (*p != 0 && *p != u')') {
    while (space(*p)) ++p;
    if (!first) r += u" | ";
    first = false;
    while (*p != 0 && !space(*p) && *p != u',' && *p != u')') r += *p++;
    while (space(*p)) ++p;
    // Collects marks that stand apart from the type, so "char * b" and "char* b" both give
    // "char*".
    while (*p == u'*' || *p == u'&' || space(*p)) {
      if (!space(*p)) r += *p;
      ++p;
    }
    // Skips the parameter's name and the array size, keeping just the brackets.
    while (*p != 0 && *p != u',' && *p != u')') {
      if (*p == u'[' || *p == u']') r += *p;
      ++p;
    }
    if (*p == u',') ++p;
  }
  r += u")";
  out = r.c_str();
}

HRESULT LcidToLanguageAbbreviation(LCID lcid, CQeString& out) {
  // Cleared first, so every failure below returns with an empty `out`.
  out = u"";
  // Ids with either bit set never reach GetLocaleInfoW: 0x8409 is answered here and the others
  // fail.
  if ((lcid & 0x8000) != 0 || (lcid & 0x200) != 0) {  // the special ids: one row
    if (lcid != 0x8409) return E_FAIL;
    out = u"ENX";
    return S_OK;
  }
  WCHAR buffer[5] = {};
  if (GetLocaleInfoW(lcid, LOCALE_SABBREVLANGNAME | LOCALE_NOUSEROVERRIDE, buffer, 5) == 0) return E_FAIL;
  // Cuts the abbreviation to three characters, whatever length the locale data returned.
  buffer[3] = 0;
  out = buffer;
  return S_OK;
}
