/*
 * Fills a message's cached headers, recipients and part tree from what the IMAP server answers,
 * and sends its flag states back. Each fetch or store builds one request from the mailbox name and
 * UID and passes it through Execute, which finds the driver and logs a failure. Results are then
 * copied out of the finished request at once, because toolkit pointers in it last only until the
 * mailbox's next request. Header text is cut up by Get822HeaderValue and stored as typed VARIANTs.
 * For the part tree, PartDepth measures the structure before CreatePart builds it, so both must
 * count section numbers alike.
 */
#include "messaging/imap/zyjovimapservermessage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "messaging/imap/zyjovimapfolder.h"
#include "messaging/imap/zyjovimaprequests.h"
#include "messaging/imap/zyjovimaptextpart.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "platform/base/ole_owners.h"
#include "support/calendar.h"
#include "support/utf.h"

using zy::jov::Log;

namespace {

constexpr const char16_t* kSource = u"ZyJovImapServerMessage";

// The fields FetchAllHeaders asks the server for. A field it reads but that is not named here
// would look the same as one the message lacks: an empty value.
const char* const kHeaderNames[] = {"X-Priority", "Sensitivity", "Subject", "From", "Content-Type",
                                    "Disposition-Notification-To", "Return-Receipt-To"};
const char* const kSeen = "\\Seen";
const char* const kDeleted = "\\Deleted";
const char* const kAnswered = "\\Answered";

// `fill` must write the union member that belongs to `vt`, since the type is set first and readers
// pick the member by it.
template <class Fill>
void Store(CZyJovMessage& message, CZyJovMessage::Header header, VARTYPE vt, Fill&& fill) {
  zy::UniqueVariant v;
  v->vt = vt;
  fill(*v.get());
  message.SetHeader(header, v.get());
}

void StoreBool(CZyJovMessage& m, CZyJovMessage::Header h, bool value) {
  Store(m, h, VT_BOOL, [&](VARIANT& v) { v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; });
}

void StoreShort(CZyJovMessage& m, CZyJovMessage::Header h, short value) {
  Store(m, h, VT_I2, [&](VARIANT& v) { v.iVal = value; });
}

void StoreText(CZyJovMessage& m, CZyJovMessage::Header h, const std::u16string& value) {
  zy::UniqueVariant v;
  v->vt = VT_BSTR;
  v->bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  // A NULL BSTR counts as an empty string, so without this check a failed allocation would be
  // stored as an empty header. An empty `value` still gets an allocated BSTR of length 0.
  if (v->bstrVal == nullptr) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  m.SetHeader(h, v.get());
}

std::u16string Widen(const char* text) { return text != nullptr ? zy::utf::ToU16(text) : std::u16string(); }

void Lower(std::u16string& text) { ZyJovLowerCase(text); }

}  // namespace

namespace zy::jov::imap {

// Works in whole days and seconds of the day, so a zone shift needs no month or leap-year rules. 1
// January 2024 01:30:00 +0200 gives 5400 - 7200 = -1800 seconds; one carry makes that 84600 and
// steps a day back, to 31 December 2023 23:30:00.
double InternalDateToUtc(int year, int month, int day, int hours, int minutes, int seconds, bool west, int zoneHours,
                         int zoneMinutes) {
  int64_t days = zy::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  int64_t secondsOfDay = hours * 3600 + minutes * 60 + seconds;
  const int64_t zone = zoneHours * 3600 + zoneMinutes * 60;
  // Local time west of UTC is behind it, so the offset is added there and subtracted in the east.
  // 22:00 at -0500 gives 79200 + 18000 = 97200, which carries to 03:00 on the next day.
  secondsOfDay += west ? zone : -zone;
  // The carry into the day, month and year is the calendar's.
  while (secondsOfDay < 0) {
    secondsOfDay += 86400;
    --days;
  }
  while (secondsOfDay >= 86400) {
    secondsOfDay -= 86400;
    ++days;
  }
  // JoinDate gets the day counted from the automation date's day 0, and the time of day in
  // milliseconds.
  return zy::JoinDate(days - zy::kDateDay0, static_cast<double>(secondsOfDay) * 1000.0);
}

}  // namespace zy::jov::imap

