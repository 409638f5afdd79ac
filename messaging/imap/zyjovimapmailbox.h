// The IMAP back end's mailbox and the process's IMAP credential store.
//
// CZyJovImapMailbox: a mailbox on an IMAP server, made by a session for each IMAP mailbox row. Init
// turns the row's server and account into the toolkit's mailbox name, registers the login's
// password with the credential store, starts the mailbox's request driver and, when the mailbox is
// mounted, makes its two folders (INBOX and TRASH, a view of INBOX's deleted messages). Passwords never
// travel in the mailbox name or in a request: the toolkit's login callback takes them from the store, on the
// driver's thread. The destructor stops the driver, waits for its thread to end, and removes the
// mailbox's credential entry.
//
// The mailbox name and the login: zyjovimapmailboxname.h.
//
// CZyJovImapCredentialStore: one per process, never destroyed: a multimap from "<login>@<server>" (UTF-8,
// case-sensitive) to the password, one entry per live mailbox (duplicates are kept, so the password
// stays while any mailbox with that login lives; the one registered first is answered). Every access
// holds its lock; passwords are wiped when their entry goes, and no log line holds one.
#pragma once

#include <map>
#include <string>

#include "common/qelock.h"
#include "messaging/zyjovcountedptr.h"
#include "messaging/zyjovmailbox.h"
#include "platform/base/hresult.h"
#include "platform/os/thread_pool.h"

class CZyJovImapDriver;
class CZyJovSession;

class CZyJovImapMailbox : public CZyJovMailbox {
 public:
  explicit CZyJovImapMailbox(CZyJovSession* session);
  ~CZyJovImapMailbox() override;

  MailboxType GetMailboxType() override { return MBX_TYPE_IMAP; }
  // Not on IMAP: E_JOV_NOT_SUPPORTED, nothing changes.
  HRESULT SetQuota(CZyJovQuota& quota) override;
  HRESULT SetNotificationEnabled(bool enabled) override;
  // Appends "imapmbx[store=<server> name=<display name> login=<login>] in " and the session's text.
  void ToString(std::u16string& text) override;

  HRESULT Init(const char16_t* mailboxId, bool primary, bool mounted, const char16_t* server,
               const char16_t* account, const char16_t* servicePassword, const char16_t* mailboxPassword, bool ssl);

  // The request driver; NULL when Init failed or did not run.
  CZyJovImapDriver* GetDriver() { return m_pDriver; }
  // The mailbox name every folder and request of the mailbox carries (empty until Init built it).
  const std::string& GetMailboxName() const { return m_strMailboxName; }

 private:
  CZyJovImapDriver* m_pDriver;
  std::u16string m_strServer;
  std::u16string m_strLogin;
  std::string m_strMailboxName;
  zy::PoolTask m_driverTask;
  bool m_bCredentialAdded;
};

class CZyJovImapCredentialStore {
 public:
  // The store, made on first use; NULL when it could not be made.
  static CZyJovImapCredentialStore* GetInstance();

  CZyJovImapCredentialStore(const CZyJovImapCredentialStore&) = delete;
  CZyJovImapCredentialStore& operator=(const CZyJovImapCredentialStore&) = delete;
  virtual ~CZyJovImapCredentialStore();

  void AddCredential(const std::u16string& server, const std::u16string& login, const std::u16string& password);
  // Removes one entry of that key, if any.
  void RemoveCredential(const std::u16string& server, const std::u16string& login);
  // The password of the first entry for user@host; empty (and a line) when there is none.
  std::string GetPassword(const std::string& host, const std::string& user);

 private:
  CZyJovImapCredentialStore();

  std::multimap<std::string, std::string> m_mapCredentials;  // guarded by m_lock
  CQeCritSect m_lock;
};

// Makes an IMAP mailbox for `session` and initialises it with the row's values. `mailbox` receives
// the new mailbox, also when its set-up failed (the session then drops it); it stays empty, with
// E_OUTOFMEMORY, when none could be made. The result is that of the mailbox's set-up.
HRESULT ZyJovCreateImapMailbox(CZyJovSession* session, const char16_t* mailboxId, bool primary, bool storeMounted,
                               const char16_t* mailServer, const char16_t* serviceAlias,
                               const char16_t* servicePassword, const char16_t* mailboxPassword, bool requireSsl,
                               TZyJovCountedPtr<CZyJovMailbox>& mailbox);
