#include "messaging/imap/zyjovimapguard.h"

#include <cctype>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace zy::jov::imap {
namespace {

// The padding: NULs, then closing parentheses (more than any accepted nesting, so that every list of
// an accepted line the toolkit is still in finds its end there), a double quote, the parentheses and
// the double quote again (a quoted string it runs into ends, and the lists around it still close), and
// NULs.
constexpr size_t kPaddingCloses = static_cast<size_t>(kMaxNesting) + 16;
constexpr size_t kPaddingBlock = kPaddingCloses + 1;
constexpr size_t kPaddingSize = 8 + 2 * kPaddingBlock + 8;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && EqualNoCase(text.substr(text.size() - end.size()), end);
}

// The section of message text an item name of FETCH data, or an item of a FETCH command, names, in
// upper case after a letter for its kind: "B" and the section of BODY[...] (BODY.PEEK[...] in a
// command; RFC822 is "B", RFC822.HEADER "BHEADER", RFC822.TEXT "BTEXT"), "N" and that of BINARY[...];
// a header field list stands as its keyword ("B1.HEADER.FIELDS"), and a partial fetch's origin
// ("<0>", "<0.100>") is no part of it. Empty for an item that holds no message text (RFC822.SIZE).
std::string SectionKey(std::string_view name) {
  if (EqualNoCase(name, "RFC822")) return "B";
  if (EqualNoCase(name, "RFC822.HEADER")) return "BHEADER";
  if (EqualNoCase(name, "RFC822.TEXT")) return "BTEXT";
  const size_t open = name.find('[');
  if (open == std::string_view::npos) return {};
  std::string_view word = name.substr(0, open);
  if (EndsWithNoCase(word, ".PEEK")) word.remove_suffix(5);
  std::string key;
  if (EqualNoCase(word, "BODY")) key = "B";
  else if (EqualNoCase(word, "BINARY")) key = "N";
  else return {};
  const size_t close = name.find(']', open);
  std::string_view section = name.substr(open + 1, (close == std::string_view::npos ? name.size() : close) - open - 1);
  section = section.substr(0, section.find_first_of(" ("));
  for (char c : section) key += Upper(c);
  return key;
}

// What a literal of an item of that section is (ZYIMAP_LITERAL_*).
int LiteralKind(const std::string& key) {
  if (key.empty()) return ZYIMAP_LITERAL_OTHER;
  if (key[0] == 'N') return ZYIMAP_LITERAL_BINARY;
  if (key.find("HEADER") != std::string::npos || EndsWithNoCase(key, "MIME")) return ZYIMAP_LITERAL_HEADER;
  return ZYIMAP_LITERAL_BODY;
}

// The key of a FETCH item, of the answer or of the command, for what was asked: a section's
// (SectionKey), with "<>" after it when a partial fetch's origin follows ("BODY[1]<0>": a part of the
// section is no answer to a fetch of all of it); the name in upper case for any other item, BODY
// (without a section) as BODYSTRUCTURE, the structure either gives. The command's BODY.PEEK[...] is
// the answer's BODY[...].
std::string ItemKey(std::string_view name) {
  std::string key = SectionKey(name);
  if (!key.empty()) {
    const size_t close = name.find(']');
    if (close != std::string_view::npos && name.find('<', close) != std::string_view::npos) key += "<>";
    return key;
  }
  for (char c : name) key += Upper(c);
  if (key == "BODY") key = "BODYSTRUCTURE";
  return key;
}

// The ranges of a sequence set ("1,4:6,9:*"; "*" the largest number); empty when it is none.
std::vector<std::pair<uint64_t, uint64_t>> SequenceSet(std::string_view set) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  auto number = [](std::string_view text, uint64_t& out) {
    if (text == "*") {
      out = UINT64_MAX;
      return true;
    }
    if (text.empty() || text.size() > 19) return false;
    out = 0;
    for (char c : text) {
      if (!IsDigit(c)) return false;
      out = out * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
  };
  while (!set.empty()) {
    const size_t comma = set.find(',');
    const std::string_view one = set.substr(0, comma);
    set = comma == std::string_view::npos ? std::string_view() : set.substr(comma + 1);
    const size_t colon = one.find(':');
    uint64_t low = 0, high = 0;
    if (!number(one.substr(0, colon), low) ||
        !number(colon == std::string_view::npos ? one : one.substr(colon + 1), high))
      return {};
    ranges.emplace_back(std::min(low, high), std::max(low, high));
  }
  return ranges;
}

