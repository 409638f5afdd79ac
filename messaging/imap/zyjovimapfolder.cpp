/*
 * Turns search terms into IMAP searches and their answers into message sets or counts, for an
 * inbox folder and a trash view of it. A query on the inbox goes through Search, which gets the
 * driver from the mailbox, has CreateSrchPgm translate the term, and runs one request. GetMessages
 * then maps the returned UIDs to message objects held in the folder's cache, while GetMessageCount
 * takes just the number. The trash folder sends no searches of its own: it marks a copy of the
 * term as trash and calls the inbox folder, so both share one cache. Its DeleteAll does go to the
 * driver directly, with an expunge request.
 */
#include "messaging/imap/zyjovimapfolder.h"

#include <chrono>
#include <climits>
#include <memory>

#include "messaging/imap/zyjovimapdriver.h"
#include "messaging/imap/zyjovimapmailbox.h"
#include "messaging/imap/zyjovimaprequests.h"
#include "messaging/imap/zyjovimapservermessage.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "messaging/zyjovnames.h"
#include "platform/base/text.h"

using zy::jov::Log;

namespace {
constexpr const char16_t* kFolderSource = u"ZyJovImapFolder";
constexpr const char16_t* kTrashSource = u"ZyJovImapTrashFolder";
}  // namespace

// --- CZyJovImapFolder ---

CZyJovImapFolder::CZyJovImapFolder(const std::u16string& name, const std::string& mailboxName, CZyJovMailbox* mailbox)
    : CZyJovFolder(name, mailbox), m_strMailboxName(mailboxName) {}

CZyJovImapFolder::~CZyJovImapFolder() = default;

namespace {

// Elapsed wall-clock milliseconds since `start` (clock() would count this process's CPU time).
int64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Three messages found in 12 ms by a trash term log as the term's name, then "found 3 messages in
// 12ms when executed on (trash) " and the folder's text. The mark comes from the term, because a
// trash query reaches this point with the inbox as its folder.
void AppendFound(CZyJovLogEntry& e, const CZyJovSearchTerm& term, size_t found, int64_t ms, CZyJovImapFolder& folder) {
  std::u16string self;
  folder.ToString(self);
  e << term.GetName() << u" found ";
  e.AppendUnsigned(found);
  e << u" messages in ";
  e.Append(ms);
  e << u"ms when executed on " << (term.IsTrash() ? u"(trash) " : u"") << self;
}

}  // namespace

search_program* CZyJovImapFolder::CreateSrchPgm(const CZyJovSearchTerm& term) {
  CZyJovEntryExit trace(JOV_TRACE, this, u"CZyJovImapFolder::CreateSrchPgm");
  search_program* program = zyimap_searchpgm_new();
  if (program == nullptr) {
    Log(JOV_IMAP_ERROR, E_UNEXPECTED, u"CZyJovImapFolder::CreateSrchPgm", kFolderSource, __LINE__,
        [&](CZyJovLogEntry& e) {
          std::u16string self;
          ToString(self);
          e << u"Unable to instantiate a new search program for " << self;
        });
    return nullptr;
  }
  bool seen = false, unseen = false;
  // The email and normal-email kinds get the same program as their plain kind, so the server's
  // answer is not narrowed by message class. A kind without a case here has no IMAP search.
  switch (static_cast<uint32_t>(term.GetKind())) {
    case zy::jov::kSearchAll: break;
    case zy::jov::kSearchNew:
    case zy::jov::kSearchNewEmail:
    case zy::jov::kSearchNewNormalEmail: unseen = true; break;
    case zy::jov::kSearchSeen:
    case zy::jov::kSearchSeenEmail:
    case zy::jov::kSearchSeenNormalEmail: seen = true; break;
    // No request holds the program yet, so it has to be released here.
    default: zyimap_searchpgm_free(&program); return nullptr;
  }
  // The read state and the deleted state are independent: kSearchNew on the trash passes false,
  // true, true, false, and kSearchAll on the inbox false, false, false, true, which leaves the
  // read state open. One of the last two is set for each term, so an inbox query leaves out
  // messages flagged as deleted.
  zyimap_searchpgm_flags(program, seen, unseen, term.IsTrash(), !term.IsTrash());
  return program;
}

