/*
 * Serves the messaging library's configuration from one shared instance: numbered settings, a
 * login text, the system mailbox user's record and the schema version. GetInstance runs Init until
 * ReadSchemaVersion, its last step, sets the ready flag. A getter first has FetchLiveProperty
 * bring the value from the settings tree into a map, then reads the map under CacheLock; text and
 * the record go out as per-thread copies. Text is read from the tree until a non-empty value is
 * cached, while booleans and longs are read again on each call.
 */
#include "messaging/zyjovconfig.h"

#include <new>
#include <vector>

#include "common/qelock.h"
#include "common/qestring.h"
#include "common/zydbhelper.h"
#include "messaging/zyjovlog.h"
#include "platform/base/secret.h"
#include "security/wyencrypt/wyencrypt.h"
#include "settings/settara.h"

using zy::jov::Log;

namespace {
constexpr const char16_t* kSource = u".\\ZyJovConfig";

// The settings behind the numbered properties (NULL: a property set by Init, or none).
const char16_t* SettingName(int32_t p) {
  // The numbers are those of the property enums in the header and must change with them. 1, 3, 7
  // and 8 have no setting: FetchLiveProperty returns at once for them, and they hold what Init or
  // SetProperty stored.
  switch (p) {
    case 0: return u"System.Messaging.Jov.StreamSubPathDatabaseName";
    case 2: return u"System.Messaging.Jov.KelpSmtpServer";
    case 4: return u"System.SystemSetup.TUIStreamServerVirtualRoot";
    case 5: return u"System.SystemSetup.GUIStreamServerVirtualRoot";
    case 6: return u"System.Messaging.SystemMailbox";
    case 9: return u"System.SystemSetup.TUILanguages.Default";
    case 10: return u"System.SystemSetup.DirectoryDatabase.StreamFileLocation";
    case 11: return u"System.Messaging.EncryptAllOutsideCallerMessages";
    case 12: return u"System.Messaging.EncryptAllPrivateSubscriberMessages";
    case 13: return u"System.Messaging.EncryptAllSubscriberMessages";
    case 14: return u"System.Messaging.DefaultContentEncoding";
    case 15: return u"System.Messaging.Jov.MaxEmailTextLength";
    case 16: return u"System.Conversations.ImapAccessTimeout";
    default: return nullptr;
  }
}

// Used when the setting cannot be read, so a failed read still gives a long property a value; 16,
// the IMAP timeout, takes the default branch and gets 4000.
LONG LongDefault(int32_t p) {
  switch (p) {
    case 14: return 1;
    case 15: return 1000000;
    default: return 4000;
  }
}

// The caches' lock (apart from the instance, whose layout other modules may see).
CQeCritSect& CacheLock() {
  static CQeCritSect lock;
  return lock;
}

bool IsCredential(int32_t p) {
  return p == CZyJovConfig::KELP_STORE_CREDENTIALS || p == CZyJovConfig::KELP_SEND_CREDENTIALS ||
         p == CZyJovConfig::KELP_SAVE_CREDENTIALS;
}

void Wipe(std::u16string& text) { zy::SecureWipe(text.data(), text.size() * sizeof(char16_t)); }

// `to` takes the text of `from`; a credential text it held is wiped first (an assignment that needs
// more room frees the old buffer as it stands).
void Replace(std::u16string& to, const std::u16string& from, bool secret) {
  // `from` must be another string than `to`: the wipe would otherwise destroy the text before it
  // is copied.
  if (secret) Wipe(to);
  to = from;
}

// The texts GetProperty has handed this thread: one per property, and one for a property without a
// value (emptied again on each such call, whatever the caller did to it).
struct ThreadTexts {
  std::map<int32_t, std::u16string> texts;
  std::u16string unset;
  ~ThreadTexts() {
    for (auto& [p, text] : texts)
      if (IsCredential(p)) Wipe(text);
  }
};

ThreadTexts& MyTexts() {
  thread_local ThreadTexts texts;
  return texts;
}

void SettingFailed(const char16_t* name, HRESULT hr, int line) {
  Log(JOV_SESSION_ERROR, hr, u"CZyJovConfig::FetchLiveProperty", kSource, line,
      [&](CZyJovLogEntry& e) { e << u"Unable to retrieve value for config parameter " << name; });
}

}  // namespace