// Whether the section of an item name ("BODY[1.2.MIME]<0>") is of the protocol's form: the toolkit's
// parse of a section reads past a malformed one ("BODY[1.1*]"). A name without brackets passes.
bool SectionIsWellFormed(std::string_view name) {
  const size_t open = name.find('[');
  if (open == std::string_view::npos) return true;
  const size_t close = name.rfind(']');
  if (close == std::string_view::npos || close < open) return false;
  std::string_view origin = name.substr(close + 1);
  if (!origin.empty()) {  // "<" number ">"
    if (origin.size() < 3 || origin.front() != '<' || origin.back() != '>') return false;
    for (char c : origin.substr(1, origin.size() - 2))
      if (!IsDigit(c)) return false;
  }
  std::string_view section = name.substr(open + 1, close - open - 1);
  bool part = false;
  while (!section.empty() && IsDigit(section.front())) {  // nz-number *("." nz-number)
    if (section.front() == '0') return false;
    size_t digits = 0;
    while (digits < section.size() && IsDigit(section[digits])) ++digits;
    section.remove_prefix(digits);
    part = true;
    if (section.empty()) return true;
    if (section.front() != '.') return false;
    section.remove_prefix(1);
    if (section.empty()) return false;
  }
  if (section.empty()) return !part;  // BODY[] is the whole message
  if (EqualNoCase(section, "HEADER") || EqualNoCase(section, "TEXT")) return true;
  if (EqualNoCase(section, "MIME")) return part;
  for (std::string_view fields : {std::string_view("HEADER.FIELDS.NOT "), std::string_view("HEADER.FIELDS ")}) {
    if (section.size() > fields.size() + 1 && EqualNoCase(section.substr(0, fields.size()), fields))
      return section[fields.size()] == '(' && section.back() == ')';
  }
  return false;
}

// The next word from `at`, as the toolkit splits a reply (strtok at blanks: runs of blanks are
// skipped); `at` then stands just after it.
std::string_view NextWord(std::string_view line, size_t& at) {
  while (at < line.size() && line[at] == ' ') ++at;
  const size_t start = at;
  while (at < line.size() && line[at] != ' ') ++at;
  return line.substr(start, at - start);
}

}  // namespace

const char* GuardErrorText(GuardError error) {
  switch (error) {
    case GuardError::kNone: return "accepted";
    case GuardError::kLiteralTooLarge: return "a literal larger than the library reads";
    case GuardError::kLiteralMisplaced: return "a literal that does not end its line";
    case GuardError::kTooDeep: return "lists nested deeper than the library reads";
    case GuardError::kUnbalanced: return "lists that are not closed, or closed more often than opened";
    case GuardError::kQuoteMisplaced: return "a quoted string inside another token";
    case GuardError::kUnterminatedQuote: return "a quoted string that does not end on its line";
    case GuardError::kNoDataList: return "FETCH or STORE data that is no list";
    case GuardError::kMissingValue: return "a FETCH or STORE item without its value";
    case GuardError::kLineBreak: return "a bare line break inside a line";
    case GuardError::kNoMessageWord: return "a message number without its data";
    case GuardError::kExpungeInCommand: return "an EXPUNGE while a FETCH, STORE or SEARCH by message number runs";
    case GuardError::kUnaskedMessageText: return "message text in FETCH data while no FETCH runs";
    case GuardError::kTooManyMessages: return "a message count larger than the library takes";
    case GuardError::kBadSection: return "a body section not of the protocol's form";
    case GuardError::kNoStatus: return "a tagged line without its status";
    case GuardError::kAfterDataList: return "FETCH or STORE data after its list";
  }
  return "refused";
}

namespace {

// Whether FETCH data holds a message's header or body text ("BODY[", "BINARY[", "RFC822", "RFC822.HEADER",
// "RFC822.TEXT"; not "RFC822.SIZE").
bool HoldsMessageText(std::string_view data) {
  std::string upper(data);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper.find("BODY[") != std::string::npos || upper.find("BINARY[") != std::string::npos) return true;
  for (size_t at = upper.find("RFC822"); at != std::string::npos; at = upper.find("RFC822", at + 1)) {
    if (upper.compare(at, 11, "RFC822.SIZE") != 0) return true;
  }
  return false;
}

}  // namespace