HRESULT CZyJovImapFolder::Search(const CZyJovSearchTerm& term, const char16_t* function, const char16_t* failure,
                                 bool countOnly, bool& searched, std::list<uint32_t>& uids, size_t& count) {
  // Both are set before the first return, so callers can read them after a failure too.
  searched = false;
  count = 0;
  CZyJovImapDriver* driver = GetDriver();
  if (driver == nullptr) {
    Log(JOV_IMAP_ERROR, E_JOV_IMAP_SRCH_FAILED, function, kFolderSource, __LINE__, [&](CZyJovLogEntry& e) {
      std::u16string self;
      ToString(self);
      e << u"Unable to access the mailbox IMAP driver on behalf of folder " << self;
    });
    return E_JOV_IMAP_SRCH_FAILED;
  }
  search_program* program = CreateSrchPgm(term);
  // With `searched` still false, GetMessages returns an empty set and GetMessageCount a count of
  // 0, and neither logs a result.
  if (program == nullptr) return S_OK;
  searched = true;
  std::unique_ptr<CZyJovImapRequest> request(new CZyJovImapSearchRequest(m_strMailboxName, program, countOnly));
  HRESULT hr = driver->ExecuteRequest(request);
  // The driver takes the request by reference and can succeed yet leave the pointer empty. That
  // counts as a timeout, and the test must come before the cast below, which dereferences the
  // pointer.
  if (SUCCEEDED(hr) && request == nullptr) hr = E_JOV_IMAP_TIMEOUT_EXCEEDED;
  if (SUCCEEDED(hr)) {
    auto& search = static_cast<CZyJovImapSearchRequest&>(*request);
    // The request is destroyed when this method returns, so the list is moved out of it first.
    uids = std::move(search.m_results);
    count = search.m_count;
    return hr;
  }
  Log(JOV_IMAP_ERROR, hr, function, kFolderSource, __LINE__, [&](CZyJovLogEntry& e) {
    std::u16string self;
    ToString(self);
    e << failure << term.GetName() << u" on " << (term.IsTrash() ? u"(trash) " : u"") << self;
  });
  return hr;
}

HRESULT CZyJovImapFolder::GetMessages(const CZyJovSearchTerm& term, SortTerm sort,
                                      std::vector<CZyJovMessage::Header>&, CZyJovMessageSet& set) {
  constexpr const char16_t* kName = u"CZyJovImapFolder::GetMessages";
  return zy::jov::Export({JOV_TRACE, this, kName, kFolderSource}, [&]() -> HRESULT {
    set.Clear();
    set.SetSearchTerm(term);
    const auto start = std::chrono::steady_clock::now();
    bool searched = false;
    std::list<uint32_t> uids;
    size_t found = 0;
    const HRESULT hr = Search(term, kName, u"Unable to fetch messages using search-term ", false, searched, uids, found);
    if (FAILED(hr) || !searched) return hr;
    // IMAP assigns UIDs in ascending order as messages are added, so UID order stands in for
    // arrival order. An answer of 7, 3, 9 becomes 3, 7, 9, or 9, 7, 3 for SORT_ARRIVAL_DESCENDING;
    // other sort terms get the ascending order.
    uids.sort();
    if (sort == SORT_ARRIVAL_DESCENDING) uids.reverse();
    for (uint32_t uid : uids) {
      CZyVrelID id(uid);
      // A UID seen in an earlier query yields the same message object again; a new one is made
      // only on a miss.
      auto cached = m_mapMessageCache.find(id);
      if (cached == m_mapMessageCache.end()) {
        TZyJovCountedPtr<CZyJovServerMessage> message = zy::jov::MakeCounted<CZyJovImapServerMessage>(id, this);
        cached = m_mapMessageCache.emplace(id, message).first;
      }
      set.AddMessage(cached->second.Get());
    }
    Log(JOV_SESSION_INFO, S_OK, kName, kFolderSource, __LINE__,
        [&](CZyJovLogEntry& e) { AppendFound(e, term, static_cast<size_t>(set.Size()), ElapsedMs(start), *this); });
    return hr;
  }, [&]() -> HRESULT {
    // Drops messages already added, so that E_FAIL never comes with a partly filled set.
    set.Clear();
    return E_FAIL;
  });
}

HRESULT CZyJovImapFolder::GetMessageCount(const CZyJovSearchTerm& term, int& count) {
  constexpr const char16_t* kName = u"CZyJovImapFolder::GetMessageCount";
  return zy::jov::Export({JOV_TRACE, this, kName, kFolderSource}, [&]() -> HRESULT {
    count = 0;
    const auto start = std::chrono::steady_clock::now();
    bool searched = false;
    std::list<uint32_t> uids;
    size_t found = 0;
    // A count makes no message: it takes the numbers of the answer, however many, and lists none.
    const HRESULT hr = Search(term, kName, u"Unable to count messages using search-term ", true, searched, uids, found);
    if (FAILED(hr) || !searched) return hr;
    // Clamped because the result is an int: with 32 bits, 3000000000 found gives 2147483647 and
    // not a negative number. The log entry below still shows the full number.
    count = found > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(found);
    Log(JOV_SESSION_INFO, S_OK, kName, kFolderSource, __LINE__,
        [&](CZyJovLogEntry& e) { AppendFound(e, term, found, ElapsedMs(start), *this); });
    return hr;
  });
}