CZyJovImapServerMessage::CZyJovImapServerMessage(const CZyVrelID& id, CZyJovFolder* folder)
    : CZyJovServerMessage(id, folder) {}

CZyJovImapServerMessage::~CZyJovImapServerMessage() = default;

void CZyJovImapServerMessage::ToString(std::u16string& text) {
  text += u"imap";
  CZyJovServerMessage::ToString(text);
}

HRESULT CZyJovImapServerMessage::HardDelete() { return E_JOV_NOT_SUPPORTED; }

HRESULT CZyJovImapServerMessage::SetSubject(std::u16string&) { return E_JOV_NOT_SUPPORTED; }

// The message needs a folder, and one of the IMAP class: a cast to a reference throws
// std::bad_cast for another class instead of giving NULL.
CZyJovImapFolder& CZyJovImapServerMessage::GetImapFolder() { return dynamic_cast<CZyJovImapFolder&>(*m_pFolder); }

uint32_t CZyJovImapServerMessage::GetUid() const {
  // IMAP gives no message the UID 0, so an id from which AsLong writes nothing yields a number
  // that matches no message.
  uint32_t uid = 0;
  m_id.AsLong(uid);
  return uid;
}

CZyJovImapDriver* CZyJovImapServerMessage::Driver(const char16_t* function) {
  CZyJovImapDriver* driver = GetImapFolder().GetDriver();
  if (driver == nullptr) {
    Log(JOV_IMAP_ERROR, E_JOV_IMAP_SRCH_FAILED, function, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      std::u16string self;
      ToString(self);
      e << u"Unable to access the mailbox IMAP driver on behalf of " << self;
    });
  }
  return driver;
}

// The request goes in by reference because the driver may leave the pointer empty. After a
// failure, callers must therefore test it before reading from it. `line` is the caller's, so the
// log points at the operation that failed.
HRESULT CZyJovImapServerMessage::Execute(const char16_t* function, std::unique_ptr<CZyJovImapRequest>& request,
                                         const char16_t* failure, int line) {
  CZyJovImapDriver* driver = Driver(function);
  // Driver has already logged this case, so it returns without a second line.
  if (driver == nullptr) return E_JOV_IMAP_SRCH_FAILED;
  HRESULT hr = driver->ExecuteRequest(request);
  // Callers read the request's fields after any success without testing the pointer, so a success
  // that brings no request back is turned into a failure here.
  if (SUCCEEDED(hr) && !request) hr = E_JOV_IMAP_TIMEOUT_EXCEEDED;
  if (FAILED(hr)) {
    Log(JOV_IMAP_ERROR, hr, function, kSource, line, [&](CZyJovLogEntry& e) {
      std::u16string self;
      ToString(self);
      e << failure << self;
    });
  }
  return hr;
}

// Returns the new head of the list, so names end up in the reverse of the order they were added.
// On NULL the caller still holds the old list and has to free it.
string_list* CZyJovImapServerMessage::AddHeaderToList(string_list* next, const std::string& name) {
  return zyimap_stringlist_prepend(next, name.c_str());
}

// Reads the number that starts a field such as "1 (Highest)": the text is cut at the first space
// and "1" gives 1. Text with no leading digits, "High" for one, gives 0, and text that begins with
// a space leaves an empty head and also gives 0.
int CZyJovImapServerMessage::GetNumericValue(const std::u16string& text) {
  const std::u16string head = text.substr(0, text.find(u' '));
  // _wtoi: optional blanks and sign, then digits; 0 when there are none.
  size_t i = 0;
  while (i < head.size() && (head[i] == u'\t' || head[i] == u' ')) ++i;
  bool negative = false;
  if (i < head.size() && (head[i] == u'-' || head[i] == u'+')) negative = head[i++] == u'-';
  long long value = 0;
  // Stopping once the value reaches 100000000000 keeps the multiplication far inside long long,
  // while the value is already past the int range. A run of fourteen nines stops at 999999999999
  // and is then clamped to INT32_MAX.
  for (; i < head.size() && head[i] >= u'0' && head[i] <= u'9' && value < 100000000000LL; ++i)
    value = value * 10 + (head[i] - u'0');
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int>(value);
}

