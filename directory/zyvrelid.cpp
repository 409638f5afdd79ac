/*
 * Converts ids between their 16 bytes and the text, variant and number forms. The converting
 * constructors zero the bytes and then overwrite what the input supplies, so short input leaves
 * zeros at the end. Text and BSTR input meet in ParseText and text output in WriteText; both keep
 * byte order, so written text parses back to the same id.
 */
#include "directory/zyvrelid.h"

#include <cstring>

#include "directory/vrel_diagnostics.h"
#include "platform/ado/comerror.h"

using zy::vrel::kFlagTrace;
using zy::vrel::Trace;

namespace {
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Built with shifts, so the result does not depend on the machine's byte order: bytes 01 02 00 00
// give 0x0201, or 513.
uint32_t Word(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
}  // namespace

CZyVrelID::CZyVrelID() : bytes_{} {}

// The reverse of AsLong: 513 becomes bytes 01 02 00 00, whose text starts {01020000-.
CZyVrelID::CZyVrelID(uint32_t& number) : bytes_{} {
  for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<uint8_t>(number >> (8 * i));
}

CZyVrelID::CZyVrelID(const std::u16string& text) : bytes_{} { ParseText(text.data(), text.size()); }

CZyVrelID::CZyVrelID(VARIANT& value) : bytes_{} { Init(value); }

CZyVrelID::CZyVrelID(CQeVariant& value) : bytes_{} { Init(value); }

CZyVrelID::CZyVrelID(const CZyVrelID& other) : bytes_{} { *this = other; }

CZyVrelID& CZyVrelID::operator=(const CZyVrelID& other) {
  Trace trace(kFlagTrace, this, u"CZyVrelID assignment operator");
  std::memmove(bytes_, other.bytes_, sizeof bytes_);
  return *this;
}

bool CZyVrelID::operator==(const CZyVrelID& other) const {
  Trace trace(kFlagTrace, this, u"CZyVrelID equivalence operator");
  return std::memcmp(bytes_, other.bytes_, sizeof bytes_) == 0;
}

CZyVrelID::~CZyVrelID() = default;

// Stops after 16 bytes and ignores the rest. "1A-2B" gives 1A 2B, but in "1-A2" the 1 pairs with
// the dash, both are dropped, and only A2 is stored.
void CZyVrelID::ParseText(const char16_t* text, size_t length) {
  size_t out = 0;
  size_t i = 0;
  while (out < sizeof bytes_ && i < length) {
    int high = HexValue(text[i]);
    if (high < 0) {
      ++i;
      continue;
    }
    // A single digit left at the end has no partner and is dropped.
    if (i + 1 >= length) break;
    int low = HexValue(text[i + 1]);
    i += 2;
    // A separator inside a pair costs the digit before it.
    if (low < 0) continue;
    bytes_[out++] = static_cast<uint8_t>(high << 4 | low);
  }
}

// A byte array is copied raw, up to 16 bytes, without parsing. Other variant types leave the id
// all zero.
void CZyVrelID::Init(const VARIANT& value) {
  if (value.vt == VT_BSTR) {
    if (value.bstrVal != nullptr) ParseText(value.bstrVal, SysStringLen(value.bstrVal));
    return;
  }
  if (value.vt == (VT_ARRAY | VT_UI1) && value.parray != nullptr && value.parray->cDims >= 1) {
    // A SAFEARRAY stores its bounds in reverse, so the last entry describes dimension 1.
    size_t count = value.parray->rgsabound[value.parray->cDims - 1].cElements;  // dimension 1
    if (count > sizeof bytes_) count = sizeof bytes_;
    if (count > 0 && value.parray->pvData != nullptr) std::memcpy(bytes_, value.parray->pvData, count);
  }
}

void CZyVrelID::WriteText(char16_t* out) const {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  size_t p = 0;
  out[p++] = u'{';
  for (int i = 0; i < 16; ++i) {
    out[p++] = kDigits[bytes_[i] >> 4];
    out[p++] = kDigits[bytes_[i] & 0xF];
    // Dashes after bytes 3, 5, 7 and 9 give the groups 8-4-4-4-12: 32 digits, 4 dashes and 2
    // braces make kTextChars, 38.
    if (i == 3 || i == 5 || i == 7 || i == 9) out[p++] = u'-';
  }
  out[p++] = u'}';
  out[p] = 0;
}

void CZyVrelID::AsWstring(std::u16string& out) const {
  Trace trace(kFlagTrace, this, u"CZyVrelID::AsWstring");
  char16_t buffer[kTextChars + 1];
  WriteText(buffer);
  out.assign(buffer, kTextChars);
}

void CZyVrelID::AsWcharArray(char16_t* const out) const {
  Trace trace(kFlagTrace, this, u"CZyVrelID::AsWcharArray");
  WriteText(out);
}

void CZyVrelID::AsVariantBstr(VARIANT& out) const {
  Trace trace(kFlagTrace, this, u"CZyVrelID::AsVariantBstr");
  // Clearing releases what the variant held, so the caller must pass an initialised one.
  HRESULT hr = VariantClear(&out);
  if (FAILED(hr)) throw zy::ado::ComError(hr, u"The variant cannot be cleared.");
  char16_t buffer[kTextChars + 1];
  WriteText(buffer);
  out.vt = VT_BSTR;
  out.bstrVal = SysAllocStringLen(buffer, kTextChars);
}

void CZyVrelID::AsVariantArray(VARIANT& out) const {
  Trace trace(kFlagTrace, this, u"CZyVrelID::AsVariantArray");
  HRESULT hr = VariantClear(&out);
  if (FAILED(hr)) throw zy::ado::ComError(hr, u"The variant cannot be cleared.");
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, sizeof bytes_);
  if (array == nullptr) return;
  void* data = nullptr;
  if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
    std::memcpy(data, bytes_, sizeof bytes_);
    SafeArrayUnaccessData(array);
  }
  // The variant now owns the array, and clearing it frees the array.
  out.vt = VT_ARRAY | VT_UI1;
  out.parray = array;
}

void CZyVrelID::AsLong(uint32_t& out) const {
  Trace trace(kFlagTrace, this, u"CZyVrelID::AsLong");
  out = Word(bytes_);
}

bool CZyVrelID::IsValid() const {
  Trace trace(kFlagTrace, this, u"CZyVrelID::IsValid");
  for (uint8_t b : bytes_)
    if (b != 0) return true;
  return false;
}

// Byte 3 weighs most within the first word, so this is not text order: {01000000-... sorts before
// {00000001-... because 1 is less than 0x01000000. Equal ids give false, as ordered containers
// require.
bool CZyVrelID_compare::operator()(const CZyVrelID& a, const CZyVrelID& b) const {
  for (int w = 0; w < 4; ++w) {
    uint32_t x = Word(a.bytes_ + 4 * w), y = Word(b.bytes_ + 4 * w);
    if (x != y) return x < y;
  }
  return false;
}
