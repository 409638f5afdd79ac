/*
 * Cuts a statement into tokens and gives the Parser the small steps that consume them. Tokenize
 * turns the whole text into a list that closes with an End token; the Parser then moves its index
 * through that list, checking the kind or text of a token at each step. Whatever does not fit goes
 * to Unsupported, which throws an error quoting the whole statement.
 */
#include "platform/jet/internal/sql_text.h"

#include <cwctype>

#include "platform/ado/comerror.h"
#include "platform/ado/connstr.h"

namespace zy::jet::sql {

void Unsupported(std::u16string_view sql) {
  throw ado::ComError(E_FAIL, u"Statement not supported by the Jet provider: " + std::u16string(sql));
}

std::vector<Token> Tokenize(std::u16string_view sql) {
  std::vector<Token> out;
  size_t i = 0;
  auto bad = [&] { Unsupported(sql); };
  while (i < sql.size()) {
    char16_t c = sql[i];
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') { ++i; continue; }
    if (c == u'[' || c == u'"' || c == u'`') {
      char16_t close = c == u'[' ? u']' : c;
      size_t e = sql.find(close, i + 1);
      if (e == std::u16string_view::npos) bad();
      out.push_back({Token::Name, std::u16string(sql.substr(i + 1, e - i - 1))});
      i = e + 1;
    } else if (c == u'\'') {
      std::u16string s;
      for (++i;; ++i) {
        if (i >= sql.size()) bad();
        if (sql[i] == u'\'') {
          // A doubled quote stands for one quote inside the text: 'it''s' yields it's.
          if (i + 1 < sql.size() && sql[i + 1] == u'\'') { s += u'\''; ++i; continue; }
          ++i;
          break;
        }
        s += sql[i];
      }
      out.push_back({Token::Text, s});
    } else if (c == u'?' ) {
      out.push_back({Token::Param, u""});
      ++i;
    } else if (c == u'@') {
      size_t e = i + 1;
      while (e < sql.size() && (std::iswalnum(wint_t(sql[e])) || sql[e] == u'_')) ++e;
      // The @ is left out of the token, so @id gives id; an @ with no name after it gives an empty
      // name, as ? does.
      out.push_back({Token::Param, std::u16string(sql.substr(i + 1, e - i - 1))});
      i = e;
    } else if ((c >= u'0' && c <= u'9') || ((c == u'-' || c == u'.') && i + 1 < sql.size() && sql[i + 1] >= u'0' && sql[i + 1] <= u'9')) {
      size_t e = i + 1;
      while (e < sql.size() && ((sql[e] >= u'0' && sql[e] <= u'9') || sql[e] == u'.' || sql[e] == u'e' || sql[e] == u'E')) ++e;
      out.push_back({Token::Number, std::u16string(sql.substr(i, e - i))});
      i = e;
    } else if (std::iswalpha(wint_t(c)) || c == u'_') {
      size_t e = i + 1;
      while (e < sql.size() && (std::iswalnum(wint_t(sql[e])) || sql[e] == u'_')) ++e;
      out.push_back({Token::Name, std::u16string(sql.substr(i, e - i))});
      i = e;
    } else if (c == u'(' || c == u')' || c == u',' || c == u'*' || c == u';') {
      out.push_back({Token::Punct, std::u16string(1, c)});
      ++i;
    } else {
      bad();
    }
  }
  while (!out.empty() && out.back().kind == Token::Punct && out.back().text == u";") out.pop_back();
  // Keeps the list from being empty, which the size() - 1 in Parser::Take relies on.
  out.push_back({Token::End, u""});
  return out;
}

bool Keyword(const Token& t, std::u16string_view word) {
  return t.kind == Token::Name && ado::EqualsNoCaseAscii(t.text, word);
}

// Stays on the End token once it gets there, so a statement that is cut short fails a check
// instead of running past the list.
const Token& Parser::Take() { return toks[at < toks.size() - 1 ? at++ : at]; }

void Parser::Expect(std::u16string_view word) {
  if (!Keyword(Take(), word)) Unsupported(sql);
}

// Moves on only after a match, so a caller can try one mark after another.
bool Parser::Punct(std::u16string_view p) {
  if (Peek().kind == Token::Punct && Peek().text == p) {
    ++at;
    return true;
  }
  return false;
}

std::u16string Parser::Name() {
  const Token& t = Take();
  if (t.kind != Token::Name) Unsupported(sql);
  return t.text;
}

void Parser::End() {
  if (Peek().kind != Token::End) Unsupported(sql);
}

}  // namespace zy::jet::sql
