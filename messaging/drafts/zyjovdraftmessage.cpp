/*
 * Builds an outgoing message for a session's subscriber, either from nothing or from a message on
 * the server. Init picks the header steps by draft type, then works out the secure flag and adds
 * the main body part. Recipients go through AddTo, which skips repeats and refuses addresses that
 * an SMTP envelope cannot carry; beside each recipient list stands a set of its addresses, and the
 * two must change together. The header setters share SetOne. Encrypt is a separate step that
 * covers the audio parts the draft holds at that moment, so it belongs after the recordings are
 * added.
 */
#include "messaging/drafts/zyjovdraftmessage.h"

#include <unordered_set>

#include "common/qestring.h"
#include "mailstore/delivery/zymal_delivery.h"
#include "mailstore/zymal_address_list.h"
#include "messaging/drafts/zyjovaudiopart.h"
#include "messaging/zyjovconfig.h"
#include "messaging/drafts/zyjovcryptkeeper.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "messaging/zyjovservermessage.h"
#include "messaging/zyjovsession.h"
#include "platform/base/ole_owners.h"

using zy::jov::Log;

namespace {

constexpr const char16_t* kSource = u".\\ZyJovDraftMessage";

// Serves the log lines, where a session or message may be null; such a pointer reads "<null>" and
// is not followed.
template <class T>
std::u16string TextOf(T* object) {
  std::u16string text;
  if (object == nullptr) return u"<null>";
  object->ToString(text);
  return text;
}

// The delivery helper's check of a recipient as its text form, the one the send gives it: S_OK when
// an SMTP envelope can carry it (a domain beyond ASCII goes in its ASCII form), E_INVALIDARG when the
// helper refuses it (a local part beyond ASCII or longer than a server takes, a text it cannot read),
// any other failure when the check itself could not be made.
HRESULT Carriable(CZyJovMessage::RcptType type, CZyJovAddress& address) {
  std::u16string text;
  address.ToString(text);
  // The helper is made for this one check and dropped at the end, so the probe adds no recipient
  // to the real send.
  CZyMalDeliveryHelper probe;
  return probe.AddRecipient(type, text.c_str());
}

// Case counts, and a text shorter than the prefix does not match: "FW: plan" starts with "FW:",
// while "fw: plan" and "FW" do not.
bool StartsWith(const std::u16string& text, const char16_t* prefix) {
  return text.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

}  // namespace

const char16_t* CZyJovDraftMessage::DraftTypeText(DraftType type) {
  switch (type) {
    case DRAFT_NEW: return u"NEW";
    case DRAFT_FORWARD: return u"FORWARD";
    case DRAFT_REPLY: return u"REPLY";
    case DRAFT_REPLYALL: return u"REPLYALL";
    case DRAFT_RESUBMIT: return u"RESUBMIT";
  }
  // Reached for a value outside the enum. Init can log such a type before its switch has sorted it
  // out, so the text must exist for it too.
  return u"UNKNOWN";
}

CZyJovDraftMessage::CZyJovDraftMessage(CZyJovSession* session)
    : m_eDraftType(DRAFT_NEW), m_pSession(session) {
  // OwnAddress and AutoSetSecure work from m_subscriber and do not go back to the session. A null
  // session is accepted and leaves the subscriber as it was constructed.
  if (session != nullptr) m_subscriber = session->GetSubscriber();
}

CZyJovDraftMessage::~CZyJovDraftMessage() = default;

CZyJovSession* CZyJovDraftMessage::GetSession() { return m_pSession; }

CZyJovAddress CZyJovDraftMessage::OwnAddress() { return CZyJovAddress(m_subscriber); }

void CZyJovDraftMessage::ToString(std::u16string& text) {
  // Uses find, which adds no entry to the map, and accepts only a string that is not null; other
  // values are left out of the text. The pointer leads into the map's entry, so it must be used
  // before that header changes.
  auto cached = [this](Header header) -> const VARIANT* {
    auto it = m_mapHeaders.find(header);
    if (it == m_mapHeaders.end() || it->second.Get() == nullptr || it->second->vt != VT_BSTR ||
        it->second->bstrVal == nullptr)
      return nullptr;
    return it->second.Get();
  };
  // Each label goes with its value: a draft with nothing cached reads "draftmsg[ drafttype=NEW [...".
  text += u"draftmsg[";
  // The BSTR's own length is used, so a zero character inside the value does not cut it short.
  if (const VARIANT* v = cached(HDR_SENDER)) text += u"sender=" + std::u16string(v->bstrVal, SysStringLen(v->bstrVal));
  if (const VARIANT* v = cached(HDR_CALLER_ANI)) text += u" ani=" + std::u16string(v->bstrVal, SysStringLen(v->bstrVal));
  text += u" drafttype=";
  text += DraftTypeText(m_eDraftType);
  if (m_idOriginal.IsValid()) {
    std::u16string id;
    m_idOriginal.AsWstring(id);
    text += u" svrmsg=" + id;
  }
  AppendSubParts(text);
  text += u" from ";
  if (m_pSession != nullptr) {
    m_pSession->ToString(text);
  } else {
    CZyJovAddress own = OwnAddress();
    own.ToString(text);
  }
}

// The common path of the header setters: fill gives the variant its type and value, then SetHeader
// stores it. An exception from fill, such as the E_OUTOFMEMORY thrown by Text, skips SetHeader, so
// the header keeps what it had.
template <class Fill>
void CZyJovDraftMessage::SetOne(const char16_t* name, Header header, Fill&& fill) {
  zy::jov::Export({JOV_TRACE, this, name, kSource}, [&] {
    zy::UniqueVariant value;
    fill(*value);
    SetHeader(header, value.get());
  });
}

namespace {

void Text(VARIANT& v, const std::u16string& text) {
  v.vt = VT_BSTR;
  // With the length given, embedded zero characters survive, and an empty text becomes an empty
  // BSTR and not a null one.
  v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (v.bstrVal == nullptr) {
    // Set back before the throw, so the variant never claims a string it does not hold when it is
    // destroyed.
    v.vt = VT_EMPTY;
    throw static_cast<HRESULT>(E_OUTOFMEMORY);
  }
}

void Short(VARIANT& v, int32_t n) {
  v.vt = VT_I2;
  // Only the low 16 bits are kept, so a value passed here must lie between -32768 and 32767.
  v.iVal = static_cast<SHORT>(n);
}

void Boolean(VARIANT& v, bool b) {
  v.vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so a C++ bool must not be stored directly.
  v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
}

}  // namespace

void CZyJovDraftMessage::SetSubject(std::u16string& subject) {
  SetOne(u"CZyJovDraftMessage::SetSubject", HDR_SUBJECT, [&](VARIANT& v) { Text(v, subject); });
}
void CZyJovDraftMessage::SetCallerID(std::u16string& ani) {
  SetOne(u"CZyJovDraftMessage::SetCallerID", HDR_CALLER_ANI, [&](VARIANT& v) { Text(v, ani); });
}
void CZyJovDraftMessage::SetCallHandlerID(std::u16string& id) {
  SetOne(u"CZyJovDraftMessage::SetCallHandlerID", HDR_HANDLER_ID, [&](VARIANT& v) { Text(v, id); });
}
void CZyJovDraftMessage::SetImportance(ImportanceValue value) {
  SetOne(u"CZyJovDraftMessage::SetImportance", HDR_PRIORITY, [&](VARIANT& v) { Short(v, value); });
}
void CZyJovDraftMessage::SetSensitivity(SensitivityValue value) {
  SetOne(u"CZyJovDraftMessage::SetSensitivity", HDR_SENSITIVITY, [&](VARIANT& v) { Short(v, value); });
  // Must follow the header write, because AutoSetSecure reads the sensitivity back. It also
  // replaces a value given earlier through SetSecure, so a caller who wants a particular value
  // sets it last.
  AutoSetSecure();
}
void CZyJovDraftMessage::SetRequestingRR(bool value) {
  SetOne(u"CZyJovDraftMessage::SetRequestingRR", HDR_READ_RECEIPT_REQUESTED, [&](VARIANT& v) { Boolean(v, value); });
}
void CZyJovDraftMessage::SetRequestingDR(bool value) {
  SetOne(u"CZyJovDraftMessage::SetRequestingDR", HDR_DELIVERY_RECEIPT_REQUESTED, [&](VARIANT& v) { Boolean(v, value); });
}
void CZyJovDraftMessage::SetSecure(bool value) {
  SetOne(u"CZyJovDraftMessage::SetSecure", HDR_SECURE, [&](VARIANT& v) { Boolean(v, value); });
}
void CZyJovDraftMessage::SetSender(CZyJovAddress& sender) {
  SetOne(u"CZyJovDraftMessage::SetSender", HDR_SENDER, [&](VARIANT& v) {
    std::u16string text;
    sender.ToString(text);
    Text(v, text);
  });
}

// Lets AddTo and RemoveRecipient look an address up without walking the list. The sizes are
// compared, not the contents: a list of 3 beside a set of 2 is noticed, but an entry exchanged for
// another is not, so code that replaces a list entry must update the set itself. The match of
// sizes also depends on a list never holding one address twice.
std::unordered_set<std::u16string>& CZyJovDraftMessage::Held(RcptType type) {
  std::unordered_set<std::u16string>& held = m_mapHeld[type];
  const std::vector<CZyJovAddress>& list = m_mapRecipients[type];
  // Kept with the list by every change the draft makes; made afresh should the two ever differ.
  if (held.size() != list.size()) {
    held.clear();
    for (const CZyJovAddress& a : list) held.insert(a.GetRFC822Address());
  }
  return held;
}

bool CZyJovDraftMessage::Holds(CZyJovAddress& address) {
  for (RcptType type : {RCPT_TO, RCPT_CC, RCPT_BCC})
    if (Held(type).count(address.GetRFC822Address()) != 0) return true;
  return false;
}

// Returns S_OK when the address was added or was already there, S_FALSE when it was refused, and a
// failure code only when the check could not be made. With onceInAll an entry in any of the three
// lists counts as already there; without it only the list of this type does.
HRESULT CZyJovDraftMessage::AddTo(RcptType type, CZyJovAddress& address, bool onceInAll) {
  constexpr const char16_t* kName = u"CZyJovDraftMessage::AddRecipient";
  std::unordered_set<std::u16string>& held = Held(type);
  const bool there = onceInAll ? Holds(address) : held.count(address.GetRFC822Address()) != 0;
  // One address, and one an SMTP envelope can carry (the delivery helper's check of the text form the
  // send gives it): a text that named several would reach people the address never named.
  zy::mal::ListMailbox one;
  const HRESULT checked =
      there ? S_OK : zy::mal::IsOneAddress(address.GetRFC822Address(), one) ? Carriable(type, address) : E_INVALIDARG;
  if (checked == E_INVALIDARG) {
    Log(JOV_MESSAGE_ERROR, E_INVALIDARG, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"Refused recipient address " << TextOf(&address) << u", which no mail server can be named, on draft message "
        << TextOf(this);
    });
    // S_FALSE is no failure to FAILED, so the reply and resubmit loops go on with the next
    // recipient and the draft is still made.
    return S_FALSE;
  }
  if (FAILED(checked)) {
    Log(JOV_MESSAGE_ERROR, checked, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"Unable to check recipient address " << TextOf(&address) << u" on draft message " << TextOf(this);
    });
    return checked;
  }
  if (!there) {
    // The list grows first. Should the insert below throw, the sizes differ and the next call of
    // Held builds the set again.
    m_mapRecipients[type].push_back(address);
    held.insert(address.GetRFC822Address());
  }
  Log(JOV_MESSAGE_INFO, S_OK, kName, nullptr, 0, [&](CZyJovLogEntry& e) {
    e << (there ? u"Excluded redundant address " : u"Added recipient address ") << TextOf(&address)
      << (there ? u" on draft message " : u" to draft message ") << TextOf(this);
  });
  return S_OK;
}