// Leaves `value` empty when the field is missing, has no colon or holds only blanks, so callers
// can reuse one string from field to field.
void CZyJovImapServerMessage::Get822HeaderValue(const std::string& headerText, const std::string& name,
                                                std::u16string& value) {
  value.clear();
  size_t filtered = 0;
  // The toolkit allocates the filtered text; the deleter gives it back to the toolkit on each way
  // out of the method.
  std::unique_ptr<char, void (*)(void*)> copy(
      zyimap_filter_header(headerText.data(), headerText.size(), name.c_str(), &filtered), zyimap_free);
  if (!copy) return;
  const std::string text(copy.get(), filtered);
  // Only the first colon ends the field name: "Subject: Re: plan" gives "Re: plan".
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return;
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks, colon + 1);
  if (first == std::string::npos) return;
  // Cannot be npos, since a character that is not blank was just found. Only the ends are trimmed;
  // line breaks inside a folded field stay in the value.
  const size_t last = text.find_last_not_of(blanks);
  value = zy::utf::ToU16(std::string_view(text).substr(first, last - first + 1));
}

// Appends to the type's list, so the caller clears the map first. An empty address list still
// creates the entry, with no addresses in it.
void CZyJovImapServerMessage::CacheRecipientList(const mail_address* list, RcptType type) {
  std::vector<CZyJovAddress>& out = m_mapRecipients[type];
  for (const mail_address* a = list; a != nullptr; a = zyimap_address_next(a)) {
    const char* mailbox = zyimap_address_mailbox(a);
    const char* host = zyimap_address_host(a);
    // An IMAP envelope marks the start and end of an address group with entries that have no host;
    // they are not recipients and would give a broken address.
    if (mailbox == nullptr || host == nullptr) continue;
    out.emplace_back(Widen(zyimap_address_personal(a)), Widen(mailbox) + u"@" + Widen(host));
  }
}

HRESULT CZyJovImapServerMessage::FetchAllHeaders() {
  constexpr const char16_t* kName = u"CZyJovImapServerMessage::FetchAllHeaders";
  return zy::jov::Export({JOV_TRACE_INNER, this, kName, kSource}, [&]() -> HRESULT {
    // Cleared before anything can fail, so a failed fetch leaves no headers of an earlier one
    // behind.
    m_mapHeaders.clear();
    if (m_bNoHeaderBlock) return E_JOV_IMAP_FETCH_FAILED;
    string_list* names = nullptr;
    for (const char* n : kHeaderNames) {
      string_list* more = AddHeaderToList(names, n);
      // `names` is replaced only after a successful prepend, so it still points at the whole list
      // built so far and can be freed here. Once the request is made, the request owns the list.
      if (more == nullptr) {
        zyimap_stringlist_free(&names);
        return E_OUTOFMEMORY;
      }
      names = more;
    }
    std::unique_ptr<CZyJovImapRequest> request =
        std::make_unique<CZyJovImapFetchHeaderRequest>(GetImapFolder().GetMailboxName(), GetUid(), names);
    const HRESULT hr = Execute(kName, request, u"Unable to fetch headers and envelope info for ", __LINE__);
    // Taken before the result is checked because the failure path reads it too. Only an answer
    // without a header block sets the flag; after a time-out, for example, it stays false and the
    // next call asks the server again.
    auto* done = static_cast<CZyJovImapFetchHeaderRequest*>(request.get());
    if (FAILED(hr)) {
      m_bNoHeaderBlock = done != nullptr && done->m_bNoHeaderBlock;
      return hr;
    }
    const std::string& headerText = done->m_strHeaderText;
    const ZYIMAP_ELT& elt = done->m_entry;
    Store(*this, HDR_BYTE_SIZE, VT_I4, [&](VARIANT& v) { v.lVal = static_cast<LONG>(elt.rfc822_size); });
    StoreBool(*this, HDR_RECENT, elt.recent != 0);
    StoreBool(*this, HDR_SEEN, elt.seen != 0);
    StoreBool(*this, HDR_DELETED, elt.deleted != 0);
    StoreBool(*this, HDR_ANSWERED, elt.answered != 0);
    Store(*this, HDR_ARRIVAL_TIME, VT_DATE, [&](VARIANT& v) {
      v.date = zy::jov::imap::InternalDateToUtc(elt.year, elt.month, elt.day, elt.hours, elt.minutes, elt.seconds,
                                                elt.zoccident != 0, elt.zhours, elt.zminutes);
    });
    std::u16string value;
    Get822HeaderValue(headerText, "Subject", value);
    StoreText(*this, HDR_SUBJECT, value);
    Get822HeaderValue(headerText, "From", value);
    StoreText(*this, HDR_SENDER, value);
    Get822HeaderValue(headerText, "X-Priority", value);
    const int priority = GetNumericValue(value);
    // 1 and 2 are high, 4 and 5 low. A missing field or one without a number reads as 0 and falls
    // to normal, as 3 does.
    StoreShort(*this, HDR_PRIORITY,
               priority == 1 || priority == 2   ? IMPORTANCE_HIGH
               : priority == 4 || priority == 5 ? IMPORTANCE_LOW
                                                : IMPORTANCE_NORMAL);
    Get822HeaderValue(headerText, "Sensitivity", value);
    // The comparisons below are exact and in lower case, so "Company-Confidential" has to be
    // lowered to match. Unknown or missing values count as normal.
    Lower(value);
    StoreShort(*this, HDR_SENSITIVITY,
               value == u"personal"               ? SENSITIVITY_PERSONAL
               : value == u"private"              ? SENSITIVITY_PRIVATE
               : value == u"company-confidential" ? SENSITIVITY_CONFIDENTIAL
                                                  : SENSITIVITY_NORMAL);
    Get822HeaderValue(headerText, "Disposition-Notification-To", value);
    // A field with any text counts as a request for a receipt; the address in it is not kept. A
    // field of blanks only is trimmed to nothing and does not count.
    StoreBool(*this, HDR_READ_RECEIPT_REQUESTED, !value.empty());
    Get822HeaderValue(headerText, "Return-Receipt-To", value);
    StoreBool(*this, HDR_DELIVERY_RECEIPT_REQUESTED, !value.empty());
    StoreShort(*this, HDR_TYPE, 1);
    return hr;
  });
}

