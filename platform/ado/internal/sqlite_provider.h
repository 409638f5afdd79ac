// The embedded provider: the server's databases as SQLite files of a local instance folder
// (machine.h), the T-SQL the system sends translated on the way (tsql_translate.h), values typed
// as sqlite_values.h describes, stored procedures kept in the database (sqlite_procs.h).
//
// One collation for every writer of a file. Text columns and their indexes are declared COLLATE
// NOCASE, and NOCASE is SQLite's own on the provider's connections as on any other (the testbed's,
// an administrator's sqlite3): ASCII letters folded to lower case, every other byte as it is. So
// an index is ordered by one rule whoever wrote its rows, and searched by that rule: a key with
// "_ ^ [ \ ] `" (between 'Z' and 'a') or beyond ASCII finds its own row and no neighbour, and
// PRAGMA integrity_check stays clean. What the server's collation folds beyond that (case pairs
// beyond ASCII, "ı" with "i") the provider folds only in a statement's comparisons, by ZYFOLD
// (text_fold.h): an equality (and an IN list of values) still seeks the NOCASE index, once for each
// case form of its value; other comparisons of a value beyond ASCII scan. A file written by an older provider, whose NOCASE
// folded to upper case, is put right by "REINDEX NOCASE" from any of them.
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
