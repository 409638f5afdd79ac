/*
 * Turns registry keys into .reg text and applies such text back to the registry. On export,
 * WriteKey walks the opened key depth first and WriteValue picks a form for each value. On import,
 * Decode brings the input to UTF-8, Lines joins continued lines, and ImportRegText handles one
 * logical line at a time. The state carried between those lines is the open key and, with a base,
 * the path of the first section. Changes are made as lines are read, so those before a failing
 * line stay applied.
 */
#include "platform/os/registry_text.h"

#include <cstdio>
#include <vector>

#include "platform/base/text.h"
#include "platform/os/internal/registry_store.h"

namespace zy {
namespace {

constexpr char kHeader[] = "Windows Registry Editor Version 5.00";
constexpr size_t kLineWidth = 80;

// Escaping the UTF-8 bytes one by one works because no byte of a multi-byte character equals a
// quote or backslash. ParseQuoted undoes it.
std::string Escape(std::u16string_view s) {
  std::string out;
  for (char c : ToU8(s)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// The default value has an empty name and goes out as a bare @.
std::string NamePart(const std::u16string& name) { return name.empty() ? "@" : "\"" + Escape(name) + "\""; }

// A REG_SZ that can be written as "text": UTF-16 ending in its only terminator, no line breaks.
bool PlainText(const std::vector<BYTE>& data, std::u16string& text) {
  if (data.size() < 2 || data.size() % 2) return false;
  text.clear();
  for (size_t i = 0; i + 1 < data.size(); i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  if (text.back() != 0) return false;
  text.pop_back();
  // A zero left after the pop means embedded or doubled terminators, which the quoted form would
  // lose because import adds just one. A line break would split the text in Lines.
  for (char16_t c : text) {
    if (c == 0 || c == u'\n' || c == u'\r') return false;
  }
  // Only the result flag matters; text that does not convert goes out as hex.
  std::string check;
  return Utf16ToUtf8(text, check);
}

// Continuation lines start with two blanks, so 25 bytes with commas fill 77 characters; one more
// with its comma would reach 80, past the limit of 79 that leaves room for the backslash. A final
// byte has no comma and still fits. Empty data writes the head alone.
void HexLines(std::string& out, std::string line, const std::vector<BYTE>& data) {
  static const char* digits = "0123456789abcdef";
  for (size_t i = 0; i < data.size(); ++i) {
    std::string byte{digits[data[i] >> 4], digits[data[i] & 15]};
    bool last = i + 1 == data.size();
    if (line.size() + 2 + (last ? 0 : 1) > kLineWidth - 1) {
      out += line + "\\\n";
      line = "  ";
    }
    line += byte;
    if (!last) line += ',';
  }
  out += line + "\n";
}

// The quoted and dword forms are used just where they keep the data. A REG_SZ that fails PlainText
// becomes hex(1): and a REG_DWORD that is not four bytes long becomes hex(4):.
void WriteValue(std::string& out, const std::u16string& name, DWORD type, const std::vector<BYTE>& data) {
  std::string head = NamePart(name) + "=";
  std::u16string text;
  if (type == REG_SZ && PlainText(data, text)) {
    out += head + "\"" + Escape(text) + "\"\n";
  } else if (type == REG_DWORD && data.size() == 4) {
    char buf[16];
    // The lowest byte comes first, so 0a 00 00 00 prints as dword:0000000a. The top byte is
    // widened before its shift to keep it out of an int's sign bit.
    std::snprintf(buf, sizeof buf, "dword:%08x",
                  static_cast<unsigned>(data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24)));
    out += head + buf + "\n";
  } else if (type == REG_BINARY) {
    HexLines(out, head + "hex:", data);
  } else {
    char buf[16];
    std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(type));
    HexLines(out, head + buf, data);
  }
}

// Values are written before any subkey, because a value line belongs to the section header above
// it. On an error, out keeps what was written so far.
DWORD WriteKey(HKEY key, const std::u16string& path, std::string& out) {
  out += "[" + ToU8(path) + "]\n";
  std::vector<char16_t> name(16384);
  std::vector<BYTE> data;
  for (DWORD i = 0;; ++i) {
    DWORD chars = static_cast<DWORD>(name.size()), size = 0, type = 0;
    // This call passes no data buffer and only fetches the size. It also overwrites chars with the
    // name's length, so the capacity must be set again before the second call.
    LSTATUS e = RegEnumValueW(key, i, name.data(), &chars, nullptr, &type, nullptr, &size);
    if (e == ERROR_NO_MORE_ITEMS) break;
    if (e) return e;
    data.assign(size, 0);
    chars = static_cast<DWORD>(name.size());
    if ((e = RegEnumValueW(key, i, name.data(), &chars, nullptr, &type, data.data(), &size))) return e;
    data.resize(size);
    WriteValue(out, std::u16string(name.data(), chars), type, data);
  }
  out += "\n";
  for (DWORD i = 0;; ++i) {
    // Key names have at most 255 characters, plus the terminator. The call replaces chars with the
    // length, hence the reset in each round.
    DWORD chars = 256;
    LSTATUS e = RegEnumKeyExW(key, i, name.data(), &chars, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) break;
    if (e) return e;
    std::u16string child(name.data(), chars);
    HKEY sub = nullptr;
    if ((e = RegOpenKeyExW(key, child.c_str(), 0, KEY_READ, &sub))) return e;
    // The result is checked after sub is closed, so a failure further down does not leak the
    // handle.
    e = WriteKey(sub, path + u"\\" + child, out);
    RegCloseKey(sub);
    if (e) return e;
  }
  return ERROR_SUCCESS;
}

// Reading ------------------------------------------------------------------------------------------

std::string Decode(std::string_view raw) {
  // The byte order mark decides: FF FE means UTF-16LE, and anything else is taken as UTF-8. The
  // casts matter where char is signed, since a raw 0xFF would compare as -1.
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF && static_cast<unsigned char>(raw[1]) == 0xFE) {
    std::u16string w;
    for (size_t i = 2; i + 1 < raw.size(); i += 2) {
      w += static_cast<char16_t>(static_cast<unsigned char>(raw[i]) | (static_cast<unsigned char>(raw[i + 1]) << 8));
    }
    return ToU8(w);
  }
  if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
  return std::string(raw);
}

// Logical lines: CR dropped, a line ending in '\' inside a hex value joined with the next one.
std::vector<std::pair<int, std::string>> Lines(const std::string& text) {
  std::vector<std::pair<int, std::string>> out;
  std::string current;
  int number = 0, start = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (current.empty()) {
      start = number;
    } else {
      size_t first = line.find_first_not_of(" \t");
      line = first == std::string::npos ? "" : line.substr(first);
    }
    // Only hex data continues over lines: a quoted text cannot end in a lone '\', a key section ends in ']'.
    bool section = current.empty() && line.find_first_not_of(" \t") != std::string::npos &&
                   line[line.find_first_not_of(" \t")] == '[';
    if (!line.empty() && line.back() == '\\' && !section) {
      line.pop_back();
      current += line;
      continue;
    }
    current += line;
    out.emplace_back(start, current);
    current.clear();
    if (end == text.size()) break;
  }
  // Text is left here when the very last line ends in a backslash.
  if (!current.empty()) out.emplace_back(start, current);
  return out;
}

// Starts at s[i] and leaves i just past the closing quote, so the caller can check what follows. A
// backslash makes the next character literal, whichever it is. On false, out may hold partial
// text.
bool ParseQuoted(const std::string& s, size_t& i, std::string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  ++i;
  out.clear();
  while (i < s.size()) {
    char c = s[i++];
    if (c == '"') return true;
    if (c == '\\' && i < s.size()) c = s[i++];
    out += c;
  }
  return false;
}

// Commas and blanks both separate bytes, and an empty run between them adds nothing: "1, 0a" gives
// 01 0a. Empty input succeeds with no bytes.
bool ParseHex(std::string_view s, std::vector<BYTE>& out) {
  out.clear();
  int nibbles = 0, value = 0;
  for (char c : s) {
    if (c == ',' || c == ' ' || c == '\t') {
      if (nibbles) out.push_back(static_cast<BYTE>(value));
      if (nibbles > 2) return false;
      nibbles = value = 0;
      continue;
    }
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    value = value * 16 + d;
    ++nibbles;
  }
  if (nibbles > 2) return false;
  if (nibbles) out.push_back(static_cast<BYTE>(value));
  return true;
}

// Builds REG_SZ data, low byte first, with the terminator PlainText expects on export. An empty
// text gives two zero bytes.
std::vector<BYTE> Utf16Z(std::u16string_view s) {
  std::vector<BYTE> b;
  for (char16_t c : s) {
    b.push_back(static_cast<BYTE>(c));
    b.push_back(static_cast<BYTE>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

}  // namespace

bool SplitRegPath(std::u16string_view fullPath, HKEY& root, std::u16string& subPath) {
  // Without a backslash, substr takes the whole text as the root name and subPath stays empty.
  size_t slash = fullPath.find(u'\\');
  root = RegRootByName(fullPath.substr(0, slash));
  subPath = slash == std::u16string_view::npos ? u"" : std::u16string(fullPath.substr(slash + 1));
  while (!subPath.empty() && subPath.back() == u'\\') subPath.pop_back();
  return root != nullptr;
}

DWORD ExportRegText(std::u16string_view keyPath, std::string& out) {
  HKEY root = nullptr;
  std::u16string sub;
  if (!SplitRegPath(keyPath, root, sub)) return ERROR_BADKEY;
  HKEY key = nullptr;
  if (DWORD e = RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, &key)) return e;
  out = std::string(kHeader) + "\n\n";
  // Section names come from the opened key, not from the spelling in keyPath.
  DWORD e = WriteKey(key, RegKeyPath(key), out);
  RegCloseKey(key);
  return e;
}

DWORD ImportRegText(std::string_view raw, std::string* error, HKEY base) {
  auto fail = [&](int line, const std::string& why, DWORD code) {
    if (error) *error = "line " + std::to_string(line) + ": " + why;
    return code;
  };
  std::string text = Decode(raw);
  auto lines = Lines(text);
  size_t i = 0;
  while (i < lines.size() && lines[i].second.find_first_not_of(" \t") == std::string::npos) ++i;
  if (i == lines.size() || (lines[i].second != kHeader && lines[i].second != "REGEDIT4")) {
    return fail(i < lines.size() ? lines[i].first : 1, std::string("the first line must be \"") + kHeader + "\"",
                ERROR_BAD_FORMAT);
  }
  HKEY key = nullptr;
  std::u16string top;  // with `base`: the path the first section names
  auto closeKey = [&] {
    if (key) RegCloseKey(key);
    key = nullptr;
  };
  for (++i; i < lines.size(); ++i) {
    const int n = lines[i].first;
    const std::string& line = lines[i].second;
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == ';') continue;
    if (line[first] == '[') {
      // Closing first leaves key null after a deleting section, so a value line below one is
      // refused.
      closeKey();
      size_t close = line.rfind(']');
      if (close == std::string::npos || close < first) return fail(n, "a key section needs its closing ]", ERROR_BAD_FORMAT);
      std::string name = line.substr(first + 1, close - first - 1);
      bool remove = !name.empty() && name[0] == '-';
      if (remove) name.erase(0, 1);
      std::u16string path = ToU16(name), sub;
      HKEY root = nullptr;
      if (base) {
        // If the first section is HKLM\A, then HKLM\A\B gives sub B and HKLM\A gives an empty sub,
        // meaning base itself. HKLM\AB shares the prefix but is refused, as a backslash must
        // follow it.
        if (top.empty()) top = FoldName(path);
        std::u16string folded = FoldName(path);
        if (folded.compare(0, top.size(), top) != 0 || (folded.size() > top.size() && folded[top.size()] != u'\\')) {
          return fail(n, "the key lies outside the saved tree: " + name, ERROR_BAD_FORMAT);
        }
        root = base;
        sub = path.substr(std::min(path.size(), top.size() + 1));
      } else if (!SplitRegPath(path, root, sub)) {
        return fail(n, "unknown root key: " + name, ERROR_BADKEY);
      }
      if (remove) {
        if (sub.empty()) return fail(n, "a root key cannot be deleted", ERROR_ACCESS_DENIED);
        LSTATUS e = RegDeleteTreeW(root, sub.c_str());
        // A key that is already gone counts as deleted.
        if (e && e != ERROR_FILE_NOT_FOUND) return fail(n, "cannot delete " + name, e);
        continue;
      }
      if (LSTATUS e = RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)) {
        return fail(n, "cannot create " + name + (RegistryErrorText().empty() ? "" : " (" + RegistryErrorText() + ")"), e);
      }
      continue;
    }
    if (!key) return fail(n, "a value before any key section", ERROR_BAD_FORMAT);
    size_t p = first;
    std::string name;
    if (line[p] == '@') {
      ++p;
    } else if (!ParseQuoted(line, p, name)) {
      return fail(n, "a value name must be quoted", ERROR_BAD_FORMAT);
    }
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    if (p >= line.size() || line[p] != '=') return fail(n, "= expected after the value name", ERROR_BAD_FORMAT);
    ++p;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    std::string rest = line.substr(p);
    std::u16string wname = ToU16(name);
    LSTATUS e = ERROR_SUCCESS;
    // A text value of - comes in quotes and takes the next branch. Deleting an absent value is no
    // error.
    if (rest == "-") {
      e = RegDeleteValueW(key, wname.c_str());
      if (e == ERROR_FILE_NOT_FOUND) e = ERROR_SUCCESS;
    } else if (!rest.empty() && rest[0] == '"') {
      size_t q = 0;
      std::string value;
      if (!ParseQuoted(rest, q, value) || rest.find_first_not_of(" \t", q) != std::string::npos) {
        return fail(n, "a string value must be one quoted text", ERROR_BAD_FORMAT);
      }
      std::vector<BYTE> data = Utf16Z(ToU16(value));
      e = RegSetValueExW(key, wname.c_str(), 0, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
    } else if (rest.rfind("dword:", 0) == 0) {
      std::string digits = rest.substr(6);
      // Checking first keeps stoul from throwing and the result within 32 bits; dword:a gives 10.
      if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return fail(n, "dword: needs up to 8 hexadecimal digits", ERROR_BAD_FORMAT);
      }
      DWORD v = static_cast<DWORD>(std::stoul(digits, nullptr, 16));
      e = RegSetValueExW(key, wname.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    } else if (rest.rfind("hex", 0) == 0) {
      DWORD type = REG_BINARY;
      size_t colon = rest.find(':');
      if (colon == std::string::npos) return fail(n, "hex value without ':'", ERROR_BAD_FORMAT);
      std::string kind = rest.substr(3, colon - 3);
      if (!kind.empty()) {
        // The first non-digit after the opening bracket must be the closing one: "(b)" stops at
        // index 2 and gives type 11, while "()" is too short.
        if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')' ||
            kind.find_first_not_of("0123456789abcdefABCDEF", 1) != kind.size() - 1) {
          return fail(n, "hex(type) expected", ERROR_BAD_FORMAT);
        }
        type = static_cast<DWORD>(std::stoul(kind.substr(1, kind.size() - 2), nullptr, 16));
      }
      std::vector<BYTE> data;
      if (!ParseHex(std::string_view(rest).substr(colon + 1), data)) return fail(n, "bad hex bytes", ERROR_BAD_FORMAT);
      e = RegSetValueExW(key, wname.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
    } else {
      return fail(n, "unknown value form: " + rest, ERROR_BAD_FORMAT);
    }
    if (e) return fail(n, "cannot write the value \"" + name + "\"", e);
  }
  closeKey();
  return ERROR_SUCCESS;
}

}  // namespace zy
