// How the provider folds case beyond ASCII (the comparison ZYFOLD, sqlite_functions.h), and the
// case forms through which a lookup still seeks an index ordered by SQLite's NOCASE.
//   - ASCII letters fold to lower case, as NOCASE folds them; every other ASCII byte is itself.
//   - A character beyond ASCII folds to its simple upper-case mapping, lower-cased again when that
//     is an ASCII letter: "ı" and "ſ" fold as "i" and "s" do, whichever side is the value asked for.
//   - A byte that is not part of well-formed UTF-8 (overlong forms and values past U+10FFFF
//     included) stands for itself alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zy::ado::fold {

// The next character of UTF-8 text, and past it; a malformed byte gives a value past U+10FFFF of
// its own (one byte consumed).
char32_t NextPoint(const unsigned char*& p, const unsigned char* e);

char32_t Fold(char32_t c);

// The comparison ZYFOLD, as sqlite3_create_collation_v2 takes it.
int Compare(void*, int n1, const void* a, int n2, const void* b);

// The text's characters folded: two texts have one key exactly when Compare takes them as equal.
std::u32string Key(std::string_view text);

// A lookup seeks the NOCASE index once for each case form of its value, at most this many: past
// them, once for each form of the value's longest beginning that has no more. A real alias has a
// handful (two for each letter beyond ASCII with one case pair, and for each "i" and "s"). SQLite
// plans a scan rather than some 30 seeks of an index it has no statistics of.
inline constexpr size_t kMaxCaseForms = 16;

struct CaseForms {
  // Every text equal by Fold to the value's first `length` bytes that NOCASE tells apart from
  // them: ASCII letters stay as given (NOCASE finds their other case), each character with
  // fold-mates beyond ASCII (or in it, for "ı" and "ſ") takes each of them. The first is the
  // value's own.
  std::vector<std::string> forms;
  size_t length = 0;  // the whole value's, unless it has more than the limit's forms
};
// `firstAlways`: the first character with fold-mates is taken past the limit, so that a value's
// beginning is never empty (a seek from an empty beginning is the whole index).
CaseForms FormsOf(std::string_view text, size_t limit = kMaxCaseForms, bool firstAlways = false);

}  // namespace zy::ado::fold
