/* What an IMAP server sends, checked before the IMAP toolkit's parser sees it.
 *
 * The toolkit's parser trusts the server: an absurd literal size ({99999999999999999999}) makes it
 * copy past its buffer, an unterminated list ("FLAGS (") makes it scan past the end of the line, and a
 * structure nested thousands of levels deep is parsed, and made into a part tree, by recursion that
 * deep. The network driver (zyjovimapnet.c) hands every line the server sends to a guard
 * first; a line the guard refuses never reaches the toolkit: the driver ends the connection there, as
 * if the server had closed it, so the request fails and the host goes on. A connection that ends
 * inside a response is treated the same (the toolkit would parse the rest of it as an empty line).
 *
 * A driver of our own, rather than the toolkit in a process of its own: the toolkit's calls stay on
 * the mailbox's driver thread that the library is built around (no second process per mailbox, no
 * program to ship and find, no copy of every structure across a pipe), and what the toolkit may parse
 * is bounded where the bytes come in.
 *
 * The guard follows the toolkit's reading: a response is a line, and after each literal the toolkit
 * reads ({N} at the end of a line, then N bytes), one more line. A line continues the response when
 * the line before it announced a literal and the toolkit read all of it; any other line starts a new
 * response (also when the toolkit chose not to read an announced literal: it then reads those bytes
 * as lines, and so does the guard).
 *
 * Checked in data responses ("* <word> ..." and "* <n> <word> ..." other than OK, NO, BAD, BYE and
 * PREAUTH; status responses, tagged ones and continuation requests carry free text):
 *   - a literal is "{" digits "}" at the very end of a line, after a blank or "(", of at most
 *     kMaxServerLiteral bytes as the value of a body section or of a header block the toolkit will
 *     not get (below: it is read and dropped), kMaxItemLiteral anywhere else;
 *   - a mailbox holds at most kMaxExists messages ("* <n> EXISTS");
 *   - parentheses outside quoted strings nest at most kMaxNesting deep, never close more than they
 *     opened, and are all closed when the response ends;
 *   - a quoted string opens after a blank, "(" or "[" (or at the start of a line), closes on its
 *     line and is followed by a blank, ")" or "]"; "\" escapes one character in it;
 *   - an atom's section in brackets closes on its line, and its lists with it;
 *   - in FETCH and STORE data an atom with a section is of the protocol's form wherever it stands,
 *     and inside a value's lists (a body structure, an envelope: strings, numbers, NIL and lists)
 *     there is none, but for a flag: the guard never depends on ending a structure where the
 *     toolkit does;
 *   - FETCH and STORE data is a list of items, each a name, a blank and a value: "* <n> FETCH (UID 1)"
 *     (the toolkit takes the rest of the line after a name as its value: none when the line ends);
 *   - a message number is followed by its word ("* 1 EXISTS"): the toolkit takes a word that is not
 *     there as a text it can read;
 *   - no EXPUNGE (nor EXPUNGED, as a server may write it) while a FETCH, STORE or SEARCH by message
 *     number runs (RFC 3501, 7.4.1, forbids it there): the toolkit frees the message's cache entry
 *     while the command that reads it still holds it. The guard learns the command and its tag from
 *     what the client sends (Sent); the command runs until a tagged line of that tag (or a
 *     continuation request it did not ask for, which ends it for the toolkit). EXPUNGE during
 *     UID commands is allowed;
 *   - no header or body text in FETCH data while a command other than FETCH runs (a NOOP): the
 *     toolkit caches it for a message it has not asked about, and an EXPUNGE later leaves that entry
 *     without its text, which a header fetch then copies.
 * In every line, of every response: no bare CR or LF (the toolkit cuts a reply's words at a line feed).
 *
 * What the running FETCH asked for (Sent: its messages and its items) is the one record of what was
 * asked: the answer reader (zyjovimapanswer.h) hands the toolkit only the items of FETCH data that
 * KeptItem keeps, and the guard tells it, line by line, where each item starts and ends (Events).
 * Limits are given at creation (named defaults below); there is no process-wide setting.
 *
 * What the toolkit may still read past the end of an accepted line (it skips the three letters of NIL
 * and the character after a token without looking) lands in the padding the shim puts after every line:
 * NULs, then more closing parentheses than any accepted nesting and a double quote, twice, then NULs,
 * so that each of the toolkit's scans (to a NUL, a ")", a blank or a double quote) ends inside it. */
#ifndef ZYJOVIMAPGUARD_H
#define ZYJOVIMAPGUARD_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zyimap_guard zyimap_guard;

/* A guard with the default limits; NULL when none can be made. */
zyimap_guard* zyimap_guard_new(void);
void zyimap_guard_free(zyimap_guard* guard);
/* Whether the toolkit, reading its next line, is inside a response: it continues one after a
 * literal. */