// Nothing is returned, so a refused address shows only in the log.
void CZyJovDraftMessage::AddRecipient(RcptType type, CZyJovAddress& address) {
  zy::jov::Export(zy::jov::Untraced(kSource), [&] { AddTo(type, address); });
}

void CZyJovDraftMessage::AddRecipients(RcptType type, std::vector<CZyJovAddress>& addresses) {
  zy::jov::Export(zy::jov::Untraced(kSource), [&] {
    // AddTo's result is dropped for each address, so one that is refused does not keep the rest
    // from being added.
    for (CZyJovAddress& a : addresses) zy::jov::Export(zy::jov::Untraced(kSource), [&] { AddTo(type, a); });
  });
}

void CZyJovDraftMessage::RemoveRecipient(RcptType type, CZyJovAddress& address) {
  constexpr const char16_t* kName = u"CZyJovDraftMessage::RemoveRecipient";
  zy::jov::Export(zy::jov::Untraced(kSource), [&] {
    std::vector<CZyJovAddress>& list = m_mapRecipients[type];
    std::unordered_set<std::u16string>& held = Held(type);
    // The set answers quickly when there is nothing to remove; the loop below then compares with
    // the address's own operator==.
    if (held.count(address.GetRFC822Address()) == 0) return;
    for (auto it = list.begin(); it != list.end();) {
      if (!(*it == address)) {
        ++it;
        continue;
      }
      // Logged before the erase, while the iterator still points at the address. The erase returns
      // the next position, so that branch does not advance by itself.
      Log(JOV_MESSAGE_INFO, S_OK, kName, nullptr, 0, [&](CZyJovLogEntry& e) {
        e << u"Removed address " << TextOf(&*it) << u" from draft message " << TextOf(this);
      });
      it = list.erase(it);
    }
    // The set follows the list. Were it left out, a later AddTo could take the removed address for
    // a redundant one.
    held.erase(address.GetRFC822Address());
  });
}

