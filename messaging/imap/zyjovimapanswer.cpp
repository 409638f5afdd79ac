#include "messaging/imap/zyjovimapanswer.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

extern "C" const char ZYIMAP_ANSWER_ENDED[] = "the connection ended inside a response";
extern "C" const char ZYIMAP_ANSWER_CUT[] = "the connection ended inside a literal";

namespace zy::jov::imap {
namespace {

constexpr const char* kLineTooLong = "a line longer than the library reads";
constexpr const char* kBodyTooLarge = "a body larger than the request reads";
constexpr const char* kAnswerTooLarge = "an answer larger than the library holds";
// The first block a kept literal is read into: the buffer grows with what arrives, so that a literal
// announced and never sent costs what was sent.
constexpr uint64_t kFirstBlock = 64 * 1024;

// `size` bytes, the buffer grown with what arrives.
bool ReadWhole(const AnswerReader::Io& io, uint64_t size, std::string& out) {
  out.clear();
  uint64_t have = 0, room = std::min(size, kFirstBlock);
  while (have < size) {
    out.resize(room);
    if (!io.bytes(out.data() + have, room - have)) return false;
    have = room;
    room = room > size / 2 ? size : room * 2;
  }
  return true;
}

// The lists open after `text`, from `depth` (quoted strings hold none).
int ListsAfter(std::string_view text, int depth) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')') {
      --depth;
    }
  }
  return depth;
}

// A header block's last line ends in a line feed (CR LF, or the LF after a last CR): the toolkit's
// filter reads past a block without one.
void EndHeaderBlock(std::string& block) {
  if (!block.empty() && block.back() != '\n') block += block.back() == '\r' ? "\n" : "\r\n";
}

// The bytes of a quoted string the guard accepted ("a \"b\"").
std::string Unquoted(std::string_view quoted) {
  std::string out;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] == '\\') ++i;
    out += quoted[i];
  }
  return out;
}

// An item of FETCH data: its text and literals in the server's order (the text before a literal
// without the literal's announcement, which the output writes anew).
struct Item {
  std::string name;
  size_t nameLength = 0;
  Kept kept = Kept::kNo;
  std::vector<std::pair<std::string, bool>> pieces;  // bytes, and whether a literal
  uint64_t held = 0;     // bytes that count against kMaxAnswerBytes
  bool refused = false;  // past kMaxAnswerBytes: left out
  bool skipped = false;  // an asked body longer than the fetch can use, handed empty
  bool Holds() const { return kept != Kept::kNo && !refused; }
};

}  // namespace

const char* AnswerReader::Read(std::string_view first, const Io& io, uint64_t bodyLimit) {
  out_.clear();
  return guard_.ItemData() ? Data(std::string(first), io, bodyLimit) : Other(std::string(first), io);
}

