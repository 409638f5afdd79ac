/*
 * Opens and closes an ODBC connection for each COdbcConnection, using a text built from the
 * installation's settings and the caller's login, a stored login or a trusted connection. Connect
 * first obtains the environment shared by the process, then fills the object's two fixed text
 * buffers, and only then allocates a connection handle and calls the driver. Disconnect closes the
 * statement before the connection it belongs to. ODBC failures come back folded into one range of
 * negative codes, and both methods turn an exception into kFail.
 */
#include "settings/odbc_login.h"

#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/secret.h"

namespace chw {
// As in chw_credentials.h, whose platform types the ODBC headers clash with.
int32_t LoadDbCredentialsAnsi(char* user, char* password);
}  // namespace chw

namespace {

constexpr int32_t kNotImpl = static_cast<int32_t>(0x80004001u);
constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057u);
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);

// SQL_ERROR (-1) becomes 0x80DBFFFF and SQL_INVALID_HANDLE (-2) becomes 0x80DBFFFE; the set top
// bit makes each result negative.
int32_t OdbcFailure(SQLRETURN rc) { return static_cast<int32_t>(0x80DB0000u | (static_cast<uint32_t>(rc) & 0xFFFFu)); }
bool OdbcOk(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// One per process, freed when the library unloads.
struct COdbcEnvironment {
  SQLHENV handle = nullptr;
  ~COdbcEnvironment() {
    if (handle != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, handle);
  }
  // Builds the environment on the first call and hands out the same handle afterwards. Each
  // failing step leaves `handle` null, so a later call starts over instead of using a
  // half-prepared environment.
  SQLRETURN Get(SQLHENV& out) {
    if (handle == nullptr) {
      // Pooling is a process-wide attribute, hence the null handle, and it must be set before the
      // environment is allocated. With pooling off, SQLDisconnect ends the session rather than
      // parking it for reuse.
      SQLRETURN rc = SQLSetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING,
                                   reinterpret_cast<SQLPOINTER>(SQL_CP_OFF), SQL_IS_UINTEGER);
      if (!OdbcOk(rc)) return rc;
      rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle);
      if (!OdbcOk(rc)) {
        handle = nullptr;
        return rc;
      }
      // A connection handle cannot be allocated on an environment whose ODBC version has not been
      // declared.
      rc = SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
      if (!OdbcOk(rc)) {
        SQLFreeHandle(SQL_HANDLE_ENV, handle);
        handle = nullptr;
        return rc;
      }
    }
    out = handle;
    return SQL_SUCCESS;
  }
};

COdbcEnvironment g_environment;

// A value as a connection-text attribute, appended to `out`. One that could end the value or start
// another attribute (";", braces, "=", blanks at its ends) is braced, with "}" doubled, so it ends
// only at its own closing brace; a plain one is written as it is, as some drivers take braces on a
// user name literally.
void AppendBraced(zy::SecretText& out, const char* value) {
  const size_t n = std::strlen(value);
  // The length test comes first because an empty value has no first or last character to look at.
  const bool plain = std::strpbrk(value, ";{}=") == nullptr &&
                     (n == 0 || (!std::isspace(static_cast<unsigned char>(value[0])) &&
                                 !std::isspace(static_cast<unsigned char>(value[n - 1]))));
  if (plain) {
    out.append(value, n);
    return;
  }
  // For example, a}b;c is written as {a}}b;c}.
  out.push_back('{');
  for (const char* p = value; *p != '\0'; ++p) {
    out.push_back(*p);
    if (*p == '}') out.push_back('}');
  }
  out.push_back('}');
}

void Append(zy::SecretText& out, const std::string& text) { out.append(text.data(), text.size()); }

}  // namespace

void* OdbcEnvironmentHandle() { return g_environment.handle; }

// The handle is freed and cleared only once its cursor has closed; after a failure m_handle is
// kept, so a later call tries again.
int32_t COdbcStatement::Close() {
  m_cursorOpen = false;
  if (m_handle == nullptr) return 0;
  SQLRETURN rc = SQLCloseCursor(static_cast<SQLHSTMT>(m_handle));
  if (!OdbcOk(rc)) return OdbcFailure(rc);
  SQLFreeHandle(SQL_HANDLE_STMT, static_cast<SQLHSTMT>(m_handle));
  m_handle = nullptr;
  return 0;
}