const char16_t* const CZyJovConfig::lpszTUI_CLIENT = u"TUI";
const char16_t* const CZyJovConfig::lpszGUI_CLIENT = u"GUI";

CZyJovConfig CZyJovConfig::_sConfigInstance;

CZyJovConfig::CZyJovConfig() : m_bInitialised(false), m_lSchemaMajor(0), m_lSchemaMinor(0), m_lSchemaBuild(0) {}

CZyJovConfig::~CZyJovConfig() {
  // The credential texts are wiped with the instance.
  for (auto& [p, text] : m_mapStringProperties)
    if (IsCredential(p)) Wipe(text);
}

CZyJovConfig& CZyJovConfig::GetInstance() {
  CZyJovEntryExit trace(JOV_TRACE_INNER, nullptr, u"CZyJovConfig::GetInstance");
  static CQeCritSect initLock;  // made once, safely, on the first call
  CZyJovConfig& config = _sConfigInstance;
  // Checked twice: the first look spares initialised callers the lock, the second stops a thread
  // that waited for it from running Init again. The acquire load pairs with the release store in
  // ReadSchemaVersion, so a thread that sees true also sees what Init wrote before it. If Init
  // ends early the flag stays false, and the caller still gets the instance, with what was filled
  // so far.
  if (!config.m_bInitialised.load(std::memory_order_acquire)) {
    CQeAutoLock guard(&initLock, TRUE);
    if (!config.m_bInitialised.load(std::memory_order_acquire)) config.Init();
  }
  return config;
}

void CZyJovConfig::StoreText(int32_t p, const std::u16string& value) {
  CQeAutoLock guard(&CacheLock(), TRUE);
  Replace(m_mapStringProperties[p], value, IsCredential(p));
}

std::u16string& CZyJovConfig::GetProperty(StringProperty p) {
  // The fetch comes before the guard because it takes the cache lock itself, and so that no other
  // reader waits on the settings tree.
  FetchLiveProperty(p);
  ThreadTexts& mine = MyTexts();
  CQeAutoLock guard(&CacheLock(), TRUE);
  const auto it = m_mapStringProperties.find(p);
  if (it == m_mapStringProperties.end()) {
    mine.unset.clear();
    return mine.unset;
  }
  // Adding another property to a std::map leaves existing entries in place, so references handed
  // out for other properties stay good.
  std::u16string& copy = mine.texts[p];
  Replace(copy, it->second, IsCredential(p));
  return copy;
}

bool CZyJovConfig::GetProperty(BoolProperty p) {
  FetchLiveProperty(p);
  CQeAutoLock guard(&CacheLock(), TRUE);
  return m_mapBoolProperties[p];
}

LONG CZyJovConfig::GetProperty(LongProperty p) {
  FetchLiveProperty(p);
  CQeAutoLock guard(&CacheLock(), TRUE);
  return m_mapLongProperties[p];
}

// Changes the cache alone, not the settings tree. A non-empty value hides the setting from then
// on, since FetchLiveProperty does not read over it; an empty one makes the next GetProperty read
// the tree again, if the property has a setting.
void CZyJovConfig::SetProperty(StringProperty p, const std::u16string& value) { StoreText(p, value); }

CZyVrelSubscriber& CZyJovConfig::GetOutsideCaller() {
  thread_local CZyVrelSubscriber copy;
  CQeAutoLock guard(&CacheLock(), TRUE);
  copy = m_outsideCaller;
  return copy;
}

bool CZyJovConfig::SchemaVersionIsAtLeast(LONG major, LONG minor, LONG build) {
  CQeAutoLock guard(&CacheLock(), TRUE);
  // The first part that differs decides. With 8.5.10 stored, (8, 6, 0) is false because 5 < 6, and
  // (7, 9, 0) is true on the major number alone. Before the schema is read, the stored 0.0.0
  // answers false to a request such as (1, 0, 0).
  if (m_lSchemaMajor != major) return m_lSchemaMajor > major;
  if (m_lSchemaMinor != minor) return m_lSchemaMinor > minor;
  return m_lSchemaBuild >= build;
}

