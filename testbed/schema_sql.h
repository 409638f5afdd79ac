// The directory database's tables and views (testbed/schema/directory.sql) and its stored
// procedures (testbed/procedures/), as compiled in.
#pragma once

namespace zy::testbed {
extern const char* const kDirectorySchemaSql;

// The stored procedures of testbed/procedures/, as compiled in: name and definition text, ended by
// an entry of NULLs.
struct StoredProcedureText {
  const char* name;
  const char* definition;
};
extern const StoredProcedureText kStoredProcedures[];

// The message store's databases (testbed/schema/mailstore.sql, testbed/store_procedures/).
extern const char* const kMailStoreSchemaSql;
extern const StoredProcedureText kStoreProcedures[];

// The performance counters' English texts (diagnostics/QeLogMgrSvrRes.res), which the server's
// installation keeps under its install folder for the libraries to read at start.
extern const char* const kPerfCounterTexts;
}
