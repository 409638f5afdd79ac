// The text filters of CZyJovImapTextPart, their tables, and widening by charset.
#include <iconv.h>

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

void CZyJovImapTextPart::FilterQuotedPrintableInPlace(char* text, uint32_t length) {
  CZyJovEntryExit trace(JOV_TRACE, nullptr, u"CZyJovImapTextPart::FilterQuotedPrintableInPlace");
  const std::map<std::string, char> escapes = g_loaded.escapeMap_;
  for (uint32_t i = 0; i + 2 < length; ++i) {
    if (text[i] != '=') continue;
    auto found = escapes.find(Lower(text + i, 3));
    if (found == escapes.end()) continue;
    text[i] = found->second;
    text[i + 1] = ' ';
    text[i + 2] = ' ';
  }
}

void CZyJovImapTextPart::FilterXmlInPlace(char* text, uint32_t length) {
  CZyJovEntryExit trace(JOV_TRACE, nullptr, u"CZyJovImapTextPart::FilterXmlInPlace");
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
    text[i] = found->second;
    std::memset(text + i + 1, ' ', j - i);
  }
}

namespace zy::jov::imap {

std::u16string Widen(const char* bytes, size_t length, const std::string& charset) {
  std::string name = Lower(charset.data(), charset.size());
  if (name.empty() || name == "utf-8" || name == "utf8" || name == "us-ascii")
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
