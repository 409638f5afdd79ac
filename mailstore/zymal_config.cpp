/*
 * Turns entries of the settings tree into typed values, mail folders and fresh file names, and
 * splits a credentials text into account and password. Plain settings go through one reader per
 * type, which logs a failure and hands its HRESULT back. Folder settings go through GetPath, which
 * also writes to the event log; the folder is then created if need be and a new identifier makes
 * the file name. Two pieces of state are shared by the whole process, each under its own mutex:
 * whether the directory database is local, and which folder failures have been reported.
 */
#include "mailstore/zymal_config.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/qehresult.h"
#include "mailstore/zymal_log.h"
#include "platform/base/guid.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"
#include "platform/os/os_errors.h"
#include "settings/settara.h"
#include "mailstore/zymal_events.h"

namespace {

constexpr const char16_t* kSource = u"ZyMalConfig";
constexpr LONG kPathChars = 260;

// The remembered answer of IsBackendServer; known is read and written only with lock held.
struct BackendAnswer {
  std::mutex lock;
  int known = -1;  // -1 unknown, 0 no, 1 yes
};
// Allocated once and never deleted, so the mutex is still there for threads that run while static
// objects are being destroyed.
BackendAnswer& Backend() {
  static BackendAnswer* const answer = new BackendAnswer;
  return *answer;
}

// What GetPath reported of one key, so that a lasting failure writes its event once in a while.
struct PathReport {
  std::mutex lock;
  bool valueNotSet = false;
  bool notFound = false;
  bool other = false;
  bool couldNotCreate = false;
};
// One entry for each PathKind, used directly as the index, so a kind must be 0 to 2. A further
// kind needs a larger array here and a longer loop in ResetConfigForTest.
PathReport& Report(CZyMalConfig::PathKind kind) {
  static PathReport* const reports = new PathReport[3];
  return reports[kind];
}

// Strips the root's trailing slashes of either sort before adding one: "/srv/mail//" and "x" give
// "/srv/mail/x". A root of "/" becomes empty and still gives "/x".
std::u16string JoinOne(std::u16string root, const char16_t* name) {
  while (!root.empty() && (root.back() == u'/' || root.back() == u'\\')) root.pop_back();
  return root + u"/" + name;
}

}  // namespace

// The value is cleared first, so it is empty after a failure. The failure text is a format whose
// %s takes the key.
HRESULT CZyMalConfig::GetString(const char16_t* key, std::u16string& value, const char16_t* failure) {
  value.clear();
  WCHAR buffer[kPathChars + 1] = {};
  HRESULT hr = CSettara().GetValue(key, buffer, kPathChars + 1);
  if (FAILED(hr)) {
    ZYMAL_ERROR(m_flag, hr, failure, key);
    return hr;
  }
  value = buffer;
  return S_OK;
}

// The fallback is stored before the read, so the caller holds a usable number even when an error
// comes back. A missing key counts as an error here, and is logged. The read goes to a local,
// which keeps a failed call from disturbing the fallback.
HRESULT CZyMalConfig::GetLong(const char16_t* key, LONG& value, LONG fallback, const char16_t* failure) {
  value = fallback;
  LONG read = 0;
  HRESULT hr = CSettara().GetValue(key, &read);
  if (FAILED(hr)) {
    ZYMAL_ERROR(m_flag, hr, failure, key);
    return hr;
  }
  value = read;
  return S_OK;
}

HRESULT CZyMalConfig::GetBool(const char16_t* key, bool& value, bool fallback) {
  value = fallback;
  bool read = false;
  HRESULT hr = CSettara().GetValue(key, &read);
  if (FAILED(hr)) {
    ZYMAL_ERROR(m_flag, hr, u"cfg.GetValue(%s) failed", key);
    return hr;
  }
  value = read;
  return S_OK;
}

