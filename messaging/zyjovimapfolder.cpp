/*
 * Answers folder operations for the IMAP back end. The plain folder refuses queries, counts and
 * deletion with E_JOV_NOT_SUPPORTED, yet leaves its outputs in a defined state. The trash folder
 * holds no messages of its own: it rewrites the search term and passes the call to the inbox
 * folder it was given, and it empties itself by sending an expunge request through the inbox's
 * driver. The inbox pointer must therefore stay valid for as long as the trash folder is used.
 */
#include "messaging/zyjovimapfolder.h"

#include <memory>

#include "messaging/zyjovimapdriver.h"
#include "messaging/zyjovimapmailbox.h"
#include "messaging/zyjovimaprequests.h"
#include "messaging/zyjovlog.h"
#include "platform/base/text.h"

using zy::jov::Log;

namespace {
constexpr const char16_t* kFolderSource = u"ZyJovImapFolder";
constexpr const char16_t* kTrashSource = u"ZyJovImapTrashFolder";
}  // namespace

// --- CZyJovImapFolder ---

CZyJovImapFolder::CZyJovImapFolder(const std::u16string& name, const std::string& spec, CZyJovMailbox* mailbox)
    : CZyJovFolder(name, mailbox), m_strSpec(spec) {}

CZyJovImapFolder::~CZyJovImapFolder() = default;

// Searching the server comes with the toolkit's requests; until then a query finds nothing and says so.
HRESULT CZyJovImapFolder::GetMessages(const CZyJovSearchTerm& term, SortTerm, std::vector<CZyJovMessage::Header>&,
                                      CZyJovMessageSet& set) {
  // Declared outside the try block, so the exit line is written after a caught exception has been
  // reported too.
  CZyJovEntryExit trace(JOV_TRACE, this, u"CZyJovImapFolder::GetMessages");
  try {
    // Emptying the set first keeps the results of an earlier query from passing for results of
    // this one.
    set.Clear();
    set.SetSearchTerm(term);
    return E_JOV_NOT_SUPPORTED;
  } catch (...) {
    return zy::jov::Caught(kFolderSource, __LINE__);
  }
}

HRESULT CZyJovImapFolder::GetMessageCount(const CZyJovSearchTerm&, int& count) {
  CZyJovEntryExit trace(JOV_TRACE, this, u"CZyJovImapFolder::GetMessageCount");
  // The count is set although the call fails, so a caller that reads it finds 0 and not an old
  // value.
  count = 0;
  return E_JOV_NOT_SUPPORTED;
}

HRESULT CZyJovImapFolder::DeleteAll() {
  CZyJovEntryExit trace(JOV_TRACE, this, u"CZyJovImapFolder::DeleteAll");
  return E_JOV_NOT_SUPPORTED;
}

// Appends to `text` and never clears it, so callers can build a longer line around it. A folder
// with spec S gives "imapfolder[login=S] in " followed by the mailbox's own text.
void CZyJovImapFolder::ToString(std::u16string& text) {
  text += u"imapfolder[login=";
  text += zy::ToU16(m_strSpec);
  text += u"] in ";
  if (m_pMailbox != nullptr) m_pMailbox->ToString(text);
}

CZyJovImapDriver* CZyJovImapFolder::GetDriver() {
  CZyJovEntryExit trace(JOV_TRACE, this, u"CZyJovImapFolder::GetDriver");
  // The cast is to a reference: a mailbox of another type throws std::bad_cast instead of giving
  // NULL, so callers need a try block around this call.
  return dynamic_cast<CZyJovImapMailbox&>(*m_pMailbox).GetDriver();
}

// --- CZyJovImapTrashFolder ---

CZyJovImapTrashFolder::CZyJovImapTrashFolder(const std::string& spec, CZyJovMailbox* mailbox, CZyJovImapFolder* inbox)
    : CZyJovFolder(CZyJovMailbox::TRASH, mailbox), m_pInbox(inbox), m_strSpec(spec) {}

CZyJovImapTrashFolder::~CZyJovImapTrashFolder() = default;

HRESULT CZyJovImapTrashFolder::GetMessages(const CZyJovSearchTerm& term, SortTerm sort,
                                           std::vector<CZyJovMessage::Header>& headers, CZyJovMessageSet& set) {
  CZyJovEntryExit trace(JOV_TRACE, this, u"CZyJovImapTrashFolder::GetMessages");
  try {
    // The caller's term is const and stays as it is; the inbox gets a new term built from it, and
    // that new term is the one the set then records.
    const CZyJovSearchTerm trash(term, true);
    return m_pInbox->GetMessages(trash, sort, headers, set);
  } catch (...) {
    return zy::jov::Caught(kTrashSource, __LINE__);
  }
}

HRESULT CZyJovImapTrashFolder::GetMessageCount(const CZyJovSearchTerm& term, int& count) {
  CZyJovEntryExit trace(JOV_TRACE, this, u"CZyJovImapTrashFolder::GetMessageCount");
  try {
    const CZyJovSearchTerm trash(term, true);
    return m_pInbox->GetMessageCount(trash, count);
  } catch (...) {
    return zy::jov::Caught(kTrashSource, __LINE__);
  }
}

HRESULT CZyJovImapTrashFolder::DeleteAll() {
  CZyJovEntryExit trace(JOV_TRACE, this, u"CZyJovImapTrashFolder::DeleteAll");
  constexpr const char16_t* kName = u"CZyJovImapTrashFolder::DeleteAll";
  try {
    CZyJovImapDriver* driver = m_pInbox->GetDriver();
    // Without a driver no request can be sent, so the failure is logged and returned before one is
    // built.
    if (driver == nullptr) {
      Log(JOV_IMAP_ERROR, E_JOV_IMAP_SRCH_FAILED, kName, kTrashSource, __LINE__, [&](CZyJovLogEntry& e) {
        std::u16string self;
        ToString(self);
        e << u"Unable to access the mailbox IMAP driver on behalf of trash folder " << self;
      });
      return E_JOV_IMAP_SRCH_FAILED;
    }
    // The request names the inbox's spec, not this folder's own, so the expunge works on the
    // mailbox that the inbox folder stands for.
    std::unique_ptr<CZyJovImapRequest> request = std::make_unique<CZyJovImapExpungeRequest>(m_pInbox->GetSpec());
    const HRESULT hr = driver->ExecuteRequest(request);
    if (FAILED(hr)) {
      Log(JOV_IMAP_ERROR, hr, kName, kTrashSource, __LINE__, [&](CZyJovLogEntry& e) {
        std::u16string self;
        ToString(self);
        e << u"Unable to expunge folder " << self;
      });
    }
    return hr;
  } catch (...) {
    return zy::jov::Caught(kTrashSource, __LINE__);
  }
}

// Gives the inbox's text, so log lines about the trash folder show the inbox's spec; without an
// inbox nothing is appended.
void CZyJovImapTrashFolder::ToString(std::u16string& text) {
  if (m_pInbox != nullptr) m_pInbox->ToString(text);
}