const char* AnswerReader::Data(std::string line, const Io& io, uint64_t bodyLimit) {
  std::vector<Item> items;
  uint64_t held = 0;
  const auto refuse = [&](Item& item) {
    held -= item.held;
    item.held = 0;
    item.pieces.clear();
    item.refused = true;
  };
  // Text of `item` (its name to its value's end, or what of it a line holds).
  const auto text = [&](Item& item, std::string_view bytes) {
    if (!item.Holds()) return;
    if (held + bytes.size() > kMaxAnswerBytes) {
      refuse(item);
      return;
    }
    held += bytes.size();
    item.held += bytes.size();
    if (!item.pieces.empty() && !item.pieces.back().second) item.pieces.back().first += bytes;
    else item.pieces.emplace_back(std::string(bytes), false);
  };
  // A literal of `item`, kept when the item is and the literal fits (an asked body counts nothing).
  const auto literal = [&](Item& item, std::string bytes, bool counted) {
    if (!item.Holds()) return;
    if (counted && held + bytes.size() > kMaxAnswerBytes) {
      refuse(item);
      return;
    }
    if (counted) {
      held += bytes.size();
      item.held += bytes.size();
    }
    item.pieces.emplace_back(std::move(bytes), true);
  };
  const std::string prefix = line.substr(0, guard_.ListStart());
  int open = -1;  // the item whose value goes on past its line (a literal inside its list)
  for (;;) {
    // The items of the line just accepted, as the guard read them.
    size_t from = 0;
    int last = open;  // the item the line ends in, whose literal follows
    for (const ItemEvent& e : guard_.Events()) {
      if (e.kind == ItemEvent::kName) {
        Item item;
        item.name.assign(line, e.at, e.length);
        item.nameLength = e.length;
        item.kept = guard_.KeptItem(item.name, false);
        items.push_back(std::move(item));
        open = static_cast<int>(items.size()) - 1;
        from = e.at;
      } else if (e.kind == ItemEvent::kValueEnd && open >= 0) {
        Item& item = items[static_cast<size_t>(open)];
        const std::string_view span = std::string_view(line).substr(from, e.at - from);
        const size_t value = span.size() > item.nameLength ? span.find_first_not_of(' ', item.nameLength)
                                                            : std::string_view::npos;
        if (item.pieces.empty() && value != std::string_view::npos && span[value] == '"' &&
            ItemLiteralKind(item.name) == ZYIMAP_LITERAL_HEADER) {
          // A header block as a quoted string: handed as a literal, with its line end.
          std::string block = Unquoted(span.substr(value));
          EndHeaderBlock(block);
          text(item, span.substr(0, value));
          literal(item, std::move(block), true);
        } else {
          text(item, span);
        }
        last = open;
        open = -1;
      }
    }
    const bool inside = open >= 0;  // the literal is a string of the item's list, not its value
    if (inside) text(items[static_cast<size_t>(open)], std::string_view(line).substr(from));
    if (!guard_.Announced()) break;  // the data's lists are closed: the guard saw to it
    const uint64_t owed = guard_.Owed();
    const int at = inside ? open : last;
    if (at < 0) return kAnswerTooLarge;  // never: the guard announces no literal outside an item
    Item& item = items[static_cast<size_t>(at)];
    // The announcement that ends the item's text is written anew from what is kept.
    if (!item.pieces.empty() && !item.pieces.back().second) {
      std::string& t = item.pieces.back().first;
      const size_t brace = t.rfind('{');
      if (brace != std::string::npos) {
        held -= t.size() - brace;
        item.held -= t.size() - brace;
        t.resize(brace);
      }
    }
    const int kind = inside ? ZYIMAP_LITERAL_OTHER : ItemLiteralKind(item.name);
    const bool body = kind == ZYIMAP_LITERAL_BODY || kind == ZYIMAP_LITERAL_BINARY;
    if (item.Holds() && body && bodyLimit > 0 && owed > bodyLimit) {
      if (kind == ZYIMAP_LITERAL_BINARY) return kBodyTooLarge;
      item.skipped = true;
      literal(item, std::string(), false);
      if (!io.bytes(nullptr, owed)) return ZYIMAP_ANSWER_CUT;
    } else if (item.Holds() && (body || held + owed <= kMaxAnswerBytes)) {
      std::string bytes;
      if (!ReadWhole(io, owed, bytes)) return ZYIMAP_ANSWER_CUT;
      if (kind == ZYIMAP_LITERAL_HEADER) EndHeaderBlock(bytes);
      literal(item, std::move(bytes), !body);
    } else {
      if (item.Holds()) refuse(item);
      if (!io.bytes(nullptr, owed)) return ZYIMAP_ANSWER_CUT;
    }
    guard_.Literal(owed);
    std::string next;
    bool toolong = false;
    if (!io.line(next, toolong)) return toolong ? kLineTooLong : ZYIMAP_ANSWER_ENDED;
    if (const GuardError error = guard_.Line(next); error != GuardError::kNone) return GuardErrorText(error);
    line = std::move(next);
  }

  // By UID, an item is kept once the data's UID items are all read.
  bool any = false;
  for (Item& item : items) {
    if (item.kept == Kept::kUntilUid) item.kept = guard_.KeptItem(item.name, true);
    if (item.kept != Kept::kYes) continue;
    if (item.refused) ++refused_;
    if (item.skipped && !item.refused) ++skipped_;
    any = any || !item.refused;
  }
  if (!any) return nullptr;
  std::string out = prefix;
  int lists = ListsAfter(prefix, 0);
  bool first = true;
  for (Item& item : items) {
    if (item.kept != Kept::kYes || item.refused) continue;
    if (!first) out += ' ';
    first = false;
    for (auto& [bytes, literal] : item.pieces) {
      if (!literal) {
        out += bytes;
        lists = ListsAfter(bytes, lists);
        continue;
      }
      out += '{' + std::to_string(bytes.size()) + '}';
      out_.push_back({std::move(out), false, 0, 0});
      out_.push_back({std::move(bytes), true, lists, 0});
      out.clear();
    }
  }
  out += ')';
  out_.push_back({std::move(out), false, 0, 0});
  return nullptr;
}