HRESULT CZyMalConfig::GetTuiStreamUrlPrefix(std::u16string& value) {
  return GetString(u"System.SystemSetup.TUIStreamServerVirtualRoot", value, u"CSettara::GetValue(%s) failed");
}
HRESULT CZyMalConfig::GetGuiStreamUrlPrefix(std::u16string& value) {
  return GetString(u"System.SystemSetup.GUIStreamServerVirtualRoot", value, u"CSettara::GetValue(%s) failed");
}
HRESULT CZyMalConfig::GetDirStreamPath(std::u16string& value) {
  return GetString(u"System.SystemSetup.DirectoryDatabase.StreamFileLocation", value, u"CSettara::GetValue(%s) failed");
}
HRESULT CZyMalConfig::GetDiskThreshold(LONG& value) {
  return GetLong(u"System.SystemSetup.PercentDiskMaxThreshold", value, 0, u"CSettara::GetValue(%s) failed");
}
HRESULT CZyMalConfig::GetDeliveryRetryThreadPeriod(LONG& value) {
  return GetLong(u"System.Messaging.ZyMal.DeliveryRetryThreadPeriod", value, 15000, u"cfg.GetValue(%s) failed");
}
HRESULT CZyMalConfig::GetRetryAge(LONG& value) {
  return GetLong(u"System.Messaging.ZyMal.DeliveryRetryAge", value, 60000, u"cfg.GetValue(%s) failed");
}
HRESULT CZyMalConfig::GetBypassSMTPServer(bool& value) {
  return GetBool(u"System.Messaging.ZyMal.BypassSMTPServer", value, false);
}
// Unlike GetBool, a key that is missing or has no value is an ordinary case: false with S_OK, and
// nothing logged.
HRESULT CZyMalConfig::GetAllowRetryInTestApps(bool& value) {
  value = false;
  bool read = false;
  HRESULT hr = CSettara().GetValue(u"System.Messaging.ZyMal.AllowRetryInTestApps", &read);
  if (hr == E_NODE_NOT_FOUND || hr == E_NODE_VALUE_NOT_SET) return S_OK;
  if (FAILED(hr)) {
    ZYMAL_ERROR(m_flag, hr, u"cfg.GetValue(%s) failed", u"System.Messaging.ZyMal.AllowRetryInTestApps");
    return hr;
  }
  value = read;
  return S_OK;
}

// Also takes a missing or empty key as ordinary and keeps the default of 268435456, which fits a
// 32-bit LONG.
HRESULT CZyMalConfig::GetMaxContentPartSize(LONG& value) {
  constexpr const char16_t* kKey = u"System.Messaging.ZyMal.MaxContentPartSize";
  // Once the key was found missing, later calls in this process skip the settings tree, so a key
  // added afterwards is seen only after a restart. A key that exists without a value is asked for
  // again each time.
  static std::atomic<bool> absent{false};
  value = 256 * 1024 * 1024;
  if (absent.load()) return S_OK;
  LONG read = 0;
  HRESULT hr = CSettara().GetValue(kKey, &read);
  if (hr == E_NODE_NOT_FOUND) absent = true;
  if (hr == E_NODE_NOT_FOUND || hr == E_NODE_VALUE_NOT_SET) return S_OK;
  if (FAILED(hr)) {
    ZYMAL_ERROR(m_flag, hr, u"cfg.GetValue(%s) failed", kKey);
    return hr;
  }
  // Zero and negative settings are ignored, so the caller gets a positive limit.
  if (read > 0) value = read;
  return S_OK;
}

// A text the settings tree gives into a buffer of 260 characters.
HRESULT CZyMalConfig::GetText(HRESULT (CSettara::*get)(WCHAR*, LONG), std::u16string& value, const char16_t* failure) {
  value.clear();
  WCHAR buffer[kPathChars + 1] = {};
  CSettara settings;
  // The getter comes in as a pointer to a member of CSettara, so one body serves the directory
  // database's name and its server.
  const HRESULT hr = (settings.*get)(buffer, kPathChars + 1);
  if (FAILED(hr)) {
    ZYMAL_ERROR(m_flag, hr, u"%s", failure);
    return hr;
  }
  value = buffer;
  return S_OK;
}

HRESULT CZyMalConfig::GetDirDbName(std::u16string& value) {
  return GetText(&CSettara::GetDirDbName, value, u"CSettara::GetDirDbName() failed");
}

HRESULT CZyMalConfig::GetDbServer(std::u16string& value) {
  return GetText(&CSettara::GetDirDbServer, value, u"CSettara::GetDirDbServer() failed");
}

HRESULT IsBackendServer(bool& backend) {
  BackendAnswer& answer = Backend();
  std::lock_guard<std::mutex> hold(answer.lock);
  if (answer.known < 0) {
    std::u16string server;
    HRESULT hr = CZyMalConfig(zy::mal::kFlagStream).GetDbServer(server);
    if (FAILED(hr)) {
      ZYMAL_ERROR(zy::mal::kFlagStream, hr, u"GetDbServer failed");
      return hr;
    }
    answer.known = zy::EqualNoCase(server, u"localhost") ? 1 : 0;
  }
  backend = answer.known == 1;
  return S_OK;
}

void ResetConfigForTest() {
  {
    std::lock_guard<std::mutex> hold(Backend().lock);
    Backend().known = -1;
  }
  for (int k = 0; k < 3; ++k) {
    PathReport& r = Report(static_cast<CZyMalConfig::PathKind>(k));
    std::lock_guard<std::mutex> hold(r.lock);
    r.valueNotSet = r.notFound = r.other = r.couldNotCreate = false;
  }
}

