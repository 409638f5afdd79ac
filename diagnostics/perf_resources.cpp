/*
 * Turns a language id into a catalogue file on disk and answers text lookups from it. The
 * constructor chooses the folder without opening the file; LoadDLL builds the path from folder,
 * abbreviation and name, then has LoadCatalogue read the bytes and ParseCatalogue turn them into a
 * map. One malformed line rejects the whole catalogue, so String answers from a complete parse or
 * with empty text. LoadDLL has to succeed before String can find anything.
 */
#include "diagnostics/perf_resources.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/qemodule.h"
#include "common/qestring.h"
#include "diagnostics/perf_internal.h"
#include "platform/base/format.h"
#include "platform/base/hresult.h"
#include "platform/base/text.h"
#include "platform/os/debug_output.h"

namespace qeperf {
namespace {

constexpr size_t kMaxText = 511;
constexpr size_t kMaxFile = 4 << 20;
constexpr DWORD kBadFormat = 193;  // ERROR_BAD_EXE_FORMAT: not a catalogue

void DebugLine(const std::u16string& line) { OutputDebugStringW(line.c_str()); }

}  // namespace

std::optional<std::map<uint16_t, std::u16string>> ParseCatalogue(std::string_view bytes) {
  std::map<uint16_t, std::u16string> strings;
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    // Without a final newline `end` is npos, so substr takes the rest and the last line still
    // counts.
    std::string_view line = bytes.substr(0, end);
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const size_t tab = line.find('\t');
    // The tab must sit at position 1 to 5, so an id has one to five characters. Five digits give
    // at most 99999, which cannot overflow `id` before the check against 0xFFFF.
    if (tab == 0 || tab == std::string_view::npos || tab > 5) return std::nullopt;
    uint32_t id = 0;
    for (char c : line.substr(0, tab)) {
      if (c < '0' || c > '9') return std::nullopt;
      id = id * 10 + static_cast<uint32_t>(c - '0');
    }
    if (id > 0xFFFF) return std::nullopt;
    std::u16string text;
    if (!zy::Utf8ToUtf16(line.substr(tab + 1), text)) return std::nullopt;
    if (text.size() > kMaxText) text.resize(kMaxText);
    // A repeated id keeps the text of its last line.
    strings[static_cast<uint16_t>(id)] = std::move(text);
  }
  return strings;
}

std::optional<std::u16string> GetLanguageAbbreviation(uint32_t language) {
  CQeString text;
  if (FAILED(LcidToLanguageAbbreviation(language, text))) return std::nullopt;
  return std::u16string(text.GetSafeText(), static_cast<size_t>(text.GetLength()));
}

CQeResourceDll::CQeResourceDll(std::u16string name, uint32_t language, const char16_t* folder)
    : name_(std::move(name)), language_(language) {
  if (folder && *folder) {
    folder_ = folder;
  } else {
    std::u16string installed;
    // The separator is added only when missing: "/opt/x" and "/opt/x/" both give
    // "/opt/x/GuiResources/Resources/".
    if (RegReadString(kProductKey, u"InstalledFolderPath", installed) && !installed.empty()) {
      if (installed.back() != u'/' && installed.back() != u'\\') installed += u'/';
      folder_ = installed + u"GuiResources/Resources/";
    } else if (const char* home = std::getenv("WY_HOME"); home && *home && std::strlen(home) <= 260) {
      folder_ = zy::ToU16(home) + u"/GuiResources/Resources/";
    }
  }
  DebugLine(zy::FormatW(u"CQeResourceDll::CQeResourceDll - m_strResourceDllPath = '%s'\n", folder_.c_str()));
}

bool CQeResourceDll::LoadDLL() {
  // Dropping the old strings first makes a failed reload leave loaded() false instead of keeping
  // the earlier texts.
  strings_.reset();
  std::optional<std::u16string> abbreviation = GetLanguageAbbreviation(language_);
  if (!abbreviation) {
    DebugLine(zy::FormatW(u"CQeResourceDll::LoadDLL - GetLanguageAbbreviation(%d) failed, setting language to 'ENU'\n",
                          static_cast<int>(language_)));
    abbreviation = u"ENU";
  }
  DebugLine(zy::FormatW(u"CQeResourceDll::LoadDLL - m_strResourceDllPath = '%s'\n", folder_.c_str()));
  if (!folder_.empty()) {
    tried_ = folder_ + *abbreviation + u"/" + name_ + u".res";
  } else {
    tried_ = zy::ToU16(QeThisModuleFolder()) + u"/" + name_ + u".res";
  }
  const DWORD error = LoadCatalogue();
  if (error != ERROR_SUCCESS) {
    DebugLine(zy::FormatW(u"CQeResourceDll::LoadDLL - LoadLibraryEx(%s) failed: error = 0x%x\n", tried_.c_str(),
                          error));
  }
  return strings_.has_value();
}

uint32_t CQeResourceDll::LoadCatalogue() {
  // Opening at the end lets tellg give the size, which is checked before the buffer is allocated.
  std::ifstream in(zy::ToU8(tried_), std::ios::binary | std::ios::ate);
  if (!in) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_MOD_NOT_FOUND;
  const std::streamoff size = in.tellg();
  if (size < 0 || size > static_cast<std::streamoff>(kMaxFile)) return kBadFormat;
  std::string bytes(static_cast<size_t>(size), '\0');
  in.seekg(0);
  in.read(bytes.data(), size);
  // If fewer bytes arrive than tellg promised, the unread zero bytes are cut off so that they are
  // not parsed as text.
  bytes.resize(static_cast<size_t>(in.gcount()));
  strings_ = ParseCatalogue(bytes);
  // An empty file parses to an empty map and counts as loaded; String then returns empty text for
  // each id.
  return strings_ ? ERROR_SUCCESS : kBadFormat;
}

std::u16string CQeResourceDll::String(uint16_t id) const {
  if (!strings_) return {};
  auto it = strings_->find(id);
  return it == strings_->end() ? std::u16string() : it->second;
}

}  // namespace qeperf
