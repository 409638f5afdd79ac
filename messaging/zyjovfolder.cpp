/*
 * Looks up a folder's cached messages by ID and keeps sets of messages that a caller walks with a
 * cursor. The shorter GetMessages and GetMessageCount overloads fill in a default search term,
 * sort order or header list and pass on to the fuller ones. A set stores plain pointers and frees
 * none of them, so the messages must be kept alive elsewhere while it is used. The search term
 * given to the set is what IsValid later tests a message's read state against.
 */
#include "messaging/zyjovfolder.h"

#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "messaging/zyjovnames.h"
#include "messaging/zyjovmailbox.h"
#include "messaging/zyjovservermessage.h"

using zy::jov::Log;

namespace {
constexpr const char16_t* kFolderSource = u"ZyJovFolder";
constexpr const char16_t* kSetSource = u"ZyJovMessageSet";

std::u16string TextOf(CZyJovServerMessage* message) {
  std::u16string text;
  if (message != nullptr) message->ToString(text);
  return text;
}
}  // namespace

namespace {
// A kind as the term holds it: the e-mail kinds' high bit makes them negative.
constexpr LONG Kind(zy::jov::SearchKind kind) { return static_cast<LONG>(kind); }
}  // namespace

// The last two numbers are the read-state mask and the wanted values that IsValid tests. 0, 0
// tests nothing, 1, 0 asks for an unseen message and 1, 1 for a seen one.
const CZyJovSearchTerm CZyJovFolder::SRCH_ALL(u"ALL", Kind(zy::jov::kSearchAll), 0, 0);
const CZyJovSearchTerm CZyJovFolder::SRCH_ALL_VM(u"ALL_VM", Kind(zy::jov::kSearchAllVoice), 0, 0);
const CZyJovSearchTerm CZyJovFolder::SRCH_NEW(u"NEW", Kind(zy::jov::kSearchNew), 1, 0);
const CZyJovSearchTerm CZyJovFolder::SRCH_NEW_URGENT(u"NEW_URGENT", Kind(zy::jov::kSearchNewUrgent), 1, 0);
const CZyJovSearchTerm CZyJovFolder::SRCH_NEW_VM(u"NEW_VM", Kind(zy::jov::kSearchNewVoice), 1, 0);
const CZyJovSearchTerm CZyJovFolder::SRCH_NEW_NORMAL_VM(u"NEW_NORMAL_VM", Kind(zy::jov::kSearchNewNormalVoice), 1, 0);
const CZyJovSearchTerm CZyJovFolder::SRCH_NEW_URGENT_VM(u"NEW_URGENT_VM", Kind(zy::jov::kSearchNewUrgentVoice), 1, 0);
const CZyJovSearchTerm CZyJovFolder::SRCH_NEW_RECEIPTS(u"NEW_RECEIPTS", Kind(zy::jov::kSearchNewReceipts), 1, 0);
const CZyJovSearchTerm CZyJovFolder::SRCH_SEEN(u"SEEN", Kind(zy::jov::kSearchSeen), 1, 1);
const CZyJovSearchTerm CZyJovFolder::SRCH_SEEN_VM(u"SEEN_VM", Kind(zy::jov::kSearchSeenVoice), 1, 1);
const CZyJovSearchTerm CZyJovFolder::SRCH_SEEN_NORMAL_VM(u"SEEN_NORMAL_VM", Kind(zy::jov::kSearchSeenNormalVoice), 1, 1);
const CZyJovSearchTerm CZyJovFolder::SRCH_SEEN_URGENT_VM(u"SEEN_URGENT_VM", Kind(zy::jov::kSearchSeenUrgentVoice), 1, 1);
const CZyJovSearchTerm CZyJovFolder::SRCH_SEEN_RECEIPTS(u"SEEN_RECEIPTS", Kind(zy::jov::kSearchSeenReceipts), 1, 1);
const CZyJovSearchTerm CZyJovFolder::SRCH_NEW_EM(u"NEW_EM", Kind(zy::jov::kSearchNewEmail), 1, 0);
const CZyJovSearchTerm CZyJovFolder::SRCH_NEW_NORMAL_EM(u"NEW_NORMAL_EM", Kind(zy::jov::kSearchNewNormalEmail), 1, 0);
const CZyJovSearchTerm CZyJovFolder::SRCH_NEW_URGENT_EM(u"NEW_URGENT_EM", Kind(zy::jov::kSearchNewUrgentEmail), 1, 0);
const CZyJovSearchTerm CZyJovFolder::SRCH_SEEN_EM(u"SEEN_EM", Kind(zy::jov::kSearchSeenEmail), 1, 1);
const CZyJovSearchTerm CZyJovFolder::SRCH_SEEN_NORMAL_EM(u"SEEN_NORMAL_EM", Kind(zy::jov::kSearchSeenNormalEmail), 1, 1);
const CZyJovSearchTerm CZyJovFolder::SRCH_SEEN_URGENT_EM(u"SEEN_URGENT_EM", Kind(zy::jov::kSearchSeenUrgentEmail), 1, 1);