// Failures are reported by kind, not by key. While a key stays missing, the first call writes the
// "missing" event, the second the "unreadable" event with the error's text, and the third writes
// nothing but clears the flags, so the fourth starts over. The HRESULT is returned each time,
// whether or not an event was written.
HRESULT CZyMalConfig::GetPath(const char16_t* key, std::u16string& path, PathKind kind) {
  path.clear();
  WCHAR buffer[kPathChars + 1] = {};
  HRESULT hr = CSettara().GetValue(key, buffer, kPathChars + 1);
  if (SUCCEEDED(hr)) {
    path = buffer;
    return S_OK;
  }
  PathReport& r = Report(kind);
  std::lock_guard<std::mutex> hold(r.lock);
  if (hr == E_NODE_VALUE_NOT_SET && !r.valueNotSet) {
    zy::mal::LogEvent(zy::mal::kEventError, zy::mal::kEventSettingEmpty, {key});
    r.valueNotSet = true;
  } else if (hr == E_NODE_NOT_FOUND && !r.notFound) {
    zy::mal::LogEvent(zy::mal::kEventError, zy::mal::kEventSettingMissing, {key});
    r.notFound = true;
  } else if (r.other) {
    r.valueNotSet = r.notFound = r.other = false;
  } else {
    CQeAutoBstr text = FormatHResult(hr);
    zy::mal::LogEvent(zy::mal::kEventError, zy::mal::kEventSettingUnreadable, {key, text.Get() != nullptr ? text.Get() : u""});
    r.other = true;
  }
  return hr;
}

