#include "messaging/tests/jov_imap_oracle.h"

#include <cctype>
#include <cstring>
#include <regex>

#include "messaging/imap/zyjovimapservermessage.h"
#include "messaging/imap/zyjovimaptextpart.h"
#include "platform/base/text.h"

namespace zy::jovtest {
namespace {

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// One value of a data list: its kind and, for a string or a literal, its bytes.
struct Value {
  enum Kind { kString, kOther } kind = kOther;
  std::string bytes;
};

// Reads the values of one response from `bytes` at `at`: its lines, and the literals they announce
// (a status response, a tagged line and a continuation request hold free text, no literal).
class Response {
 public:
  Response(std::string_view bytes, size_t& at) : bytes_(bytes), at_(at) {
    NextLine();
    static const std::regex text("^ *([^* ]|\\* +(OK|NO|BAD|BYE|PREAUTH)( |$))", std::regex::icase);
    data_ = inLine_ && !std::regex_search(line_, text);
    if (data_) Announced();
  }
  bool ended() const { return !inLine_; }
  const std::string& line() const { return line_; }
  size_t& pos() { return i_; }
  size_t lines() const { return lines_; }
  // Every value left, to the response's end.
  void Rest() {
    while (inLine_ && i_ < line_.size()) {
      const size_t before = i_, line = lines_;
      Read();
      if (lines_ == line && i_ == before) ++i_;  // a byte no value starts with
    }
  }