int ItemLiteralKind(std::string_view name) { return LiteralKind(SectionKey(name)); }

GuardError ResponseGuard::Line(std::string_view line) {
  const bool continues = Continues();
  announced_ = false;
  owed_ = 0;
  events_.clear();
  expungedAt_ = 0;
  // The toolkit cuts a reply's words and text at a line feed of its own accord, in any response.
  if (line.find_first_of("\r\n") != std::string_view::npos) {
    open_ = continues ? depth_ : 0;
    return GuardError::kLineBreak;
  }
  if (continues) {
    open_ = depth_;
    const GuardError error = Scan(line, 0);
    if (error == GuardError::kNone) open_ = depth_;
    return error;
  }

  depth_ = open_ = 0;
  checked_ = fetch_ = false;
  item_ = Item::kName;
  // The toolkit reads a response's words as a C string: what follows a NUL is not there for it.
  line = line.substr(0, line.find('\0'));
  size_t next = 0;
  const std::string_view tag = NextWord(line, next);
  if (tag != "*") {
    // Tagged, or a continuation request ("+"): the tag's own line ends its command. The toolkit
    // follows a tagged line's status word without looking whether there is one. A continuation
    // request its command did not ask for ends the command too: the toolkit reads it as the command's
    // BAD and sends its next one without waiting for the tagged line.
    if (tag == "+" && !commandTag_.empty() && !clientWaits_) {
      commandFailed_ = true;
      commandTag_.clear();
    }
    size_t after = next;
    if (tag != "+" && NextWord(line, after).empty()) return GuardError::kNoStatus;
    if (!commandTag_.empty() && EqualNoCase(tag, commandTag_)) {
      const std::string_view status = NextWord(line, next);
      // The toolkit takes any status but OK (NO, BAD, or a word of neither) as its command's failure.
      if (!EqualNoCase(status, "OK")) commandFailed_ = true;
      commandTag_.clear();
    }
    return GuardError::kNone;
  }
  std::string_view word = NextWord(line, next);
  if (!word.empty() && IsDigit(word[0])) {
    // "* <n> <word> ...": message data. The toolkit takes what follows the word as the data list.
    const bool number = word.find_first_not_of("0123456789") == std::string_view::npos;
    const std::string_view numberWord = word;
    word = NextWord(line, next);
    // The toolkit reads the word after a number (all digits) without looking whether there is one.
    if (number && word.empty()) return GuardError::kNoMessageWord;
    if (number && EqualNoCase(word, "FETCH")) {
      msgno_ = numberWord.size() > 19 ? UINT64_MAX : 0;
      for (char d : numberWord) msgno_ = msgno_ == UINT64_MAX ? msgno_ : msgno_ * 10 + static_cast<uint64_t>(d - '0');
      uid_ = 0;
      uidsDiffer_ = false;
    }
    if (number && EqualNoCase(word, "EXISTS")) {
      uint64_t count = 0;
      for (char d : line.substr(line.find_first_of("0123456789"))) {
        if (!IsDigit(d)) break;
        count = count * 10 + static_cast<uint64_t>(d - '0');
        if (count > limits_.maxExists) return GuardError::kTooManyMessages;
      }
    }
    const bool expunged = number && EqualNoCase(word, "EXPUNGED");
    if (byNumber_ && !commandTag_.empty() && (EqualNoCase(word, "EXPUNGE") || expunged))
      return GuardError::kExpungeInCommand;
    if (expunged) expungedAt_ = next - 1;
    fetch_ = EqualNoCase(word, "FETCH") || EqualNoCase(word, "STORE");
    if (fetch_ && (next + 1 >= line.size() || line[next] != ' ' || line[next + 1] != '('))
      return GuardError::kNoDataList;
    if (fetch_) listStart_ = next + 2;
    if (EqualNoCase(word, "FETCH") && !commandTag_.empty() && !fetching_ && HoldsMessageText(line.substr(next)))
      return GuardError::kUnaskedMessageText;
  } else if (EqualNoCase(word, "OK") || EqualNoCase(word, "NO") || EqualNoCase(word, "BAD") ||
             EqualNoCase(word, "BYE") || EqualNoCase(word, "PREAUTH")) {
    return GuardError::kNone;  // free text
  }
  checked_ = true;
  const GuardError error = Scan(line, next);
  if (error == GuardError::kNone) open_ = depth_;
  return error;
}

