/*
 * Answers questions about a store mailbox and changes its settings, keeping a local copy of what
 * the store last said. Init takes the login data and runs FetchMailboxProperties, which also loads
 * the credential text that DoLogin sends, so Init has to come before the setters. The size and
 * quota questions refresh the copy first and then let the base class answer. The setters work the
 * other way round: they write to the store and change the copy only once the store has accepted
 * the values.
 */
#include "messaging/store/zyjovkelpmailbox.h"

#include "mailstore/zymal_mailbox.h"
#include "messaging/zyjovconfig.h"
#include "messaging/store/zyjovkelpfolder.h"
#include "messaging/store/zyjovkelpvariant.h"
#include "messaging/zyjovframe.h"
#include "messaging/zyjovlog.h"
#include "messaging/zyjovsession.h"
#include "platform/base/secret.h"

using zy::jov::Log;

namespace {
constexpr const char16_t* kSource = u"ZyJovKelpMailbox";

}  // namespace

CZyJovKelpMailbox::CZyJovKelpMailbox(CZyJovSession* session) : CZyJovMailbox(session) {}

// The credential text is overwritten before the string gives its memory back, so it does not
// linger on the heap. The size is in bytes: 10 characters of char16_t make 20 bytes to wipe.
CZyJovKelpMailbox::~CZyJovKelpMailbox() {
  zy::SecureWipe(m_strCredentials.data(), m_strCredentials.size() * sizeof(char16_t));
}

CZyJovMailbox::MailboxType CZyJovKelpMailbox::GetMailboxType() { return MBX_TYPE_KELP; }

// Like the four questions after it, this costs a login and two attribute queries per call. The
// result of the refresh is dropped because a bool has no room for an error: after a failed refresh
// the answer rests on whatever the members still hold, and the failure shows only in the log.
bool CZyJovKelpMailbox::IsStoreOverflowed() {
  FetchMailboxProperties();
  return CZyJovMailbox::IsStoreOverflowed();
}
uint32_t CZyJovKelpMailbox::GetCurrentSizeInBytes() {
  FetchMailboxProperties();
  return CZyJovMailbox::GetCurrentSizeInBytes();
}
bool CZyJovKelpMailbox::IsWarningQuotaExceeded() {
  FetchMailboxProperties();
  return CZyJovMailbox::IsWarningQuotaExceeded();
}
bool CZyJovKelpMailbox::IsReceiveQuotaExceeded() {
  FetchMailboxProperties();
  return CZyJovMailbox::IsReceiveQuotaExceeded();
}
bool CZyJovKelpMailbox::IsSendQuotaExceeded() {
  FetchMailboxProperties();
  return CZyJovMailbox::IsSendQuotaExceeded();
}

// Appends to the text instead of replacing it, so log lines can put words in front. Without a
// session the text ends after "] in ".
void CZyJovKelpMailbox::ToString(std::u16string& text) {
  std::u16string id;
  m_id.AsWstring(id);
  text += u"kelpmbx[id=";
  text += id;
  text += u" name=";
  text += m_strDisplayName;
  text += u"] in ";
  if (m_pSession != nullptr) m_pSession->ToString(text);
}

// Null strings become empty ones. A failed property fetch does not stop the set-up: the folders
// are still made when the store is mounted, and the fetch's result is returned at the end, so the
// caller sees the failure on an otherwise filled object.
HRESULT CZyJovKelpMailbox::Init(const char16_t* mailboxId, bool primary, bool storeMounted, const char16_t* mailServer,
                                const char16_t* mailDatabase) {
  constexpr const char16_t* kName = u"CZyJovKelpMailbox::Init";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  m_id = CZyVrelID(std::u16string(mailboxId != nullptr ? mailboxId : u""));
  m_bPrimary = primary;
  m_bStoreMounted = storeMounted;
  m_strDisplayName = u"Voice Mailbox";
  m_strMailServer = mailServer != nullptr ? mailServer : u"";
  m_strMailDatabase = mailDatabase != nullptr ? mailDatabase : u"";
  const HRESULT hr = FetchMailboxProperties();
  // Decided by the caller's storeMounted, not by the mounted state just read from the store.
  // Without it the map gets neither folder.
  if (m_bStoreMounted) {
    m_mapFolders[INBOX] = zy::jov::MakeCounted<CZyJovKelpFolder>(INBOX, this);
    m_mapFolders[TRASH] = zy::jov::MakeCounted<CZyJovKelpTrashFolder>(this);
  }
  zy::jov::LogAbout(JOV_SESSION_INFO, hr, kName, kSource, __LINE__, u"Successfully initialized ", *this);
  Timestamp(mailboxId);
  return hr;
}

