/*
 * Collects an outgoing message in a draft and submits it to an SMTP server. The setters check
 * their input first and then store it in the CZyMalDraft held by m_pDraft; sender and recipients
 * are also brought into the form an SMTP envelope takes, so an address that cannot be sent to is
 * refused when it is set. The first Submit needs a sender and a recipient, composes the draft into
 * a file and sends that file. The second Submit takes a finished message file and its own
 * envelope, and leaves the draft's contents out of it. Both Submits count their outcome in a
 * performance counter.
 */
#include "mailstore/delivery/zymal_delivery.h"

#include <idn2.h>

#include <memory>
#include <utility>

#include "diagnostics/perf_counters.h"
#include "mailstore/zymal_address_list.h"
#include "mailstore/zymal_config.h"
#include "mailstore/delivery/zymal_draft.h"
#include "mailstore/delivery/zymal_draft_file.h"
#include "mailstore/db/zymal_headers.h"
#include "mailstore/zymal_log.h"
#include "mailstore/delivery/zymal_queue_file.h"
#include "mailstore/streams/zymal_stream_helper.h"
#include "mailstore/zymal_variant.h"
#include "platform/base/ole_owners.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"
#include "mailstore/zymal_events.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalDeliveryHelper";
using zy::mal::HasLineBreak;
using zy::mal::kFlagDelivery;
using zy::mal::kFlagExports;


uintptr_t Me(const void* p) { return reinterpret_cast<uintptr_t>(p); }
// Keeps a NULL text out of the "%s" arguments of the log lines, which are formatted before the
// argument checks run.
const WCHAR* Shown(const WCHAR* text) { return text != nullptr ? text : u"<NULL>"; }

bool IsMessageType(LONG type) {
  return type == ZYMAL_MSGTYPE_EM || type == ZYMAL_MSGTYPE_VM || type == ZYMAL_MSGTYPE_FAX || type == ZYMAL_MSGTYPE_NDR ||
         type == ZYMAL_MSGTYPE_DR || type == ZYMAL_MSGTYPE_RR;
}

// Adds one to the submitted or the failed counter and passes hr through, so that a return in
// Submit can count and report in one step. A new return there needs it too, once per call, or the
// counters drift.
HRESULT Counted(HRESULT hr) {
  QePerf_SetPerformanceCounter(zy::mal::kPerfObject, SUCCEEDED(hr) ? zy::mal::kCounterSubmitted : zy::mal::kCounterSubmitFailed,
                               zy::mal::kPerfInstance, 1);
  return hr;
}

using zy::StartsNoCase;

}  // namespace

namespace {

// A character beyond ASCII counts as a letter here: the local part is checked for it apart, and a
// domain beyond ASCII is checked in its ASCII form.
bool IsLetterOrDigit(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c > 0x7F;
}

// The dot is left out on purpose: DotSeparated splits on it, so a piece handed to this check
// contains none.
bool IsAtext(char16_t c) {
  return IsLetterOrDigit(c) || std::u16string_view(u"!#$%&'*+-/=?^_`{|}~").find(c) != std::u16string_view::npos;
}

// Dot-separated pieces, none empty, each made by `piece`.
template <class Piece>
bool DotSeparated(std::u16string_view text, Piece&& piece) {
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find(u'.', start);
    // With no further dot, substr runs to the end of the text. A leading, doubled or trailing dot
    // and an empty text all give an empty piece and are refused: for "a." start equals the length,
    // which substr still allows.
    const std::u16string_view one = text.substr(start, dot == std::u16string_view::npos ? dot : dot - start);
    if (one.empty() || !piece(one)) return false;
    if (dot == std::u16string_view::npos) return true;
    start = dot + 1;
  }
}

// Takes either a quoted string or dot-separated atoms. Characters beyond ASCII pass in both forms,
// so that ToEnvelopeAddress can refuse them with a reason of their own.
bool IsLocalPart(std::u16string_view local) {
  // The length test keeps a single quote character from serving as both the opening and the
  // closing one. Two quotes with nothing between them pass.
  if (local.size() >= 2 && local.front() == u'"' && local.back() == u'"') {
    for (size_t i = 1; i + 1 < local.size(); ++i) {
      const char16_t c = local[i];
      if (c == u'\\') {
        // A backslash must escape a character before the closing quote. In the four characters
        // quote, a, backslash, quote, i moves from 2 to 3 and 3 + 1 reaches the size, so the text
        // is refused: its last quote is escaped and nothing closes the string.
        if (++i + 1 >= local.size() || local[i] < 0x20 || local[i] == 0x7F) return false;
      } else if (c < 0x20 || c == 0x7F || c == u'"') {
        return false;
      }
    }
    return true;
  }
  return DotSeparated(local, [](std::u16string_view atom) {
    for (char16_t c : atom)
      if (!IsAtext(c)) return false;
    return true;
  });
}

