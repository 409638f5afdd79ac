// CZyVrelID: the 16-byte identity of every directory object, held in the order of its text form
// ({XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, byte 0 first). All zero means no object. Text parsing never
// fails: what is not a pair of hexadecimal digits is skipped, so unusable input gives the all-zero id.
#pragma once

#include <cstdint>
#include <string>

#include "common/qevariant.h"
#include "directory/vrel_api.h"
#include "platform/base/oleauto.h"

class ZY_VREL_API CZyVrelID {
 public:
  static constexpr size_t kTextChars = 38;

  CZyVrelID();
  // The number in bytes 0 to 3, least significant byte first (how the IMAP side keeps a message number).
  explicit CZyVrelID(uint32_t& number);
  explicit CZyVrelID(const std::u16string& text);
  explicit CZyVrelID(VARIANT& value);
  explicit CZyVrelID(CQeVariant& value);
  CZyVrelID(const CZyVrelID& other);
  CZyVrelID& operator=(const CZyVrelID& other);
  bool operator==(const CZyVrelID& other) const;
  ~CZyVrelID();

  void AsWstring(std::u16string& out) const;
  // Writes 39 characters (the text and its NUL); the buffer must hold them.
  void AsWcharArray(char16_t* const out) const;
  void AsVariantBstr(VARIANT& out) const;
  void AsVariantArray(VARIANT& out) const;
  void AsLong(uint32_t& out) const;
  bool IsValid() const;

  const uint8_t* Bytes() const { return bytes_; }

 private:
  void Init(const VARIANT& value);
  void ParseText(const char16_t* text, size_t length);
  // Without a trace: for the layer's own hot paths.
  void WriteText(char16_t* out) const;

  uint8_t bytes_[16];

  friend class CZyVrelID_compare;
  friend struct ZyVrelIDAccess;
};

// Orders ids by their four 32-bit words (bytes 0-3, 4-7, ... each least significant byte first).
class ZY_VREL_API CZyVrelID_compare {
 public:
  CZyVrelID_compare() = default;
  CZyVrelID_compare(const CZyVrelID_compare&) = default;
  bool operator()(const CZyVrelID& a, const CZyVrelID& b) const;
  CZyVrelID_compare& operator=(const CZyVrelID_compare&) { return *this; }
};

// The layer's untraced access to an id's text form.
struct ZyVrelIDAccess {
  static void Text(const CZyVrelID& id, char16_t* out) { id.WriteText(out); }
  static std::u16string Text(const CZyVrelID& id) {
    char16_t buffer[CZyVrelID::kTextChars + 1];
    id.WriteText(buffer);
    return std::u16string(buffer, CZyVrelID::kTextChars);
  }
};
