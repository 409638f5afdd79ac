#include "platform/ado/internal/tsql_translate.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "platform/ado/comerror.h"
#include "platform/ado/internal/text_fold.h"
#include "platform/base/text.h"

namespace zy::ado::tsql {

namespace {

std::string QuoteIdent(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string QuoteString(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

bool IsName(const Token& t) { return t.kind == Tok::Word || t.kind == Tok::QuotedIdent; }
bool IsPunct(const Token& t, const char* p) { return t.kind == Tok::Punct && t.value == p; }

// Words after which a string literal is an operand, not a column alias.
const std::set<std::string>& OperandWords() {
  static const std::set<std::string> words = {
      "SELECT", "WHERE", "AND", "OR", "NOT", "LIKE", "ESCAPE", "IN", "IS", "THEN", "ELSE", "WHEN", "CASE",
      "ON", "BETWEEN", "SET", "VALUES", "BY", "DISTINCT", "TOP", "HAVING", "RETURN", "PRINT", "DEFAULT",
      "ALL", "ANY", "SOME", "EXISTS", "UNION", "EXCEPT", "INTERSECT", "THROW", "IF", "WHILE", "COLLATE",
      "INTO", "FROM", "JOIN", "LIMIT", "OFFSET", "GLOB", "MATCH", "REGEXP"};
  return words;
}

Token MakeWord(const char* w) { return Token{Tok::Word, w, w, 0}; }

bool IsCharType(const Token& t) {
  const std::string up = Upper(t.value);
  return t.kind == Tok::Word && (up == "NVARCHAR" || up == "VARCHAR" || up == "NCHAR" || up == "CHAR");
}

// The index of the ")" that closes the "(" at `open`, or `end` when there is none.
size_t Closing(std::span<const Token> t, size_t open, size_t end) {
  int depth = 0;
  for (size_t k = open; k < end; ++k) {
    if (IsPunct(t[k], "(")) ++depth;
    if (IsPunct(t[k], ")") && --depth == 0) return k;
  }
  return end;
}

// What the right side of "IN (...)" or "BETWEEN a AND b" holds, `at` being the IN, BETWEEN or NOT
// after the column: a literal beyond ASCII, and how many parameters (each one binding, in order).
// A subquery's values are compared as the column's own.
struct Operands {
  bool beyondAscii = false;
  size_t parameters = 0;
};

Operands OperandsOf(std::span<const Token> t, size_t at) {
  if (IsWord(t[at], "NOT")) ++at;
  size_t begin = at + 1, end = t.size();
  if (IsWord(t[at], "IN")) {
    if (begin >= t.size() || !IsPunct(t[begin], "(")) return {};
    if (begin + 1 < t.size() && IsWord(t[begin + 1], "SELECT")) return {};
    end = Closing(t, begin, t.size());
  } else {
    // BETWEEN: to the operand after its AND, at the same depth.
    int depth = 0;
    for (size_t k = begin; k < t.size(); ++k) {
      if (IsPunct(t[k], "(")) ++depth;
      if (IsPunct(t[k], ")") && --depth < 0) { end = k; break; }
      if (depth == 0 && IsWord(t[k], "AND")) {
        end = k + 1 < t.size() && IsPunct(t[k + 1], "(") ? Closing(t, k + 1, t.size()) + 1 : k + 2;
        break;
      }
    }
  }
  Operands ops;
  for (size_t k = begin; k < end && k < t.size(); ++k) {
    if (t[k].kind == Tok::String && BeyondAscii(t[k].value)) ops.beyondAscii = true;
    if (t[k].kind == Tok::Param || (t[k].kind == Tok::Variable && t[k].value.rfind("@@", 0) != 0)) ++ops.parameters;
  }
  return ops;
}

// CAST to uniqueidentifier, and from it to a text type, as the provider's GUID functions.
std::vector<Token> RewriteGuidCasts(std::span<const Token> t) {
  std::vector<Token> out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!(IsWord(t[i], "CAST") && i + 1 < t.size() && IsPunct(t[i + 1], "("))) {
      out.push_back(t[i]);
      continue;
    }
    const size_t close = Closing(t, i + 1, t.size());
    size_t as = close;
    int depth = 0;
    for (size_t k = i + 2; k < close; ++k) {
      if (IsPunct(t[k], "(")) ++depth;
      if (IsPunct(t[k], ")")) --depth;
      if (depth == 0 && IsWord(t[k], "AS")) as = k;
    }
    if (close == t.size() || as == close || as + 1 >= close) {
      out.push_back(t[i]);
      continue;
    }
    std::vector<Token> inner = RewriteGuidCasts(t.subspan(i + 2, as - i - 2));
    const bool toGuid = as + 2 == close && IsWord(t[as + 1], "UNIQUEIDENTIFIER");
    const bool wholeGuid = !inner.empty() && IsWord(inner[0], "ZY_GUID") && inner.size() >= 3 &&
                           Closing(inner, 1, inner.size()) == inner.size() - 1;
    if (toGuid) {
      out.push_back(MakeWord("zy_guid"));
      out.push_back(t[i + 1]);
      out.insert(out.end(), inner.begin(), inner.end());
      out.push_back(t[close]);
    } else if (IsCharType(t[as + 1]) && wholeGuid) {
      out.push_back(MakeWord("zy_guid_text"));
      out.insert(out.end(), inner.begin() + 1, inner.end());
    } else {
      out.insert(out.end(), t.begin() + static_cast<long>(i), t.begin() + static_cast<long>(i) + 2);
      out.insert(out.end(), inner.begin(), inner.end());
      out.insert(out.end(), t.begin() + static_cast<long>(as), t.begin() + static_cast<long>(close) + 1);
    }
    i = close;
  }
  return out;
}

// A variable's name as bindings hold it: lower case, without "@".
std::string VariableName(const std::string& token) {
  std::string name;
  for (char c : token.substr(1)) name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return name;
}

// Words after which "name = ?" is a condition (not an assignment of SET).
bool StartsCondition(const Token* prev) {
  return prev && (IsWord(*prev, "WHERE") || IsWord(*prev, "AND") || IsWord(*prev, "OR") || IsWord(*prev, "NOT") ||
                  IsWord(*prev, "ON") || IsPunct(*prev, "("));
}

// Words that end a WHERE condition at its own level.
bool EndsWhere(const Token& t) {
  static const char* const words[] = {"ORDER", "GROUP", "HAVING", "LIMIT", "OFFSET", "UNION", "EXCEPT", "INTERSECT",
                                      "WINDOW", "RETURNING", "OPTION"};
  if (IsPunct(t, ";")) return true;
  return std::any_of(std::begin(words), std::end(words), [&](const char* w) { return IsWord(t, w); });
}

// Tokens that, met on the way back from a condition to its WHERE, may make it more than an operand
// of AND and OR (a CASE branch, a BETWEEN bound, a list, another clause). Whatever could take the
// condition in starts before it; the operators that follow it are checked where they stand.
bool Entangles(const Token& t) {
  static const char* const words[] = {"CASE", "WHEN", "THEN", "ELSE", "END", "BETWEEN", "SELECT", "FROM", "ON",
                                      "SET", "BY", "VALUES", "INTO", "JOIN", "IF", "WHILE", "RETURN", "UPDATE",
                                      "DELETE", "INSERT"};
  if (IsPunct(t, ",")) return true;
  return t.kind == Tok::Word && std::any_of(std::begin(words), std::end(words), [&](const char* w) { return IsWord(t, w); });
}

bool IsAndOr(const Token& t) { return IsWord(t, "AND") || IsWord(t, "OR"); }

// Whether the operand of "name = ..." ends before t[k]: a condition on its own, not the first term
// of an expression ("a = 'x' + b").
bool EndsOperand(std::span<const Token> t, size_t k) {
  static const char* const words[] = {"WHERE", "JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS"};
  return k >= t.size() || IsAndOr(t[k]) || IsPunct(t[k], ")") || EndsWhere(t[k]) ||
         std::any_of(std::begin(words), std::end(words), [&](const char* w) { return IsWord(t[k], w); });
}

// True when the condition t[s, e) only decides whether a row passes: every operator above it up to
// its WHERE is AND or OR. FALSE and NULL then decide alike (AND and OR never turn a NULL operand
// into TRUE where FALSE would not be one), so "(c = ?1 OR c = NULL)" may run as "(c = ?1)".
bool DecidesRowsOnly(std::span<const Token> t, size_t s, size_t e) {
  const size_t n = t.size();
  for (;;) {
    if (s == 0) return false;
    if (!IsAndOr(t[s - 1]) && !IsWord(t[s - 1], "WHERE") && !IsPunct(t[s - 1], "(")) return false;
    if (e < n && !IsAndOr(t[e]) && !IsPunct(t[e], ")") && !EndsWhere(t[e])) return false;
    // Back to the level's start: its WHERE, or the "(" of a group.
    size_t open = n;
    int depth = 0;
    for (size_t k = s; k-- > 0;) {
      if (IsPunct(t[k], ")")) {
        ++depth;
      } else if (IsPunct(t[k], "(")) {
        if (depth == 0) {
          open = k;
          break;
        }
        --depth;
      } else if (depth == 0 && IsWord(t[k], "WHERE")) {
        open = k;
        break;
      } else if (depth == 0 && (Entangles(t[k]) || EndsWhere(t[k]))) {
        return false;
      }
    }
    if (open == n) return false;
    const bool where = IsWord(t[open], "WHERE");
    // On to the level's end.
    size_t close = n;
    depth = 0;
    for (size_t k = e; k < n; ++k) {
      if (IsPunct(t[k], "(")) {
        ++depth;
      } else if (IsPunct(t[k], ")")) {
        if (depth == 0) {
          close = k;
          break;
        }
        --depth;
      } else if (depth == 0 && where && EndsWhere(t[k])) {
        break;
      } else if (depth == 0 && IsPunct(t[k], ",")) {
        return false;  // a list or a row value
      }
    }
    if (where) return true;
    if (close == n) return false;
    s = open;
    e = close + 1;
  }
}

// "name <> value" and "name != value" of a literal or parameter in a condition, as the negation of
// the server's equality: NOT (name = value). Other inequalities stay as they are.
std::vector<Token> RewriteNotEqual(std::span<const Token> t) {
  std::vector<Token> out;
  size_t copied = 0;
  for (size_t j = 1; j + 1 < t.size(); ++j) {
    if (!IsPunct(t[j], "<>") && !IsPunct(t[j], "!=")) continue;
    const Token& v = t[j + 1];
    if (!(v.kind == Tok::String || v.kind == Tok::Param || (v.kind == Tok::Variable && v.value.rfind("@@", 0) != 0)) ||
        !EndsOperand(t, j + 2) || !IsName(t[j - 1]))
      continue;
    size_t s = j - 1;  // where the (dotted) name begins
    while (s >= 2 && IsPunct(t[s - 1], ".") && IsName(t[s - 2])) s -= 2;
    if (s == 0 || !StartsCondition(&t[s - 1]) || s < copied) continue;
    out.insert(out.end(), t.begin() + static_cast<long>(copied), t.begin() + static_cast<long>(s));
    out.push_back(MakeWord("NOT"));
    out.push_back(Token{Tok::Punct, "(", "(", 0});
    out.insert(out.end(), t.begin() + static_cast<long>(s), t.begin() + static_cast<long>(j));
    out.push_back(Token{Tok::Punct, "=", "=", 0});
    out.push_back(v);
    out.push_back(Token{Tok::Punct, ")", ")", 0});
    copied = j + 2;
  }
  out.insert(out.end(), t.begin() + static_cast<long>(copied), t.end());
  return out;
}

// "column = value" for a text value, as the server compares texts: case folded, trailing blanks of
// either side ignored (the value comes without them): the seek of TextRanges and the filter of
// TextFilter.
//
// The seek: each of `forms` (operands of the value's case forms, the first the value's own) is the
// form itself, an equality of the NOCASE index, or the range past it up to the form followed by
// "!", which holds the form followed by blanks (and by control characters, which the filter leaves
// out); when the forms are of the value's beginning only (`whole` false), the range of everything
// that begins with one. The equality lets SQLite, which has no statistics of the indexes, tell a
// unique index from another: two ranges look alike to it, and it may seek a folder's every message
// rather than the one asked for. The range past the form is marked as holding few rows
// (likelihood() only informs the planner: the same rows), as it does.
std::string TextRanges(const std::string& column, const std::vector<std::string>& forms, bool whole) {
  const auto few = [&](const std::string& comparison) { return "likelihood(" + comparison + ", 0.001)"; };
  std::string out = "(";
  for (size_t k = 0; k < forms.size(); ++k) {
    if (k > 0) out += " OR ";
    const std::string& f = forms[k];
    if (whole) {
      out += column + " = " + f + " COLLATE NOCASE OR (" + few(column + " > " + f + " COLLATE NOCASE") + " AND " +
             few(column + " < (" + f + " || '!') COLLATE NOCASE") + ")";
      continue;
    }
    out += "(" + column + " >= " + f + " COLLATE NOCASE AND " + column + " < (" + f + " || x'FF') COLLATE NOCASE)";
  }
  return out + ")";
}

// The filter: a text with its blanks, or a number equal to the value (a numeric column converts the
// text), by the folding collation unless the seek is of one exact range (`exact`).
std::string TextFilter(const std::string& column, const std::string& value, bool exact) {
  const std::string collation = exact ? "NOCASE" : kFoldCollation;
  return "(" + column + " = " + value + " COLLATE " + collation + " OR rtrim(" + column + ", ' ') = " + value +
         " COLLATE " + collation + ")";
}

std::string TextEquality(const std::string& column, const std::vector<std::string>& forms, bool whole,
                         const std::string& value) {
  return "(" + TextRanges(column, forms, whole) + " AND " + TextFilter(column, value, whole && forms.size() == 1) + ")";
}

// The seek of `text` (without its trailing blanks) as TextRanges takes it: the operands of its case
// forms (`operand` makes one of a form's index), as many as the next power of two, so that the texts
// of one statement are few; at most fold::kMaxCaseForms, past them those of the text's beginning,
// which holds at least its first letter with case forms: an empty beginning would seek the whole index.
struct Seek {
  std::vector<std::string> operands;
  bool whole = true;
};
Seek SeekOf(std::string_view text, const std::function<std::string(std::string form, size_t k)>& operand) {
  fold::CaseForms cf = fold::FormsOf(text, fold::kMaxCaseForms, true);
  size_t padded = 1;
  while (padded < cf.forms.size()) padded *= 2;
  Seek seek;
  seek.operands.reserve(padded);
  for (size_t k = 0; k < cf.forms.size(); ++k) seek.operands.push_back(operand(std::move(cf.forms[k]), k));
  while (seek.operands.size() < padded) seek.operands.push_back(seek.operands.back());
  seek.whole = cf.length == text.size();
  return seek;
}

std::string QuotedForm(std::string form, size_t) { return QuoteString(form); }

// A dotted name as written: its parts (an empty part for "Db..name", "*" as a last part) and the
// index of its last token.
struct DottedName {
  std::vector<std::string> parts;
  std::vector<bool> quoted;
  size_t last = 0;
};

DottedName ReadName(std::span<const Token> t, size_t i) {
  const size_t n = t.size();
  DottedName d{{t[i].value}, {t[i].kind == Tok::QuotedIdent}, i};
  size_t& j = d.last;
  while (j + 1 < n && IsPunct(t[j + 1], ".")) {
    if (j + 2 < n && (IsName(t[j + 2]) || IsPunct(t[j + 2], "*"))) {
      d.parts.push_back(t[j + 2].value);
      d.quoted.push_back(t[j + 2].kind == Tok::QuotedIdent);
      j += 2;
      if (t[j].kind == Tok::Punct) break;
    } else if (j + 2 < n && IsPunct(t[j + 2], ".")) {
      d.parts.push_back("");
      d.quoted.push_back(false);
      j += 1;
    } else {
      break;
    }
  }
  return d;
}

std::string PartText(const DottedName& d, size_t p) {
  if (d.parts[p] == "*" && !d.quoted[p]) return "*";
  return d.quoted[p] ? QuoteIdent(d.parts[p]) : d.parts[p];
}

// The name in SQLite's terms: Db.dbo.name and Db..name as the name (the connected database) or the
// attached database's, dbo.name as name.
std::string NameText(const DottedName& d, const TranslateContext& ctx) {
  const std::vector<std::string>& parts = d.parts;
  auto isDbo = [&](size_t p) { return parts[p].empty() || Upper(parts[p]) == "DBO"; };
  std::string name;
  size_t first = 0;
  if (parts.size() >= 3 && isDbo(1)) {
    if (Upper(parts[0]) != Upper(ctx.currentDatabase)) {
      if (!ctx.attach) throw ComError::Native(native::kInvalidObject, zy::ToU16("Invalid object name '" + parts[0] + "'."));
      name = QuoteIdent(ctx.attach(parts[0])) + ".";
    }
    first = 2;
  } else if (parts.size() >= 2 && Upper(parts[0]) == "DBO") {
    first = 1;
  }
  for (size_t p = first; p < parts.size(); ++p) {
    if (p > first) name += ".";
    name += PartText(d, p);
  }
  return name;
}

// Words that follow a table in a FROM clause and name no alias.
bool EndsTable(const Token& t) {
  static const char* const words[] = {"ON",    "JOIN",  "INNER", "LEFT",   "RIGHT",  "FULL",      "CROSS",
                                      "OUTER", "NATURAL", "USING", "INDEXED", "NOT", "WHERE", "GROUP",
                                      "ORDER", "HAVING", "LIMIT", "OFFSET", "UNION", "EXCEPT", "INTERSECT",
                                      "WINDOW", "RETURNING", "OPTION", "SET", "WITH", "FROM"};
  return t.kind == Tok::Word && std::any_of(std::begin(words), std::end(words), [&](const char* w) { return IsWord(t, w); });
}

// The table or view that the column `column` (a dotted name) of a condition at t[at] belongs to, in
// SQLite's terms: the one its qualifier names among the tables of the statement around it (the FROM
// clause of its SELECT or DELETE, the table of its UPDATE), or the only table there when it has no
// qualifier. Empty when the tokens do not tell (several tables and no qualifier, a derived table, a
// qualifier of an outer statement).
std::string SourceOf(std::span<const Token> t, size_t at, const DottedName& column, const TranslateContext& ctx) {
  // Back to the clause that names the tables, at the condition's own level.
  size_t from = t.size();
  int depth = 0;
  for (size_t k = at; k-- > 0;) {
    if (IsPunct(t[k], ")")) {
      ++depth;
    } else if (IsPunct(t[k], "(")) {
      if (depth > 0) {
        --depth;
      } else if (k + 1 < t.size() && IsWord(t[k + 1], "SELECT")) {
        return {};  // a query without FROM before the condition
      }
    } else if (depth == 0 && (IsWord(t[k], "FROM") || IsWord(t[k], "UPDATE") || IsWord(t[k], "DELETE"))) {
      from = k + (IsWord(t[k], "DELETE") && k + 1 < t.size() && IsWord(t[k + 1], "FROM") ? 2 : 1);
      break;
    } else if (depth == 0 && (IsWord(t[k], "SELECT") || IsPunct(t[k], ";"))) {
      return {};
    }
  }
  // Its tables: each a name with its alias, or a derived table (no name).
  struct Table {
    DottedName name;
    bool named = false;
    std::string alias;
  };
  std::vector<Table> tables;
  bool expectTable = true;
  for (size_t k = from; k < t.size();) {
    if (IsPunct(t[k], "(")) {
      if (expectTable) tables.push_back({});
      expectTable = false;
      k = Closing(t, k, t.size()) + 1;
      continue;
    }
    if (IsPunct(t[k], ")") || IsPunct(t[k], ";") || EndsWhere(t[k]) || IsWord(t[k], "WHERE") || IsWord(t[k], "SET")) break;
    if (IsPunct(t[k], ",") || IsWord(t[k], "JOIN")) {
      expectTable = true;
      ++k;
      continue;
    }
    if (expectTable && IsName(t[k])) {
      Table table{ReadName(t, k), true, {}};
      k = table.name.last + 1;
      if (k < t.size() && IsWord(t[k], "AS")) ++k;
      if (k < t.size() && IsName(t[k]) && !EndsTable(t[k])) table.alias = t[k++].value;
      tables.push_back(std::move(table));
      expectTable = false;
      continue;
    }
    if (!expectTable && tables.back().alias.empty() && !tables.back().named && IsName(t[k]) && !EndsTable(t[k]))
      tables.back().alias = t[k].value;  // a derived table's alias
    if (!expectTable && IsWord(t[k], "AS") && k + 1 < t.size() && IsName(t[k + 1]) && tables.back().alias.empty())
      tables.back().alias = t[++k].value;
    ++k;
  }
  const Table* found = nullptr;
  if (column.parts.size() == 1) {
    if (tables.size() == 1) found = &tables.front();
  } else {
    const std::string qualifier = Upper(column.parts[column.parts.size() - 2]);
    for (const Table& table : tables) {
      const bool named = table.alias.empty() ? table.named && Upper(table.name.parts.back()) == qualifier
                                             : Upper(table.alias) == qualifier;
      if (!named) continue;
      if (found) return {};
      found = &table;
    }
  }
  if (found == nullptr || !found->named) return {};
  return NameText(found->name, ctx);
}

// What a row of an IN list's values (sqlite_list.h) matches: `column` in the row's range, and equal
// to its value as the server compares texts (its trailing blanks ignored), or as the column's
// affinity compares a value that is not text.
std::string ListMatch(const std::string& column) {
  return column + " >= zy_v.zy_lo COLLATE NOCASE AND " + column + " < zy_v.zy_hi COLLATE NOCASE AND (" + column +
         " = zy_v.zy_value COLLATE " + kFoldCollation + " OR rtrim(" + column + ", ' ') = zy_v.zy_value COLLATE " +
         kFoldCollation + ")";
}

// "column [NOT] IN (...)" for the list bound to ?`list` (1-based): the values that the rows of the
// column's table hold and that match a value of the list, sought through the index by the ranges of
// the list's rows; where the table is not known, each row's column looked up in the list. A NULL in
// the list comes along, so that a miss is unknown.
std::string ListCondition(const std::string& name, const DottedName& column, const std::string& source, size_t list,
                          bool notIn) {
  const std::string values = "zy_list(?" + std::to_string(list);
  std::string out = std::string(notIn ? "NOT (" : "(") + name + " COLLATE NOCASE IN (SELECT ";
  if (!source.empty()) {
    const std::string own = "zy_k." + PartText(column, column.parts.size() - 1);
    out += own + " FROM " + values + ") AS zy_v CROSS JOIN " + source + " AS zy_k WHERE " + ListMatch(own);
  } else {
    out += name + " FROM " + values + ", " + name + ") AS zy_v WHERE " + ListMatch(name);
  }
  return out + " UNION ALL SELECT zy_v.zy_value FROM " + values + ") AS zy_v WHERE zy_v.zy_value IS NULL))";
}

}  // namespace

std::vector<Token> Significant(std::vector<Token> tokens) {
  std::vector<Token> out;
  out.reserve(tokens.size());
  for (auto& t : tokens)
    if (t.kind != Tok::Space) out.push_back(std::move(t));
  return out;
}

Translated Translate(std::span<const Token> t, const TranslateContext& ctx, bool collate) {
  std::vector<Token> rewritten;
  if (std::any_of(t.begin(), t.end(), [](const Token& k) { return IsWord(k, "CAST"); })) {
    rewritten = RewriteGuidCasts(t);
    t = rewritten;
  }
  std::vector<Token> negated;
  if (collate && std::any_of(t.begin(), t.end(), [](const Token& k) { return IsPunct(k, "<>") || IsPunct(k, "!="); })) {
    negated = RewriteNotEqual(t);
    t = negated;
  }
  Translated r;
  std::string& o = r.sql;
  int depth = 0;
  int positional = 0;
  std::vector<std::pair<int, std::string>> limits;  // (depth, count) waiting for their SELECT to end
  const size_t n = t.size();
  auto emit = [&](const std::string& s) {
    if (!o.empty()) o += ' ';
    o += s;
  };
  auto flushLimits = [&](int atDepth) {
    while (!limits.empty() && limits.back().first >= atDepth) {
      emit("LIMIT " + limits.back().second);
      limits.pop_back();
    }
  };
  // A COLLATE NOCASE just emitted (`tail` characters follow it) that folds beyond ASCII when a value
  // of its bindings does.
  auto foldSite = [&](size_t tail, size_t first, size_t count) {
    r.folds.push_back({o.size() - tail - 6, first, count});
  };
  auto bindParam = [&](Binding b) {
    r.bindings.push_back(std::move(b));
    std::string p = "?" + std::to_string(r.bindings.size());
    if (collate) p += " COLLATE NOCASE";
    emit(p);
    if (collate) foldSite(0, r.bindings.size() - 1, 1);
  };
  auto literalCollation = [](const std::string& text) {
    return std::string(" COLLATE ") + (BeyondAscii(text) ? kFoldCollation : "NOCASE");
  };
  // "column = ?N" for the value bound to `binding`, as its one case form; an execution rewrites it
  // for other values (TextFor).
  auto textEquality = [&](const std::string& column, size_t binding) {
    const std::string value = "?" + std::to_string(binding + 1);
    if (!o.empty()) o += ' ';
    const size_t begin = o.size();
    o += TextEquality(column, {value}, true, value);
    r.equalities.push_back({begin, o.size(), column, binding});
  };

  for (size_t i = 0; i < n; ++i) {
    const Token& k = t[i];
    const Token* prev = i > 0 ? &t[i - 1] : nullptr;
    const Token* next = i + 1 < n ? &t[i + 1] : nullptr;
    switch (k.kind) {
      case Tok::String: {
        bool alias = false;
        if (prev) {
          if (prev->kind == Tok::Word) {
            std::string up = Upper(prev->value);
            alias = up == "AS" || !OperandWords().count(up);
          } else {
            alias = prev->kind == Tok::QuotedIdent || prev->kind == Tok::Number || prev->kind == Tok::String ||
                    prev->kind == Tok::Variable || IsPunct(*prev, ")");
          }
        }
        if (alias) {
          emit(QuoteIdent(k.value));
        } else {
          emit(collate ? QuoteString(k.value) + literalCollation(k.value) : QuoteString(k.value));
        }
        break;
      }
      case Tok::Binary:
        emit("X'" + (k.value.size() % 2 ? "0" + k.value : k.value) + "'");
        break;
      case Tok::Number:
        emit(k.value);
        break;
      case Tok::Param:
        bindParam({true, positional++, {}});
        break;
      case Tok::Variable: {
        std::string up = Upper(k.value);
        if (up == "@@IDENTITY") {
          emit("last_insert_rowid()");
        } else if (up == "@@ROWCOUNT") {
          emit("changes()");
        } else if (up == "@@ERROR" || up == "@@TRANCOUNT") {
          emit("0");
        } else if (k.value.size() > 1 && k.value[1] == '@') {
          throw ComError::Native(native::kSyntax, zy::ToU16("Unsupported system function " + k.value + "."));
        } else {
          const std::string name = VariableName(k.value);
          if (ctx.checkVariable) ctx.checkVariable(name);
          bindParam({false, 0, name});
        }
        break;
      }
      case Tok::Punct:
        if (k.value == "(") {
          ++depth;
          emit("(");
        } else if (k.value == ")") {
          flushLimits(depth);
          --depth;
          emit(")");
        } else if (k.value == ";") {
          flushLimits(0);
        } else if (k.value == "+" && ((prev && prev->kind == Tok::String) || (next && next->kind == Tok::String))) {
          emit("||");
        } else if (k.value == "!<") {
          emit(">=");
        } else if (k.value == "!>") {
          emit("<=");
        } else {
          emit(k.value);
        }
        break;
      case Tok::Word:
      case Tok::QuotedIdent: {
        std::string up = k.kind == Tok::Word ? Upper(k.value) : std::string();
        if (up == "TOP" && prev && (IsWord(*prev, "SELECT") || IsWord(*prev, "DISTINCT"))) {
          std::string count;
          if (next && next->kind == Tok::Number) {
            count = next->value;
            i += 1;
          } else if (next && IsPunct(*next, "(") && i + 3 < n && t[i + 2].kind == Tok::Number && IsPunct(t[i + 3], ")")) {
            count = t[i + 2].value;
            i += 3;
          } else if (next && IsPunct(*next, "(") && i + 3 < n && t[i + 2].kind == Tok::Variable && IsPunct(t[i + 3], ")")) {
            // TOP (@n): bound after the select list, so keep the variable's binding in place order.
            const std::string name = VariableName(t[i + 2].value);
            if (ctx.checkVariable) ctx.checkVariable(name);
            r.bindings.push_back({false, 0, name});
            count = "?" + std::to_string(r.bindings.size());
            i += 3;
          } else {
            throw ComError::Native(native::kSyntax, u"Incorrect syntax near 'TOP'.");
          }
          limits.push_back({depth, count});
          break;
        }
        if ((up == "DATEADD" || up == "DATEDIFF" || up == "DATEPART") && next && IsPunct(*next, "(") && i + 2 < n &&
            t[i + 2].kind == Tok::Word) {
          // The date part is a keyword: the function takes it as a text.
          emit(k.value);
          ++depth;
          emit("(");
          emit("'" + t[i + 2].value + "'");
          i += 2;
          break;
        }
        if (up == "ISNULL" && next && IsPunct(*next, "(")) {
          emit("ifnull");
          break;
        }
        if (up == "SUBSTRING" && next && IsPunct(*next, "(")) {
          emit("substr");  // the same 1-based start and length, over characters or bytes
          break;
        }
        if ((up == "VARCHAR" || up == "NVARCHAR" || up == "VARBINARY") && i + 3 < n && IsPunct(t[i + 1], "(") &&
            IsWord(t[i + 2], "MAX") && IsPunct(t[i + 3], ")")) {
          emit(k.value);
          i += 3;
          break;
        }
        const size_t start = i;
        const DottedName dotted = ReadName(t, i);
        i = dotted.last;
        const std::string name = NameText(dotted, ctx);
        // A condition "name = ?" also matches the GUID text of a 16-byte value.
        const bool bare = i + 2 < n && IsPunct(t[i + 1], "=") && t[i + 2].kind == Tok::Param;
        const bool wrapped = i + 4 < n && IsPunct(t[i + 1], "=") && IsPunct(t[i + 2], "(") &&
                             t[i + 3].kind == Tok::Param && IsPunct(t[i + 4], ")");
        if (collate && StartsCondition(prev) && (bare || wrapped) && EndsOperand(t, i + (bare ? 3 : 5))) {
          const int position = positional++;
          const bool droppable = DecidesRowsOnly(t, start, i + (bare ? 3 : 5));
          // The GUID text goes first, as a text: SQLite then runs the pair as two index lookups
          // rather than an IN list in an ephemeral table (it makes one only of operands with the
          // column's own affinity), in the order that list had (texts before bytes). A GUID text
          // reads as no number, so the cast compares as the bare parameter did.
          r.bindings.push_back({true, position, {}, true, droppable});
          const std::string text = name + " = CAST(?" + std::to_string(r.bindings.size()) + " AS TEXT) COLLATE NOCASE OR";
          emit("(");
          const size_t begin = o.size();
          emit(text);
          foldSite(3, r.bindings.size() - 1, 1);
          if (droppable) r.drops.push_back({r.bindings.size() - 1, begin, o.size()});
          r.bindings.push_back({true, position, {}, false, false, true});
          textEquality(name, r.bindings.size() - 1);
          emit(")");
          i += bare ? 2 : 4;
          break;
        }
        if (collate && StartsCondition(prev) && i + 2 < n && IsPunct(t[i + 1], "=") && t[i + 2].kind == Tok::Variable &&
            t[i + 2].value.rfind("@@", 0) != 0 && EndsOperand(t, i + 3)) {
          const std::string variable = VariableName(t[i + 2].value);
          if (ctx.checkVariable) ctx.checkVariable(variable);
          r.bindings.push_back({false, 0, variable, false, false, true});
          textEquality(name, r.bindings.size() - 1);
          i += 2;
          break;
        }
        if (collate && StartsCondition(prev) && i + 2 < n && IsPunct(t[i + 1], "=") && t[i + 2].kind == Tok::String &&
            EndsOperand(t, i + 3)) {
          const std::string value(WithoutTrailingBlanks(t[i + 2].value));
          const Seek seek = SeekOf(value, QuotedForm);
          emit(TextEquality(name, seek.operands, seek.whole, QuoteString(value)));
          i += 2;
          break;
        }
        // "name IN (v, ...)" and "name NOT IN (...)" of literals and parameters in a condition: its
        // values bound as one table (ListCondition), each compared as its equality would be.
        if (collate && StartsCondition(prev)) {
          const bool in = i + 1 < n && IsWord(t[i + 1], "IN");
          const bool notIn = !in && i + 2 < n && IsWord(t[i + 1], "NOT") && IsWord(t[i + 2], "IN");
          const size_t open = in ? i + 2 : notIn ? i + 3 : n;
          const size_t close = open < n && IsPunct(t[open], "(") ? Closing(t, open, n) : n;
          // One token a value, a comma between two.
          bool plain = close < n && close > open + 1 && (close - open) % 2 == 0 && EndsOperand(t, close + 1);
          for (size_t k = open + 1; plain && k < close; k += 2) {
            const Token& v = t[k];
            plain = (v.kind == Tok::String || v.kind == Tok::Param ||
                     (v.kind == Tok::Variable && v.value.rfind("@@", 0) != 0)) &&
                    (k + 1 == close || IsPunct(t[k + 1], ","));
          }
          if (plain) {
            Binding list;
            list.positional = true;
            for (size_t k = open + 1; k < close; k += 2) {
              const Token& v = t[k];
              if (v.kind == Tok::String) {
                list.list.push_back({ListItem::kLiteral, 0, v.value});
              } else if (v.kind == Tok::Param) {
                list.list.push_back({ListItem::kPositional, positional++, {}});
              } else {
                const std::string variable = VariableName(v.value);
                if (ctx.checkVariable) ctx.checkVariable(variable);
                list.list.push_back({ListItem::kVariable, 0, variable});
                list.positional = false;
              }
            }
            r.bindings.push_back(std::move(list));
            std::string source = SourceOf(t, start, dotted, ctx);
            if (!source.empty() && ctx.seeks && !ctx.seeks(source, PartText(dotted, dotted.parts.size() - 1))) source.clear();
            emit(ListCondition(name, dotted, source, r.bindings.size(), notIn));
            i = close;
            break;
          }
        }
        // "x IN (...)" and "x BETWEEN" compare by the left operand's collation only: it folds beyond
        // ASCII when a literal of the list or range is beyond ASCII, or a value bound to it is.
        if (collate && i + 1 < n && up != "NOT" &&
            (IsWord(t[i + 1], "IN") || IsWord(t[i + 1], "BETWEEN") ||
             (IsWord(t[i + 1], "NOT") && i + 2 < n && (IsWord(t[i + 2], "IN") || IsWord(t[i + 2], "BETWEEN"))))) {
          const Operands ops = OperandsOf(t, i + 1);
          emit(name + (ops.beyondAscii ? std::string(" COLLATE ") + kFoldCollation : " COLLATE NOCASE"));
          if (!ops.beyondAscii && ops.parameters > 0) foldSite(0, r.bindings.size(), ops.parameters);
          break;
        }
        emit(name);
        break;
      }
      case Tok::Space:
        break;
    }
  }
  flushLimits(0);
  return r;
}

std::string TextWithout(const Translated& tr, const std::function<bool(size_t binding)>& dropped) {
  std::vector<std::string> extra;
  return TextFor(tr, [](size_t) -> const std::string* { return nullptr; }, dropped, extra);
}

std::string TextFor(const Translated& tr, const TextOf& textOf, const std::function<bool(size_t binding)>& dropped,
                    std::vector<std::string>& extra) {
  struct Edit {
    size_t begin, end;
    std::string text;
  };
  std::vector<Edit> edits;
  for (const FoldSite& f : tr.folds) {
    for (size_t b = f.first; b < f.first + f.count; ++b) {
      const std::string* text = textOf(b);
      if (!text || !BeyondAscii(*text)) continue;
      edits.push_back({f.at, f.at + 6, kFoldCollation});
      break;
    }
  }
  for (const EqualitySite& e : tr.equalities) {
    const std::string value = "?" + std::to_string(e.binding + 1);
    const std::string* text = textOf(e.binding);
    if (!text) {
      edits.push_back({e.begin, e.end, e.column + " = " + value + " COLLATE NOCASE"});
      continue;
    }
    if (OneCaseForm(*text)) continue;  // as translated
    // The first form is the value itself when the forms are of the whole value; the others, and
    // every form of a beginning, are bound after every other value.
    const Seek seek = SeekOf(*text, [&](std::string form, size_t k) {
      if (k == 0 && form == *text) return value;
      extra.push_back(std::move(form));
      return "?" + std::to_string(tr.bindings.size() + extra.size());
    });
    edits.push_back({e.begin, e.end, TextEquality(e.column, seek.operands, seek.whole, value)});
  }
  for (const Drop& d : tr.drops)
    if (dropped(d.binding)) edits.push_back({d.begin, d.end, {}});
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(tr.sql.size());
  size_t at = 0;
  for (const Edit& edit : edits) {
    if (edit.begin < at) continue;  // a fold site inside a dropped alternative
    out.append(tr.sql, at, edit.begin - at);
    out += edit.text;
    at = edit.end;
  }
  out.append(tr.sql, at, std::string::npos);
  return out;
}

bool OneCaseForm(std::string_view text) { return fold::FormsOf(text, 1).length == text.size(); }

std::string_view WithoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool BeyondAscii(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace zy::ado::tsql
