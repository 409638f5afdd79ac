// The one reader and the one writer of address lists (RFC 5322 with the obsolete forms of its section
// 4.4) for the store layer and the messaging library: the delivery helper's checks and envelope, the
// draft composer's header lines, the reader of stored header blocks and reports, and the messaging
// library's address texts all read a list here, and every address text they write comes from the
// pieces read, never from a search through the text.
//
// Promises of the reader:
//   - Pieces are cut at "," and ";" outside quotes, comments and angle brackets, and a group
//     ("Team: a@x, b@y;") gives its members; its name names nobody, so an empty group gives no piece.
//     A ";" outside a group separates as a "," does (a widespread client writes what its user typed).
//   - A piece is a mailbox: "[display name] <[route:]addr-spec>" or a bare addr-spec. Comments (nested,
//     holding commas) and blanks between the words of an address are none of it
//     ("pat @ example . com (Pat, work)" is pat@example.com); an obsolete route is read and dropped.
//   - A piece that cannot be read (an unclosed quote, comment, bracket or domain literal, a route that
//     names no address, words where an address belongs) comes back as unreadable with its text and the
//     reason; the pieces after it are read all the same: an unclosed opener reaches to the next ","
//     after it, never to the end of the list. Past 32 such pieces the rest of the list is cut at every
//     "," and ";" outside quoted strings (a ";" still ends a group), so that any list is read in a
//     bounded number of passes.
//   - A ":" before which the piece holds an "@" or what cannot be read names no group, nor does a later
//     ":" of the same piece.
//   - Folded lines (a line end followed by a blank) are unfolded first; other line ends are blanks.
//   - The reader reads only inside its text; any text gives pieces, never a crash.
//
// Promises of the writer: a mailbox goes out as "name <local@domain>" (the name quoted when its words
// need it, or when it was written quoted) or as the bare address when it has no name, a group as
// "name: members;". Reading what it writes gives the same mailboxes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zy::mal {

struct ListMailbox {
  std::u16string display;      // the name: quoted words unquoted, words joined by one blank; for a bare
                               // address, its first comment's text
  bool quotedDisplay = false;  // the name was written as one quoted string
  bool angle = false;          // the address was written in angle brackets
  std::u16string local;        // without comments and blanks; a quoted local part keeps its quotes
  std::u16string domain;       // empty when the address has none ("Postmaster")
  std::u16string group;        // the group's name, empty outside a group

  std::u16string Address() const { return domain.empty() ? local : local + u"@" + domain; }
};

struct ListPiece {
  bool readable = false;
  ListMailbox mailbox;       // readable pieces only
  std::u16string text;       // the piece as written, trimmed
  const char16_t* why = u"";  // unreadable pieces: what cannot be read
};

std::vector<ListPiece> ReadAddressList(std::u16string_view text);

// One mailbox text as both layers read it: a message's stored sender (the Sender column holds one
// mailbox), and any text an address is set from. Where the list reader reads the whole text as one
// mailbox outside a group, in angle brackets or an address with its domain, its reading holds
// (comments, blanks and a route are none of the address; a quoted name may hold "<"). Anything else
// is read by the plain rule, its "<" being the first one outside quoted strings (a quoted string is a
// name, whatever it holds; a quote never closed opens none): without any "<" the whole text is the
// address and no name is given; else the name is what stands before that "<" (trimmed, a quote taken
// off its front, then one off its end) and the address what stands between that "<" and the last ">"
// (all after the "<" when that ">" stands before it). A "<" without any ">" gives the name alone, and
// so does a text whose every "<" stands inside a quoted string (the name the whole text, trimmed and
// unquoted as above): a reply never goes to an address written inside a name. The address is as
// written (case kept) and names one address only when IsOneAddress says so.
struct MailboxText {
  enum Kind { kAddress, kNamed, kNameAlone } kind = kAddress;
  std::u16string display;  // the name (kNamed, kNameAlone); for kAddress, the list reader's comment
  std::u16string address;  // kAddress, kNamed
};
MailboxText ReadMailboxText(std::u16string_view text);

// Whether `address` is one address as an SMTP path names it (a local part "@" a domain, or one word
// such as "Postmaster"), read as the list reader reads it between angle brackets: `mailbox` then holds
// it. False for anything more or less (a second address, brackets, a comment, a group, nothing).
bool IsOneAddress(std::u16string_view address, ListMailbox& mailbox);

// The name as a header writes it: as given when its words need no quotes, else one quoted string
// with each quote and backslash escaped.
std::u16string WriteDisplayName(const std::u16string& display, bool quoted = false);
// One mailbox's header text, its group left out.
std::u16string WriteMailbox(const ListMailbox& mailbox);
// The header text of mailboxes in order, ", " between them, each group written whole around its members.
std::u16string WriteAddressList(const std::vector<ListMailbox>& mailboxes);

}  // namespace zy::mal
