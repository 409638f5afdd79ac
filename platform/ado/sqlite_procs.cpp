/*
 * Stores T-SQL procedures in an SQLite table and runs them by interpreting their statements
 * against the same database. CallProcedure looks up the stored text, parses it again, matches the
 * caller's parameters to the declared ones, seeds a variable scope and hands the body to RunBatch.
 * There an Interpreter walks the parsed statement tree: control flow is done in C++, while queries
 * and expressions are translated to SQLite SQL, prepared and stepped. The scope carries values in
 * both directions, since output parameters are read back from it after the run. Transaction
 * nesting is counted in the shared Core, so the counter must stay in step with SQLite's single
 * real transaction.
 */
#include "platform/ado/internal/sqlite_procs.h"

#include <cstdio>

#include "platform/ado/internal/sqlite_session.h"
#include "platform/ado/internal/tsql_parse.h"
#include "platform/base/text.h"
#include "support/sqlite_stmt.h"

namespace zy::ado::sqlite {

using tsql::IsWord;
using tsql::Stmt;
using tsql::Tok;
using tsql::Token;

namespace {

// Thrown by a RETURN statement so that it leaves any depth of nested blocks and loops at once.
// RunBatch catches it and turns it into the batch's return value, so it must not be handled as an
// error on the way.
struct ReturnSignal {
  LONG value;
};

// Gives the form under which variables are keyed in the scope: no leading "@", ASCII letters in
// lower case. "@UserId" becomes "userid", and a name given without "@" gets the same key.
// Declaring and looking up must both go through here or they would miss each other.
std::string LowerVar(const std::string& v) {
  std::string s = v.substr(v[0] == '@' ? 1 : 0);
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

bool IsPunct(const Token& t, const char* p) { return t.kind == Tok::Punct && t.value == p; }

[[noreturn]] void Syntax(const std::string& near) {
  throw ComError::Native(native::kSyntax, zy::ToU16("Incorrect syntax near '" + near + "'."));
}

std::string Join(std::span<const Token> t) {
  std::string s;
  for (const auto& k : t) {
    if (!s.empty()) s += ' ';
    s += k.text;
  }
  return s;
}

// Word and Punct make tokens for the SQL that the interpreter wraps around a script's own tokens.
Token Word(const char* w) { return Token{Tok::Word, w, w, 0}; }
Token Punct(const char* p) { return Token{Tok::Punct, p, p, 0}; }

// Executes one parsed batch. It holds only references to the core, scope, positional values and
// results, so all four must outlive it.
class Interpreter {
 public:
  Interpreter(Core& core, Scope& scope, const std::vector<SqlValue>& positional, MaterialResults& results)
      : core_(core), scope_(scope), positional_(positional), results_(results) {}

  void Run(const std::vector<std::unique_ptr<Stmt>>& batch) {
    for (const auto& s : batch) Exec(*s);
  }

 private:
  friend SqlValue EvalConstant(Core&, const std::vector<Token>&);
  // Prepares and binds translated tokens; the caller releases the statement to the core.
  sqlite3_stmt* Prepare(std::span<const Token> tokens, bool collate) {
    // One SqlValue is collected per binding, in binding order, because the position in the vector
    // decides the SQLite parameter number below.
    auto tr = tsql::Translate(tokens, ContextFor(core_, scope_), collate);
    std::vector<SqlValue> bound;
    bound.reserve(tr.bindings.size());
    for (const auto& b : tr.bindings) {
      // A list binding takes its value from ListValueOf, which fills the slot just added; if it
      // fails, the statement is refused as lacking a parameter.
      if (!b.list.empty()) {
        bound.emplace_back();
        if (!ListValueOf(b.list, scope_, positional_, bound.back()))
          throw ComError(ZY_HR(0x80040E10), u"No value given for one or more required parameters.");
        continue;
      }
      if (b.positional) {
        if (b.position >= static_cast<int>(positional_.size()))
          throw ComError(ZY_HR(0x80040E10), u"No value given for one or more required parameters.");
        bound.push_back(b.guidTextOf ? GuidTextOfId(positional_[b.position]) : positional_[b.position]);
      } else {
        bound.push_back(scope_.at(b.variable).value);
      }
      // Only text is trimmed; the string is cut in place to the length it has without trailing
      // blanks.
      if (b.trimmed && bound.back().type == SQLITE_TEXT) bound.back().s.resize(tsql::WithoutTrailingBlanks(bound.back().s).size());
    }
    // TextFor may ask for further text parameters through `forms`. They are appended only after it
    // returns, since its callback hands out pointers into `bound` and growing the vector earlier
    // could invalidate them.
    std::vector<std::string> forms;
    sqlite3_stmt* stmt = core_.Prepare(tsql::TextFor(
        tr, [&](size_t b) { return bound[b].type == SQLITE_TEXT ? &bound[b].s : nullptr; }, [](size_t) { return false; },
        forms));
    for (std::string& f : forms) bound.push_back(SqlValue::Text(std::move(f)));
    // SQLite numbers parameters from 1, so bound[0] goes to parameter 1, and the extra forms
    // follow the ordinary bindings.
    for (size_t i = 0; i < bound.size(); ++i) Bind(stmt, static_cast<int>(i + 1), bound[i]);
    return stmt;
  }

  // Runs a statement; rows of a row-giving one are kept as a result set when `keep`, and the
  // last row handed to `lastRow`.
  void RunSql(std::span<const Token> tokens, bool keep, std::vector<SqlValue>* lastRow = nullptr) {
    // The first token decides whether the translation is asked to add collation, so `tokens` must
    // not be empty. Queries and data changes get it; other statements, such as table definitions,
    // do not.
    const bool dml = IsWord(tokens[0], "SELECT") || IsWord(tokens[0], "INSERT") || IsWord(tokens[0], "UPDATE") ||
                     IsWord(tokens[0], "DELETE") || IsWord(tokens[0], "WITH");
    sqlite3_stmt* stmt = Prepare(tokens, dml);
    std::vector<std::vector<SqlValue>> rows;
    std::vector<ColumnInfo> columns;
    int rc;
    bool described = false;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const int n = sqlite3_column_count(stmt);
      // Columns are described once, while the statement stands on its first row. If no row comes,
      // they are described after the loop instead, so an empty result set still has its columns.
      if (!described) {
        columns = DescribeColumns(stmt, true);
        described = true;
      }
      std::vector<SqlValue> row;
      for (int i = 0; i < n; ++i) row.push_back(CellToValue(CellOf(stmt, i)));
      // Overwritten for each row, so the last one remains. With no rows the caller's vector stays
      // as it was, which is how Eval and SelectAssign notice an empty result.
      if (lastRow) *lastRow = row;
      if (keep) rows.push_back(std::move(row));
    }
    // The statement is released before throwing, because nothing further up holds a pointer to it.
    if (rc != SQLITE_DONE) {
      core_.Release(stmt);
      ThrowSqlite(core_.db(), rc);
    }
    if (!described) columns = DescribeColumns(stmt, false);
    // Read before the release, since the statement may not be used afterwards.
    const bool hasColumns = sqlite3_column_count(stmt) > 0;
    core_.Release(stmt);
    // A statement with columns adds a result set only when `keep` is set; one without columns
    // reports its change count instead. Expressions run with `keep` false therefore leave no trace
    // in the caller's results.
    if (hasColumns && keep) {
      results_.sets.push_back(std::make_unique<MaterialRows>(std::move(columns), std::move(rows)));
    } else if (!hasColumns) {
      results_.affected = sqlite3_changes(core_.db());
    }
  }

  // Evaluates by running "SELECT <expr>" and taking the first column of the last row, so
  // functions, variables and subqueries all go through the same translation as ordinary
  // statements. No row gives a default SqlValue.
  SqlValue Eval(std::span<const Token> expr) {  // also used for parameter defaults
    if (expr.empty()) Syntax("end of statement");
    std::vector<Token> t{Word("SELECT")};
    t.insert(t.end(), expr.begin(), expr.end());
    std::vector<SqlValue> row;
    RunSql(t, false, &row);
    return row.empty() ? SqlValue() : row[0];
  }

  // SQLite has no separate boolean type, and a T-SQL condition may be unknown. Wrapping it as CASE
  // WHEN (cond) THEN 1 ELSE 0 END turns unknown into 0: with @x NULL, "@x > 5" takes the ELSE
  // branch and counts as false.
  bool Condition(std::span<const Token> cond) {
    std::vector<Token> t{Word("CASE"), Word("WHEN"), Punct("(")};
    t.insert(t.end(), cond.begin(), cond.end());
    for (const char* w : {")", "THEN", "1", "ELSE", "0", "END"})
      t.push_back(std::string(w) == ")" ? Punct(w) : (w[0] >= '0' && w[0] <= '9' ? Token{Tok::Number, w, w, 0} : Word(w)));
    SqlValue v = Eval(t);
    return v.type == SQLITE_INTEGER && v.i != 0;
  }

  // Returns the variable itself, not a copy, so that assignments through it reach the scope. An
  // undeclared name raises native error 137.
  Variable& Var(const Token& t) {
    if (t.kind != Tok::Variable) Syntax(t.text);
    auto it = scope_.find(LowerVar(t.value));
    if (it == scope_.end()) throw ComError::Native(137, zy::ToU16("Must declare the scalar variable \"" + t.value + "\"."));
    return it->second;
  }

  // Every SET and SELECT assignment is coerced to the declared type here, so a variable keeps its
  // type whatever the expression yields.
  void Assign(Variable& v, SqlValue value) { v.value = CoerceToDeclared(value, v.declared); }

  void Exec(const Stmt& s) {
    const auto& t = s.tokens;
    switch (s.kind) {
      case Stmt::Nop:
        return;
      case Stmt::Sql:
        RunSql(t, true);
        return;
      case Stmt::Block:
        for (const auto& c : s.children) Exec(*c);
        return;
      case Stmt::If:
        if (Condition(t)) {
          Exec(*s.children[0]);
        } else if (s.children.size() > 1) {
          Exec(*s.children[1]);
        }
        return;
      case Stmt::While: {
        while (Condition(t)) {
          // Checked before each pass of the body, so a loop whose condition never turns false
          // still ends when the time limit is reached.
          if (core_.Expired()) throw ComError(DB_E_ABORTLIMITREACHED, u"Query timeout expired");
          Exec(*s.children[0]);
        }
        return;
      }
      case Stmt::Declare:
        for (auto item : tsql::SplitCommas(std::span<const Token>(t).subspan(1))) {
          if (item.empty() || item[0].kind != Tok::Variable) Syntax(item.empty() ? "," : item[0].text);
          // Everything between the name and the first "=" is the type; what follows is the initial
          // value.
          size_t eq = 1;
          while (eq < item.size() && !IsPunct(item[eq], "=")) ++eq;
          std::string declared;
          for (size_t k = 1; k < eq; ++k) {
            if (IsWord(item[k], "AS") && k == 1) continue;
            // Type tokens are joined without blanks, so "varchar ( 20 )" is kept as "varchar(20)".
            declared += item[k].value;
          }
          for (auto& c : declared) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          Variable v{SqlValue(), declared};
          if (eq < item.size()) v.value = CoerceToDeclared(Eval(item.subspan(eq + 1)), declared);
          // Stored before the next item is handled, so later items can use earlier ones: in
          // DECLARE @a int = 1, @b int = @a + 1 the second variable becomes 2.
          scope_[LowerVar(item[0].value)] = std::move(v);
        }
        return;
      case Stmt::SetVar: {
        if (t.size() < 3) Syntax(Join(t));
        Variable& v = Var(t[1]);
        const std::string op = t[2].value;
        auto rhs = std::span<const Token>(t).subspan(3);
        if (op == "=") {
          Assign(v, Eval(rhs));
        } else if (op == "+=" || op == "-=" || op == "*=" || op == "/=") {
          const char* arith = op[0] == '+' ? "+" : op[0] == '-' ? "-" : op[0] == '*' ? "*" : "/";
          // The right side is put in parentheses to keep its own precedence. With @n = 4, SET @n
          // *= 1 + 2 evaluates 4 * (1 + 2) = 12; without them it would give 6.
          std::vector<Token> e{t[1], Punct(arith), Punct("(")};
          e.insert(e.end(), rhs.begin(), rhs.end());
          e.push_back(Punct(")"));
          Assign(v, Eval(e));
        } else {
          Syntax(t[2].text);
        }
        return;
      }
      case Stmt::SelectAssign: {
        // SELECT @a = e1, @b = e2 [FROM ...]: the last row's values are assigned.
        size_t from = 1;
        int depth = 0;
        for (; from < t.size(); ++from) {
          if (IsPunct(t[from], "(")) ++depth;
          if (IsPunct(t[from], ")")) --depth;
          if (depth == 0 && (IsWord(t[from], "FROM") || IsWord(t[from], "WHERE") || IsWord(t[from], "ORDER"))) break;
        }
        std::vector<Token> q{Word("SELECT")};
        std::vector<Variable*> targets;
        bool first = true;
        for (auto item : tsql::SplitCommas(std::span<const Token>(t).subspan(1, from - 1))) {
          if (item.size() < 3 || item[0].kind != Tok::Variable || !IsPunct(item[1], "=")) Syntax(Join(item));
          // Targets are looked up before the query runs, so an undeclared variable fails without
          // executing anything.
          targets.push_back(&Var(item[0]));
          if (!first) q.push_back(Punct(","));
          first = false;
          // Drops "@a =" and keeps the expression, leaving a plain SELECT whose column k belongs
          // to targets[k].
          q.insert(q.end(), item.begin() + 2, item.end());
        }
        q.insert(q.end(), t.begin() + static_cast<long>(from), t.end());
        std::vector<SqlValue> row;
        RunSql(q, false, &row);
        // The whole row is read before the first assignment, so with @a = 1 and @b = 2, SELECT @a
        // = @b, @b = @a swaps them. Without a row the variables keep their values.
        if (!row.empty())
          for (size_t k = 0; k < targets.size(); ++k) Assign(*targets[k], row[k]);
        return;
      }
      case Stmt::Return: {
        // RETURN without an expression, or with one that does not come out as an integer, gives 0.
        LONG value = 0;
        if (t.size() > 1) {
          SqlValue v = CoerceToDeclared(Eval(std::span<const Token>(t).subspan(1)), "int");
          value = v.type == SQLITE_INTEGER ? static_cast<LONG>(v.i) : 0;
        }
        throw ReturnSignal{value};
      }
      case Stmt::Raise: {
        if (t.size() < 3 || !IsPunct(t[1], "(")) Syntax("RAISERROR");
        // Searches backwards for the closing parenthesis, so options written after it, such as
        // WITH NOWAIT, are left out of the arguments.
        size_t close = t.size() - 1;
        while (close > 1 && !IsPunct(t[close], ")")) --close;
        auto args = tsql::SplitCommas(std::span<const Token>(t).subspan(2, close - 2));
        // Message, severity and state are required, though state is not evaluated; arguments from
        // the fourth on fill the placeholders in the message.
        if (args.size() < 3) Syntax("RAISERROR");
        SqlValue msg = Eval(args[0]);
        SqlValue severity = CoerceToDeclared(Eval(args[1]), "int");
        std::vector<SqlValue> subst;
        for (size_t k = 3; k < args.size(); ++k) subst.push_back(Eval(args[k]));
        if (severity.type == SQLITE_INTEGER && severity.i < 11) return;  // informational
        // An integer message is a message number: it becomes the native error number with a
        // generic text, and the substitution values are not used.
        if (msg.type == SQLITE_INTEGER) {
          throw ComError::Native(static_cast<LONG>(msg.i), zy::ToU16("Error " + std::to_string(msg.i) + " raised."));
        }
        throw ComError::Native(native::kRaiserror, zy::ToU16(Format(msg.s, subst)));
      }
      case Stmt::Throw: {
        auto args = tsql::SplitCommas(std::span<const Token>(t).subspan(1));
        if (args.size() != 3) Syntax("THROW");
        SqlValue number = CoerceToDeclared(Eval(args[0]), "int");
        SqlValue text = Eval(args[1]);
        // User error numbers start at 50000, so a lower or NULL number is refused as a syntax
        // error rather than raised.
        if (number.type != SQLITE_INTEGER || number.i < 50000) Syntax("THROW");
        throw ComError::Native(static_cast<LONG>(number.i), zy::ToU16(text.type == SQLITE_TEXT ? text.s : std::string()));
      }
      case Stmt::BeginTran:
        // SQLite does not nest BEGIN, so only the outermost level reaches it. From depth 0, BEGIN,
        // BEGIN, COMMIT, COMMIT moves the depth through 1, 2, 1, 0, and SQLite sees just the first
        // BEGIN and the last COMMIT.
        if (core_.depth++ == 0) Plain("BEGIN");
        began_ = true;
        return;
      case Stmt::CommitTran:
        // A COMMIT with no open level is ignored.
        if (core_.depth > 0 && --core_.depth == 0) Plain("COMMIT");
        return;
      case Stmt::RollbackTran:
        if (core_.depth > 0) {
          // A rollback ends all levels at once, however deep the nesting, so the counter goes
          // straight to 0.
          core_.depth = 0;
          Plain("ROLLBACK");
        }
        return;
    }
  }

  // Expands printf-like placeholders. Flags, width and precision are read past but not applied:
  // "%05d" with 42 gives "42". "%%" gives "%", a conversion it does not know is copied as written,
  // and a "%" at the very end stays.
  static std::string Format(const std::string& fmt, const std::vector<SqlValue>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
      if (fmt[i] != '%' || i + 1 >= fmt.size()) {
        out += fmt[i];
        continue;
      }
      size_t j = i + 1;
      while (j < fmt.size() && std::string("-+ #0123456789.lhI").find(fmt[j]) != std::string::npos) ++j;
      if (j < fmt.size() && fmt[j] == '%') {
        out += '%';
      } else if (j < fmt.size() && std::string("sdiuxXo").find(fmt[j]) != std::string::npos) {
        // Arguments are used up in order; once they run out, a default SqlValue stands in, so a
        // short argument list never reads past the vector.
        const SqlValue v = next < args.size() ? args[next++] : SqlValue();
        out += v.type == SQLITE_INTEGER ? std::to_string(v.i) : v.type == SQLITE_FLOAT ? std::to_string(v.d)
                                                                : v.type == SQLITE_NULL ? "(null)" : v.s;
      } else {
        out += fmt.substr(i, j - i + 1);
      }
      // Moves to the conversion letter; the loop's own increment then steps beyond it.
      i = j;
    }
    return out;
  }

