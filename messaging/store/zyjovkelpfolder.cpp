/*
 * Searches and counts the messages of a store folder, and presents the trash as the soft-deleted
 * messages of the inbox. A search or count logs in through the mailbox, turns the search term into
 * a query kind and an array of criteria, makes one call on the store and logs out before looking
 * at the answer. GetMessages turns the rows into message objects cached by id, so a repeated
 * search gives the same objects with fresh headers. The trash folder marks the term as trash and
 * passes it to an inbox folder of its own; emptying it expunges the inbox.
 */
#include "messaging/store/zyjovkelpfolder.h"

#include "mailstore/zymal_mailbox.h"
#include "messaging/store/zyjovkelpmailbox.h"
#include "messaging/store/zyjovkelpservermessage.h"
#include "messaging/store/zyjovkelpvariant.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"

using zy::jov::Log;

namespace {
constexpr const char16_t* kSource = u"ZyJovKelpFolder";
constexpr const char16_t* kTrashSource = u"ZyJovKelpTrashFolder";
// The top bit of the query kind asks for soft-deleted messages. Since it makes the kind negative,
// the tests for a kind below 0 have to look at the term's own kind and never at QueryKind's
// result.
constexpr LONG kDeletedFlag = static_cast<LONG>(0x80000000u);

// The term's criteria values, copied into a new array in the term's order.
CQeVariant Criteria(const CZyJovSearchTerm& term) {
  std::vector<const VARIANT*> values;
  for (const auto& value : term.GetValues()) values.push_back(value.Get());
  return zy::jov::MakeVariantArray(values);
}

LONG QueryKind(const CZyJovSearchTerm& term) {
  // A trash term of kind 3 becomes 0x80000003; any other term's kind goes through unchanged.
  return term.IsTrash() ? (term.GetKind() | kDeletedFlag) : term.GetKind();
}

// "<term> found <n> messages when executed on [(trash) ]<folder>"
void FoundLine(CZyJovLogEntry& e, const CZyJovSearchTerm& term, int64_t count, CZyJovFolder& folder) {
  std::u16string self;
  folder.ToString(self);
  e << term.GetName() << u" found ";
  e.Append(count);
  e << u" messages when executed on " << (term.IsTrash() ? u"(trash) " : u"") << self;
}
}  // namespace

CZyJovKelpFolder::CZyJovKelpFolder(const std::u16string& name, CZyJovMailbox* mailbox) : CZyJovFolder(name, mailbox) {}

