// The provider interface: what a data source behind the client implements. A provider is
// registered under one or more names ("Provider=" of a connection text, or the "Driver=" name
// of an ODBC text); the client opens a session through it and reads rows as VARIANTs.
// Failures are thrown as ComError (comerror.h); the client copies them into its Errors list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/api.h"
#include "platform/ado/adodef.h"
#include "platform/ado/comerror.h"
#include "platform/ado/connstr.h"
#include "platform/base/oleauto.h"

namespace zy::ado {

struct ZY_PLATFORM_API ColumnInfo {
  std::u16string name;
  DataTypeEnum type = adVarWChar;  // the ADO type of the column's values
  std::string declaredType;        // the source's own type name, lower case ("nvarchar(50)"), may be empty
  LONG definedSize = 0;            // characters or bytes; 0 when unknown
};

// One result set, read forwards. Columns are known before the first row. Next clears the
// VARIANTs `row` holds (VariantClear), resizes it to one per column, fills them, and returns
// false after the last row; `row` belongs to the caller. Failures are thrown as ComError. A value
// the column's type cannot hold is handed over as VT_ERROR holding the conversion's failure; the
// client raises it when that field is read, so the rest of the row stays readable.
// Rows a provider keeps in a compact form of its own, for cursors that read every row at open:
// a value becomes a VARIANT only when the client reads it.
class ZY_PLATFORM_API RowStore {
 public:
  virtual ~RowStore() = default;
  virtual size_t Count() const = 0;
  // The value of `row` (0-based) and `column` as Next gives it; `out` is overwritten without
  // being cleared.
  virtual void Read(size_t row, size_t column, VARIANT* out) const = 0;
};

class ZY_PLATFORM_API RowSource {
 public:
  virtual ~RowSource() = default;
  virtual const std::vector<ColumnInfo>& Columns() const = 0;
  // The same descriptions held for sharing, when the provider keeps them beyond this source (they
  // never change once made); nullptr when the client must copy them.
  virtual std::shared_ptr<const std::vector<ColumnInfo>> SharedColumns() const { return nullptr; }
  virtual bool Next(std::vector<VARIANT>& row) = 0;
  // Reads the rows that are left into a store; nullptr when the provider keeps none (the client
  // then reads them with Next). Next gives no row afterwards.
  virtual std::unique_ptr<RowStore> ReadRest() { return nullptr; }
  // For keyset cursors read as they move. CanRewind: the rows can be read again from the first
  // without running the command again (a single query). Rewind starts them again; CountRows gives
  // the number of rows of the whole result as this read sees them (counted in the same snapshot
  // while rows are left), -1 when unknown.
  virtual bool CanRewind() const { return false; }
  virtual void Rewind() {}
  virtual LONG CountRows() { return -1; }
};

// The outcome of one execution: its result sets in order. NextRowSource runs the statements
// that give no rows on the way and returns nullptr when no result set is left.
class ZY_PLATFORM_API Results {
 public:
  virtual ~Results() = default;
  virtual std::unique_ptr<RowSource> NextRowSource() = 0;
  virtual LONG RecordsAffected() const = 0;  // -1 when not known
};

// A parameter as the client hands it over; `value` belongs to the client's Parameter and is
// written back by the provider for output, input-output and return-value parameters.
struct ZY_PLATFORM_API BoundParameter {
  std::u16string name;  // with or without the leading "@"; may be empty
  DataTypeEnum type = adVariant;
  ParameterDirectionEnum direction = adParamInput;
  LONG size = -1;
  VARIANT* value = nullptr;
};

struct ZY_PLATFORM_API ExecOptions {
  LONG timeoutSeconds = 30;  // 0 waits without limit
  bool namedParameters = false;
};

class ZY_PLATFORM_API Session {
 public:
  Session();
  virtual ~Session() = default;
  // A number no other session of the process had: tells sessions apart where an address could
  // be a freed one's, reused.
  uint64_t generation() const { return generation_; }
  // Runs a statement text; "?" markers take the parameters in order, "@Name" by name.
  virtual std::unique_ptr<Results> Execute(std::u16string_view sql, std::span<BoundParameter> params,
                                           const ExecOptions& options) = 0;
  // Runs a stored procedure; output parameters and the return value are written back before
  // the call returns. Parameters are matched by name when options.namedParameters, else in order
  // (a return-value parameter anywhere in the list takes the return value).
  virtual std::unique_ptr<Results> CallProcedure(std::u16string_view name, std::span<BoundParameter> params,
                                                 const ExecOptions& options) = 0;
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual void Close() = 0;

  // Pooling (session_pool.h). Reset undoes what a closed connection left (an open transaction,
  // temporary state) and returns true when the session may serve another connection; false
  // (the default) closes it. StillCurrent is asked before an idle session serves again: false
  // when it may no longer (its database file was replaced).
  virtual bool Reset() { return false; }
  virtual bool StillCurrent() { return true; }

 private:
  const uint64_t generation_;
};

using ProviderFactory = std::function<std::unique_ptr<Session>(const ConnectionProperties&)>;

// Registers a provider under a name compared without regard to case; a name ending in "*"
// matches every name that starts with the rest. A later registration of the same name wins.
ZY_PLATFORM_API void RegisterProvider(std::u16string_view name, ProviderFactory factory);

// The provider named by a connection text: "Provider=" unless it is the ODBC bridge (MSDASQL),
// else "Driver=". Throws ComError(adErrProviderNotFound) for an unknown name.
ZY_PLATFORM_API ProviderFactory FindProvider(const ConnectionProperties& props);

}  // namespace zy::ado