void CZyJovDraftMessage::ClearRecipients() {
  zy::jov::Export(zy::jov::Untraced(kSource), [&] {
    for (RcptType type : {RCPT_TO, RCPT_CC, RCPT_BCC}) {
      // List and set are emptied together for each type, so Held finds equal sizes and has nothing
      // to rebuild.
      m_mapRecipients[type].clear();
      m_mapHeld[type].clear();
    }
    Log(JOV_MESSAGE_INFO, S_OK, u"CZyJovDraftMessage::ClearRecipients", nullptr, 0,
        [&](CZyJovLogEntry& e) { e << u"All recipients cleared on draft message " << TextOf(this); });
  });
}

void CZyJovDraftMessage::SetIgnorePart(int index) { m_setIgnoreParts.insert(index); }

void CZyJovDraftMessage::AutoSetSecure() {
  zy::jov::Export({JOV_TRACE_INNER, this, u"CZyJovDraftMessage::AutoSetSecure", kSource}, [&] {
    CZyJovConfig& config = CZyJovConfig::GetInstance();
    // Compares object IDs to learn whether the draft belongs to the configured outside caller;
    // that decides which of the two general encryption settings applies.
    const bool outsideCaller = m_subscriber.GetIdAttribute(CZyVrelSubscriber::SUB_ID_OBJECT_ID) ==
                               config.GetOutsideCaller().GetIdAttribute(CZyVrelSubscriber::SUB_ID_OBJECT_ID);
    SensitivityValue sensitivity = SENSITIVITY_NORMAL;
    // Only an exact S_OK counts. A sensitivity that cannot be read, or comes with another success
    // code, is treated as not private.
    const bool isPrivate = GetSensitivity(sensitivity) == S_OK && sensitivity == SENSITIVITY_PRIVATE;
    bool secure;
    if (outsideCaller) {
      secure = config.GetProperty(CZyJovConfig::ENCRYPT_ALL_OUTSIDE_CALLER_MESSAGES);
    } else {
      secure = config.GetProperty(CZyJovConfig::ENCRYPT_ALL_SUBSCRIBER_MESSAGES);
    }
    // The general setting is enough alone; otherwise the draft must be private and either the
    // system or the subscriber's record must ask for it. With the general and system settings off
    // and the subscriber's on, a private draft gets true and a normal one false.
    secure = secure || (isPrivate && (config.GetProperty(CZyJovConfig::ENCRYPT_ALL_PRIVATE_SUBSCRIBER_MESSAGES) ||
                                      m_subscriber.GetBoolAttribute(CZyVrelSubscriber::SUB_BOOL_ENCRYPT_PRIVATE_MESSAGES)));
    // Written in both cases, so a draft whose sensitivity goes from private back to normal can
    // lose the flag again.
    SetSecure(secure);
  });
}