  void SkipBlanks() {
    while (inLine_ && i_ < line_.size() && line_[i_] == ' ') ++i_;
  }
  // A value: NIL, an atom, a quoted string, a literal, a list (of any depth).
  Value Read() {
    Value v;
    SkipBlanks();
    if (!inLine_ || i_ >= line_.size()) return v;
    const char c = line_[i_];
    if (c == '"') {
      v.kind = Value::kString;
      for (++i_; i_ < line_.size() && line_[i_] != '"'; ++i_) {
        if (line_[i_] == '\\' && i_ + 1 < line_.size()) ++i_;
        v.bytes += line_[i_];
      }
      ++i_;
      return v;
    }
    if (c == '{' && literal_ && i_ == literalAt_) {
      v.kind = Value::kString;
      v.bytes = std::move(*literal_);
      literal_.reset();
      NextLine();
      return v;
    }
    if (c == '(') {
      ++i_;
      for (;;) {
        SkipBlanks();
        if (!inLine_ || i_ >= line_.size()) return v;
        if (line_[i_] == ')') {
          ++i_;
          return v;
        }
        const size_t before = i_, line = lines_;
        Read();
        if (lines_ == line && i_ == before) ++i_;  // a byte no value starts with
      }
    }
    Atom();
    return v;
  }
  // An atom, a section in brackets taken whole: its field list, and what its quoted names hold, are
  // no end of it ("BODY[HEADER.FIELDS (A "]")]").
  std::string Atom() {
    SkipBlanks();
    std::string out;
    while (inLine_ && i_ < line_.size()) {
      const char c = line_[i_];
      if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{') break;
      out += c;
      ++i_;
      if (c != '[') continue;
      for (int lists = 0; i_ < line_.size() && !(line_[i_] == ']' && lists == 0); ++i_) {
        if (line_[i_] == '"') {
          out += line_[i_++];
          while (i_ < line_.size() && line_[i_] != '"') {
            if (line_[i_] == '\\' && i_ + 1 < line_.size()) out += line_[i_++];
            out += line_[i_++];
          }
        } else if (line_[i_] == '(') {
          ++lists;
        } else if (line_[i_] == ')') {
          --lists;
        }
        if (i_ < line_.size()) out += line_[i_];
      }
    }
    return out;
  }

 private:
  // The next line (up to its CR LF, read as a C string), and the literal it announces.
  void NextLine() {
    const size_t end = bytes_.find("\r\n", at_);
    if (end == std::string_view::npos) {
      inLine_ = false;
      return;
    }
    std::string_view raw = bytes_.substr(at_, end - at_);
    at_ = end + 2;
    line_.assign(raw.substr(0, raw.find('\0')));
    i_ = 0;
    inLine_ = true;
    ++lines_;
    literal_.reset();
    if (data_) Announced();
  }
  // The literal the line announces.
  void Announced() {
    static const std::regex announced("\\{([0-9]{1,10})\\}$");
    std::smatch m;
    if (std::regex_search(line_, m, announced)) {
      const size_t size = std::stoul(m[1].str());
      if (bytes_.size() - at_ >= size) {
        literal_ = std::string(bytes_.substr(at_, size));
        literalAt_ = static_cast<size_t>(m.position(0));
        at_ += size;
      }
    }
  }

  std::string_view bytes_;
  size_t& at_;
  std::string line_;
  size_t i_ = 0;
  bool inLine_ = false;
  std::optional<std::string> literal_;
  size_t literalAt_ = 0;
  size_t lines_ = 0;
  bool data_ = false;
};

}  // namespace

std::optional<std::string> ImapOracle::LastValue(std::string_view answer, unsigned long number,
                                                 const std::string& section) {
  static const std::regex data("^ *\\* +([0-9]{1,18}) +(FETCH|STORE) \\(", std::regex::icase);
  std::optional<std::string> last;
  size_t at = 0;
  while (at < answer.size()) {
    const size_t start = at;
    Response r(answer, at);
    if (r.ended()) break;
    std::smatch m;
    const std::string first = r.line();
    if (!std::regex_search(first, m, data) || std::stoul(m[1].str()) != number) {
      r.Rest();  // another response: its literals are passed by
      if (at == start) break;
      continue;
    }
    r.pos() = static_cast<size_t>(m.length(0));
    for (;;) {
      r.SkipBlanks();
      if (r.ended() || r.pos() >= r.line().size() || r.line()[r.pos()] == ')') break;
      const std::string name = Upper(r.Atom());
      if (name.empty()) break;
      const Value value = r.Read();
      // BODY[<section>] (a field list of any fields), without an origin.
      std::string asked = name;
      const size_t fields = asked.find(" (");
      if (section == "HEADER.FIELDS" && fields != std::string::npos && asked.back() == ']') asked.erase(fields, asked.size() - 1 - fields);
      if (asked == "BODY[" + section + "]") {
        if (value.kind == Value::kString) last = value.bytes;
        else last.reset();
      }
    }
    r.Rest();
    if (at == start) break;
  }
  return last;
}

void ImapOracle::Sent(std::string_view bytes) {
  std::lock_guard<std::mutex> hold(mu_);
  pending_ += bytes;
  for (size_t end; (end = pending_.find("\r\n")) != std::string::npos; pending_.erase(0, end + 2))
    commands_.push_back({pending_.substr(0, end), {}});
}

void ImapOracle::Received(std::string_view bytes) {
  std::lock_guard<std::mutex> hold(mu_);
  if (!commands_.empty()) commands_.back().answer += bytes;
}

void ImapOracle::Call() {
  std::lock_guard<std::mutex> hold(mu_);
  callStart_ = commands_.size();
}

bool ImapOracle::FetchOfThisCall(const std::string& section, std::string& answer, unsigned long& number) const {
  // "FETCH <n> BODY[<section>]" or "FETCH <n> BODY.PEEK[HEADER.FIELDS (...)]".
  const std::regex fetch("^[A-Za-z0-9]+ FETCH ([0-9]+) \\(?BODY(\\.PEEK)?\\[" +
                             std::regex_replace(section, std::regex("\\."), "\\.") +
                             (section == "HEADER.FIELDS" ? " \\(" : "\\]"),
                         std::regex::icase);
  std::lock_guard<std::mutex> hold(mu_);
  bool found = false;
  for (size_t i = callStart_; i < commands_.size(); ++i) {
    std::smatch m;
    if (!std::regex_search(commands_[i].line, m, fetch)) continue;
    number = std::stoul(m[1].str());
    answer = commands_[i].answer;
    found = true;
  }
  return found;
}

void ImapOracle::Read(const ImapWalkRead& read) {
  if (read.code != S_OK) return;
  std::string answer;
  unsigned long number = 0;
  if (read.part != nullptr) {
    auto* part = const_cast<CZyJovImapTextPart*>(read.part);
    const std::string section = part->GetSection();
    if (!FetchOfThisCall(section, answer, number)) return;
    const std::optional<std::string> sent = LastValue(answer, number, section);
    const std::u16string expected = sent ? zy::jov::imap::PartText(*read.part, *sent) : std::u16string();
    ++checked_;
    if (read.text != expected)
      findings_.push_back("the text of section " + section + " of message " + std::to_string(number) + " read \"" +
                          zy::ToU8(read.text).substr(0, 200) + "\", the server sent \"" +
                          zy::ToU8(expected).substr(0, 200) + "\"");
    return;
  }
  if (!FetchOfThisCall("HEADER.FIELDS", answer, number)) return;
  const std::optional<std::string> block = LastValue(answer, number, "HEADER.FIELDS");
  // The library's header text is a C string, cut at a NUL after its fields were kept: not compared.
  if (block && block->find('\0') != std::string::npos) return;
  ++checked_;
  for (const auto& [name, read_value] : {std::pair{"Subject", &read.subject}, std::pair{"From", &read.sender}}) {
    std::u16string expected;
    if (block) CZyJovImapServerMessage::Get822HeaderValue(*block, name, expected);
    if (*read_value != expected)
      findings_.push_back(std::string("the header ") + name + " of message " + std::to_string(number) + " read \"" +
                          zy::ToU8(*read_value).substr(0, 200) + "\", the server sent \"" +
                          zy::ToU8(expected).substr(0, 200) + "\"");
  }
}

std::vector<std::string> ImapOracle::findings() const {
  std::lock_guard<std::mutex> hold(mu_);
  return findings_;
}

}  // namespace zy::jovtest