  void Plain(const char* sql) {
    int rc = sqlite3_exec(core_.db(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) ThrowSqlite(core_.db(), rc);
  }

 public:
  // Set once this batch has run a BEGIN TRAN and not cleared by a commit. RunBatch therefore also
  // compares depths before it undoes anything.
  bool began_ = false;

 private:
  Core& core_;
  Scope& scope_;
  const std::vector<SqlValue>& positional_;
  MaterialResults& results_;
};

// Evaluates a parameter default. The scope and positional list are empty, so the expression cannot
// draw on the caller's variables or on other parameters.
SqlValue EvalConstant(Core& core, const std::vector<Token>& expr) {
  Scope empty;
  std::vector<SqlValue> none;
  MaterialResults scratch;
  Interpreter in(core, empty, none, scratch);
  return in.Eval(expr);
}

struct ProcParam {
  std::string name;  // lower case, no "@"
  std::string written;  // as declared, with "@"
  // Type text in lower case without blanks, the form that CoerceToDeclared is also given for
  // DECLARE.
  std::string declared;
  bool output = false;
  bool hasDefault = false;
  std::vector<Token> defaultExpr;
};

struct ProcDef {
  std::string name;
  std::vector<ProcParam> params;
  std::vector<Token> body;
};

// The last part of a possibly dotted, bracketed name.
std::string NamePart(const std::vector<Token>& t, size_t& i) {
  // Each part overwrites the one before, so "dbo.GetUser" yields "GetUser". `i` ends on the first
  // token after the name; if no name starts at `i`, the result is empty and `i` does not move.
  std::string name;
  while (i < t.size() && (t[i].kind == Tok::Word || t[i].kind == Tok::QuotedIdent)) {
    name = t[i].value;
    ++i;
    if (i < t.size() && IsPunct(t[i], ".")) {
      ++i;
      continue;
    }
    break;
  }
  return name;
}

// Returns the index of the token after PROC or PROCEDURE: 2 for CREATE PROC, 4 for CREATE OR ALTER
// PROC. A match is never below 2, so 0 can mean "no procedure header". Reads t[0] unchecked, so
// `t` must not be empty.
size_t HeaderStart(const std::vector<Token>& t) {
  // CREATE [OR ALTER] PROC[EDURE] | ALTER PROC[EDURE]
  size_t i = 1;
  if (IsWord(t[0], "CREATE") && t.size() > 2 && IsWord(t[1], "OR") && IsWord(t[2], "ALTER")) i = 3;
  if (i < t.size() && (IsWord(t[i], "PROC") || IsWord(t[i], "PROCEDURE"))) return i + 1;
  return 0;
}

ProcDef ParseDefinition(const std::vector<Token>& t) {
  ProcDef def;
  size_t i = HeaderStart(t);
  if (i == 0) Syntax(t.empty() ? "" : t[0].text);
  def.name = NamePart(t, i);
  if (def.name.empty()) Syntax(i < t.size() ? t[i].text : "PROCEDURE");
  bool paren = i < t.size() && IsPunct(t[i], "(");
  if (paren) ++i;
  size_t as = i;
  int depth = 0;
  for (; as < t.size(); ++as) {
    if (IsPunct(t[as], "(")) ++depth;
    if (IsPunct(t[as], ")")) --depth;
    // An AS inside parentheses, as in a default of CAST(1 AS int), does not end the header. The
    // test is "<= 0" because the opening parenthesis of a parenthesised list was already skipped,
    // so its closing one takes the depth to -1.
    if (depth <= 0 && IsWord(t[as], "AS")) break;
  }
  if (as >= t.size()) Syntax("end of procedure header");
  size_t end = as;
  // Steps back to the list's closing parenthesis and drops it, along with any options between it
  // and AS.
  if (paren) {
    while (end > i && !IsPunct(t[end - 1], ")")) --end;
    --end;
  }
  // WITH RECOMPILE and similar options sit before AS.
  for (size_t k = i; k < end; ++k)
    if (IsWord(t[k], "WITH") && depth == 0) {
      // Matters for a list without parentheses. With them the depth stands at -1 here and the
      // options are already cut off.
      end = k;
      break;
    }
  for (auto item : tsql::SplitCommas(std::span<const Token>(t).subspan(i, end - i))) {
    if (item.empty() || item[0].kind != Tok::Variable) Syntax(item.empty() ? "," : item[0].text);
    ProcParam p;
    p.name = LowerVar(item[0].value);
    p.written = item[0].value;
    size_t k = 1;
    if (k < item.size() && IsWord(item[k], "AS")) ++k;
    for (; k < item.size(); ++k) {
      if (IsPunct(item[k], "=")) {
        p.hasDefault = true;
        // The default runs up to OUT, OUTPUT or READONLY. For "@n int = 5 OUTPUT" it holds just
        // "5", and `k` is set back by one so that the loop's increment lands on OUTPUT and marks
        // the parameter.
        size_t e = k + 1;
        while (e < item.size() && !IsWord(item[e], "OUT") && !IsWord(item[e], "OUTPUT") && !IsWord(item[e], "READONLY")) ++e;
        p.defaultExpr.assign(item.begin() + static_cast<long>(k + 1), item.begin() + static_cast<long>(e));
        k = e - 1;
      } else if (IsWord(item[k], "OUT") || IsWord(item[k], "OUTPUT")) {
        p.output = true;
      } else if (IsWord(item[k], "VARYING") || IsWord(item[k], "READONLY")) {
      } else if (!p.hasDefault) {
        p.declared += item[k].value;
      }
    }
    for (auto& c : p.declared) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (p.declared.empty()) Syntax(item[0].text);
    def.params.push_back(std::move(p));
  }
  def.body.assign(t.begin() + static_cast<long>(as + 1), t.end());
  return def;
}

// The name column is NOCASE, so "GetUser" and "getuser" are one procedure, both for the key and
// for the lookups by name. Harmless to repeat, since an existing table is kept.
void EnsureTable(Core& core) {
  int rc = sqlite3_exec(core.db(),
                        "CREATE TABLE IF NOT EXISTS zy_procedures(name TEXT PRIMARY KEY COLLATE NOCASE, definition TEXT NOT NULL)",
                        nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) ThrowSqlite(core.db(), rc);
}

std::string Quoted(std::u16string_view name) {
  // Accept "dbo.name", "[dbo].[name]", "Db.dbo.name": the last part names the procedure.
  std::string s = zy::ToU8(name);
  auto tokens = tsql::Significant(tsql::Lex(s));
  size_t i = 0;
  std::string last = NamePart(tokens, i);
  // All tokens must belong to the name. "dbo.GetUser" is three tokens and leaves `i` at 3, so it
  // passes; anything left over is reported as an unknown procedure.
  if (last.empty() || i != tokens.size()) {
    // A name with a ";" or a trailing number group is no procedure of ours.
    throw ComError::Native(native::kProcNotFound, zy::ToU16("Could not find stored procedure '" + s + "'."));
  }
  return last;
}

// When the database has the table zy_procedure_calls(name, parameters), each call leaves a
// row there: the procedure's name and the names of the parameters the caller sent, in the order
// sent, joined by ",". A test peer's record of what a caller bound; values are never kept.
void RecordCall(Core& core, const ProcDef& def, const std::vector<BoundParameter*>& sent, std::span<BoundParameter> params) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(core.db(), "INSERT INTO zy_procedure_calls(name, parameters) VALUES (?1, ?2)", -1, &stmt,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return;  // no such table: nothing is recorded
  }
  std::string names;
  // Walks the caller's list rather than the declared one to keep the order sent, and finds each
  // parameter's slot by address in order to write the name as it was declared.
  for (auto& p : params) {
    if (p.direction == adParamReturnValue) continue;
    for (size_t k = 0; k < sent.size(); ++k) {
      if (sent[k] != &p) continue;
      if (!names.empty()) names += ',';
      names += def.params[k].written;
    }
  }
  sqlite3_bind_text(stmt, 1, def.name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, names.c_str(), -1, SQLITE_TRANSIENT);
  // The result is not checked: a failed insert must not make the procedure call itself fail.
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
}

}  // namespace