bool IsDomain(std::u16string_view domain) {
  // An address literal in brackets is checked by its characters alone, not as an IP address. The
  // size test after the loop refuses a bare "[]".
  if (domain.size() >= 2 && domain.front() == u'[' && domain.back() == u']') {
    for (char16_t c : domain.substr(1, domain.size() - 2))
      if (c < 0x21 || c > 0x7E || c == u'[' || c == u']' || c == u'\\') return false;
    return domain.size() > 2;
  }
  return DotSeparated(domain, [](std::u16string_view label) {
    // front and back are defined here because DotSeparated turns away an empty piece before it
    // calls this.
    if (label.front() == u'-' || label.back() == u'-') return false;
    for (char16_t c : label)
      if (!IsLetterOrDigit(c) && c != u'-') return false;
    return true;
  });
}

}  // namespace

namespace {

bool IsAscii(std::u16string_view text) {
  for (char16_t c : text)
    if (c > 0x7F) return false;
  return true;
}

// A domain beyond ASCII in its ASCII form (IDNA2008 with the UTS 46 mapping, as mail clients and
// resolvers look names up); false when it has none.
bool ALabels(std::u16string_view domain, std::u16string& ascii) {
  std::string text;
  if (!zy::Utf16ToUtf8(domain, text)) return false;
  char* out = nullptr;
  // Nontransitional processing keeps letters such as the German sharp s as themselves instead of
  // mapping them to "ss", which would name another domain. The NFC flag has the library normalize
  // the text first, so composed and decomposed spellings give the same result.
  if (idn2_to_ascii_8z(text.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK) return false;
  // The library allocated the string, so idn2_free has to release it, also when the conversion
  // below throws.
  const std::unique_ptr<char, void (*)(void*)> owned(out, idn2_free);
  ascii = zy::ToU16(owned.get());
  return true;
}

}  // namespace

// Checks an address and gives the form used in MAIL FROM and RCPT TO, changing just the domain.
// The result tells the caller why an address was refused; envelope then still holds the address as
// given and must not be sent.
zy::mal::EnvelopeCheck zy::mal::ToEnvelopeAddress(std::u16string_view address, std::u16string& envelope) {
  envelope.assign(address);
  // SMTP knows this one mailbox without a domain, so it is taken before the search for an "@", in
  // any letter case.
  if (zy::EqualNoCase(address, u"Postmaster")) return EnvelopeCheck::kTaken;
  // The last "@" divides the address, because a quoted local part may contain one itself while a
  // domain cannot.
  const size_t at = address.rfind(u'@');
  if (at == std::u16string_view::npos || !IsLocalPart(address.substr(0, at))) return EnvelopeCheck::kRefused;
  std::u16string_view domain = address.substr(at + 1);
  std::u16string ascii;
  // A domain beyond ASCII is checked twice, since the mapping can change where labels begin and
  // end: the ideographic full stop U+3002, for one, becomes an ordinary dot.
  if (!IsDomain(domain)) return EnvelopeCheck::kRefused;
  if (!IsAscii(domain)) {
    // Its labels as written are checked above, their ASCII forms here.
    if (domain.front() == u'[' || !ALabels(domain, ascii) || !IsDomain(ascii)) return EnvelopeCheck::kRefused;
    domain = ascii;
  }
  // Only a server that offers SMTPUTF8 takes a local part beyond ASCII, and this client never asks.
  if (!IsAscii(address.substr(0, at))) return EnvelopeCheck::kLocalPartNotAscii;
  // What the server's command line and the composer's header lines hold (both ASCII by now).
  if (at > kMaxLocalPart || domain.size() > kMaxDomain || at + 1 + domain.size() + 2 > kMaxPath)
    return EnvelopeCheck::kTooLong;
  envelope = std::u16string(address.substr(0, at + 1)) + std::u16string(domain);
  return EnvelopeCheck::kTaken;
}

namespace {
// Stays NULL unless a test sets it; AddRecipient then asks it before its own checks. It is a plain
// pointer without a lock, so it should change only while no other thread adds recipients.
HRESULT (*g_recipientCheck)(const char16_t* text) = nullptr;
}  // namespace

zy::mal::SeamRestorer zy::mal::SetRecipientCheckForTest(HRESULT (*check)(const char16_t* text)) {
  // The exchange runs while the lambda is built, so before holds the earlier check and not the new
  // one. Nested replacements come back correctly when they are undone in reverse order.
  return SeamRestorer([before = std::exchange(g_recipientCheck, check)] { g_recipientCheck = before; });
}

// One unreadable piece fails the whole list, and an empty list fails too. After false, addresses
// may hold the pieces read before the bad one and should be ignored. The addresses come back as
// read, without the conversion to ASCII domains.
bool zy::mal::RecipientAddresses(const std::u16string& text, std::vector<std::u16string>& addresses) {
  addresses.clear();
  for (const ListPiece& piece : ReadAddressList(text)) {
    if (!piece.readable) return false;
    addresses.push_back(piece.mailbox.Address());
  }
  return !addresses.empty();
}

namespace {

// Why an address cannot be named to a server, as the lines of the checks say it; NULL when it can.
const char16_t* EnvelopeRefusal(zy::mal::EnvelopeCheck check) {
  switch (check) {
    case zy::mal::EnvelopeCheck::kTaken: return nullptr;
    case zy::mal::EnvelopeCheck::kLocalPartNotAscii:
      return u"whose local part beyond ASCII a server takes only over SMTPUTF8, which this client does not speak";
    case zy::mal::EnvelopeCheck::kTooLong:
      return u"which is longer than a server takes (a local part of 64 octets, a domain of 255, a path of 256)";
    case zy::mal::EnvelopeCheck::kRefused: break;
  }
  return u"which is no address to send to";
}

// A mailbox checked as the envelope names it; its domain then in the ASCII form the envelope gives it.
zy::mal::EnvelopeCheck ToEnvelope(zy::mal::ListMailbox& mailbox) {
  std::u16string envelope;
  const zy::mal::EnvelopeCheck check = zy::mal::ToEnvelopeAddress(mailbox.Address(), envelope);
  // Postmaster may come without a domain, and has to be left alone: rfind would return npos, npos
  // + 1 wraps to 0, and the whole word would become the domain.
  if (check == zy::mal::EnvelopeCheck::kTaken && !mailbox.domain.empty())
    mailbox.domain = envelope.substr(envelope.rfind(u'@') + 1);
  return check;
}

}  // namespace

// Whatever goes wrong while the draft is made leaves as a LONG holding E_UNEXPECTED, so a caller
// has one type to catch.
CZyMalDeliveryHelper::CZyMalDeliveryHelper() {
  try {
    m_pDraft = std::make_unique<CZyMalDraft>();
  } catch (...) {
    throw static_cast<LONG>(E_UNEXPECTED);
  }
}

CZyMalDeliveryHelper::~CZyMalDeliveryHelper() {
  // The draft is released here rather than by the member's own destructor, so that its cleanup
  // runs inside Guarded.
  zy::mal::Guarded(kSource, [&] { m_pDraft.reset(); });
}

// A text that would break a header line or an SMTP command is refused with a line that says so
// (a NULL text is refused without one).
#define ZYMAL_REFUSE_BROKEN_LINE(operation, text)                                                              \
  if ((text) == nullptr) return E_INVALIDARG;                                                                  \
  if (HasLineBreak(text)) {                                                                                    \
    ZYMAL_ERROR(kFlagDelivery, E_INVALIDARG, u"CZyMalDeliveryHelper::%s passed a text with a line break", operation); \
    return E_INVALIDARG;                                                                                       \
  }

// Declares d in the surrounding scope and may return from it, so it fits once per scope and cannot
// be the single statement of an if. The caller supplies the last semicolon.
#define ZYMAL_DRAFT_OR_FAIL()               \
  if (!m_pDraft) return E_UNEXPECTED;       \
  CZyMalDraft& d = *m_pDraft

// The setters share this order: log the call, check the value, then touch the draft. A refused
// call therefore leaves the earlier value in place. An empty subject is accepted and replaces the
// old one.
LONG CZyMalDeliveryHelper::SetSubject(const WCHAR* subject) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, Me(this), u"CZyMalDeliveryHelper::SetSubject", u"(%s)", Shown(subject));
    ZYMAL_REFUSE_BROKEN_LINE(u"SetSubject", subject);
    ZYMAL_DRAFT_OR_FAIL();
    d.subject = subject;
    return S_OK;
  });
}

