// CZyJovSession: one directory user's view of the library: a copy of the user's record, the user's
// mailboxes (primary first) and at most one draft. Sessions are made and set up by the session
// factory; here is the part the mailboxes rely on (the owner's record, for its time zone).
#pragma once

#include <string>
#include <vector>

#include "directory/vrel_records.h"
#include "messaging/jov_api.h"
#include "messaging/zyjovcountedptr.h"

class CZyJovMailbox;
class CZyJovDraftMessage;

class ZY_JOV_API CZyJovSession {
 public:
  CZyJovSession();
  CZyJovSession(const CZyJovSession&) = delete;
  CZyJovSession& operator=(const CZyJovSession&) = delete;
  virtual ~CZyJovSession();
  // Appends "session[id=<id> alias=<alias>]".
  virtual void ToString(std::u16string& text);

  unsigned int GetSessionID() const { return m_uSessionId; }
  // The user's directory record.
  CZyVrelSubscriber& GetSubscriber() { return m_subscriber; }

 protected:
  CZyVrelSubscriber m_subscriber;
  std::vector<TZyJovCountedPtr<CZyJovMailbox>> m_vMailboxes;
  CZyJovDraftMessage* m_pDraft;
  unsigned int m_uSessionId;
};
