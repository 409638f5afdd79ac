// The null sender: a sender text whose address is left empty in angle brackets, read by the one
// reader of address lists.
#include "mailstore/delivery/zymal_draft.h"

#include <string>
#include <vector>

#include "mailstore/zymal_address_list.h"

bool zy::mal::NullSender(std::u16string_view text, std::u16string& display, bool& quoted) {
  // The first "<" outside quotes and comments, with nothing but blanks before its ">": the list reader
  // then reads the text with a stand-in address in those brackets as one mailbox, or it is no sender.
  size_t open = std::u16string_view::npos;
  bool inQuote = false;
  int comment = 0;
  for (size_t i = 0; i < text.size() && open == std::u16string_view::npos; ++i) {
    const char16_t c = text[i];
    if ((inQuote || comment > 0) && c == u'\\') {
      ++i;
    } else if (inQuote) {
      inQuote = c != u'"';
    } else if (comment > 0) {
      comment += c == u'(' ? 1 : c == u')' ? -1 : 0;
    } else if (c == u'"') {
      inQuote = true;
    } else if (c == u'(') {
      comment = 1;
    } else if (c == u'<') {
      open = i;
    }
  }
  if (open == std::u16string_view::npos) return false;
  const size_t close = text.find_first_not_of(u" \t", open + 1);
  if (close == std::u16string_view::npos || text[close] != u'>') return false;
  static constexpr std::u16string_view kStandIn = u"null@sender.invalid";
  std::u16string read(text.substr(0, open + 1));
  read += kStandIn;
  read += text.substr(close);
  const std::vector<zy::mal::ListPiece> pieces = zy::mal::ReadAddressList(read);
  if (pieces.size() != 1 || !pieces.front().readable) return false;
  const zy::mal::ListMailbox& m = pieces.front().mailbox;
  if (!m.angle || !m.group.empty() || m.Address() != kStandIn) return false;
  display = m.display;
  quoted = m.quotedDisplay;
  return true;
}

std::u16string zy::mal::NullSenderText(const std::u16string& display, bool quoted) {
  return display.empty() ? u"<>" : WriteDisplayName(display, quoted) + u" <>";
}
