// The two folders of an IMAP mailbox: CZyJovImapFolder stands for the server's INBOX;
// CZyJovImapTrashFolder, named TRASH, is a view of the same INBOX restricted to the messages that carry
// "\Deleted" (its queries run on the inbox folder, whose cache holds their messages). Both belong to
// their mailbox and live as long as it; each request they make carries the mailbox name and runs on
// the mailbox's driver. One thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "messaging/zyjovfolder.h"

class CZyJovImapDriver;
struct search_program;

class CZyJovImapFolder : public CZyJovFolder {
 public:
  CZyJovImapFolder(const std::u16string& name, const std::string& mailboxName, CZyJovMailbox* mailbox);

  using CZyJovFolder::GetMessageCount;
  using CZyJovFolder::GetMessages;
  HRESULT GetMessages(const CZyJovSearchTerm& term, SortTerm sort, std::vector<CZyJovMessage::Header>& headers,
                      CZyJovMessageSet& set) override;
  HRESULT GetMessageCount(const CZyJovSearchTerm& term, int& count) override;
  // Not on IMAP: E_JOV_NOT_SUPPORTED, nothing is deleted.
  HRESULT DeleteAll() override;
  ~CZyJovImapFolder() override;
  // Appends "imapfolder[login=<mailbox name>] in " and the mailbox's text.
  void ToString(std::u16string& text) override;

  // The owning IMAP mailbox's driver (NULL when its Init failed); a mailbox of another kind throws
  // std::bad_cast.
  CZyJovImapDriver* GetDriver();
  const std::string& GetMailboxName() const { return m_strMailboxName; }
  // The toolkit's search program of a term (the read state and the deleted state); NULL when IMAP
  // cannot search the term, or no program could be made.
  search_program* CreateSrchPgm(const CZyJovSearchTerm& term);

 private:
  // Runs the term's search: `searched` is false when no request was made (no program: S_OK; no
  // driver: E_JOV_IMAP_SRCH_FAILED). A failed search is logged as `failure`, the term and the folder.
  // `count` is the number of messages found; with `countOnly` no UID is listed (and none is too many).
  HRESULT Search(const CZyJovSearchTerm& term, const char16_t* function, const char16_t* failure, bool countOnly,
                 bool& searched, std::list<uint32_t>& uids, size_t& count);

  std::string m_strMailboxName;
};

class CZyJovImapTrashFolder : public CZyJovFolder {
 public:
  CZyJovImapTrashFolder(const std::string& mailboxName, CZyJovMailbox* mailbox, CZyJovImapFolder* inbox);

  using CZyJovFolder::GetMessageCount;
  using CZyJovFolder::GetMessages;
  HRESULT GetMessages(const CZyJovSearchTerm& term, SortTerm sort, std::vector<CZyJovMessage::Header>& headers,
                      CZyJovMessageSet& set) override;
  HRESULT GetMessageCount(const CZyJovSearchTerm& term, int& count) override;
  // Expunges the INBOX: the server removes every message flagged "\Deleted". The inbox folder's cache
  // keeps them until it is flushed.
  HRESULT DeleteAll() override;
  ~CZyJovImapTrashFolder() override;
  // The inbox folder's text: the trash describes itself as its inbox.
  void ToString(std::u16string& text) override;

 private:
  CZyJovImapFolder* m_pInbox;  // not owned; the same mailbox's
  std::string m_strMailboxName;
};
