// CZyJovConfig: the messaging library's one configuration object. It answers numbered text, boolean
// and long properties from the settings tree (text ones cached from their first non-empty value),
// and works out once the message-store credential text, the system mailbox user's record (the
// "outside caller") and the directory database's schema version. Until Init has read the schema
// version, every GetInstance runs Init again.
//
// Thread safety: Init runs under the instance's one-time lock; the property caches and the outside
// caller's record are behind the cache lock, which Init takes too when it writes them. What a getter
// hands out by reference is the calling thread's own copy, made under the cache lock: GetProperty's
// text and GetOutsideCaller's record stay valid and unchanged while other threads store other values
// or Init runs again, until the same thread asks for the same property (or the record) again. Each
// property holds one text: a replaced one is freed (a credential text wiped first), so alternating
// values take no more room than one.
// Lock order: the session factory's lock, then the one-time lock, then the cache lock; the settings
// tree's and the credential store's locks are taken inside, never around, these.
//
// No line written here holds the credential text, the database login's password or its name.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "directory/vrel_records.h"
#include "messaging/jov_api.h"
#include "platform/base/hresult.h"

class ZY_JOV_API CZyJovConfig {
 public:
  enum StringProperty : int32_t {
    STREAM_SUB_PATH_DATABASE_NAME = 0,
    KELP_STORE_CREDENTIALS = 1,
    KELP_SMTP_SERVER = 2,
    KELP_SEND_CREDENTIALS = 3,
    TUI_STREAM_SERVER_VIRTUAL_ROOT = 4,
    GUI_STREAM_SERVER_VIRTUAL_ROOT = 5,
    SYSTEM_MAILBOX = 6,
    KELP_SAVE_CREDENTIALS = 7,
    CLIENT_TYPE = 8,
    DEFAULT_TUI_LANGUAGE = 9,
    STREAM_FILE_LOCATION = 10,
  };
  enum BoolProperty : int32_t {
    ENCRYPT_ALL_OUTSIDE_CALLER_MESSAGES = 11,
    ENCRYPT_ALL_PRIVATE_SUBSCRIBER_MESSAGES = 12,
    ENCRYPT_ALL_SUBSCRIBER_MESSAGES = 13,
  };
  enum LongProperty : int32_t {
    DEFAULT_CONTENT_ENCODING = 14,
    MAX_EMAIL_TEXT_LENGTH = 15,
    IMAP_ACCESS_TIMEOUT = 16,
  };

  static const char16_t* const lpszTUI_CLIENT;
  static const char16_t* const lpszGUI_CLIENT;

  // The instance, after Init when it is not yet initialised.
  static CZyJovConfig& GetInstance();

  CZyJovConfig();
  CZyJovConfig(const CZyJovConfig&) = delete;
  CZyJovConfig& operator=(const CZyJovConfig&) = delete;
  virtual ~CZyJovConfig();

  // The text in the calling thread's copy (see Thread safety).
  std::u16string& GetProperty(StringProperty p);
  bool GetProperty(BoolProperty p);
  LONG GetProperty(LongProperty p);
  void SetProperty(StringProperty p, const std::u16string& value);
  // The record in the calling thread's copy (see Thread safety).
  CZyVrelSubscriber& GetOutsideCaller();
  bool SchemaVersionIsAtLeast(LONG major, LONG minor, LONG build);

  static CZyJovConfig _sConfigInstance;

 private:
  ZY_JOV_LOCAL void Init();
  ZY_JOV_LOCAL void FetchLiveProperty(int32_t p);
  // Builds the credential text from the credential store into properties 1, 3 and 7; false when
  // Init is to end here.
  ZY_JOV_LOCAL bool FetchCredentials();
  ZY_JOV_LOCAL void ReadSchemaVersion();
  // Replaces a text property's value (the old one freed, wiped first when it is a credential text).
  ZY_JOV_LOCAL void StoreText(int32_t p, const std::u16string& value);

  std::atomic<bool> m_bInitialised;
  std::map<int32_t, std::u16string> m_mapStringProperties;  // guarded by the cache lock
  std::map<int32_t, bool> m_mapBoolProperties;               // guarded by the cache lock
  std::map<int32_t, LONG> m_mapLongProperties;               // guarded by the cache lock
  CZyVrelSubscriber m_outsideCaller;                         // guarded by the cache lock
  LONG m_lSchemaMajor;
  LONG m_lSchemaMinor;
  LONG m_lSchemaBuild;
};
