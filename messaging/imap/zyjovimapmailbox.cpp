/*
 * Builds and tears down a mailbox that talks to an IMAP server. The factory allocates the mailbox,
 * hands it to the caller's counted pointer and only then runs Init. Init derives the login,
 * registers its password, formats the toolkit's mailbox name and starts the driver thread,
 * stopping at the first step that fails. The destructor undoes whatever Init reached, going by
 * m_pDriver and m_bCredentialAdded, so a half-initialised mailbox can be destroyed as well.
 */
#include "messaging/imap/zyjovimapmailbox.h"

#include <new>

#include "messaging/imap/zyjovimapdriver.h"
#include "messaging/imap/zyjovimapfolder.h"
#include "messaging/imap/zyjovimapmailboxname.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "messaging/zyjovsession.h"
#include "platform/base/format.h"
#include "platform/base/secret.h"
#include "platform/base/text.h"

using zy::jov::Log;

namespace {
constexpr const char16_t* kSource = u"ZyJovImapMailbox";

}  // namespace

CZyJovImapMailbox::CZyJovImapMailbox(CZyJovSession* session)
    : CZyJovMailbox(session), m_pDriver(nullptr), m_driverTask(0), m_bCredentialAdded(false) {}

CZyJovImapMailbox::~CZyJovImapMailbox() {
  zy::jov::Export({JOV_TRACE, this, u"CZyJovImapMailbox::~CZyJovImapMailbox", kSource}, [&] {
    // The folders go first: nothing may reach the driver once it is stopped.
    m_mapFolders.clear();
    // Null when Init failed before the driver's thread took over; there is then nothing to stop.
    if (m_pDriver != nullptr) {
      const HRESULT hr = CZyJovImapDriver::StopThread(m_pDriver, m_driverTask);
      m_pDriver = nullptr;  // it deleted itself on its thread
      if (FAILED(hr)) {
        Log(JOV_IMAP_ERROR, hr, u"CZyJovImapMailbox::~CZyJovImapMailbox", kSource, __LINE__, [&](CZyJovLogEntry& e) {
          std::u16string self;
          ToString(self);
          e << u"Unable to stop IMAP driver for mailbox " << self;
        });
      }
    }
    // The store keeps duplicate entries for one login, so removing without having added would take
    // away another mailbox's entry. This comes after the driver's stop because the login callback
    // reads the store on the driver's thread.
    if (m_bCredentialAdded) {
      if (CZyJovImapCredentialStore* store = CZyJovImapCredentialStore::GetInstance())
        store->RemoveCredential(m_strServer, m_strLogin);
    }
  });
}

HRESULT CZyJovImapMailbox::SetQuota(CZyJovQuota&) { return E_JOV_NOT_SUPPORTED; }

HRESULT CZyJovImapMailbox::SetNotificationEnabled(bool) { return E_JOV_NOT_SUPPORTED; }

void CZyJovImapMailbox::ToString(std::u16string& text) {
  text += u"imapmbx[store=";
  text += m_strServer;
  text += u" name=";
  text += m_strDisplayName;
  text += u" login=";
  text += m_strLogin;
  text += u"] in ";
  // Without a session the text simply ends after "in ".
  if (m_pSession != nullptr) m_pSession->ToString(text);
}

