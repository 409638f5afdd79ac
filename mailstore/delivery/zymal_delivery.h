// CZyMalDeliveryHelper: the exported way to build one outgoing message and hand it to the mail
// system. The setters fill one draft record; Submit composes it into a draft file in the retry-queue
// folder (zymal_draft_file.h) and sends that file over SMTP, drops it into the local SMTP service's
// drop folder, or leaves it queued for the retry thread.
//
// Promises:
//   - A text holding CR or LF is refused (E_INVALIDARG) wherever it would become a header line or an
//     SMTP command: subject, sender, recipients, caller id, handler id, message id, the content
//     headers, other attributes, attachment header names and values. Nothing is changed then.
//   - Bcc recipients are named to the SMTP server only: the composed file (the data sent over SMTP and
//     kept in the retry queue) shows neither a Bcc line nor an X-QuorvelOrvane-Recipients line for
//     them, so that no recipient learns of them. The one copy that carries a Bcc field is the one
//     dropped into the local SMTP service's drop folder: that service takes its recipients from the
//     message's own fields and removes the Bcc field as it sends, so without it the Bcc recipients
//     would get nothing.
//   - A recipient or sender text is read by the one reader of address lists
//     (mailstore/zymal_address_list.h). Every address a recipient text names (one or several, "Pat
//     <p@x.test>, Lee <l@x.test>", a group's members, a bare address with a comment) is an SMTP
//     recipient; a text that names none (an empty group), one piece of which cannot be read, or one
//     that names an address an SMTP envelope cannot carry (zy::mal::ToEnvelopeAddress: a local part
//     beyond ASCII, one longer than 64 octets, a domain longer than 255, a path longer than 256) is
//     refused (E_INVALIDARG) with a line. A sender text is checked the same way and must name one
//     address, or be the null sender: an empty address in angle brackets ("<>", "Pat <>"), whose
//     draft goes out from "MAIL FROM:<>" (zy::mal::NullSender); an empty sender text is no sender,
//     which Submit refuses. What is kept is written from the pieces read, so a domain beyond ASCII stands in its
//     ASCII (A-label) form in exactly its own address, in the envelope and in the message's header;
//     and whatever is taken, Submit's composer writes (a name too long for a line in encoded words).
//   - Submit reports success when the message went out, or when it is queued for the retry thread
//     (a server that could not be reached or deferred it); a server's refusal for good (5xx) is
//     returned as a failure and nothing is queued. A null sender's draft is queued and retried as
//     any other: its retry file's From line names the null sender again.
//   - Submit does not empty the draft: it can be submitted again.
//   - Nothing leaves an operation but its HRESULT.
//   - One thread uses one helper at a time; helpers share nothing but the queue folder.
#pragma once

#include <memory>

#include "mailstore/zymal_api.h"
#include "mailstore/zymal_codes.h"
#include "platform/base/oleauto.h"

class CZyMalDraft;
class CZyMalStreamHelper;

class ZY_MAL_API CZyMalDeliveryHelper {
 public:
  CZyMalDeliveryHelper();
  CZyMalDeliveryHelper(const CZyMalDeliveryHelper&) = delete;
  CZyMalDeliveryHelper& operator=(const CZyMalDeliveryHelper&) = delete;
  virtual ~CZyMalDeliveryHelper();

  LONG SetSubject(const WCHAR* subject);
  LONG SetImportance(short importance);
  LONG SetSensitivity(short sensitivity);
  LONG SetReadReceiptRequested(unsigned char flag);
  LONG SetDeliveryReceiptRequested(unsigned char flag);
  LONG SetSecure(unsigned char flag);
  LONG SetCallerId(const WCHAR* callerId);
  LONG SetMessageType(LONG type);
  LONG SetMessageId(const WCHAR* id);
  LONG SetHandlerId(const WCHAR* id);
  LONG SetSender(const WCHAR* sender);
  LONG SetBody(const WCHAR* body);
  LONG SetBodyFromStream(LONG encoding, CZyMalStreamHelper& body);
  LONG SetAttribute(const WCHAR* name, VARIANT& value);
  LONG AddRecipient(LONG kind, const WCHAR* text);
  LONG ClearRecipients();
  LONG AddAttachment(LONG count, const WCHAR** names, VARIANT& values, short encoding, CZyMalStreamHelper& data);
  LONG AddSerializedAttachment(CZyMalStreamHelper& headers, short encoding, CZyMalStreamHelper& data,
                               CZyMalStreamHelper& separators);
  LONG ClearAttachments();
  LONG Submit(const WCHAR* server, LONG port, const WCHAR* credentials);
  LONG Submit(const WCHAR* sender, const WCHAR* recipients, const WCHAR* messageFile, const WCHAR* server, LONG port,
              const WCHAR* credentials);

  // The draft record, for the composer and the tests of the unexported parts.
  CZyMalDraft* draft() const { return m_pDraft.get(); }

 private:
  std::unique_ptr<CZyMalDraft> m_pDraft;
};