LONG CZyMalDeliveryHelper::SetImportance(short importance) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, Me(this), u"CZyMalDeliveryHelper::SetImportance", u"(%d)", importance);
    if (importance < 0 || importance > 2) return E_INVALIDARG;
    ZYMAL_DRAFT_OR_FAIL();
    d.importance = importance;
    return S_OK;
  });
}

LONG CZyMalDeliveryHelper::SetSensitivity(short sensitivity) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, Me(this), u"CZyMalDeliveryHelper::SetSensitivity", u"(%d)", sensitivity);
    if (sensitivity < 0 || sensitivity > 3) return E_INVALIDARG;
    ZYMAL_DRAFT_OR_FAIL();
    d.sensitivity = sensitivity;
    return S_OK;
  });
}

// Any nonzero byte counts as true, here and in the two flag setters below.
LONG CZyMalDeliveryHelper::SetReadReceiptRequested(unsigned char flag) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, Me(this), u"CZyMalDeliveryHelper::SetReadReceiptRequested", u"(%d)", flag);
    ZYMAL_DRAFT_OR_FAIL();
    d.readReceipt = flag != 0;
    return S_OK;
  });
}

LONG CZyMalDeliveryHelper::SetDeliveryReceiptRequested(unsigned char flag) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, Me(this), u"CZyMalDeliveryHelper::SetDeliveryReceiptRequested", u"(%d)", flag);
    ZYMAL_DRAFT_OR_FAIL();
    d.deliveryReceipt = flag != 0;
    return S_OK;
  });
}

LONG CZyMalDeliveryHelper::SetSecure(unsigned char flag) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, Me(this), u"CZyMalDeliveryHelper::SetSecure", u"(%d)", flag);
    ZYMAL_DRAFT_OR_FAIL();
    d.secure = flag != 0;
    return S_OK;
  });
}

