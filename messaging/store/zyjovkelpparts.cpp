/*
 * Fetches the headers and recipients of messages embedded in stored messages, and the original
 * recipients named by a report. The getters fetch on demand, fill a map and set a flag once the
 * fetch has succeeded, then answer from the map. Headers and recipients have separate flags, so
 * asking for one does not load the other. The recipient listings all go through
 * AppendRecipientRows, which sorts the rows into lists by recipient type and leaves the clearing
 * of the map to its callers.
 */
#include "messaging/store/zyjovkelpparts.h"

#include "common/qevariant.h"
#include "mailstore/zymal_mailbox.h"
#include "messaging/store/zyjovkelpfolder.h"
#include "messaging/store/zyjovkelpmailbox.h"
#include "messaging/store/zyjovkelpservermessage.h"
#include "messaging/store/zyjovkelpvariant.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "messaging/zyjovmailbox.h"

using zy::jov::Log;

namespace {

constexpr const char16_t* kEmbSource = u"ZyJovKelpServerEmbMessage";
constexpr const char16_t* kReportSource = u"ZyJovKelpReportPart";

// Gives an object's text for a log line. It accepts null, so an error about an absent object can
// still be logged.
template <class T>
std::u16string TextOf(T* object) {
  if (object == nullptr) return u"<null>";
  std::u16string text;
  object->ToString(text);
  return text;
}

// Anything but text reads as empty, and so does a BSTR with a null pointer, which by COM
// convention is an empty string.
std::u16string TextValue(const VARIANT& v) { return v.vt == VT_BSTR && v.bstrVal != nullptr ? v.bstrVal : u""; }

}  // namespace

// Adds to whatever the lists already hold, so callers clear the map first or a repeated fetch
// would double the entries. Rows of the types To, Cc, To end as two entries under To and one under
// Cc, in row order.
void zy::jov::AppendRecipientRows(const VARIANT& rows, bool report,
                                  std::map<CZyJovMessage::RcptType, std::vector<CZyJovAddress>>& lists,
                                  const char16_t* function, const std::function<std::u16string()>& owner) {
  // An empty variant means no recipients and is counted as 0 without asking ArrayCount, as it
  // holds no array.
  const LONG count = rows.vt == VT_EMPTY ? 0 : ArrayCount(rows);
  for (LONG r = 0; r < count; ++r) {
    const VARIANT& row = ArrayAt(rows, r);
    // A report row carries no RecipType: it counts as a To recipient.
    LONG kind = -1;
    std::u16string address, display;
    // The last argument is the type to use when the row has none. For an ordinary listing it is
    // -1, which is no recipient type, so such a row is refused.
    if (!ReadRecipientRow(row, kind, address, display, report ? CZyJovMessage::RCPT_TO : -1)) {
      Log(JOV_MESSAGE_ERROR, E_JOV_UNEXPECTED_TYPE, function, u"ZyJovKelpServerMessage", __LINE__,
          [&](CZyJovLogEntry& e) {
            e << u"Recipient row ";
            e.Append(r);
            e << u" has a type of variant type ";
            e.Append(ArrayAt(row, 0).vt);
            e << u" and an address of variant type ";
            e.Append(ArrayAt(row, 1).vt);
            e << u"; left out of message " << owner();
          });
      // A bad row costs only itself; the rows after it are still read and the fetch still counts
      // as a success.
      continue;
    }
    auto& list = lists[static_cast<CZyJovMessage::RcptType>(kind)];
    // Columns 3 and 4, Status and Action, are asked for only in a report listing. An ordinary row
    // has the columns 0 to 2, so the two must not be read there. A status or action that is not
    // text becomes empty and does not drop the row.
    if (report) {
      list.emplace_back(display, address, TextValue(ArrayAt(row, 3)), TextValue(ArrayAt(row, 4)));
    } else {
      list.emplace_back(display, address);
    }
  }
}

// ---- embedded message --------------------------------------------------------------------------------

CZyJovKelpServerEmbMessage::CZyJovKelpServerEmbMessage(const VARIANT& messageId, CZyJovKelpFolder* folder)
    : m_pFolder(folder), m_bHeadersFetched(false), m_bRecipientsFetched(false) {
  // VariantCopy duplicates the text of a BSTR, so the caller may clear its own id afterwards. A
  // failed copy leaves the constructor as a thrown HRESULT. The folder, in contrast, is kept as a
  // plain pointer and has to outlive this object.
  const HRESULT hr = VariantCopy(m_varMessageId.get(), &messageId);
  if (FAILED(hr)) throw hr;
}

// Nothing leaves it: the id's owner clears it without throwing.
CZyJovKelpServerEmbMessage::~CZyJovKelpServerEmbMessage() = default;