// Runs a parsed batch and gives its RETURN value, or 0 if it ends without one. Parsing comes
// first, so a syntax error it finds stops the batch before any statement has run. RETURN is not an
// error and leaves open transactions alone.
LONG RunBatch(Core& core, const std::vector<Token>& tokens, Scope& scope, const std::vector<SqlValue>& positional,
              MaterialResults& results) {
  auto batch = tsql::ParseBatch(tokens);
  const int depthBefore = core.depth;
  Interpreter in(core, scope, positional, results);
  try {
    in.Run(batch);
  } catch (const ReturnSignal& r) {
    return r.value;
  } catch (...) {
    // On an error, only levels this batch added are undone. From depth 0 the real transaction is
    // rolled back. From depth 1 with one more BEGIN the counter goes from 2 back to 1 and the
    // outer transaction stays open for its owner. Plain is not used, because a failing ROLLBACK
    // would then replace the original error.
    if (in.began_ && core.depth > depthBefore) {
      sqlite3_exec(core.db(), depthBefore == 0 ? "ROLLBACK" : "SELECT 1", nullptr, nullptr, nullptr);
      core.depth = depthBefore;
    }
    throw;
  }
  return 0;
}

// Also true for DROP, since DefineProcedure handles all three verbs. It checks the first tokens
// that DefineProcedure goes on to read without testing the size, so it should be asked first.
bool IsProcedureDefinition(const std::vector<Token>& t) {
  if (t.size() < 2) return false;
  if (IsWord(t[0], "DROP") && (IsWord(t[1], "PROC") || IsWord(t[1], "PROCEDURE"))) return true;
  return (IsWord(t[0], "CREATE") || IsWord(t[0], "ALTER")) && HeaderStart(t) != 0;
}