// m_login can hold a password, so it is wiped before the object's memory is released.
COdbcConnection::~COdbcConnection() {
  Disconnect();
  m_statement.Close();
  zy::SecureWipe(m_login, sizeof m_login);
}

int32_t COdbcConnection::Connect(const char* server, const char* database, const char* user, const char* password) {
  try {
    SQLHENV environment = nullptr;
    SQLRETURN rc = g_environment.Get(environment);
    if (!OdbcOk(rc)) return OdbcFailure(rc);

    const chw::OdbcSettings settings = chw::ReadOdbcSettings();
    std::string host = server != nullptr ? server : "";
    if (host.empty() || strcasecmp(host.c_str(), "localhost") == 0 || host == ".") host = settings.localServer;
    if (database == nullptr) return kNotImpl;
    std::snprintf(m_server, sizeof m_server, "%s", host.c_str());
    std::snprintf(m_database, sizeof m_database, "%s", database);

    std::string target = "DRIVER={" + settings.driver + "};SERVER=" + m_server + ";";
    if (settings.port != 0) target += "Port=" + std::to_string(settings.port) + ";";
    target += std::string("Database=") + m_database + ";";
    const std::string trusted = target + "Trusted_Connection=yes;";
    // The buffers hold 228 characters and the NUL, so the length is checked before the copy.
    if (trusted.size() > kOdbcMaxConnectionText) return kInvalidArg;
    std::memcpy(m_trusted, trusted.c_str(), trusted.size() + 1);

    // Set only when the caller gave neither name nor password and no stored login could be loaded.
    // A caller's rejected login is therefore not retried as a trusted connection.
    bool trustedArmed = false;
    zy::SecretText login;
    auto buildLogin = [&](const char* u, const char* p) -> bool {
      login.clear();
      Append(login, target + "UID=");
      AppendBraced(login, u);
      Append(login, ";PWD=");
      AppendBraced(login, p);
      Append(login, ";");
      return login.size() <= kOdbcMaxConnectionText;
    };
    if (user != nullptr && password != nullptr) {
      if (!buildLogin(user, password)) return kInvalidArg;
    } else if (user == nullptr && password == nullptr) {
      zy::SecretText storedUser(128), storedPassword(128);
      if (chw::LoadDbCredentialsAnsi(storedUser.data(), storedPassword.data()) >= 0) {
        if (!buildLogin(storedUser.data(), storedPassword.data())) return kInvalidArg;
      } else {
        trustedArmed = true;
      }
    }
    std::memcpy(m_login, login.c_str(), login.size() + 1);

    rc = SQLAllocHandle(SQL_HANDLE_DBC, environment, &m_connection);
    if (OdbcOk(rc)) {
      // Limits the login to five seconds; it has to be set before the driver connects.
      rc = SQLSetConnectAttr(m_connection, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), SQL_IS_UINTEGER);
    } else {
      m_connection = nullptr;
    }
    if (OdbcOk(rc)) {
      rc = SQLDriverConnect(m_connection, nullptr, reinterpret_cast<SQLCHAR*>(m_login),
                            static_cast<SQLSMALLINT>(std::strlen(m_login)), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    }
    // The second attempt reuses the same connection handle. In this case `login` was left empty,
    // so the first attempt carried no login of its own.
    if (!OdbcOk(rc) && trustedArmed && m_connection != nullptr) {
      rc = SQLDriverConnect(m_connection, nullptr, reinterpret_cast<SQLCHAR*>(m_trusted),
                            static_cast<SQLSMALLINT>(std::strlen(m_trusted)), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    }
    // Success returns the ODBC code itself, so SQL_SUCCESS_WITH_INFO stays visible as 1.
    return OdbcOk(rc) ? rc : OdbcFailure(rc);
  } catch (...) {
    std::printf("ODBC Exception!!!\n");
    return kFail;
  }
}

// ODBC wants the session ended before its handle is freed. Clearing m_connection lets the
// destructor call this again after an explicit Disconnect.
int32_t COdbcConnection::Disconnect() {
  try {
    m_statement.Close();
    if (m_connection != nullptr) {
      SQLDisconnect(m_connection);
      SQLFreeHandle(SQL_HANDLE_DBC, m_connection);
      m_connection = nullptr;
    }
    return 0;
  } catch (...) {
    std::printf("ODBC Exception!!!\n");
    return kFail;
  }
}
