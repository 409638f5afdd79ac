#include "mailstore/zymal_address_list.h"

#include "mailstore/zymal_unfold.h"
#include "platform/base/wcase.h"

namespace zy::mal {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// RFC 5322 atext; a character beyond ASCII counts too (a name or a domain beyond ASCII is read as
// written, and the envelope check decides what a server takes).
bool IsAtext(char16_t c) {
  if (c > 0x7F) return true;
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
  return std::u16string_view(u"!#$%&'*+-/=?^_`{|}~").find(c) != std::u16string_view::npos;
}

std::u16string Trim(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::u16string(s.substr(b, e - b));
}

struct Token {
  enum Kind { kAtom, kQuoted, kLiteral, kSpecial } kind;
  std::u16string raw;    // as written (a quoted string with its quotes)
  std::u16string value;  // a quoted string unquoted
  bool spaced = false;   // a blank or a comment stands before it
};

// The tokens of one piece, comments left out (the first one's text kept); false with `why` when a
// quote, comment or domain literal is never closed or a ")" closes nothing.
bool Tokenize(std::u16string_view s, std::vector<Token>& tokens, std::u16string& firstComment, const char16_t*& why) {
  bool commentSeen = false;
  bool spaced = false;
  for (size_t i = 0; i < s.size();) {
    const char16_t c = s[i];
    const size_t before = tokens.size();
    if (IsBlank(c)) {
      ++i;
      spaced = true;
    } else if (c == u'(') {
      spaced = true;
      std::u16string text;
      int depth = 1;
      for (++i; i < s.size() && depth > 0; ++i) {
        if (s[i] == u'\\' && i + 1 < s.size()) {
          text += s[++i];
          continue;
        }
        depth += s[i] == u'(' ? 1 : s[i] == u')' ? -1 : 0;
        if (depth > 0) text += s[i];
      }
      if (depth > 0) {
        why = u"a comment never closed";
        return false;
      }
      if (!commentSeen) firstComment = Trim(text);
      commentSeen = true;
    } else if (c == u'"') {
      Token t{Token::kQuoted, u"\"", u""};
      bool closed = false;
      for (++i; i < s.size(); ++i) {
        if (s[i] == u'\\' && i + 1 < s.size()) {
          t.raw += s[i];
          t.raw += s[i + 1];
          t.value += s[++i];
        } else if (s[i] == u'"') {
          closed = true;
          ++i;
          break;
        } else {
          t.raw += s[i];
          t.value += s[i];
        }
      }
      if (!closed) {
        why = u"a quote never closed";
        return false;
      }
      t.raw += u'"';
      tokens.push_back(std::move(t));
    } else if (c == u'[') {
      const size_t close = s.find(u']', i);
      if (close == std::u16string_view::npos) {
        why = u"a domain literal never closed";
        return false;
      }
      std::u16string literal = u"[";
      for (char16_t d : s.substr(i + 1, close - i - 1)) {
        // What the list's cutting reads as its own marks is none of a literal (an address literal
        // holds digits, dots, colons and a tag).
        if (std::u16string_view(u"<>\"(),;[\\").find(d) != std::u16string_view::npos) {
          why = u"a domain literal that holds what none may";
          return false;
        }
        if (!IsBlank(d)) literal += d;
      }
      literal += u']';
      tokens.push_back({Token::kLiteral, literal, literal});
      i = close + 1;
    } else if (IsAtext(c)) {
      size_t e = i;
      while (e < s.size() && IsAtext(s[e])) ++e;
      std::u16string atom(s.substr(i, e - i));
      tokens.push_back({Token::kAtom, atom, atom});
      i = e;
    } else if (c == u')') {
      why = u"a \")\" that closes no comment";
      return false;
    } else {
      tokens.push_back({Token::kSpecial, std::u16string(1, c), std::u16string(1, c)});
      ++i;
    }
    if (tokens.size() > before) {
      tokens.back().spaced = spaced;
      spaced = false;
    }
  }
  return true;
}

bool IsSpecial(const std::vector<Token>& t, size_t i, char16_t c) {
  return i < t.size() && t[i].kind == Token::kSpecial && t[i].raw[0] == c;
}
bool IsWord(const std::vector<Token>& t, size_t i) {
  return i < t.size() && (t[i].kind == Token::kAtom || t[i].kind == Token::kQuoted);
}

// domain = atom *("." atom) / domain-literal, from t[i]; `i` moves past it.
bool ReadDomain(const std::vector<Token>& t, size_t& i, std::u16string& domain) {
  domain.clear();
  if (i < t.size() && t[i].kind == Token::kLiteral) {
    domain = t[i++].raw;
    return true;
  }
  if (i >= t.size() || t[i].kind != Token::kAtom) return false;
  domain = t[i++].raw;
  while (IsSpecial(t, i, u'.')) {
    if (i + 1 >= t.size() || t[i + 1].kind != Token::kAtom) return false;
    domain += u"." + t[i + 1].raw;
    i += 2;
  }
  return true;
}

// addr-spec = local-part ["@" domain] with local-part = word *("." word); `i` moves past it.
bool ReadAddrSpec(const std::vector<Token>& t, size_t& i, ListMailbox& m) {
  if (!IsWord(t, i)) return false;
  m.local = t[i++].raw;
  while (IsSpecial(t, i, u'.')) {
    if (!IsWord(t, i + 1)) return false;
    m.local += u"." + t[i + 1].raw;
    i += 2;
  }
  if (!IsSpecial(t, i, u'@')) return true;
  ++i;
  return ReadDomain(t, i, m.domain);
}

// One piece as a mailbox; false with `why` when it is none.
bool ReadMailbox(std::u16string_view piece, ListMailbox& m, const char16_t*& why) {
  std::vector<Token> t;
  std::u16string comment;
  if (!Tokenize(piece, t, comment, why)) return false;
  size_t lt = 0;
  while (lt < t.size() && !IsSpecial(t, lt, u'<')) ++lt;
  if (lt == t.size()) {
    size_t i = 0;
    if (!ReadAddrSpec(t, i, m) || i != t.size()) {
      why = u"words where an address belongs";
      return false;
    }
    m.display = comment;
    return true;
  }
  // phrase = 1*word, with the obsolete "." between words
  for (size_t i = 0; i < lt; ++i) {
    if (!IsWord(t, i) && !IsSpecial(t, i, u'.')) {
      why = u"a display name that is no phrase";
      return false;
    }
    if (t[i].kind == Token::kSpecial) {
      m.display += u".";
      continue;
    }
    // Words are joined by one blank; after a "." only where one was written ("J. R. Doe", but an
    // encoded word such as "=?ISO-8859-1?Q?J.=FC?=" stays whole).
    if (!m.display.empty() && (!IsSpecial(t, i - 1, u'.') || t[i].spaced)) m.display += u' ';
    m.display += t[i].value;
  }
  m.quotedDisplay = lt == 1 && t[0].kind == Token::kQuoted;
  m.angle = true;
  size_t i = lt + 1;
  // obs-route = obs-domain-list ":"; the list's empty elements are allowed
  if (IsSpecial(t, i, u'@') || IsSpecial(t, i, u',')) {
    for (;;) {
      if (IsSpecial(t, i, u',')) {
        ++i;
        continue;
      }
      if (!IsSpecial(t, i, u'@')) break;
      ++i;
      std::u16string hop;
      if (!ReadDomain(t, i, hop)) {
        why = u"a route that names no relay";
        return false;
      }
    }
    if (!IsSpecial(t, i, u':')) {
      why = u"a route that names no address";
      return false;
    }
    ++i;
    if (IsSpecial(t, i, u'>')) {
      why = u"a route that names no address";
      return false;
    }
  }
  if (IsSpecial(t, i, u'>')) {
    why = u"angle brackets that hold no address";
    return false;
  }
  if (!ReadAddrSpec(t, i, m) || !IsSpecial(t, i, u'>') || i + 1 != t.size()) {
    why = u"words where an address belongs";
    return false;
  }
  return true;
}

// Pieces never closed, each read to the end of the text before the reader goes back to the "," after
// its opener: beyond these, a list made of such openers would be read to its end once for each.
constexpr int kMaxUnclosedPieces = 32;

}  // namespace

