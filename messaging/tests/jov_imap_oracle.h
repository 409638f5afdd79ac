// The session fuzz's oracle (jov_imap_session_fuzz): what the server sent for the section a call
// asked for, read from the bytes themselves, set against what the library read. Every header and
// text call that succeeded must give the server's own value: the Subject and From of the last header
// block the server sent for the message in its answer to the call's header fetch, the text of the
// last body it sent for the part's section in its answer to the call's text fetch (decoded as the
// part decodes it; an empty text where it sent none). A value from anything else (another section,
// another message, a part of the section, an item of a list) is a finding. A call that sent no fetch
// (the toolkit answered from its cache) is not checked.
//
// The reading is the protocol's, written apart from the library's: lines end in CR LF, a line read as
// a C string (up to a NUL) that ends in "{n}" is followed by n bytes of a literal, and "* n FETCH" or
// "* n STORE" data is a list of items, each a name and a value (NIL, an atom, a quoted string, a
// literal, a list).
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/tests/jov_imap_walk.h"

namespace zy::jovtest {

class ImapOracle : public ImapWalkObserver {
 public:
  // The client's bytes (a command, or more of one) and the server's bytes the client read, in order;
  // from any thread.
  void Sent(std::string_view bytes);
  void Received(std::string_view bytes);

  void Call() override;
  void Read(const ImapWalkRead& read) override;

  // A value that is not the server's: what was read and what the server sent (empty when none).
  std::vector<std::string> findings() const;
  size_t checked() const { return checked_; }

  // The value of the last item `section` ("1", "HEADER.FIELDS": BODY[<section>], a field list of any
  // fields; not with an origin) of the message `number` in an answer: nullopt where the last such
  // item held none (NIL, an atom, a list), or there was none.
  static std::optional<std::string> LastValue(std::string_view answer, unsigned long number, const std::string& section);

 private:
  struct Command {
    std::string line;    // the command's line, without its CR LF
    std::string answer;  // the server's bytes read after it
  };
  // The answer to the FETCH of `section` among the commands of the call that runs, and its message
  // number; false when none was sent.
  bool FetchOfThisCall(const std::string& section, std::string& answer, unsigned long& number) const;

  mutable std::mutex mu_;
  std::vector<Command> commands_;  // guarded by mu_
  size_t callStart_ = 0;           // guarded by mu_: the first command of the call that runs
  std::string pending_;            // guarded by mu_: a command line not yet whole
  std::vector<std::string> findings_;
  size_t checked_ = 0;
};

}  // namespace zy::jovtest