LONG CZyMalDeliveryHelper::SetCallerId(const WCHAR* callerId) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, Me(this), u"CZyMalDeliveryHelper::SetCallerId", u"(%s)", Shown(callerId));
    ZYMAL_REFUSE_BROKEN_LINE(u"SetCallerId", callerId);
    ZYMAL_DRAFT_OR_FAIL();
    d.callerId = callerId;
    return S_OK;
  });
}

// The type is kept as a number, apart from the text that SetAttribute stores in messageTypeText.
LONG CZyMalDeliveryHelper::SetMessageType(LONG type) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, Me(this), u"CZyMalDeliveryHelper::SetMessageType", u"(%d)", type);
    if (!IsMessageType(type)) return E_INVALIDARG;
    ZYMAL_DRAFT_OR_FAIL();
    d.messageType = type;
    return S_OK;
  });
}

LONG CZyMalDeliveryHelper::SetMessageId(const WCHAR* id) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, Me(this), u"CZyMalDeliveryHelper::SetMessageId", u"(%s)", Shown(id));
    ZYMAL_REFUSE_BROKEN_LINE(u"SetMessageId", id);
    ZYMAL_DRAFT_OR_FAIL();
    d.messageId = id;
    return S_OK;
  });
}

LONG CZyMalDeliveryHelper::SetHandlerId(const WCHAR* id) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, Me(this), u"CZyMalDeliveryHelper::SetHandlerId", u"(%s)", Shown(id));
    ZYMAL_REFUSE_BROKEN_LINE(u"SetHandlerId", id);
    ZYMAL_DRAFT_OR_FAIL();
    d.handlerId = id;
    return S_OK;
  });
}

// Ends in one of three states: no sender for an empty text, the null sender for an empty address,
// or one checked mailbox. sender is the text for display and senderAddress the bare address for
// the envelope. A refused text leaves the earlier sender as it was.
LONG CZyMalDeliveryHelper::SetSender(const WCHAR* sender) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, Me(this), u"CZyMalDeliveryHelper::SetSender", u"(%s)", Shown(sender));
    ZYMAL_REFUSE_BROKEN_LINE(u"SetSender", sender);
    ZYMAL_DRAFT_OR_FAIL();
    if (*sender == u'\0') {
      d.sender.clear();  // no sender: Submit says so
      return S_OK;
    }
    // An empty address is the null sender's: its mail goes out from "MAIL FROM:<>".
    std::u16string display;
    bool quoted = false;
    if (zy::mal::NullSender(sender, display, quoted)) {
      d.sender = zy::mal::NullSenderText(display, quoted);
      d.senderAddress.clear();
      return S_OK;
    }
    // Checked as a recipient is, so that a draft is never accepted with a sender the send then
    // cannot name: one mailbox, readable, that an SMTP envelope carries.
    const std::vector<zy::mal::ListPiece> pieces = zy::mal::ReadAddressList(sender);
    // A sender must be exactly one mailbox, so a list of two is refused even when both could be
    // read.
    if (pieces.size() != 1 || !pieces.front().readable) {
      ZYMAL_ERROR(kFlagDelivery, E_INVALIDARG, u"CZyMalDeliveryHelper::SetSender(%s) passed no one address to send from: %s",
                  sender, pieces.empty() ? u"none" : pieces.size() > 1 ? u"several" : pieces.front().why);
      return E_INVALIDARG;
    }
    zy::mal::ListMailbox mailbox = pieces.front().mailbox;
    // ToEnvelope rewrites the domain inside mailbox when it succeeds, so this has to come before
    // the two fields below are written from it. On refusal mailbox is unchanged, and the log line
    // shows the address as it was read.
    if (const char16_t* why = EnvelopeRefusal(ToEnvelope(mailbox))) {
      ZYMAL_ERROR(kFlagDelivery, E_INVALIDARG, u"CZyMalDeliveryHelper::SetSender(%s) passed %s, %s", sender,
                  mailbox.Address().c_str(), why);
      return E_INVALIDARG;
    }
    // Written from the pieces read: a domain beyond ASCII stands in its ASCII form, as in the envelope.
    mailbox.group.clear();
    d.sender = zy::mal::WriteMailbox(mailbox);
    d.senderAddress = mailbox.Address();
    return S_OK;
  });
}

LONG CZyMalDeliveryHelper::SetBody(const WCHAR* body) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, this, u"CZyMalDeliveryHelper::SetBody");
    ZYMAL_DRAFT_OR_FAIL();
    // Text and stream exclude each other, and the later call wins. The encoding came with the
    // stream and is reset along with it; an encoding set through SetAttribute for a text body
    // stays, as this block is then skipped.
    if (d.bodyStream) {
      zy::mal::WriteLine(kFlagDelivery,
                       u"SetBodyFromStream() was previously called on this instance.  This call to SetBody() will "
                       u"supercede that call.");
      d.bodyStream.reset();
      d.bodyEncoding = 0;
    }
    d.bodyText = body != nullptr ? body : u"";
    return S_OK;
  });
}

