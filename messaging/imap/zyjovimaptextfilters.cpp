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

// The escape filter; `pad` fills the two bytes after a decoded escape. With kDropped a soft line
// break drops whole, so that a character whose bytes it splits stays whole.
void QuotedPrintable(char* text, uint32_t length, char pad) {
  const std::map<std::string, char> escapes = g_loaded.escapeMap_;
  for (uint32_t i = 0; i + 2 < length; ++i) {
    if (text[i] != '=') continue;
    auto found = escapes.find(Lower(text + i, 3));
    if (found == escapes.end()) continue;
    text[i] = pad == kDropped && found->first[1] == '\r' ? kDropped : found->second;
    text[i + 1] = pad;
    text[i + 2] = pad;
  }
}

// The markup and entity filter. `encode` writes an entity's character (code 0-255, which is the
// character of that number) as the text's charset spells it: at most `room` bytes at `at`, answering
// how many; null writes the code as one byte. `pad` fills the rest of the entity.
template <class Encode>
void Markup(char* text, uint32_t length, char pad, Encode&& encode) {
  const std::map<std::string, char> entities = g_loaded.entityMap_;
  for (uint32_t i = 0; i < length; ++i) {
    if (text[i] != '<') continue;
    text[i] = ' ';
    uint32_t j = i + 1;
    while (j < length && text[j] != '>' && text[j] != '<') ++j;
    if (j < length && text[j] == '>') std::memset(text + i + 1, ' ', j - i);
  }
  for (uint32_t i = 0; i < length; ++i) {
    if (text[i] != '&') continue;
    uint32_t j = i + 1;
    while (j < length && static_cast<signed char>(text[j]) >= 33 && text[j] != ';') ++j;
    if (j >= length || text[j] != ';') continue;
    auto found = entities.find(Lower(text + i, j - i + 1));
    if (found == entities.end()) continue;
    const size_t written = encode(static_cast<unsigned char>(found->second), text + i, j - i + 1);
    std::memset(text + i + written, pad, j - i + 1 - written);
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
