// CZyDbHelper: one connection to a database of the SQL Server stand-in (platform/ado), by default the
// server's directory database as the registry names it, and the commands, parameters, queries and
// stored procedures that run on it.
//
// Promises:
//   - One object, one connection, one thread. There is no lock and no pool here (the platform pools
//     the sessions of closed connections). Every operation connects on first use.
//   - The login is the one the caller gives, else the credential store's ("WyEncrypt", loaded by name
//     from this module's folder), else the login of the process. A failed database login is a
//     failure: the process login is never tried in its place.
//   - Every value in the connection text is quoted where it would otherwise end or add an attribute
//     (";", "=", "{", "}", blanks at an end, a leading quote), and a name that does not fit its field
//     is refused with an entry in the error list, never cut to another name.
//   - The password lives only in Connect's own buffers and in the connection text handed to the
//     provider; both are wiped before Connect returns. Nothing here logs.
//   - An open or execute that timed out or lost a deadlock is tried again, at most 3 tries in all,
//     with a short pause between them.
//   - Operations return an HRESULT and catch what the client raises; GetFieldValue and the readers of
//     the error list let the client's ComError pass.
#pragma once

#include <memory>

#include "common/qevariant.h"
#include "platform/ado/ado.h"
#include "platform/base/hresult.h"
#include "platform/base/oleauto.h"

// The holder of one record set that callers hand to ExecuteQuery, walk and let go.
class ZyRecordsetPtr : public std::shared_ptr<zy::ado::Recordset> {
 public:
  ZyRecordsetPtr() = default;
  ZyRecordsetPtr(std::shared_ptr<zy::ado::Recordset> rs) : std::shared_ptr<zy::ado::Recordset>(std::move(rs)) {}
  ZyRecordsetPtr(const ZyRecordsetPtr&) = default;
  ZyRecordsetPtr& operator=(const ZyRecordsetPtr&) = default;
  virtual ~ZyRecordsetPtr() = default;
};

class CZyDbHelper {
 public:
  // Fixed values of the directory database's location.
  static constexpr const WCHAR* kProductKey = u"Software\\Quorvel Systems\\Quorvel Orvane";
  static constexpr const WCHAR* kServerValue = u"DirectoryDatabaseServer";
  static constexpr const WCHAR* kDatabaseValue = u"DirectoryDatabaseName";
  static constexpr const WCHAR* kInstanceName = u"quorvelorvane";
  static constexpr const WCHAR* kLocalServer = u"(local)";
  static constexpr const WCHAR* kDefaultDatabase = u"OrvaneDirDb";
  static constexpr size_t kServerChars = 128;   // the data source with its instance
  static constexpr size_t kDatabaseChars = 20;
  static constexpr size_t kConnectionTextChars = 277;
  static constexpr int kTries = 3;

  CZyDbHelper();
  CZyDbHelper(const CZyDbHelper&) = delete;
  CZyDbHelper& operator=(const CZyDbHelper&) = delete;
  virtual ~CZyDbHelper();

  // Each argument may be NULL: the server and database then come from the registry (and their
  // defaults), the login from the credential store or the process. E_UNEXPECTED when connected.
  HRESULT Connect(const WCHAR* server = nullptr, const WCHAR* database = nullptr, const WCHAR* user = nullptr,
                  const WCHAR* password = nullptr);
  HRESULT Disconnect();

  // The connection's error list. GetError copies the entry; E_UNEXPECTED without a connection,
  // E_INVALIDARG outside the list.
  LONG GetErrorCount();
  HRESULT GetError(LONG index, zy::ado::Error* error);
  HRESULT ClearErrors();
  LONG GetFirstNativeError();
  // The list as one code: the first failing entry's, 0x8CCC0000 | native for E_FAIL with a native
  // number, E_FAIL for E_FAIL without one; else the last entry's Number, 0 for an empty list.
  HRESULT GetProviderError();

  // Commands and parameters. The collection, once fetched, starts with "Return" (the procedure's
  // return value); parameters with a name are matched by name, the others fill "?" in order.
  HRESULT CreateCommand();
  HRESULT PrepareCommand(bool namedParameters);
  HRESULT AddParameter(VARIANT* value, LONG size, const WCHAR* name, zy::ado::DataTypeEnum type,
                       zy::ado::ParameterDirectionEnum direction);
  HRESULT AddVariantParameter(VARIANT* value, const WCHAR* name);
  HRESULT AddStringParameter(const WCHAR* value, const WCHAR* name);
  HRESULT AddNullParameter(zy::ado::DataTypeEnum type, const WCHAR* name);
  HRESULT AddLongParameter(LONG value, const WCHAR* name);
  HRESULT ClearParameters();

