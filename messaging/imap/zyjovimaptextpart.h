// CZyJovImapTextPart: a text part of an IMAP message. GetText fetches the part's section through the
// mailbox's driver every time (the server then marks the message seen) and makes it readable aloud:
// Base64 decoded, NUL bytes blanked, quoted-printable escapes decoded, markup of HTML and XML texts
// blanked and their character entities decoded, then widened by the part's charset.
//
// The two filters work in place and keep the length: whatever they remove becomes blanks, so a
// length fixed by the fetch stays valid through every step. GetText decodes with the same tables but
// drops what follows a decoded escape or entity (DecodeText): a character of several bytes in UTF-8
// (=C3=BC, or the two bytes it writes for &#233;) then stays whole when the text is widened. Their tables (EntityMapBuilder) are
// built once, at load, and only read afterwards; the filters read them through a lookup made from them
// once, so that a text is filtered in one pass whatever escapes and entities it holds.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "messaging/zyjovpart.h"

class CZyJovImapServerMessage;
class CZyJovImapTextPart;

namespace zy::jov::imap {

// A text part's fetched bytes as GetText gives them: Base64 decoded when the part is so encoded, then
// DecodeFetchedText by the part's encoding, subtype and charset.
std::u16string PartText(const CZyJovImapTextPart& part, std::string_view fetched);

}  // namespace zy::jov::imap

class ZY_JOV_API CZyJovImapTextPart : public CZyJovTextPart {
 public:
  // `charset`: the part's charset parameter (empty: none given).
  CZyJovImapTextPart(CZyJovImapServerMessage* message, const std::u16string& subtype, short encoding,
                     const std::string& charset = "");
  ~CZyJovImapTextPart() override;

  // The part's text, or empty with S_JOV_MAX_EMAIL_TEXT_LENGTH_EXCEEDED when it is longer than
  // "System.Messaging.Jov.MaxEmailTextLength", or the server sends more than the part can use
  // (UsableBodyBytes: what it sends is then read and dropped, and the mailbox goes on).
  HRESULT GetText(std::u16string& text) override;

  static void FilterXmlInPlace(char* text, uint32_t length);
  static void FilterQuotedPrintableInPlace(char* text, uint32_t length);

  // The IMAP section of the part ("2.1").
  std::string GetSection();

 private:
  friend std::u16string zy::jov::imap::PartText(const CZyJovImapTextPart& part, std::string_view fetched);

  CZyJovImapServerMessage* m_pMessage;  // not owned
  std::u16string m_strSubtype;
  short m_nEncoding;
  std::string m_strCharset;
};

// The decoding tables of the filters: entities ("&lt;", "&#065;", ...) and quoted-printable escapes
// ("=3d", "=" CR LF), all keys in lower case.
class EntityMapBuilder {
 public:
  EntityMapBuilder();
  virtual ~EntityMapBuilder();

  static const EntityMapBuilder& Instance();

  std::map<std::string, char> entityMap_;
  std::map<std::string, char> escapeMap_;
};

namespace zy::jov::imap {

// A fetched text as GetText gives it: quoted-printable escapes decoded when `quotedPrintable`,
// markup blanked and entities decoded when `markup` (an entity's character spelt in `charset`), then
// widened by `charset` once. Decoded escapes and entities take only their character's bytes.
std::u16string DecodeText(std::string bytes, bool quotedPrintable, bool markup, const std::string& charset);

// GetText's whole decoding of a fetched (and Base64-decoded) text, which stays untouched: NUL bytes
// blanked, then DecodeText.
std::u16string DecodeFetchedText(std::string_view fetched, bool quotedPrintable, bool markup,
                                 const std::string& charset);

// A text part's body as a fetch may read it: its size in the part's structure (`announced`) with a
// margin of a quarter and kBodySlack bytes (a server may count line ends or an encoding otherwise),
// and never more than the text maximum (`maximum`, a longer text is not given out). At least 1.
inline constexpr uint32_t kBodySlack = 4096;
uint32_t UsableBodyBytes(int32_t announced, int32_t maximum);

// Widens the bytes of a text in `charset` (UTF-8 when empty or unknown; a byte that is not valid
// there becomes U+FFFD).
std::u16string Widen(const char* bytes, size_t length, const std::string& charset);

}  // namespace zy::jov::imap
