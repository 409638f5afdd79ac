/*
 * Turns a connection text into ConnectionProperties in two passes. The first reads the pairs from
 * left to right into the `all` map under lower-case keys; the second walks that map and folds
 * synonyms into the typed fields. Keys without a field stay readable through Get. Malformed input
 * ends in Bad, which throws, so a caller gets no half-filled result.
 */
#include "platform/ado/connstr.h"

#include "platform/ado/comerror.h"

namespace zy::ado {

std::u16string AsciiLower(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return out;
}

// Folds character by character without building copies; letters beyond ASCII must match exactly.
bool EqualsNoCaseAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

namespace {

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

[[noreturn]] void Bad(const std::u16string& why) {
  throw ComError(E_INVALIDARG, u"Invalid connection string: " + why);
}

// Any other value, "1" included, counts as false and raises no error.
bool IsTrue(std::u16string_view v) {
  auto l = AsciiLower(Trim(v));
  return l == u"sspi" || l == u"true" || l == u"yes";
}

}  // namespace

// An empty value is returned as an empty string, so nullopt means only that the key is absent.
std::optional<std::u16string> ConnectionProperties::Get(std::u16string_view key) const {
  auto it = all.find(AsciiLower(key));
  if (it == all.end()) return std::nullopt;
  return it->second;
}

ConnectionProperties ParseConnectionString(std::u16string_view text) {
  ConnectionProperties p;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    while (i < n && (IsSpace(text[i]) || text[i] == u';')) ++i;
    if (i >= n) break;
    size_t eq = text.find(u'=', i);
    size_t semi = text.find(u';', i);
    // A ';' before the next '=' means this piece has no '=' of its own: in "a;b=1" the '=' belongs
    // to b.
    if (eq == std::u16string_view::npos || (semi != std::u16string_view::npos && semi < eq))
      Bad(u"\"" + std::u16string(Trim(text.substr(i, semi == std::u16string_view::npos ? n - i : semi - i))) +
          u"\" has no \"=\"");
    std::u16string key = AsciiLower(Trim(text.substr(i, eq - i)));
    if (key.empty()) Bad(u"a value has no key");
    i = eq + 1;
    while (i < n && IsSpace(text[i])) ++i;
    std::u16string value;
    if (i < n && (text[i] == u'"' || text[i] == u'\'' || text[i] == u'{')) {
      const char16_t open = text[i];
      const char16_t close = open == u'{' ? u'}' : open;
      ++i;
      bool closed = false;
      while (i < n) {
        if (text[i] == close) {
          // A doubled closing character stands for one and does not end the value: {a}}b} gives
          // a}b.
          if (i + 1 < n && text[i + 1] == close) {
            value += close;
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        value += text[i++];
      }
      if (!closed) Bad(u"the value of \"" + key + u"\" is not closed");
      while (i < n && IsSpace(text[i])) ++i;
      if (i < n && text[i] != u';') Bad(u"text after the quoted value of \"" + key + u"\"");
    } else {
      // Only ';' ends an unquoted value, so "k=a=b" gives "a=b".
      size_t end = text.find(u';', i);
      if (end == std::u16string_view::npos) end = n;
      value = std::u16string(Trim(text.substr(i, end - i)));
      i = end;
    }
    p.all[key] = value;
  }

  // The map iterates in key order, not text order, so among synonyms the alphabetically last wins:
  // "server" over "data source", "initial catalog" over "database".
  for (const auto& [k, v] : p.all) {
    if (k == u"provider") {
      p.provider = v;
    } else if (k == u"driver") {
      p.driver = v;
    } else if (k == u"server" || k == u"data source" || k == u"address" || k == u"addr" ||
               k == u"network address") {
      p.server = v;
    } else if (k == u"database" || k == u"initial catalog") {
      p.database = v;
    } else if (k == u"user id" || k == u"uid" || k == u"user") {
      p.user = v;
    } else if (k == u"password" || k == u"pwd") {
      p.password = v;
    } else if (k == u"integrated security" || k == u"trusted_connection") {
      p.integrated = IsTrue(v);
    } else if (k == u"connect timeout" || k == u"connection timeout" || k == u"timeout") {
      LONG t = 0;
      for (char16_t c : v) {
        // Testing t before multiplying keeps it from overflowing: it peaks at 100000 * 10 + 9 =
        // 1000009, and a further digit throws. An empty value gives 0.
        if (c < u'0' || c > u'9' || t > 100000) Bad(u"\"" + k + u"\" is not a number of seconds");
        t = t * 10 + (c - u'0');
      }
      p.connectTimeout = t;
    }
  }
  return p;
}

}  // namespace zy::ado