// The first step of each draft type: the subscriber becomes the sender. SetSender returns nothing,
// so the result is S_OK in each case.
HRESULT CZyJovDraftMessage::SetHeadersAsNew() {
  CZyJovAddress own = OwnAddress();
  SetSender(own);
  return S_OK;
}

// Takes over only the subject; a forward starts with no recipients. The original must not be null,
// which Init checks before it comes here.
HRESULT CZyJovDraftMessage::SetHeadersAsForwardOf(CZyJovServerMessage* original) {
  SetHeadersAsNew();
  std::u16string subject;
  const HRESULT hr = original->GetSubject(subject);
  if (FAILED(hr)) return hr;
  // A subject already forwarded keeps its single prefix: "plan" becomes "FW: plan", and forwarding
  // that again changes nothing.
  if (!StartsWith(subject, u"FW:")) subject = u"FW: " + subject;
  SetSubject(subject);
  return hr;
}

HRESULT CZyJovDraftMessage::SetHeadersAsReplyTo(CZyJovServerMessage* original) {
  CZyJovAddress sender;
  HRESULT read = S_OK;
  // Sender and read result are of use only to reply-all, so both are dropped here. A reply whose
  // sender has a bad address can therefore succeed with nobody in To.
  return ReplyTo(original, sender, read);
}