// A missing folder, or a mailbox of another class, gives E_JOV_UNEXPECTED_VALUE. The cast is on a
// pointer, so a mismatch yields null and does not throw.
HRESULT CZyJovKelpServerEmbMessage::Login(CZyMalMailboxHelper& helper) {
  auto* mailbox = m_pFolder != nullptr ? dynamic_cast<CZyJovKelpMailbox*>(&m_pFolder->GetMailbox()) : nullptr;
  return mailbox != nullptr ? mailbox->DoLogin(helper) : E_JOV_UNEXPECTED_VALUE;
}

void CZyJovKelpServerEmbMessage::ToString(std::u16string& text) {
  text += u"svrembmsg[id=";
  text += TextValue(*m_varMessageId);
  AppendSenderAndAni(text, false);
  text += u" fetched=";
  // Shows what has been loaded so far: after the headers alone the text reads "fetched=H-".
  text += m_bHeadersFetched ? u"H" : u"-";
  text += m_bRecipientsFetched ? u"R" : u"-";
  AppendSubParts(text);
}

// Does not set the fetched flag; the callers do that on success. The map is emptied first, so
// after a failed login or query it stays empty and holds no values from before.
HRESULT CZyJovKelpServerEmbMessage::FetchAllHeaders() {
  constexpr const char16_t* kName = u"CZyJovKelpServerEmbMessage::FetchAllHeaders";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  m_mapHeaders.clear();
  CZyMalMailboxHelper helper;
  HRESULT hr = Login(helper);
  if (FAILED(hr)) {
    Log(JOV_MESSAGE_ERROR, hr, kName, kEmbSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"Unable to log in to KELP mailstore to fetch headers of " << TextOf(this); });
    return hr;
  }
  const WCHAR* names[] = {u"ByteSize", u"Subject", u"Sender", u"Priority", u"Sensitivity",
                          u"CallerAni", u"Type", u"CreationTime", u"ReadReceiptRequested", u"Secure"};
  // Pairs with the names above by position: index 3 is Priority in both. Adding an attribute means
  // extending both arrays at the same place and raising the 10 in the call and in the loop.
  constexpr Header headers[] = {HDR_BYTE_SIZE, HDR_SUBJECT,  HDR_SENDER,        HDR_PRIORITY,
                                HDR_SENSITIVITY, HDR_CALLER_ANI, HDR_TYPE, HDR_CREATION_TIME,
                                HDR_READ_RECEIPT_REQUESTED, HDR_SECURE};
  CQeVariant values;
  hr = helper.GetMessageAttributes(CZyJovMailbox::INBOX.c_str(), *m_varMessageId, 10, names, values);
  if (FAILED(hr)) {
    Log(JOV_MESSAGE_ERROR, hr, kName, kEmbSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"Unable to fetch headers of " << TextOf(this); });
    return hr;
  }
  for (LONG i = 0; i < 10; ++i) SetHeader(headers[i], &zy::jov::ArrayAt(values, i));
  helper.Logout();
  return hr;
}

HRESULT CZyJovKelpServerEmbMessage::FetchAllRecipients() {
  constexpr const char16_t* kName = u"CZyJovKelpServerEmbMessage::FetchAllRecipients";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  m_mapRecipients.clear();
  CZyMalMailboxHelper helper;
  HRESULT hr = Login(helper);
  if (FAILED(hr)) {
    Log(JOV_MESSAGE_ERROR, hr, kName, kEmbSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"Unable to log in to KELP mailstore to fetch recipients of " << TextOf(this); });
    return hr;
  }
  const WCHAR* names[] = {u"RecipType", u"Email", u"Display"};
  CQeVariant rows;
  hr = helper.GetRecipientsInfo(CZyJovMailbox::INBOX.c_str(), *m_varMessageId, 0, 3, names, rows);
  if (FAILED(hr)) {
    Log(JOV_MESSAGE_ERROR, hr, kName, kEmbSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"Unable to fetch recipients of " << TextOf(this); });
    return hr;
  }
  // Rows that were left out do not change hr, so the listing counts as fetched even if some
  // recipients are missing from it.
  zy::jov::AppendRecipientRows(rows, false, m_mapRecipients, kName, [this] { return TextOf(this); });
  helper.Logout();
  return hr;
}

// A failed fetch is not returned here: the base class then answers from the emptied map. The flag
// stays false, so the next call tries the store again.
HRESULT CZyJovKelpServerEmbMessage::GetRecipients(RcptType type, std::vector<CZyJovAddress>& recipients) {
  return zy::jov::Export({JOV_TRACE, this, u"CZyJovKelpServerEmbMessage::GetRecipients", kEmbSource}, [&]() -> HRESULT {
    if (!m_bRecipientsFetched && SUCCEEDED(FetchAllRecipients())) m_bRecipientsFetched = true;
    return CZyJovMessage::GetRecipients(type, recipients);
  });
}

