/*
 * Turns a language file into a map from string id to text and back. Load accepts only a regular
 * file and passes its whole content to Parse, which drops lines it cannot use instead of failing.
 * Texts are stored unescaped and at full length; Text shortens them on lookup. Render writes the
 * form that Parse reads.
 */
#include "main/ui/language_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/base/text.h"

namespace zy::mainui {
namespace {

constexpr size_t kMaxUnits = 1199;

// A backslash before a character other than n, r or t is dropped and the character kept, which
// also turns a doubled backslash into one. A lone backslash at the end of the text stays.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
  }
  return out;
}

// Keeps a text on one line. The backslash must be doubled too, or a literal backslash followed by
// n would come back as a line break.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

}  // namespace

std::optional<LanguageFile> LanguageFile::Load(const std::string& path) {
  // Opened without waiting and checked before it is read: a FIFO or a device in the file's place
  // would otherwise hold the start-up (or never end).
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Checks the opened descriptor and not the path, so the file tested is the one that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buf[65536];
  ssize_t n = 0;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // A read error part way discards what was read, so a partial table is not used.
  if (n < 0) return std::nullopt;
  return Parse(text);
}

LanguageFile LanguageFile::Parse(const std::string& text) {
  LanguageFile file;
  std::istringstream in(text);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    // A UTF-8 byte order mark would otherwise make the first line's id fail the digit test.
    if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    first = false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    // An id has 1 to 10 digits, few enough for the int64_t sum not to overflow. The range test
    // below then decides: 2147483647 is kept, 2147483648 is skipped.
    if (tab == std::string::npos || tab == 0 || tab > 10) continue;
    int64_t id = 0;
    bool digits = true;
    for (size_t i = 0; i < tab; ++i) {
      if (line[i] < '0' || line[i] > '9') digits = false;
      else id = id * 10 + (line[i] - '0');
    }
    if (!digits || id > INT32_MAX) continue;
    // A repeated id replaces the earlier text. Further tabs in the line belong to the text.
    file.strings_[static_cast<int32_t>(id)] = Unescape(line.substr(tab + 1));
  }
  return file;
}

std::string LanguageFile::Text(int32_t id) const {
  auto it = strings_.find(id);
  if (it == strings_.end()) return "";
  std::u16string wide = zy::ToU16(it->second);
  if (wide.size() <= kMaxUnits) return it->second;
  // Counts UTF-16 units, not bytes. If unit 1199 is the first half of a surrogate pair, 1198 units
  // remain.
  wide.resize(kMaxUnits);
  // A surrogate pair cut in half loses its first half as well.
  if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF) wide.pop_back();
  return zy::ToU8(wide);
}

std::string LanguageFile::Render(const std::map<int32_t, std::string>& strings) {
  std::string out;
  for (const auto& [id, text] : strings) out += std::to_string(id) + "\t" + Escape(text) + "\n";
  return out;
}

std::string LanguageFileName(const std::string& programBaseName, const std::string& code) {
  return programBaseName + "_" + code + ".dll";
}

}  // namespace zy::mainui
