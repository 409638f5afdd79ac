// CZyDbHelper: the object, its connection, its login and its error list. Queries, parameters and
// stored procedures are in zydbhelper_query.cpp.
#include "common/zydbhelper.h"

#include <dlfcn.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "common/qemodule.h"
#include "platform/base/format.h"
#include "platform/base/secret.h"
#include "platform/base/wcase.h"
#include "platform/base/wcstr.h"
#include "platform/os/os_owners.h"
#include "platform/os/registry.h"

using namespace zy::ado;

namespace {

constexpr const WCHAR* kWindowsLoginText =
    u"provider=SQLOLEDB;driver={SQL Server};Data Source=%s;Initial Catalog=%s;Integrated Security=SSPI";
// The database-login text, "...;Data Source=%s;Initial Catalog=%s;UID=%s;pwd=%s", is put together
// piece by piece: the formatter's working copy would outlive the call with the password in it.
constexpr const WCHAR* kDatabaseLoginParts[] = {u"provider=SQLOLEDB;driver={SQL Server};Data Source=",
                                                u";Initial Catalog=", u";UID=", u";pwd="};
constexpr DWORD kServerValueBytes = 192;
constexpr DWORD kDatabaseValueBytes = 40;
constexpr size_t kLoginChars = 128;  // the credential store's buffers, terminator included
// A value quoted in braces with every "}" doubled: at most twice its length and the two braces.
constexpr size_t kQuotedLoginChars = 2 * kLoginChars + 2;

// A connection-text value as the provider must read it back: quoted in braces ("}" doubled) when
// it holds ";", "=", "{" or "}", begins or ends with a blank, or begins with a quote; else as it is.
// False when it does not fit in `out`.
bool QuoteValue(const WCHAR* value, WCHAR* out, size_t outSize) {
  const size_t n = zy::WcsLen(value);
  bool quote = n > 0 && (value[0] == u' ' || value[0] == u'\t' || value[0] == u'"' || value[0] == u'\'' ||
                         value[n - 1] == u' ' || value[n - 1] == u'\t');
  for (size_t i = 0; i < n && !quote; ++i)
    quote = value[i] == u';' || value[i] == u'=' || value[i] == u'{' || value[i] == u'}';
  size_t at = 0;
  auto put = [&](WCHAR c) {
    if (at + 1 >= outSize) return false;
    out[at++] = c;
    return true;
  };
  if (quote && !put(u'{')) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!put(value[i])) return false;
    if (quote && value[i] == u'}' && !put(u'}')) return false;
  }
  if (quote && !put(u'}')) return false;
  out[at] = 0;
  return true;
}

// The database-login text into `out` (kConnectionTextChars and the terminator); false when it is
// longer.
bool ComposeDatabaseLoginText(WCHAR* out, const WCHAR* server, const WCHAR* database, const WCHAR* user,
                              const WCHAR* password) {
  const WCHAR* values[] = {server, database, user, password};
  size_t at = 0;
  for (size_t i = 0; i < std::size(values); ++i) {
    for (const WCHAR* part : {kDatabaseLoginParts[i], values[i]}) {
      const size_t n = zy::WcsLen(part);
      if (at + n > CZyDbHelper::kConnectionTextChars) return false;
      std::copy(part, part + n, out + at);
      at += n;
    }
  }
  out[at] = 0;
  return true;
}

// A string value of the server's key, read with the given limit (terminator included): the text,
// or empty when the value is missing or not a string. ERROR_MORE_DATA when it is longer.
LSTATUS ReadProductString(HKEY key, const WCHAR* name, DWORD limitBytes, std::u16string& out) {
  out.clear();
  std::u16string buffer(limitBytes / sizeof(WCHAR), u'\0');
  DWORD type = REG_NONE;
  DWORD size = limitBytes;
  LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_SUCCESS;
  buffer.resize(std::min<size_t>(size / sizeof(WCHAR), buffer.size()));
  out.assign(buffer.c_str());  // up to the first terminator
  return ERROR_SUCCESS;
}