HRESULT CZyJovDraftMessage::ReplyTo(CZyJovServerMessage* original, CZyJovAddress& sender, HRESULT& read) {
  SetHeadersAsNew();
  // The result goes into read as well, because hr is overwritten below and SetHeadersAsReplyToAll
  // still needs to know whether the sender was usable.
  HRESULT hr = read = original->GetSender(sender);
  // The sender is a recipient like the others: one that names no address is refused below with the
  // line of any refused recipient, and the reply goes to the rest.
  if (FAILED(hr) && hr != E_JOV_BAD_ADDRESS) return hr;
  // Only a refusal leaves a recipient out; any other failure is the draft's.
  if (FAILED(hr = AddTo(RCPT_TO, sender))) return hr;
  std::u16string subject;
  hr = original->GetSubject(subject);
  if (FAILED(hr)) return hr;
  if (!StartsWith(subject, u"RE:")) subject = u"RE: " + subject;
  SetSubject(subject);
  return hr;
}

// Puts the original's sender in To and its To and Cc recipients in Cc, then takes out the
// subscriber and the sender. A message from A to B and the subscriber, with C in Cc, gives To A
// and Cc B, C.
HRESULT CZyJovDraftMessage::SetHeadersAsReplyToAll(CZyJovServerMessage* original) {
  // The sender is read once for the draft: a text that does not parse writes its lines once.
  CZyJovAddress sender;
  HRESULT read = S_OK;
  HRESULT hr = ReplyTo(original, sender, read);
  if (FAILED(hr)) return hr;
  // An address both To and Cc of the original is added once.
  for (RcptType type : {RCPT_TO, RCPT_CC}) {
    std::vector<CZyJovAddress> recipients;
    hr = original->GetRecipients(type, recipients);
    if (FAILED(hr)) return hr;
    for (CZyJovAddress& a : recipients)
      if (FAILED(hr = AddTo(RCPT_CC, a))) return hr;
  }
  CZyJovAddress own = OwnAddress();
  // Only Cc is cleared of the subscriber. In a reply to one's own message the subscriber is the
  // sender and so stays in To.
  RemoveRecipient(RCPT_CC, own);
  // The sender is already in To, so a second entry in Cc goes. After a failed read there is no
  // usable address to compare with.
  if (SUCCEEDED(read)) RemoveRecipient(RCPT_CC, sender);
  return read == E_JOV_BAD_ADDRESS ? S_OK : read;  // such a sender was left out of the reply
}

