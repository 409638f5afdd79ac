// Connection texts: "key=value;..." as the OLE DB and ODBC layers write them.
//   - keys are compared without regard to case and trimmed; the last of a repeated key wins;
//   - a value may be quoted with '"' or '\'' (the quote doubled inside) or with braces ("{a;b}",
//     "}}" inside stands for one "}"); an unquoted value runs to the next ';' and is trimmed.
// Synonyms are folded: Server / Data Source / Address / Addr / Network Address -> server;
// Database / Initial Catalog -> database; User ID / UID / User -> user; Password / PWD -> password;
// Integrated Security=SSPI|true|yes and Trusted_Connection=yes|true -> integrated;
// Connect Timeout / Connection Timeout / Timeout -> seconds.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/api.h"
#include "platform/base/wintypes.h"

namespace zy::ado {

struct ZY_PLATFORM_API ConnectionProperties {
  std::map<std::u16string, std::u16string> all;  // lower-case key -> value, as written
  std::u16string provider;                        // "Provider", empty when absent
  std::u16string driver;                          // "Driver" without its braces
  std::u16string server;
  std::u16string database;
  std::optional<std::u16string> user;
  std::optional<std::u16string> password;
  bool integrated = false;
  LONG connectTimeout = 15;  // seconds
  LONG commandTimeout = 30;  // seconds, given by the connection object, not the text

  // The value of a key (any letter case), or nullopt.
  std::optional<std::u16string> Get(std::u16string_view key) const;
};

// Parses a connection text. Throws ComError(E_INVALIDARG) with a description naming the fault
// for a malformed text (a pair without "=", an unterminated quote or brace).
ZY_PLATFORM_API ConnectionProperties ParseConnectionString(std::u16string_view text);

// ASCII lower-casing, enough for keys and names of the connection layer.
ZY_PLATFORM_API std::u16string AsciiLower(std::u16string_view s);
ZY_PLATFORM_API bool EqualsNoCaseAscii(std::u16string_view a, std::u16string_view b);

}  // namespace zy::ado
