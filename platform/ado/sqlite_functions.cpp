/*
 * Gives a SQLite connection the T-SQL functions that translated statements call. RegisterFunctions
 * binds each name to a callback, then adds the date and hash functions and the value lists; SQLite
 * keeps functions per connection, so every connection needs the call. A callback reads its
 * arguments and answers through the context, either with a value or with an error. Where two names
 * share one callback, a non-null user data pointer selects the variant. Errors that stand for a
 * server error begin with "zy-native", the number and a colon.
 */
#include "platform/ado/internal/sqlite_functions.h"

#include <time.h>

#include <cstdio>
#include <string>

#include "platform/ado/internal/sqlite_list.h"
#include "platform/ado/internal/sqlite_values.h"
#include "platform/ado/internal/text_fold.h"
#include "platform/ado/internal/tsql_translate.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"

namespace zy::ado::sqlite {

namespace {

// T-SQL LIKE: % any run, _ one character, [abc] [a-z] [^abc] sets, no case.
bool LikeMatch(const char16_t* p, const char16_t* pe, const char16_t* s, const char16_t* se, char16_t esc) {
  // Walks pattern and text side by side and calls itself only after a %, to try the remaining
  // pattern at each later place in the text.
  while (p < pe) {
    char16_t c = *p;
    // With ! as escape, "50!%" matches only "50%". An escape that ends the pattern has nothing to
    // protect and is compared as an ordinary character; esc 0 means there is none.
    if (esc && c == esc && p + 1 < pe) {
      if (s >= se || zy::ToUpper(*s) != zy::ToUpper(p[1])) return false;
      p += 2;
      ++s;
      continue;
    }
    if (c == u'%') {
      while (p < pe && *p == u'%') ++p;
      // A closing % takes whatever is left, so no scan is needed.
      if (p == pe) return true;
      for (const char16_t* t = s; t <= se; ++t)
        if (LikeMatch(p, pe, t, se, esc)) return true;
      return false;
    }
    if (s >= se) return false;
    if (c == u'_') {
      ++p;
      ++s;
      continue;
    }
    if (c == u'[') {
      const char16_t* q = p + 1;
      bool negate = q < pe && *q == u'^';
      if (negate) ++q;
      bool found = false;
      const char16_t sc = zy::ToUpper(*s);
      const char16_t* start = q;
      // A ] right after [ or [^ belongs to the set, so "[]a]" matches ] or a.
      while (q < pe && (*q != u']' || q == start)) {
        char16_t lo = zy::ToUpper(*q);
        // A hyphen makes a range only when a character other than ] follows: "[a-]" holds a and
        // the hyphen. Both bounds and the text character are in upper case, so [a-f] also takes D.
        if (q + 2 < pe && q[1] == u'-' && q[2] != u']') {
          char16_t hi = zy::ToUpper(q[2]);
          if (sc >= lo && sc <= hi) found = true;
          q += 3;
        } else {
          if (sc == lo) found = true;
          ++q;
        }
      }
      if (q < pe) {  // a closed set
        // Fails both for a character missing from a plain set and for one present in a negated
        // set.
        if (found == negate) return false;
        p = q + 1;
        ++s;
        continue;
      }
      // An unclosed "[" is an ordinary character.
    }
    if (zy::ToUpper(c) != zy::ToUpper(*s)) return false;
    ++p;
    ++s;
  }
  // The pattern is used up, so the text must be too: "ab" does not match "abc".
  return s == se;
}

// A text argument as the client reads text: a byte of no valid UTF-8 becomes U+DC80 to U+DCFF, each
// byte its own (SQLite's own UTF-16 would make every such byte one U+FFFD).
std::u16string Text16(sqlite3_value* v) {
  // The text is asked for before its length: this call may convert the value to UTF-8, and
  // sqlite3_value_bytes then counts the converted bytes.
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return zy::ToU16KeepingBytes(std::string_view(text != nullptr ? text : "", static_cast<size_t>(sqlite3_value_bytes(v))));
}

// SQLite passes "x LIKE y" as like(y, x), so the pattern is the first argument and the text the
// second. Any NULL argument makes the result NULL.
void LikeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  char16_t esc = 0;
  if (argc == 3) {
    const std::u16string e = Text16(argv[2]);
    // One character means one UTF-16 unit, so a character that needs a surrogate pair is refused
    // as well.
    if (e.size() != 1) return sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
    esc = e[0];
  }
  const std::u16string pat = Text16(argv[0]), txt = Text16(argv[1]);
  sqlite3_result_int(ctx, LikeMatch(pat.data(), pat.data() + pat.size(), txt.data(), txt.data() + txt.size(), esc) ? 1 : 0);
}

void NowFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  const bool utc = sqlite3_user_data(ctx) != nullptr;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  if (utc) gmtime_r(&ts.tv_sec, &t); else localtime_r(&ts.tv_sec, &t);
  char b[40];
  // The division cuts the nanoseconds off instead of rounding, so the last field is at most 999
  // and never has to carry into the seconds.
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
  sqlite3_result_text(ctx, b, -1, SQLITE_TRANSIENT);
}

void LenFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const std::u16string t = Text16(argv[0]);
  size_t n = t.size();
  while (n > 0 && t[n - 1] == u' ') --n;  // trailing blanks do not count
  // The length is in UTF-16 units: "ab  " gives 2, blanks alone give 0, and a surrogate pair
  // counts as 2.
  sqlite3_result_int(ctx, static_cast<int>(n));
}

void NewIdFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  unsigned char b[16];
  sqlite3_randomness(sizeof b, b);
  b[7] = static_cast<unsigned char>((b[7] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789ABCDEF";
  std::string s = "{";
  for (int k = 0; k < 16; ++k) {
    // Dashes before bytes 4, 6, 8 and 10 group the digits as 8-4-4-4-12; with the braces that
    // makes 38 characters.
    if (k == 4 || k == 6 || k == 8 || k == 10) s += '-';
    s += hex[b[k] >> 4];
    s += hex[b[k] & 15];
  }
  s += "}";
  sqlite3_result_text(ctx, s.c_str(), -1, SQLITE_TRANSIENT);
}

void IdentityFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  // The rowid belongs to the connection that runs the statement and is 0 before its first insert.
  sqlite3_result_int64(ctx, sqlite3_last_insert_rowid(sqlite3_context_db_handle(ctx)));
}

// CAST(x AS uniqueidentifier) (braced) and its CAST to a text type (36 characters, no braces).
void GuidFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const int type = sqlite3_value_type(argv[0]);
  if (type == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  Cell c;
  // Everything but a blob is read as text, numbers included. The cell only borrows SQLite's bytes,
  // which is enough as it is used within this call.
  c.type = type == SQLITE_BLOB ? SQLITE_BLOB : SQLITE_TEXT;
  c.p = static_cast<const char*>(type == SQLITE_BLOB ? sqlite3_value_blob(argv[0]) : reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
  c.n = sqlite3_value_bytes(argv[0]);
  std::string braced;
  // SQLite gives a null pointer for an empty blob, which therefore fails as a conversion error.
  if (!c.p || !GuidOfValue(c, braced)) {
    sqlite3_result_error(ctx, "zy-native 8169: Conversion failed when converting from a character string to uniqueidentifier.", -1);
    return;
  }
  // The braced form has 38 characters; the 36 from position 1 leave out both braces.
  if (sqlite3_user_data(ctx) != nullptr) braced = braced.substr(1, 36);
  sqlite3_result_text(ctx, braced.c_str(), -1, SQLITE_TRANSIENT);
}

// zy_raise(native, text): fails the statement with that server error, as RAISERROR does in a
// procedure; for views that refuse to be read (a store that is not mounted).
void RaiseFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  // A NULL number reads as 0 and a NULL text as nothing, so the statement fails in either case.
  std::string message = "zy-native " + std::to_string(sqlite3_value_int64(argv[0])) + ": " + (text ? text : "");
  sqlite3_result_error(ctx, message.c_str(), -1);
}

}  // namespace

void RegisterFunctions(sqlite3* db) {
  // Only comparisons name it, never a column or an index: every index of a file is ordered by
  // SQLite's own NOCASE, whoever writes it.
  sqlite3_create_collation_v2(db, tsql::kFoldCollation, SQLITE_UTF8, nullptr, &fold::Compare, nullptr);
  // Registering "like" replaces the function behind SQLite's LIKE operator; the form with three
  // arguments serves LIKE with ESCAPE.
  sqlite3_create_function_v2(db, "like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &LikeFunction, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "like", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &LikeFunction, nullptr, nullptr, nullptr);
  // Not marked deterministic, like newid and scope_identity below: equal arguments do not promise
  // an equal result, and SQLite may reuse the result of a function so marked.
  sqlite3_create_function_v2(db, "getdate", 0, SQLITE_UTF8, nullptr, &NowFunction, nullptr, nullptr, nullptr);
  // Only the address counts, as a non-null mark. It is static because SQLite keeps the pointer as
  // long as the function is registered.
  static int utcTag = 1;
  sqlite3_create_function_v2(db, "getutcdate", 0, SQLITE_UTF8, &utcTag, &NowFunction, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "len", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &LenFunction, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "newid", 0, SQLITE_UTF8, nullptr, &NewIdFunction, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "scope_identity", 0, SQLITE_UTF8, nullptr, &IdentityFunction, nullptr, nullptr, nullptr);
  static int textTag = 1;
  sqlite3_create_function_v2(db, "zy_guid", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &GuidFunction, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "zy_guid_text", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, &textTag, &GuidFunction, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "zy_raise", 2, SQLITE_UTF8, nullptr, &RaiseFunction, nullptr, nullptr, nullptr);
  RegisterDateAndHashFunctions(db);
  RegisterValueLists(db);
}

}  // namespace zy::ado::sqlite