  // A client-side, forward-only, read-only record set with a cache of 50 rows.
  static HRESULT CreateRecordset(ZyRecordsetPtr& holder);

  // Runs a text into the holder (keyset when a count is wanted). A statement that gives no rows
  // succeeds with the holder's record set closed and a count of 0.
  HRESULT ExecuteQuery(const WCHAR* sqlText, ZyRecordsetPtr& holder, zy::ado::ComError& error,
                       LONG* recordCount = nullptr);
  HRESULT ExecuteQuery(const WCHAR* sqlText, ZyRecordsetPtr& holder, LONG* recordCount = nullptr);
  // Runs a procedure without rows; its return value is then GetReturnValue().
  HRESULT ExecuteStoredProc(const WCHAR* procedureName, zy::ado::ComError& error);
  HRESULT ExecuteStoredProc(const WCHAR* procedureName);
  // Runs a procedure that gives rows (only deadlocks are tried again).
  HRESULT ExecuteStoredProcQuery(const WCHAR* procedureName, ZyRecordsetPtr& holder, zy::ado::ComError& error,
                                 LONG* keysetWanted);

  // The last procedure's return value; -1 before one ran.
  LONG GetReturnValue() const { return returnValue_; }
  // The command's parameters, for output values by "@" name; NULL until fetched.
  zy::ado::Parameters* GetParameters() const { return parameters_; }
  const std::shared_ptr<zy::ado::Command>& GetCommand() const { return command_; }
  const std::shared_ptr<zy::ado::Connection>& GetConnection() const { return connection_; }
  // The data source (with its instance) and database of the last Connect.
  const WCHAR* GetServerName() const { return serverName_; }
  const WCHAR* GetDatabaseName() const { return databaseName_; }

 private:
  HRESULT AppendParameter(const VARIANT* value, LONG size, const WCHAR* name, zy::ado::DataTypeEnum type,
                          zy::ado::ParameterDirectionEnum direction);
  HRESULT ResolveNames(const WCHAR* server, const WCHAR* database);
  HRESULT Refuse(HRESULT hr, std::u16string description);
  HRESULT OpenConnection(const WCHAR* text, bool databaseLogin);
  // Runs `attempt` under the retry rule; the last failure is rethrown.
  template <class Attempt>
  void WithRetries(bool retryTimeout, Attempt&& attempt);
  bool IsRetryable(HRESULT hr, bool retryTimeout);
  void EnsureReturnParameter();
  void TakeReturnValue();
  // The steps of every execute around `attempt` (run under the retry rule, giving the result);
  // `after` reads what the caller wants of a success. A holder, when given, is made when empty.
  template <class Attempt, class After>
  HRESULT Run(const WCHAR* text, zy::ado::CommandTypeEnum type, ZyRecordsetPtr* holder, zy::ado::ComError& error,
              bool retryTimeout, Attempt&& attempt, After&& after);
  HRESULT OpenRows(const WCHAR* text, zy::ado::CommandTypeEnum type, ZyRecordsetPtr& holder,
                   zy::ado::ComError& error, bool countWanted, LONG* recordCount, bool retryTimeout);

  LONG returnValue_ = -1;
  std::shared_ptr<zy::ado::Connection> connection_;
  std::shared_ptr<zy::ado::Command> command_;
  zy::ado::Parameters* parameters_ = nullptr;  // the command's, once fetched
  WCHAR serverName_[kServerChars + 1] = {};
  WCHAR databaseName_[kDatabaseChars + 1] = {};
};

// The named column's value in the record set's current row. Throws zy::ado::ComError: E_POINTER
// for an empty holder or column name, the client's code for a column the record set lacks.
CQeVariant GetFieldValue(const ZyRecordsetPtr& recordset, const WCHAR* columnName);

// The credential store's database login into two buffers of 128 characters: the result of its
// GetDbCredentials, or the loading error (HRESULT of ERROR_MOD_NOT_FOUND, ERROR_PROC_NOT_FOUND).
HRESULT LoadDbCredentials(WCHAR* user, WCHAR* password);
