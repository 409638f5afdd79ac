// The library's walks of an IMAP mailbox, shared by the replayed fuzz (jov_imap_fuzz_test), the
// coverage-guided one (jov_imap_session_fuzz) and the program that records Dovecot's answers to them
// (jov_imap_record): each walk makes the mailbox on the server at 127.0.0.1 (STARTTLS asked for, as a
// mailbox without TLS at once does), makes its calls and lets the mailbox go, which closes the
// connection. A recorded session answers exactly the commands of the walk it was recorded with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/hresult.h"

class CZyJovImapTextPart;

namespace zy::jovtest {

enum class ImapWalk {
  kAll,        // every call below, in one session
  kCount,      // the message count of the INBOX, of all and of the new ones
  kList,       // the INBOX's messages
  kHeaders,    // ... and each one's headers
  kStructure,  // ... and each one's recipients and part tree
  kBodies,     // ... and each one's texts
  kFlags,      // ... and each one's flags set and cleared, the last one deleted softly
  kExpunge,    // the trash's count and its emptying
};
constexpr int kImapWalks = 8;
// The messages of the INBOX a walk reads (the rest of a long search answer is left alone), and the
// texts it reads of each.
constexpr size_t kImapWalkedMessages = 4;
constexpr int kImapWalkTexts = 2;
// The most calls a walk makes (kAll's): the mailbox, a count and a list; for each message its headers,
// recipients and parts, its texts and two flags; a deletion, the trash's count and its emptying.
constexpr int kMaxImapWalkCalls = 3 + static_cast<int>(kImapWalkedMessages) * (3 + kImapWalkTexts + 2) + 3;
const char* ImapWalkName(ImapWalk walk);

// What a header or text call of a walk read, for a check against what the server sent.
struct ImapWalkRead {
  HRESULT code = S_OK;
  const CZyJovImapTextPart* part = nullptr;  // the text's part (null for the headers)
  std::u16string text;                       // its text
  std::u16string subject, sender;            // the headers' Subject and From
};

// Told as each call of a walk begins, and what each header and text call read.
class ImapWalkObserver {
 public:
  virtual ~ImapWalkObserver() = default;
  virtual void Call() = 0;
  virtual void Read(const ImapWalkRead& read) = 0;
};

// The answer of each call of the walk; with `tlsAtOnce` the mailbox asks for TLS from the start.
std::vector<HRESULT> WalkImapMailbox(ImapWalk walk, const char16_t* mailboxId, const char16_t* password,
                                     bool tlsAtOnce = false, ImapWalkObserver* observer = nullptr);

// The tag of a command the client sent ("A0001 FETCH ..."): up to 16 letters and digits and a blank;
// empty for other bytes (a SASL answer has no blank). A recorded session writes "TAG " for it.
std::string_view CommandTag(std::string_view sent);

// Whether a walk's call may answer `hr`: the back end's codes, and no other.
bool IsImapBackEndCode(HRESULT hr);

// The codes as one text of hexadecimal numbers, each after a blank.
std::string ImapCodesText(const std::vector<HRESULT>& codes);

}  // namespace zy::jovtest
