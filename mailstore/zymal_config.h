// The layer's settings (through the settings tree), the directory database's location, the
// back-end answer, the retry-queue folders, new identifiers, and the message-store credential text
// ("acct:" + account + ";pw:" + password) with the mask under which it may be shown.
//
// Promises:
//   - Getters set their out value to the default first; a failure leaves the default and is logged.
//   - The credential text is never logged; MaskCredentials gives the only form a line may carry.
//   - parseCredentials never reads past the text nor writes past a buffer: a value that does not fit
//     its buffer (with its terminator) is refused, never cut, and so is a key token that ends before
//     its separator.
//   - Folders this layer makes (queue, bad mail, drop folder) are made with mode 0700.
#pragma once

#include <string>

#include "mailstore/zymal_api.h"
#include "platform/base/hresult.h"

class CSettara;

class CZyMalConfig {
 public:
  explicit CZyMalConfig(LONG flag) : m_flag(flag) {}
  virtual ~CZyMalConfig() = default;

  HRESULT GetTuiStreamUrlPrefix(std::u16string& value);
  HRESULT GetGuiStreamUrlPrefix(std::u16string& value);
  HRESULT GetDirStreamPath(std::u16string& value);
  HRESULT GetDiskThreshold(LONG& value);
  HRESULT GetDeliveryRetryThreadPeriod(LONG& value);
  HRESULT GetRetryAge(LONG& value);
  HRESULT GetBypassSMTPServer(bool& value);
  HRESULT GetAllowRetryInTestApps(bool& value);
  // The largest content part a GET may bring, in bytes ("System.Messaging.ZyMal.MaxContentPartSize");
  // an absent setting, or one of no positive value, gives 256 MiB without a line. An absent node is
  // looked for once per process (a miss would cost a database query for every part).
  HRESULT GetMaxContentPartSize(LONG& value);
  HRESULT GetDirDbName(std::u16string& value);
  HRESULT GetDbServer(std::u16string& value);

  // The three string keys whose failures are reported as events.
  enum PathKind { kDropDirectory = 0, kQueueDirectory = 1, kBadMailDirectory = 2 };
  HRESULT GetPath(const char16_t* key, std::u16string& path, PathKind kind);
  HRESULT GetQueueDirectory(std::u16string& path);
  HRESULT GetBadMailDirectory(std::u16string& path);
  HRESULT GetDraftFileName(std::u16string& path);
  HRESULT GetIISSMTPDropFileName(std::u16string& path);
  HRESULT EnsureDirectory(const std::u16string& path);

 private:
  HRESULT GetString(const char16_t* key, std::u16string& value, const char16_t* failure);
  HRESULT GetText(HRESULT (CSettara::*get)(WCHAR*, LONG), std::u16string& value, const char16_t* failure);
  HRESULT GetLong(const char16_t* key, LONG& value, LONG fallback, const char16_t* failure);
  HRESULT GetBool(const char16_t* key, bool& value, bool fallback);
  HRESULT MailFolder(const char16_t* name, PathKind kind, std::u16string& path);
  LONG m_flag;
};

// True when the directory database server is "localhost" (any case); remembered per process.
HRESULT IsBackendServer(bool& backend);
// Tests that change the settings forget the remembered answers and reports.
void ResetConfigForTest();

class CZyMalCredentials {
 public:
  // The one limit of the whole layer: Login and every content request take an account and a
  // password of at most this many characters, so a login never stands for a text the content
  // server's requests would refuse. Buffers hold one more, for the terminator.
  static constexpr LONG kValueChars = 255;
  static HRESULT parseCredentials(const WCHAR* text, LONG accountSize, WCHAR* account, LONG passwordSize,
                                  WCHAR* password);
};

// "acct=<***>;pw=<***>", or an empty text for NULL.
std::u16string MaskCredentials(const WCHAR* text);

namespace zy::mal {
// A new identifier: 36 lower-case hexadecimal digits and hyphens, without braces.
std::u16string NewIdentifier();
}  // namespace zy::mal