HRESULT CZyJovKelpFolder::GetMessages(const CZyJovSearchTerm& term, SortTerm sort,
                                      std::vector<CZyJovMessage::Header>& headers, CZyJovMessageSet& set) {
  constexpr const char16_t* kName = u"CZyJovKelpFolder::GetMessages";
  return zy::jov::Export({JOV_TRACE, this, kName, kSource}, [&]() -> HRESULT {
    // Cleared before anything can fail, so a failed search leaves an empty set and not the
    // messages of the one before.
    set.Clear();
    // A negative kind has nothing to find in this store: the search succeeds with an empty set,
    // without a login, and the set is not given the term.
    if (term.GetKind() < 0) return S_OK;
    set.SetSearchTerm(term);
    CZyMalMailboxHelper helper;
    // The cast is unchecked: this folder has to be created with a CZyJovKelpMailbox, although its
    // constructor takes any CZyJovMailbox.
    HRESULT hr = static_cast<CZyJovKelpMailbox&>(GetMailbox()).DoLogin(helper);
    if (FAILED(hr)) {
      return zy::jov::LogAbout(JOV_SESSION_ERROR, hr, kName, kSource, __LINE__,
                               u"Unable to log in to KELP mailstore for access to ", *this);
    }
    // The id is always asked for first, so the header at index i comes back in column i + 1: with
    // two headers, columns 1 and 2 hold their values and column 0 the id.
    std::vector<const WCHAR*> names{u"MessageObjectId"};
    for (CZyJovMessage::Header header : headers) {
      const char16_t* name = CZyJovMessage::GetHeaderName(header);
      // A header that has no name ends the search before the query is made. The code is thrown as
      // an HRESULT, leaving it to the surrounding Export wrapper to deal with.
      if (name == nullptr) throw static_cast<HRESULT>(E_INVALIDARG);
      names.push_back(name);
    }
    CQeVariant criteria = Criteria(term);
    CQeVariant start, rows;
    hr = helper.GetMessageInfo(m_strName.c_str(), QueryKind(term), criteria, static_cast<LONG>(sort), start, 0x7FFFFFFF,
                               static_cast<LONG>(names.size()), names.data(), rows);
    // Logging out before `hr` is tested covers the failed query as well as the good one. The rows
    // are held in a local variant and are read afterwards without the login.
    helper.Logout();
    if (FAILED(hr)) {
      Log(JOV_SESSION_ERROR, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        std::u16string self;
        ToString(self);
        e << u"Unable to fetch messages using search-term " << term.GetName() << u" from folder " << self;
      });
      return hr;
    }
    // No matching message may come back as no array at all.
    const LONG count = rows.vt == VT_EMPTY ? 0 : zy::jov::ArrayCount(rows);
    for (LONG r = 0; r < count; ++r) {
      VARIANT& row = zy::jov::ArrayAt(rows, r);
      CZyVrelID id(zy::jov::ArrayAt(row, 0));
      auto it = m_mapMessageCache.find(id);
      // An id may be in the cache with an empty pointer, which counts as absent. For that reason
      // insert_or_assign is used: a plain insert would keep the empty entry.
      if (it == m_mapMessageCache.end() || !it->second) {
        TZyJovCountedPtr<CZyJovServerMessage> made = zy::jov::MakeCounted<CZyJovKelpServerMessage>(id, this);
        it = m_mapMessageCache.insert_or_assign(id, std::move(made)).first;
      }
      CZyJovServerMessage* message = it->second.Get();
      // Headers are written on cached messages too, so an object kept from an earlier search takes
      // on the store's present values for the headers asked for now.
      for (size_t i = 0; i < headers.size(); ++i)
        message->SetHeader(headers[i], &zy::jov::ArrayAt(row, static_cast<LONG>(i + 1)));
      set.AddMessage(message);
    }
    Log(JOV_SESSION_INFO, hr, kName, kSource, __LINE__,
        [&](CZyJovLogEntry& e) { FoundLine(e, term, set.Size(), *this); });
    return hr;
  });
}

// `count` is written only on success, so after a failure the caller still has its old value. The
// message objects and their cache play no part here.
HRESULT CZyJovKelpFolder::GetMessageCount(const CZyJovSearchTerm& term, int& count) {
  constexpr const char16_t* kName = u"CZyJovKelpFolder::GetMessageCount";
  return zy::jov::Export({JOV_TRACE, this, kName, kSource}, [&]() -> HRESULT {
    // The store holds no e-mail: an e-mail-only term counts none.
    if (term.GetKind() < 0) {
      count = 0;
      return S_OK;
    }
    CZyMalMailboxHelper helper;
    HRESULT hr = static_cast<CZyJovKelpMailbox&>(GetMailbox()).DoLogin(helper);
    if (FAILED(hr)) {
      return zy::jov::LogAbout(JOV_SESSION_ERROR, hr, kName, kSource, __LINE__,
                               u"Unable to log in to KELP mailstore for access to ", *this);
    }
    const LONG kind = QueryKind(term);
    const CQeVariant inner = Criteria(term);
    // The count call takes several queries at once, with one kind and one criteria array for each.
    // For a single query the criteria therefore sit inside an outer array of one: a term with two
    // values gives one element that holds both.
    CQeVariant criteria = zy::jov::MakeVariantArray({&inner});
    // No real count is negative, so starting at -1 shows whether the store wrote an answer, while
    // 0 remains a valid count of an empty result.
    LONG result = -1;
    hr = helper.GetMessageCountInfo(m_strName.c_str(), 1, &kind, criteria, &result);
    helper.Logout();
    // A call that answered without a count is no success: the caller's count is not written. The
    // store gives S_OK with the count still -1, or with a failed count query's code in its place.
    if (SUCCEEDED(hr) && result < 0) hr = result == -1 ? E_JOV_UNEXPECTED_VALUE : static_cast<HRESULT>(result);
    if (FAILED(hr)) {
      Log(JOV_SESSION_ERROR, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        std::u16string self;
        ToString(self);
        e << u"Unable to count messages using search-term " << term.GetName() << u" on folder " << self;
      });
      return hr;
    }
    count = static_cast<int>(result);
    Log(JOV_SESSION_INFO, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) { FoundLine(e, term, count, *this); });
    return hr;
  });
}

