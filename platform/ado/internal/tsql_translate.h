// Turns one T-SQL statement into the SQLite dialect. Works on tokens, never on raw text:
//   Db.dbo.name / Db..name   -> name (connected database) or "Db".name (another database of the
//                               instance, attached on first use)
//   dbo.name, [name]          -> name, "name"
//   N'text'                   -> 'text'; in statements that read or change rows every string
//                               literal and every parameter gets COLLATE NOCASE, so comparisons
//                               ignore case as the server's default collation does; so does
//                               a column left of IN or BETWEEN (NOT IN, NOT BETWEEN alike). A
//                               literal holding text beyond ASCII gets COLLATE ZYFOLD instead, and
//                               so does a parameter whose value does in that execution (see folds)
//   col = 'text', col = ?, col = @v in a condition (after WHERE, AND, OR, NOT, ON or "(")
//                             -> equal as the server compares texts: case folded (ZYFOLD), trailing
//                               blanks of either side ignored; seeks of the NOCASE index for each
//                               case form of the value (text_fold.h): the form, and the few rows
//                               past it that add blanks; or of its beginning's range past
//                               kMaxCaseForms forms; a value that is not text
//                               compares as it is (see equalities)
//   col <> value, col != value of a literal or parameter in a condition
//                             -> NOT (col = value), as above
//   col IN (v, ...) / col NOT IN (v, ...) of literals and parameters in a condition
//                             -> [NOT] (col COLLATE NOCASE IN (SELECT k.c FROM zy_list(?N) CROSS JOIN
//                               src k WHERE <k.c matches a row>)): the values bound as one table
//                               (sqlite_list.h), joined with the table or view `src` the column
//                               belongs to (`c` its name there), so that SQLite seeks the column's
//                               NOCASE index for the range of each case form of each value and then
//                               seeks the rows whose column holds a value found; each value compares
//                               as in "col = v" (a row matches when its column lies in a row's range
//                               and equals the row's value by ZYFOLD, with or without its trailing
//                               blanks). One text and one parameter whatever the list's length and
//                               values: it is prepared once, and nothing in it grows with the list. A
//                               NULL in the list makes a miss unknown, as the server's IN does. Where
//                               the statement does not name the column's table plainly (a join of
//                               several with the column unqualified, a derived table, a column of
//                               an outer statement), or no index of it serves the ranges (see
//                               TranslateContext::seeks), each row looks itself up in the list
//                               instead: zy_list(?N, col)
//   select x 'Alias'          -> select x "Alias"
//   TOP n / TOP (n)           -> LIMIT n at the end of that SELECT
//   ISNULL(a, b)              -> ifnull(a, b)
//   SUBSTRING(x, start, n)    -> substr(x, start, n)
//   '...' + x, x + '...'      -> '...' || x (a "+" beside a string literal joins texts)
//   @@IDENTITY, @@ROWCOUNT    -> last_insert_rowid(), changes()
//   varchar(max)              -> varchar
//   0x1F                      -> X'1F'
//   ?                         -> ?N (the N-th positional parameter)
//   @name                     -> ?N bound to the variable (or named parameter) "name"
//   col = ? / col = (?)       -> (col = ?M OR <col = ?N as above>) in a condition, ?M bound to the
//                               GUID text of a 16-byte value (else NULL): the server converts binary
//                               to uniqueidentifier where it meets one, and a binary column still
//                               compares byte for byte
//   CAST(x AS uniqueidentifier)               -> zy_guid(x), the braced upper-case text
//   CAST(CAST(x AS uniqueidentifier) AS nvarchar(n)) (or varchar, nchar, char)
//                                             -> zy_guid_text(x), 36 characters, no braces
// GETDATE(), GETUTCDATE(), LEN(), DATALENGTH(), NEWID(), SCOPE_IDENTITY() are SQL functions
// the provider registers on each connection.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/internal/text_fold.h"
#include "platform/ado/internal/tsql_lexer.h"

