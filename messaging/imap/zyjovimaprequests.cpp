#include "messaging/imap/zyjovimaprequests.h"

#include <mutex>

#include "messaging/imap/zyjovimapnet.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"

using zy::jov::Log;

namespace {

constexpr const char16_t* kSource = u"ZyJovImapRequests";

thread_local CZyJovImapSearchRequest* t_search = nullptr;

std::string Decimal(uint32_t uid) { return std::to_string(uid); }

}  // namespace

void CZyJovImapRequest::NoSection(const std::string& section, uint32_t uid, MAILSTREAM* stream) {
  SetResult(E_JOV_IMAP_FETCH_FAILED);
  Log(JOV_IMAP_ERROR, E_JOV_IMAP_FETCH_FAILED, u"CZyJovImapRequest::Run", kSource, __LINE__, [&](CZyJovLogEntry& e) {
    e << u"IMAP server sent no data for section " << section.c_str() << u" of the message of UID " << std::to_string(uid).c_str()
      << u".  Mailbox is " << zyimap_mailbox(stream);
  });
}

CZyJovImapFetchHeaderRequest::CZyJovImapFetchHeaderRequest(const std::string& mailboxName, uint32_t uid,
                                                           string_list* headerNames)
    : CZyJovImapRequest(mailboxName),
      m_uid(uid),
      m_pHeaderNames(headerNames),
      m_entry{},
      m_bNoHeaderBlock(false) {}

CZyJovImapFetchHeaderRequest::~CZyJovImapFetchHeaderRequest() { zyimap_stringlist_free(&m_pHeaderNames); }

void CZyJovImapFetchHeaderRequest::Run(MAILSTREAM* stream) {
  if (!HasStream(stream)) return;
  zyimap_net_take_refused();
  zyimap_fetch_fast(stream, Decimal(m_uid).c_str());
  // A UID the mailbox does not hold has no message number; the toolkit's cache entry of number 0 is
  // its fatal error.
  const unsigned long number = zyimap_msgno(stream, m_uid);
  if (number == 0) {
    SetResult(E_JOV_IMAP_FETCH_FAILED);
    return;
  }
  zyimap_take_failed_commands();
  int missing = 0;
  const char* text = zyimap_fetch_header(stream, number, m_pHeaderNames, &missing);
  const bool refused = zyimap_take_failed_commands() != 0 || zyimap_net_take_refused() != 0;
  if (text == nullptr) {
    SetResult(E_JOV_IMAP_FETCH_FAILED);
    return;
  }
  m_strHeaderText = text;
  // The entry as the fetch left it, by its number looked up again: an EXPUNGE during a UID command
  // frees entries and renumbers the rest.
  const unsigned long msgno = zyimap_msgno(stream, m_uid);
  message_cache* entry = msgno != 0 ? zyimap_elt(stream, msgno) : nullptr;
  if (entry == nullptr) {
    SetResult(E_JOV_IMAP_FETCH_FAILED);
    return;
  }
  zyimap_elt_read(entry, &m_entry);
  // The toolkit answers an empty block both when the connection ended under the fetch and when the
  // server refused it: the one fails the mailbox, the other the fetch.
  if (m_strHeaderText.empty() && !zyimap_ping(stream)) SetResult(E_JOV_IMAP_CONNECT_FAILED);
  else if (refused) SetResult(E_JOV_IMAP_FETCH_FAILED);
  else if ((m_bNoHeaderBlock = missing != 0)) NoSection("HEADER.FIELDS", m_uid, stream);
}

CZyJovImapSetFlagRequest::CZyJovImapSetFlagRequest(const std::string& mailboxName, uint32_t uid,
                                                   const std::string& flag, bool set)
    : CZyJovImapRequest(mailboxName), m_uid(uid), m_strFlag(flag), m_bSet(set) {}

void CZyJovImapSetFlagRequest::Run(MAILSTREAM* stream) {
  if (!HasStream(stream)) return;
  zyimap_take_failed_commands();
  zyimap_flag(stream, Decimal(m_uid).c_str(), m_strFlag.c_str(), m_bSet ? 1 : 0);
  // The toolkit reports nothing of a refused STORE: the flag did not change.
  if (zyimap_take_failed_commands()) SetResult(E_JOV_IMAP_FETCH_FAILED);
}

CZyJovImapFetchStructureRequest::CZyJovImapFetchStructureRequest(const std::string& mailboxName, uint32_t uid)
    : CZyJovImapRequest(mailboxName), m_uid(uid), m_pBody(nullptr), m_pEnvelope(nullptr) {}

void CZyJovImapFetchStructureRequest::Run(MAILSTREAM* stream) {
  if (!HasStream(stream)) return;
  zyimap_net_take_refused();
  m_pEnvelope = zyimap_fetch_structure(stream, m_uid, &m_pBody);
  // An envelope or a structure left out past what the library keeps of one answer: what the toolkit
  // holds is not the server's.
  if (m_pEnvelope == nullptr || m_pBody == nullptr || zyimap_net_take_refused() != 0)
    SetResult(E_JOV_IMAP_FETCH_FAILED);
}

