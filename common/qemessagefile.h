// Message files: the texts of an event source's messages and categories, by message id and language.
// A message file is a catalogue: data read from a UTF-8 text file, never code. Its form:
//
//   ZY-MESSAGES 1                 the first line
//   # a comment                   comments and blank lines are skipped
//   LANGUAGE 1033                 the language of the messages that follow (decimal or 0x hex)
//   100 Text of message 100 with %1 and %2!s!.
//   0x65 A second line\nwith a line break, a \\ and a \t tab.
//   END                           the last line; a file without it is cut short
//
// A message id appears at most once per language. Texts are formatted by QeFormatMessageText, the
// rules of the platform's message formatting: %1..%99 inserts with an optional !printf form!, %n a
// hard line break, %0 the end of the text, %% %. %! %b %r %t and "% " their characters.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/hresult.h"
#include "platform/base/wintypes.h"

// No language asked for: the catalogue's first language, then any.
constexpr DWORD kQeDefaultLanguage = 0x400;

// FormatMessage's width flag: regular line breaks in the text become blanks; only %n breaks a line.
constexpr DWORD kQeMaxWidth = 0xFF;

class CQeMessageCatalogue {
 public:
  // Reads a catalogue file. Null on failure, with `error` set: ERROR_FILE_NOT_FOUND,
  // ERROR_BAD_FORMAT (not a catalogue, a malformed line, or over 16 MiB; `reason` says which),
  // ERROR_HANDLE_EOF (the file ends before its END line).
  static std::unique_ptr<CQeMessageCatalogue> Load(const std::string& path, DWORD& error,
                                                   std::string* reason = nullptr);
  static std::unique_ptr<CQeMessageCatalogue> Parse(std::string_view text, DWORD& error,
                                                    std::string* reason = nullptr);

  // The message text of `id` in `language` (exact, then the same primary language, then the first
  // language that holds it); null when no language holds it.
  const std::u16string* Find(DWORD id, DWORD language = kQeDefaultLanguage) const;
  size_t MessageCount() const;

 private:
  CQeMessageCatalogue() = default;
  std::vector<DWORD> languages_;  // in file order
  std::map<std::pair<DWORD, DWORD>, std::u16string> texts_;  // (language, id) -> text
};

// Formats a message text. With `ignoreInserts` every %1..%99 is copied as it stands. Otherwise
// insert n takes strings[n - 1]; an insert beyond `count` strings, or one whose !form! is not a text
// form (s, S, ls, ws, hs with flags, width and precision), is copied as it stands. A NULL string
// counts as empty. `maxWidth` is 0 (line breaks kept) or kQeMaxWidth. `highestInsert`, when given,
// receives the highest insert number the text names (0 for none).
std::u16string QeFormatMessageText(std::u16string_view text, const WCHAR* const* strings, DWORD count,
                                   bool ignoreInserts, DWORD maxWidth, DWORD* highestInsert = nullptr);