int zyimap_guard_continues(const zyimap_guard* guard);
/* A line the server sent, without its CR LF: NULL when the toolkit may parse it, else a text saying
 * why not (static). */
const char* zyimap_guard_line(zyimap_guard* guard, const char* line);
/* What a literal is as the value of an item of FETCH data: the one reading of section names that the
 * guard's bounds and the answer reader (zyjovimapanswer.h) share. */
enum {
  ZYIMAP_LITERAL_OTHER = 0,   /* a string: of an envelope or a structure, or outside FETCH data */
  ZYIMAP_LITERAL_HEADER = 1,  /* a header block: BODY[<part>HEADER...], BODY[<part>.MIME], RFC822.HEADER */
  ZYIMAP_LITERAL_BODY = 2,    /* a body the toolkit reads: BODY[<part>], BODY[<part>.TEXT], RFC822, RFC822.TEXT */
  ZYIMAP_LITERAL_BINARY = 3   /* BINARY[<part>], which the toolkit does not read */
};
/* Where the line just accepted, "* <n> EXPUNGED", has the letter that makes its word more than
 * EXPUNGE; 0 for any other line. The toolkit knows the word EXPUNGE alone: a server that writes the
 * other expunges its messages all the same. */
size_t zyimap_guard_expunged_at(const zyimap_guard* guard);
/* Whether a FETCH command started since the last call (and forgets it). */
int zyimap_guard_take_fetch_sent(zyimap_guard* guard);
/* Whether the running command ended in a status other than OK (NO, BAD, a word of neither), or got a
 * continuation request it did not ask for, since the last call (and forgets it). */
int zyimap_guard_take_failed(zyimap_guard* guard);
/* Bytes the client sent (`size` of them): the start of a command names the command the next lines
 * answer. */
void zyimap_guard_sent(zyimap_guard* guard, const char* text, size_t size);
/* Whether the connection ending now would cut a response (the toolkit would parse the rest of it as
 * an empty line). */
int zyimap_guard_inside(const zyimap_guard* guard);
/* The padding the shim puts after a line's NUL: `size` bytes (zyimap_guard_padding_size). */
size_t zyimap_guard_padding_size(void);
void zyimap_guard_padding(char* padding);

