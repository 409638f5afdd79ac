// The messaging library's named numbers, in one table: its event source and events, the query kinds of
// its search terms, and the open flags it hands the IMAP toolkit. Result codes are in zyjovcodes.h,
// diagnostic flags in zyjovlog.h.
#pragma once

#include <cstdint>

#include "platform/base/hresult.h"
#include "platform/os/eventlog.h"

namespace zy::jov {

// The library's event source and its message catalogue (a data file beside the library).
inline constexpr const char16_t* kEventSource = u"QuorvelOrvane_Jov";
inline constexpr const char* kEventCatalogue = "QuorvelOrvane_Jov.msg";

// Event ids of the source, and the category its events are written under.
inline constexpr LONG kEventSendFailed = 1000;
inline constexpr WORD kEventCategory = 6;

// An event of the source: its id, type and category, and the insertion strings its text takes.
struct EventKind {
  LONG id;
  WORD type;
  WORD category;
  int inserts;
};
// A draft that could not be sent: {sender, first recipient}.
inline constexpr EventKind kSendFailedEvent{kEventSendFailed, EVENTLOG_WARNING_TYPE, kEventCategory, 2};
// Every event the library writes; the catalogue holds a text for each.
inline constexpr EventKind kEvents[] = {kSendFailedEvent};

// Query kinds of a search term (CZyJovSearchTerm::GetKind): the store's message queries, and the
// e-mail kinds with the high bit set, which only an IMAP mailbox answers.
enum SearchKind : uint32_t {
  kSearchAll = 0,
  kSearchNew = 1,
  kSearchNewUrgent = 2,
  kSearchNewNormalVoice = 3,
  kSearchNewUrgentVoice = 4,
  kSearchNewReceipts = 5,
  kSearchNewVoice = 6,
  kSearchSeen = 7,
  kSearchSeenNormalVoice = 9,
  kSearchSeenUrgentVoice = 10,
  kSearchSeenReceipts = 11,
  kSearchSeenVoice = 12,
  kSearchByCallerAni = 14,
  kSearchBySender = 15,
  kSearchAllVoice = 16,
  kSearchAdHoc = 17,
  kSearchBySenderAndAni = 18,
  kSearchNewEmail = 0x80000001u,
  kSearchNewNormalEmail = 0x80000002u,
  kSearchNewUrgentEmail = 0x80000003u,
  kSearchSeenEmail = 0x80000004u,
  kSearchSeenNormalEmail = 0x80000005u,
  kSearchSeenUrgentEmail = 0x80000006u,
};

// The IMAP toolkit's open flags the library uses (its OP_SHORTCACHE and OP_EXPUNGE), and the set every
// connection is opened with.
inline constexpr long kImapOpenShortCache = 0x08;
inline constexpr long kImapOpenExpunge = 0x80;
inline constexpr long kImapOpenOptions = kImapOpenExpunge | kImapOpenShortCache;

}  // namespace zy::jov