HRESULT CZyJovImapServerMessage::FetchAllRecipients() {
  constexpr const char16_t* kName = u"CZyJovImapServerMessage::FetchAllRecipients";
  return zy::jov::Export({JOV_TRACE_INNER, this, kName, kSource}, [&]() -> HRESULT {
    m_mapRecipients.clear();
    std::unique_ptr<CZyJovImapRequest> request =
        std::make_unique<CZyJovImapFetchStructureRequest>(GetImapFolder().GetMailboxName(), GetUid());
    const HRESULT hr = Execute(kName, request, u"Unable to fetch recipients for ", __LINE__);
    if (FAILED(hr)) return hr;
    auto* done = static_cast<CZyJovImapFetchStructureRequest*>(request.get());
    // The envelope lives in the toolkit's cache, so both lists are copied into the map before
    // another request of the mailbox can run.
    CacheRecipientList(zyimap_envelope_to(done->m_pEnvelope), RCPT_TO);
    CacheRecipientList(zyimap_envelope_cc(done->m_pEnvelope), RCPT_CC);
    return hr;
  });
}

HRESULT CZyJovImapServerMessage::FetchSubParts() {
  constexpr const char16_t* kName = u"CZyJovImapServerMessage::FetchSubParts";
  return zy::jov::Export({JOV_TRACE_INNER, this, kName, kSource}, [&]() -> HRESULT {
    std::unique_ptr<CZyJovImapRequest> request =
        std::make_unique<CZyJovImapFetchStructureRequest>(GetImapFolder().GetMailboxName(), GetUid());
    const HRESULT hr = Execute(kName, request, u"Unable to fetch structure information for ", __LINE__);
    if (FAILED(hr)) return hr;
    auto* done = static_cast<CZyJovImapFetchStructureRequest*>(request.get());
    // Cleared only after the fetch has succeeded, so a failed request keeps the earlier tree, and
    // before the depth check, so a structure nested too deep leaves none.
    m_vSubParts.clear();
    if (PartDepth(done->m_pBody, 1, true) > kMaxPartDepth) {
      Log(JOV_IMAP_ERROR, E_JOV_IMAP_FETCH_FAILED, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        std::u16string self;
        ToString(self);
        e << u"Unable to fetch structure information for " << self << u": parts nested deeper than ";
        e.AppendUnsigned(kMaxPartDepth, 10);
        e << u" levels";
      });
      return E_JOV_IMAP_FETCH_FAILED;
    }
    // A body of one part is section 1 in IMAP, hence the start at {1}; a multipart at the top puts
    // its own part numbers in place of that 1. A message without a text part still succeeds, as
    // the result is not used.
    CreatePart(this, this, {1}, done->m_pBody, true);
    return hr;
  });
}

