// The text filters of CZyJovImapTextPart, their tables, and widening by charset.
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "messaging/imap/zyjovimaptextpart.h"
#include "messaging/zyjovlog.h"
#include "support/utf.h"

EntityMapBuilder::EntityMapBuilder() {
  entityMap_ = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}, {"&nbsp;", ' '}};
  escapeMap_ = {{"=\r\n", ' '}};
  char key[8];
  for (int c = 0; c < 256; ++c) {
    std::snprintf(key, sizeof key, "&#%03d;", c);
    entityMap_.emplace(key, static_cast<char>(c));
    std::snprintf(key, sizeof key, "=%02x", c);
    escapeMap_.emplace(key, static_cast<char>(c));
  }
}

EntityMapBuilder::~EntityMapBuilder() = default;

const EntityMapBuilder& EntityMapBuilder::Instance() {
  static const EntityMapBuilder instance;
  return instance;
}

namespace {

// Built when the library loads, before any part can ask.
const EntityMapBuilder& g_loaded = EntityMapBuilder::Instance();

std::string Lower(const char* bytes, size_t length) {
  std::string s(bytes, length);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

namespace {

// What GetText's decoding leaves behind a decoded escape or entity, dropped before the text is
// widened: a NUL (the text holds none by then, they were blanked).
constexpr char kDropped = '\0';

// The tables in the form the filters read them, made from them once: an escape's character by the
// two bytes after its "=" (lower-cased; -1: no escape), and the longest entity, beyond which a
// "&...;" cannot be one. A text is then filtered in one pass, at the speed of its length.
struct Lookup {
  int16_t escape[256][256];
  size_t longestEntity = 0;
  Lookup() {
    for (auto& row : escape)
      for (int16_t& v : row) v = -1;
    for (const auto& [key, c] : g_loaded.escapeMap_)
      if (key.size() == 3) escape[static_cast<unsigned char>(key[1])][static_cast<unsigned char>(key[2])] = static_cast<unsigned char>(c);
    for (const auto& entry : g_loaded.entityMap_) longestEntity = std::max(longestEntity, entry.first.size());
  }
};

const Lookup& Tables() {
  static const Lookup lookup;
  return lookup;
}

unsigned char LowerByte(char c) { return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c))); }

// The escape filter; `pad` fills the two bytes after a decoded escape. With kDropped a soft line
// break drops whole, so that a character whose bytes it splits stays whole.
void QuotedPrintable(char* text, uint32_t length, char pad) {
  const Lookup& tables = Tables();
  if (length < 3) return;
  char* const last = text + length - 2;  // an escape starts before this
  for (char* at = text; at < last && (at = static_cast<char*>(std::memchr(at, '=', last - at))) != nullptr; ++at) {
    const int16_t c = tables.escape[LowerByte(at[1])][LowerByte(at[2])];
    if (c < 0) continue;
    at[0] = pad == kDropped && at[1] == '\r' ? kDropped : static_cast<char>(c);
    at[1] = pad;
    at[2] = pad;
  }
}

// The markup and entity filter. `encode` writes an entity's character (code 0-255, which is the
// character of that number) as the text's charset spells it: at most `room` bytes at `at`, answering
// how many; null writes the code as one byte. `pad` fills the rest of the entity.
template <class Encode>
void Markup(char* text, uint32_t length, char pad, Encode&& encode) {
  const std::map<std::string, char>& entities = g_loaded.entityMap_;
  const size_t longest = Tables().longestEntity;
  char* const end = text + length;
  // A "<" opens a tag up to the next ">", which blanks whole; another "<" first leaves it open.
  for (char* at = text; at < end && (at = static_cast<char*>(std::memchr(at, '<', end - at))) != nullptr;) {
    *at = ' ';
    char* j = at + 1;
    while (j < end && *j != '>' && *j != '<') ++j;
    if (j < end && *j == '>') std::memset(at + 1, ' ', j - at);
    at = j;
  }
  char key[16];
  for (char* at = text; at < end && (at = static_cast<char*>(std::memchr(at, '&', end - at))) != nullptr; ++at) {
    // Up to a ";", through bytes above the blank; no longer than the longest entity.
    char* j = at + 1;
    while (j < end && static_cast<signed char>(*j) >= 33 && *j != ';' && static_cast<size_t>(j - at) < longest) ++j;
    if (j >= end || *j != ';') continue;
    const size_t size = static_cast<size_t>(j - at) + 1;
    if (size > longest || size > sizeof key) continue;
    for (size_t k = 0; k < size; ++k) key[k] = static_cast<char>(LowerByte(at[k]));
    auto found = entities.find(std::string(key, size));
    if (found == entities.end()) continue;
    const size_t written = encode(static_cast<unsigned char>(found->second), at, size);
    std::memset(at + written, pad, size - written);
  }
}