// The directory database's location as the registry holds it. The server's key is opened as the
// product's registry class opens it (made when missing); without it both stay empty.
struct RegistryLocation {
  std::u16string server, database;
  LSTATUS serverRc = ERROR_FILE_NOT_FOUND, databaseRc = ERROR_FILE_NOT_FOUND;
};

RegistryLocation ReadDirectoryDbLocationFresh() {
  RegistryLocation loc;
  zy::UniqueKey key;
  // Opened first: creating writes to the registry, which only a missing key needs.
  LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, CZyDbHelper::kProductKey, 0, KEY_READ, key.put());
  if (rc == ERROR_FILE_NOT_FOUND)
    rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, CZyDbHelper::kProductKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ,
                         nullptr, key.put(), nullptr);
  if (rc != ERROR_SUCCESS) return loc;
  loc.serverRc = ReadProductString(key.get(), CZyDbHelper::kServerValue, kServerValueBytes, loc.server);
  loc.databaseRc = ReadProductString(key.get(), CZyDbHelper::kDatabaseValue, kDatabaseValueBytes, loc.database);
  return loc;
}

// The last location read, kept while the registry shows no change since (most objects connect to
// the same database, one object per operation).
struct KeptLocation {
  std::mutex mu;
  zy::RegStamp stamp;  // guarded by mu, as the rest
  RegistryLocation loc;
};

RegistryLocation ReadDirectoryDbLocation() {
  static auto* kept = new KeptLocation;
  const zy::RegStamp now = zy::RegChangeStamp(HKEY_LOCAL_MACHINE);
  {
    std::lock_guard<std::mutex> lock(kept->mu);
    if (now.valid() && kept->stamp == now) return kept->loc;
  }
  RegistryLocation loc = ReadDirectoryDbLocationFresh();
  {
    std::lock_guard<std::mutex> lock(kept->mu);
    kept->stamp = now;
    kept->loc = loc;
  }
  return loc;
}

// The credential store, loaded once per module copy of this library and never unloaded.
using GetDbCredentialsFn = HRESULT (*)(WCHAR* name, DWORD* nameLength, WCHAR* password, DWORD* passwordLength);
std::mutex g_credentialsMutex;
void* g_credentialsLibrary = nullptr;           // guarded by g_credentialsMutex
GetDbCredentialsFn g_getDbCredentials = nullptr;  // guarded by g_credentialsMutex

HRESULT CaughtCode(const ComError& e) { return FAILED(e.Error()) ? e.Error() : E_FAIL; }

std::u16string LongerThan(const std::u16string& what, size_t limit) {
  return what + u" is longer than " + zy::FormatW(u"%u", static_cast<unsigned>(limit)) + u" characters.";
}

}  // namespace

HRESULT LoadDbCredentials(WCHAR* user, WCHAR* password) {
  if (user == nullptr || password == nullptr) return E_POINTER;
  GetDbCredentialsFn fn = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_credentialsMutex);
    if (g_credentialsLibrary == nullptr) {
      g_credentialsLibrary = QeLoadModuleByName("WyEncrypt");
      if (g_credentialsLibrary == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    if (g_getDbCredentials == nullptr) {
      g_getDbCredentials = reinterpret_cast<GetDbCredentialsFn>(dlsym(g_credentialsLibrary, "GetDbCredentials"));
      if (g_getDbCredentials == nullptr) {
        // Forgotten, so that the next call loads it again.
        dlclose(g_credentialsLibrary);
        g_credentialsLibrary = nullptr;
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
      }
    }
    fn = g_getDbCredentials;
  }
  DWORD userLength = kLoginChars - 1;
  DWORD passwordLength = kLoginChars - 1;
  HRESULT hr;
  try {
    hr = fn(user, &userLength, password, &passwordLength);
  } catch (...) {
    hr = E_FAIL;
  }
  // The store terminates what it copies; a store that did not cannot make us read past the buffers.
  user[std::min<size_t>(userLength, kLoginChars - 1)] = 0;
  password[std::min<size_t>(passwordLength, kLoginChars - 1)] = 0;
  return hr;
}