namespace zy::ado::tsql {

// A value of an IN list: a literal text, a positional parameter or a variable.
struct ListItem {
  enum Kind { kLiteral, kPositional, kVariable } kind = kLiteral;
  int position = 0;   // kPositional, 0-based
  std::string text;   // kLiteral: the text; kVariable: the name, lower case, without "@"
};

struct Binding {
  bool positional = false;  // a positional parameter (for a list: none of its values is a variable)
  int position = 0;      // 0-based, positional
  std::string variable;  // lower case, without "@"
  // The GUID text of the positional value when it is 16 bytes, else NULL (a text value itself where
  // the alternative is not droppable).
  bool guidTextOf = false;
  // A GUID-text alternative whose condition only decides whether a row passes (see drops).
  bool droppable = false;
  // A text value without its trailing blanks (the value of an equality, see equalities).
  bool trimmed = false;
  // An IN list's values, bound as one table (sqlite_list.h): not empty for such a binding.
  std::vector<ListItem> list = {};
};

// A droppable alternative: its binding (0-based) and its text in Translated::sql.
struct Drop {
  size_t binding = 0;
  size_t begin = 0, end = 0;
};

// The collation that folds case beyond ASCII (sqlite_functions.h). It has as many characters as
// NOCASE, so that an execution switches one for the other in place.
inline constexpr char kFoldCollation[] = "ZYFOLD";

// A COLLATE NOCASE whose comparison an execution makes with kFoldCollation when the value of any
// binding (0-based) in [first, first + count) is text beyond ASCII. `at`: where NOCASE begins in
// Translated::sql.
struct FoldSite {
  size_t at = 0;
  size_t first = 0, count = 0;
};

// "col = value" for a value bound to `binding` (0-based), written as the seek of its one case form,
// between [begin, end) of Translated::sql. An execution writes it for the value it binds: the seeks
// of its case forms when the text has more than one (a letter beyond ASCII, or an ASCII one with
// mates beyond it, as "i" and "s"), of its beginning's past fold::kMaxCaseForms, never a scan;
// "col = ?N" when it is not text.
struct EqualitySite {
  size_t begin = 0, end = 0;
  std::string column;
  size_t binding = 0;
};

struct TranslateContext {
  std::string currentDatabase;
  // Gives the schema name under which another database of the instance is attached.
  std::function<std::string(const std::string& database)> attach;
  // Checks that a variable exists (throws otherwise).
  std::function<void(const std::string& lowerName)> checkVariable;
  // Whether `column` of the table or view `source` (both in SQLite's terms) is there and sought
  // through an index when a range of it is asked for: an IN list on it then seeks it, else each row
  // looks itself up in the list. Absent: it is.
  std::function<bool(const std::string& source, const std::string& column)> seeks;
};

struct Translated {
  std::string sql;
  std::vector<Binding> bindings;  // ?1 .. ?N in order
  // The alternatives that may be left out of `sql` in an execution that binds them NULL: the same
  // rows, from one index lookup instead of two (or of an IN list in an ephemeral table).
  std::vector<Drop> drops;
  // Comparisons that take the folding collation when a value bound to them is beyond ASCII: an
  // index ordered by NOCASE still serves every lookup of an ASCII value.
  std::vector<FoldSite> folds;
  std::vector<EqualitySite> equalities;
};

// `sql` without the droppable alternatives for which `dropped` is true; their numbers stay unused.
std::string TextWithout(const Translated& tr, const std::function<bool(size_t binding)>& dropped);

// A binding's value in one execution: its text, or null when it is not text.
using TextOf = std::function<const std::string*(size_t binding)>;

// The text one execution runs: `sql` with the fold sites of which a binding is text beyond ASCII
// comparing by kFoldCollation, each equality written for its value, and without the alternatives
// `dropped` leaves out. The values it binds past the translation's own (the case forms) are
// appended to `extra`, as ?N+1, ?N+2, ... for N bindings.
std::string TextFor(const Translated& tr, const TextOf& textOf, const std::function<bool(size_t binding)>& dropped,
                    std::vector<std::string>& extra);

// Whether UTF-8 text holds a character beyond ASCII.
bool BeyondAscii(std::string_view text);

// Whether an equality of this text seeks as translated: NOCASE tells none of its forms apart.
bool OneCaseForm(std::string_view text);

// Text without its trailing blanks, which the server's equality ignores.
std::string_view WithoutTrailingBlanks(std::string_view text);

// `tokens` holds no Space tokens. `collate` adds COLLATE NOCASE to literals and parameters.
Translated Translate(std::span<const Token> tokens, const TranslateContext& ctx, bool collate);

// The significant tokens of a text (Space tokens dropped).
std::vector<Token> Significant(std::vector<Token> tokens);

}  // namespace zy::ado::tsql
