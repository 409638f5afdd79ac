// The IMAP requests that folders, messages and text parts hand to their mailbox's driver
// (zyjovimapdriver.h says how a request travels). Each Run makes its toolkit calls on the driver's
// thread and leaves its outputs in its own fields: pointers into the toolkit's cache of the stream,
// valid until the next request of the mailbox, so callers copy what they keep.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "messaging/imap/zyjovimapdriver.h"
#include "messaging/imap/zyjovimapshim.h"

// What the toolkit's fatal-error callback throws; the driver catches it and fails the request.
class CZyJovException {
 public:
  explicit CZyJovException(const std::string& message) : m_strMessage(message) {}
  CZyJovException(const CZyJovException& other) = default;
  virtual ~CZyJovException() = default;
  const std::string& GetMessage() const { return m_strMessage; }

 private:
  std::string m_strMessage;
};

// The message's RFC 822 size, flags and internal date, and the fields named in the list. Both are
// copied out of the toolkit's cache on the driver's thread, each as soon as the toolkit hands it
// over: an EXPUNGE the server sends with a later command of the same request frees the cache entry.
// An empty header block on a connection that no longer answers fails with E_JOV_IMAP_CONNECT_FAILED
// (the toolkit answers an empty block when the connection ended under the fetch); a fetch the server
// refuses (NO, BAD, a continuation request), or whose answer left an item out past what the library
// keeps of one answer, with E_JOV_IMAP_FETCH_FAILED; one it answers with no header block for the
// message (one of another message or section, NIL, or none) the same, with a line naming the section
// (m_bNoHeaderBlock).
class CZyJovImapFetchHeaderRequest : public CZyJovImapRequest {
 public:
  // Takes the list (freed with the request).
  CZyJovImapFetchHeaderRequest(const std::string& mailboxName, uint32_t uid, string_list* headerNames);
  ~CZyJovImapFetchHeaderRequest() override;
  void Run(MAILSTREAM* stream) override;

  uint32_t m_uid;
  string_list* m_pHeaderNames;
  std::string m_strHeaderText;
  ZYIMAP_ELT m_entry;
  bool m_bNoHeaderBlock;  // the server was asked, and its answer held no header block of the message
};

// Sets or clears one system flag ("\Seen", "\Deleted", "\Answered"). A STORE the server refuses
// (NO, BAD) fails with E_JOV_IMAP_FETCH_FAILED.
class CZyJovImapSetFlagRequest : public CZyJovImapRequest {
 public:
  CZyJovImapSetFlagRequest(const std::string& mailboxName, uint32_t uid, const std::string& flag, bool set);
  void Run(MAILSTREAM* stream) override;

  uint32_t m_uid;
  std::string m_strFlag;
  bool m_bSet;
};

// The message's envelope and body structure. A UID the mailbox does not hold, an answer without either,
// or one that left an item out past what the library keeps of one answer, fails with
// E_JOV_IMAP_FETCH_FAILED.
class CZyJovImapFetchStructureRequest : public CZyJovImapRequest {
 public:
  CZyJovImapFetchStructureRequest(const std::string& mailboxName, uint32_t uid);
  void Run(MAILSTREAM* stream) override;

  uint32_t m_uid;
  mail_bodystruct* m_pBody;
  mail_envelope* m_pEnvelope;
};

// One body section ("1", "2.1"); the server marks the message seen. A fetch the server refuses (NO,
// BAD, a continuation request) fails with E_JOV_IMAP_FETCH_FAILED; so does one whose answer the
// toolkit filed no text of (NIL, an atom, a part of the section, data that NIL followed, none), or an
// empty text, where the structure gives the section bytes (`sized`), with a line naming the section.
// A part its structure sizes 0 may be empty.
class CZyJovImapFetchBodyRequest : public CZyJovImapRequest {
 public:
  // `maxBytes`: the longest body the caller can use (0: up to the guard's kMaxServerLiteral). A longer
  // one is read to its end and not kept: the text is then empty and m_bOverLimit set, and the request
  // and the mailbox go on (one that does not end by the answer's deadline fails as a time-out).
  CZyJovImapFetchBodyRequest(const std::string& mailboxName, uint32_t uid, const std::string& section,
                             uint32_t maxBytes = 0, bool sized = false);
  void Run(MAILSTREAM* stream) override;

  uint32_t m_uid;
  std::string m_strSection;
  uint32_t m_ulMaxBytes;
  char* m_pText;
  uint32_t m_ulLength;
  bool m_bOverLimit;  // the body was longer than m_ulMaxBytes
  bool m_bSized;      // the structure gives the section bytes
};

// Removes every message of the INBOX that carries "\Deleted". An EXPUNGE the server refuses (NO, BAD)
// fails with E_JOV_IMAP_SRCH_FAILED.
class CZyJovImapExpungeRequest : public CZyJovImapRequest {
 public:
  explicit CZyJovImapExpungeRequest(const std::string& mailboxName);
  void Run(MAILSTREAM* stream) override;
};

// The UIDs of the messages that match the program, in the order the server reports them. A search
// that finds more than kMaxSearchResults fails with E_JOV_IMAP_SRCH_FAILED (and a line naming the
// maximum) with an empty list: the UIDs past the maximum are never kept. A search that only counts
// keeps no UID and has no maximum (m_count; a mailbox holds at most kMaxExists messages anyway).
class CZyJovImapSearchRequest : public CZyJovImapRequest {
 public:
  // The most UIDs a search lists: the library makes a message object of each.
  static constexpr size_t kMaxSearchResults = 500000;

  // Takes the program (freed with the request).
  CZyJovImapSearchRequest(const std::string& mailboxName, search_program* program, bool countOnly = false);
  ~CZyJovImapSearchRequest() override;
  void Run(MAILSTREAM* stream) override;

  // The running search of the calling thread (mm_searched hands it each number the server found);
  // NULL when no search runs on this thread (a SEARCH answer outside a search has nowhere to go).
  static CZyJovImapSearchRequest* GetThreadSearch();
  // A UID the server found: counted, and listed unless the search only counts or the list is full.
  void Found(uint32_t uid);

  search_program* m_pProgram;
  bool m_bCountOnly;
  std::list<uint32_t> m_results;
  size_t m_count;    // the numbers the server's answer held
  bool m_bTooMany;   // more than kMaxSearchResults to list
};

namespace zy::jov::imap {

// The toolkit's one-time set-up: drivers, TLS and authenticators, once per process.
void LinkToolkitOnce();

}  // namespace zy::jov::imap