void CZyJovConfig::FetchLiveProperty(int32_t p) {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovConfig::FetchLiveProperty");
  const char16_t* name = SettingName(p);
  if (name == nullptr) return;
  CSettara settings(nullptr);
  // The branches rest on the enum ranges: 0 to 10 text, 11 to 13 boolean, 14 to 16 long. A new
  // property has to keep its number within its type's range.
  if (p <= STREAM_FILE_LOCATION) {
    {
      // The lock is let go before the tree is read. Two threads may then both read the same
      // missing text, which costs a second read; the later store stands.
      CQeAutoLock guard(&CacheLock(), TRUE);
      auto it = m_mapStringProperties.find(p);
      if (it != m_mapStringProperties.end() && !it->second.empty()) return;
    }
    CQeString value;
    const HRESULT hr = settings.GetValue(name, value);
    if (FAILED(hr)) {
      SettingFailed(name, hr, __LINE__);
      return;
    }
    const WCHAR* text = static_cast<const WCHAR*>(value);
    // An empty value is not cached, so a setting filled in later is picked up by the next call.
    if (text != nullptr && *text != 0) StoreText(p, text);
  } else if (p <= ENCRYPT_ALL_SUBSCRIBER_MESSAGES) {
    bool value = false;
    const HRESULT hr = settings.GetValue(name, &value);
    if (FAILED(hr)) {
      SettingFailed(name, hr, __LINE__);
      value = false;
    }
    CQeAutoLock guard(&CacheLock(), TRUE);
    m_mapBoolProperties[p] = value;
  } else {
    LONG value = 0;
    const HRESULT hr = settings.GetValue(name, &value);
    if (FAILED(hr)) {
      SettingFailed(name, hr, __LINE__);
      value = LongDefault(p);
    }
    CQeAutoLock guard(&CacheLock(), TRUE);
    m_mapLongProperties[p] = value;
  }
}

void CZyJovConfig::Init() {
  CZyJovEntryExit trace(JOV_TRACE_INNER, this, u"CZyJovConfig::Init");
  constexpr const char16_t* kName = u"CZyJovConfig::Init";
  CSettara settings(nullptr);
  StoreText(CLIENT_TYPE, lpszTUI_CLIENT);

  // The system mailbox user, the outside caller of sessions for callers who are not users.
  FetchLiveProperty(SYSTEM_MAILBOX);
  std::u16string systemMailbox;
  {
    CQeAutoLock guard(&CacheLock(), TRUE);
    auto it = m_mapStringProperties.find(SYSTEM_MAILBOX);
    if (it != m_mapStringProperties.end()) systemMailbox = it->second;
  }
  std::vector<CZyVrelUser> users;
  // Anything but one match is logged, yet Init goes on: with two users the first becomes the
  // outside caller, with none the record stays as it was.
  const HRESULT found = CZyVrelDataAccess::FindUserByObjectId(CZyVrelID(systemMailbox), users);
  if (FAILED(found) || users.size() != 1) {
    Log(JOV_SESSION_ERROR, FAILED(found) ? found : E_JOV_NOT_FOUND, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"System Mailbox ID cooresponds to ";
      e.AppendUnsigned(users.size());
      e << u" actual users.  Should only be one";
    });
  }
  if (!users.empty()) {
    CZyVrelSubscriber record;
    record = users.front();
    CQeAutoLock guard(&CacheLock(), TRUE);  // readers copy it under this lock
    m_outsideCaller = record;
  }

  if (!FetchCredentials()) return;
  ReadSchemaVersion();
}