void ResponseGuard::Sent(std::string_view text) {
  // A command line that ends in a literal's size waits for the server's continuation request.
  const bool literal = EndsWithNoCase(text, "}\r\n");
  if (!commandTag_.empty()) {  // more of the running command (after a continuation request)
    if (!authenticates_) clientWaits_ = literal;
    return;
  }
  size_t next = 0;
  const std::string_view tag = NextWord(text, next);
  const std::string_view word = NextWord(text, next);
  if (tag.empty() || word.empty()) return;
  commandTag_.assign(tag);
  commandFailed_ = false;
  byNumber_ = EqualNoCase(word, "FETCH") || EqualNoCase(word, "STORE") || EqualNoCase(word, "SEARCH");
  askedByUid_ = EqualNoCase(word, "UID");
  fetching_ = EqualNoCase(word, "FETCH") || (askedByUid_ && EqualNoCase(NextWord(text, next), "FETCH"));
  authenticates_ = EqualNoCase(word, "AUTHENTICATE");
  clientWaits_ = authenticates_ || literal;
  askedSet_.clear();
  askedItems_.clear();
  if (!fetching_) return;
  fetchSent_ = true;
  askedSet_ = SequenceSet(NextWord(text, next));
  // The items: atoms, a section in brackets taken whole ("BODY.PEEK[HEADER.FIELDS (A B)]").
  for (size_t i = next; i < text.size();) {
    if (text[i] == ' ' || text[i] == '(' || text[i] == ')' || text[i] == '\r' || text[i] == '\n') {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != ')' && text[i] != '\r') {
      if (text[i] == '[') {
        const size_t close = text.find(']', i);
        i = close == std::string_view::npos ? text.size() : close;
      }
      ++i;
    }
    const std::string key = ItemKey(text.substr(start, i - start));
    // The macros stand for their items.
    if (key == "FAST" || key == "ALL" || key == "FULL") {
      askedItems_.insert(askedItems_.end(), {"FLAGS", "INTERNALDATE", "RFC822.SIZE"});
      if (key != "FAST") askedItems_.push_back("ENVELOPE");
      if (key == "FULL") askedItems_.push_back("BODYSTRUCTURE");
    } else if (!key.empty()) {
      askedItems_.push_back(key);
    }
  }
}

bool ResponseGuard::AskedMessage(uint64_t number) const {
  return std::any_of(askedSet_.begin(), askedSet_.end(),
                     [&](const auto& range) { return number >= range.first && number <= range.second; });
}

Kept ResponseGuard::KeptItem(std::string_view name, bool final) const {
  if (EqualNoCase(name, "FLAGS") || EqualNoCase(name, "UID")) return Kept::kYes;
  if (!fetching_ || commandTag_.empty() ||
      std::find(askedItems_.begin(), askedItems_.end(), ItemKey(name)) == askedItems_.end())
    return Kept::kNo;
  if (!askedByUid_) return AskedMessage(msgno_) ? Kept::kYes : Kept::kNo;
  if (uidsDiffer_) return Kept::kNo;
  if (uid_ == 0) return final ? Kept::kNo : Kept::kUntilUid;
  return AskedMessage(uid_) ? Kept::kYes : Kept::kNo;
}

// A quoted string from its opening quote at `i`: the index after its closing quote.
GuardError ResponseGuard::Quoted(std::string_view line, size_t& i) const {
  const char before = i == 0 ? ' ' : line[i - 1];
  if (before != ' ' && before != '(' && before != '[') return GuardError::kQuoteMisplaced;
  for (++i;; ++i) {
    if (i >= line.size()) return GuardError::kUnterminatedQuote;
    if (line[i] == '\\') {
      if (++i >= line.size()) return GuardError::kUnterminatedQuote;
    } else if (line[i] == '"') {
      break;
    }
  }
  ++i;
  if (i < line.size() && line[i] != ' ' && line[i] != ')' && line[i] != ']') return GuardError::kQuoteMisplaced;
  return GuardError::kNone;
}

