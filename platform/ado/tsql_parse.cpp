/*
 * Turns a flat list of T-SQL tokens into a tree of statements by recursive descent. The parser's
 * methods share one cursor: Batch loops over Statement, which recurses for IF, WHILE and BEGIN
 * blocks, and otherwise lets Run cut out the tokens and Classify pick the kind. T-SQL does not
 * require semicolons, so Run finds boundaries from keywords, nesting and the statement's first
 * word. Errors are thrown, so a caller gets the whole batch or nothing.
 */
#include "platform/ado/internal/tsql_parse.h"

#include <set>

#include "platform/ado/comerror.h"
#include "platform/base/text.h"

namespace zy::ado::tsql {

namespace {

// Words that begin a new statement when no semicolon separates it from the last. They are stored
// in upper case, so look them up through Upper.
const std::set<std::string>& StartWords() {
  static const std::set<std::string> w = {"SELECT", "INSERT", "UPDATE", "DELETE", "DECLARE", "SET", "IF", "ELSE",
                                          "BEGIN", "END", "RETURN", "RAISERROR", "THROW", "PRINT", "WHILE",
                                          "CREATE", "DROP", "ALTER", "WITH", "COMMIT", "ROLLBACK", "EXEC", "EXECUTE"};
  return w;
}

[[noreturn]] void Syntax(const Token* near) {
  throw ComError::Native(native::kSyntax, zy::ToU16("Incorrect syntax near '" + (near ? near->text : std::string("end of batch")) + "'."));
}

class Parser {
 public:
  // Keeps only a view, so the tokens must outlive the parser; Run copies those it puts into
  // statements.
  explicit Parser(std::span<const Token> t) : t_(t) {}

  std::vector<std::unique_ptr<Stmt>> Batch() {
    std::vector<std::unique_ptr<Stmt>> out;
    while (SkipSemis()) {
      // Statement consumes the END and ELSE that belong to a block or IF, so one met here has no
      // opener.
      if (IsWord(t_[i_], "END") || IsWord(t_[i_], "ELSE")) Syntax(&t_[i_]);
      out.push_back(Statement());
    }
    return out;
  }

 private:
  bool SkipSemis() {
    while (i_ < t_.size() && t_[i_].kind == Tok::Punct && t_[i_].value == ";") ++i_;
    return i_ < t_.size();
  }

  bool At(std::string_view w) const { return i_ < t_.size() && IsWord(t_[i_], w); }

  // Needs a token at i_: callers check with SkipSemis first, because the plain path below indexes
  // without a bounds test.
  std::unique_ptr<Stmt> Statement() {
    auto s = std::make_unique<Stmt>();
    if (At("IF") || At("WHILE")) {
      s->kind = At("IF") ? Stmt::If : Stmt::While;
      ++i_;
      s->tokens = Run(true);
      if (s->tokens.empty() || !SkipSemis()) Syntax(i_ < t_.size() ? &t_[i_] : nullptr);
      s->children.push_back(Statement());
      if (s->kind == Stmt::If) {
        // Semicolons are given up only if an ELSE follows them; otherwise the cursor goes back. In
        // nested IFs the innermost takes the ELSE, as it looks first.
        size_t save = i_;
        SkipSemis();
        if (At("ELSE")) {
          ++i_;
          if (!SkipSemis()) Syntax(nullptr);
          s->children.push_back(Statement());
        } else {
          i_ = save;
        }
      }
      return s;
    }
    if (At("BEGIN")) {
      if (i_ + 1 < t_.size() && (IsWord(t_[i_ + 1], "TRAN") || IsWord(t_[i_ + 1], "TRANSACTION"))) {
        s->kind = Stmt::BeginTran;
        i_ += 2;
        // Skips an optional transaction name. In "BEGIN TRAN SELECT 1" the SELECT is a start word,
        // so it stays for the next statement.
        if (i_ < t_.size() && t_[i_].kind == Tok::Word && !StartWords().count(Upper(t_[i_].value))) ++i_;
        return s;
      }
      ++i_;
      s->kind = Stmt::Block;
      for (;;) {
        if (!SkipSemis()) Syntax(nullptr);
        if (At("END")) {
          ++i_;
          break;
        }
        if (At("ELSE")) Syntax(&t_[i_]);
        s->children.push_back(Statement());
      }
      return s;
    }
    const Token& first = t_[i_];
    s->tokens = Run(false);
    if (s->tokens.empty()) Syntax(&first);
    Classify(*s);
    return s;
  }

