/*
 * Reads a text catalogue of messages and expands message texts with their inserts. Load reads the
 * file with a size limit and hands it to Parse, which checks it line by line and returns either a
 * complete catalogue or null with an error code and an optional reason. Find then picks a text by
 * id with a fallback between languages, and QeFormatMessageText, which needs no catalogue,
 * replaces the percent sequences. The helpers above them handle numbers, escapes and the
 * printf-like forms of an insert.
 */
#include "common/qemessagefile.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/base/text.h"

namespace {

constexpr size_t kMaxFileBytes = 16u << 20;

// Accepts decimal or "0x" hexadecimal with no sign or blanks: "0x1F" gives 31, a bare "0x" fails.
// `out` is written on success alone.
bool ParseNumber(std::string_view s, DWORD& out) {
  if (s.empty()) return false;
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * base + d;
    // Checked after each digit, so `v` is below 2^32 before the next multiplication and the 64-bit
    // value cannot wrap.
    if (v > 0xFFFFFFFFu) return false;
  }
  out = static_cast<DWORD>(v);
  return true;
}

// The escapes of a message line: \n a line break, \t a tab, \\ a backslash.
bool Unescape(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    // A backslash as the last character has nothing to escape and makes the line invalid; `out`
    // then holds a partial text.
    if (++i == in.size()) return false;
    switch (in[i]) {
      case 'n': out += "\r\n"; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      default: return false;
    }
  }
  return true;
}

bool Fail(DWORD code, DWORD& error, std::string* reason, std::string why) {
  error = code;
  if (reason) *reason = std::move(why);
  return false;
}

void AppendPadded(std::u16string& out, std::u16string_view s, bool left, size_t width, size_t precision) {
  // Precision cuts first, then width pads with blanks and never cuts: "abc" with width 5 and
  // precision 2 becomes three blanks and "ab".
  if (s.size() > precision) s = s.substr(0, precision);
  size_t pad = width > s.size() ? width - s.size() : 0;
  if (!left) out.append(pad, u' ');
  out.append(s);
  if (left) out.append(pad, u' ');
}

// A text form of an insert ("s", "-20s", ".5ls"); false for any other form.
bool TextForm(std::u16string_view form, bool& left, size_t& width, size_t& precision) {
  left = false;
  width = 0;
  precision = SIZE_MAX;
  size_t i = 0;
  // Of the flags just '-' has an effect; the others are skipped, so "020s" means width 20 padded
  // with blanks.
  while (i < form.size() && (form[i] == u'-' || form[i] == u'+' || form[i] == u' ' || form[i] == u'#' ||
                             form[i] == u'0')) {
    if (form[i] == u'-') left = true;
    ++i;
  }
  // Takes at most four digits, which bounds the value at 9999. A fifth digit is left for the
  // conversion, which then matches nothing, and the form is refused.
  auto digits = [&](size_t& v) {
    size_t start = i;
    v = 0;
    while (i < form.size() && form[i] >= u'0' && form[i] <= u'9' && i - start < 4) v = v * 10 + (form[i++] - u'0');
    return i > start;
  };
  digits(width);
  if (i < form.size() && form[i] == u'.') {
    ++i;
    // A dot without digits means precision 0, which prints none of the text, as in printf.
    if (!digits(precision)) precision = 0;
  }
  std::u16string_view conv = form.substr(i);
  return conv == u"s" || conv == u"S" || conv == u"ls" || conv == u"ws" || conv == u"hs" || conv == u"lS" ||
         conv == u"hS";
}

}  // namespace

std::unique_ptr<CQeMessageCatalogue> CQeMessageCatalogue::Load(const std::string& path, DWORD& error,
                                                               std::string* reason) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = ERROR_FILE_NOT_FOUND;
    if (reason) *reason = "cannot open " + path;
    return nullptr;
  }
  std::string text;
  char chunk[65536];
  // The last short chunk makes read fail but still leaves a count, so the second condition keeps
  // those bytes. The size check inside the loop stops an oversized file before it is read whole.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) {
      Fail(ERROR_BAD_FORMAT, error, reason, "larger than 16 MiB");
      return nullptr;
    }
  }
  return Parse(text, error, reason);
}