LONG CZyMalDeliveryHelper::SetBodyFromStream(LONG encoding, CZyMalStreamHelper& body) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, Me(this), u"CZyMalDeliveryHelper::SetBodyFromStream", u"(%d)", encoding);
    if (encoding < 0 || encoding > 2) return E_INVALIDARG;
    ZYMAL_DRAFT_OR_FAIL();
    IStream* stream = nullptr;
    HRESULT hr = body.Reference(&stream);
    // Takes ownership before hr is looked at, so the reference is released on every way out.
    zy::ComPtr<IStream> held(stream);
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"CZyMalStreamHelper::Reference failed");
      return hr;
    }
    // The text is dropped only once the stream is in hand, so a failed Reference leaves the
    // earlier body intact.
    if (!d.bodyText.empty()) {
      zy::mal::WriteLine(kFlagDelivery,
                       u"SetBodyFromStream() was previously called on this instance.  This call to SetBody() will "
                       u"supercede that call.");
      d.bodyText.clear();
    }
    d.bodyStream = std::move(held);
    d.bodyEncoding = static_cast<short>(encoding);
    return S_OK;
  });
}

// Routes a named value to the matching field. Known names, compared without regard to case, demand
// one exact VARIANT type and are not converted; names that match nothing are converted to text and
// collected in otherAttributes.
LONG CZyMalDeliveryHelper::SetAttribute(const WCHAR* name, VARIANT& value) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, Me(this), u"CZyMalDeliveryHelper::SetAttribute", u"(%s)", Shown(name));
    if (name == nullptr) return E_INVALIDARG;
    ZYMAL_DRAFT_OR_FAIL();
    const std::u16string_view n(name);
    auto is = [&](const char16_t* known) { return zy::EqualNoCase(n, known); };
    auto text = [&]() -> const WCHAR* { return value.vt == VT_BSTR ? value.bstrVal : nullptr; };
    // A text field: a BSTR without line breaks (a NULL BSTR is the empty text).
    auto setText = [&](std::u16string& field) -> LONG {
      if (value.vt != VT_BSTR) return E_INVALIDARG;
      const WCHAR* t = text() != nullptr ? text() : u"";
      ZYMAL_REFUSE_BROKEN_LINE(u"SetAttribute", t);
      field = t;
      return S_OK;
    };
    if (is(u"ReadReceiptRequested") || is(u"DeliveryReceiptRequested") || is(u"Secure")) {
      if (value.vt != VT_BOOL) return E_INVALIDARG;
      // Looks at the low byte alone, which is what the setters with an unsigned char flag would
      // receive. VARIANT_TRUE is -1, its low byte 0xFF, and so counts as true.
      const bool on = (value.boolVal & 0xFF) != 0;
      (is(u"ReadReceiptRequested") ? d.readReceipt : is(u"Secure") ? d.secure : d.deliveryReceipt) = on;
      return S_OK;
    }
    if (is(u"Subject")) {
      // A NULL BSTR is refused for the subject, whereas the other text fields here take it as an
      // empty text.
      if (value.vt != VT_BSTR || value.bstrVal == nullptr) return E_INVALIDARG;
      return SetSubject(value.bstrVal);
    }
    // Handed to the setters so that the address and line break checks apply here as well. A NULL
    // BSTR becomes the empty text, which for Sender removes the sender.
    if (is(u"Sender") || is(u"CallerAni")) {
      if (value.vt != VT_BSTR) return E_INVALIDARG;
      const WCHAR* t = text() != nullptr ? text() : u"";
      return is(u"Sender") ? SetSender(t) : SetCallerId(t);
    }
    if (is(u"Priority") || is(u"Sensitivity")) {
      if (value.vt != VT_I2) return E_INVALIDARG;
      return is(u"Priority") ? SetImportance(value.iVal) : SetSensitivity(value.iVal);
    }
    if (is(u"Content-Transfer-Encoding")) {
      if (value.vt != VT_I4) return E_INVALIDARG;
      d.bodyEncoding = static_cast<short>(value.lVal & 0xFFFF);
      return S_OK;
    }
    if (is(u"Content-Type")) return setText(d.contentType);
    if (is(u"Content-Location")) return setText(d.contentLocation);
    if (is(u"Content-Disposition")) return setText(d.contentDisposition);
    if (is(u"Rfc822MessageId")) return setText(d.messageId);
    if (is(u"HandlerId")) return setText(d.handlerId);
    if (is(u"X-QuorvelOrvane-MessageType") ||
        (StartsNoCase(n, u"x-zyeqtbu-") && zy::EqualNoCase(n.substr(10), u"MessageType")))
      return setText(d.messageTypeText);
    zy::UniqueVariant converted;
    HRESULT hr = VariantChangeType(converted.get(), &value, 0, VT_BSTR);
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"VariantChangeType failed in setting %s.  vt=%d, data=%8x", name,
                  static_cast<int>(value.vt), static_cast<unsigned>(value.lVal));
      return hr;
    }
    const std::u16string t = converted->bstrVal != nullptr ? converted->bstrVal : u"";
    ZYMAL_REFUSE_BROKEN_LINE(u"SetAttribute", t.c_str());
    // Appended without a search for the name, so setting the same name twice gives two entries,
    // where the known fields above keep the last value.
    d.otherAttributes.emplace_back(name, t);
    return S_OK;
  });
}

