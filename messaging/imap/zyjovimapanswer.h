/* One answer of an IMAP server as the IMAP toolkit gets it: read whole, item by item, before the
 * toolkit sees any of it (zyjovimapnet.c reads through it).
 *
 * FETCH (and STORE) data is read as the guard (zyjovimapguard.h) reads it, one item after another,
 * whatever the value's form: a literal of any size ({0} too), a quoted string, NIL, an atom, a list
 * with literals inside. The toolkit gets a response that holds only the items the guard keeps
 * (ResponseGuard::KeptItem: what the running FETCH asked for, of the message it asked about; FLAGS and
 * UID always), in the server's order, framed anew: each kept literal announced at the end of its line
 * and followed by its bytes. Nothing of an item it does not keep reaches the toolkit or its cache: its
 * literals are read and dropped as they come, a block at a time, never held. Data that keeps no item
 * is no response at all.
 *
 * What the toolkit may keep of one FETCH data response beyond its asked bodies (the values of asked
 * BODY[<part>], BODY[<part>.TEXT], RFC822, RFC822.TEXT and BINARY items, which the fetch's own bound
 * holds) is at most kMaxAnswerBytes: the text of its items, its header blocks and the strings of its
 * envelopes and structures. The item whose bytes would go past it is read to its end and left out,
 * and counted (zyimap_answer_take_refused): the fetch that asked for it fails, the connection goes on.
 * An asked body longer than the fetch can use (the body bound given to zyimap_answer_read) is read to
 * its end and handed as an empty one, and counted (zyimap_answer_take_skipped); an asked BINARY body
 * that long is refused. A kept header block whose last line has no line feed gets one (the toolkit's
 * filter would read past its copy), and one sent as a quoted string (which holds no line feed) is
 * handed as a literal.
 *
 * Any other answer that announces a literal (a LIST, a STATUS) is handed as the server sent it, but
 * read whole the same way, at most kMaxAnswerBytes of it.
 *
 * Every read goes through the network driver's reader (zyimap_answer_io), by the answer's deadline.
 * The toolkit then takes the answer's lines (zyimap_answer_line) and literals (zyimap_answer_literal)
 * in order; a line asked for where a literal stands is a literal the toolkit did not read as one,
 * which the driver refuses: its bytes are never parsed as lines. */
#ifndef ZYJOVIMAPANSWER_H
#define ZYJOVIMAPANSWER_H

#include <stddef.h>

#include "messaging/imap/zyjovimapguard.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zyimap_answer zyimap_answer;

/* The network driver's reads, each by the answer's deadline. */
typedef struct zyimap_answer_io {
  void *net;
  /* The next line without its CR LF (freed with free_line); NULL at the end of the connection or at
   * the deadline, with *toolong set for a line longer than the library reads. */
  char *(*read_line)(void *net, int *toolong);
  void (*free_line)(char *line);
  /* `size` bytes into `out`, or read and dropped for `out` NULL: 1; 0 when the connection ended, or
   * the deadline passed, first. */
  int (*read_bytes)(void *net, char *out, unsigned long size);
} ZYIMAP_ANSWER_IO;

/* A reader that reads with `guard` (which must outlive it); NULL when none can be made. */
zyimap_answer *zyimap_answer_new(zyimap_guard *guard);
void zyimap_answer_free(zyimap_answer *answer);
/* Whether the line the guard accepted last starts an answer the reader reads whole: FETCH or STORE
 * data, or a line that announces a literal. */
int zyimap_answer_takes(const zyimap_answer *answer);
/* Reads the rest of the answer that `line` starts and queues what the toolkit gets of it (nothing,
 * when it keeps no item): NULL, or why it could not (static): a line the guard refused, the connection
 * ended inside the answer (ZYIMAP_ANSWER_ENDED, ZYIMAP_ANSWER_CUT inside a literal; also at the
 * deadline), a line too long, an asked BINARY body over `bodyLimit` (0: no bound but the guard's). */
const char *zyimap_answer_read(zyimap_answer *answer, const char *line, const ZYIMAP_ANSWER_IO *io,
                               unsigned long bodyLimit);
extern const char ZYIMAP_ANSWER_ENDED[];
extern const char ZYIMAP_ANSWER_CUT[];
/* Whether anything of an answer is queued for the toolkit. */
int zyimap_answer_queued(const zyimap_answer *answer);
/* The next line for the toolkit, or NULL when a literal stands first (or nothing is queued). */
const char *zyimap_answer_line(const zyimap_answer *answer);
/* Drops that line. */
void zyimap_answer_next(zyimap_answer *answer);
/* `size` bytes of the literal that stands first into `out`: 1; 0 when none does, or it holds fewer. */
int zyimap_answer_literal(zyimap_answer *answer, char *out, unsigned long size);
/* The lists the toolkit has open where the first literal stands (0 for none). */
int zyimap_answer_lists(const zyimap_answer *answer);
/* Asked bodies handed empty as longer than the fetch can use, and items left out past
 * kMaxAnswerBytes, since the last call (each forgets them). */
int zyimap_answer_take_skipped(zyimap_answer *answer);
int zyimap_answer_take_refused(zyimap_answer *answer);
/* Forgets what is queued (the connection ends). */
void zyimap_answer_clear(zyimap_answer *answer);

#ifdef __cplusplus
}

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace zy::jov::imap {

// What the toolkit may keep of one FETCH data response beyond its asked bodies, and the most of any
// other answer read whole: two of the largest header blocks (kMaxItemLiteral), or a line and one of
// them. A real answer holds a few kilobytes; the toolkit's parsed forms of it take a few times its
// bytes.
inline constexpr uint64_t kMaxAnswerBytes = 2ull * 1024 * 1024;

class AnswerReader {
 public:
  struct Io {
    // The next line; false at the end (toolong set for a line too long).
    std::function<bool(std::string& line, bool& toolong)> line;
    // `size` bytes into `out`, or dropped for nullptr.
    std::function<bool(char* out, uint64_t size)> bytes;
  };

  explicit AnswerReader(ResponseGuard& guard) : guard_(guard) {}

  bool Takes() const { return guard_.ItemData() || guard_.Announced(); }
  const char* Read(std::string_view first, const Io& io, uint64_t bodyLimit);

  bool Queued() const { return !out_.empty(); }
  const std::string* Line() const { return out_.empty() || out_.front().literal ? nullptr : &out_.front().bytes; }
  void Next();
  bool Literal(char* out, uint64_t size);
  int Lists() const { return out_.empty() || !out_.front().literal ? 0 : out_.front().lists; }
  int TakeSkipped() { return std::exchange(skipped_, 0); }
  int TakeRefused() { return std::exchange(refused_, 0); }
  void Clear() { out_.clear(); }

 private:
  struct Segment {
    std::string bytes;
    bool literal = false;
    int lists = 0;      // of a literal: the lists open where it stands
    uint64_t taken = 0;  // of a literal: the bytes the toolkit has read
  };
  const char* Data(std::string line, const Io& io, uint64_t bodyLimit);
  const char* Other(std::string line, const Io& io);

  ResponseGuard& guard_;
  std::deque<Segment> out_;
  int skipped_ = 0;
  int refused_ = 0;
};

}  // namespace zy::jov::imap

#endif
#endif