// An atom from `i`, a section in brackets within it taken whole ("BODY[HEADER.FIELDS (A B)]<0>"): the
// index after it.
GuardError ResponseGuard::Atom(std::string_view line, size_t& i) const {
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{') break;
    if (c != '[') {
      ++i;
      continue;
    }
    int lists = 0;
    for (++i;; ++i) {
      if (i >= line.size()) return GuardError::kUnbalanced;
      const char d = line[i];
      if (d == ']' && lists == 0) break;
      if (d == '"') {
        const GuardError error = Quoted(line, i);
        if (error != GuardError::kNone) return error;
        --i;
      } else if (d == '(') {
        if (++lists > limits_.maxNesting) return GuardError::kTooDeep;
      } else if (d == ')') {
        if (lists-- == 0) return GuardError::kUnbalanced;
      } else if (d == '{' || d == '[') {
        return GuardError::kLiteralMisplaced;
      }
    }
    ++i;
  }
  return GuardError::kNone;
}

GuardError ResponseGuard::Scan(std::string_view line, size_t from) {
  size_t i = from;
  while (i < line.size()) {
    const char c = line[i];
    // On the data list's own level of a FETCH or STORE response, items alternate: a name, a blank,
    // a value (the toolkit takes the rest of the line after each name as its value, and a name the
    // line ends after leaves it none).
    const bool items = fetch_ && depth_ == 1;
    if (c == ' ') {
      if (items && item_ == Item::kAfterName) item_ = Item::kValue;
      ++i;
      continue;
    }
    if (c == ')') {
      if (depth_ == 0) return GuardError::kUnbalanced;
      if (items && item_ != Item::kName) return GuardError::kMissingValue;
      --depth_;
      ++i;
      // The toolkit reads on after the data list as if it were still open (a list closed once more
      // is unbalanced, below).
      const size_t rest = line.find_first_not_of(' ', i);
      if (fetch_ && depth_ == 0 && rest != std::string_view::npos && line[rest] != ')')
        return GuardError::kAfterDataList;
      if (fetch_ && depth_ == 1) {  // a list value ended
        item_ = Item::kName;
        events_.push_back({ItemEvent::kValueEnd, i, 0});
      }
      continue;
    }
    if (items && item_ == Item::kAfterName) return GuardError::kMissingValue;
    if (items && item_ == Item::kName && (c == '(' || c == '"' || c == '{')) return GuardError::kMissingValue;
    if (c == '(') {
      if (++depth_ > limits_.maxNesting) return GuardError::kTooDeep;
      ++i;
      continue;
    }
    if (c == '"') {
      const GuardError error = Quoted(line, i);
      if (error != GuardError::kNone) return error;
      if (items) {
        item_ = Item::kName;
        events_.push_back({ItemEvent::kValueEnd, i, 0});
      }
      continue;
    }
    if (c == '{') {
      // "{" digits "}" and the end of the line.
      const char before = i == 0 ? ' ' : line[i - 1];
      if (before != ' ' && before != '(') return GuardError::kLiteralMisplaced;
      size_t j = i + 1;
      uint64_t size = 0;
      for (; j < line.size() && IsDigit(line[j]); ++j) {
        size = size * 10 + static_cast<uint64_t>(line[j] - '0');
        if (size > limits_.maxLiteral) return GuardError::kLiteralTooLarge;
      }
      if (j == i + 1 || j + 1 != line.size() || line[j] != '}') return GuardError::kLiteralMisplaced;
      // Only a body section's value may be large: a header block or a string needs no more than a
      // line, but for a header block the toolkit does not get, which is read and dropped as a body.
      const bool value = items && item_ == Item::kValue;
      const int kind = value ? ItemLiteralKind(itemName_) : ZYIMAP_LITERAL_OTHER;
      const bool large = kind == ZYIMAP_LITERAL_BODY || kind == ZYIMAP_LITERAL_BINARY ||
                         (kind == ZYIMAP_LITERAL_HEADER && KeptItem(itemName_, false) == Kept::kNo);
      if (!large && size > limits_.maxItemLiteral) return GuardError::kLiteralTooLarge;
      announced_ = true;
      owed_ = size;
      if (items) {
        item_ = Item::kName;
        events_.push_back({ItemEvent::kValueEnd, line.size(), 0});
      }
      return GuardError::kNone;
    }
    const size_t start = i;
    const GuardError error = Atom(line, i);
    if (error != GuardError::kNone) return error;
    // Where a name stands is the toolkit's reading, which may differ from ours after a malformed
    // value: every atom of the data list with a section is checked as a name.
    if (items && !SectionIsWellFormed(line.substr(start, i - start))) return GuardError::kBadSection;
    // Inside a value's lists (a body structure, an envelope) an atom never holds a section: where the
    // toolkit ends such a list is its own reading, so one it takes for an item name is never there.
    // A flag is an atom that may hold a bracket.
    if (fetch_ && depth_ > 1 && !EqualNoCase(itemName_, "FLAGS") &&
        line.substr(start, i - start).find('[') != std::string_view::npos)
      return GuardError::kBadSection;
    if (items && item_ == Item::kName) {
      itemName_.assign(line.substr(start, i - start));
      events_.push_back({ItemEvent::kName, start, i - start});
    } else if (items) {  // an atom value: NIL, or a number
      const std::string_view atom = line.substr(start, i - start);
      if (EqualNoCase(itemName_, "UID")) {
        const uint64_t uid = !atom.empty() && atom.size() < 20 &&
                                     atom.find_first_not_of("0123456789") == std::string_view::npos
                                 ? std::stoull(std::string(atom))
                                 : 0;
        // A second UID that names another message, or one that is no number, leaves the data's
        // message unknown.
        if (uid_ == 0 && !uidsDiffer_) uid_ = uid;
        if (uid == 0 || uid != uid_) uidsDiffer_ = true;
      }
      events_.push_back({ItemEvent::kValueEnd, i, 0});
    }
    if (items) item_ = item_ == Item::kName ? Item::kAfterName : Item::kName;
  }
  if (fetch_ && depth_ == 1 && item_ != Item::kName) return GuardError::kMissingValue;
  return depth_ == 0 ? GuardError::kNone : GuardError::kUnbalanced;
}

}  // namespace zy::jov::imap