std::unique_ptr<CQeMessageCatalogue> CQeMessageCatalogue::Parse(std::string_view text, DWORD& error,
                                                                std::string* reason) {
  error = ERROR_SUCCESS;
  // Repeated here because Parse can be given text that did not come through Load.
  if (text.size() > kMaxFileBytes) {
    Fail(ERROR_BAD_FORMAT, error, reason, "larger than 16 MiB");
    return nullptr;
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::unique_ptr<CQeMessageCatalogue> cat(new CQeMessageCatalogue);
  bool header = false, ended = false, haveLanguage = false;
  DWORD language = 0;
  size_t lineNo = 0, pos = 0;
  std::string unescaped;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    bool lastLine = end == std::string_view::npos;
    std::string_view line = text.substr(pos, lastLine ? std::string_view::npos : end - pos);
    pos = lastLine ? text.size() : end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto bad = [&](const std::string& why) {
      Fail(ERROR_BAD_FORMAT, error, reason, "line " + std::to_string(lineNo) + ": " + why);
      return nullptr;
    };
    if (!header) {
      // The header must be the very first line; not even a blank or comment line may precede it.
      if (line != "ZY-MESSAGES 1") return bad("not a message catalogue");
      header = true;
      continue;
    }
    if (ended) {
      if (line.find_first_not_of(" \t") != std::string_view::npos) return bad("text after END");
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    if (line == "END") {
      ended = true;
      continue;
    }
    size_t space = line.find(' ');
    std::string_view head = line.substr(0, space);
    // The text is everything after the first blank, further blanks included. An id with nothing
    // after it is a valid empty message.
    std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (head == "LANGUAGE") {
      if (!ParseNumber(rest, language) || language > 0xFFFF) return bad("bad language");
      haveLanguage = true;
      // The list keeps languages in order of first appearance, which Find uses as its order of
      // preference. A language may be opened again later in the file without being listed twice.
      bool known = false;
      for (DWORD l : cat->languages_) known = known || l == language;
      if (!known) cat->languages_.push_back(language);
      continue;
    }
    DWORD id = 0;
    if (!ParseNumber(head, id)) return bad("expected a message id");
    if (!haveLanguage) return bad("message before LANGUAGE");
    if (!Unescape(rest, unescaped)) return bad("bad escape");
    std::u16string wide;
    if (!zy::Utf8ToUtf16(unescaped, wide)) return bad("not UTF-8");
    // The key is language and id together, so one id may appear under several languages but just
    // once in each.
    if (!cat->texts_.emplace(std::make_pair(language, id), std::move(wide)).second) {
      return bad("message " + std::to_string(id) + " twice");
    }
  }
  if (!header) {
    Fail(ERROR_BAD_FORMAT, error, reason, "empty file");
    return nullptr;
  }
  // END is the proof that the file is complete; a file cut off between two lines would otherwise
  // pass as a smaller catalogue. It gets its own error code for that reason.
  if (!ended) {
    Fail(ERROR_HANDLE_EOF, error, reason, "the file ends before END");
    return nullptr;
  }
  return cat;
}

// Tries the exact language, then one with the same primary language, then the listed languages in
// file order; the default language starts at that last step. The pointer refers into the catalogue
// and must not outlive it.
const std::u16string* CQeMessageCatalogue::Find(DWORD id, DWORD language) const {
  auto at = [&](DWORD lang) -> const std::u16string* {
    auto it = texts_.find({lang, id});
    return it == texts_.end() ? nullptr : &it->second;
  };
  if (language != kQeDefaultLanguage) {
    if (const auto* t = at(language)) return t;
    for (DWORD l : languages_) {
      // The low 10 bits are the primary language: 0x0409 and 0x0809 both give 0x009, so either can
      // stand in for the other.
      if ((l & 0x3FF) == (language & 0x3FF)) {
        if (const auto* t = at(l)) return t;
      }
    }
  }
  for (DWORD l : languages_) {
    if (const auto* t = at(l)) return t;
  }
  return nullptr;
}

size_t CQeMessageCatalogue::MessageCount() const { return texts_.size(); }

// Makes a single pass over the text, so percent signs inside an inserted string are not expanded
// again. `strings` needs at least `count` entries.
std::u16string QeFormatMessageText(std::u16string_view text, const WCHAR* const* strings, DWORD count,
                                   bool ignoreInserts, DWORD maxWidth, DWORD* highestInsert) {
  std::u16string out;
  if (highestInsert) *highestInsert = 0;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      // A regular line break: kept, or a blank under the width flag (none at the very end).
      size_t next = i + 1;
      if (c == u'\r' && next < text.size() && text[next] == u'\n') ++next;
      // `maxWidth` serves as a flag: any value but 0 turns line breaks into blanks, and no
      // wrapping to that width takes place.
      if (maxWidth == 0) out.append(text.substr(i, next - i));
      else if (next < text.size()) out += u' ';
      i = next;
      continue;
    }
    if (c != u'%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 == text.size()) {
      out += u'%';
      break;
    }
    char16_t k = text[i + 1];
    if (k >= u'1' && k <= u'9') {
      size_t start = i;
      size_t j = i + 1;
      DWORD n = static_cast<DWORD>(k - u'0');
      ++j;
      // An insert number has at most two digits: "%123" is insert 12 followed by the character 3.
      if (j < text.size() && text[j] >= u'0' && text[j] <= u'9') n = n * 10 + (text[j++] - u'0');
      // Recorded before the checks below, so the caller learns of an insert beyond `count`, or one
      // left in place by `ignoreInserts`.
      if (highestInsert && n > *highestInsert) *highestInsert = n;
      std::u16string_view form = u"s";
      if (j < text.size() && text[j] == u'!') {
        size_t close = text.find(u'!', j + 1);
        // Without a closing '!' the form stays "s" and the '!' is copied as ordinary text.
        if (close != std::u16string_view::npos) {
          form = text.substr(j + 1, close - j - 1);
          j = close + 1;
        }
      }
      bool left = false;
      size_t width = 0, precision = SIZE_MAX;
      // With two strings "%3!5s!" stays in the output whole, form included; a numeric form such as
      // "%1!d!" does too, because the inserts are all strings.
      if (ignoreInserts || n > count || strings == nullptr || !TextForm(form, left, width, precision)) {
        out.append(text.substr(start, j - start));  // left as it stands
      } else {
        // A null string prints as empty text, still padded to the width.
        const WCHAR* s = strings[n - 1];
        AppendPadded(out, s ? std::u16string_view(s) : std::u16string_view(), left, width, precision);
      }
      i = j;
      continue;
    }
    i += 2;
    switch (k) {
      // "%0" ends the message at once: whatever follows is dropped, a trailing line break
      // included.
      case u'0': return out;  // inserts after it are not named
      case u'n': out += u"\r\n"; break;
      case u'r': out += u'\r'; break;
      case u't': out += u'\t'; break;
      case u'b': out += u' '; break;
      default: out += k; break;  // %% %. %! "% " and any other character stand for themselves
    }
  }
  return out;
}