// Only the trash can be emptied; an ordinary folder refuses and nothing in it changes.
HRESULT CZyJovKelpFolder::DeleteAll() { return E_JOV_NOT_SUPPORTED; }

// --- CZyJovKelpTrashFolder ---

CZyJovKelpTrashFolder::CZyJovKelpTrashFolder(CZyJovMailbox* mailbox)
    : CZyJovFolder(CZyJovMailbox::TRASH, mailbox), m_inbox(CZyJovMailbox::INBOX, mailbox) {}

CZyJovKelpTrashFolder::~CZyJovKelpTrashFolder() = default;

// The term is copied with the trash mark set and the caller's own stays as it was; the set records
// the marked copy as its search term. Messages are cached in m_inbox and created with it as their
// folder, not with this trash folder.
HRESULT CZyJovKelpTrashFolder::GetMessages(const CZyJovSearchTerm& term, SortTerm sort,
                                           std::vector<CZyJovMessage::Header>& headers, CZyJovMessageSet& set) {
  return zy::jov::Export({JOV_TRACE, this, u"CZyJovKelpTrashFolder::GetMessages", kTrashSource}, [&]() -> HRESULT {
    const CZyJovSearchTerm deleted(term, true);
    return m_inbox.GetMessages(deleted, sort, headers, set);
  });
}

// Counts through the same marked copy, so the number covers the same soft-deleted messages that
// GetMessages would list for the term.
HRESULT CZyJovKelpTrashFolder::GetMessageCount(const CZyJovSearchTerm& term, int& count) {
  return zy::jov::Export({JOV_TRACE, this, u"CZyJovKelpTrashFolder::GetMessageCount", kTrashSource}, [&]() -> HRESULT {
    const CZyJovSearchTerm deleted(term, true);
    return m_inbox.GetMessageCount(deleted, count);
  });
}

// Removes the soft-deleted messages from the store for good. Message objects cached by m_inbox are
// not dropped here, but a later search lists only the rows the store still returns.
HRESULT CZyJovKelpTrashFolder::DeleteAll() {
  constexpr const char16_t* kName = u"CZyJovKelpTrashFolder::DeleteAll";
  return zy::jov::Export({JOV_TRACE, this, kName, kTrashSource}, [&]() -> HRESULT {
    zy::jov::LogAbout(JOV_SESSION_INFO, S_OK, kName, nullptr, 0, u"Expunging soft-deleted messages from ", *this);
    CZyMalMailboxHelper helper;
    HRESULT hr = static_cast<CZyJovKelpMailbox&>(GetMailbox()).DoLogin(helper);
    if (FAILED(hr)) {
      return zy::jov::LogAbout(JOV_SESSION_ERROR, hr, kName, kTrashSource, __LINE__,
                               u"Unable to log in to KELP mailstore to expunge soft-deleted messages from ", *this);
    }
    // The call names the inbox and not this folder, because soft-deleted messages stay in the
    // inbox and the trash is only a view of them.
    hr = helper.ExpungeMessages(CZyJovMailbox::INBOX.c_str());
    if (FAILED(hr)) {
      return zy::jov::LogAbout(JOV_SESSION_ERROR, hr, kName, kTrashSource, __LINE__,
                               u"Unable to expunge soft-deleted messages from ", *this);
    }
    helper.Logout();
    return hr;
  });
}
