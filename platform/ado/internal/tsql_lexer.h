// Tokens of a T-SQL text, as the embedded provider reads it. Texts are UTF-8 here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zy::ado::tsql {

enum class Tok {
  Space,        // blanks and comments
  String,       // 'text' or N'text'; value = the text with doubled quotes undone
  QuotedIdent,  // [name] or "name"; value = the name
  Number,       // 12, 1.5, 2e3; 0x1F is Binary
  Binary,       // 0x...; value = the hex digits
  Word,         // identifiers and keywords; value = text
  Variable,     // @name or @@name; value = text with the "@"s
  Param,        // ?
  Punct,        // operators and punctuation, multi-character ones joined ("<>", "<=", "||")
};

struct Token {
  Tok kind;
  std::string text;   // as written
  std::string value;  // see Tok
  size_t offset = 0;
};

// Splits a text into tokens (spaces and comments folded into one Space token each).
// Throws ComError: native 105 for an unclosed string, native 102 for an unclosed [name],
// "name" or /* comment.
std::vector<Token> Lex(std::string_view sql);

// Upper-cases ASCII letters.
std::string Upper(std::string_view s);
bool IsWord(const Token& t, std::string_view upperWord);

}  // namespace zy::ado::tsql