const char* AnswerReader::Other(std::string line, const Io& io) {
  uint64_t held = line.size();
  while (guard_.Announced()) {
    const uint64_t owed = guard_.Owed();
    held += owed;
    if (held > kMaxAnswerBytes) return kAnswerTooLarge;
    std::string bytes;
    if (!ReadWhole(io, owed, bytes)) return ZYIMAP_ANSWER_CUT;
    guard_.Literal(owed);
    out_.push_back({std::move(line), false, 0, 0});
    out_.push_back({std::move(bytes), true, guard_.OpenLists(), 0});
    bool toolong = false;
    line.clear();
    if (!io.line(line, toolong)) return toolong ? kLineTooLong : ZYIMAP_ANSWER_ENDED;
    if (const GuardError error = guard_.Line(line); error != GuardError::kNone) return GuardErrorText(error);
    held += line.size();
  }
  out_.push_back({std::move(line), false, 0, 0});
  return nullptr;
}

void AnswerReader::Next() {
  if (!out_.empty() && !out_.front().literal) out_.pop_front();
}

bool AnswerReader::Literal(char* out, uint64_t size) {
  if (out_.empty() || !out_.front().literal) return false;
  Segment& s = out_.front();
  if (size > s.bytes.size() - s.taken) return false;
  std::copy_n(s.bytes.data() + s.taken, size, out);
  s.taken += size;
  if (s.taken == s.bytes.size()) out_.pop_front();
  return true;
}

}  // namespace zy::jov::imap

using zy::jov::imap::AnswerReader;

struct zyimap_answer {
  explicit zyimap_answer(zyimap_guard* guard) : reader(zy::jov::imap::GuardOf(guard)) {}
  AnswerReader reader;
};

extern "C" zyimap_answer* zyimap_answer_new(zyimap_guard* guard) { return new (std::nothrow) zyimap_answer(guard); }

extern "C" void zyimap_answer_free(zyimap_answer* answer) { delete answer; }

extern "C" int zyimap_answer_takes(const zyimap_answer* answer) { return answer->reader.Takes() ? 1 : 0; }

extern "C" const char* zyimap_answer_read(zyimap_answer* answer, const char* line, const ZYIMAP_ANSWER_IO* io,
                                          unsigned long bodyLimit) {
  AnswerReader::Io reads;
  reads.line = [io](std::string& out, bool& toolong) {
    int tooLong = 0;
    char* read = io->read_line(io->net, &tooLong);
    toolong = tooLong != 0;
    if (read == nullptr) return false;
    out.assign(read);
    io->free_line(read);
    return true;
  };
  reads.bytes = [io](char* out, uint64_t size) { return io->read_bytes(io->net, out, size) != 0; };
  try {
    return answer->reader.Read(line, reads, bodyLimit);
  } catch (...) {  // memory: nothing crosses into the C driver
    answer->reader.Clear();
    return "an answer larger than the memory left";
  }
}

extern "C" int zyimap_answer_queued(const zyimap_answer* answer) { return answer->reader.Queued() ? 1 : 0; }

extern "C" const char* zyimap_answer_line(const zyimap_answer* answer) {
  const std::string* line = answer->reader.Line();
  return line != nullptr ? line->c_str() : nullptr;
}

extern "C" void zyimap_answer_next(zyimap_answer* answer) { answer->reader.Next(); }

extern "C" int zyimap_answer_literal(zyimap_answer* answer, char* out, unsigned long size) {
  return answer->reader.Literal(out, size) ? 1 : 0;
}

extern "C" int zyimap_answer_lists(const zyimap_answer* answer) { return answer->reader.Lists(); }

extern "C" int zyimap_answer_take_skipped(zyimap_answer* answer) { return answer->reader.TakeSkipped(); }

extern "C" int zyimap_answer_take_refused(zyimap_answer* answer) { return answer->reader.TakeRefused(); }

extern "C" void zyimap_answer_clear(zyimap_answer* answer) { answer->reader.Clear(); }