// Creates the last level only: when the parent is missing too, mkdir fails and its error is
// returned. An empty path is refused before any system call.
HRESULT CZyMalConfig::EnsureDirectory(const std::u16string& path) {
  if (path.empty()) return E_INVALIDARG;
  const std::string native = zy::ToU8(path);
  struct stat st {};
  if (stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return S_OK;
  const int statError = errno;
  if (statError != ENOENT && statError != ENOTDIR && statError != 0)
    ZYMAL_ERROR(m_flag, zy::HResultFromErrno(statError, zy::FileCall::kFolder), u"CreateDirectory(%s) failed", path.c_str());
  // Only the user the service runs as reads queued drafts.
  if (mkdir(native.c_str(), 0700) != 0) {
    // Saved at once, because the stat call below may overwrite errno before it is turned into an
    // HRESULT.
    int error = errno;
    // Made meanwhile by another process is fine; a plain file of that name is no folder.
    if (error == EEXIST && stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return S_OK;
    const HRESULT hr = zy::HResultFromErrno(error, zy::FileCall::kFolder);
    ZYMAL_ERROR(m_flag, hr, u"CreateDirectory(%s) failed", path.c_str());
    return hr;
  }
  return S_OK;
}

// S_OK means that the path is known, not that the folder exists: a folder that cannot be created
// is reported by an event and the path is returned all the same. Only an unreadable mail root
// makes the call fail, and then the path is empty.
HRESULT CZyMalConfig::MailFolder(const char16_t* name, PathKind kind, std::u16string& path) {
  path.clear();
  std::u16string root;
  HRESULT hr = GetPath(u"System.Messaging.Mailroot", root, kind);
  if (FAILED(hr)) {
    ZYMAL_ERROR(m_flag, hr, u"ZyMalConfig::GetPath(MAILROOT) failed");
    return hr;
  }
  path = JoinOne(root, name);
  hr = EnsureDirectory(path);
  if (FAILED(hr)) {
    PathReport& r = Report(kind);
    std::lock_guard<std::mutex> hold(r.lock);
    // GetPath does not clear this flag, so the event is written once per kind for the life of the
    // process, unless ResetConfigForTest runs.
    if (!r.couldNotCreate) {
      CQeAutoBstr text = FormatHResult(hr);
      zy::mal::LogEvent(zy::mal::kEventError, zy::mal::kEventFolderNotCreated, {path, text.Get() != nullptr ? text.Get() : u""});
      r.couldNotCreate = true;
    }
  }
  return S_OK;
}

HRESULT CZyMalConfig::GetQueueDirectory(std::u16string& path) { return MailFolder(u"KelpZyMalQueue", kQueueDirectory, path); }
HRESULT CZyMalConfig::GetBadMailDirectory(std::u16string& path) {
  return MailFolder(u"KelpZyMalBadMail", kBadMailDirectory, path);
}

// Only composes a name; the file itself is not created. On failure path keeps what it held before.
HRESULT CZyMalConfig::GetDraftFileName(std::u16string& path) {
  std::u16string folder;
  HRESULT hr = GetQueueDirectory(folder);
  if (FAILED(hr)) return hr;
  path = folder + u"/" + zy::mal::NewIdentifier() + u".tmp";
  return S_OK;
}

// The setting names the drop folder itself, with no subfolder added. As in MailFolder, a folder
// that cannot be created is reported once and the file name is still returned.
HRESULT CZyMalConfig::GetIISSMTPDropFileName(std::u16string& path) {
  CZyMalEntryExit scope(zy::mal::kFlagInner, this, u"CZyMalConfig::GetIISSMTPDropFileName");
  path.clear();
  const char16_t* key = u"System.SystemSetup.IISSMTPServiceDropDirectory";
  std::u16string folder;
  HRESULT hr = GetPath(key, folder, kDropDirectory);
  if (FAILED(hr)) {
    ZYMAL_ERROR(m_flag, hr, u"ZyMalConfig::GetPath(%s) failed", key);
    return hr;
  }
  while (!folder.empty() && (folder.back() == u'/' || folder.back() == u'\\')) folder.pop_back();
  if (FAILED(hr = EnsureDirectory(folder))) {
    PathReport& r = Report(kDropDirectory);
    std::lock_guard<std::mutex> hold(r.lock);
    if (!r.couldNotCreate) {
      CQeAutoBstr text = FormatHResult(hr);
      zy::mal::LogEvent(zy::mal::kEventError, zy::mal::kEventFolderNotCreated, {folder, text.Get() != nullptr ? text.Get() : u""});
      r.couldNotCreate = true;
    }
  }
  path = folder + u"/" + zy::mal::NewIdentifier() + u".eml";
  return S_OK;
}

std::u16string zy::mal::NewIdentifier() {
  std::u16string text = zy::GuidToString(zy::NewGuid());
  // Drops the first character and keeps the 36 of a hyphenated GUID, which leaves its braces out
  // of file names.
  text = text.substr(1, 36);
  for (auto& c : text)
    if (c >= u'A' && c <= u'F') c = static_cast<char16_t>(c + 32);
  return text;
}

// Reads tokens separated by ";" in either order: "acct=pat;pw=xyz" gives "pat" and "xyz". Both
// must be there exactly once; unknown tokens are skipped. A value cannot hold a ";", since the
// text is cut there first. After a failure one buffer may already be filled, so callers must use
// neither unless S_OK comes back.
HRESULT CZyMalCredentials::parseCredentials(const WCHAR* text, LONG accountSize, WCHAR* account, LONG passwordSize,
                                            WCHAR* password) {
  CZyMalEntryExit scope(zy::mal::kFlagInner, static_cast<uintptr_t>(0xCAFEF00D), u"CZyMalCredentials::parseCredentials()",
                        u"");
  if (text == nullptr || (account == nullptr && accountSize != 0) || (password == nullptr && passwordSize != 0))
    return E_INVALIDARG;
  const std::u16string_view all(text);
  bool haveAccount = false, havePassword = false;
  // Copies a value after its key and one separator; refused when the token has no separator or
  // the value and its terminator do not fit.
  auto take = [](std::u16string_view token, size_t skip, WCHAR* out, LONG size) {
    // "pw=" has the 3 characters to skip and gives an empty password, which is accepted; "pw" is
    // too short and is refused.
    if (token.size() < skip || out == nullptr || size <= 0) return false;
    const std::u16string_view value = token.substr(skip);
    // Room for the terminator is part of the check: "pat" needs a size of at least 4. A longer
    // value is refused rather than cut short.
    if (value.size() + 1 > static_cast<size_t>(size)) return false;
    std::memcpy(out, value.data(), value.size() * sizeof(WCHAR));
    out[value.size()] = 0;
    return true;
  };
  size_t start = 0;
  // With <= a text ending in ";" gives one last empty token, which is skipped. The loop ends
  // because start becomes size + 1 after the last token.
  while (start <= all.size()) {
    size_t end = all.find(u';', start);
    if (end == std::u16string_view::npos) end = all.size();
    const std::u16string_view token = all.substr(start, end - start);
    start = end + 1;
    if (token.empty()) continue;
    if (token[0] == u'a' && token.find(u"acct") != std::u16string_view::npos) {
      if (haveAccount || !take(token, 5, account, accountSize)) return E_ZYMAL_INVALID_CREDENTIALS;
      haveAccount = true;
    } else if (token[0] == u'p' && token.find(u"pw") != std::u16string_view::npos) {
      if (havePassword || !take(token, 3, password, passwordSize)) return E_ZYMAL_INVALID_CREDENTIALS;
      havePassword = true;
    }
  }
  return haveAccount && havePassword ? S_OK : E_ZYMAL_INVALID_CREDENTIALS;
}

// The result does not depend on the text beyond its being null, so neither the values nor their
// lengths show in a log.
std::u16string MaskCredentials(const WCHAR* text) { return text == nullptr ? std::u16string() : u"acct=<***>;pw=<***>"; }