#ifdef __cplusplus
}

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zy::jov::imap {

// A literal the toolkit may read into memory: a body section (the value of a FETCH item BODY[<part>],
// BINARY[...], RFC822 or RFC822.TEXT) far above any text the library takes (the largest text part is a
// setting of about a megabyte; the access time limit bounds a fetch anyway).
inline constexpr uint64_t kMaxServerLiteral = 64ull * 1024 * 1024;
// Any other literal: a header block (HEADER, HEADER.FIELDS, MIME), a string of an envelope or a body
// structure, a literal outside FETCH data. As long as the longest line the shim reads.
inline constexpr uint64_t kMaxItemLiteral = 1024ull * 1024;
// The most messages a mailbox may announce (EXISTS): the toolkit sizes its cache's table by it, a
// pointer a message (17 MB held at the maximum in the sanitizers' build, measured). A cache entry
// (about 200 bytes and 4 us each there) is made for a message the library asks about, and in a
// mailbox of at most 10,000 messages for those a UID look-up passes: the library's searches never
// make the toolkit walk every message, nor its UID look-ups in a larger mailbox (the number is found
// among the entries the toolkit holds, the server asked for it first: zyimap_msgno), which at the
// maximum took 4.3 s (past the default 4 s limit) and 170 to 220 MB.
inline constexpr uint64_t kMaxExists = 1000000;
// Parentheses: the part tree takes 100 levels (CZyJovImapServerMessage::kMaxPartDepth); an embedded
// message and its envelope's address lists add a few per level.
inline constexpr int kMaxNesting = 256;

struct GuardLimits {
  uint64_t maxLiteral = kMaxServerLiteral;
  uint64_t maxItemLiteral = kMaxItemLiteral;
  uint64_t maxExists = kMaxExists;
  int maxNesting = kMaxNesting;
};

enum class GuardError {
  kNone,
  kLiteralTooLarge,
  kLiteralMisplaced,
  kTooDeep,
  kUnbalanced,
  kQuoteMisplaced,
  kUnterminatedQuote,
  kNoDataList,
  kMissingValue,
  kLineBreak,
  kNoMessageWord,
  kExpungeInCommand,
  kUnaskedMessageText,
  kTooManyMessages,
  kBadSection,
  kNoStatus,
  kAfterDataList,
};
const char* GuardErrorText(GuardError error);

// What a literal of an item of this name is (ZYIMAP_LITERAL_*): its section's kind.
int ItemLiteralKind(std::string_view name);

// Whether the toolkit gets an item of FETCH data (ResponseGuard::Kept).
enum class Kept { kYes, kNo, kUntilUid };

// One step of a FETCH or STORE data list on the line just accepted, as the guard reads it: where an
// item's name starts (and its length), and where its value ends (a literal value's at the end of the
// line: its bytes end it).
struct ItemEvent {
  enum Kind { kName, kValueEnd } kind;
  size_t at;
  size_t length;  // of a name
};

class ResponseGuard {
 public:
  explicit ResponseGuard(const GuardLimits& limits = {}) : limits_(limits) {}

  GuardError Line(std::string_view line);
  void Literal(uint64_t bytes) { owed_ = bytes >= owed_ ? 0 : owed_ - bytes; }
  // What the client sent: a command starts when none runs.
  void Sent(std::string_view text);
  // The next line continues the response: its last line announced a literal, and all of it was read.
  bool Continues() const { return checked_ && announced_ && owed_ == 0; }
  // A data response is open: it continues after a literal, or its lists are not all closed.
  bool Inside() const { return checked_ && (announced_ || depth_ > 0); }
  int OpenLists() const { return open_; }
  // The last line announced a literal ({0} too), of which the reader has still to read Owed() bytes.
  bool Announced() const { return announced_; }
  uint64_t Owed() const { return announced_ ? owed_ : 0; }
  // The current response is FETCH or STORE data ("* <n> FETCH (...)"): a list of items, whose steps
  // on the line just accepted are Events(); on its first line the list's items start at ListStart().
  bool ItemData() const { return checked_ && fetch_; }
  const std::vector<ItemEvent>& Events() const { return events_; }
  size_t ListStart() const { return listStart_; }
  // Whether the toolkit gets the item `name` of the current FETCH data: FLAGS and UID, the state a
  // server reports unasked, always; any other item only when the running FETCH asked for it (its name,
  // or its section and whether with an origin) of the message it asked about: its number, or by UID
  // the UID items of the data (kUntilUid while none came, unless `final`; kNo when they differ).
  Kept KeptItem(std::string_view name, bool final) const;
  // Where the line just accepted ("* <n> EXPUNGED") has the letter past EXPUNGE; 0 for another line.
  size_t ExpungedAt() const { return expungedAt_; }
  bool TakeFetchSent() { return std::exchange(fetchSent_, false); }
  // Whether the running command was refused (its tagged status other than OK: NO, BAD, or a word of
  // neither, which the toolkit takes as a failure too) or answered with a continuation request it did
  // not ask for, since the last call.
  bool TakeCommandFailed() {
    const bool failed = commandFailed_;
    commandFailed_ = false;
    return failed;
  }

 private:
  enum class Item { kName, kAfterName, kValue };
  GuardError Scan(std::string_view line, size_t from);
  GuardError Quoted(std::string_view line, size_t& i) const;
  GuardError Atom(std::string_view line, size_t& i) const;
  bool AskedMessage(uint64_t number) const;

  GuardLimits limits_;
  std::string commandTag_;  // of the command that runs; empty when none does
  bool byNumber_ = false;   // it is a FETCH, STORE or SEARCH by message number
  bool fetching_ = false;   // it is a FETCH, by number or by UID
  bool authenticates_ = false;  // it is an AUTHENTICATE, which goes on in continuations
  bool clientWaits_ = false;  // it waits for a continuation request (it sent a literal's size, or authenticates)
  bool commandFailed_ = false;
  // What the running FETCH asked for: its messages (number ranges, or UID ranges), and its items, each
  // by its key (ItemKey: "FLAGS", "ENVELOPE", "BODYSTRUCTURE"; "B" and the section of BODY[...], "N"
  // and that of BINARY[...], with "<>" after it for a partial fetch; a header field list stands as
  // "HEADER.FIELDS").
  std::vector<std::pair<uint64_t, uint64_t>> askedSet_;
  bool askedByUid_ = false;
  std::vector<std::string> askedItems_;
  bool fetchSent_ = false;  // a FETCH started
  uint64_t msgno_ = 0;      // of the current FETCH data
  uint64_t uid_ = 0;        // its first UID item, 0 until one came
  bool uidsDiffer_ = false; // ... and a later one named another UID
  std::string itemName_;    // the last item name of the FETCH data list
  std::vector<ItemEvent> events_;  // of the line just accepted
  size_t listStart_ = 0;
  size_t expungedAt_ = 0;
  bool checked_ = false;    // the current response is a data response
  bool fetch_ = false;      // of FETCH or STORE: its list holds items
  Item item_ = Item::kName; // what the list's next token is
  bool announced_ = false;  // the last line ended in a literal
  uint64_t owed_ = 0;       // of that literal, the bytes the reader has not read
  int depth_ = 0;
  int open_ = 0;            // lists open before the last line, or after it when it was accepted
};

// The guard behind a C handle (the answer reader reads with the network driver's).
ResponseGuard& GuardOf(zyimap_guard* guard);

}  // namespace zy::jov::imap

#endif
#endif