HRESULT CZyJovDraftMessage::SetHeadersAsResubmitOf(CZyJovServerMessage* original) {
  constexpr const char16_t* kName = u"CZyJovDraftMessage::SetHeadersAsResubmitOf";
  SetHeadersAsNew();
  // Logs the step that failed together with the original message and hands the code back, so each
  // check can return in one statement.
  auto fail = [&](HRESULT hr, const char16_t* what, int line) {
    Log(JOV_MESSAGE_ERROR, hr, kName, kSource, line, [&](CZyJovLogEntry& e) { e << what << TextOf(original); });
    return hr;
  };
  CZyJovPart* part = nullptr;
  HRESULT hr = original->GetSubPartOfType(CONTENT_REPORT, &part);
  // A search that succeeds but finds no part would otherwise look like success, so it is turned
  // into E_JOV_NOT_FOUND.
  if (FAILED(hr) || part == nullptr)
    return fail(FAILED(hr) ? hr : E_JOV_NOT_FOUND, u"Unable to find report part of server message ", __LINE__);
  // The content type does not prove the C++ class, so the cast is checked before the report's
  // methods are used.
  auto* report = dynamic_cast<CZyJovReportPart*>(part);
  if (report == nullptr) return fail(E_JOV_UNEXPECTED_TYPE, u"Unable to cast report part of server message ", __LINE__);
  for (RcptType type : {RCPT_TO, RCPT_CC, RCPT_BCC}) {
    std::vector<CZyJovAddress> recipients;
    hr = report->GetOriginalRecipients(type, recipients);
    if (FAILED(hr)) return fail(hr, u"Unable to retrieve resubmit-recipients from report part in ", __LINE__);
    // An address the report names under two types goes out once, under the first.
    for (CZyJovAddress& a : recipients)
      if (FAILED(hr = AddTo(type, a, true)))
        return fail(hr, u"Unable to add a resubmit-recipient in ", __LINE__);
  }
  // Cleared so that the null test after the next search cannot be passed by the report part found
  // above.
  part = nullptr;
  hr = original->GetSubPartOfType(CONTENT_MESSAGE, &part);
  if (FAILED(hr) || part == nullptr)
    return fail(FAILED(hr) ? hr : E_JOV_NOT_FOUND, u"Unable to retrieve original message from ", __LINE__);
  auto* message = dynamic_cast<CZyJovMessage*>(part);
  if (message == nullptr) return fail(E_JOV_UNEXPECTED_TYPE, u"Unable to cast embedded message of ", __LINE__);
  // Comes after the last step that can return a failure, so no header is copied from the embedded
  // message unless the recipients went in first.
  message->CopyHeadersTo(this);
  return S_OK;
}