bool CZyJovConfig::FetchCredentials() {
  constexpr const char16_t* kName = u"CZyJovConfig::Init";
  DWORD userLength = 0, passwordLength = 0;
  // The first call passes no buffers and asks only for the two lengths; the second, below, fills
  // buffers sized from them.
  HRESULT hr = GetDbCredentials(nullptr, &userLength, nullptr, &passwordLength);
  if (FAILED(hr)) {
    Log(JOV_MESSAGE_ERROR, hr, kName, kSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"Unable to retrieve KELP service credential lengths"; });
    return false;
  }
  // The login lives in buffers that are wiped when they go.
  zy::SecretBuffer<char16_t> user, password;
  try {
    user.resize(size_t{userLength} + 1);
    password.resize(size_t{passwordLength} + 1);
  } catch (const std::bad_alloc&) {
    Log(JOV_SESSION_ERROR, E_OUTOFMEMORY, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"Unable to allocate buffers for credential retrieval. Needed lengths were ";
      e.AppendUnsigned(size_t{userLength} + 1);
      e << u" bytes and ";
      e.AppendUnsigned(size_t{passwordLength} + 1);
      e << u"bytes";
    });
    return false;
  }
  hr = GetDbCredentials(user.data(), &userLength, password.data(), &passwordLength);
  if (FAILED(hr)) {
    Log(JOV_MESSAGE_ERROR, hr, kName, kSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"Uunable to retrieve KELP service access credentials"; });
    return false;
  }
  const std::u16string_view account(user.c_str()), secret(password.c_str());
  // A ";" would end the account or the password early where the message-store layer reads the text.
  if (account.find(u';') != std::u16string_view::npos || secret.find(u';') != std::u16string_view::npos) {
    Log(JOV_MESSAGE_ERROR, E_INVALIDARG, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"The database login holds a \";\", which the message-store credential text cannot carry; "
           u"no credential text is built";
    });
    return false;
  }
  // Account "a" with password "b" gives "acct:a;pw:b". The 4 is the number of characters in ";pw:"
  // and changes with it.
  zy::SecretBuffer<char16_t> text(std::u16string_view(u"acct:"));
  text.append(account.data(), account.size());
  text.append(u";pw:", 4);
  text.append(secret.data(), secret.size());
  // The properties are wide strings by their interface; the one copy made here is wiped.
  std::u16string credential(text.view());
  // StoreText copies, so the wipe below leaves the three stored texts whole.
  StoreText(KELP_STORE_CREDENTIALS, credential);
  StoreText(KELP_SEND_CREDENTIALS, credential);
  StoreText(KELP_SAVE_CREDENTIALS, credential);
  zy::SecureWipe(credential.data(), credential.size() * sizeof(char16_t));
  return true;
}

void CZyJovConfig::ReadSchemaVersion() {
  constexpr const char16_t* kName = u"CZyJovConfig::Init";
  CZyDbHelper db;
  HRESULT hr = db.Connect(nullptr, nullptr, nullptr, nullptr);
  if (FAILED(hr)) {
    Log(JOV_SESSION_ERROR, hr, kName, kSource, __LINE__,
        [&](CZyJovLogEntry& e) { e << u"Unable to connect to database, can't retrieve schema version info"; });
    return;
  }
  ZyRecordsetPtr rows;
  zy::ado::ComError error(S_OK, u"");
  LONG count = 0;
  hr = db.ExecuteQuery(u"select schemamajorversion, schemaminorversion, schemabuild from vw_localvms", rows, error,
                       &count);
  if (hr != S_OK || count == 0 || !rows || rows->IsEOF()) {
    const HRESULT lineCode = hr == S_OK ? S_OK : hr;
    Log(JOV_SESSION_ERROR, lineCode, kName, kSource, __LINE__, [&](CZyJovLogEntry& e) {
      e << u"Can't retrieve schema version info from database. Rows returned: ";
      e.Append(count);
      e << u". COM error was " << error.Description() << u".  COM code was ";
      e.Append(error.Error(), 16);
    });
    return;
  }
  CQeVariant major = GetFieldValue(rows, u"SchemaMajorVersion");
  CQeVariant minor = GetFieldValue(rows, u"SchemaMinorVersion");
  CQeVariant build = GetFieldValue(rows, u"SchemaBuild");
  // lVal holds the number only in a VT_I4 variant. A database NULL arrives as VT_NULL and ends
  // here, with the old version left in place.
  if (major.vt != VT_I4 || minor.vt != VT_I4 || build.vt != VT_I4) {
    Log(JOV_SESSION_ERROR, S_OK, kName, nullptr, 0, [&](CZyJovLogEntry& e) {
      e << u"Schema version info came back from db as wrong types, (maj.vt,min.vt,bld.vt): ";
      e.Append(major.vt);
      e.Append(minor.vt);
      e.Append(build.vt);
    });
    return;
  }
  {
    // One lock spans the three stores, so SchemaVersionIsAtLeast cannot compare a new major number
    // with an old build.
    CQeAutoLock guard(&CacheLock(), TRUE);
    m_lSchemaMajor = major.lVal;
    m_lSchemaMinor = minor.lVal;
    m_lSchemaBuild = build.lVal;
  }
  rows.reset();  // a recordset still open keeps its session out of the pool
  db.Disconnect();
  // This must stay last: GetInstance skips the one-time lock once it reads true, so other threads
  // could miss whatever Init wrote after it.
  m_bInitialised.store(true, std::memory_order_release);
}
