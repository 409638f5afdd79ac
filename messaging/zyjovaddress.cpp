/*
 * Fills, compares and prints one mail address, from given texts, a parsed mailbox text or a
 * directory object. The object id overload finds the record, hands it to the overload for that
 * record type, and that one takes the display name and has SetSmtpAddress look up the primary SMTP
 * address. Each path that stores an address lowers its case first, which is what lets equality be
 * a plain string comparison. Display names are stored as given and decoded only when read or
 * printed.
 */
#include "messaging/zyjovaddress.h"

#include <vector>

#include "mailstore/zymal_address_list.h"

#include "messaging/zyjovconfig.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "messaging/zyjovmessage.h"
#include "platform/base/wcase.h"

using zy::jov::Log;

namespace {
constexpr const char16_t* kSource = u".\\ZyJovAddress";

std::u16string Lower(std::u16string text) {
  ZyJovLowerCase(text);
  return text;
}

std::u16string IdText(const CZyVrelID& id) {
  std::u16string text;
  id.AsWstring(text);
  return text;
}
}  // namespace

CZyJovAddress::CZyJovAddress() = default;

// Only the address is lowered; the display name keeps its case and its encoded words until
// GetDisplayName reads it.
CZyJovAddress::CZyJovAddress(const std::u16string& displayName, const std::u16string& address)
    : m_strDisplayName(displayName), m_strAddress(Lower(address)) {}

CZyJovAddress::CZyJovAddress(const std::u16string& displayName, const std::u16string& address,
                             const std::u16string& reportStatus, const std::u16string& reportAction)
    : m_strDisplayName(displayName),
      m_strAddress(Lower(address)),
      m_strReportStatus(reportStatus),
      m_strReportAction(reportAction) {}

CZyJovAddress::CZyJovAddress(const CZyJovAddress& other) = default;
CZyJovAddress& CZyJovAddress::operator=(const CZyJovAddress& other) = default;
CZyJovAddress::~CZyJovAddress() = default;

// A constructor cannot return the HRESULT of Set, so a failed lookup shows only as an empty
// address beside a filled display name.
CZyJovAddress::CZyJovAddress(CZyVrelSubscriber& subscriber) { Set(subscriber); }
CZyJovAddress::CZyJovAddress(CZyVrelDistributionList& list) { Set(list); }
CZyJovAddress::CZyJovAddress(CZyVrelPersonalGroup& group) { Set(group); }

// Works on a copy, so printing leaves the stored name undecoded. Decoding has to come before the
// loop: a quote, backslash or line break that an encoded word yields is then escaped or dropped
// like one written plainly.
std::u16string ZyJovQuotedName(const std::u16string& name) {
  std::u16string decoded = name;
  ZyJovDecodeEncodedWords(decoded);  // an unterminated word stays as it is
  std::u16string out = u"\"";
  for (char16_t c : decoded) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;  // C0, DEL and C1 controls
    // For example, the name a"b\c comes out as "a\"b\\c", outer quotes included.
    if (c == u'"' || c == u'\\') out += u'\\';
    out += c;
  }
  return out + u"\"";
}

// Appends to text and does not clear it, so a caller can build a list in one string. An empty
// display name still gives a pair of quotes before the address.
void CZyJovAddress::ToString(std::u16string& text) {
  text += ZyJovQuotedName(m_strDisplayName);
  text += u" <";
  text += m_strAddress;
  text += u">";
}

// Exact comparison is enough because both sides were lowered when stored. Report status and action
// do not count either.
bool CZyJovAddress::operator==(const CZyJovAddress& other) const { return m_strAddress == other.m_strAddress; }

// Const for callers, yet it rewrites the mutable member. The reference is to that member, so a
// later Set changes what it shows.
const std::u16string& CZyJovAddress::GetDisplayName() const {
  ZyJovDecodeEncodedWords(m_strDisplayName);  // an unterminated word leaves the text as it is
  return m_strDisplayName;
}

void CZyJovAddress::Set(std::u16string& displayName, std::u16string& address) {
  m_strDisplayName = displayName;
  m_strAddress = Lower(address);
}

HRESULT CZyJovAddress::Set(const std::u16string& text) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovAddress::Set");
  // Read as the store layer reads a stored sender: the same text names the same address in both.
  const zy::mal::MailboxText read = zy::mal::ReadMailboxText(text);
  if (read.kind != zy::mal::MailboxText::kAddress) m_strDisplayName = read.display;  // a bare address keeps the name
  // A failed parse returns before the address is touched, so the old address then stands beside
  // the new name.
  if (read.kind == zy::mal::MailboxText::kNameAlone) {
    Log(JOV_MESSAGE_ERROR, E_JOV_BAD_ADDRESS, u"CZyJovAddress::Set", kSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"Address string could not be parsed: " << text; });
    return E_JOV_BAD_ADDRESS;
  }
  m_strAddress = Lower(read.address);
  return S_OK;
}

