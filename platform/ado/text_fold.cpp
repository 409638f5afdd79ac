#include "platform/ado/internal/text_fold.h"

#include <array>
#include <memory>

#include "platform/base/wcase.h"

namespace zy::ado::fold {

namespace {

constexpr char32_t kMalformed = 0x110000;  // + the byte

// The characters that fold alike and that NOCASE tells apart, each class a ring: next[c] is the
// next member of c's class (c itself when it is alone). ASCII letters take part in lower case only
// (NOCASE finds the upper); characters past the Basic Multilingual Plane fold to themselves.
struct Classes {
  std::array<char16_t, 0x10000> next{};
  Classes() {
    auto first = std::make_unique<std::array<char16_t, 0x10000>>();  // a class's first member, 0 for none yet
    for (char32_t c = 0; c < 0x10000; ++c) next[c] = static_cast<char16_t>(c);
    for (char32_t c = 'a'; c < 0x10000; c = c == 'z' ? 0x80 : c + 1) {
      char16_t& head = (*first)[Fold(c)];
      if (head == 0) {
        head = static_cast<char16_t>(c);
        continue;
      }
      next[c] = next[head];
      next[head] = static_cast<char16_t>(c);
    }
  }
};

const Classes& TheClasses() {
  static const Classes classes;
  return classes;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

char32_t NextPoint(const unsigned char*& p, const unsigned char* e) {
  const unsigned char c = *p++;
  if (c < 0x80) return c;
  const int extra = c >= 0xF8 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (extra == 0 || e - p < extra) return kMalformed + c;
  char32_t v = c & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) return kMalformed + c;
    v = (v << 6) | (p[i] & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (v < kLeast[extra] || v > 0x10FFFF) return kMalformed + c;
  p += extra;
  return v;
}

char32_t Fold(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  if (c >= 0x10000) return c;
  const char32_t u = zy::ToUpper(static_cast<char16_t>(c));
  return u >= 'A' && u <= 'Z' ? u + 0x20 : u;
}

int Compare(void*, int n1, const void* a, int n2, const void* b) {
  auto* x = static_cast<const unsigned char*>(a);
  auto* y = static_cast<const unsigned char*>(b);
  const unsigned char *xe = x + n1, *ye = y + n2;
  while (x < xe && y < ye) {
    // ASCII on both sides (keys, names, GUID texts) folds here, without decoding.
    if (*x < 0x80 && *y < 0x80) {
      unsigned char p = *x++, q = *y++;
      if (p >= 'A' && p <= 'Z') p += 0x20;
      if (q >= 'A' && q <= 'Z') q += 0x20;
      if (p != q) return p < q ? -1 : 1;
      continue;
    }
    const char32_t p = Fold(NextPoint(x, xe)), q = Fold(NextPoint(y, ye));
    if (p != q) return p < q ? -1 : 1;
  }
  return (x < xe) ? 1 : (y < ye) ? -1 : 0;
}

std::u32string Key(std::string_view text) {
  std::u32string key;
  key.reserve(text.size());
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  auto* const e = p + text.size();
  while (p < e) key += Fold(NextPoint(p, e));
  return key;
}

CaseForms FormsOf(std::string_view text, size_t limit, bool firstAlways) {
  // The text as pieces: bytes that stay as they are, and characters with fold-mates.
  struct Piece {
    std::string_view bytes;
    char16_t c = 0;     // as given, 0 for fixed bytes
    char16_t ring = 0;  // where its class is entered: c, or an ASCII letter's lower case
  };
  std::vector<Piece> pieces;
  const Classes& classes = TheClasses();
  CaseForms out;
  size_t count = 1;
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  auto* const begin = p;
  auto* const e = p + text.size();
  size_t fixedFrom = 0;
  out.length = text.size();
  while (p < e) {
    const size_t at = static_cast<size_t>(p - begin);
    const char32_t c = NextPoint(p, e);
    if (c >= 0x10000 || (c < 0x80 && Fold(c) == c && (c < 'a' || c > 'z'))) continue;
    const auto ring = static_cast<char16_t>(c < 0x80 ? Fold(c) : c);
    if (classes.next[ring] == ring) continue;
    size_t members = 0;
    char16_t m = ring;
    do {
      ++members;
      m = classes.next[m];
    } while (m != ring);
    if (count * members > limit && !(firstAlways && pieces.empty())) {
      out.length = at;
      break;
    }
    count *= members;
    pieces.push_back({text.substr(fixedFrom, at - fixedFrom)});
    pieces.push_back({{}, static_cast<char16_t>(c), ring});
    fixedFrom = static_cast<size_t>(p - begin);
  }
  pieces.push_back({text.substr(fixedFrom, out.length - fixedFrom)});
  out.forms.assign(1, std::string());
  for (const Piece& piece : pieces) {
    if (piece.c == 0) {
      for (std::string& f : out.forms) f += piece.bytes;
      continue;
    }
    std::vector<std::string> grown;
    grown.reserve(out.forms.size() * 4);
    for (const std::string& f : out.forms) {
      // The character as given first, then its class's other members.
      grown.push_back(f);
      AppendUtf8(grown.back(), piece.c);
      // An ASCII letter enters by its lower case, the same form to NOCASE as the one given.
      for (char16_t m = classes.next[piece.ring]; m != piece.ring; m = classes.next[m]) {
        grown.push_back(f);
        AppendUtf8(grown.back(), m);
      }
    }
    out.forms = std::move(grown);
  }
  return out;
}

}  // namespace zy::ado::fold
