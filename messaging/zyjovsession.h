// CZyJovSession: one directory user's view of the library: a copy of the user's record, the user's
// mailboxes (primary first) and at most one draft. Sessions are made and set up only by the session
// factory, which calls Init once under its lock; afterwards the mailbox list does not change. A
// session is used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "directory/vrel_records.h"
#include "messaging/jov_api.h"
#include "messaging/zyjovcountedptr.h"
#include "messaging/drafts/zyjovdraftmessage.h"
#include "platform/base/hresult.h"

class CZyJovMailbox;
class CZyJovServerMessage;

class ZY_JOV_API CZyJovSession {
 public:
  // The room for a decrypted service password, its terminator included.
  static constexpr size_t kServicePasswordChars = 128;

  CZyJovSession();
  CZyJovSession(const CZyJovSession&) = delete;
  CZyJovSession& operator=(const CZyJovSession&) = delete;
  virtual ~CZyJovSession();
  // Appends "session[id=<id> alias=<alias>]".
  virtual void ToString(std::u16string& text);

  // Reads the user's mailbox rows and builds one mailbox per row that applies (the factory only).
  HRESULT Init(CZyVrelSubscriber& subscriber, unsigned int sessionId);
  unsigned int GetSessionID() const { return m_uSessionId; }
  HRESULT GetPrimaryMailbox(CZyJovMailbox** mailbox);
  HRESULT GetMailboxes(std::vector<CZyJovMailbox*>& mailboxes);
  // The user's directory record.
  CZyVrelSubscriber& GetSubscriber() { return m_subscriber; }

  // A new draft held by the session (an unsent earlier one is destroyed); `*draft` is written only
  // on success. The session keeps the draft until it goes, a new draft replaces it, or ReleaseDraft.
  HRESULT CreateDraftMessage(CZyJovPart::ContentType contentType, CZyJovDraftMessage::DraftType draftType,
                             CZyJovServerMessage* original, CZyJovDraftMessage** draft);
  HRESULT CreateDraftMessage(CZyJovPart::ContentType contentType, CZyJovDraftMessage** draft);
  // Forgets the held draft without destroying it: the caller (a draft that takes over its own life to
  // send) owns it from now on. The signature is the one callers were built against: a return value
  // here would destroy the draft in a caller that discards it.
  void ReleaseDraft();

 protected:
  void DeleteDraft();

  CZyVrelSubscriber m_subscriber;
  std::vector<TZyJovCountedPtr<CZyJovMailbox>> m_vMailboxes;
  std::unique_ptr<CZyJovDraftMessage> m_pDraft;
  unsigned int m_uSessionId;
};