namespace {

// Joins the numbers with dots, as IMAP names sections: {2, 1, 3} gives "2.1.3".
std::u16string PositionText(const std::vector<int>& position) {
  std::u16string text;
  for (size_t i = 0; i < position.size(); ++i) {
    if (i > 0) text += u".";
    text += zy::jov::Decimal(position[i]);
  }
  return text;
}

bool Adopt(CZyJovMultiPart* parent, TZyJovCountedPtr<CZyJovPart> holder, const std::vector<int>& position) {
  holder->SetPosition(PositionText(position));
  return parent->AdoptSubPart(holder, true);
}

}  // namespace

// Follows the numbering of CreatePart without making parts. A top multipart holding a text and an
// alternative of two texts, started at length 1, gives 2, for sections such as "2.1". It also
// counts versions of an alternative that CreatePart would pass over, so one of those can exceed
// the limit too.
size_t CZyJovImapServerMessage::PartDepth(const mail_bodystruct* body, size_t length, bool top) {
  // This ends the recursion on hostile depth as well: only the children of a top multipart keep
  // its length, and they are not top themselves, so the length grows at least at every second
  // level.
  if (body == nullptr || length > kMaxPartDepth) return length;
  size_t deepest = length;
  switch (zyimap_body_type(body)) {
    case ZYIMAP_TYPE_MULTIPART:
      for (int j = 1;; ++j) {
        const mail_bodystruct* child = zyimap_body_part(body, j);
        if (child == nullptr) break;
        deepest = std::max(deepest, PartDepth(child, top ? length : length + 1, false));
        if (deepest > kMaxPartDepth) break;
      }
      return deepest;
    case ZYIMAP_TYPE_MESSAGE:
      return std::max(deepest, PartDepth(zyimap_body_message_body(body), length + 1, true));
    default:
      return deepest;
  }
}

