/*
 * Splits T-SQL text into a flat token list in one left-to-right pass. Each token carries its kind,
 * the raw slice of the input, a cleaned value and the byte offset where it starts, so the raw
 * slices joined in order give the input back. The branches of the main loop are tried in a fixed
 * order, and several depend on an earlier one having declined the character. Unterminated
 * comments, strings and quoted names, and a bare @, end the pass with a ComError instead of a
 * partial list.
 */
#include "platform/ado/internal/tsql_lexer.h"

#include <cctype>

#include "platform/ado/comerror.h"
#include "platform/base/text.h"

namespace zy::ado::tsql {

// Only ASCII letters change, so UTF-8 bytes stay intact and the length is the same as the input's.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// upperWord must already be in upper case, or nothing matches. The size test spares the copy made
// by Upper for most mismatches. A quoted name such as [SELECT] has another kind and so never
// passes for a keyword.
bool IsWord(const Token& t, std::string_view upperWord) {
  return t.kind == Tok::Word && t.value.size() == upperWord.size() && Upper(t.value) == upperWord;
}

namespace {

// Bytes from 0x80 up count as letters, which keeps a multi-byte UTF-8 name in one token. The
// unsigned parameter matters: a signed char would make those bytes negative.
bool WordStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '#' || c >= 0x80; }
bool WordChar(unsigned char c) { return WordStart(c) || (c >= '0' && c <= '9') || c == '$' || c == '@'; }
bool Digit(unsigned char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void Fail(LONG native, const std::string& msg) { throw ComError::Native(native, zy::ToU16(msg)); }

}  // namespace

std::vector<Token> Lex(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  const size_t n = s.size();
  auto push = [&](Tok k, size_t start, size_t end, std::string value) {
    out.push_back({k, std::string(s.substr(start, end - start)), std::move(value), start});
  };
  while (i < n) {
    const unsigned char c = s[i];
    const size_t start = i;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' ||
        (c == '-' && i + 1 < n && s[i + 1] == '-') || (c == '/' && i + 1 < n && s[i + 1] == '*')) {
      while (i < n) {
        const unsigned char d = s[i];
        if (d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == '\f' || d == '\v') {
          ++i;
        } else if (d == '-' && i + 1 < n && s[i + 1] == '-') {
          while (i < n && s[i] != '\n') ++i;
        } else if (d == '/' && i + 1 < n && s[i + 1] == '*') {
          size_t depth = 0;  // comments nest in T-SQL
          do {
            if (i + 1 < n && s[i] == '/' && s[i + 1] == '*') {
              ++depth;
              i += 2;
            } else if (i + 1 < n && s[i] == '*' && s[i + 1] == '/') {
              --depth;
              i += 2;
            } else if (i >= n) {
              Fail(native::kSyntax, "Missing end comment mark '*/'.");
            } else {
              ++i;
            }
          } while (depth > 0);
        } else {
          break;
        }
      }
      if (out.empty() || out.back().kind != Tok::Space) push(Tok::Space, start, i, " ");
      continue;
    }
    // Has to precede the word branch, which would take the N of N'abc' as a name. The value drops
    // the prefix and the outer quotes, and halves doubled ones: N'it''s' gives it's.
    if (c == '\'' || ((c == 'N' || c == 'n') && i + 1 < n && s[i + 1] == '\'')) {
      if (c != '\'') ++i;
      ++i;
      std::string value;
      bool closed = false;
      while (i < n) {
        if (s[i] == '\'') {
          if (i + 1 < n && s[i + 1] == '\'') {
            value += '\'';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        value += s[i++];
      }
      if (!closed) Fail(native::kUnclosedQuote, "Unclosed quotation mark after the character string '" + value + "'.");
      push(Tok::String, start, i, std::move(value));
      continue;
    }
    if (c == '[' || c == '"') {
      const char close = c == '[' ? ']' : '"';
      ++i;
      std::string value;
      bool closed = false;
      while (i < n) {
        if (s[i] == close) {
          // Only the closing character is escaped by doubling: [a]]b] has the value a]b.
          if (i + 1 < n && s[i + 1] == close) {
            value += close;
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        value += s[i++];
      }
      if (!closed) Fail(native::kSyntax, "Unclosed quoted name beginning " + std::string(s.substr(start, 40)) + ".");
      push(Tok::QuotedIdent, start, i, std::move(value));
      continue;
    }
    // Comes before numbers, or 0x1F would lex as the number 0 and the word x1F. A bare 0x is
    // accepted with an empty value.
    if (c == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
      i += 2;
      while (i < n && std::isxdigit(static_cast<unsigned char>(s[i]))) ++i;
      push(Tok::Binary, start, i, std::string(s.substr(start + 2, i - start - 2)));
      continue;
    }
    if (Digit(c) || (c == '.' && i + 1 < n && Digit(s[i + 1]))) {
      while (i < n && Digit(s[i])) ++i;
      if (i < n && s[i] == '.') {
        ++i;
        while (i < n && Digit(s[i])) ++i;
      }
      // The exponent is taken only when a digit follows, with or without a sign: 1e+5 is one
      // number, while 1e gives the number 1 and the word e.
      if (i < n && (s[i] == 'e' || s[i] == 'E') &&
          (i + 1 < n && (Digit(s[i + 1]) || ((s[i + 1] == '+' || s[i + 1] == '-') && i + 2 < n && Digit(s[i + 2]))))) {
        i += 2;
        while (i < n && Digit(s[i])) ++i;
      }
      push(Tok::Number, start, i, std::string(s.substr(start, i - start)));
      continue;
    }
    if (WordStart(c)) {
      while (i < n && WordChar(s[i])) ++i;
      push(Tok::Word, start, i, std::string(s.substr(start, i - start)));
      continue;
    }
    if (c == '@') {
      ++i;
      if (i < n && s[i] == '@') ++i;
      while (i < n && WordChar(s[i])) ++i;
      if (i - start < 2) Fail(native::kSyntax, "Incorrect syntax near '@'.");
      push(Tok::Variable, start, i, std::string(s.substr(start, i - start)));
      continue;
    }
    if (c == '?') {
      ++i;
      push(Tok::Param, start, i, "?");
      continue;
    }
    // Pairs go first so that <= stays whole; a pair not listed here, such as ::, becomes two
    // tokens.
    static const char* two[] = {"<>", "<=", ">=", "!=", "!<", "!>", "||", "==", "+=", "-=", "*=", "/="};
    bool joined = false;
    if (i + 1 < n)
      for (auto t : two)
        if (s[i] == t[0] && s[i + 1] == t[1]) {
          i += 2;
          push(Tok::Punct, start, i, t);
          joined = true;
          break;
        }
    if (joined) continue;
    ++i;
    push(Tok::Punct, start, i, std::string(1, static_cast<char>(c)));
  }
  return out;
}

}  // namespace zy::ado::tsql
