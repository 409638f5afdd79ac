// ADO-shaped client: the connection and its error list.
//
// Error convention: every call that fails throws ComError (comerror.h) with the HRESULT and the
// provider's description, as the COM error exception does for the system's ADO callers; the
// connection's Errors collection holds the same failure (Number E_FAIL with NativeError for an
// error the server numbers, else Number = the HRESULT). Server errors are raised as
// 0x8CCC0000 | native number (a procedure raising 50004 gives 0x8CCCC354); the statement
// time-out, busy and locked databases as DB_E_ABORTLIMITREACHED (0x80040E31).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/api.h"
#include "platform/ado/adodef.h"
#include "platform/ado/comerror.h"
#include "platform/ado/provider.h"

namespace zy::ado {

class Recordset;

constexpr HRESULT adErrInvalidConnection = ZY_HR(0x800A0E7D);  // 3709

class ZY_PLATFORM_API Errors {
 public:
  LONG Count() const { return static_cast<LONG>(list_.size()); }
  const Error& Item(LONG index) const;  // throws adErrItemNotFound outside 0..Count-1
  void Clear() { list_.clear(); }
  void Add(const ComError& e, const std::u16string& source);

 private:
  std::vector<Error> list_;
};

class ZY_PLATFORM_API Connection : public std::enable_shared_from_this<Connection> {
 public:
  static std::shared_ptr<Connection> Create();
  ~Connection();

  std::u16string ConnectionString;
  LONG ConnectionTimeout = 15;  // seconds, unless the text gives "Connect Timeout"
  LONG CommandTimeout = 30;     // seconds; 0 waits without limit
  CursorLocationEnum CursorLocation = adUseServer;

  // Opens with `connectionString` (or ConnectionString when empty); a non-empty user or
  // password overrides the text's. A session that a closed connection left with the same text,
  // login and time-outs is taken from the pool (session_pool.h) instead of opening a new one;
  // Close and the destructor hand the session back.
  void Open(std::u16string_view connectionString = {}, std::u16string_view userId = {},
            std::u16string_view password = {}, LONG options = adConnectUnspecified);
  void Close();
  ObjectStateEnum State() const { return session_ ? adStateOpen : adStateClosed; }

  // Runs a text (or a table, or a procedure without parameters, by `options`). Returns a
  // forward-only recordset, closed when the text gives no rows; nullptr with adExecuteNoRecords.
  std::shared_ptr<Recordset> Execute(std::u16string_view commandText, LONG* recordsAffected = nullptr,
                                     LONG options = adOptionUnspecified);

  LONG BeginTrans();  // the new nesting level
  void CommitTrans();
  void RollbackTrans();

  ado::Errors& Errors() { return errors_; }

  // For the client's own objects: the open session (throws adErrInvalidConnection when
  // closed), and the error hand-off that records a failure before it is rethrown.
  Session& session();
  [[noreturn]] void Fail(const ComError& e);

 private:
  Connection() = default;
  std::unique_ptr<Session> session_;
  std::string poolKey_;
  std::u16string source_;
  ado::Errors errors_;
  LONG depth_ = 0;
};

}  // namespace zy::ado
