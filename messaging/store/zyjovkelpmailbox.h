// CZyJovKelpMailbox: the mailbox of the message-store back end. Its state lives in the store's
// databases, reached through a fresh CZyMalMailboxHelper per operation: each one logs in (DoLogin),
// makes its calls and logs out; nothing stays logged in between calls. It holds what a login needs
// (the credential text, the mailbox id, the store host and database) and, when its store is mounted,
// the two folders INBOX and TRASH. No lock: used by the thread of its session.
#pragma once

#include <string>

#include "messaging/zyjovmailbox.h"
#include "platform/base/hresult.h"

class CZyMalMailboxHelper;

class ZY_JOV_API CZyJovKelpMailbox : public CZyJovMailbox {
 public:
  explicit CZyJovKelpMailbox(CZyJovSession* session);

  MailboxType GetMailboxType() override;
  bool IsStoreOverflowed() override;
  uint32_t GetCurrentSizeInBytes() override;
  HRESULT SetQuota(CZyJovQuota& quota) override;
  bool IsWarningQuotaExceeded() override;
  bool IsReceiveQuotaExceeded() override;
  bool IsSendQuotaExceeded() override;
  HRESULT SetNotificationEnabled(bool enabled) override;
  ~CZyJovKelpMailbox() override;
  // Appends "kelpmbx[id=<id> name=<name>] in " and the session's text.
  void ToString(std::u16string& text) override;
  virtual HRESULT Init(const char16_t* mailboxId, bool primary, bool storeMounted, const char16_t* mailServer,
                       const char16_t* mailDatabase);

  // Logs the helper in to this mailbox; the caller logs out.
  HRESULT DoLogin(CZyMalMailboxHelper& helper);
  // Refreshes mount state, size, quota, notification and overflow from the store.
  HRESULT FetchMailboxProperties();

 protected:
  // A store draft of this mailbox's messages logs in with the same data.
  friend class CZyJovKelpDraftMessage;

  std::u16string m_strCredentials;
  std::u16string m_strMailServer;
  std::u16string m_strMailDatabase;
};
