// The values of one IN list, bound to a statement as one table: the table-valued function
// zy_list(?N) that the provider registers on each connection reads them (tsql_translate.h says how a
// list is written with it). However long the list, its statement has one text and one parameter, is
// prepared once, and holds no expression that grows with the list.
//
// Rows (zy_lo, zy_hi, zy_value): each text value, without its trailing blanks (which the server's
// equality ignores), gives one row for each of its case forms (text_fold.h): the form, where the
// range of the NOCASE index that holds it ends (the form followed by "!", so that the range holds the
// form followed by blanks, or by byte 0xFF for the forms of a value's beginning past
// fold::kMaxCaseForms), and the value itself, which the statement compares each row of the range with.
// A value that is not text gives one row: itself, the end of the range that holds exactly it among
// its kind (a number one up, bytes followed by a zero byte), itself. A NULL gives a row of NULLs.
//
// zy_list(?N, probe) gives only the rows that can match the probe: for a text probe those of values
// equal to it by the folding collation once both lose their trailing blanks, and those of values
// that are not text (which compare by the column's affinity); for any other probe every row. A
// statement that cannot seek the column's index looks each row up by its probe instead of reading
// the whole list for it.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <vector>

#include "platform/ado/internal/sqlite_values.h"

namespace zy::ado::sqlite {

// The list of `values` as zy_list reads it, bound as a SqlValue of type kValueList.
SqlValue ValueListOf(std::vector<SqlValue> values);

// Registers zy_list on a connection.
void RegisterValueLists(sqlite3* db);

// The pointer type the list is bound as (sqlite3_bind_pointer).
inline constexpr char kValueListPointer[] = "zy_value_list";

}  // namespace zy::ado::sqlite
