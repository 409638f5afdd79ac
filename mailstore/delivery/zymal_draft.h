// The draft record the delivery helper's setters fill and the composer writes: fields in the order
// the helper documents, streams held as references of their own.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "mailstore/zymal_codes.h"
#include "mailstore/zymal_seam.h"
#include "platform/base/com_ptr.h"
#include "platform/base/stream.h"

namespace zy::mal {

using HeaderPair = std::pair<std::u16string, std::u16string>;

// Every address a recipient text names, read as the composed headers read it (mailstore/zymal_address_list.h):
// the envelope names exactly the recipients the headers show. False when the text names none or a
// piece of it cannot be read.
bool RecipientAddresses(const std::u16string& text, std::vector<std::u16string>& addresses);

// A sender text whose address is left empty in angle brackets ("<>", "Pat <>", "\"Lee, Pat\" <>"): the
// null sender, which SMTP names as "MAIL FROM:<>". True with its display name ("" for none) and whether
// that was written as one quoted string; false for any other text.
bool NullSender(std::u16string_view text, std::u16string& display, bool& quoted);
// The null sender's text as a draft keeps it: "<>", or the name (quoted when it needs it) before "<>".
std::u16string NullSenderText(const std::u16string& display, bool quoted);

// Whether `address` can be named in an SMTP envelope (RFC 5321 Mailbox): a local part (atoms of
// atext joined by dots, or a quoted string) "@" a domain (labels of letters, digits and inner hyphens
// joined by dots, or an address literal in brackets), or "Postmaster" alone. A domain beyond ASCII is
// taken in its ASCII (A-label) form, which `envelope` then holds; a local part beyond ASCII needs
// SMTPUTF8, which this client never asks for. A comment, a blank, a group's colon or semicolon, an
// empty part: not an address a server takes. Longer than SMTP lets a server take (RFC 5321: a local
// part of 64 octets, a domain of 255, a path of 256 with its brackets): kTooLong.
enum class EnvelopeCheck { kTaken, kRefused, kLocalPartNotAscii, kTooLong };
constexpr size_t kMaxLocalPart = 64;
constexpr size_t kMaxDomain = 255;
constexpr size_t kMaxPath = 256;  // "<" address ">"

EnvelopeCheck ToEnvelopeAddress(std::u16string_view address, std::u16string& envelope);

// Tests: the recipient check of CZyMalDeliveryHelper::AddRecipient first asks `check`, whose failure
// it returns as it is (a check that could not be made, not a refusal), until the restorer goes.
SeamRestorer SetRecipientCheckForTest(HRESULT (*check)(const char16_t* text));

// True when the text would break a header line or an SMTP command.
inline bool HasLineBreak(std::u16string_view text) { return text.find_first_of(u"\r\n") != std::u16string_view::npos; }

}  // namespace zy::mal

struct CZyMalDraftAttachment {
  short serialized = 0;  // 1: a serialized part of a stored message
  short encoding = 0;    // 0 none, 1 Base64, 2 8bit
  zy::ComPtr<IStream> data;
  zy::ComPtr<IStream> headersStream;     // serialized part only
  zy::ComPtr<IStream> separatorsStream;  // serialized part only
  std::deque<zy::mal::HeaderPair> headers;  // plain attachment only
};

struct CZyMalDraftRecipient {
  short kind = ZYMAL_RECIP_TO;
  std::u16string text;
};

class CZyMalDraft {
 public:
  std::u16string subject;
  short importance = 0;
  short sensitivity = 0;
  std::u16string sender;
  std::u16string senderAddress;
  bool readReceipt = false;
  bool deliveryReceipt = false;
  bool secure = false;
  bool serializedAttachments = false;
  std::u16string callerId;
  LONG messageType = ZYMAL_MSGTYPE_VM;
  std::u16string bodyText;
  zy::ComPtr<IStream> bodyStream;
  short bodyEncoding = 0;
  std::u16string envelopeRecipients;  // ";"-separated
  std::u16string contentType;
  std::u16string contentDisposition;
  std::u16string contentLocation;
  std::u16string messageTypeText;
  std::u16string messageId;
  std::u16string handlerId;
  std::deque<CZyMalDraftAttachment> attachments;
  std::deque<CZyMalDraftRecipient> recipients;
  std::deque<zy::mal::HeaderPair> otherAttributes;
};