CZyDbHelper::CZyDbHelper() = default;

CZyDbHelper::~CZyDbHelper() {
  Disconnect();
  parameters_ = nullptr;
  command_.reset();
  connection_.reset();
}

HRESULT CZyDbHelper::Refuse(HRESULT hr, std::u16string description) {
  // The reason goes to the error list, where callers read a provider's.
  if (!connection_) connection_ = Connection::Create();
  connection_->Errors().Clear();
  connection_->Errors().Add(ComError(hr, std::move(description)), u"CZyDbHelper");
  return hr;
}

HRESULT CZyDbHelper::ResolveNames(const WCHAR* server, const WCHAR* database) {
  serverName_[0] = 0;
  databaseName_[0] = 0;
  RegistryLocation loc;
  if (server == nullptr || database == nullptr) loc = ReadDirectoryDbLocation();

  // Views of the given names: the names are put together in the object's own buffers, and a
  // string is made only for a refusal's text.
  std::u16string_view name;
  if (server != nullptr) {
    name = server;
  } else if (loc.serverRc == ERROR_MORE_DATA) {
    return Refuse(E_INVALIDARG, LongerThan(u"The registry value \"DirectoryDatabaseServer\"", kServerValueBytes / 2 - 1));
  } else {
    name = loc.server;
  }
  if (name.empty() || zy::EqualNoCase(name, u"localhost") || name == u".") name = kLocalServer;
  // A name that already carries an instance keeps it.
  const std::u16string_view instance = name.find(u'\\') == std::u16string_view::npos ? kInstanceName : u"";
  const size_t length = name.size() + (instance.empty() ? 0 : 1 + instance.size());
  if (length > kServerChars) {
    std::u16string full(name);
    if (!instance.empty()) full += std::u16string(u"\\") + std::u16string(instance);
    return Refuse(E_INVALIDARG, LongerThan(u"The database server name \"" + full + u"\"", kServerChars));
  }
  WCHAR* at = std::copy(name.begin(), name.end(), serverName_);
  if (!instance.empty()) {
    *at++ = u'\\';
    at = std::copy(instance.begin(), instance.end(), at);
  }
  *at = 0;

  if (database != nullptr) {
    name = database;
  } else if (loc.databaseRc == ERROR_MORE_DATA) {
    return Refuse(E_INVALIDARG, LongerThan(u"The registry value \"DirectoryDatabaseName\"", kDatabaseValueBytes / 2 - 1));
  } else {
    name = loc.database;
  }
  if (name.size() > kDatabaseChars)
    return Refuse(E_INVALIDARG, LongerThan(u"The database name \"" + std::u16string(name) + u"\"", kDatabaseChars));
  if (name.empty()) name = kDefaultDatabase;
  *std::copy(name.begin(), name.end(), databaseName_) = 0;
  return S_OK;
}

HRESULT CZyDbHelper::OpenConnection(const WCHAR* text, bool databaseLogin) {
  connection_ = Connection::Create();
  HRESULT hr = S_OK;
  try {
    connection_->Open(text, u"", u"", adConnectUnspecified);
  } catch (const ComError& e) {
    hr = CaughtCode(e);
  }
  // The connection keeps its text; it holds the login, and the open session no longer needs it.
  std::u16string& kept = connection_->ConnectionString;
  zy::SecureWipe(kept.data(), kept.size() * sizeof(char16_t));
  kept.clear();
  if (FAILED(hr)) {
    if (!databaseLogin) return hr;
    // No second try with the process login: the login's own failure, from the error list.
    HRESULT provider = GetProviderError();
    return FAILED(provider) ? provider : hr;
  }
  command_->ActiveConnection = connection_;
  return GetProviderError();
}