// Shared by the three record overloads, which set the display name before calling it. When no
// record is found the previous address is kept, so after a failure name and address may belong to
// different objects. If several records come back, the first one counts.
HRESULT CZyJovAddress::SetSmtpAddress(const CZyVrelID& objectId, OrvaneDirDb::eObjectType type) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovAddress::SetSmtpAddress");
  std::vector<CZyVrelSmtpAddress> records;
  CZyVrelDataAccess::FindPrimarySmtpAddressByObjectId(objectId, type, records);
  if (records.empty()) {
    Log(JOV_MESSAGE_ERROR, E_JOV_NOT_FOUND, u"CZyJovAddress::SetSmtpAddress", kSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"Unable to determine SMTP address for object with ID " << IdText(objectId); });
    return E_JOV_NOT_FOUND;
  }
  m_strAddress = Lower(records.front().GetStringAttribute(CZyVrelSmtpAddress::SMTP_STR_SMTP_ADDRESS));
  return S_OK;
}

HRESULT CZyJovAddress::Set(CZyVrelSubscriber& subscriber) {
  return zy::jov::Export({JOV_TRACE, this, u"CZyJovAddress::Set<CZyVrelSubscriber>", kSource}, [&]() -> HRESULT {
    m_strDisplayName = subscriber.GetStringAttribute(CZyVrelSubscriber::SUB_STR_DISPLAY_NAME);
    return SetSmtpAddress(subscriber.GetIdAttribute(CZyVrelSubscriber::SUB_ID_OBJECT_ID),
                          OrvaneDirDb::OBJECT_TYPE_SUBSCRIBER);
  });
}

HRESULT CZyJovAddress::Set(CZyVrelDistributionList& list) {
  return zy::jov::Export({JOV_TRACE, this, u"CZyJovAddress::Set<CZyVrelDistributionList>", kSource}, [&]() -> HRESULT {
    m_strDisplayName = list.GetStringAttribute(CZyVrelDistributionList::DLST_STR_DISPLAY_NAME);
    return SetSmtpAddress(list.GetIdAttribute(CZyVrelDistributionList::DLST_ID_OBJECT_ID),
                          OrvaneDirDb::OBJECT_TYPE_DISTRIBUTION_LIST);
  });
}

HRESULT CZyJovAddress::Set(CZyVrelPersonalGroup& group) {
  return zy::jov::Export({JOV_TRACE, this, u"CZyJovAddress::Set<CZyVrelPersonalGroup>", kSource}, [&]() -> HRESULT {
    m_strDisplayName = group.GetStringAttribute(CZyVrelPersonalGroup::PGRP_STR_DISPLAY_NAME);
    return SetSmtpAddress(group.GetIdAttribute(CZyVrelPersonalGroup::PGRP_ID_OBJECT_ID),
                          OrvaneDirDb::OBJECT_TYPE_PERSONAL_GROUP);
  });
}

namespace {
// Exactly one record of the query: `set` with it; none or several: not found.
template <class Record>
HRESULT SetFromOne(HRESULT query, std::vector<Record>& records, CZyJovAddress& address) {
  // A failed query keeps its own code; the count is looked at only after success. Two records for
  // one id give E_JOV_NOT_FOUND and not the first of them, and the address object is left
  // unchanged.
  if (FAILED(query)) return query;
  if (records.size() != 1) return E_JOV_NOT_FOUND;
  // The record type picks the Set overload, so one template serves subscribers, distribution lists
  // and personal groups.
  return address.Set(records.front());
}
}  // namespace

HRESULT CZyJovAddress::Set(const CZyVrelID& objectId, OrvaneDirDb::eObjectType type) {
  CZyJovEntryExit trace(JOV_TRACE, this, u"CZyJovAddress::Set<ID>");
  // Declared outside the lambdas because the lookup and the E_FAIL handler both write it, and the
  // log step below reads the outcome of either.
  HRESULT hr = E_INVALIDARG;
  zy::jov::Export(zy::jov::Untraced(kSource), [&] {
    // Switching on the plain number lets a value with no case here reach the default and end as
    // E_INVALIDARG without a directory query.
    switch (static_cast<int32_t>(type)) {
      case OrvaneDirDb::OBJECT_TYPE_SUBSCRIBER: {
        std::vector<CZyVrelSubscriber> records;
        hr = SetFromOne(CZyVrelDataAccess::FindSubscriberByObjectId(objectId, records), records, *this);
        break;
      }
      case OrvaneDirDb::OBJECT_TYPE_DISTRIBUTION_LIST: {
        std::vector<CZyVrelDistributionList> records;
        hr = SetFromOne(CZyVrelDataAccess::FindDistributionListByObjectId(objectId, records), records, *this);
        break;
      }
      case OrvaneDirDb::OBJECT_TYPE_PERSONAL_GROUP: {
        std::vector<CZyVrelPersonalGroup> records;
        hr = SetFromOne(CZyVrelDataAccess::FindPersonalGroupByObjectId(objectId, records), records, *this);
        break;
      }
      default:
        hr = E_INVALIDARG;
    }
  }, [&] { hr = E_FAIL; });
  // Reports every failure of this overload in one place, with type and id. An object without an
  // SMTP address has already been logged by SetSmtpAddress, so that case leaves two lines.
  if (FAILED(hr)) {
    Log(JOV_SESSION_ERROR, hr, u"CZyJovAddress::Set<ID>", kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"No address found for object of type ";
      e.Append(static_cast<int32_t>(type));
      e << u" with ID " << IdText(objectId);
    });
  }
  return hr;
}

bool CZyJovAddress::IsOutsideCaller() const {
  // Looks up the outside caller's SMTP address anew on each call, so calling this in a loop
  // repeats the directory query. The match is by address alone, whatever the display names are.
  CZyJovAddress outside(CZyJovConfig::GetInstance().GetOutsideCaller());
  return *this == outside;
}