std::vector<ListPiece> ReadAddressList(std::u16string_view input) {
  // Line ends become nothing where they fold a line and a blank elsewhere.
  const std::u16string text = UnfoldHeader(input, OtherLineEnds::kBlank);
  std::vector<ListPiece> out;
  std::u16string group;
  bool inGroup = false;
  size_t start = 0;
  auto add = [&](size_t end) {
    const std::u16string piece = Trim(std::u16string_view(text).substr(start, end - start));
    if (piece.empty()) return;
    ListPiece p;
    p.text = piece;
    p.readable = ReadMailbox(piece, p.mailbox, p.why);
    if (p.readable) p.mailbox.group = inGroup ? group : std::u16string();
    else p.mailbox = ListMailbox();
    out.push_back(std::move(p));
  };
  bool quoted = false;
  int comment = 0, angle = 0;
  size_t opener = 0;  // where the outermost open quote, comment or bracket began
  int unclosed = 0;
  // Past kMaxUnclosedPieces the rest is cut at every "," and ";" outside quoted strings (each piece
  // still read whole); a ";" still ends a group. A quote found never closed there is the last one
  // looked for: from any later quote the search would run to the same end.
  bool plain = false;
  bool quoteNeverClosed = false;
  // A ":" of this piece was found to name no group; what follows it in the piece makes the name no
  // better, so no later ":" of the piece is tried (each try reads the piece from its start).
  bool noGroup = false;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size()) {
      if (!quoted && comment == 0 && angle == 0) {
        add(i);
        break;
      }
      plain = ++unclosed >= kMaxUnclosedPieces;
      noGroup = false;
      // Never closed: the piece reaches to the next "," after its opener, and the list goes on there.
      size_t end = text.find(u',', opener);
      if (end == std::u16string::npos) end = text.size();
      ListPiece p;
      p.text = Trim(std::u16string_view(text).substr(start, end - start));
      p.why = quoted ? u"a quote never closed" : comment > 0 ? u"a comment never closed" : u"an angle bracket never closed";
      out.push_back(std::move(p));
      quoted = false;
      comment = angle = 0;
      start = end + 1;
      i = end;  // the loop's step moves past the ","
      if (end >= text.size()) break;
      continue;
    }
    const char16_t c = text[i];
    if (plain) {
      if (c == u'"' && !quoteNeverClosed) {
        size_t close = i + 1;
        while (close < text.size() && text[close] != u'"') close += text[close] == u'\\' ? 2 : 1;
        if (close < text.size()) i = close;
        else quoteNeverClosed = true;
      } else if (c == u',' || c == u';') {
        add(i);
        start = i + 1;
        if (c == u';') inGroup = false;
      }
      continue;
    }
    const bool outside = !quoted && comment == 0 && angle == 0;
    if ((quoted || comment > 0) && c == u'\\' && i + 1 < text.size()) {
      ++i;
      continue;
    }
    if (quoted) {
      quoted = c != u'"';
      continue;
    }
    if (comment > 0) {
      comment += c == u'(' ? 1 : c == u')' ? -1 : 0;
      continue;
    }
    if (c == u'"' || c == u'(') {
      if (outside) opener = i;
      if (c == u'"') quoted = true;
      else comment = 1;
      continue;
    }
    if (angle > 0) {
      angle += c == u'<' ? 1 : c == u'>' ? -1 : 0;
      continue;
    }
    if (c == u'<') {
      opener = i;
      angle = 1;
      continue;
    }
    if (c == u':' && !inGroup && !noGroup) {
      // A group's name is a phrase: a ":" after an "@" is no group's (an obsolete route written bare).
      const std::u16string name = Trim(std::u16string_view(text).substr(start, i - start));
      std::vector<Token> t;
      std::u16string ignored;
      const char16_t* why = u"";
      if (name.find(u'@') != std::u16string::npos || !Tokenize(name, t, ignored, why)) {
        noGroup = true;
        continue;
      }
      group.clear();
      for (const Token& tok : t) group += (group.empty() ? u"" : u" ") + tok.value;
      inGroup = true;
      start = i + 1;
      continue;
    }
    if (c == u',' || c == u';') {
      add(i);
      start = i + 1;
      noGroup = false;
      if (c == u';') inGroup = false;
    }
  }
  return out;
}