size_t OneByte(unsigned char c, char* at, size_t) {
  *at = static_cast<char>(c);
  return 1;
}

bool IsUtf8(const std::string& lowerName) {
  return lowerName.empty() || lowerName == "utf-8" || lowerName == "utf8" || lowerName == "us-ascii";
}

void Drop(std::string& bytes) { bytes.erase(std::remove(bytes.begin(), bytes.end(), kDropped), bytes.end()); }

}  // namespace

void CZyJovImapTextPart::FilterQuotedPrintableInPlace(char* text, uint32_t length) {
  CZyJovEntryExit trace(JOV_TRACE, nullptr, u"CZyJovImapTextPart::FilterQuotedPrintableInPlace");
  QuotedPrintable(text, length, ' ');
}

void CZyJovImapTextPart::FilterXmlInPlace(char* text, uint32_t length) {
  CZyJovEntryExit trace(JOV_TRACE, nullptr, u"CZyJovImapTextPart::FilterXmlInPlace");
  Markup(text, length, ' ', OneByte);
}

namespace zy::jov::imap {

std::u16string DecodeText(std::string bytes, bool quotedPrintable, bool markup, const std::string& charset) {
  // Escapes and entities become the bytes they stand for, with nothing between them, so that the
  // bytes of one character (=C3=BC) widen as that character.
  if (quotedPrintable) {
    CZyJovEntryExit trace(JOV_TRACE, nullptr, u"CZyJovImapTextPart::FilterQuotedPrintableInPlace");
    QuotedPrintable(bytes.data(), static_cast<uint32_t>(bytes.size()), kDropped);
    Drop(bytes);
  }
  if (markup) {
    CZyJovEntryExit trace(JOV_TRACE, nullptr, u"CZyJovImapTextPart::FilterXmlInPlace");
    const std::string name = Lower(charset.data(), charset.size());
    iconv_t cd = IsUtf8(name) ? reinterpret_cast<iconv_t>(-1) : ::iconv_open(charset.c_str(), "UTF-32LE");
    // As Widen reads it: UTF-8 unless iconv knows the charset.
    auto encode = [&](unsigned char c, char* at, size_t room) -> size_t {
      if (c < 0x80) return OneByte(c, at, room);
      if (cd == reinterpret_cast<iconv_t>(-1)) {
        at[0] = static_cast<char>(0xC0 | (c >> 6));
        at[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;  // every entity of a code above 127 ("&#128;") has room for two
      }
      char32_t code = c;
      char* in = reinterpret_cast<char*>(&code);
      size_t inLeft = sizeof code;
      char* out = at;
      size_t outLeft = room;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (::iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
        return OneByte(c, at, room);  // not in the charset: the code as its byte
      return room - outLeft;
    };
    Markup(bytes.data(), static_cast<uint32_t>(bytes.size()), kDropped, encode);
    if (cd != reinterpret_cast<iconv_t>(-1)) ::iconv_close(cd);
    Drop(bytes);
  }
  return Widen(bytes.data(), bytes.size(), charset);
}

std::u16string DecodeFetchedText(std::string_view fetched, bool quotedPrintable, bool markup,
                                 const std::string& charset) {
  if (!quotedPrintable && !markup && IsUtf8(Lower(charset.data(), charset.size()))) {
    // NUL is ASCII and never inside a UTF-8 sequence: blanking it after widening is the same, and the
    // text is widened straight from where it was fetched.
    std::u16string text = zy::utf::ToU16(fetched);
    std::replace(text.begin(), text.end(), u'\0', u' ');
    return text;
  }
  std::string bytes(fetched);
  std::replace(bytes.begin(), bytes.end(), '\0', ' ');
  return DecodeText(std::move(bytes), quotedPrintable, markup, charset);
}

std::u16string Widen(const char* bytes, size_t length, const std::string& charset) {
  std::string name = Lower(charset.data(), charset.size());
  if (IsUtf8(name))
    return zy::utf::ToU16(std::string_view(bytes, length));
  iconv_t cd = ::iconv_open("UTF-16LE", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return zy::utf::ToU16(std::string_view(bytes, length));
  std::vector<char> out(length * 4 + 4);
  char* in = const_cast<char*>(bytes);
  size_t inLeft = length;
  char* to = out.data();
  size_t outLeft = out.size();
  std::u16string text;
  while (inLeft > 0) {
    if (::iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) break;
    // A byte the charset does not know: U+FFFD, and on.
    const char16_t bad = 0xFFFD;
    if (outLeft < 2) break;
    std::memcpy(to, &bad, 2);
    to += 2;
    outLeft -= 2;
    ++in;
    --inLeft;
  }
  ::iconv_close(cd);
  const size_t made = (out.size() - outLeft) / 2;
  text.resize(made);
  std::memcpy(text.data(), out.data(), made * 2);
  return text;
}

}  // namespace zy::jov::imap