// Sends the credential text as it stands in the member and does not read the configuration itself;
// FetchMailboxProperties has to have loaded it before.
HRESULT CZyJovKelpMailbox::DoLogin(CZyMalMailboxHelper& helper) {
  constexpr const char16_t* kName = u"CZyJovKelpMailbox::DoLogin";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  CQeVariant id;
  m_id.AsVariantBstr(id);
  const HRESULT hr = helper.Login(m_strCredentials.c_str(), id, m_strMailServer.c_str(), m_strMailDatabase.c_str());
  if (FAILED(hr)) {
    Log(JOV_SESSION_ERROR, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"Message store login rejected. Attempt was made to access KELP host " << m_strMailServer
        << u" with server name " << m_strMailDatabase;
    });
  }
  return hr;
}

// Works in two steps, first the mailbox's own attributes and then those of its database. If the
// second step fails, the members from the first are already new while the overflow flag keeps its
// earlier value.
HRESULT CZyJovKelpMailbox::FetchMailboxProperties() {
  constexpr const char16_t* kName = u"CZyJovKelpMailbox::FetchMailboxProperties";
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, kName);
  // Logs the failure with the mailbox's text and hands the same code back, so each error exit is a
  // single return.
  auto failed = [&](HRESULT hr, const char16_t* what) {
    Log(JOV_SESSION_ERROR, hr, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      std::u16string self;
      ToString(self);
      e << what << self;
    });
    return hr;
  };
  {
    // The old text is wiped before the new one takes its place.
    const std::u16string& credentials = CZyJovConfig::GetInstance().GetProperty(CZyJovConfig::KELP_STORE_CREDENTIALS);
    // Wiping has to come before the assignment, which may free the old buffer or leave the tail of
    // a longer text in it.
    zy::SecureWipe(m_strCredentials.data(), m_strCredentials.size() * sizeof(char16_t));
    m_strCredentials = credentials;
  }
  CZyMalMailboxHelper helper;
  // Comes after the credentials are reloaded, so a changed configuration value takes effect with
  // this login.
  HRESULT hr = DoLogin(helper);
  if (FAILED(hr)) return failed(hr, u"Unable to log in to KELP mailstore for access to ");

  // The values come back by position, so the order here must agree with what ReadMailboxValues
  // expects, and the 6 in the call must equal the number of names.
  const WCHAR* names[] = {u"Mounted", u"ByteSize", u"Warning", u"Receive", u"Send", u"Notify"};
  CQeVariant values;
  hr = helper.GetMailboxAttributes(6, names, values);
  if (FAILED(hr)) return failed(hr, u"Unable to fetch mailbox properties from database for ");
  zy::jov::MailboxValues read;
  // Reading the array can also fail by throwing an HRESULT. It is turned into hr here, so both
  // kinds of failure are logged by the same check below.
  try {
    // A value of another type than its column's is refused rather than read through the wrong member.
    if (!zy::jov::ReadMailboxValues(values, read)) hr = E_JOV_UNEXPECTED_TYPE;
  } catch (HRESULT thrown) {
    hr = thrown;
  }
  if (FAILED(hr)) return failed(hr, u"Unable to fetch mailbox properties from database for ");
  // The members are set only after all six values were read into the local copy; a value of the
  // wrong type therefore leaves the earlier state whole.
  m_bMailboxMounted = read.mounted;
  m_ulCurrentSize = static_cast<uint32_t>(read.size);
  m_quota = CZyJovQuota(read.warning, read.receive, read.send);
  m_bNotificationEnabled = read.notify;

  const WCHAR* storeNames[] = {u"OverDiskThreshold"};
  CQeVariant storeValues;
  hr = helper.GetMailDatabaseAttributes(1, storeNames, storeValues);
  if (FAILED(hr)) return failed(hr, u"Unable to fetch store properties from database for ");
  bool overflowed = false;
  try {
    if (!zy::jov::ReadBoolValue(zy::jov::ArrayAt(storeValues, 0), overflowed)) hr = E_JOV_UNEXPECTED_TYPE;
  } catch (HRESULT thrown) {
    hr = thrown;
  }
  if (FAILED(hr)) return failed(hr, u"Unable to fetch store properties from database for ");
  m_bStoreOverflowed = overflowed;
  helper.Logout();
  return hr;
}

