// The Jet database as a provider of the ADO-shaped client: a connection text
// "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=<file>" opens the file through the engine (the
// same store as a DAO handle on it in this process), and takes the statements a program sends
// to a table of it:
//   SELECT * | col, ... FROM table
//   INSERT INTO table [(col, ...)] VALUES (value, ...)   values: ?, @name, 'text', numbers, NULL
//   DELETE FROM table
#pragma once

#include "platform/base/api.h"

namespace zy::jet {

// Registers the provider under "Microsoft.Jet.OLEDB.4.0" (and "Microsoft.Jet.OLEDB.*"). Call once
// at start-up, before the first connection opens.
ZY_PLATFORM_API void RegisterJetOleDbProvider();

}  // namespace zy::jet