MailboxText ReadMailboxText(std::u16string_view text) {
  MailboxText out;
  const std::vector<ListPiece> pieces = ReadAddressList(text);
  if (pieces.size() == 1 && pieces.front().readable && pieces.front().mailbox.group.empty() &&
      (pieces.front().mailbox.angle || !pieces.front().mailbox.domain.empty())) {
    const ListMailbox& m = pieces.front().mailbox;
    out.kind = m.angle ? MailboxText::kNamed : MailboxText::kAddress;
    out.display = m.display;
    out.address = m.Address();
    return out;
  }
  // The first "<" outside quoted strings. A quoted string is a name, whatever it holds: a "<" in it
  // never starts the address. A quote never closed is no quoted string, nor is any quote after it.
  size_t open = std::u16string_view::npos;
  bool quotedAngle = false;  // a "<" stood inside a quoted string before `open`
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'<') {
      open = i;
      break;
    }
    if (text[i] != u'"') continue;
    size_t close = i + 1;
    bool angle = false;
    while (close < text.size() && text[close] != u'"') {
      angle = angle || text[close] == u'<';
      close += text[close] == u'\\' && close + 1 < text.size() ? 2 : 1;
    }
    if (close >= text.size()) {
      open = text.find(u'<', i + 1);
      break;
    }
    quotedAngle = quotedAngle || angle;
    i = close;
  }
  if (open == std::u16string_view::npos && !quotedAngle) {
    out.address.assign(text);
    return out;
  }
  size_t begin = 0, end = open == std::u16string_view::npos ? text.size() : open;
  while (begin < end && zy::IsSpace(text[begin])) ++begin;
  while (end > begin && zy::IsSpace(text[end - 1])) --end;
  std::u16string_view name = text.substr(begin, end - begin);
  if (!name.empty() && name.front() == u'"') name.remove_prefix(1);
  if (!name.empty() && name.back() == u'"') name.remove_suffix(1);
  out.display.assign(name);
  const size_t close = text.rfind(u'>');
  // A text whose every "<" is a name's gives no address, as one without any ">".
  if (open == std::u16string_view::npos || close == std::u16string_view::npos) {
    out.kind = MailboxText::kNameAlone;
    return out;
  }
  out.kind = MailboxText::kNamed;
  out.address.assign(close > open ? text.substr(open + 1, close - open - 1) : text.substr(open + 1));
  return out;
}