// Works in three passes: read the pieces, check and convert them, then store. The draft is not
// touched before the last pass, so one bad address in a list refuses the whole call and adds
// nobody.
LONG CZyMalDeliveryHelper::AddRecipient(LONG kind, const WCHAR* text) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, Me(this), u"CZyMalDeliveryHelper::AddRecipient", u"(%d,%s)", kind, Shown(text));
    // The range test relies on the three recipient kinds being consecutive numbers from To to Bcc.
    if (kind < ZYMAL_RECIP_TO || kind > ZYMAL_RECIP_BCC) return E_INVALIDARG;
    ZYMAL_REFUSE_BROKEN_LINE(u"AddRecipient", text);
    ZYMAL_DRAFT_OR_FAIL();
    if (g_recipientCheck != nullptr) {
      if (const HRESULT hr = g_recipientCheck(text); FAILED(hr)) return hr;
    }
    // A recipient the server would not be named is refused here: a submission never reports
    // success for someone who does not get the message.
    std::vector<zy::mal::ListMailbox> mailboxes;
    for (const zy::mal::ListPiece& piece : zy::mal::ReadAddressList(text)) {
      if (!piece.readable) {
        ZYMAL_ERROR(kFlagDelivery, E_INVALIDARG,
                    u"CZyMalDeliveryHelper::AddRecipient(%d,%s) passed %s, which cannot be read as an address (%s)",
                    static_cast<int>(kind), text, piece.text.c_str(), piece.why);
        return E_INVALIDARG;
      }
      mailboxes.push_back(piece.mailbox);
    }
    if (mailboxes.empty()) {
      ZYMAL_ERROR(kFlagDelivery, E_INVALIDARG, u"CZyMalDeliveryHelper::AddRecipient(%d,%s) passed no address to send to",
                  static_cast<int>(kind), text);
      return E_INVALIDARG;
    }
    // Nor one the server cannot take: a strict server refuses the whole message for it. A domain
    // beyond ASCII goes out in its ASCII form, in the envelope and in the header alike; the header
    // text is written from the pieces read.
    std::vector<std::u16string> addresses;
    for (zy::mal::ListMailbox& mailbox : mailboxes) {
      const std::u16string given = mailbox.Address();
      // On success this also puts the ASCII domain into the list's own mailbox, through the
      // reference. Both the envelope address taken below and the header text written after the
      // loop depend on that.
      if (const char16_t* why = EnvelopeRefusal(ToEnvelope(mailbox))) {
        ZYMAL_ERROR(kFlagDelivery, E_INVALIDARG, u"CZyMalDeliveryHelper::AddRecipient(%d,%s) passed %s, %s",
                    static_cast<int>(kind), text, given.c_str(), why);
        return E_INVALIDARG;
      }
      addresses.push_back(mailbox.Address());
    }
    const std::u16string stored = zy::mal::WriteAddressList(mailboxes);
    try {
      // One entry per call, with the whole list as a single text under its kind; the separate
      // addresses go into the envelope list below.
      d.recipients.push_back(CZyMalDraftRecipient{static_cast<short>(kind), stored});
    } catch (const std::bad_alloc&) {
      ZYMAL_ERROR(kFlagDelivery, E_UNEXPECTED, u"Could not add recipient: %s %s", zy::mal::RecipientKindName(kind).c_str(), text);
      return E_UNEXPECTED;
    }
    // The envelope list is one string joined by ";" across calls and does not record the kind, so
    // To, Cc and Bcc addresses stand in it alike. Two calls with one address each give
    // "first;second".
    for (const std::u16string& address : addresses) {
      if (!d.envelopeRecipients.empty()) d.envelopeRecipients += u";";
      d.envelopeRecipients += address;
    }
    return S_OK;
  });
}

LONG CZyMalDeliveryHelper::ClearRecipients() {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, this, u"CZyMalDeliveryHelper::ClearRecipients");
    ZYMAL_DRAFT_OR_FAIL();
    // Both lists have to go together: recipients holds the header texts and envelopeRecipients the
    // addresses, and clearing one alone would leave the message showing other people than it is
    // sent to.
    d.recipients.clear();
    d.envelopeRecipients.clear();
    return S_OK;
  });
}