  // Tokens up to the end of the statement (or of an IF/WHILE condition).
  std::vector<Token> Run(bool condition) {
    std::vector<Token> out;
    int depth = 0, caseDepth = 0;
    // The first word decides which later start words continue the statement; a condition has none.
    std::string head = condition ? std::string() : Upper(t_[i_].value);
    bool sawSelect = head == "SELECT", sawSet = false;
    while (i_ < t_.size()) {
      const Token& k = t_[i_];
      if (k.kind == Tok::Punct) {
        if (k.value == "(") ++depth;
        if (k.value == ")") --depth;
        // Left unconsumed for SkipSemis.
        if (k.value == ";" && depth == 0) break;
      }
      // A start word counts only outside parentheses, so a subquery never splits its statement,
      // and never as the first token, which would end the statement before it began.
      if (k.kind == Tok::Word && depth == 0 && !out.empty()) {
        std::string up = Upper(k.value);
        if (up == "CASE") ++caseDepth;
        // This END closes a CASE, not a block; while a CASE is open, its ELSE is not a boundary
        // either.
        if (up == "END" && caseDepth > 0) {
          --caseDepth;
          out.push_back(k);
          ++i_;
          continue;
        }
        if (caseDepth == 0 && StartWords().count(up)) {
          bool cont = false;
          const Token& prev = out.back();
          if (up == "SELECT") {
            // "INSERT INTO t SELECT a FROM s SELECT 1" is cut before the second SELECT: the first
            // sets sawSelect, so the next no longer continues the INSERT. After UNION or ALL a
            // SELECT continues regardless.
            cont = IsWord(prev, "UNION") || IsWord(prev, "ALL") || IsWord(prev, "EXCEPT") || IsWord(prev, "INTERSECT") ||
                   IsWord(prev, "AS") || ((head == "INSERT" || head == "WITH" || head == "CREATE") && !sawSelect);
            sawSelect = sawSelect || cont;
          } else if (up == "SET") {
            // An UPDATE owns one SET; a second, as in "UPDATE t SET a = 1 SET @x = 2", begins a
            // new statement.
            cont = head == "UPDATE" && !sawSet;
            sawSet = sawSet || cont;
          } else if (up == "INSERT" || up == "UPDATE" || up == "DELETE") {
            cont = head == "WITH" && !sawSelect;
          }
          if (!cont) break;
        }
      } else if (k.kind == Tok::Word && depth == 0 && Upper(k.value) == "CASE") {
        // Reached only when CASE is the very first token, as in "IF CASE WHEN ... END = 1".
        ++caseDepth;
      }
      out.push_back(k);
      ++i_;
    }
    // The loop breaks only at depth 0, so a nonzero depth means that it ran out of tokens with
    // unbalanced parentheses.
    if (depth != 0) Syntax(i_ < t_.size() ? &t_[i_] : nullptr);
    return out;
  }

  static void Classify(Stmt& s) {
    const auto& k = s.tokens;
    std::string head = Upper(k[0].value);
    if (k[0].kind != Tok::Word) Syntax(&k[0]);
    if (head == "DECLARE") {
      s.kind = Stmt::Declare;
    } else if (head == "SET") {
      s.kind = k.size() > 1 && k[1].kind == Tok::Variable ? Stmt::SetVar : Stmt::Nop;  // SET NOCOUNT ON and friends
    } else if (head == "SELECT" && k.size() > 2 && k[1].kind == Tok::Variable && k[2].kind == Tok::Punct && k[2].value == "=") {
      // Requires the "=": "SELECT @x" alone returns a row and stays Sql.
      s.kind = Stmt::SelectAssign;
    } else if (head == "RETURN") {
      s.kind = Stmt::Return;
    } else if (head == "RAISERROR") {
      s.kind = Stmt::Raise;
    } else if (head == "THROW") {
      s.kind = Stmt::Throw;
    } else if (head == "PRINT") {
      s.kind = Stmt::Nop;
    } else if (head == "COMMIT") {
      s.kind = Stmt::CommitTran;
    } else if (head == "ROLLBACK") {
      s.kind = Stmt::RollbackTran;
    } else if (head == "EXEC" || head == "EXECUTE") {
      throw ComError::Native(native::kSyntax, u"EXECUTE is not supported in a statement text; call the procedure through a command.");
    } else {
      s.kind = Stmt::Sql;
    }
  }

  std::span<const Token> t_;
  size_t i_ = 0;
};

}  // namespace

std::vector<std::unique_ptr<Stmt>> ParseBatch(std::span<const Token> tokens) { return Parser(tokens).Batch(); }

// True for an empty batch. Checking the top level is enough, since only If, While and Block have
// children and they already fail the test.
bool IsPlainSql(const std::vector<std::unique_ptr<Stmt>>& batch) {
  for (const auto& s : batch)
    if (s->kind != Stmt::Sql && s->kind != Stmt::Nop) return false;
  return true;
}

// Splits at commas outside parentheses: "a, f(b, c)" gives "a" and "f(b, c)". The pieces are views
// into `tokens`, which must outlive them.
std::vector<std::span<const Token>> SplitCommas(std::span<const Token> tokens) {
  std::vector<std::span<const Token>> out;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& k = tokens[i];
    if (k.kind != Tok::Punct) continue;
    if (k.value == "(") ++depth;
    if (k.value == ")") --depth;
    if (k.value == "," && depth == 0) {
      out.push_back(tokens.subspan(start, i - start));
      start = i + 1;
    }
  }
  // A trailing comma adds no empty piece, but a doubled one does: "a," gives one piece, "a,,b"
  // three.
  if (start < tokens.size()) out.push_back(tokens.subspan(start));
  return out;
}

}  // namespace zy::ado::tsql
