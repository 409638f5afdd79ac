// The embedded provider: the server's databases as SQLite files of a local instance folder
// (machine.h), the T-SQL the system sends translated on the way (tsql_translate.h), values typed
// as sqlite_values.h describes, stored procedures kept in the database (sqlite_procs.h).
#pragma once

#include <memory>

#include "platform/ado/provider.h"

namespace zy::ado {

// Opens a session for the connection text's server, database and login. Fails with:
//   E_INVALIDARG      no server or no database in the text
//   native 17         a remote server, or an instance that does not exist
//   native 18456      a wrong login (or a Windows login that may not read the instance)
//   native 4060       a database that does not exist (never created on open)
std::unique_ptr<Session> OpenSqliteSession(const ConnectionProperties& props);

}  // namespace zy::ado