HRESULT CZyJovImapFolder::DeleteAll() {
  CZyJovEntryExit trace(JOV_TRACE, this, u"CZyJovImapFolder::DeleteAll");
  return E_JOV_NOT_SUPPORTED;
}

// Appends without clearing, so callers start from an empty string or one that holds a prefix.
void CZyJovImapFolder::ToString(std::u16string& text) {
  text += u"imapfolder[login=";
  text += zy::ToU16(m_strMailboxName);
  text += u"] in ";
  if (m_pMailbox != nullptr) m_pMailbox->ToString(text);
}

CZyJovImapDriver* CZyJovImapFolder::GetDriver() {
  CZyJovEntryExit trace(JOV_TRACE, this, u"CZyJovImapFolder::GetDriver");
  // Needs a non-null mailbox. A reference cast has no null result, so the null that callers test
  // for comes from the mailbox's own GetDriver.
  return dynamic_cast<CZyJovImapMailbox&>(*m_pMailbox).GetDriver();
}

// --- CZyJovImapTrashFolder ---

CZyJovImapTrashFolder::CZyJovImapTrashFolder(const std::string& mailboxName, CZyJovMailbox* mailbox,
                                             CZyJovImapFolder* inbox)
    : CZyJovFolder(CZyJovMailbox::TRASH, mailbox), m_pInbox(inbox), m_strMailboxName(mailboxName) {}

CZyJovImapTrashFolder::~CZyJovImapTrashFolder() = default;

HRESULT CZyJovImapTrashFolder::GetMessages(const CZyJovSearchTerm& term, SortTerm sort,
                                           std::vector<CZyJovMessage::Header>& headers, CZyJovMessageSet& set) {
  return zy::jov::Export({JOV_TRACE, this, u"CZyJovImapTrashFolder::GetMessages", kTrashSource}, [&]() -> HRESULT {
    // The caller's term stays as it was; the marked copy is what CreateSrchPgm sees and what the
    // set records as its search term.
    const CZyJovSearchTerm trash(term, true);
    return m_pInbox->GetMessages(trash, sort, headers, set);
  });
}

HRESULT CZyJovImapTrashFolder::GetMessageCount(const CZyJovSearchTerm& term, int& count) {
  return zy::jov::Export({JOV_TRACE, this, u"CZyJovImapTrashFolder::GetMessageCount", kTrashSource}, [&]() -> HRESULT {
    const CZyJovSearchTerm trash(term, true);
    return m_pInbox->GetMessageCount(trash, count);
  });
}

HRESULT CZyJovImapTrashFolder::DeleteAll() {
  constexpr const char16_t* kName = u"CZyJovImapTrashFolder::DeleteAll";
  return zy::jov::Export({JOV_TRACE, this, u"CZyJovImapTrashFolder::DeleteAll", kTrashSource}, [&]() -> HRESULT {
    // The inbox folder's own DeleteAll refuses, so only its driver and mailbox name are used here.
    CZyJovImapDriver* driver = m_pInbox->GetDriver();
    if (driver == nullptr) {
      Log(JOV_IMAP_ERROR, E_JOV_IMAP_SRCH_FAILED, kName, kTrashSource, __LINE__, [&](CZyJovLogEntry& e) {
        std::u16string self;
        ToString(self);
        e << u"Unable to access the mailbox IMAP driver on behalf of trash folder " << self;
      });
      return E_JOV_IMAP_SRCH_FAILED;
    }
    std::unique_ptr<CZyJovImapRequest> request = std::make_unique<CZyJovImapExpungeRequest>(m_pInbox->GetMailboxName());
    const HRESULT hr = driver->ExecuteRequest(request);
    if (FAILED(hr)) {
      Log(JOV_IMAP_ERROR, hr, kName, kTrashSource, __LINE__, [&](CZyJovLogEntry& e) {
        std::u16string self;
        ToString(self);
        e << u"Unable to expunge folder " << self;
      });
    }
    return hr;
  });
}

void CZyJovImapTrashFolder::ToString(std::u16string& text) {
  if (m_pInbox != nullptr) m_pInbox->ToString(text);
}