// Returns nothing, so a failed fetch shows only in the log, and the base class copies what the map
// holds. Only the fetch runs inside Export; the copy runs either way.
void CZyJovKelpServerEmbMessage::CopyHeadersTo(CZyJovMessage* target) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovKelpServerEmbMessage::CopyHeadersTo");
  zy::jov::Export(zy::jov::Untraced(kEmbSource), [&] {
    if (!m_bHeadersFetched && SUCCEEDED(FetchAllHeaders())) m_bHeadersFetched = true;
  });
  CZyJovMessage::CopyHeadersTo(target);
}

HRESULT CZyJovKelpServerEmbMessage::GetHeader(Header header, VARIANT** value) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovKelpServerEmbMessage::GetHeader");
  // The cheap tests come first: a header already in the map is answered without a login. Once the
  // flag is set, a header that is not among the ten fetched ones is simply absent and causes no
  // further fetch.
  if (m_mapHeaders.find(header) == m_mapHeaders.end() && !m_bHeadersFetched && SUCCEEDED(FetchAllHeaders()))
    m_bHeadersFetched = true;
  return CZyJovMessage::GetHeader(header, value);
}

// ---- report part -------------------------------------------------------------------------------------

CZyJovKelpReportPart::CZyJovKelpReportPart() : m_bOriginalRecipientsFetched(false) {}

CZyJovKelpReportPart::~CZyJovKelpReportPart() = default;

// The part has no store id of its own, so it climbs to the outermost part and asks with that
// message's id. That root has to be a CZyJovKelpServerMessage; a part not yet attached to one
// fails before any login.
HRESULT CZyJovKelpReportPart::FetchAllOriginalRecipients() {
  constexpr const char16_t* kName = u"CZyJovKelpReportPart::FetchAllOriginalRecipients";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  m_mapOriginalRecipients.clear();
  CZyJovPart* root = GetAncestor();
  auto* message = dynamic_cast<CZyJovKelpServerMessage*>(root);
  if (message == nullptr) {
    Log(JOV_MESSAGE_ERROR, E_JOV_UNEXPECTED_VALUE, kName, kReportSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"Report part has no parent server message.  Oldest ancestor is " << TextOf(root);
    });
    return E_JOV_UNEXPECTED_VALUE;
  }
  auto* mailbox = dynamic_cast<CZyJovKelpMailbox*>(&message->GetFolder().GetMailbox());
  CZyMalMailboxHelper helper;
  HRESULT hr = mailbox != nullptr ? mailbox->DoLogin(helper) : E_JOV_UNEXPECTED_VALUE;
  if (FAILED(hr)) {
    Log(JOV_MESSAGE_ERROR, hr, kName, kReportSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"Unable to log in to KELP mailstore to retrieve original recipients of " << TextOf(message);
    });
    return hr;
  }
  const WCHAR* names[] = {u"RecipType", u"Email", u"Display", u"Status", u"Action"};
  CQeVariant id, rows;
  message->GetID().AsVariantBstr(id);
  // Passes 1 where the ordinary recipient listings pass 0, and asks for five columns, the last two
  // being the ones AppendRecipientRows reads when its report argument is true.
  hr = helper.GetRecipientsInfo(CZyJovMailbox::INBOX.c_str(), id, 1, 5, names, rows);
  if (FAILED(hr)) {
    Log(JOV_MESSAGE_ERROR, hr, kName, kReportSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"Unable to retrieve original recipient info from report part of " << TextOf(message);
    });
  } else {
    zy::jov::AppendRecipientRows(rows, true, m_mapOriginalRecipients, kName, [&] { return TextOf(message); });
  }
  // Reached after a failed listing as well. The outcome of the logout is not looked at, so hr
  // still tells how the listing went.
  helper.Logout();
  return hr;
}

// Unlike the embedded message's GetRecipients, a failed fetch is returned to the caller, with the
// list left empty. A type without rows is no error: it gives S_OK and an empty list.
HRESULT CZyJovKelpReportPart::GetOriginalRecipients(CZyJovMessage::RcptType type,
                                                    std::vector<CZyJovAddress>& recipients) {
  return zy::jov::Export({JOV_TRACE, this, u"CZyJovKelpReportPart::GetOriginalRecipients", kReportSource}, [&]() -> HRESULT {
    recipients.clear();
    if (!m_bOriginalRecipientsFetched) {
      const HRESULT hr = FetchAllOriginalRecipients();
      if (FAILED(hr)) return hr;
      // Set after a success even when the report listed nobody, so an empty listing is not asked
      // for again.
      m_bOriginalRecipientsFetched = true;
    }
    auto it = m_mapOriginalRecipients.find(type);
    if (it != m_mapOriginalRecipients.end()) recipients = it->second;
    return S_OK;
  });
}