HRESULT CZyJovImapMailbox::Init(const char16_t* mailboxId, bool primary, bool mounted, const char16_t* server,
                                const char16_t* account, const char16_t* servicePassword,
                                const char16_t* mailboxPassword, bool ssl) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovImapMailbox::Init");
  constexpr const char16_t* kName = u"CZyJovImapMailbox::Init";
  const std::u16string id = mailboxId != nullptr ? mailboxId : u"";
  m_bPrimary = primary;
  m_bStoreMounted = m_bMailboxMounted = mounted;
  m_strServer = server != nullptr ? server : u"";
  m_strDisplayName = id + u"@" + m_strServer + u" (imap)";

  // A domain\name service account logs in as domain/name/<mailbox id>, on behalf of the mailbox.
  std::u16string login = account != nullptr ? account : u"";
  for (char16_t& c : login) {
    if (c == u'\\') c = u'/';
  }
  const bool serviceLogin = !login.empty();
  // The toolkit ends the mailbox name's server part at "}": a braced mailbox id logs in without its braces.
  const std::u16string loginId = zy::jov::imap::MailboxIdForLogin(id);
  // Account "corp\svc" with mailbox id "box1" gives "corp/svc/box1"; with a null or empty account
  // the login is "box1" alone.
  m_strLogin = serviceLogin ? login + u"/" + loginId : loginId;
  {
    // The password follows the login: once an account is given, mailboxPassword is ignored, even
    // if servicePassword is null, which counts as empty.
    const char16_t* chosen = serviceLogin ? servicePassword : mailboxPassword;
    zy::SecretBuffer<char16_t> password(std::u16string_view(chosen != nullptr ? chosen : u""));
    if (CZyJovImapCredentialStore* store = CZyJovImapCredentialStore::GetInstance()) {
      std::u16string text(password.view());
      store->AddCredential(m_strServer, m_strLogin, text);
      // A string frees its memory without clearing it, so this plain copy is overwritten before it
      // goes out of scope.
      zy::SecureWipe(text.data(), text.size() * sizeof(char16_t));
      m_bCredentialAdded = true;
    }
  }

  // A failure here or below leaves the credential registered; the destructor removes it.
  if (!zy::jov::imap::FormatMailboxName(m_strServer, m_strLogin, ssl, m_strMailboxName)) {
    Log(JOV_IMAP_ERROR, E_JOV_IMAP_CONNECT_FAILED, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      std::u16string self;
      ToString(self);
      e << u"Unable to construct login string for " << self;
    });
    return E_JOV_IMAP_CONNECT_FAILED;
  }

  HRESULT hr = S_OK;
  // Held by the unique_ptr until Start succeeds: on failure it is deleted here and m_pDriver stays
  // null.
  std::unique_ptr<CZyJovImapDriver> driver(new (std::nothrow) CZyJovImapDriver());
  if (!driver) hr = E_OUTOFMEMORY;
  else hr = driver->Start();
  if (FAILED(hr)) {
    Log(JOV_IMAP_ERROR, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      std::u16string self;
      ToString(self);
      e << u"Unable to start IMAP driver for mailbox " << self;
    });
    return hr;
  }
  m_pDriver = driver.release();  // its thread owns it from here and ends it
  m_driverTask = m_pDriver->GetTask();

  if (mounted) {
    auto inbox = zy::jov::MakeCounted<CZyJovImapFolder>(INBOX, m_strMailboxName, this);
    // Made before INBOX is stored, because it needs inbox.Get() and the next line moves that
    // pointer away.
    m_mapFolders[TRASH] = zy::jov::MakeCounted<CZyJovImapTrashFolder>(m_strMailboxName, this, inbox.Get());
    m_mapFolders[INBOX] = std::move(inbox);
  }
  Timestamp(id.c_str());
  return hr;
}

HRESULT ZyJovCreateImapMailbox(CZyJovSession* session, const char16_t* mailboxId, bool primary, bool storeMounted,
                               const char16_t* mailServer, const char16_t* serviceAlias,
                               const char16_t* servicePassword, const char16_t* mailboxPassword, bool requireSsl,
                               TZyJovCountedPtr<CZyJovMailbox>& mailbox) {
  mailbox.Reset();
  std::unique_ptr<CZyJovImapMailbox> made(new (std::nothrow) CZyJovImapMailbox(session));
  if (!made) return E_OUTOFMEMORY;
  CZyJovImapMailbox* imap = made.get();
  // Ownership passes on before Init runs, so the caller also holds a mailbox whose set-up failed,
  // and releasing it cleans up. The raw pointer was taken first because the move empties made.
  mailbox = TZyJovCountedPtr<CZyJovMailbox>(std::move(made));
  return imap->Init(mailboxId, primary, storeMounted, mailServer, serviceAlias, servicePassword, mailboxPassword,
                    requireSsl);
}