HRESULT CZyDbHelper::Connect(const WCHAR* server, const WCHAR* database, const WCHAR* user, const WCHAR* password) {
  try {
    const zy::RegFileCheckScope oneLook;  // the location and the stored login read from one look at the registry
    HRESULT hr = CreateCommand();
    if (FAILED(hr)) return hr;
    if (command_->ActiveConnection) return E_UNEXPECTED;
    hr = ResolveNames(server, database);
    if (FAILED(hr)) return hr;

    WCHAR quotedServer[2 * kServerChars + 3];
    WCHAR quotedDatabase[2 * kDatabaseChars + 3];
    if (!QuoteValue(serverName_, quotedServer, std::size(quotedServer)) ||
        !QuoteValue(databaseName_, quotedDatabase, std::size(quotedDatabase)))
      return Refuse(E_INVALIDARG, u"The database server or database name cannot be quoted.");

    zy::SecretText16 text(kConnectionTextChars + 1);
    const auto tooLong = [this] {
      return Refuse(E_INVALIDARG, LongerThan(u"The connection text", kConnectionTextChars));
    };
    if (_snwprintf(text.data(), kConnectionTextChars, kWindowsLoginText, quotedServer, quotedDatabase) < 0)
      return tooLong();

    std::optional<zy::SecretText16> storedUser, storedPassword;  // only when the store is asked
    const WCHAR* loginUser = nullptr;
    const WCHAR* loginPassword = nullptr;
    if (user != nullptr && password != nullptr) {
      loginUser = user;
      loginPassword = password;
    } else if (user == nullptr && password == nullptr) {
      storedUser.emplace(kLoginChars);
      storedPassword.emplace(kLoginChars);
      if (SUCCEEDED(LoadDbCredentials(storedUser->data(), storedPassword->data()))) {
        loginUser = storedUser->data();
        loginPassword = storedPassword->data();
      }
    }  // only one of the two given: the process login
    if (loginUser != nullptr) {
      zy::SecretText16 quotedUser(kQuotedLoginChars), quotedPassword(kQuotedLoginChars);
      if (!QuoteValue(loginUser, quotedUser.data(), kQuotedLoginChars) ||
          !QuoteValue(loginPassword, quotedPassword.data(), kQuotedLoginChars))
        return tooLong();
      if (!ComposeDatabaseLoginText(text.data(), quotedServer, quotedDatabase, quotedUser.data(), quotedPassword.data()))
        return tooLong();
    }
    text.data()[kConnectionTextChars] = 0;
    return OpenConnection(text.data(), loginUser != nullptr);
  } catch (const ComError& e) {
    return CaughtCode(e);
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CZyDbHelper::Disconnect() {
  try {
    ClearErrors();
    if (command_) {
      command_->ActiveConnection.reset();
      if (connection_ && connection_->State() != adStateClosed) {
        connection_->Close();
        connection_.reset();
      }
    }
    return GetProviderError();
  } catch (const ComError& e) {
    return CaughtCode(e);
  } catch (...) {
    return E_FAIL;
  }
}

LONG CZyDbHelper::GetErrorCount() { return connection_ ? connection_->Errors().Count() : 0; }

HRESULT CZyDbHelper::GetError(LONG index, Error* error) {
  if (!connection_) return E_UNEXPECTED;
  if (error == nullptr) return E_POINTER;
  if (index < 0 || index >= connection_->Errors().Count()) return E_INVALIDARG;
  *error = connection_->Errors().Item(index);
  return S_OK;
}

HRESULT CZyDbHelper::ClearErrors() {
  if (!connection_) return E_UNEXPECTED;
  connection_->Errors().Clear();
  return S_OK;
}

LONG CZyDbHelper::GetFirstNativeError() {
  if (GetErrorCount() == 0) return 0;
  return connection_->Errors().Item(0).NativeError;
}

HRESULT CZyDbHelper::GetProviderError() {
  HRESULT result = S_OK;
  const LONG count = GetErrorCount();
  for (LONG i = 0; i < count; ++i) {
    Error entry;
    HRESULT hr = GetError(i, &entry);
    if (FAILED(hr)) return hr;
    result = entry.Number;
    if (entry.Number == E_FAIL) {
      if (entry.NativeError == 0) return E_FAIL;
      result = ProviderError(entry.NativeError);
    }
    if (FAILED(result)) return result;
  }
  return result;
}