// names and values run in parallel: values[i] belongs to names[i], and values beyond count are
// ignored. The attachment is built in a local and moved into the draft at the end, so a failure
// halfway adds nothing.
LONG CZyMalDeliveryHelper::AddAttachment(LONG count, const WCHAR** names, VARIANT& values, short encoding,
                                         CZyMalStreamHelper& data) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, Me(this), u"CZyMalDeliveryHelper::AddAttachment", u"(%d,%d)", count, encoding);
    if (count <= 0 || names == nullptr || !zy::mal::IsValidEncoding(encoding) || !zy::mal::IsVariantArray(values) ||
        zy::mal::Count(values) < count)
      return E_INVALIDARG;
    ZYMAL_DRAFT_OR_FAIL();
    LONG size = 0;
    HRESULT hr = data.Size(&size);
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"CZyMalStreamHelper::Size failed");
      return hr;
    }
    // An empty stream is reported as success but attaches nothing, so S_OK does not prove that the
    // draft has grown. The names and values are not examined in that case.
    if (size == 0) {
      zy::mal::WriteLine(kFlagDelivery, u"AddAttachment passed empty stream");
      return S_OK;
    }
    CZyMalDraftAttachment a;
    a.encoding = encoding;
    for (LONG i = 0; i < count; ++i) {
      const VARIANT& v = zy::mal::At(values, i);
      ZYMAL_REFUSE_BROKEN_LINE(u"AddAttachment", names[i]);
      // AttType steers the Content-Type and is not written as a header itself. The VT_I4 value 50
      // makes the part a message/rfc822; any other value is passed over without an error.
      if (zy::EqualNoCase(names[i], u"AttType")) {
        if (v.vt == VT_I4 && v.lVal == 50) a.headers.emplace_back(u"Content-Type", u"message/rfc822");
        continue;
      }
      zy::UniqueVariant converted;
      hr = VariantChangeType(converted.get(), &v, 0, VT_BSTR);
      if (FAILED(hr)) {
        ZYMAL_ERROR(kFlagDelivery, hr, u"VariantCopy failed in setting %s.  vt=%d, data=%8x", names[i],
                    static_cast<int>(v.vt), static_cast<unsigned>(v.lVal));
        return hr;
      }
      const std::u16string t = converted->bstrVal != nullptr ? converted->bstrVal : u"";
      ZYMAL_REFUSE_BROKEN_LINE(u"AddAttachment", t.c_str());
      a.headers.emplace_back(names[i], t);
    }
    IStream* stream = nullptr;
    hr = data.Reference(&stream);
    // Given to the attachment before hr is checked, so that the reference is released together
    // with the local when the call fails.
    a.data.reset(stream);
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"CZyMalStreamHelper::Reference failed");
      return hr;
    }
    d.attachments.push_back(std::move(a));
    return S_OK;
  });
}

LONG CZyMalDeliveryHelper::AddSerializedAttachment(CZyMalStreamHelper& headers, short encoding, CZyMalStreamHelper& data,
                                                   CZyMalStreamHelper& separators) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, Me(this), u"CZyMalDeliveryHelper::AddSerializedAttachment", u"(%d)", encoding);
    ZYMAL_DRAFT_OR_FAIL();
    CZyMalDraftAttachment a;
    // The two arrays are paired by index: the stream of helpers[i] ends up in targets[i]. A change
    // in the order of one needs the same change in the other.
    CZyMalStreamHelper* helpers[] = {&headers, &data, &separators};
    zy::ComPtr<IStream>* targets[] = {&a.headersStream, &a.data, &a.separatorsStream};
    for (int i = 0; i < 3; ++i) {
      HRESULT hr = helpers[i]->CheckInit();
      // A helper that was not initialized means that this part is absent, not that the call
      // failed. Its target stays empty, as it does for a stream of size 0.
      if (hr == E_ZYMAL_STM_NOT_INIT) continue;
      LONG size = 0;
      if (SUCCEEDED(hr)) hr = helpers[i]->Size(&size);
      if (FAILED(hr)) {
        ZYMAL_ERROR(kFlagDelivery, hr, u"CZyMalStreamHelper::Size failed");
        return hr;
      }
      if (size == 0) continue;
      IStream* stream = nullptr;
      hr = helpers[i]->Reference(&stream);
      targets[i]->reset(stream);
      if (FAILED(hr)) {
        ZYMAL_ERROR(kFlagDelivery, hr, u"CZyMalStreamHelper::Reference failed");
        return hr;
      }
    }
    // Checked after the streams, and answered with E_UNEXPECTED, while AddAttachment answers a bad
    // encoding with E_INVALIDARG. The streams already referenced are released with the local.
    if (!zy::mal::IsValidEncoding(encoding)) {
      ZYMAL_ERROR(kFlagDelivery, E_UNEXPECTED, u"Could not add attachment");
      return E_UNEXPECTED;
    }
    a.serialized = 1;
    a.encoding = encoding;
    d.attachments.push_back(std::move(a));
    // Marks the whole draft in addition to the one attachment. ClearAttachments is what takes the
    // mark back.
    d.serializedAttachments = true;
    return S_OK;
  });
}

LONG CZyMalDeliveryHelper::ClearAttachments() {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, this, u"CZyMalDeliveryHelper::ClearAttachments");
    ZYMAL_DRAFT_OR_FAIL();
    d.attachments.clear();
    d.serializedAttachments = false;  // plain attachments added later are written as plain ones
    return S_OK;
  });
}