// --- CZyJovFolder ---

CZyJovFolder::CZyJovFolder(const std::u16string& name, CZyJovMailbox* mailbox) : m_strName(name), m_pMailbox(mailbox) {}

CZyJovFolder::~CZyJovFolder() = default;

void CZyJovFolder::FlushCache() {
  zy::jov::Export({JOV_TRACE, this, u"CZyJovFolder::FlushCache", kFolderSource}, [&] {
    // Pointers that GetMessageByID gave out came from these entries, and what they point at may
    // end with them.
    m_mapMessageCache.clear();
  });
}

void CZyJovFolder::ToString(std::u16string& text) {
  // Appends to what `text` holds. A folder "Inbox" with 3 cached messages adds "folder[name=Inbox
  // cachesize=3] in " and then the mailbox's own text.
  text += u"folder[name=";
  text += m_strName;
  text += u" ";
  text += u" cachesize=";
  text += zy::jov::Decimal(static_cast<int64_t>(m_mapMessageCache.size()));
  text += u"] in ";
  if (m_pMailbox != nullptr) m_pMailbox->ToString(text);
}

HRESULT CZyJovFolder::GetMessageCount(int& count) { return GetMessageCount(SRCH_ALL, count); }

HRESULT CZyJovFolder::GetMessages(CZyJovMessageSet& set) {
  std::vector<CZyJovMessage::Header> headers;
  return GetMessages(SRCH_ALL, SORT_ARRIVAL_DESCENDING, headers, set);
}

HRESULT CZyJovFolder::GetMessages(const CZyJovSearchTerm& term, CZyJovMessageSet& set) {
  std::vector<CZyJovMessage::Header> headers;
  return GetMessages(term, SORT_ARRIVAL_DESCENDING, headers, set);
}

HRESULT CZyJovFolder::GetMessages(const CZyJovSearchTerm& term, SortTerm sort, CZyJovMessageSet& set) {
  std::vector<CZyJovMessage::Header> headers;
  return GetMessages(term, sort, headers, set);
}

HRESULT CZyJovFolder::GetMessageByID(const CZyVrelID& id, CZyJovServerMessage** message) {
  constexpr const char16_t* kName = u"CZyJovFolder::GetMessageByID";
  return zy::jov::Export({JOV_TRACE, this, u"CZyJovFolder::GetMessageByID", kFolderSource}, [&]() -> HRESULT {
    // `*message` must be NULL on entry: a pointer already there is refused, not overwritten.
    if (message == nullptr || *message != nullptr) {
      Log(JOV_MESSAGE_ERROR, E_INVALIDARG, kName, kFolderSource, __LINE__,
          [&](CZyJovLogEntry& e) { e << u"Server-message out parameter is NULL"; });
      return E_INVALIDARG;
    }
    auto it = m_mapMessageCache.find(id);
    // An entry with an empty holder counts as not found, so S_OK always comes with a message.
    if (it == m_mapMessageCache.end() || !it->second) {
      Log(JOV_MESSAGE_ERROR, E_JOV_NOT_FOUND, kName, kFolderSource, __LINE__, [&](CZyJovLogEntry& e) {
        std::u16string idText, self;
        id.AsWstring(idText);
        ToString(self);
        e << u"No server-message found with ID " << idText << u" in folder " << self;
      });
      return E_JOV_NOT_FOUND;
    }
    *message = it->second.Get();
    Log(JOV_MESSAGE_INFO, S_OK, kName, nullptr, 0,
        [&](CZyJovLogEntry& e) { e << u"Server message retreived by ID: " << TextOf(*message); });
    return S_OK;
  });
}

// --- CZyJovMessageSet ---

CZyJovMessageSet::CZyJovMessageSet() : m_nCursor(-1) {}

CZyJovMessageSet::~CZyJovMessageSet() = default;

int CZyJovMessageSet::Size() { return static_cast<int>(m_vMessages.size()); }

CZyJovServerMessage* CZyJovMessageSet::Get(int index) {
  CZyJovServerMessage* found = nullptr;
  return zy::jov::Export({JOV_TRACE, this, u"CZyJovMessageSet::Get", kSetSource}, [&]() -> CZyJovServerMessage* {
    const int n = Size();
    if (index < -1) return nullptr;
    // The cursor ranges from -1, before the first message, to n, after the last. With 3 messages,
    // Next from 2 moves to 3 and returns NULL; a further Next asks for 4 and leaves the cursor at
    // 3, so Previous then returns the last message, index 2. An index below -1 leaves the cursor
    // alone too.
    if (index <= n) m_nCursor = index;
    if (index >= 0 && index < n) {
      found = m_vMessages[static_cast<size_t>(index)];
      Log(JOV_MESSAGE_INFO, S_OK, u"CZyJovMessageSet::Get", nullptr, 0,
          [&](CZyJovLogEntry& e) { e << TextOf(found); });
    }
    return found;
  }, [&] { return found; });
}