// Checks the arguments, fills the headers, sets the secure flag and adds the main part, in that
// order. A failure on the way does not undo what was already set, so a draft whose Init failed is
// only partly filled.
HRESULT CZyJovDraftMessage::Init(ContentType mainType, DraftType type, CZyJovServerMessage* original) {
  constexpr const char16_t* kName = u"CZyJovDraftMessage::Init";
  CZyJovEntryExit trace(JOV_TRACE, this, kName);
  if (type != DRAFT_NEW && original == nullptr) {
    Log(JOV_MESSAGE_ERROR, E_INVALIDARG, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"A server message must be referenced when creating a draft of type " << DraftTypeText(type)
        << u".  Session is: " << TextOf(m_pSession);
    });
    return E_INVALIDARG;
  }
  // Set before the header steps, so that their log lines, which print the draft through ToString,
  // already name its type and original.
  m_eDraftType = type;
  if (original != nullptr) m_idOriginal = original->GetID();
  HRESULT hr;
  switch (type) {
    case DRAFT_NEW: hr = SetHeadersAsNew(); break;
    case DRAFT_FORWARD: hr = SetHeadersAsForwardOf(original); break;
    case DRAFT_REPLY: hr = SetHeadersAsReplyTo(original); break;
    case DRAFT_REPLYALL: hr = SetHeadersAsReplyToAll(original); break;
    case DRAFT_RESUBMIT: {
      MsgTypeValue msgType{};
      hr = original->GetMsgType(msgType);
      // Only a message whose type reads as 8 can be resubmitted. Another type, or a type that
      // cannot be read, gives E_INVALIDARG, and the read's own code is not passed on.
      hr = SUCCEEDED(hr) && msgType == 8 ? SetHeadersAsResubmitOf(original) : E_INVALIDARG;
      break;
    }
    default:
      Log(JOV_MESSAGE_ERROR, E_INVALIDARG, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
        e << u"Unknown draft type requested: " << zy::jov::Decimal(type) << u".  Session is: " << TextOf(m_pSession);
      });
      return E_INVALIDARG;
  }
  if (FAILED(hr)) {
    Log(JOV_MESSAGE_ERROR, hr, kName, kSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"Error occurred while setting headers on draft message " << TextOf(this); });
    return hr;
  }
  // Must wait until the headers are in place, since the result depends on the sensitivity the
  // draft has by then.
  AutoSetSecure();
  hr = AddSubPart(mainType, nullptr);
  if (FAILED(hr))
    Log(JOV_MESSAGE_ERROR, hr, kName, kSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"Unable to create main body part for draft message " << TextOf(this); });
  return hr;
}

// Encrypts the draft's audio parts one after another under a single handle. The secure header is
// not consulted here, so the decision to encrypt is the caller's.
HRESULT CZyJovDraftMessage::Encrypt() {
  constexpr const char16_t* kName = u"CZyJovMessage::Encrypt";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  auto fail = [&](HRESULT hr, const std::u16string& what, int line) {
    Log(JOV_MESSAGE_ERROR, hr, kName, kSource, line, [&](CZyJovLogEntry& e) { e << what << TextOf(this); });
    return hr;
  };
  // Owns the handle and ends it when this method returns, on failures too. It must outlive the
  // loop, as each audio part is encrypted with that handle.
  CZyJovCryptKeeper keeper;
  HSEALTONEO handle = nullptr;
  HRESULT hr = keeper.GetEncryptHandle(handle);
  if (FAILED(hr)) return fail(hr, u"Unable to initialize sealtone object for encryption of draft message ", __LINE__);
  unsigned int count = 0;
  hr = GetSubPartCount(count);
  if (FAILED(hr)) return fail(hr, u"Unable to get a sub-part count for encryption of draft message ", __LINE__);
  for (unsigned int i = 0; i < count; ++i) {
    CZyJovPart* part = nullptr;
    hr = GetSubPart(i, &part);
    // Parts of another type are passed over and keep their content. A part that claims to be audio
    // but is of another class stops the work with E_JOV_UNEXPECTED_TYPE.
    if (SUCCEEDED(hr) && part != nullptr && part->GetContentType() == CONTENT_AUDIO) {
      auto* audio = dynamic_cast<CZyJovAudioPart*>(part);
      hr = audio != nullptr ? audio->Encrypt(handle) : E_JOV_UNEXPECTED_TYPE;
    }
    // Covers both a part that could not be fetched and one that could not be encrypted. The loop
    // stops at the first, and this method does not turn back the parts already done, so after a
    // failure the draft may be encrypted in part.
    if (FAILED(hr))
      return fail(hr, u"Unable to access sub-part " + zy::jov::Decimal(i) + u" of draft message ", __LINE__);
  }
  return hr;
}