CZyJovImapFetchBodyRequest::CZyJovImapFetchBodyRequest(const std::string& mailboxName, uint32_t uid,
                                                       const std::string& section, uint32_t maxBytes, bool sized)
    : CZyJovImapRequest(mailboxName),
      m_uid(uid),
      m_strSection(section),
      m_ulMaxBytes(maxBytes),
      m_pText(nullptr),
      m_ulLength(0),
      m_bOverLimit(false),
      m_bSized(sized) {}

void CZyJovImapFetchBodyRequest::Run(MAILSTREAM* stream) {
  if (!HasStream(stream)) return;
  unsigned long length = 0;
  zyimap_take_failed_commands();
  zyimap_net_take_refused();
  int overLimit = 0, missing = 0;
  m_pText = zyimap_fetch_body(stream, m_uid, m_strSection.c_str(), &length, m_ulMaxBytes, m_bSized ? 1 : 0,
                              &overLimit, &missing);
  m_bOverLimit = overLimit != 0;
  const bool refused = zyimap_take_failed_commands() != 0 || zyimap_net_take_refused() != 0;
  m_ulLength = length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
  // No text at all is a UID the mailbox does not hold. An empty text is an empty part, unless the
  // connection ended under the fetch or the server refused it (the toolkit answers an empty text
  // then too).
  if (m_pText == nullptr) SetResult(E_JOV_IMAP_FETCH_FAILED);
  else if (m_ulLength == 0 && !m_bOverLimit && !zyimap_ping(stream)) SetResult(E_JOV_IMAP_CONNECT_FAILED);
  else if (refused) SetResult(E_JOV_IMAP_FETCH_FAILED);
  else if (missing && m_bSized) NoSection(m_strSection, m_uid, stream);
}

CZyJovImapExpungeRequest::CZyJovImapExpungeRequest(const std::string& mailboxName) : CZyJovImapRequest(mailboxName) {}

void CZyJovImapExpungeRequest::Run(MAILSTREAM* stream) {
  if (!HasStream(stream)) return;
  zyimap_take_failed_commands();
  zyimap_expunge(stream);
  // The toolkit reports nothing of a refused EXPUNGE: the messages are still there.
  if (zyimap_take_failed_commands()) SetResult(E_JOV_IMAP_SRCH_FAILED);
}

CZyJovImapSearchRequest::CZyJovImapSearchRequest(const std::string& mailboxName, search_program* program,
                                                 bool countOnly)
    : CZyJovImapRequest(mailboxName), m_pProgram(program), m_bCountOnly(countOnly), m_count(0), m_bTooMany(false) {}

CZyJovImapSearchRequest::~CZyJovImapSearchRequest() { zyimap_searchpgm_free(&m_pProgram); }

CZyJovImapSearchRequest* CZyJovImapSearchRequest::GetThreadSearch() { return t_search; }

void CZyJovImapSearchRequest::Found(uint32_t uid) {
  ++m_count;
  if (m_bCountOnly || m_bTooMany) return;
  // A server cannot make the list grow past the maximum; the search then fails.
  if (m_results.size() >= kMaxSearchResults) {
    m_bTooMany = true;
    m_results.clear();
    return;
  }
  m_results.push_back(uid);
}

void CZyJovImapSearchRequest::Run(MAILSTREAM* stream) {
  if (!HasStream(stream)) return;
  zy::jov::Export(zy::jov::Untraced(kSource), [&] {
    // The slot names this search only while it runs (an exception out of the toolkit included): a
    // SEARCH answer to a later command finds no search, not this one after it is gone.
    struct Running {
      explicit Running(CZyJovImapSearchRequest* search) { t_search = search; }
      ~Running() { t_search = nullptr; }
      Running(const Running&) = delete;
      Running& operator=(const Running&) = delete;
    } running(this);
    m_results.clear();
    m_count = 0;
    m_bTooMany = false;
    if (zyimap_search(stream, m_pProgram) == 0) SetResult(E_JOV_IMAP_SRCH_FAILED);
    if (m_bTooMany) {
      SetResult(E_JOV_IMAP_SRCH_FAILED);
      Log(JOV_IMAP_ERROR, E_JOV_IMAP_SRCH_FAILED, u"CZyJovImapSearchRequest::Run", kSource, __LINE__,
          [&](CZyJovLogEntry& e) {
            e << u"The IMAP search found more than ";
            e.AppendUnsigned(kMaxSearchResults, 10);
            e << u" messages, more than the library takes.  Mailbox is " << zyimap_mailbox(stream);
          });
    }
  }, [&] { SetResult(E_FAIL); });
}

namespace zy::jov::imap {

void LinkToolkitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    Log(JOV_IMAP_INFO, S_OK, u"CZyJovImapDriver::Start", u"ZyJovImapDriver", __LINE__,
        [](CZyJovLogEntry& e) { e << u"Linking IMAP drivers (one time operation)"; });
    zyimap_link();
  });
}

}  // namespace zy::jov::imap
