// CZyJovDraftMessage: a message a session's user composes: new, a forward, a reply, a reply to all,
// or the resubmission of a message that came back in a non-delivery report. It keeps its headers and
// recipients in the message caches (a recipient the delivery helper refuses is left out with a line
// when it is added, and so is an original's sender that names no address; a check that fails
// otherwise fails the reply, reply-all or resubmission that adds it), fills them from the original by
// the header rule of its type,
// decides by configuration whether it must go secure, and encrypts its audio parts. Its parts and
// its sending belong to the back end (AddSubPart, Send).
//
// No locks: one thread composes a draft; sending may run on another once composing has ended.
#pragma once

#include <set>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "directory/vrel_records.h"
#include "messaging/zyjovmessage.h"

class CZyJovServerMessage;
class CZyJovSession;

class ZY_JOV_API CZyJovDraftMessage : public CZyJovMessage {
 public:
  enum DraftType : int32_t { DRAFT_NEW = 0, DRAFT_FORWARD = 1, DRAFT_REPLY = 2, DRAFT_REPLYALL = 3, DRAFT_RESUBMIT = 4 };
  // "NEW", "FORWARD", "REPLY", "REPLYALL", "RESUBMIT"; "UNKNOWN" for any other number.
  static const char16_t* DraftTypeText(DraftType type);

  explicit CZyJovDraftMessage(CZyJovSession* session);
  ~CZyJovDraftMessage() override;

  CZyJovSession* GetSession() override;
  void ToString(std::u16string& text) override;
  // A new, empty sub-part of the type (NULL `part`: only made); owned by the draft.
  virtual HRESULT AddSubPart(ContentType type, CZyJovPart** part) = 0;
  virtual HRESULT Send() = 0;
  virtual HRESULT Init(ContentType mainType, DraftType type, CZyJovServerMessage* original);
  // Encrypts every audio sub-part for the system mailbox user.
  virtual HRESULT Encrypt();

  void SetSubject(std::u16string& subject);
  void SetCallerID(std::u16string& ani);
  void SetCallHandlerID(std::u16string& id);
  void SetImportance(ImportanceValue value);
  void SetSensitivity(SensitivityValue value);
  void SetRequestingRR(bool value);
  void SetRequestingDR(bool value);
  void SetSecure(bool value);
  void SetSender(CZyJovAddress& sender);

  void AddRecipient(RcptType type, CZyJovAddress& address);
  void AddRecipients(RcptType type, std::vector<CZyJovAddress>& addresses);
  void RemoveRecipient(RcptType type, CZyJovAddress& address);
  void ClearRecipients();

  DraftType GetDraftType() const { return m_eDraftType; }
  const CZyVrelID& GetOriginalID() const { return m_idOriginal; }
  void SetIgnorePart(int index);
  void AutoSetSecure();

  HRESULT SetHeadersAsNew();
  HRESULT SetHeadersAsForwardOf(CZyJovServerMessage* original);
  HRESULT SetHeadersAsReplyTo(CZyJovServerMessage* original);
  HRESULT SetHeadersAsReplyToAll(CZyJovServerMessage* original);
  HRESULT SetHeadersAsResubmitOf(CZyJovServerMessage* original);

 protected:
  // Stores one header from a value; an exception is reported, the header stays as it was.
  template <class Fill>
  void SetOne(const char16_t* name, Header header, Fill&& fill);
  // The sender's address made from the user's record.
  CZyJovAddress OwnAddress();

  DraftType m_eDraftType;
  CZyVrelID m_idOriginal;
  CZyJovSession* m_pSession;
  CZyVrelSubscriber m_subscriber;
  std::set<int32_t> m_setIgnoreParts;

 private:
  // The reply rule, with the original's sender as read (`sender`) and the result of reading it (`read`).
  ZY_JOV_LOCAL HRESULT ReplyTo(CZyJovServerMessage* original, CZyJovAddress& sender, HRESULT& read);
  // Appends `address` to the list of `type` unless an equal address is there (with `onceInAll`, in
  // any list). One the send could not name, one that names no address or more than one too, is
  // refused now with a line, while the caller is here (S_FALSE): the send never fails for it. The
  // check's own failure adds nothing and is returned.
  ZY_JOV_LOCAL HRESULT AddTo(RcptType type, CZyJovAddress& address, bool onceInAll = false);
  // The addresses of a recipient list, to find one among them in constant time.
  ZY_JOV_LOCAL std::unordered_set<std::u16string>& Held(RcptType type);
  ZY_JOV_LOCAL bool Holds(CZyJovAddress& address);
  std::map<RcptType, std::unordered_set<std::u16string>> m_mapHeld;
};