void DefineProcedure(Core& core, const std::vector<Token>& t, const std::string& text) {
  EnsureTable(core);
  if (IsWord(t[0], "DROP")) {
    size_t i = 2;
    // With IF EXISTS the name starts at token 4 instead of 2, and a missing procedure is then no
    // error.
    bool ifExists = i + 1 < t.size() && IsWord(t[i], "IF") && IsWord(t[i + 1], "EXISTS");
    if (ifExists) i += 2;
    std::string name = NamePart(t, i);
    sqlite3_stmt* stmt = core.Prepare("DELETE FROM zy_procedures WHERE name = ?1");
    sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(stmt);
    core.Release(stmt);
    if (rc != SQLITE_DONE) ThrowSqlite(core.db(), rc);
    if (!ifExists && sqlite3_changes(core.db()) == 0)
      throw ComError::Native(3701, zy::ToU16("Cannot drop the procedure '" + name + "', because it does not exist."));
    return;
  }
  ProcDef def = ParseDefinition(t);
  tsql::ParseBatch(def.body);  // refuse a body that does not parse
  // A plain CREATE uses INSERT, so a name already taken breaks the primary key and surfaces as
  // error 2714. ALTER and CREATE OR ALTER replace the row. The full source text is stored and
  // parsed afresh on each call.
  sqlite3_stmt* stmt = core.Prepare(IsWord(t[0], "CREATE") && !IsWord(t[1], "OR")
                                        ? "INSERT INTO zy_procedures(name, definition) VALUES (?1, ?2)"
                                        : "INSERT OR REPLACE INTO zy_procedures(name, definition) VALUES (?1, ?2)");
  sqlite3_bind_text(stmt, 1, def.name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, text.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(stmt);
  core.Release(stmt);
  // The low byte is the primary result code, so the test also holds for extended codes: 1555, a
  // primary key violation, masks to 19, SQLITE_CONSTRAINT.
  if ((rc & 0xFF) == SQLITE_CONSTRAINT)
    throw ComError::Native(2714, zy::ToU16("There is already an object named '" + def.name + "' in the database."));
  if (rc != SQLITE_DONE) ThrowSqlite(core.db(), rc);
}

std::unique_ptr<Results> CallProcedure(Core& core, std::u16string_view name, std::span<BoundParameter> params, bool named) {
  const std::string procName = Quoted(name);
  std::string definition;
  {
    zy::sql::Stmt stmt(core.db(), "SELECT definition FROM zy_procedures WHERE name = ?1");
    if (stmt.ok() && stmt.bind(1, procName).step()) definition = stmt.text(0);
    const int rc = stmt.rc();
    // A busy or locked database is reported as such; otherwise it would look like a missing
    // procedure. If the table does not exist yet, the definition stays empty and the procedure
    // counts as not found.
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) ThrowSqlite(core.db(), rc);
    if (definition.empty())
      throw ComError::Native(native::kProcNotFound, zy::ToU16("Could not find stored procedure '" + procName + "'."));
  }
  ProcDef def = ParseDefinition(tsql::Significant(tsql::Lex(definition)));

  // Match the caller's parameters to the declared ones.
  std::vector<BoundParameter*> sent(def.params.size(), nullptr);
  // The return value is kept apart and takes no position: for the list return, a, b the parameter
  // a still fills slot 0 and b slot 1.
  BoundParameter* returnParam = nullptr;
  size_t position = 0;
  for (auto& p : params) {
    if (p.direction == adParamReturnValue) {
      returnParam = &p;
      continue;
    }
    size_t k;
    if (named) {
      // An unnamed parameter in a named call is looked up as "?", which gives the error message
      // something to show.
      const std::string n = LowerVar(zy::ToU8(p.name.empty() ? u"?" : p.name));
      for (k = 0; k < def.params.size() && def.params[k].name != n; ++k) {}
      if (k == def.params.size())
        throw ComError::Native(8145, zy::ToU16("@" + n + " is not a parameter for procedure " + def.name + "."));
    } else {
      k = position++;
      if (k >= def.params.size())
        throw ComError::Native(native::kTooManyArguments, zy::ToU16("Procedure or function " + def.name + " has too many arguments specified."));
    }
    // `sent` runs parallel to def.params; a slot still null after this loop was not supplied.
    sent[k] = &p;
  }

  // Comes before the check for missing parameters, so a call refused for that reason is recorded
  // too.
  RecordCall(core, def, sent, params);

  auto results = std::make_unique<MaterialResults>();
  Scope scope;
  std::vector<SqlValue> none;
  for (size_t k = 0; k < def.params.size(); ++k) {
    const ProcParam& dp = def.params[k];
    Variable v{SqlValue(), dp.declared};
    // An empty value for a pure output parameter counts as no input, and the variable starts
    // unset. The declared default applies only when the parameter was not sent at all; one sent
    // without a value does not fall back to it.
    if (sent[k] && sent[k]->value && !(dp.output && sent[k]->direction == adParamOutput && sent[k]->value->vt == VT_EMPTY)) {
      v.value = CoerceToDeclared(VariantToValue(*sent[k]->value, sent[k]->type), dp.declared);
    } else if (!sent[k]) {
      if (!dp.hasDefault)
        throw ComError::Native(native::kMissingParameter,
                               zy::ToU16("Procedure or function '" + def.name + "' expects parameter '" + dp.written + "', which was not supplied."));
      v.value = CoerceToDeclared(EvalConstant(core, dp.defaultExpr), dp.declared);
    }
    scope[dp.name] = std::move(v);
  }

  // The body gets no positional values; its parameters reach it by name through the scope. If it
  // throws, the output parameters are left untouched.
  LONG rv = RunBatch(core, def.body, scope, none, *results);

  for (size_t k = 0; k < def.params.size(); ++k) {
    BoundParameter* p = sent[k];
    if (!p || !p->value || (p->direction != adParamOutput && p->direction != adParamInputOutput)) continue;
    LONG size = 0;
    // The caller's own type wins; only a variant or empty type falls back to the type in the
    // procedure's declaration.
    DataTypeEnum type = p->type == adVariant || p->type == adEmpty ? AdoTypeOfDeclared(def.params[k].declared, &size) : p->type;
    // Frees what the caller's variant held before it is overwritten.
    VariantClear(p->value);
    const HRESULT hr = CellToVariant(CellOf(scope[def.params[k].name].value), type, p->value);
    if (FAILED(hr)) {
      // Leaves the variant empty rather than half converted before the error goes out.
      VariantClear(p->value);
      throw ComError::Conversion(hr);
    }
  }
  if (returnParam && returnParam->value) {
    VariantClear(returnParam->value);
    returnParam->value->vt = VT_I4;
    returnParam->value->lVal = rv;
  }
  return results;
}

}  // namespace zy::ado::sqlite
