// Language files: the translated string table of one language, beside the program, named
// <program base name>_<code>.dll. They are read as data, never loaded as code. The text is UTF-8,
// one string a line: the decimal id, a tab, the text, with \n, \r, \t and \\ written escaped. Lines
// that are empty or begin with "#" are passed over.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace zy::mainui {

class LanguageFile {
 public:
  // Empty when the file is missing or cannot be read.
  static std::optional<LanguageFile> Load(const std::string& path);
  static LanguageFile Parse(const std::string& text);

  // The text of an id; empty for an id the file does not hold. A text is cut to 1199 UTF-16 units,
  // what a lookup into a 1200-character buffer returns.
  std::string Text(int32_t id) const;
  bool Has(int32_t id) const { return strings_.count(id) != 0; }
  size_t size() const { return strings_.size(); }

  // The file's text for a table (how translators' files are written).
  static std::string Render(const std::map<int32_t, std::string>& strings);

 private:
  std::map<int32_t, std::string> strings_;
};

// The file name of a language: base + "_" + code + ".dll".
std::string LanguageFileName(const std::string& programBaseName, const std::string& code);

}  // namespace zy::mainui
