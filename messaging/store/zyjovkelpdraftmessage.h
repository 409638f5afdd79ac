// CZyJovKelpDraftMessage: the draft of the message-store back end, the library's one concrete draft.
// Send checks the draft (its content, that it has a recipient, and that the delivery helper can name
// its sender as it named each recipient when it was added: one it could not is refused now, never
// after Send has answered S_OK), takes it from its session and hands it to the server's thread pool (or, when
// the pool refuses, sends it on the caller's thread). The send turns the draft into a message of the
// store's delivery helper: its audio parts become the body and the attachments, a forwarded or
// resubmitted original adds its stored attachments, its headers and recipients are copied over, and
// the helper submits it to the store's SMTP server (queueing it for the retry thread when the server
// does not take it). A secure draft has its audio encrypted first. A failed send writes a warning
// event naming the sender and a recipient. The draft destroys itself when its send ends.
//
// After Send has handed the draft over only the send touches it. Sends still running when the library
// unloads are waited for before the library's state goes.
#pragma once

#include <string>

#include "messaging/drafts/zyjovdraftmessage.h"
#include "platform/base/oleauto.h"

class CZyMalDeliveryHelper;
class CZyMalMailboxHelper;

class ZY_JOV_API CZyJovKelpDraftMessage : public CZyJovDraftMessage {
 public:
  explicit CZyJovKelpDraftMessage(CZyJovSession* session);
  ~CZyJovKelpDraftMessage() override;

  // Adds one new, empty audio part at the end (E_JOV_CONTENT_NOT_SUPPORTED for any other type).
  HRESULT AddSubPart(ContentType contentType, CZyJovPart** part) override;
  HRESULT Send() override;
  HRESULT Init(ContentType contentType, DraftType draftType, CZyJovServerMessage* original) override;

  // The pool procedure: sends the draft, reports a failure, destroys the draft.
  static DWORD SendThreadProc(void* draft);

 protected:
  HRESULT ValidateAsSendable();
  HRESULT SendImpl();
  HRESULT DoLogin(CZyMalMailboxHelper& mh);
  HRESULT AddDraftContentToDH(CZyMalDeliveryHelper& dh);
  HRESULT AttachForwardOnDH(CZyMalDeliveryHelper& dh, bool secure, const VARIANT& originalId);
  HRESULT GetFirstEmbMsgID(const VARIANT& originalId, VARIANT& embeddedId);
  HRESULT PrimeResubmitOnDH(CZyMalDeliveryHelper& dh);
  HRESULT SetHeadersOnDH(CZyMalDeliveryHelper& dh);
  HRESULT SetRecipientsOnDH(CZyMalDeliveryHelper& dh);

  CZyVrelID m_idMailbox;
  std::u16string m_strCredentials;
  std::u16string m_strMailServer;
  std::u16string m_strMailDatabase;

 private:
  // The stream size of sub-part 0 when it is an audio part; -1 when it is missing or not audio.
  ZY_JOV_LOCAL LONG FirstAudioSize();
  // Sends, reports a failure and destroys the draft, on the calling thread.
  ZY_JOV_LOCAL static HRESULT SendAndDestroy(CZyJovKelpDraftMessage* draft);
  ZY_JOV_LOCAL std::u16string Self();
};
