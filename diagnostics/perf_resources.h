// The counters' display names and help texts in another language: the resource library
// "QeLogMgrSvrRes" of the server, one per language. Here it is a catalogue file, data and never
// code: "<folder><ABBREVIATION>/QeLogMgrSvrRes.res", or "QeLogMgrSvrRes.res" in this library's own
// folder when no folder is configured. Each line is a string id, a tab and the UTF-8 text; lines
// starting with '#' and empty lines are skipped. Texts are cut to 511 characters. The folder chosen, the
// path tried and a failed load are written to the debugger output.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qeperf {

// The parsed catalogue, or nothing when a line is not of that form (an id above 65535, no tab, text
// that is not UTF-8).
std::optional<std::map<uint16_t, std::u16string>> ParseCatalogue(std::string_view bytes);

// The three-letter abbreviation of a language ("ENU" for 0x0409 and for the primary language 9,
// "DEU" for 7), or nothing for an id without one.
std::optional<std::u16string> GetLanguageAbbreviation(uint32_t language);

class CQeResourceDll {
 public:
  // `folder` given and not empty, else the product key's "InstalledFolderPath" + "GuiResources/
  // Resources/", else WY_HOME's, else empty.
  CQeResourceDll(std::u16string name, uint32_t language, const char16_t* folder);

  // Loads the catalogue of the language; false when it is missing or not a catalogue.
  bool LoadDLL();
  const std::u16string& folder() const { return folder_; }
  const std::u16string& triedPath() const { return tried_; }
  bool loaded() const { return strings_.has_value(); }
  // The text of an id, empty when the catalogue has none.
  std::u16string String(uint16_t id) const;

 private:
  std::u16string name_;
  uint32_t language_;
  std::u16string folder_;
  std::u16string tried_;
  std::optional<std::map<uint16_t, std::u16string>> strings_;

  // Reads tried_: 0, or the system error of the failed load.
  uint32_t LoadCatalogue();
};

}  // namespace qeperf
