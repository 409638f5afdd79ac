// The few statement forms the Jet provider takes, split into tokens: names (bare, [bracketed],
// "quoted" or `quoted`), 'text' with doubled quotes, numbers, ? and @name markers, and ( ) , * ;
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zy::jet::sql {

struct Token {
  enum Kind { Name, Punct, Param, Text, Number, End } kind = End;
  std::u16string text;  // a Param's name without "@", empty for "?"
};

// Throws the client's error for a statement the provider does not take.
[[noreturn]] void Unsupported(std::u16string_view sql);
// Tokens of a statement, trailing semicolons dropped, ending with an End token.
std::vector<Token> Tokenize(std::u16string_view sql);
bool Keyword(const Token& t, std::u16string_view word);

struct Parser {
  std::u16string_view sql;
  std::vector<Token> toks;
  size_t at = 0;
  const Token& Peek() const { return toks[at]; }
  const Token& Take();
  void Expect(std::u16string_view word);
  bool Punct(std::u16string_view p);
  std::u16string Name();
  void End();
};

}  // namespace zy::jet::sql