// These three go through Get and so move the cursor by its rules; Current on a fresh set asks for
// -1 and returns NULL.
CZyJovServerMessage* CZyJovMessageSet::Current() { return Get(m_nCursor); }
CZyJovServerMessage* CZyJovMessageSet::Next() { return Get(m_nCursor + 1); }
CZyJovServerMessage* CZyJovMessageSet::Previous() { return Get(m_nCursor - 1); }
void CZyJovMessageSet::Reset() { m_nCursor = -1; }
int CZyJovMessageSet::CurrentIndex() { return m_nCursor; }
// Gives the set's own vector, not a copy: AddMessage and Clear change what the caller sees and can
// invalidate its iterators.
const std::vector<CZyJovServerMessage*>& CZyJovMessageSet::AsVector() { return m_vMessages; }
void CZyJovMessageSet::SetSearchTerm(const CZyJovSearchTerm& term) { m_searchTerm = term; }

void CZyJovMessageSet::Clear() {
  // The search term stays, so a refilled set is tested against the same one unless SetSearchTerm
  // is called.
  m_vMessages.clear();
  m_nCursor = -1;
}

void CZyJovMessageSet::AddMessage(CZyJovServerMessage* message) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovMessageSet::AddMessage");
  // Refusing NULL here matters to IsValid, which calls methods on the entries. The same message
  // added twice is kept twice.
  if (message == nullptr) {
    Log(JOV_MESSAGE_ERROR, E_INVALIDARG, u"CZyJovMessageSet::AddMessage", kSetSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"Server message parameter is NULL"; });
    return;
  }
  m_vMessages.push_back(message);
}

// Tells whether one message has the read state the search term asks for; its kind and urgency are
// not tested, and the cursor does not move. Unlike in Get, an index of -1 is an error. Look at the
// result before `valid`: a bad index leaves `valid` untouched.
HRESULT CZyJovMessageSet::IsValid(int index, bool& valid) {
  CZyJovEntryExit trace(JOV_TRACE, this, u"CZyJovMessageSet::IsValid");
  constexpr const char16_t* kName = u"CZyJovMessageSet::IsValid";
  const int n = Size();
  if (index < 0 || index >= n) {
    Log(JOV_MESSAGE_ERROR, E_INVALIDARG, kName, kSetSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"Illegal index parameter, message set size is ";
      e.Append(n);
      e << u" requested value was ";
      e.Append(index);
    });
    return E_INVALIDARG;
  }
  CZyJovServerMessage* message = m_vMessages[static_cast<size_t>(index)];
  // The term's read-state mask and values: bit 1 seen, bit 2 recent, bit 4 answered.
  const LONG mask = m_searchTerm.GetSeenFilter();
  const LONG values = m_searchTerm.GetSeenValue();
  valid = true;
  HRESULT hr = S_OK;
  struct Check {
    LONG bit;
    HRESULT (CZyJovServerMessage::*read)(bool&);
  };
  // A state is read only if its mask bit is set and no earlier one has failed to match. Mask 1
  // with value 0 on a seen message reads true, compares it with false and ends invalid; with mask
  // 0 nothing is read and the message is valid.
  for (const Check& check : {Check{1, &CZyJovServerMessage::IsSeen}, Check{2, &CZyJovServerMessage::IsRecent},
                             Check{4, &CZyJovServerMessage::IsAnswered}}) {
    if (!valid || (mask & check.bit) == 0) continue;
    bool state = false;
    hr = (message->*check.read)(state);
    if (FAILED(hr)) {
      Log(JOV_MESSAGE_ERROR, hr, kName, kSetSource, __LINE__,
          [&](CZyJovLogEntry& e) { e << u"Unable to check validity of message " << TextOf(message); });
      return hr;
    }
    valid = state == ((values & check.bit) != 0);
  }
  Log(JOV_MESSAGE_INFO, S_OK, kName, nullptr, 0, [&](CZyJovLogEntry& e) {
    // For the log the four states are read afresh, whatever the mask, and do not change `valid`.
    bool seen = false, recent = false, answered = false, deleted = false;
    message->IsSeen(seen);
    message->IsRecent(recent);
    message->IsAnswered(answered);
    message->IsSoftDeleted(deleted);
    e << u"Search term " << m_searchTerm.GetName() << (valid ? u" has validated" : u" invalidated")
      << u" the message " << TextOf(message) << u" at address ";
    e.AppendUnsigned(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)), 16);
    e << u" flags=" << (seen ? u"S" : u"") << (recent ? u"R" : u"") << (answered ? u"A" : u"") << (deleted ? u"D" : u"");
  });
  return hr;
}