using zy::jov::imap::GuardError;
using zy::jov::imap::ResponseGuard;

struct zyimap_guard {
  ResponseGuard guard;
};

extern "C" zyimap_guard* zyimap_guard_new(void) { return new (std::nothrow) zyimap_guard(); }

extern "C" void zyimap_guard_free(zyimap_guard* guard) { delete guard; }

extern "C" const char* zyimap_guard_line(zyimap_guard* guard, const char* line) {
  const GuardError error = guard->guard.Line(line != nullptr ? std::string_view(line) : std::string_view());
  return error == GuardError::kNone ? nullptr : zy::jov::imap::GuardErrorText(error);
}

extern "C" size_t zyimap_guard_expunged_at(const zyimap_guard* guard) { return guard->guard.ExpungedAt(); }

zy::jov::imap::ResponseGuard& zy::jov::imap::GuardOf(zyimap_guard* guard) { return guard->guard; }

extern "C" int zyimap_guard_take_fetch_sent(zyimap_guard* guard) { return guard->guard.TakeFetchSent() ? 1 : 0; }

extern "C" int zyimap_guard_take_failed(zyimap_guard* guard) { return guard->guard.TakeCommandFailed() ? 1 : 0; }

extern "C" void zyimap_guard_sent(zyimap_guard* guard, const char* text, size_t size) {
  guard->guard.Sent(std::string_view(text, size));
}

extern "C" int zyimap_guard_inside(const zyimap_guard* guard) { return guard->guard.Inside() ? 1 : 0; }

extern "C" int zyimap_guard_continues(const zyimap_guard* guard) { return guard->guard.Continues() ? 1 : 0; }

extern "C" size_t zyimap_guard_padding_size(void) { return zy::jov::imap::kPaddingSize; }

extern "C" void zyimap_guard_padding(char* padding) {
  using zy::jov::imap::kPaddingCloses;
  using zy::jov::imap::kPaddingBlock;
  std::memset(padding, 0, zy::jov::imap::kPaddingSize);
  for (size_t block = 0; block < 2; ++block) {
    char* at = padding + 8 + block * kPaddingBlock;
    std::memset(at, ')', kPaddingCloses);
    at[kPaddingCloses] = '"';
  }
}