HRESULT CZyJovKelpMailbox::SetQuota(CZyJovQuota& quota) {
  constexpr const char16_t* kName = u"CZyJovKelpMailbox::SetQuota";
  return zy::jov::Export({JOV_TRACE, this, kName, kSource}, [&]() -> HRESULT {
    CZyMalMailboxHelper helper;
    HRESULT hr = DoLogin(helper);
    if (FAILED(hr)) {
      return zy::jov::LogAbout(JOV_SESSION_ERROR, hr, kName, kSource, __LINE__,
                               u"Unable to log in to KELP mailstore for access to ", *this);
    }
    const WCHAR* names[] = {u"Warning", u"Receive", u"Send"};
    // The three values stand in the same order as the names above, since the store matches them by
    // position.
    const CQeVariant warning(quota.GetWarningQuotaInBytes(), VT_I4), receive(quota.GetReceiveQuotaInBytes(), VT_I4),
        send(quota.GetSendQuotaInBytes(), VT_I4);
    CQeVariant values = zy::jov::MakeVariantArray({&warning, &receive, &send});
    hr = helper.SetMailboxAttributes(3, names, values);
    if (FAILED(hr)) {
      return zy::jov::LogAbout(JOV_SESSION_ERROR, hr, kName, kSource, __LINE__, u"Unable to set quota on ", *this);
    }
    // Copied only after the store took the values; a refused change leaves the old quota in the
    // member.
    m_quota = quota;
    helper.Logout();
    return hr;
  });
}

HRESULT CZyJovKelpMailbox::SetNotificationEnabled(bool enabled) {
  constexpr const char16_t* kName = u"CZyJovKelpMailbox::SetNotificationEnabled";
  return zy::jov::Export({JOV_TRACE, this, kName, kSource}, [&]() -> HRESULT {
    CZyMalMailboxHelper helper;
    HRESULT hr = DoLogin(helper);
    if (FAILED(hr)) {
      return zy::jov::LogAbout(JOV_SESSION_ERROR, hr, kName, kSource, __LINE__,
                               u"Unable to log in to KELP mailstore for access to ", *this);
    }
    const WCHAR* names[] = {u"Notify"};
    CQeVariant flag;
    flag.vt = VT_BOOL;
    flag.boolVal = enabled ? 1 : 0;  // the store takes 1, not VARIANT_TRUE
    CQeVariant values = zy::jov::MakeVariantArray({&flag});
    hr = helper.SetMailboxAttributes(1, names, values);
    if (FAILED(hr)) {
      return zy::jov::LogAbout(JOV_SESSION_ERROR, hr, kName, kSource, __LINE__, u"Unable to set notification flag on ",
                               *this);
    }
    helper.Logout();
    // As with the quota, the member follows the store: on a failed login or write it keeps its
    // earlier value.
    m_bNotificationEnabled = enabled;
    return hr;
  });
}
