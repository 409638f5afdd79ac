// The client-side filter of a read-in recordset.
#include <cstdlib>

#include "platform/ado/recordset.h"
#include "platform/base/text.h"
#include "platform/base/wcase.h"

namespace zy::ado {

// ---- Filter

namespace {

// One parsed criterion. isNull is tested before numeric, and text counts only when both are false,
// so the parser sets at most one of the two.
struct Clause {
  size_t column;
  bool notEqual;
  bool isNull;
  bool numeric;
  double number;
  std::u16string text;
};

[[noreturn]] void BadFilter() {
  throw ComError(adErrInvalidArgument, u"Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another.");
}

std::u16string_view TrimW(std::u16string_view s) {
  while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
  return s;
}

bool Matches(const VARIANT& v, const Clause& c) {
  bool equal;
  // A null value equals only the NULL criterion. Since <> just turns the result round, "a <> 5"
  // keeps a row whose a is null, unlike the same test in SQL.
  if (v.vt == VT_NULL || v.vt == VT_EMPTY) {
    equal = c.isNull;
  } else if (c.isNull) {
    equal = false;
  } else if (c.numeric) {
    VARIANT d;
    VariantInit(&d);
    // A value that does not convert to a number is unequal, not an error: "abc" fails "a = 5" and
    // passes "a <> 5".
    equal = SUCCEEDED(VariantChangeType(&d, &v, 0, VT_R8)) && d.dblVal == c.number;
    VariantClear(&d);
  } else {
    VARIANT s;
    VariantInit(&s);
    // VARIANT_ALPHABOOL makes a boolean compare as the words True and False instead of -1 and 0.
    equal = SUCCEEDED(VariantChangeType(&s, &v, VARIANT_ALPHABOOL, VT_BSTR)) &&
            zy::EqualNoCase(std::u16string_view(s.bstrVal ? s.bstrVal : u"", s.bstrVal ? SysStringLen(s.bstrVal) : 0), c.text);
    VariantClear(&s);
  }
  return c.notEqual ? !equal : equal;
}

}  // namespace

// Empty criteria parse to no clauses, so every read-in row returns to the view.
void Recordset::SetFilter(FilterGroupEnum) { SetFilter(std::u16string_view()); }

// Parses the whole text into clauses joined by AND before it touches filter_ or view_, so criteria
// that do not parse throw and leave the former filter in force.
void Recordset::SetFilter(std::u16string_view criteria) {
  RequireOpen();
  std::vector<Clause> clauses;
  std::u16string_view rest = TrimW(criteria);
  while (!rest.empty()) {
    // name
    size_t op = rest.find_first_of(u"=<>");
    if (op == std::u16string_view::npos) BadFilter();
    std::u16string_view name = TrimW(rest.substr(0, op));
    if (name.size() >= 2 && name.front() == u'[' && name.back() == u']') name = name.substr(1, name.size() - 2);
    Clause c{};
    bool found = false;
    for (size_t i = 0; i < columns().size(); ++i)
      if (zy::EqualNoCase(columns()[i].name, name)) {
        c.column = i;
        found = true;
        break;
      }
    if (!found) BadFilter();
    if (rest.substr(op, 2) == u"<>") {
      c.notEqual = true;
      rest.remove_prefix(op + 2);
    } else if (rest[op] == u'=') {
      rest.remove_prefix(op + 1);
    } else {
      BadFilter();
    }
    rest = TrimW(rest);
    if (!rest.empty() && (rest[0] == u'\'' || rest[0] == u'#')) {
      const char16_t q = rest[0];
      size_t i = 1;
      // A doubled apostrophe stands for one: 'O''Brien' gives O'Brien, with i stopping at 9, the
      // closing quote. Text that ends before its closing quote is refused.
      for (;; ++i) {
        if (i >= rest.size()) BadFilter();
        if (rest[i] == q) {
          if (q == u'\'' && i + 1 < rest.size() && rest[i + 1] == u'\'') {
            c.text += u'\'';
            ++i;
            continue;
          }
          break;
        }
        c.text += rest[i];
      }
      rest.remove_prefix(i + 1);
    } else {
      size_t end = rest.find(u' ');
      std::u16string_view value = rest.substr(0, end);
      rest.remove_prefix(end == std::u16string_view::npos ? rest.size() : end);
      if (zy::EqualNoCase(value, u"NULL")) {
        c.isNull = true;
      } else {
        std::string n = zy::ToU8(value);
        char* endp = nullptr;
        c.number = std::strtod(n.c_str(), &endp);
        // The number must use up the whole word, so "12x" is refused, and so is a missing value.
        if (n.empty() || *endp) BadFilter();
        c.numeric = true;
      }
    }
    clauses.push_back(std::move(c));
    rest = TrimW(rest);
    if (rest.empty()) break;
    // The trim above removed trailing blanks, so a dangling "AND" is three characters long and
    // fails here, and a clause must follow any "AND " that passes.
    if (rest.size() < 4 || !zy::EqualNoCase(rest.substr(0, 4), u"AND ")) BadFilter();
    rest = TrimW(rest.substr(4));
  }
  // The loop below sees only rows already read in, so the rest of a streamed recordset has to be
  // fetched first.
  if (streamed_) {
    try {
      MaterializeRest();
    } catch (const ComError& e) {
      Fail(e);
    }
  }
  filter_ = criteria;
  view_.clear();
  VARIANT scratch;
  VariantInit(&scratch);
  for (size_t i = 0, n = ReadInRows(); i < n; ++i) {
    bool keep = true;
    for (const auto& c : clauses) keep = keep && Matches(RowValue(i, c.column, scratch), c);
    // The view holds row indexes in ascending order; pos_ counts within the view, not within the
    // rows.
    if (keep) view_.push_back(i);
  }
  VariantClear(&scratch);
  pos_ = 0;
}

}  // namespace zy::ado
