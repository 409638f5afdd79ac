// A T-SQL batch split into statements, with the control flow the provider runs itself:
// DECLARE, SET @v, SELECT @v = ..., IF/ELSE, WHILE, BEGIN/END blocks, RETURN, RAISERROR, THROW.
// Statements may be separated by ";" or simply follow each other; every other statement
// (SELECT, INSERT, UPDATE, DELETE, CREATE, ...) is SQL handed to the engine after translation.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ado/internal/tsql_lexer.h"

namespace zy::ado::tsql {

struct Stmt {
  enum Kind { Sql, Declare, SetVar, SelectAssign, If, While, Block, Return, Raise, Throw, Nop, BeginTran, CommitTran, RollbackTran };
  Kind kind = Sql;
  std::vector<Token> tokens;                    // the statement's own tokens (condition for If/While)
  std::vector<std::unique_ptr<Stmt>> children;  // Block: statements; If: then [, else]; While: body
};

// Parses a batch of significant tokens. Throws ComError native 102 for a malformed one.
std::vector<std::unique_ptr<Stmt>> ParseBatch(std::span<const Token> tokens);

// True when a batch holds nothing but SQL statements (and no-ops), so it can be streamed.
bool IsPlainSql(const std::vector<std::unique_ptr<Stmt>>& batch);

// Splits tokens at top-level commas.
std::vector<std::span<const Token>> SplitCommas(std::span<const Token> tokens);

}  // namespace zy::ado::tsql
