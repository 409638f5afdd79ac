// The folders of the message-store back end. CZyJovKelpFolder lists its mailbox's inbox: each query
// logs in through the mailbox, asks the store for one row per matching message, logs out, and hands
// out CZyJovKelpServerMessage objects from its cache. CZyJovKelpTrashFolder is the trash: the store
// keeps soft-deleted messages in the inbox with a deleted flag, so the trash runs each query on an
// inner inbox folder with the term's deleted flag set (the messages are cached there), and empties
// itself by expunging the inbox. No lock: used by the thread of its session.
#pragma once

#include "messaging/zyjovfolder.h"

class ZY_JOV_API CZyJovKelpFolder : public CZyJovFolder {
 public:
  CZyJovKelpFolder(const std::u16string& name, CZyJovMailbox* mailbox);
  using CZyJovFolder::GetMessageCount;
  using CZyJovFolder::GetMessages;
  HRESULT GetMessages(const CZyJovSearchTerm& term, SortTerm sort, std::vector<CZyJovMessage::Header>& headers,
                      CZyJovMessageSet& set) override;
  // Success always writes `count` (0 for an e-mail-only term); a store that gives no count fails.
  HRESULT GetMessageCount(const CZyJovSearchTerm& term, int& count) override;
  HRESULT DeleteAll() override;
};

class ZY_JOV_API CZyJovKelpTrashFolder : public CZyJovFolder {
 public:
  explicit CZyJovKelpTrashFolder(CZyJovMailbox* mailbox);
  using CZyJovFolder::GetMessageCount;
  using CZyJovFolder::GetMessages;
  HRESULT GetMessages(const CZyJovSearchTerm& term, SortTerm sort, std::vector<CZyJovMessage::Header>& headers,
                      CZyJovMessageSet& set) override;
  HRESULT GetMessageCount(const CZyJovSearchTerm& term, int& count) override;
  HRESULT DeleteAll() override;
  ~CZyJovKelpTrashFolder() override;

 protected:
  CZyJovKelpFolder m_inbox;
};
