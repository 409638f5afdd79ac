// What the embedded provider adds to each SQLite connection:
//   - ZYFOLD, a collation that folds case beyond ASCII (text_fold.h), as the server's default
//     collation compares; accents stay significant. It agrees with NOCASE on every two texts
//     without "ı" or "ſ" of which one is ASCII. NOCASE stays SQLite's own (see sqlite_provider.h);
//   - like(pattern, text [, escape]) with T-SQL's rules: % _ [abc] [a-z] [^abc], no case;
//   - getdate(), getutcdate() as "YYYY-MM-DD HH:MM:SS.fff" text (local time, UTC);
//   - len(x): characters without trailing blanks; newid(): a braced upper-case GUID text;
//   - scope_identity(): the last inserted row id;
//   - dateadd, datediff, datepart, hashbytes (sqlite_functions_dates.cpp).
#pragma once

#include <sqlite3.h>

namespace zy::ado::sqlite {

void RegisterFunctions(sqlite3* db);
void RegisterDateAndHashFunctions(sqlite3* db);

}  // namespace zy::ado::sqlite