// Checks the draft, composes it into a newly named file and sends that file. The checks come
// before the file is opened, so a refused call leaves nothing on disk. The draft is not cleared
// here; a caller that reuses the object has to reset recipients and attachments itself.
LONG CZyMalDeliveryHelper::Submit(const WCHAR* server, LONG port, const WCHAR* credentials) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, Me(this), u"CZyMalDeliveryHelper::Submit", u"(%s,%d,%s)", Shown(server), port,
                          MaskCredentials(credentials).c_str());
    if (server == nullptr || HasLineBreak(server)) {
      ZYMAL_ERROR(kFlagDelivery, E_INVALIDARG, u"No server was specified");
      return Counted(E_INVALIDARG);
    }
    if (!m_pDraft) {
      ZYMAL_ERROR(kFlagDelivery, E_UNEXPECTED, u"CZyMalDraftOnFile::Submit mailer is invalid");
      return Counted(E_UNEXPECTED);
    }
    CZyMalDraft& d = *m_pDraft;
    // Tests the display text and not senderAddress, because the null sender leaves senderAddress
    // empty and is still allowed to send.
    if (d.sender.empty()) {
      ZYMAL_ERROR(kFlagDelivery, E_ZYMAL_SMTP_NO_SENDER, u"Message has no sender");
      return Counted(E_ZYMAL_SMTP_NO_SENDER);
    }
    if (d.recipients.empty()) {
      ZYMAL_ERROR(kFlagDelivery, E_ZYMAL_SMTP_NO_RECIPIENTS, u"Message has no recipients");
      return Counted(E_ZYMAL_SMTP_NO_RECIPIENTS);
    }
    std::u16string file;
    HRESULT hr = CZyMalConfig(kFlagDelivery).GetDraftFileName(file);
    if (FAILED(hr)) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"ZyMalConfig::GetDraftFileName() failed");
      return Counted(hr);
    }
    CZyMalDraftOnFile composer;
    if (FAILED(hr = composer.Open(file.c_str()))) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"CZyMalDraftOnFile::Open(%s) failed", file.c_str());
      return Counted(hr);
    }
    // The file carries where it goes from its first byte: a process killed during the send leaves
    // a file the retry thread sends to this server, its Bcc recipients included.
    composer.SetRoute(server, port);
    if (FAILED(hr = composer.Compose(d))) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"CZyMalDraftOnFile::Compose(%s) failed", file.c_str());
      // A file that was not composed to its end must not be left for the retry thread, so it is
      // rolled back before the error is returned.
      composer.Rollback();
      return Counted(hr);
    }
    // Unlike after Compose, no Rollback follows a failure here: the file is complete and carries
    // its route, and what becomes of it is up to the composer.
    if (FAILED(hr = composer.Submit(server, port, credentials))) {
      ZYMAL_ERROR(kFlagDelivery, hr, u"CZyMalDraftOnFile::Submit(%s,%d) %s failed", server, port, file.c_str());
      return Counted(hr);
    }
    // A failed Close is logged but does not change the result. The send has succeeded by now, and
    // reporting an error could lead the caller to submit the same message again.
    if (FAILED(composer.Close())) ZYMAL_ERROR(kFlagDelivery, E_FAIL, u"CZyMalDraftOnFile::Close(%s) failed", file.c_str());
    return Counted(hr);
  });
}

// Sends a message file that already exists. Sender and recipients come from the arguments and not
// from the draft, and they are not put through the address checks of SetSender and AddRecipient
// here.
LONG CZyMalDeliveryHelper::Submit(const WCHAR* sender, const WCHAR* recipients, const WCHAR* messageFile,
                                  const WCHAR* server, LONG port, const WCHAR* credentials) {
  return zy::mal::Export(kSource, [&]() -> HRESULT {
    CZyMalEntryExit scope(kFlagExports, Me(this), u"CZyMalDeliveryHelper::Submit", u"(%s,%s,%s,%s,%d,%s)", Shown(sender),
                          Shown(recipients), Shown(messageFile), Shown(server), port, MaskCredentials(credentials).c_str());
    // The sender, recipients and server must be single-line texts, as a line break could end an
    // SMTP command early. Every pointer has to be non-NULL, the credentials included, whereas the
    // other Submit does not test its credentials.
    if (sender == nullptr || recipients == nullptr || messageFile == nullptr || server == nullptr ||
        credentials == nullptr || HasLineBreak(sender) || HasLineBreak(recipients) || HasLineBreak(server)) {
      ZYMAL_ERROR(kFlagDelivery, E_INVALIDARG, u"CZyMalDraftOnFile::Submit pass invalid arguments failed");
      return Counted(E_INVALIDARG);
    }
    // The draft's contents are not used below; its presence is required just as in the other
    // Submit, and its absence gives the same error.
    if (!m_pDraft) {
      ZYMAL_ERROR(kFlagDelivery, E_UNEXPECTED, u"CZyMalDraftOnFile::Submit mailer is invalid");
      return Counted(E_UNEXPECTED);
    }
    // A locked copy in the queue that keeps the host and the call's own envelope, sent; S_OK when it
    // went out or stays queued for the retry thread (zymal_queue_file.h).
    return Counted(zy::mal::SubmitMessageFile(sender, recipients, messageFile, server, port));
  });
}
