/*
 * Answers locale queries from a constant table. GetLocaleInfoW checks the type, looks the id up
 * through Find, and then reports the size or copies the text; each failure sets the last error and
 * returns 0.
 */
#include "platform/base/locale.h"

#include <algorithm>
#include <string>
#include <iterator>

#include "platform/base/hresult.h"

namespace {

struct LocaleRow {
  LCID id;
  const char16_t* abbreviation;
};

// Each list entry expands to one row; its tag is dropped, and the u"" prefix makes the
// abbreviation UTF-16.
constexpr LocaleRow kLocales[] = {
#define ZY_LOCALE(id, tag, abbreviation) {id, u"" abbreviation},
#include "platform/base/locale_abbreviations.inc"
#undef ZY_LOCALE
};

constexpr LCID kMachineLocale = 0x0409;

const LocaleRow* Find(LCID id) {
  if (id == LOCALE_NEUTRAL || id == LOCALE_USER_DEFAULT || id == LOCALE_SYSTEM_DEFAULT) id = kMachineLocale;
  const auto* end = std::end(kLocales);
  const auto* row = std::lower_bound(std::begin(kLocales), end, id,
                                     [](const LocaleRow& r, LCID v) { return r.id < v; });
  // lower_bound stops at the first id not below the wanted one, so a missing id must still be
  // ruled out.
  return row != end && row->id == id ? row : nullptr;
}

// The binary search in Find depends on this order; a misplaced row stops the build.
static_assert(std::is_sorted(std::begin(kLocales), std::end(kLocales),
                             [](const LocaleRow& a, const LocaleRow& b) { return a.id < b.id; }));

}  // namespace

int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size) {
  if ((type & ~LOCALE_NOUSEROVERRIDE) != LOCALE_SABBREVLANGNAME) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const LocaleRow* row = Find(locale);
  if (row == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int needed = static_cast<int>(std::char_traits<char16_t>::length(row->abbreviation)) + 1;
  if (size == 0) return needed;
  if (data == nullptr || size < needed) {
    // A negative size is a bad argument; a positive one that is too small is a short buffer.
    SetLastError(size < 0 || data == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(row->abbreviation, row->abbreviation + needed, data);
  return needed;
}
