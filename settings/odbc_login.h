// The service side's trial login: an ODBC connection to the dynamic database with the login of a
// start request, opened and closed within the handling of that request, no statement run on it.
//
// The connection text names the driver of the installation (setting "OdbcDriver", "SQL Server" by
// default) and the local instance for an empty server, "localhost" or "." (setting
// "OdbcLocalServer", with "OdbcPort" when set). A user name or password that holds ";", a brace, "="
// or blanks at its ends is written as a braced value with every closing brace doubled, so no
// character of it can end the value or add an attribute.
//
// Results: the ODBC success codes 0 and 1; 0x80DB0000 OR the low 16 bits of a failing ODBC result;
// E_NOTIMPL for no database; E_INVALIDARG for a connection text above 228 characters; E_FAIL
// after an exception.
//
// This header and odbc_login.cpp use no platform types: the ODBC headers define their own WCHAR,
// DWORD and ULONG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/chw_heap.h"

constexpr size_t kOdbcMaxConnectionText = 228;

namespace chw {

struct OdbcSettings {
  std::string driver = "SQL Server";                   // "OdbcDriver"
  std::string localServer = "(local)\\QuorvelOrvane";  // "OdbcLocalServer": what "localhost" means
  uint32_t port = 0;                                   // "OdbcPort": 0 leaves the driver's default
};
OdbcSettings ReadOdbcSettings();

}  // namespace chw

class COdbcStatement {
 public:
  // 0x80DB0000 OR the ODBC result when the cursor does not close.
  int32_t Close();
  void* m_handle = nullptr;  // SQLHSTMT
  bool m_cursorOpen = false;
};

class COdbcConnection : public chw::HeapObject {
 public:
  COdbcConnection() = default;
  COdbcConnection(const COdbcConnection&) = delete;
  COdbcConnection& operator=(const COdbcConnection&) = delete;
  ~COdbcConnection();

  int32_t Connect(const char* server, const char* database, const char* user, const char* password);
  int32_t Disconnect();

  // The two texts the last Connect built (for tests; the login text holds the password).
  const char* TrustedText() const { return m_trusted; }
  const char* LoginText() const { return m_login; }

 private:
  void* m_connection = nullptr;  // SQLHDBC
  char m_server[80] = {};
  char m_database[21] = {};
  COdbcStatement m_statement;
  char m_trusted[kOdbcMaxConnectionText + 1] = {};
  char m_login[kOdbcMaxConnectionText + 1] = {};
};

// The process-wide environment (SQLHENV), made by the first Connect; for tests.
void* OdbcEnvironmentHandle();