// The result steers the choice within an alternative: a version without a text returns false and
// the next one is tried. `message` stays the outer server message at every level, while `parent`
// moves down the tree.
bool CZyJovImapServerMessage::CreatePart(CZyJovImapServerMessage* message, CZyJovMultiPart* parent,
                                         const std::vector<int>& position, const mail_bodystruct* body, bool top) {
  if (body == nullptr || position.size() > kMaxPartDepth) return false;
  std::u16string subtype = Widen(zyimap_body_subtype(body));
  Lower(subtype);
  switch (zyimap_body_type(body)) {
    case ZYIMAP_TYPE_TEXT: {
      const char* charset = zyimap_body_parameter(body, "charset");
      auto part = zy::jov::MakeCounted<CZyJovImapTextPart>(
          message, subtype, static_cast<short>(zyimap_body_encoding(body)), charset != nullptr ? charset : "");
      // LONG is a signed 32-bit type, so a size of 3000000000 is held at 2147483647 instead of
      // turning negative.
      part->SetSize(static_cast<LONG>(std::min<unsigned long>(zyimap_body_bytes(body), INT32_MAX)));
      Adopt(parent, std::move(part), position);
      return true;
    }
    case ZYIMAP_TYPE_MULTIPART: {
      if (top) {
        // The body of a message: its parts join the message's parent at their own sections.
        bool any = false;
        for (int j = 1;; ++j) {
          const mail_bodystruct* child = zyimap_body_part(body, j);
          if (child == nullptr) break;
          std::vector<int> at = position;
          // The multipart that forms a message's body has no section number of its own, so the
          // last number is replaced: {1} becomes {1}, {2}, and {3, 1} becomes {3, 1}, {3, 2}.
          at.back() = j;
          // Called on its own line, not inside the `||`, which would skip the remaining parts once
          // one text was found.
          const bool made = CreatePart(message, parent, at, child, false);
          any = any || made;
          if (made && subtype == u"alternative") break;  // one version of an alternative body
        }
        return any;
      }
      // A multipart inside another: a node of its own. An alternative keeps only its first version
      // that holds a text, under the node, at that version's own section.
      auto made = zy::jov::MakeCounted<CZyJovMultiPart>();
      // The raw pointer is taken before the move empties `made`; `holder` keeps the node alive
      // while its children are added.
      CZyJovMultiPart* node = made.Get();
      TZyJovCountedPtr<CZyJovPart> holder(std::move(made));
      node->SetPosition(PositionText(position));
      if (!parent->AdoptSubPart(holder, true)) return false;
      bool any = false;
      for (int j = 1;; ++j) {
        const mail_bodystruct* child = zyimap_body_part(body, j);
        if (child == nullptr) break;
        std::vector<int> at = position;
        // A nested multipart does have its own number, so its parts add one: under {2} they are
        // {2, 1}, {2, 2}.
        at.push_back(j);
        const bool made = CreatePart(message, node, at, child, false);
        any = any || made;
        if (made && subtype == u"alternative") break;
      }
      return any;
    }
    case ZYIMAP_TYPE_MESSAGE: {
      auto made = zy::jov::MakeCounted<CZyJovMessage>();
      CZyJovMessage* embedded = made.Get();
      TZyJovCountedPtr<CZyJovPart> holder(std::move(made));
      embedded->SetPosition(PositionText(position));
      if (!parent->AdoptSubPart(holder, true)) return false;
      const mail_bodystruct* inner = zyimap_body_message_body(body);
      if (inner == nullptr) return false;
      std::vector<int> at = position;
      // The embedded message's body starts at 1 below the message and is passed as top. For a
      // message at {2}, a plain body is "2.1", and the parts of a multipart body are "2.1", "2.2".
      at.push_back(1);
      return CreatePart(message, embedded, at, inner, true);
    }
    // Other types, such as images, get no part in the tree.
    default:
      return false;
  }
}

// Sends the flag state the message holds now, so the header has to be set on the message before
// this is called. A false value clears the flag on the server.
HRESULT CZyJovImapServerMessage::PersistHeader(Header header) {
  constexpr const char16_t* kName = u"CZyJovImapServerMessage::PersistHeader";
  return zy::jov::Export({JOV_TRACE_INNER, this, kName, kSource}, [&]() -> HRESULT {
    const char* flag = nullptr;
    bool value = false;
    HRESULT hr = S_OK;
    switch (header) {
      case HDR_SEEN:
      // Saved has no system flag of its own here: it sends the seen state under "\Seen".
      case HDR_SAVED:
        flag = kSeen;
        hr = IsSeen(value);
        break;
      case HDR_DELETED:
        flag = kDeleted;
        hr = IsSoftDeleted(value);
        break;
      case HDR_ANSWERED:
        flag = kAnswered;
        hr = IsAnswered(value);
        break;
      default:
        hr = E_JOV_NOT_SUPPORTED;
    }
    // Covers both a header without a flag and a state that could not be read; no request is sent,
    // and `flag` is never NULL past this point.
    if (FAILED(hr)) {
      Log(JOV_IMAP_ERROR, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        std::u16string self;
        ToString(self);
        const char16_t* name = GetHeaderName(header);
        e << u"Unable to set header " << (name != nullptr ? name : u"") << u" on " << self;
      });
      return hr;
    }
    Log(JOV_IMAP_INFO, S_OK, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      std::u16string self;
      ToString(self);
      e << u"Setting header " << GetHeaderName(header) << u"=" << (value ? u"true" : u"false")
        << u" on imap message at address 0x";
      e.AppendUnsigned(reinterpret_cast<uintptr_t>(this), 16);
      e << u": " << self;
    });
    std::unique_ptr<CZyJovImapRequest> request =
        std::make_unique<CZyJovImapSetFlagRequest>(GetImapFolder().GetMailboxName(), GetUid(), flag, value);
    hr = Execute(kName, request, u"Unable to set message flag on ", __LINE__);
    return hr;
  });
}