bool IsOneAddress(std::u16string_view address, ListMailbox& mailbox) {
  if (address.empty()) return false;
  std::u16string bracketed = u"<";
  bracketed += address;
  bracketed += u'>';
  const std::vector<ListPiece> pieces = ReadAddressList(bracketed);
  if (pieces.size() != 1 || !pieces.front().readable || !pieces.front().mailbox.group.empty()) return false;
  // Written as read: no comment, blank, route or fold of its own.
  if (pieces.front().mailbox.Address() != address) return false;
  mailbox = pieces.front().mailbox;
  return true;
}

std::u16string WriteDisplayName(const std::u16string& display, bool quoted) {
  bool plain = !quoted && !display.empty() && display.front() != u' ' && display.back() != u' ';
  // Words of atext with one blank between them (the ends are no blanks, checked above).
  for (size_t i = 0; plain && i < display.size(); ++i)
    plain = IsAtext(display[i]) || (display[i] == u' ' && display[i + 1] != u' ');
  if (plain) return display;
  std::u16string out = u"\"";
  for (char16_t c : display) {
    if (c == u'\r' || c == u'\n') continue;
    if (c == u'"' || c == u'\\') out += u'\\';
    out += c;
  }
  return out + u"\"";
}

std::u16string WriteMailbox(const ListMailbox& m) {
  if (m.display.empty()) return m.Address();
  return WriteDisplayName(m.display, m.quotedDisplay) + u" <" + m.Address() + u">";
}

std::u16string WriteAddressList(const std::vector<ListMailbox>& mailboxes) {
  std::u16string out;
  for (size_t i = 0; i < mailboxes.size(); ++i) {
    const std::u16string& group = mailboxes[i].group;
    const bool opens = !group.empty() && (i == 0 || mailboxes[i - 1].group != group);
    const bool closes = !group.empty() && (i + 1 == mailboxes.size() || mailboxes[i + 1].group != group);
    if (i > 0) out += u", ";
    if (opens) out += WriteDisplayName(group) + u": ";
    out += WriteMailbox(mailboxes[i]);
    if (closes) out += u";";
  }
  return out;
}

}  // namespace zy::mal
